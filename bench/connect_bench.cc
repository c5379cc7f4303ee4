// Connect time through the client (connect request to state connected)
// next to the bare engine started by hand with the same configuration and
// credentials against the same lab node, alternating, in one run (openvpn,
// v2ray, swanctl loading and initiating the IKEv2 profile); and the client's
// resident memory while connected. Runs inside the e2e lab
// (scripts/bench brings it up).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "app/connection_controller.h"
#include "app/deploy_settings.h"
#include "app/engines.h"
#include "app/thread_impl.h"
#include "app/thread_task.h"
#include "bench/bench_figures.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/ipsec_glue/ipsecmanager.h"
#include "ov/openvpn/management_line.h"
#include "ov/openvpn/openvpnmanager.h"
#include "ov/openvpn/tap_adapter.h"
#include "ov/v2ray_glue/v2ray_config.h"
#include "ov/v2ray_glue/v2ray_core.h"
#include "ov/v2ray_glue/v2raymanager.h"
#include "platform/sys/curl_library.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "platform/sys/vici.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/netns_exec.h"
#include "tests/test_support/process_runner.h"
#include "util/cipher.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client's session against the lab, noting the moment the engine
// reports connected (or fails), before the controller's own reaction
// (report, notice, proxy), and stopping the loop.
struct TimedClient {
  TimedClient(base::MessageLoop* loop, ConnectionView* view) : session(loop, view) {
    session.on_state = [this, loop](int state) {
      if (state != kVpnConnected && state != kVpnConnectFailed) return;
      outcome = state;
      at = Clock::now();
      loop->Quit();
    };
  }
  testing_support::LabSession session;
  int outcome = 0;
  Clock::time_point at;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A program started by hand, timed until its output shows |marker| and
// |then| (when given) has succeeded; milliseconds, or -1.
double BareRun(const std::vector<std::string>& argv, const std::string& marker,
               const std::function<bool()>& then = nullptr) {
  sys::PipePair out;
  out.Create();
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  const auto start = Clock::now();
  const pid_t pid = sys::SpawnProcess(argv, options);
  out.CloseWrite();
  std::string text;
  double ms = -1;
  char buf[4096];
  pollfd p{out.read_end(), POLLIN, 0};
  while (ms < 0 && poll(&p, 1, 30000) == 1) {
    const ssize_t n = read(out.read_end(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.find(marker) != std::string::npos) {
      if (then && !then()) break;
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  sys::TerminateProcess(pid, 2000);
  return ms;
}

// Runs |argv| to its end; whether it exited with 0 (its output is shown
// when not).
bool Succeeds(const std::vector<std::string>& argv) {
  const auto run = testing_support::RunProgram(argv);
  const bool ok = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  if (!ok) std::fprintf(stderr, "%s failed:\n%s%s", argv[1].c_str(), run.out.c_str(), run.err.c_str());
  return ok;
}

// The client's IKEv2 profile and EAP secret for |entry| as a swanctl file.
std::string WriteSwanctlProfile(const std::string& dir, const std::string& entry, const std::string& server,
                                const std::string& ca_file) {
  const auto password = util::DecodeBuiltinCredential(GetDeploySettings().ikev2_credential).value_or("");
  std::string hex;
  for (unsigned char c : password) hex += fmt::format("{:02x}", c);
  const std::string path = dir + "/swanctl.conf";
  std::ofstream(path) << fmt::format(
      "connections {{ {0} {{ version = 2\n remote_addrs = {1}\n vips = 0.0.0.0\n dpd_delay = 10s\n"
      " unique = replace\n local {{ auth = eap-mschapv2\n eap_id = user1 }}\n"
      " remote {{ auth = pubkey\n id = {1}\n cacerts = {2} }}\n"
      " children {{ {0} {{ remote_ts = 0.0.0.0/0 }} }} }} }}\n"
      "secrets {{ eap-{0} {{ id = user1\n secret = 0x{3} }} }}\n",
      entry, server, ca_file, hex);
  return path;
}

// Waits until the daemon holds no IKE SA named |entry| (the client's
// hang-up finishes on its own thread).
bool WaitForNoSa(const std::string& vici, const std::string& entry) {
  for (int i = 0; i < 500; ++i) {
    sys::ViciClient c;
    bool found = false;
    if (!c.Connect(vici) || !c.Register("list-sa")) return false;
    sys::ViciSection query;
    query.Set("ike", entry).Set("noblock", "yes");
    c.Request("list-sas", query,
              [&](const std::string&, const sys::ViciSection& body) { found = found || body.Find(entry); });
    if (!found) return true;
    usleep(10000);
  }
  return false;
}

void UnloadProfile(const std::string& vici, const std::string& entry) {
  sys::ViciClient c;
  if (!c.Connect(vici)) return;
  sys::ViciSection conn, secret;
  conn.Set("name", entry);
  secret.Set("id", "eap-" + entry);
  c.Request("unload-conn", conn);
  c.Request("unload-shared", secret);
}

// Client connects (request to state 2) for |runs| runs, each followed by
// |bare| (given the client's files); prints both medians and their ratio,
// with |pause_ms| the client must wait by design left out, and records the
// ratio as |figure|.
template <typename Bare>
bool Compare(const char* what, const char* figure, int pause_ms, int runs, base::MessageLoop* loop, TimedClient* client,
             Bare bare, const std::function<void()>& while_connected) {
  std::vector<double> client_ms, bare_ms;
  ConnectionController* controller = client->session.controller();
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    controller->StartUserConnection(true);
    loop->Run();
    if (client->outcome != kVpnConnected) {
      std::fprintf(stderr, "%s run %d: the client did not connect\n", what, i);
      return false;
    }
    client_ms.push_back(std::chrono::duration<double, std::milli>(client->at - start).count());
    while_connected();
    controller->OnUserDisconnect();
    // The client's engine has gone (OpenVPN says goodbye to its server
    // first) before the bare one takes the device and the ports.
    sys::WaitForStoppedProcesses();
    const double ms = bare();
    if (ms < 0) {
      std::fprintf(stderr, "%s run %d: the bare program did not connect\n", what, i);
      return false;
    }
    bare_ms.push_back(ms);
    std::printf("%s run %d: client %.1f ms, bare %.1f ms\n", what, i, client_ms.back(), ms);
  }
  const double ratio = (Median(client_ms) - pause_ms) / Median(bare_ms);
  std::printf(
      "%s connect time, median of %d: client %.1f ms (%d ms of it the protocol's pause), bare %.1f ms, "
      "ratio %.3f (target <= 1.05)\n",
      what, runs, Median(client_ms), pause_ms, Median(bare_ms), ratio);
  RecordFigure(figure, ratio);
  return true;
}

}  // namespace

int main(int, char** argv) {
  const std::string lab_state = testing_support::EnterLabAsBench(argv, CORVEX_LAB_STATE);
  if (lab_state.empty()) return 1;
  const int runs = 9;
  testing_support::LabBackend lab;
  DeploySettings settings = DeploySettings::Defaults();
  settings.backend_ca_file = lab.ca_file();
  SetDeploySettings(settings);
  const std::string install_dir = util::ToNarrow(util::GetExecutableDirectory());
  // The account stored by an earlier lab is unknown to this one.
  std::filesystem::remove_all(install_dir + "/data");
  std::filesystem::create_directories(install_dir + "/data");

  testing_support::ClientThreads threads;
  base::MessageLoop& loop = threads.loop;

  testing_support::RecordingView view;
  // One client per engine, each on a list of one lab node; the engines are
  // made anew (they read the deployment settings).
  std::vector<std::unique_ptr<TimedClient>> clients;
  auto client_for = [&](int node) -> TimedClient* {
    clients.push_back(std::make_unique<TimedClient>(&loop, &view));
    if (!clients.back()->session.Load(&lab, testing_support::LabServerList({node}, "[1]"))) {
      std::fprintf(stderr, "the lab did not answer\n");
      return nullptr;
    }
    return clients.back().get();
  };
  TimedClient* openvpn_client = client_for(1);
  if (!openvpn_client) return 1;
  RunTapInstaller(install_dir);
  std::string device;
  std::vector<sys::NetAdapter> adapters;
  sys::ListNetAdapters(&adapters);
  for (const auto& a : adapters) {
    if (a.description == kTapDescription) device = a.name;
  }

  auto* vpn = MainVpnManager::GetInstance();
  const std::string work = install_dir + "/bench-work";
  std::filesystem::create_directories(work);
  const std::string config = work + "/bare.ovpn";
  const std::string auth = work + "/auth";
  long client_rss = 0, client_hwm = 0, engine_rss = 0;
  const bool openvpn_ok = Compare(
      "OpenVPN", "openvpn_connect", ov::kPasswordPauseMs, runs, &loop, openvpn_client,
      [&] {
        return BareRun({"/usr/sbin/openvpn", "--ignore-unknown-option", "obscure-key", "register-dns", "tap-sleep",
                        "set-interface-metric", "ignore-remote-ping-rec-config", "crash-handle-report-ip", "--config",
                        config, "--auth-user-pass", auth, "--dev", device, "--dev-type", "tun"},
                       "Initialization Sequence Completed");
      },
      [&] {
        client_rss = std::max(client_rss, StatusKb(0, "VmRSS:"));
        client_hwm = std::max(client_hwm, StatusKb(0, "VmHWM:"));
        engine_rss = std::max(engine_rss, StatusKb(vpn->openvpn()->process(), "VmRSS:"));
        // The running engine's configuration, in its folder of the run directory.
        for (const auto& folder : std::filesystem::directory_iterator(sys::ProcessRunDirectory())) {
          const auto engine_config = folder.path() / "client.ovpn.tmp";
          if (std::filesystem::exists(engine_config)) {
            std::filesystem::copy_file(engine_config, config, std::filesystem::copy_options::overwrite_existing);
          }
        }
        std::ofstream(auth) << vpn->openvpn()->user() << "\n"
                            << openvpn_client->session.session()->account().user_passwd << "\n";
        chmod(auth.c_str(), 0600);
      });
  // The bare engine leaves the device up (the client's own puts it back
  // down): it goes back as it was, for the benches after this one.
  RunTapUpdateOne(install_dir);
  if (openvpn_ok) {
    std::printf(
        "client resident memory while connected: %ld kB (peak %ld kB; target < 40 MB); "
        "its openvpn process: %ld kB\n",
        client_rss, client_hwm, engine_rss);
    RecordFigure("client_rss_openvpn_kb", static_cast<double>(client_rss));
  }

  // V2Ray: the SOCKS node, against a bare core with the same file.
  TimedClient* v2ray_client = openvpn_ok ? client_for(6) : nullptr;
  const std::string v2ray_config = work + "/bare.json";
  const bool v2ray_ok =
      v2ray_client &&
      Compare(
          "V2Ray", "v2ray_connect", 0, runs, &loop, v2ray_client,
          [&] {
            // Ready as the client counts it: its "started" line, then one
            // request answered through it (the client's check of the node).
            return BareRun({"/usr/bin/v2ray", "-config", v2ray_config, "-format", "json"}, "started", [&] {
              return FetchThroughProxy(GetDeploySettings().v2ray_check_url, GetV2raySettings()->httpPort, 5000);
            });
          },
          [&] {
            std::filesystem::copy_file(V2RayCore::GetInstance()->config_path(), v2ray_config,
                                       std::filesystem::copy_options::overwrite_existing);
          });

  // IKEv2: lab node 2 through the client's charon (which loads the profile
  // and secret for every dial), against "swanctl --initiate" of the same
  // profile and secret, loaded from a file beforehand.
  const std::string vici = lab_state + "/client-charon/charon.vici";
  settings.vici_socket = vici;
  SetDeploySettings(settings);
  std::filesystem::copy_file(lab.ca_file(), install_dir + "/data/ca.cert.pem",
                             std::filesystem::copy_options::overwrite_existing);
  bool ikev2_ok = false;
  if (TimedClient* ikev2_client = v2ray_ok ? client_for(2) : nullptr) {
    vpn->SetType(kVpnIkev2);
    const std::string entry = static_cast<IpsecManager*>(vpn->GetActiveManager())->entry_name();
    const std::string swanctl_conf = WriteSwanctlProfile(work, entry, testing_support::LabNode(2), lab.ca_file());
    ikev2_ok = Compare(
        "IKEv2", "ikev2_connect", 0, runs, &loop, ikev2_client,
        [&] {
          if (!WaitForNoSa(vici, entry)) return -1.0;
          if (!Succeeds({"/usr/sbin/swanctl", "--load-all", "--noprompt", "--file", swanctl_conf, "--uri",
                         "unix://" + vici})) {
            return -1.0;
          }
          const auto start = Clock::now();
          const bool up = Succeeds(
              {"/usr/sbin/swanctl", "--initiate", "--child", entry, "--ike", entry, "--uri", "unix://" + vici});
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          Succeeds({"/usr/sbin/swanctl", "--terminate", "--ike", entry, "--uri", "unix://" + vici});
          UnloadProfile(vici, entry);
          return up ? ms : -1.0;
        },
        [] {});
  }
  vpn->Shutdown();
  sys::WaitForStoppedProcesses();
  testing_support::StopTaskWorkersWhenIdle(&loop);
  clients.clear();
  std::filesystem::remove_all(work);

  sys::ReleaseCurl();
  return ikev2_ok ? 0 : 1;
}
