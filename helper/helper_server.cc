#include "helper/helper_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "helper/helper_protocol.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/sys/process.h"

namespace helper {

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kSocketMode = 0660;
constexpr int kBacklog = 16;
constexpr size_t kReadChunk = 4096;
constexpr char kDaemonEntrySuffix[] = "-u";

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

HelperServer::HelperServer(base::MessageLoop* loop, std::unique_ptr<PrivilegedOps> ops, gid_t group,
                           std::chrono::milliseconds grace)
    : loop_(loop), ops_(std::move(ops)), group_(group), grace_(grace) {}

HelperServer::~HelperServer() {
  while (!tunnels_.empty()) EndTunnel(tunnels_.begin()->first, "the helper stops");
  sys::WaitForStoppedProcesses();
  while (!clients_.empty()) Drop(clients_.begin()->first);
  if (listen_fd_ >= 0) {
    loop_->StopWatchingFileDescriptor(listen_fd_);
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool HelperServer::Listen(const std::string& path) {
  path_ = path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    LOG(ERROR) << "helper: socket path too long: " << path;
    return false;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    LOG(ERROR) << "helper: cannot make " << folder << ": " << std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || chown(folder.c_str(), 0, group_) != 0 ||
      chmod(folder.c_str(), kFolderMode) != 0) {
    LOG(ERROR) << "helper: " << folder << " is not a folder the helper can own";
    return false;
  }
  // The socket is made under another name and takes its place once it
  // accepts: a client that finds it can connect. What an earlier run left
  // is replaced; anything else at the place is not.
  const std::string fresh = path + ".new";
  struct stat existing {};
  if (fresh.size() >= sizeof address.sun_path ||
      (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode))) {
    LOG(ERROR) << "helper: cannot make the socket " << path;
    return false;
  }
  if (IsSocket(fresh)) unlink(fresh.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  std::memcpy(address.sun_path, fresh.c_str(), fresh.size());
  // Not reachable by anyone until its mode and group are right.
  const mode_t old_mask = umask(0777);
  const bool bound = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old_mask);
  if (!bound || chown(fresh.c_str(), 0, group_) != 0 || chmod(fresh.c_str(), kSocketMode) != 0 ||
      listen(listen_fd_, kBacklog) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "helper: cannot listen on " << path << ": " << std::strerror(errno);
    return false;
  }
  loop_->WatchFileDescriptor(listen_fd_, POLLIN, [this](int, short) { Accept(); });
  LOG(INFO) << "helper: listening on " << path << " for group " << group_;
  return true;
}

void HelperServer::Accept() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  const auto peer = PeerOf(fd);
  if (!peer || !MayUseHelper(*peer, group_)) {
    LOG(WARNING) << "helper: refused uid " << (peer ? static_cast<long>(peer->uid) : -1L)
                 << " (not root, not of the group)";
    Refuse(fd, ErrorMessage(0, "not allowed"));
    return;
  }
  clients_[fd].peer = *peer;
  loop_->WatchFileDescriptor(fd, POLLIN, [this](int ready, short) { OnReadable(ready); });
  LOG(INFO) << "helper: client uid " << peer->uid << " pid " << peer->pid;
}

void HelperServer::Refuse(int fd, const std::string& message) {
  Send(fd, message);
  // Closed at once, with the caller's hello still unread, the connection
  // would be reset and the answer lost: the caller reads it, then the end.
  shutdown(fd, SHUT_WR);
  auto open = std::make_shared<bool>(true);
  auto done = [this, fd, open] {
    if (!*open) return;
    *open = false;
    loop_->StopWatchingFileDescriptor(fd);
    close(fd);
  };
  loop_->WatchFileDescriptor(fd, POLLIN, [fd, done](int, short) {
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) done();
  });
  // A caller that never closes its end is not waited for.
  loop_->PostDelayedTask(FROM_HERE, done, kRefusedLingerTime);
}

void HelperServer::OnReadable(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  char chunk[kReadChunk];
  // Descriptors a client might attach are closed by the kernel: recv takes none.
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0 || !it->second.reader.Feed(chunk, static_cast<size_t>(n))) {
    Drop(fd);
    return;
  }
  while (auto message = it->second.reader.Next()) {
    if (!Handle(fd, it->second, *message)) {
      Drop(fd);
      return;
    }
  }
  if (it->second.reader.broken()) {
    LOG(WARNING) << "helper: uid " << it->second.peer.uid << " sent a frame out of bounds";
    Drop(fd);
  }
}

bool HelperServer::Handle(int fd, Client& client, const std::string& message) {
  const Incoming in = ParseIncoming(message);
  if (in.version) {
    if (*in.version != kProtocolVersion) {
      Send(fd, ErrorMessage(0, "unsupported protocol version"));
      return false;
    }
    client.greeted = true;
    Send(fd, HelloMessage(client.peer.uid));
    return true;
  }
  if (!client.greeted) {
    Send(fd, ErrorMessage(0, "hello first"));
    return false;
  }
  if (!in.request) {
    LOG(WARNING) << "helper: uid " << client.peer.uid << ": " << in.error;
    Send(fd, ErrorMessage(in.id, in.error));
    return true;
  }
  const Request& request = *in.request;
  LOG(INFO) << "helper: uid " << client.peer.uid << " asks " << OpName(request.op);
  Json::Value result(Json::objectValue);
  switch (request.op) {
    case Op::kTunnelDeviceStatus:
      result["status"] = ops_->TunnelDeviceStatus();
      break;
    case Op::kTunnelDeviceEnsure:
      ops_->EnsureTunnelDevice();
      break;
    case Op::kTunnelDeviceReset:
      // Another user's engine may be using it.
      if (!tunnels_.empty()) {
        Send(fd, ErrorMessage(request.id, "the tunnel device is in use"));
        return true;
      }
      ops_->ResetTunnelDevice();
      break;
    case Op::kEndStrayEngines:
      // The tunnels of the caller whose client is gone end now: a new client
      // of the same user repairs before it starts anything.
      EndTunnelsWhere([&](const Tunnel& t) { return t.owner == client.peer.uid && t.client_fd < 0; },
                      "a new client of its user repairs");
      result["found"] = ops_->EndStrayEngines();
      // The caller starts an engine next: the old ones are gone by then.
      sys::WaitForStoppedProcesses();
      break;
    case Op::kOpenVpnStart:
      StartOpenVpn(fd, client, request.id, request.args.config);
      return true;
    case Op::kOpenVpnStop:
      StopOpenVpn(fd, client, request.id, request.args.tunnel);
      return true;
    case Op::kIkev2Dial:
      Dial(fd, client, request.id, request.args);
      return true;
    case Op::kIkev2Status: {
      Tunnel* tunnel = CallersTunnel(client, request.args.tunnel);
      int state = sys::ras::kDisconnected;
      result["code"] = tunnel && tunnel->dial ? ops_->RemoteAccess()->GetConnectStatus(tunnel->dial, &state)
                                              : sys::ras::kErrorInvalidHandle;
      result["state"] = state;
      result["dns"] = tunnel && tunnel->dial ? JoinWords(ops_->RemoteAccess()->AssignedDns(tunnel->dial)) : "";
      break;
    }
    case Op::kIkev2HangUp:
      if (Tunnel* tunnel = CallersTunnel(client, request.args.tunnel); tunnel && tunnel->dial) {
        EndTunnel(tunnel->id, "hung up by its user");
      }
      break;
    case Op::kIkev2HangUpEntry: {
      EndTunnelsWhere(
          [&](const Tunnel& t) { return t.owner == client.peer.uid && t.dial && t.entry == request.args.entry; },
          "its entry is hung up");
      ops_->RemoteAccess()->HangUpEntry(DaemonEntryName(request.args.entry, client.peer.uid));
      break;
    }
    case Op::kNetworkApply:
    case Op::kBlockSet:
      if (auto refused = ChangeNetwork(fd, client, request, &result)) {
        Send(fd, ErrorMessage(request.id, *refused));
        return true;
      }
      break;
    case Op::kNetworkRestore:
      if (network_.Held(fd, client.peer.uid)) {
        ops_->RestoreTunnelNetwork();
        network_ = Holder();
      }
      break;
    case Op::kBlockLift:
      if (block_.Held(fd, client.peer.uid)) {
        ops_->LiftBlock();
        block_ = Holder();
      }
      break;
    case Op::kIkev2List:
      result["dials"] = Json::Value(Json::arrayValue);
      for (const auto& [id, tunnel] : tunnels_) {
        if (tunnel->owner != client.peer.uid || !tunnel->dial || tunnel->client_fd != fd) continue;
        Json::Value dial;
        dial["tunnel"] = id;
        dial["entry"] = tunnel->entry;
        result["dials"].append(dial);
      }
      break;
  }
  Send(fd, ResponseMessage(request.id, result));
  return true;
}

std::optional<std::string> HelperServer::ChangeNetwork(int fd, const Client& client, const Request& request,
                                                       Json::Value* result) {
  const bool apply = request.op == Op::kNetworkApply;
  Holder& holder = apply ? network_ : block_;
  // The machine has one resolver and one routing table: another user's
  // settings stay until that user's client lets them go.
  if (holder.fd >= 0 && !holder.Held(fd, client.peer.uid)) return std::string("another user's client holds them");
  if (apply) {
    // Only a tunnel of the caller's brings settings.
    const bool runs = client.peer.uid == 0 || std::any_of(tunnels_.begin(), tunnels_.end(), [&](const auto& t) {
                        return t.second->owner == client.peer.uid && t.second->client_fd == fd;
                      });
    if (!runs) return std::string("no tunnel of the caller's is up");
    sys::TunnelNetwork network;
    network.dns.servers = Words(request.args.servers);
    network.dns.domains = Words(request.args.domains);
    network.carries_ipv6 = request.args.ipv6 == "yes";
    (*result)["made"] = ops_->ApplyTunnelNetwork(network);
  } else {
    (*result)["made"] = ops_->BlockTraffic(Words(request.args.servers));
  }
  // Held also when only a part could be made: that part goes back the same way.
  holder = Holder{fd, client.peer.uid};
  return std::nullopt;
}

HelperServer::Tunnel* HelperServer::NewTunnel(int fd, const Client& client) {
  auto owned = std::make_unique<Tunnel>();
  Tunnel* tunnel = owned.get();
  tunnel->server = this;
  tunnel->id = next_tunnel_++;
  tunnel->owner = client.peer.uid;
  tunnel->client_fd = fd;
  tunnels_[tunnel->id] = std::move(owned);
  return tunnel;
}

HelperServer::Tunnel* HelperServer::CallersTunnel(const Client& client, uint32_t id) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end() || (client.peer.uid != 0 && it->second->owner != client.peer.uid)) return nullptr;
  return it->second.get();
}

std::string HelperServer::DaemonEntryName(const std::string& entry, uid_t uid) {
  return entry + kDaemonEntrySuffix + std::to_string(uid);
}

bool HelperServer::IsDaemonEntryName(const std::string& name) {
  const size_t at = name.rfind(kDaemonEntrySuffix);
  return at != std::string::npos && at > 0 && at + std::strlen(kDaemonEntrySuffix) < name.size() &&
         name.find_first_not_of("0123456789", at + std::strlen(kDaemonEntrySuffix)) == std::string::npos;
}

void HelperServer::StartOpenVpn(int fd, const Client& client, uint32_t request, const std::string& config) {
  // An engine that is still ending holds the tunnel device for a moment.
  if (sys::ProcessesStopping()) sys::WaitForStoppedProcesses();
  Tunnel* tunnel = NewTunnel(fd, client);
  tunnel->run = ops_->StartOpenVpn(config, tunnel);
  const pid_t pid = tunnel->run->pid();
  if (pid <= 0 || tunnel->output_fd < 0) {
    LOG(WARNING) << "helper: uid " << client.peer.uid << ": OpenVPN not started: " << tunnel->failure;
    Send(fd, ErrorMessage(request, "not started: " + tunnel->failure));
    EndTunnel(tunnel->id, "not started");
    return;
  }
  tunnel->pidfd = OpenPidFd(pid);
  if (tunnel->pidfd >= 0) {
    const uint32_t id = tunnel->id;
    loop_->WatchFileDescriptor(tunnel->pidfd, POLLIN, [this, id](int, short) { EndTunnel(id, "its program ended"); });
  }
  LOG(INFO) << "helper: uid " << client.peer.uid << " started OpenVPN tunnel " << tunnel->id << " (pid " << pid << ")";
  Json::Value result;
  result["tunnel"] = tunnel->id;
  result["pid"] = pid;
  Send(fd, ResponseMessage(request, result, 2), {tunnel->output_fd, tunnel->error_fd});
}

void HelperServer::Dial(int fd, const Client& client, uint32_t request, const Args& args) {
  const std::string name = DaemonEntryName(args.entry, client.peer.uid);
  sys::ras::PhoneBookEntry entry;
  entry.device_type = "vpn";
  entry.device_name = "vpn";
  entry.local_phone_number = args.server;
  Json::Value result;
  if (!sys::ras::SetEntryProperties(name, entry)) {
    result["code"] = sys::ras::kErrorCannotOpenPhoneBook;
    Send(fd, ResponseMessage(request, result));
    return;
  }
  Tunnel* tunnel = NewTunnel(fd, client);
  tunnel->entry = args.entry;
  const uint32_t id = tunnel->id;
  base::MessageLoop* loop = loop_;
  const int code = ops_->RemoteAccess()->Dial(
      {name, args.server, args.user, args.password, args.ca},
      [this, loop, id](int state, int error) {
        base::MessageLoop::PostTaskIfAlive(loop, FROM_HERE, [this, id, state, error] { DeliverDialState(id, state, error); });
      },
      &tunnel->dial);
  LOG(INFO) << "helper: uid " << client.peer.uid << " dials IKEv2 as tunnel " << id << " (" << code << ")";
  result["code"] = code;
  if (code == 0) result["tunnel"] = id;
  Send(fd, ResponseMessage(request, result));
  if (code != 0) EndTunnel(id, "its dial was refused");
}

void HelperServer::DeliverDialState(uint32_t id, int state, int error) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end()) return;
  if (it->second->client_fd >= 0) Send(it->second->client_fd, DialStateMessage(id, state, error));
  // A dial that failed or was dropped by the server is over.
  if (error != 0 || state == sys::ras::kDisconnected) EndTunnel(id, "its dial is over");
}

void HelperServer::StopOpenVpn(int fd, const Client& client, uint32_t request, uint32_t id) {
  // Another user's tunnel is answered as if it did not exist.
  if (!CallersTunnel(client, id)) {
    LOG(WARNING) << "helper: uid " << client.peer.uid << " asked to stop tunnel " << id << ", not theirs";
    Send(fd, ErrorMessage(request, "no such tunnel of yours"));
    return;
  }
  EndTunnel(id, "stopped by its user");
  Send(fd, ResponseMessage(request, Json::Value(Json::objectValue)));
}

void HelperServer::Tunnel::OnEngineChannel(int fd) {
  // The accept thread ends before the tunnel goes, and the server outlives both.
  HelperServer* self = server;
  const uint32_t tunnel = id;
  self->loop_->PostTask(FROM_HERE, [self, tunnel, fd] { self->DeliverChannel(tunnel, fd); });
}

void HelperServer::DeliverChannel(uint32_t id, int management_fd) {
  const auto it = tunnels_.find(id);
  if (it != tunnels_.end() && it->second->client_fd >= 0) {
    Send(it->second->client_fd, EventMessage(kEventChannel, id, 1), {management_fd});
  }
  close(management_fd);
}

void HelperServer::EndTunnel(uint32_t id, const char* why) {
  const auto it = tunnels_.find(id);
  if (it == tunnels_.end()) return;
  Tunnel& tunnel = *it->second;
  LOG(INFO) << "helper: tunnel " << id << " of uid " << tunnel.owner << " ends: " << why;
  if (tunnel.pidfd >= 0) loop_->StopWatchingFileDescriptor(tunnel.pidfd);
  CloseFd(&tunnel.pidfd);
  if (tunnel.grace_timer) loop_->StopTimer(tunnel.grace_timer);
  for (int* fd : {&tunnel.output_fd, &tunnel.error_fd}) {
    if (*fd >= 0 && tunnel.client_fd < 0) loop_->StopWatchingFileDescriptor(*fd);
    CloseFd(fd);
  }
  if (tunnel.dial) ops_->RemoteAccess()->HangUp(tunnel.dial);
  if (tunnel.client_fd >= 0 && tunnel.run) Send(tunnel.client_fd, EventMessage(kEventEnded, id));
  tunnels_.erase(it);  // the run first: its program is stopped, its files go
}

void HelperServer::EndTunnelsWhere(const std::function<bool(const Tunnel&)>& which, const char* why) {
  std::vector<uint32_t> picked;
  for (const auto& [id, tunnel] : tunnels_) {
    if (which(*tunnel)) picked.push_back(id);
  }
  for (const uint32_t id : picked) EndTunnel(id, why);
}

void HelperServer::DrainOutput(Tunnel& tunnel) {
  for (int* fd : {&tunnel.output_fd, &tunnel.error_fd}) {
    if (*fd < 0) continue;
    const int pipe = *fd;
    const uint32_t id = tunnel.id;
    loop_->WatchFileDescriptor(pipe, POLLIN, [this, pipe, id, fd](int, short revents) {
      // Only what is there: a client that is still alive may read it first.
      int ready = 0;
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

bool HelperServer::Send(int fd, const std::string& message, const std::vector<int>& fds) {
  // Messages are small; a client that does not read them loses them.
  if (sys::SendHelperFrame(fd, message, fds)) return true;
  LOG(WARNING) << "helper: a client does not take its messages";
  return false;
}

void HelperServer::Drop(int fd) {
  loop_->StopWatchingFileDescriptor(fd);
  close(fd);
  clients_.erase(fd);
  // A client's network settings and block go with it (its exit lifts the
  // block; a new client of the user sets them again).
  if (network_.fd == fd) {
    ops_->RestoreTunnelNetwork();
    network_ = Holder();
  }
  if (block_.fd == fd) {
    ops_->LiftBlock();
    block_ = Holder();
  }
  for (auto& [id, tunnel] : tunnels_) {
    if (tunnel->client_fd != fd) continue;
    tunnel->client_fd = -1;
    DrainOutput(*tunnel);
    const uint32_t tunnel_id = id;
    LOG(INFO) << "helper: the client of tunnel " << id << " is gone; it ends in " << grace_.count() << " ms";
    tunnel->grace_timer = loop_->StartTimer(grace_, [this, tunnel_id] { EndTunnel(tunnel_id, "its client is gone"); });
  }
}

}  // namespace helper
