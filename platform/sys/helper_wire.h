#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sys {

// The helper's stream carries frames: a 4-byte big-endian length, then that
// many bytes of one JSON message. Neither side takes a frame that is empty
// or longer than this.
inline constexpr size_t kMaxHelperFrame = 64 * 1024;

std::string EncodeHelperFrame(const std::string& message);

// Cuts a received byte stream into messages. Once it sees a length out of
// bounds the stream is broken for good (the peer is not speaking the
// protocol) and it takes nothing more.
class HelperFrameReader {
 public:
  // False once broken.
  bool Feed(const char* data, size_t size);
  // The next whole message, if one has arrived.
  std::optional<std::string> Next();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t offset_ = 0;  // of the next frame in |buffer_|
  bool broken_ = false;
};

}  // namespace sys
