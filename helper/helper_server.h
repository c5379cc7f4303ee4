#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "helper/peer_access.h"
#include "platform/sys/helper_wire.h"

namespace base {
class MessageLoop;
}

namespace helper {

// corvexvpn-helper's socket: clients of |group| (and root) connect, say
// hello, and ask for the named operations of helper_protocol; each runs for
// the installation in |install_dir|. Everything on |loop|'s thread.
class HelperServer {
 public:
  HelperServer(base::MessageLoop* loop, std::string install_dir, gid_t group);
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Makes |path| (its folder 0750, the socket 0660, both of |group|); a
  // socket left there by an earlier run is replaced, anything else is not.
  bool Listen(const std::string& path);

 private:
  struct Client {
    Peer peer;
    sys::HelperFrameReader reader;
    bool greeted = false;
  };
  void Accept();
  void OnReadable(int fd);
  // Handles one message; false when the client is to be dropped.
  bool Handle(int fd, Client& client, const std::string& message);
  void Send(int fd, const std::string& message);
  void Drop(int fd);

  base::MessageLoop* loop_;
  std::string install_dir_;
  gid_t group_;
  std::string path_;
  int listen_fd_ = -1;
  std::map<int, Client> clients_;
};

}  // namespace helper
