// The helper's connections with many clients interleaved: frames cut
// anywhere, clients that never read, requests worked on for a while, clients
// that leave in the middle. Every message handed on is a whole frame of one
// client, and once every client has left no connection is left.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/connections.h"
#include "platform/base/message_loop.h"
#include "platform/sys/helper_wire.h"

namespace {

constexpr size_t kClients = 6;

class Answering : public helper::Connections::Delegate {
 public:
  helper::Connections* connections = nullptr;
  std::deque<helper::ConnectionId> working;
  void OnMessage(helper::ConnectionId id, const Peer&, const std::string& message) override {
    if (message.empty() || message.size() > sys::kMaxHelperFrame) abort();
    connections->Greeted(id);
    // Some are answered at once, with a large answer; some are worked on.
    if (message[0] % 2) {
      connections->Send(id, std::string(message.size() * 64 % 60000 + 1, 'a'));
    } else {
      connections->BeginWork(id);
      working.push_back(id);
    }
  }
  void OnDropped(helper::ConnectionId, const Peer&) override {}
};

struct World {
  base::MessageLoop loop{base::MessageLoop::Type::kIO};
  Answering answering;
  helper::Connections connections{&loop, 0, &answering,
                                  helper::ConnectionLimits{4, 16, std::chrono::seconds(60), 64 * 1024, 2}};
  std::string folder;
  std::string path;
  World() {
    char made[] = "/tmp/helper-connections-fuzz-XXXXXX";
    folder = mkdtemp(made);
    path = folder + "/run/helper.sock";
    answering.connections = &connections;
    if (!connections.Listen(path)) abort();
  }
  ~World() { std::filesystem::remove_all(folder); }
  int Connect() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }
  void Settle() {
    for (int i = 0; i < 20; ++i) loop.RunUntilIdle();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World the_world;
  World* world = &the_world;
  std::vector<int> clients;
  for (size_t i = 0; i < kClients; ++i) clients.push_back(world->Connect());
  world->Settle();
  // Each step: a client, what it does, and how much.
  for (size_t at = 0; at + 2 < size;) {
    const int client = clients[data[at] % kClients];
    const uint8_t action = data[at + 1];
    const size_t length = std::min<size_t>(data[at + 2] + 1, size - at - 3);
    const char* bytes = reinterpret_cast<const char*>(data + at + 3);
    at += 3;
    switch (action % 4) {
      case 0:  // raw bytes, cut anywhere
        (void)!send(client, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        at += length;
        break;
      case 1:  // one whole frame
        if (length > 0)
          (void)!send(client, sys::EncodeHelperFrame(std::string(bytes, length)).data(), length + 4,
                      MSG_NOSIGNAL | MSG_DONTWAIT);
        at += length;
        break;
      case 2: {  // reads what has come (the others never do)
        char sink[4096];
        while (recv(client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        break;
      }
      case 3:  // work done
        if (!world->answering.working.empty()) {
          world->connections.EndWork(world->answering.working.front());
          world->answering.working.pop_front();
        }
        break;
    }
    world->loop.RunUntilIdle();
  }
  for (int fd : clients) close(fd);
  while (!world->answering.working.empty()) {
    world->connections.EndWork(world->answering.working.front());
    world->answering.working.pop_front();
    world->Settle();
  }
  world->Settle();
  if (world->connections.size() != 0) abort();
  return 0;
}
