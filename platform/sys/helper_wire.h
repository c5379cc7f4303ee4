#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// The helper's stream carries frames: a 4-byte big-endian length, then that
// many bytes of one JSON message. Neither side takes a frame that is empty
// or longer than this.
inline constexpr size_t kMaxHelperFrame = 64 * 1024;

std::string EncodeHelperFrame(const std::string& message);

// At most this many descriptors travel with one frame.
inline constexpr size_t kMaxHelperFrameFds = 4;

// Writes |message| as one frame on the stream socket |fd|, with |fds|
// attached to its first byte (they stay open here). Waits up to a second
// for room on a non-blocking socket; false when the frame did not go whole.
bool SendHelperFrame(int fd, const std::string& message, const std::vector<int>& fds = {});

// Writes what the socket takes now of |bytes| (from |offset|), with |fds|
// attached when |offset| is 0; never waits. The count written, 0 when the
// socket is full, -1 when the connection is broken.
ssize_t SendHelperBytesNow(int fd, const std::string& bytes, size_t offset, const std::vector<int>& fds);

// Reads what has arrived on |fd| into |buffer| like recv; descriptors sent
// with it are appended to |fds| (close-on-exec), and any beyond the limit
// are closed.
ssize_t ReceiveHelperBytes(int fd, char* buffer, size_t size, std::deque<int>* fds);

// Closes descriptors received that nobody takes.
void CloseFds(const std::vector<int>& fds);

// Cuts a received byte stream into messages. Once it sees a length out of
// bounds the stream is broken for good (the peer is not speaking the
// protocol) and it takes nothing more.
class HelperFrameReader {
 public:
  // False once broken.
  bool Feed(const char* data, size_t size);
  // The next whole message, if one has arrived.
  std::optional<std::string> Next();
  // Whether Next() has a message (or finds the stream broken).
  bool HasMessage() const;
  // Bytes received and not yet taken.
  size_t buffered() const { return buffer_.size() - offset_; }
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t offset_ = 0;  // of the next frame in |buffer_|
  bool broken_ = false;
};

}  // namespace sys
