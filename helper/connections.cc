/*
 * Runs the helper's Unix socket on one message loop: admits permitted callers, hands their
 * messages to the delegate and writes answers back as the socket takes them. Input goes from
 * ReadSome into the connection's reader, then through the shared turns_ queue to ServeTurns;
 * output waits in the connection until WriteSome gets it out. Update works out from that state
 * what the loop should watch, so it has to follow changes to it. Listen comes first, and EndWork
 * answers an earlier BeginWork. Posted tasks hold a weak pointer to alive_ and do nothing once the
 * object is gone.
 */
#include "helper/connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "helper/helper_protocol.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"

namespace helper {

namespace {

constexpr mode_t kFolderMode = 0750;
// On Linux, connecting to a Unix socket takes write permission on it, so the group needs more than
// read.
constexpr mode_t kSocketMode = 0660;
constexpr int kBacklog = 64;
constexpr size_t kReadChunk = 4096;
// Messages handed on in one go before the loop looks at its other work.
constexpr int kTurnsPerTask = 32;
// Out of descriptors: how long the listener rests before it accepts again.
constexpr std::chrono::milliseconds kAcceptPause{100};
// How long a refused caller's connection is kept for it to read why, and
// how many are kept at once.
constexpr std::chrono::milliseconds kRefusedLingerTime{1000};
constexpr int kMaxLingering = 16;

// lstat does not follow links, so a symbolic link to a socket does not count as one.
bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Connections::Connections(base::MessageLoop* loop, gid_t group, Delegate* delegate, ConnectionLimits limits)
    : loop_(loop), group_(group), delegate_(delegate), limits_(limits) {}

Connections::~Connections() {
  // Goes first: tasks still posted see the pointer expired and leave the object alone. The
  // delegate gets no OnDropped from here.
  alive_.reset();
  for (auto& [id, c] : open_) {
    loop_->StopWatchingFileDescriptor(c.fd);
    close(c.fd);
    for (auto& out : c.output) sys::CloseFds(out.fds);
  }
  if (listen_fd_ >= 0) {
    loop_->StopWatchingFileDescriptor(listen_fd_);
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool Connections::Listen(const std::string& path) {
  path_ = path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    LOG(ERROR) << "helper: socket path too long: " << path;
    return false;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // mkdir makes one level, so the parent must exist. A folder already there passes here and is
  // checked next, where lstat turns down a symbolic link.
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
  // The temporary name is four characters longer and needs its own check: with Linux's 108-byte
  // sun_path it may have 107 characters, which leaves 103 for the path.
  if (fresh.size() >= sizeof address.sun_path || (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode))) {
    LOG(ERROR) << "helper: cannot make the socket " << path;
    return false;
  }
  // bind fails on a name that exists, so a socket left under the temporary name goes first.
  if (IsSocket(fresh)) unlink(fresh.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The address was zeroed and the name is shorter than sun_path, so a zero byte follows it.
  std::memcpy(address.sun_path, fresh.c_str(), fresh.size());
  // Not reachable by anyone until its mode and group are right.
  const mode_t old_mask = umask(0777);
  const bool bound = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // The mask belongs to the whole process, so it is put back before the result is looked at.
  umask(old_mask);
  // The steps run in this order and stop at the first failure. rename replaces an old socket in
  // one step, with no moment when the path is missing.
  if (!bound || chown(fresh.c_str(), 0, group_) != 0 || chmod(fresh.c_str(), kSocketMode) != 0 ||
      listen(listen_fd_, kBacklog) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "helper: cannot listen on " << path << ": " << std::strerror(errno);
    return false;
  }
  accepting_ = true;
  loop_->WatchFileDescriptor(listen_fd_, POLLIN, [this](int, short) { Accept(); });
  LOG(INFO) << "helper: listening on " << path << " for group " << group_;
  return true;
}

void Connections::Accept() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // The listener stays readable while the process has no descriptor to
    // give: it rests instead of spinning.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseAccepting();
    return;
  }
  const auto peer = PeerOf(fd);
  if (!peer || !MayUseHelper(*peer, group_)) {
    LOG(WARNING) << "helper: refused uid " << (peer ? static_cast<long>(peer->uid) : -1L)
                 << " (not root, not of the group)";
    Refuse(fd, ErrorMessage(0, "not allowed"));
    return;
  }
  // Refused callers that still linger are not in open_ and do not count. With a total of 16, the
  // seventeenth is refused.
  if (open_.size() >= limits_.total || CountOf(peer->uid) >= limits_.per_user) {
    LOG(WARNING) << "helper: refused a connection of uid " << peer->uid << " (" << CountOf(peer->uid) << " of theirs, "
                 << open_.size() << " in all are open)";
    Refuse(fd, ErrorMessage(0, "too many connections"));
    return;
  }
  // Ids count up instead of using the descriptor number, which the kernel hands out again: a late
  // task or turn for a dropped client must not hit a newcomer.
  const ConnectionId id = next_id_++;
  Connection& c = open_[id];
  c.fd = fd;
  c.peer = *peer;
  Update(id, c);
  LOG(INFO) << "helper: client uid " << peer->uid << " pid " << peer->pid;
  std::weak_ptr<bool> alive = alive_;
  // The timer is not cancelled by a greeting or a drop; it looks the connection up afresh when it
  // fires.
  loop_->PostDelayedTask(
      FROM_HERE,
      [this, alive, id] {
        if (alive.expired()) return;
        const auto it = open_.find(id);
        if (it != open_.end() && !it->second.greeted) Drop(id, "it did not say hello in time");
      },
      limits_.hello);
}

void Connections::PauseAccepting() {
  // During a pause the resume task is already posted; a second one would be redundant.
  if (!accepting_) return;
  accepting_ = false;
  LOG(WARNING) << "helper: out of descriptors (" << open_.size() << " connections); accepting again shortly";
  loop_->StopWatchingFileDescriptor(listen_fd_);
  std::weak_ptr<bool> alive = alive_;
  loop_->PostDelayedTask(
      FROM_HERE,
      [this, alive] {
        if (alive.expired()) return;
        accepting_ = true;
        loop_->WatchFileDescriptor(listen_fd_, POLLIN, [this](int, short) { Accept(); });
      },
      kAcceptPause);
}

// Takes over fd, which does not enter open_: it is closed here or by done.
void Connections::Refuse(int fd, const std::string& message) {
  sys::SendHelperBytesNow(fd, sys::EncodeHelperFrame(message), 0, {});
  // Closed at once, with the caller's hello still unread, the connection
  // would be reset and the answer lost: the caller reads it, then the end.
  if (lingering_ >= kMaxLingering) {
    close(fd);
    return;
  }
  // Ends our sending side only: the caller sees the end after the message, while what it still
  // sends can be received and thrown away.
  shutdown(fd, SHUT_WR);
  ++lingering_;
  // Both the watch and the timer call done. The shared flag lets the first close fd and stops the
  // second, which could otherwise close a newer connection with the same number.
  auto open = std::make_shared<bool>(true);
  std::weak_ptr<bool> alive = alive_;
  auto done = [this, fd, open, alive] {
    if (!*open || alive.expired()) return;
    *open = false;
    --lingering_;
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

// ReadSome can drop the connection and leave c dangling, so the id is looked up again before c is
// used further.
void Connections::OnEvent(ConnectionId id, short revents) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  Connection& c = it->second;
  if (revents & POLLOUT) WriteSome(id, c);
  if (!Has(id)) return;
  if (revents & (POLLIN | POLLHUP | POLLERR)) ReadSome(id, c);
  if (Has(id)) Update(id, c);
}

// Takes at most one chunk per event, so a busy client does not hold the loop. After Drop, c is
// gone.
void Connections::ReadSome(ConnectionId id, Connection& c) {
  char chunk[kReadChunk];
  // Descriptors a client might attach are closed by the kernel: recv takes none.
  const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0 || !c.reader.Feed(chunk, static_cast<size_t>(n))) {
    Drop(id, n == 0 ? "the client closed it" : "reading failed");
    return;
  }
  Queue(id, c);
}

// Failures go through DropLater, so c stays valid for the caller when this returns.
void Connections::WriteSome(ConnectionId id, Connection& c) {
  while (!c.output.empty()) {
    Outgoing& out = c.output.front();
    const ssize_t n = sys::SendHelperBytesNow(c.fd, out.bytes, out.sent, out.fds);
    if (n < 0) {
      DropLater(id, "writing failed");
      return;
    }
    if (n == 0) return;  // full: the loop says when there is room
    // Once the first piece is out, the copies are closed and the list emptied; the rest of the
    // frame goes without descriptors.
    if (out.sent == 0) {
      sys::CloseFds(out.fds);
      out.fds.clear();
    }
    out.sent += static_cast<size_t>(n);
    c.unread -= static_cast<size_t>(n);
    // A partly written frame stays in front: after 4000 of 10004 bytes, the next call goes on from
    // 4000.
    if (out.sent < out.bytes.size()) return;
    c.output.pop_front();
  }
  if (c.closing) DropLater(id, "its last answer is written");
}

// The caller keeps its descriptors: duplicates are queued, and closed once sent or when the
// connection ends.
void Connections::Send(ConnectionId id, const std::string& message, const std::vector<int>& fds) {
  auto it = open_.find(id);
  if (it == open_.end() || it->second.closing) return;
  Connection& c = it->second;
  Outgoing out;
  out.bytes = sys::EncodeHelperFrame(message);
  for (int fd : fds) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) out.fds.push_back(copy);
  }
  c.unread += out.bytes.size();
  c.output.push_back(std::move(out));
  // The new frame counts before any of it is written: with a limit of 65536, a frame of 65537
  // bytes ends the connection even if the client reads.
  if (c.unread > limits_.max_unread_bytes) {
    LOG(WARNING) << "helper: uid " << c.peer.uid << " does not read its answers (" << c.unread
                 << " bytes waiting); dropping the connection";
    DropLater(id, "it does not read");
    return;
  }
  WriteSome(id, c);
  if (Has(id)) Update(id, c);
}

void Connections::SendAndClose(ConnectionId id, const std::string& message) {
  Send(id, message);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  // Set after Send, which ignores a closing connection. If output is left, WriteSome drops the
  // connection once it has drained.
  it->second.closing = true;
  if (it->second.output.empty()) DropLater(id, "its last answer is written");
}

void Connections::Greeted(ConnectionId id) {
  if (auto it = open_.find(id); it != open_.end()) it->second.greeted = true;
}

void Connections::BeginWork(ConnectionId id) {
  if (auto it = open_.find(id); it != open_.end()) ++it->second.in_flight;
}

// Frees a slot taken by BeginWork: with a limit of 2, a third message waits until this call. Queue
// comes first, for a message already buffered; Update then decides whether to read more. After a
// drop it does nothing.
void Connections::EndWork(ConnectionId id) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  --it->second.in_flight;
  Queue(id, it->second);
  Update(id, it->second);
}

void Connections::Queue(ConnectionId id, Connection& c) {
  // in_turn keeps a connection to one place in the queue, however many messages it has buffered.
  if (c.in_turn || c.closing || c.in_flight >= limits_.max_in_flight || !c.reader.HasMessage()) return;
  c.in_turn = true;
  turns_.push_back(id);
  if (turns_posted_) return;
  turns_posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  loop_->PostTask(FROM_HERE, [this, alive] {
    if (!alive.expired()) ServeTurns();
  });
}

// Takes one message per turn and sends the connection to the back of the queue: if A has three
// messages and B one, the order is A, B, A, A.
void Connections::ServeTurns() {
  // Cleared before serving, so that a Queue call made meanwhile can post the next task.
  turns_posted_ = false;
  for (int served = 0; served < kTurnsPerTask && !turns_.empty(); ++served) {
    const ConnectionId id = turns_.front();
    turns_.pop_front();
    auto it = open_.find(id);
    // A drop leaves its turn in the queue; it is skipped here.
    if (it == open_.end()) continue;
    Connection& c = it->second;
    c.in_turn = false;
    if (c.closing) continue;
    auto message = c.reader.Next();
    if (!message) {
      if (c.reader.broken()) {
        LOG(WARNING) << "helper: uid " << c.peer.uid << " sent a frame out of bounds";
        Drop(id, "a frame out of bounds");
      }
      continue;
    }
    // A copy, because the delegate may drop the connection during the call and c with it.
    const Peer peer = c.peer;
    delegate_->OnMessage(id, peer, *message);
    // The delegate may have dropped it.
    if (auto again = open_.find(id); again != open_.end()) {
      Queue(id, again->second);
      Update(id, again->second);
    }
  }
  // Queue may have posted the next task during the loop; this covers turns left without one.
  if (!turns_.empty() && !turns_posted_) {
    turns_posted_ = true;
    std::weak_ptr<bool> alive = alive_;
    loop_->PostTask(FROM_HERE, [this, alive] {
      if (!alive.expired()) ServeTurns();
    });
  }
}

void Connections::Update(ConnectionId id, Connection& c) {
  // Input is read only while the connection's messages are being taken:
  // what a client sends beyond that waits in its own socket.
  const bool wants_input = !c.closing && c.in_flight < limits_.max_in_flight && !c.reader.HasMessage() &&
                           c.reader.buffered() <= sys::kMaxHelperFrame;
  const short events = static_cast<short>((wants_input ? POLLIN : 0) | (c.output.empty() ? 0 : POLLOUT));
  if (events == c.watching) return;
  c.watching = events;
  // poll reports a hang-up even when asked for no events, so a connection that is held back leaves
  // the watch altogether instead of waking the loop again and again.
  if (events == 0) {
    loop_->StopWatchingFileDescriptor(c.fd);
    return;
  }
  loop_->WatchFileDescriptor(c.fd, events, [this, id](int, short revents) { OnEvent(id, revents); });
}

// Stops further sends and turns at once but leaves the erasing to a task, as callers still hold
// references. Calling it twice is harmless: the second Drop finds no entry. The text is kept as a
// bare pointer and must outlive the task, as a literal does.
void Connections::DropLater(ConnectionId id, const char* why) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  it->second.closing = true;
  std::weak_ptr<bool> alive = alive_;
  loop_->PostTask(FROM_HERE, [this, alive, id, why] {
    if (!alive.expired()) Drop(id, why);
  });
}

void Connections::Drop(ConnectionId id, const char* why) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  Connection& c = it->second;
  // Before close, since the number can be reused as soon as it is free.
  loop_->StopWatchingFileDescriptor(c.fd);
  close(c.fd);
  for (auto& out : c.output) sys::CloseFds(out.fds);
  const Peer peer = c.peer;
  LOG(INFO) << "helper: connection of uid " << peer.uid << " ends: " << why;
  open_.erase(it);
  // Comes last, with the entry already erased: calls the delegate makes with this id find nothing.
  delegate_->OnDropped(id, peer);
}

// Walks the open connections, whose number limits_.total bounds, so there is no per-user counter
// to keep in step.
size_t Connections::CountOf(uid_t uid) const {
  size_t count = 0;
  for (const auto& [id, c] : open_) count += c.peer.uid == uid;
  return count;
}

}  // namespace helper
