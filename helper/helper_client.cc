/*
 * Talks to the helper over a Unix stream socket: Connect trades hellos on the caller's thread,
 * then starts a reader thread that cuts the input into messages and hands them out. A request is
 * filed in pending_ under its id before it is sent, and Dispatch matches the answer by that id.
 * lock_ covers pending_ and sending, and handlers run without it, so they may ask again.
 */
#include "helper/helper_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "util/json_text.h"

namespace helper {

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kReadChunk = 4096;

}  // namespace

std::string HelperSocketPath() {
  const char* set = std::getenv("CORVEX_HELPER_SOCKET");
  // A variable set to an empty string counts as not set.
  return set && *set ? set : kDefaultSocket;
}

HelperClient::~HelperClient() {
  // The order matters: the reader polls both descriptors, so it is woken and joined before they
  // are closed. Lose then answers requests still waiting, since a woken reader returns without
  // doing so. The join also means the last owner must not let go on the reader thread.
  if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
  if (reader_.joinable()) reader_.join();
  Lose();
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  for (int fd : fds_) close(fd);
}

void HelperClient::SetHandlers(EventHandler on_event, std::function<void()> on_lost) {
  on_event_ = std::move(on_event);
  on_lost_ = std::move(on_lost);
}

bool HelperClient::Connect(const std::string& path, int timeout_ms, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd_ >= 0 || path.size() >= sizeof address.sun_path) {
    *error = "socket path too long";
    return false;
  }
  // No terminator is copied: the structure starts zeroed and the length check leaves at least one
  // byte, so with a 108-byte sun_path the longest path is 107.
  std::memcpy(address.sun_path, path.c_str(), path.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = std::string("no helper at ") + path + " (" + std::strerror(errno) + ")";
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  std::optional<std::string> answer;
  if (sys::SendHelperFrame(fd_, ClientHello())) {
    // One deadline covers the whole hello, however many pieces it comes in: with a timeout of 2000
    // ms and 1500 gone, the next poll waits at most 500.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!answer && !frames_.broken()) {
      answer = frames_.Next();
      if (answer) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
      char chunk[kReadChunk];
      const ssize_t n = sys::ReceiveHelperBytes(fd_, chunk, sizeof chunk, &fds_);
      if (n <= 0 || !frames_.Feed(chunk, static_cast<size_t>(n))) break;
    }
  }
  Json::Value hello;
  if (answer && ParseStrictJson(*answer, &hello) && hello.isObject() && hello["type"] == "hello" &&
      hello["version"] == kProtocolVersion) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    connected_ = true;
    reader_ = std::thread(&HelperClient::ReaderThread, this);
    return true;
  }
  const auto refusal = answer ? ParseResponse(*answer) : std::nullopt;
  *error = refusal && !refusal->error.empty() ? "the helper says: " + refusal->error : "the helper did not answer";
  close(fd_);
  fd_ = -1;
  return false;
}

// The handler runs on the reader thread, or at once on the caller's own when there is no
// connection, so callers must not hold a lock that the handler takes. Sending under lock_ keeps
// frames from two threads from mixing.
void HelperClient::CallAsync(Op op, const Args& args, AnswerHandler handler) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!connected_) {
    lock.unlock();
    handler(std::nullopt, {});
    return;
  }
  const uint32_t id = next_id_++;
  pending_[id] = std::move(handler);
  if (!sys::SendHelperFrame(fd_, RequestMessage(id, op, args))) {
    // The reader sees the connection end and answers everyone waiting.
    shutdown(fd_, SHUT_RDWR);
  }
}

std::optional<Response> HelperClient::Call(Op op, int timeout_ms, const Args& args) {
  // Shared with the handler, because an answer may come after the wait has timed out and this
  // frame is gone. Not for use on the reader thread, which would be waiting for an answer only it
  // can deliver.
  auto answer = std::make_shared<std::promise<std::optional<Response>>>();
  auto future = answer->get_future();
  CallAsync(op, args, [answer](std::optional<Response> response, std::vector<int> fds) {
    sys::CloseFds(fds);
    answer->set_value(std::move(response));
  });
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::vector<int> HelperClient::TakeFds(int count) {
  std::vector<int> taken;
  // Descriptors are claimed in order of arrival, so each message must take its own before the next
  // is dispatched. Fewer than |count| come back when the queue runs short.
  while (count-- > 0 && !fds_.empty()) {
    taken.push_back(fds_.front());
    fds_.pop_front();
  }
  return taken;
}

void HelperClient::Dispatch(const std::string& message) {
  if (auto response = ParseResponse(message)) {
    std::vector<int> fds = TakeFds(response->fds);
    AnswerHandler handler;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = pending_.find(response->id);
      if (it != pending_.end()) {
        handler = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (handler) {
      handler(std::move(response), std::move(fds));
    } else {
      sys::CloseFds(fds);  // asked by a caller that stopped waiting
    }
    return;
  }
  if (auto event = ParseEvent(message)) {
    std::vector<int> fds = TakeFds(event->fds);
    if (on_event_) {
      on_event_(*event, std::move(fds));
    } else {
      sys::CloseFds(fds);
    }
  }
}

void HelperClient::ReaderThread() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // the client goes: nobody is told
    char chunk[kReadChunk];
    const ssize_t n = sys::ReceiveHelperBytes(fd_, chunk, sizeof chunk, &fds_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !frames_.Feed(chunk, static_cast<size_t>(n))) break;
    while (auto message = frames_.Next()) Dispatch(*message);
    if (frames_.broken()) break;
  }
  // Waiting requests are answered before on_lost_ runs, so by then pending_ holds nothing from
  // this connection.
  Lose();
  if (on_lost_) on_lost_();
}

void HelperClient::Lose() {
  std::map<uint32_t, AnswerHandler> waiting;
  {
    // The flag and the map change under the lock CallAsync checks them with: a request is either
    // in the swapped map or finds the connection gone. A second call finds nothing to answer.
    std::lock_guard<std::mutex> lock(lock_);
    connected_ = false;
    waiting.swap(pending_);
  }
  for (auto& [id, handler] : waiting) handler(std::nullopt, {});
}

}  // namespace helper
