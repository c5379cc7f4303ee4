// corvex-lab-backend: the reference backend on loopback addresses.
//   corvex-lab-backend --state DIR --servers FILE --templates DIR --deploy FILE --cert PEM --key PEM
//                      --https ADDR[,ADDR...] [--http ADDR[,ADDR...]]
// HTTPS on port 443 and, for the statistics beacon, plain HTTP on port 80.
// Stops on SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "app/deploy_settings.h"
#include "lab/backend/lab_backend.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

// The keys shared with the client come from the same deployment settings
// (the file beside the client, over the same compiled-in defaults).
void ReadKeys(const std::string& deploy_path, lab::LabConfig* config) {
  LoadDeploySettings(deploy_path);
  config->body_key = GetDeploySettings().body_key;
  config->sign_key = GetDeploySettings().sign_key;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  lab::LabConfig config;
  config.state_dir = args["--state"];
  config.servers_file = args["--servers"];
  config.templates_dir = args["--templates"];
  if (config.state_dir.empty() || config.servers_file.empty() || args["--cert"].empty() || args["--key"].empty() ||
      args["--https"].empty()) {
    std::cerr << "usage: corvex-lab-backend --state DIR --servers FILE --deploy FILE --cert PEM "
                 "--key PEM --https ADDR[,ADDR...]\n";
    return 2;
  }
  ReadKeys(args["--deploy"], &config);

  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  lab::Backend backend(config);
  auto handler = [&backend](const httplib::Request& req, httplib::Response& res) {
    lab::LabRequest r;
    r.local_addr = req.local_addr;
    r.method = req.method;
    r.path = req.path;
    // The URL's own query (a form-encoded body also lands in params).
    size_t question = req.target.find('?');
    if (question != std::string::npos) r.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      // The server library adds the socket's addresses as pseudo-headers.
      if (name != "LOCAL_ADDR" && name != "LOCAL_PORT" && name != "REMOTE_ADDR" && name != "REMOTE_PORT") {
        r.headers.emplace(name, value);
      }
    }
    r.body = req.body;
    lab::LabAnswer answer = backend.Handle(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    if (answer.action == lab::LabAnswer::Action::kNoAnswer) {
      // Longer than any client time-out.
      std::this_thread::sleep_for(std::chrono::seconds(30));
    }
    res.status = answer.status;
    if (answer.action == lab::LabAnswer::Action::kClose) {
      const std::string part = answer.body.substr(0, answer.body.size() / 2);
      res.set_chunked_content_provider("text/plain", [part](size_t, httplib::DataSink& sink) {
        sink.write(part.data(), part.size());
        return false;  // ends the connection in the middle of the answer
      });
      return;
    }
    res.set_content(answer.body, "text/plain");
  };

  std::vector<std::unique_ptr<httplib::Server>> servers;
  auto serve = [&](std::unique_ptr<httplib::Server> server, const std::string& addr, int port) {
    server->Post(".*", handler);
    server->Get(".*", handler);
    if (!server->bind_to_port(addr, port)) {
      std::cerr << "corvex-lab-backend: cannot listen on " << addr << ":" << port << "\n";
      return false;
    }
    servers.push_back(std::move(server));
    return true;
  };
  for (const auto& addr : Split(args["--https"])) {
    auto server = std::make_unique<httplib::SSLServer>(args["--cert"].c_str(), args["--key"].c_str());
    if (!server->is_valid()) {
      std::cerr << "corvex-lab-backend: cannot load the certificate or key\n";
      return 1;
    }
    if (!serve(std::move(server), addr, 443)) return 1;
  }
  for (const auto& addr : Split(args["--http"])) {
    if (!serve(std::make_unique<httplib::Server>(), addr, 80)) return 1;
  }
  std::vector<std::thread> threads;
  for (auto& server : servers) threads.emplace_back([&server] { server->listen_after_bind(); });
  std::cout << "ready" << std::endl;

  int signal = 0;
  sigwait(&quit, &signal);
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return 0;
}
