#include "platform/sys/helper_wire.h"

#include <cstdint>

namespace sys {

namespace {
constexpr size_t kLengthBytes = 4;
}

std::string EncodeHelperFrame(const std::string& message) {
  const uint32_t n = static_cast<uint32_t>(message.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  return frame + message;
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
  if (buffer_.size() - offset_ - kLengthBytes < length) return std::nullopt;
  std::string message = buffer_.substr(offset_ + kLengthBytes, length);
  offset_ += kLengthBytes + length;
  return message;
}

}  // namespace sys
