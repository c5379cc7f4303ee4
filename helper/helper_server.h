#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "helper/helper_protocol.h"
#include "helper/peer_access.h"
#include "ov/openvpn/privileged_ops.h"
#include "platform/sys/helper_wire.h"

namespace base {
class MessageLoop;
}

namespace helper {

// corvexvpn-helper's socket: clients of |group| (and root) connect, say
// hello, and ask for the named operations of helper_protocol, done by |ops|.
// An engine belongs to the user who started it: only that user's
// connection hears about it, only that user (or root) may stop it, and when
// that connection drops the engine ends |grace| later. Everything on
// |loop|'s thread.
class HelperServer {
 public:
  HelperServer(base::MessageLoop* loop, std::unique_ptr<PrivilegedOps> ops, gid_t group,
               std::chrono::milliseconds grace);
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
  // One started engine. Its listener hears the run on other threads and
  // posts to the loop.
  struct Tunnel final : PrivilegedOps::OpenVpnRun::Listener {
    HelperServer* server = nullptr;
    uint32_t id = 0;
    uid_t owner = 0;
    int client_fd = -1;  // -1 once the owner's connection dropped
    int pidfd = -1;      // readable once the program has ended
    int grace_timer = 0;
    // The engine's output, handed to the owner with the answer to the start;
    // the helper keeps its own ends, read only once the owner is gone, so
    // that the engine never writes into a pipe nobody reads.
    int output_fd = -1;
    int error_fd = -1;
    std::string failure;
    // An IKEv2 dial: its handle, and the entry as the caller named it.
    sys::ras::ConnHandle dial = 0;
    std::string entry;
    std::unique_ptr<PrivilegedOps::OpenVpnRun> run;
    void OnEngineStarted(int out, int err) override {
      output_fd = out;
      error_fd = err;
    }
    void OnEngineChannel(int fd) override;
    void OnEngineFailed(const std::string& reason) override { failure = reason; }
  };

  // Who holds the network settings or the block: one client connection.
  struct Holder {
    int fd = -1;
    uid_t uid = 0;
    // Root may undo anyone's; a user only what a connection of theirs made.
    bool Held(int caller_fd, uid_t caller_uid) const {
      return fd >= 0 && (caller_fd == fd || caller_uid == 0 || caller_uid == uid);
    }
  };

  // How long a refused caller's connection is kept for it to read why.
  static constexpr std::chrono::milliseconds kRefusedLingerTime{1000};

  void Accept();
  // Answers |message| and closes the connection once the caller has read it.
  void Refuse(int fd, const std::string& message);
  void OnReadable(int fd);
  // kNetworkApply / kBlockSet for the caller; the reason when refused.
  // Whether it was all made goes into |result| ("made").
  std::optional<std::string> ChangeNetwork(int fd, const Client& client, const Request& request, Json::Value* result);
  // Handles one message; false when the client is to be dropped.
  bool Handle(int fd, Client& client, const std::string& message);
  void StartOpenVpn(int fd, const Client& client, uint32_t request, const std::string& config);
  void StopOpenVpn(int fd, const Client& client, uint32_t request, uint32_t tunnel);
  void DeliverChannel(uint32_t tunnel, int management_fd);
  void Dial(int fd, const Client& client, uint32_t request, const Args& args);
  void DeliverDialState(uint32_t tunnel, int state, int error);
  // The caller's tunnel |id|, or null (another user's is not the caller's).
  Tunnel* CallersTunnel(const Client& client, uint32_t id);
  Tunnel* NewTunnel(int fd, const Client& client);
  // The program ended, was stopped, or its owner is gone for good.
  void EndTunnel(uint32_t tunnel, const char* why);
  // Each user's connection has a name of its own in the daemon.
  static std::string DaemonEntryName(const std::string& entry, uid_t uid);

 public:
  // Whether |name| is one of DaemonEntryName's.
  static bool IsDaemonEntryName(const std::string& name);

 private:
  // Ends every tunnel |which| picks.
  void EndTunnelsWhere(const std::function<bool(const Tunnel&)>& which, const char* why);
  bool Send(int fd, const std::string& message, const std::vector<int>& fds = {});
  void Drop(int fd);
  // The owner is gone: the engine's output goes to the helper's log.
  void DrainOutput(Tunnel& tunnel);

  base::MessageLoop* loop_;
  std::unique_ptr<PrivilegedOps> ops_;
  gid_t group_;
  std::chrono::milliseconds grace_;
  std::string path_;
  int listen_fd_ = -1;
  std::map<int, Client> clients_;
  uint32_t next_tunnel_ = 1;
  std::map<uint32_t, std::unique_ptr<Tunnel>> tunnels_;
  Holder network_;  // the tunnel resolver and IPv6 settings
  Holder block_;    // the drop block
};

}  // namespace helper
