#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "helper/connections.h"
#include "helper/engine_record.h"
#include "helper/helper_protocol.h"
#include "helper/peer_access.h"
#include "platform/base/thread.h"
#include "privileged/privileged_ops.h"

namespace base {
class MessageLoop;
}

namespace helper {

// corvexvpn-helper's operations for the clients of |group| (and root), done
// by |ops|. A tunnel belongs to the user who started it: only that user's
// connection hears about it, only that user (or root) may stop it, and when
// that connection drops the tunnel ends |grace| later. The machine carries
// one user's tunnel at a time. The loop's thread serves the socket and
// decides; whatever waits (programs, the tunnel device, charon) runs on two
// worker threads, and its answer comes back to the loop.
class HelperServer : public Connections::Delegate {
 public:
  HelperServer(base::MessageLoop* loop, std::unique_ptr<PrivilegedOps> ops, gid_t group,
               std::chrono::milliseconds grace, ConnectionLimits limits = {});
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  bool Listen(const std::string& path) { return connections_.Listen(path); }

  // Whether |name| is one of the names the helper gives a user's IKEv2
  // connection in the daemon.
  static bool IsDaemonEntryName(const std::string& name);

 private:
  // One connection's standing.
  struct Client {
    bool greeted = false;
  };
  // One OpenVPN engine's start and run; its listener hears the run on
  // other threads and posts to the loop.
  struct EngineRun final : PrivilegedOps::OpenVpnRun::Listener {
    HelperServer* server = nullptr;
    std::weak_ptr<bool> alive;
    uint32_t tunnel = 0;
    int output_fd = -1;
    int error_fd = -1;
    std::string failure;
    std::unique_ptr<PrivilegedOps::OpenVpnRun> run;
    void OnEngineStarted(int out, int err) override {
      output_fd = out;
      error_fd = err;
    }
    void OnEngineChannel(int fd) override;
    void OnEngineFailed(const std::string& reason) override { failure = reason; }
  };
  struct Tunnel {
    uint32_t id = 0;
    uid_t owner = 0;
    ConnectionId client = 0;  // 0 once the owner's connection dropped
    int pidfd = -1;           // readable once the program has ended
    pid_t pid = -1;
    int grace_timer = 0;
    // The engine's output, handed to the owner with the answer to the start;
    // the helper keeps its own ends, read only once the owner is gone, so
    // that the engine never writes into a pipe nobody reads.
    int output_fd = -1;
    int error_fd = -1;
    std::shared_ptr<EngineRun> engine;
    // The servers its configuration names: never routed into its tunnel.
    std::vector<std::string> servers;
    // An IKEv2 dial: its handle, the entry as the caller named it and as
    // the daemon knows it.
    sys::ras::ConnHandle dial = 0;
    std::string entry;
    std::string daemon_entry;
  };
  // Who holds the network settings or the protection: one client connection.
  struct Holder {
    ConnectionId client = 0;
    uid_t uid = 0;
    // Root may undo anyone's; a user only what a connection of theirs made.
    bool Held(ConnectionId caller, uid_t caller_uid) const {
      return client != 0 && (caller == client || caller_uid == 0 || caller_uid == uid);
    }
  };
  using Work = std::function<Json::Value()>;
  using Done = std::function<void(const Json::Value&)>;

  // Connections::Delegate
  void OnMessage(ConnectionId id, const Peer& peer, const std::string& message) override;
  void OnDropped(ConnectionId id, const Peer& peer) override;

  void Handle(ConnectionId id, const Peer& peer, const Request& request);
  // Runs |work| on |lane| and then |done| on the loop with its result; the
  // caller's request counts as in flight meanwhile (|caller| 0: none).
  void RunOn(base::Thread& lane, ConnectionId caller, Work work, Done done);
  void Answer(ConnectionId id, uint32_t request, const Json::Value& result);
  void Refuse(ConnectionId id, uint32_t request, const std::string& why);

  void EndStrays(ConnectionId id, const Peer& peer, uint32_t request);
  void StartOpenVpn(ConnectionId id, const Peer& peer, uint32_t request, const std::string& config);
  void OpenVpnStarted(uint32_t tunnel, ConnectionId id, uint32_t request, const std::shared_ptr<EngineRun>& engine);
  void DeliverChannel(uint32_t tunnel, int management_fd);
  void Dial(ConnectionId id, const Peer& peer, uint32_t request, const Args& args);
  void DeliverDialState(uint32_t tunnel, int state, int error);
  void ApplyNetwork(ConnectionId id, const Peer& peer, const Request& request);
  void Protect(ConnectionId id, const Peer& peer, const Request& request);
  void SetLockdown(ConnectionId id, const Peer& peer, const Request& request);
  // Gives back what |holder| holds, by |undo| on the work lane.
  void Release(Holder* holder, ConnectionId id, uint32_t request, std::function<void(PrivilegedOps*)> undo);

  // Whether |caller| may start a tunnel now; ends the caller's own
  // leftovers when that is what it takes. The refusal otherwise.
  std::optional<std::string> MayStartTunnel(const Peer& caller);
  Tunnel* NewTunnel(ConnectionId id, const Peer& peer);
  // The caller's tunnel |id|, or null (another user's is not the caller's).
  Tunnel* CallersTunnel(const Peer& caller, uint32_t id);
  // The program ended, was stopped, or its owner is gone for good.
  void EndTunnel(uint32_t tunnel, const char* why);
  void EndTunnelsWhere(const std::function<bool(const Tunnel&)>& which, const char* why);
  // The owner is gone: the engine's output goes to the helper's log.
  void DrainOutput(Tunnel& tunnel);
  // Each user's connection has a name of its own in the daemon.
  static std::string DaemonEntryName(const std::string& entry, uid_t uid);

  base::MessageLoop* loop_;
  std::shared_ptr<PrivilegedOps> ops_;
  std::chrono::milliseconds grace_;
  Connections connections_;
  base::Thread work_{"helper-work"};      // the tunnel device, programs, resolver, routes
  base::Thread charon_{"helper-charon"};  // calls to the IKEv2 daemon
  std::map<ConnectionId, Client> clients_;
  uint32_t next_tunnel_ = 1;
  std::map<uint32_t, std::unique_ptr<Tunnel>> tunnels_;
  EngineRecord record_;
  Holder network_;     // the tunnel resolver and IPv6 settings
  Holder protection_;  // the packet filter's protection
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace helper
