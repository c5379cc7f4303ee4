/*
 * Carries out clients' requests through PrivilegedOps and keeps account of which client holds
 * which tunnel, network settings and protection. OnMessage wants a hello first, then Handle picks
 * the operation, and RunOn sends slow work to one of two threads, whose result is posted back to
 * loop_ and answered there. No lock guards tunnels_, network_ and protection_: the threads get
 * copies and shared pointers, and these members change back on the loop. A tunnel begins in
 * StartOpenVpn or Dial and is removed in EndTunnel alone. It can end while its start is still
 * under way, so later steps look it up again by number.
 */
#include "helper/helper_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "helper/tunnel_grants.h"
#include "ov/openvpn/ovpn_options.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/sys/address.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/process.h"

namespace helper {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr char kDaemonEntrySuffix[] = "-u";
// Work on a lane can return nothing but JSON, so this member marks a result as a refusal. Answer
// looks for it and sends an error in place of a response.
constexpr char kRefusedMember[] = "refused";

// The descriptor becomes readable when the process ends, which OpenVpnStarted waits for. On
// failure it is -1, and the tunnel then runs without that watch.
int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Leaves -1 behind, so a second call does nothing. DrainOutput may have closed a pipe before
// EndTunnel comes to it.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// The tunnel device holds an address: an OpenVPN engine has brought its
// tunnel up (the machine carries one tunnel at a time).
bool TunnelDeviceIsUp() {
  std::vector<sys::NetAdapter> adapters;
  sys::ListNetAdapters(&adapters);
  return TunnelDeviceHoldsAddress(adapters);
}

// What a holder of the network settings or of the protection gives back.
void RestoreNetwork(PrivilegedOps* ops) { ops->RestoreTunnelNetwork(); }
void EndTheProtection(PrivilegedOps* ops) { ops->EndProtection(); }

// The addresses of the configuration's "remote" lines.
std::vector<std::string> RemoteAddresses(const std::string& config) {
  std::vector<std::string> servers;
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    const auto words = ov::SplitOptionLine(line);
    // A line that cannot be split is passed over, and so is a "remote" that gives a host name: no
    // name is looked up here. What is found reaches TunnelNetwork::vpn_servers in ApplyNetwork.
    if (words && words->size() > 1 && ((*words)[0] == "remote" || (*words)[0] == "--remote") &&
        sys::IsAddressLiteral((*words)[1])) {
      servers.push_back((*words)[1]);
    }
  }
  return servers;
}

Json::Value Refused(const char* why) {
  Json::Value result;
  result[kRefusedMember] = why;
  return result;
}

}  // namespace

HelperServer::HelperServer(base::MessageLoop* loop, std::unique_ptr<PrivilegedOps> ops, gid_t group,
                           std::chrono::milliseconds grace, ConnectionLimits limits)
    : loop_(loop), ops_(std::move(ops)), grace_(grace), connections_(loop, group, this, limits) {
  // Two threads, so that a dial that takes long on charon_ does not hold up the device, engine and
  // network work on work_.
  work_.StartWithType(base::MessageLoop::Type::kIO);
  charon_.StartWithType(base::MessageLoop::Type::kIO);
}

// The order counts. Ending tunnels and releasing the holders post work to the lanes, so both come
// before the lanes stop. Dropping alive_ makes replies that still reach the loop do nothing. The
// wait comes last, when the lanes can no longer stop further programs.
HelperServer::~HelperServer() {
  while (!tunnels_.empty()) EndTunnel(tunnels_.begin()->first, "the helper stops");
  if (network_.client) Release(&network_, 0, 0, RestoreNetwork);
  if (protection_.client) Release(&protection_, 0, 0, EndTheProtection);
  // What the lanes still hold runs to its end; their answers are not waited for.
  alive_.reset();
  charon_.Stop();
  work_.Stop();
  sys::WaitForStoppedProcesses();
}

// |work| runs on the lane and should use nothing but what it captured; |done| runs on loop_ and
// may touch the server's members. |caller| is 0 for work that no client waits for, which is then
// not counted in connections_.
void HelperServer::RunOn(base::Thread& lane, ConnectionId caller, Work work, Done done) {
  if (caller) connections_.BeginWork(caller);
  // A reply can reach the loop after the server has gone. The token is tested there before a
  // member is used, and the loop's pointer is copied so that the lane need not read it through
  // this.
  std::weak_ptr<bool> alive = alive_;
  base::MessageLoop* loop = loop_;
  lane.message_loop()->PostTask(FROM_HERE, [this, alive, loop, caller, work = std::move(work), done = std::move(done)] {
    Json::Value result = work();
    base::MessageLoop::PostTaskIfAlive(loop, FROM_HERE, [this, alive, caller, done, result] {
      if (alive.expired()) return;
      if (done) done(result);
      // Comes after |done|, so the caller's work counts as under way until its answer has been
      // handed over.
      if (caller) connections_.EndWork(caller);
    });
  });
}

void HelperServer::Answer(ConnectionId id, uint32_t request, const Json::Value& result) {
  if (result.isMember(kRefusedMember)) {
    Refuse(id, request, result[kRefusedMember].asString());
    return;
  }
  // Work without anything to report returns null; the client is sent an empty object for it.
  connections_.Send(id, ResponseMessage(request, result.isNull() ? Json::Value(Json::objectValue) : result));
}

void HelperServer::Refuse(ConnectionId id, uint32_t request, const std::string& why) {
  connections_.Send(id, ErrorMessage(request, why));
}

void HelperServer::OnMessage(ConnectionId id, const Peer& peer, const std::string& message) {
  // The first message creates the entry, not yet greeted; OnDropped removes it.
  Client& client = clients_[id];
  const Incoming in = ParseIncoming(message);
  // A hello is taken at any time, and a repeated one is answered again. A version other than this
  // helper's, older or newer, ends the connection.
  if (in.version) {
    if (*in.version != kProtocolVersion) {
      connections_.SendAndClose(id, ErrorMessage(0, "unsupported protocol version"));
      return;
    }
    client.greeted = true;
    connections_.Greeted(id);
    connections_.Send(id, HelloMessage(peer.uid));
    return;
  }
  // Tested before the parse error is, so a malformed first message is also answered with "hello
  // first" and ends the connection.
  if (!client.greeted) {
    connections_.SendAndClose(id, ErrorMessage(0, "hello first"));
    return;
  }
  // After the hello a bad request costs only a refusal, and the connection stays open. The id is 0
  // if none could be read.
  if (!in.request) {
    LOG(WARNING) << "helper: uid " << peer.uid << ": " << in.error;
    Refuse(id, in.id, in.error);
    return;
  }
  LOG(INFO) << "helper: uid " << peer.uid << " asks " << OpName(in.request->op);
  Handle(id, peer, *in.request);
}

void HelperServer::Handle(ConnectionId id, const Peer& peer, const Request& request) {
  const uint32_t rid = request.id;
  // Holds copies of the numbers, because it may run long after |request| and |peer| have gone.
  auto answer = [this, id, rid](const Json::Value& result) { Answer(id, rid, result); };
  // A shared pointer of its own keeps the operations alive for work that is still on a lane.
  const auto ops = ops_;
  switch (request.op) {
    case Op::kTunnelDeviceStatus: {
      // A device held by another user's tunnel is said to be so.
      const bool taken =
          std::any_of(tunnels_.begin(), tunnels_.end(), [&](const auto& t) { return t.second->owner != peer.uid; });
      RunOn(
          work_, id,
          [ops, taken] {
            Json::Value result;
            result["status"] = ops->TunnelDeviceStatus();
            if (taken) result["another_user"] = true;
            return result;
          },
          answer);
      return;
    }
    case Op::kTunnelDeviceEnsure:
      RunOn(
          work_, id,
          [ops] {
            ops->EnsureTunnelDevice();
            return Json::Value();
          },
          answer);
      return;
    // Refused while there is any tunnel at all, the caller's own and dialled ones included.
    case Op::kTunnelDeviceReset:
      // A user's engine may be using it.
      if (!tunnels_.empty()) return Refuse(id, rid, "the tunnel device is in use");
      RunOn(
          work_, id,
          [ops] {
            ops->ResetTunnelDevice();
            return Json::Value();
          },
          answer);
      return;
    case Op::kEndStrayEngines:
      return EndStrays(id, peer, rid);
    case Op::kOpenVpnStart:
      return StartOpenVpn(id, peer, rid, request.args.config);
    case Op::kOpenVpnStop:
      // Another user's tunnel is answered as if it did not exist.
      if (!CallersTunnel(peer, request.args.tunnel)) {
        LOG(WARNING) << "helper: uid " << peer.uid << " asked to stop tunnel " << request.args.tunnel << ", not theirs";
        return Refuse(id, rid, "no such tunnel of yours");
      }
      // For a tunnel that still has its client, the kEventEnded message goes out in here, ahead of
      // the answer to this request.
      EndTunnel(request.args.tunnel, "stopped by its user");
      return answer(Json::Value());
    case Op::kIkev2Dial:
      return Dial(id, peer, rid, request.args);
    case Op::kIkev2Status: {
      // Only the handle goes to the lane, since the tunnel may end meanwhile. It is 0 for a tunnel
      // that is not the caller's and for a dial that has not returned yet; both are answered with
      // kErrorInvalidHandle and not refused.
      Tunnel* tunnel = CallersTunnel(peer, request.args.tunnel);
      const sys::ras::ConnHandle dial = tunnel ? tunnel->dial : 0;
      RunOn(
          charon_, id,
          [ops, dial] {
            Json::Value result;
            int state = sys::ras::kDisconnected;
            result["code"] = dial ? ops->RemoteAccess()->GetConnectStatus(dial, &state) : sys::ras::kErrorInvalidHandle;
            result["state"] = state;
            result["dns"] = dial ? JoinWords(ops->RemoteAccess()->AssignedDns(dial)) : "";
            return result;
          },
          answer);
      return;
    }
    case Op::kIkev2HangUp:
      // Without a matching dial the answer is the same, so hanging up twice is no error. The
      // answer does not wait for the daemon: EndTunnel has just posted that work.
      if (Tunnel* tunnel = CallersTunnel(peer, request.args.tunnel); tunnel && tunnel->dial) {
        EndTunnel(tunnel->id, "hung up by its user");
      }
      return answer(Json::Value());
    case Op::kIkev2HangUpEntry: {
      // Tunnels known here are ended first, with their own hang-up work. HangUpEntry then goes by
      // name, and so also reaches a connection that no tunnel here stands for.
      const std::string name = DaemonEntryName(request.args.entry, peer.uid);
      EndTunnelsWhere([&](const Tunnel& t) { return t.owner == peer.uid && t.dial && t.daemon_entry == name; },
                      "its entry is hung up");
      RunOn(
          charon_, id,
          [ops, name] {
            ops->RemoteAccess()->HangUpEntry(name);
            sys::ras::DeleteEntry(name);
            return Json::Value();
          },
          answer);
      return;
    }
    case Op::kIkev2List: {
      Json::Value result;
      result["dials"] = Json::Value(Json::arrayValue);
      for (const auto& [tid, tunnel] : tunnels_) {
        // Lists what this connection dialled and has a handle for. A dial whose client has gone
        // has client 0 and is left out, even for another connection of the same user.
        if (tunnel->owner != peer.uid || !tunnel->dial || tunnel->client != id) continue;
        Json::Value dial;
        dial["tunnel"] = tid;
        dial["entry"] = tunnel->entry;
        result["dials"].append(dial);
      }
      return answer(result);
    }
    case Op::kNetworkApply:
      return ApplyNetwork(id, peer, request);
    case Op::kProtectionSet:
      return Protect(id, peer, request);
    case Op::kLockdownSet:
      return SetLockdown(id, peer, request);
    case Op::kNetworkRestore:
      // A client that holds nothing cannot undo what another one has set.
      if (!network_.Held(id, peer.uid)) return Refuse(id, rid, kNotHeld);
      return Release(&network_, id, rid, RestoreNetwork);
    case Op::kProtectionEnd:
      if (!protection_.Held(id, peer.uid)) return Refuse(id, rid, kNotHeld);
      return Release(&protection_, id, rid, EndTheProtection);
  }
}

// The holder is cleared at once, so the next client need not wait to ask. The undoing goes to
// work_, the lane ApplyNetwork and Protect use as well, so their later work is posted behind it.
// With |id| 0 nobody asked, and nothing is answered.
void HelperServer::Release(Holder* holder, ConnectionId id, uint32_t request,
                           std::function<void(PrivilegedOps*)> undo) {
  *holder = Holder();
  RunOn(
      work_, id,
      [ops = ops_, undo] {
        undo(ops.get());
        return Json::Value();
      },
      [this, id, request](const Json::Value& result) {
        if (id) Answer(id, request, result);
      });
}

void HelperServer::ApplyNetwork(ConnectionId id, const Peer& peer, const Request& request) {
  // The machine has one resolver and one routing table: another user's
  // settings stay until that user's client lets them go.
  if (network_.client && !network_.Held(id, peer.uid)) return Refuse(id, request.id, kHeldByAnother);
  // Only the caller's own tunnel brings settings, and only while it is up
  // as the helper itself sees it.
  const Tunnel* own = nullptr;
  for (const auto& [tid, t] : tunnels_) {
    if (t->client == id && t->owner == peer.uid) own = t.get();
  }
  // Root may bring settings without a tunnel of its own. The list of VPN servers then stays empty,
  // and the check on the lane is skipped.
  if (!own && peer.uid != 0) return Refuse(id, request.id, kNoTunnelUp);
  // Copies for the lane, which must not follow |own|. An OpenVPN tunnel has dial 0 and is judged
  // by its pid; one still starting has no pid yet and does not count as up.
  const sys::ras::ConnHandle dial = own ? own->dial : 0;
  const pid_t pid = own ? own->pid : -1;
  const bool check = peer.uid != 0;
  sys::TunnelNetwork network;
  // The helper's own reading of the configuration, not the caller's word.
  if (own) network.vpn_servers = own->servers;
  network.dns.servers = Words(request.args.servers);
  network.dns.domains = Words(request.args.domains);
  network.carries_ipv6 = request.args.ipv6 == "yes";
  const uint32_t rid = request.id;
  const uid_t uid = peer.uid;
  RunOn(
      work_, id,
      [ops = ops_, dial, pid, check, network] {
        // Tested on the lane, right before the settings are made, because the tunnel may have gone
        // down while the work waited its turn.
        if (check) {
          int state = 0;
          // A dial is up when its status call succeeds and says connected. An OpenVPN tunnel is up
          // when its process exists (signal 0 only tests for it) and the device holds an address.
          // The pid must be above 0, since kill takes 0 and -1 to mean whole groups of processes.
          const bool up =
              dial ? ops->RemoteAccess()->GetConnectStatus(dial, &state) == 0 && state == sys::ras::kConnected
                   : pid > 0 && kill(pid, 0) == 0 && TunnelDeviceIsUp();
          if (!up) return Refused(kNoTunnelUp);
        }
        Json::Value result;
        result["made"] = ops->ApplyTunnelNetwork(network);
        if (!result["made"].asBool()) LOG(WARNING) << "helper: the tunnel's network settings could not all be made";
        return result;
      },
      [this, id, rid, uid](const Json::Value& result) {
        if (!result.isMember(kRefusedMember)) {
          // Held also when only a part could be made: that part goes back the same way.
          network_ = Holder{id, uid};
          // The client may have dropped while the work ran. OnDropped then found no holder to
          // release, so without this step the settings would stay with nobody to give them back.
          if (!connections_.Has(id)) Release(&network_, 0, 0, RestoreNetwork);
        }
        Answer(id, rid, result);
      });
}

void HelperServer::Protect(ConnectionId id, const Peer& peer, const Request& request) {
  // One protection for the machine's one network: another user's stays
  // until that user's client lets it go. It only ever narrows what leaves.
  if (protection_.client && !protection_.Held(id, peer.uid)) return Refuse(id, request.id, kHeldByAnother);
  sys::Protection protection;
  // Each word passed the same parser in ReadArgs, so there is a value to take.
  for (const auto& word : Words(request.args.endpoints)) protection.servers.push_back(*sys::EndpointFromWord(word));
  // The tunnel let through is the one the helper itself applied for this
  // client, never a device the caller names.
  protection.through_tunnel = request.args.through_tunnel == "yes" && network_.Held(id, peer.uid);
  protection.allow_lan = request.args.allow_lan == "yes";
  const uint32_t rid = request.id;
  // Set before the work is posted, where ApplyNetwork sets its holder afterwards. Another user who
  // asks meanwhile is already refused, and OnDropped finds the holder if the client leaves in
  // between.
  protection_ = Holder{id, peer.uid};
  RunOn(
      work_, id,
      [ops = ops_, protection] {
        Json::Value result;
        result["made"] = ops->ProtectTraffic(protection);
        return result;
      },
      [this, id, rid](const Json::Value& result) {
        // The test of the holder keeps a late reply from releasing a protection that another
        // client has set since.
        if (!connections_.Has(id) && protection_.client == id) Release(&protection_, 0, 0, EndTheProtection);
        Answer(id, rid, result);
      });
}

// No holder is kept for the lockdown, so OnDropped has nothing to undo and it outlasts the client
// that set it.
void HelperServer::SetLockdown(ConnectionId id, const Peer& peer, const Request& request) {
  // ReadArgs lets through "on" and "off" alone, so whatever is not "on" means off.
  const bool on = request.args.lockdown == "on";
  const bool allow_lan = request.args.allow_lan == "yes";
  LOG(WARNING) << "helper: uid " << peer.uid << " turns the lockdown " << request.args.lockdown;
  const uint32_t rid = request.id;
  RunOn(
      work_, id,
      [ops = ops_, on, allow_lan] {
        Json::Value result;
        result["made"] = ops->SetLockdown(on, allow_lan);
        return result;
      },
      [this, id, rid](const Json::Value& result) { Answer(id, rid, result); });
}

// Returns nothing when the caller may start, else the reason why not. It is more than a question:
// it can end the caller's left-over tunnels, so it belongs right before a start.
std::optional<std::string> HelperServer::MayStartTunnel(const Peer& caller) {
  std::vector<TunnelSeen> seen;
  for (const auto& [tid, t] : tunnels_) seen.push_back({t->owner, t->client != 0});
  // The type needs helper:: here because the member function NewTunnel hides it. In front of ::
  // C++ does not consider functions, so the next line does without.
  const helper::NewTunnel decision = DecideNewTunnel(caller.uid, seen);
  if (decision == NewTunnel::kStartAfterLeftovers) {
    // These tunnels are waiting out their grace time after their client left; a new start of the
    // same user cuts that short.
    EndTunnelsWhere([&](const Tunnel& t) { return t.owner == caller.uid && !t.client; }, "its user starts a new one");
  }
  auto refusal = Refusal(decision);
  if (refusal) LOG(WARNING) << "helper: uid " << caller.uid << " may not start a tunnel: " << *refusal;
  return refusal;
}

// The tunnel is entered before its program or dial exists, so MayStartTunnel also counts a start
// that is still under way. The pointer stays good until EndTunnel erases the entry, because the
// object is held by a unique_ptr.
HelperServer::Tunnel* HelperServer::NewTunnel(ConnectionId id, const Peer& peer) {
  auto owned = std::make_unique<Tunnel>();
  Tunnel* tunnel = owned.get();
  tunnel->id = next_tunnel_++;
  tunnel->owner = peer.uid;
  tunnel->client = id;
  tunnels_[tunnel->id] = std::move(owned);
  return tunnel;
}

// Null for an unknown number and for another user's tunnel alike; uid 0 finds any tunnel.
HelperServer::Tunnel* HelperServer::CallersTunnel(const Peer& caller, uint32_t id) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end() || (caller.uid != 0 && it->second->owner != caller.uid)) return nullptr;
  return it->second.get();
}

// The uid keeps entries of the same name apart between users: "office" of uid 1000 becomes
// "office-u1000".
std::string HelperServer::DaemonEntryName(const std::string& entry, uid_t uid) {
  return entry + kDaemonEntrySuffix + std::to_string(uid);
}

// Looks from the end, so a name that holds "-u" itself is still read correctly. In "office-u1000"
// the suffix is at 6 and digits fill the rest from 8 on. "-u1000" has no entry name, "office-u" no
// uid, and "office-u10a" a letter in it: all three give false.
bool HelperServer::IsDaemonEntryName(const std::string& name) {
  const size_t at = name.rfind(kDaemonEntrySuffix);
  return at != std::string::npos && at > 0 && at + std::strlen(kDaemonEntrySuffix) < name.size() &&
         name.find_first_not_of("0123456789", at + std::strlen(kDaemonEntrySuffix)) == std::string::npos;
}

void HelperServer::EndStrays(ConnectionId id, const Peer& peer, uint32_t request) {
  // A stray is only an engine the helper started for this caller whose
  // client is gone (an earlier run's were ended at the helper's start):
  // nobody else's engine is ever a caller's stray.
  auto stray = [&](const Tunnel& t) { return t.owner == peer.uid && !t.client; };
  // Counted before they are ended, because the answer tells what was found.
  const auto found = std::count_if(tunnels_.begin(), tunnels_.end(), [&](const auto& t) { return stray(*t.second); });
  EndTunnelsWhere(stray, "a new client of its user repairs");
  // The caller starts an engine next: the old ones are gone by then.
  RunOn(
      work_, id,
      [found] {
        sys::WaitForStoppedProcesses();
        Json::Value result;
        result["found"] = found > 0;
        return result;
      },
      [this, id, request](const Json::Value& result) { Answer(id, request, result); });
}

// Makes the tunnel on the loop, starts the program on work_, and leaves the rest to OpenVpnStarted
// back on the loop. The client gets its answer from there.
void HelperServer::StartOpenVpn(ConnectionId id, const Peer& peer, uint32_t request, const std::string& config) {
  if (auto refusal = MayStartTunnel(peer)) return Refuse(id, request, *refusal);
  Tunnel* tunnel = NewTunnel(id, peer);
  tunnel->servers = RemoteAddresses(config);
  // Shared, because the tunnel may end during the start while the lane still fills this object in.
  // It is also the listener handed to the engine's run.
  auto engine = std::make_shared<EngineRun>();
  engine->server = this;
  engine->alive = alive_;
  engine->tunnel = tunnel->id;
  tunnel->engine = engine;
  const uint32_t tid = tunnel->id;
  RunOn(
      work_, id,
      [ops = ops_, engine, config] {
        // An engine that is still ending holds the tunnel device for a moment.
        if (sys::ProcessesStopping()) sys::WaitForStoppedProcesses();
        engine->run = ops->StartOpenVpn(config, engine.get());
        return Json::Value();
      },
      [this, tid, id, request, engine](const Json::Value&) { OpenVpnStarted(tid, id, request, engine); });
}

void HelperServer::OpenVpnStarted(uint32_t tid, ConnectionId id, uint32_t request,
                                  const std::shared_ptr<EngineRun>& engine) {
  const auto it = tunnels_.find(tid);
  const pid_t pid = engine->run ? engine->run->pid() : -1;
  // Three cases end alike: the tunnel ended during the start, no program runs, or its output pipe
  // is missing. In the first, EndTunnel saw no pid and left the run alone, so it has to be taken
  // down here.
  if (it == tunnels_.end() || pid <= 0 || engine->output_fd < 0) {
    CloseFd(&engine->output_fd);
    CloseFd(&engine->error_fd);
    engine->run.reset();  // its program is stopped, its files go
    if (it == tunnels_.end()) return;
    LOG(WARNING) << "helper: uid " << it->second->owner << ": OpenVPN not started: " << engine->failure;
    Refuse(id, request, "not started: " + engine->failure);
    // Comes after the refusal, and takes the entry out so that it does not count against the
    // user's next start.
    EndTunnel(tid, "not started");
    return;
  }
  Tunnel& tunnel = *it->second;
  tunnel.pid = pid;
  // From here on the pipes belong to the tunnel, and EndTunnel or DrainOutput closes them.
  tunnel.output_fd = engine->output_fd;
  tunnel.error_fd = engine->error_fd;
  record_.Add(pid, tunnel.owner);
  tunnel.pidfd = OpenPidFd(pid);
  if (tunnel.pidfd >= 0) {
    // A pidfd stays readable once its process has ended, so an end between opening and watching is
    // still noticed. The number is captured and not the tunnel, which may be gone by then.
    loop_->WatchFileDescriptor(tunnel.pidfd, POLLIN, [this, tid](int, short) { EndTunnel(tid, "its program ended"); });
  }
  LOG(INFO) << "helper: uid " << tunnel.owner << " started OpenVPN tunnel " << tid << " (pid " << pid << ")";
  Json::Value result;
  result["tunnel"] = tid;
  result["pid"] = pid;
  // The 2 in the message stands for the two descriptors beside it, output first and then error.
  // The helper keeps its own copies open for DrainOutput.
  connections_.Send(id, ResponseMessage(request, result, 2), {tunnel.output_fd, tunnel.error_fd});
  // Its owner left while it started.
  if (!tunnel.client) DrainOutput(tunnel);
}

// Passes the engine's management connection on to the loop, where tunnels_ may be read. The
// descriptor is owned from here on: it is closed if the task cannot be posted, if the server has
// gone by then, or else at the end of DeliverChannel. The fields are copied because this object
// may be gone when the task runs.
void HelperServer::EngineRun::OnEngineChannel(int fd) {
  HelperServer* self = server;
  const uint32_t id = tunnel;
  const std::weak_ptr<bool> token = alive;
  const bool posted = base::MessageLoop::PostTaskIfAlive(self->loop_, FROM_HERE, [self, token, id, fd] {
    if (token.expired()) {
      close(fd);
      return;
    }
    self->DeliverChannel(id, fd);
  });
  if (!posted) close(fd);
}

void HelperServer::DeliverChannel(uint32_t id, int management_fd) {
  const auto it = tunnels_.find(id);
  if (it != tunnels_.end() && it->second->client) {
    connections_.Send(it->second->client, EventMessage(kEventChannel, id, 1), {management_fd});
  }
  // Closed whether or not it was sent: the helper keeps no hold on the management connection, and
  // without a client it simply ends.
  close(management_fd);
}

// Enters the tunnel, dials on charon_, and answers when the call to Dial returns. Further progress
// reaches the client as kEventDialState messages through DeliverDialState.
void HelperServer::Dial(ConnectionId id, const Peer& peer, uint32_t request, const Args& args) {
  if (auto refusal = MayStartTunnel(peer)) return Refuse(id, request, *refusal);
  Tunnel* tunnel = NewTunnel(id, peer);
  tunnel->entry = args.entry;
  tunnel->daemon_entry = DaemonEntryName(args.entry, peer.uid);
  const uint32_t tid = tunnel->id;
  const std::string name = tunnel->daemon_entry;
  std::weak_ptr<bool> alive = alive_;
  base::MessageLoop* loop = loop_;
  const sys::ras::DialParams params{name, args.server, args.user, args.password, args.ca};
  const uid_t uid = peer.uid;
  RunOn(
      charon_, id,
      [this, ops = ops_, alive, loop, tid, name, params] {
        // An OpenVPN engine still ending keeps its routes until it has gone.
        sys::WaitForStoppedProcesses();
        Json::Value result;
        sys::ras::PhoneBookEntry entry;
        entry.device_type = "vpn";
        entry.device_name = "vpn";
        entry.local_phone_number = params.phone_number;
        // The dial refers to its entry by name, so the entry is written first. If that fails, the
        // result has a code but no handle.
        if (!sys::ras::SetEntryProperties(name, entry)) {
          result["code"] = sys::ras::kErrorCannotOpenPhoneBook;
          return result;
        }
        sys::ras::ConnHandle handle = 0;
        // The notifier only posts to the loop, since tunnels_ must not be touched from where it is
        // called. It carries the tunnel's number, so news of a tunnel that has ended finds
        // nothing.
        result["code"] = ops->RemoteAccess()->Dial(
            params,
            [this, alive, loop, tid](int state, int error) {
              base::MessageLoop::PostTaskIfAlive(loop, FROM_HERE, [this, alive, tid, state, error] {
                if (!alive.expired()) DeliverDialState(tid, state, error);
              });
            },
            &handle);
        result["handle"] = Json::UInt64(handle);
        return result;
      },
      [this, id, request, tid, uid, name](const Json::Value& dialled) {
        const int code = dialled["code"].asInt();
        // A missing handle reads as 0, which means that there is nothing to hang up.
        const auto handle = static_cast<sys::ras::ConnHandle>(dialled["handle"].asUInt64());
        const auto it = tunnels_.find(tid);
        LOG(INFO) << "helper: uid " << uid << " dials IKEv2 as tunnel " << tid << " (" << code << ")";
        if (it == tunnels_.end()) {
          // Ended while it was dialled (its client went): nothing of it stays.
          RunOn(
              charon_, 0,
              [ops = ops_, handle, name] {
                if (handle) ops->RemoteAccess()->HangUp(handle);
                sys::ras::DeleteEntry(name);
                return Json::Value();
              },
              nullptr);
          return;
        }
        // From now on status requests and EndTunnel can reach the connection; until here the
        // tunnel's dial was 0.
        it->second->dial = handle;
        Json::Value result;
        result["code"] = code;
        if (code == 0) result["tunnel"] = tid;
        Answer(id, request, result);
        // Comes after the answer, which gave the code and no tunnel number. It also deletes the
        // phone book entry written for this attempt.
        if (code != 0) EndTunnel(tid, "its dial was refused");
      });
}

void HelperServer::DeliverDialState(uint32_t id, int state, int error) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end()) return;
  const ConnectionId client = it->second->client;
  // Sent before the tunnel ends, so the client learns the reason. EndTunnel sends no event of its
  // own for a dial.
  if (client) {
    connections_.Send(client, DialStateMessage(id, state, error));
  }
  // A dial that failed or was dropped by the server is over.
  if (error != 0 || state == sys::ras::kDisconnected) EndTunnel(id, "its dial is over");
}

// The one place where a tunnel is taken apart. A number no longer known is ignored, so the grace
// timer, the program's end and a client's request may all lead here for the same tunnel.
void HelperServer::EndTunnel(uint32_t id, const char* why) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end()) return;
  Tunnel& tunnel = *it->second;
  LOG(INFO) << "helper: tunnel " << id << " of uid " << tunnel.owner << " ends: " << why;
  // The watch goes before the descriptor is closed; afterwards the number could belong to another
  // file that the loop would then watch by mistake.
  if (tunnel.pidfd >= 0) loop_->StopWatchingFileDescriptor(tunnel.pidfd);
  CloseFd(&tunnel.pidfd);
  if (tunnel.grace_timer) loop_->StopTimer(tunnel.grace_timer);
  for (int* fd : {&tunnel.output_fd, &tunnel.error_fd}) {
    // DrainOutput watches these pipes only once the client has gone, so with a client there is no
    // watch to stop.
    if (*fd >= 0 && !tunnel.client) loop_->StopWatchingFileDescriptor(*fd);
    CloseFd(fd);
  }
  // Set for dialled tunnels alone. If the dial has not returned yet, its handle is still 0: the
  // work here then deletes just the entry, and the reply in Dial hangs up what has come about
  // since.
  if (!tunnel.daemon_entry.empty()) {
    // The daemon's connection and the phone book's entry go with the dial.
    RunOn(
        charon_, 0,
        [ops = ops_, dial = tunnel.dial, name = tunnel.daemon_entry] {
          if (dial) ops->RemoteAccess()->HangUp(dial);
          sys::ras::DeleteEntry(name);
          return Json::Value();
        },
        nullptr);
  }
  if (tunnel.client && tunnel.engine) connections_.Send(tunnel.client, EventMessage(kEventEnded, id));
  // The pid is set when OpenVpnStarted takes over the run. Before that the lane may still be
  // writing the engine's run, which is why a tunnel without a pid leaves it alone.
  if (tunnel.pid > 0) record_.Remove(tunnel.pid);
  // A start still under way ends its run when it comes back.
  if (tunnel.pid > 0) tunnel.engine->run.reset();  // its program is stopped, its files go
  tunnels_.erase(it);
}

void HelperServer::EndTunnelsWhere(const std::function<bool(const Tunnel&)>& which, const char* why) {
  // The numbers are collected first, because EndTunnel erases from tunnels_ and would break a loop
  // that is still walking it.
  std::vector<uint32_t> picked;
  for (const auto& [id, tunnel] : tunnels_) {
    if (which(*tunnel)) picked.push_back(id);
  }
  for (const uint32_t id : picked) EndTunnel(id, why);
}

// With the client gone nobody else may be reading, and an engine that writes to a full pipe would
// block. The helper therefore reads on during the grace time and puts the text in its log.
void HelperServer::DrainOutput(Tunnel& tunnel) {
  for (int* fd : {&tunnel.output_fd, &tunnel.error_fd}) {
    if (*fd < 0) continue;
    const int pipe = *fd;
    const uint32_t id = tunnel.id;
    // |fd| points into the tunnel. That holds because EndTunnel stops this watch before it erases
    // the tunnel.
    loop_->WatchFileDescriptor(pipe, POLLIN, [this, pipe, id, fd](int, short revents) {
      // Only what is there: a client that is still alive may read it first.
      int ready = 0;
      // An empty pipe that has not been hung up is left alone, as a read could block the loop. An
      // empty one that was hung up goes on with n at 0 and is closed below. Of 10000 waiting bytes
      // one call takes 4096, and the rest stays for the next.
      if (ioctl(pipe, FIONREAD, &ready) == 0 && ready == 0 && !(revents & POLLHUP)) return;
      char chunk[kReadChunk];
      const ssize_t n = ready > 0 ? read(pipe, chunk, std::min(sizeof chunk, static_cast<size_t>(ready))) : 0;
      if (n > 0) {
        LOG(INFO) << "helper: tunnel " << id << " says: " << std::string(chunk, static_cast<size_t>(n));
        return;
      }
      // Its end: nothing more to read here.
      loop_->StopWatchingFileDescriptor(pipe);
      CloseFd(fd);
    });
  }
}

// Settings and protection are given back at once, whereas tunnels get the grace time: they lose
// their client now and end when the timer fires.
void HelperServer::OnDropped(ConnectionId id, const Peer&) {
  clients_.erase(id);
  // A client's network settings and protection go with it (a lockdown
  // holds; a new client of the user sets them again).
  if (network_.client == id) Release(&network_, 0, 0, RestoreNetwork);
  if (protection_.client == id) Release(&protection_, 0, 0, EndTheProtection);
  for (auto& [tid, tunnel] : tunnels_) {
    if (tunnel->client != id) continue;
    // Client 0 marks the tunnel as left over for MayStartTunnel and EndStrays, and tells EndTunnel
    // that its pipes are being watched.
    tunnel->client = 0;
    DrainOutput(*tunnel);
    // A copy, because a lambda cannot capture a structured binding before C++20.
    const uint32_t tunnel_id = tid;
    LOG(INFO) << "helper: the client of tunnel " << tid << " is gone; it ends in " << grace_.count() << " ms";
    // If the tunnel ends sooner, EndTunnel stops this timer.
    tunnel->grace_timer = loop_->StartTimer(grace_, [this, tunnel_id] { EndTunnel(tunnel_id, "its client is gone"); });
  }
}

}  // namespace helper
