/*
 * Carries length-prefixed messages and file descriptors over a stream socket. The sending side
 * encodes a frame and writes it in as many pieces as the socket takes, with descriptors going
 * along with the first piece. The receiving side collects bytes and descriptors separately: the
 * bytes are fed to the reader, which cuts out messages, while the descriptors wait in the caller's
 * queue.
 */
#include "platform/sys/helper_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sys {

namespace {
constexpr size_t kLengthBytes = 4;
constexpr int kSendWaitMs = 1000;

bool WaitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, kSendWaitMs) == 1;
}

}  // namespace

std::string EncodeHelperFrame(const std::string& message) {
  const uint32_t n = static_cast<uint32_t>(message.size());
  // The highest byte goes first: a message of 300 bytes starts with 0, 0, 1, 44.
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  return frame + message;
}

ssize_t SendHelperBytesNow(int fd, const std::string& bytes, size_t offset, const std::vector<int>& fds) {
  if (fds.size() > kMaxHelperFrameFds) return -1;
  iovec io{const_cast<char*>(bytes.data() + offset), bytes.size() - offset};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxHelperFrameFds)] = {};
  // A resumed write has a nonzero offset, so the descriptors are not sent a second time.
  if (offset == 0 && !fds.empty()) {
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n <= 0 ? -1 : n;
  }
}

bool SendHelperFrame(int fd, const std::string& message, const std::vector<int>& fds) {
  const std::string frame = EncodeHelperFrame(message);
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = SendHelperBytesNow(fd, frame, sent, sent == 0 ? fds : std::vector<int>());
    // Each stall gets its own wait. After a failure part of the frame may already be out, so a new
    // frame on this stream would be read as the rest of the old one.
    if (n < 0 || (n == 0 && !WaitWritable(fd))) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

ssize_t ReceiveHelperBytes(int fd, char* buffer, size_t size, std::deque<int>* fds) {
  iovec io{buffer, size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxHelperFrameFds)];
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the control header: with a 16-byte header, a length of 24 means 8 bytes,
    // or two descriptors.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      // The limit counts what already waits in the queue: with three waiting and two arriving, one
      // is kept and one closed, so it does not leak.
      if (fds->size() < kMaxHelperFrameFds) {
        fds->push_back(passed);
      } else {
        close(passed);
      }
    }
  }
  return n;
}

void CloseFds(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

bool HelperFrameReader::Feed(const char* data, size_t size) {
  if (broken_) return false;
  // What was taken already goes before the buffer grows.
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(data, size);
  return true;
}

bool HelperFrameReader::HasMessage() const {
  if (broken_ || buffer_.size() - offset_ < kLengthBytes) return broken_;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const size_t length = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
  // A length out of bounds also answers true, so that the caller goes on to Next(), which marks
  // the stream broken; this const method cannot.
  return length == 0 || length > kMaxHelperFrame || buffer_.size() - offset_ - kLengthBytes >= length;
}

std::optional<std::string> HelperFrameReader::Next() {
  if (broken_ || buffer_.size() - offset_ < kLengthBytes) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const size_t length = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
  if (length == 0 || length > kMaxHelperFrame) {
    broken_ = true;
    buffer_.clear();
    offset_ = 0;
    return std::nullopt;
  }
  // An incomplete frame stays where it is, and its length is read again after the next Feed().
  if (buffer_.size() - offset_ - kLengthBytes < length) return std::nullopt;
  std::string message = buffer_.substr(offset_ + kLengthBytes, length);
  // Only the offset moves, so several frames from one read are taken without shifting the buffer
  // each time; Feed() drops the used bytes.
  offset_ += kLengthBytes + length;
  return message;
}

}  // namespace sys
