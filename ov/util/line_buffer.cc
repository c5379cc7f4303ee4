/*
 * Cuts a byte stream into lines, however the chunks fall. Append collects text and enforces the
 * length limit, tracking the unfinished tail across calls; TakeLines then removes what is
 * complete.
 */
#include "ov/util/line_buffer.h"

#include <cstring>

namespace VxGlue {

void LineBuffer::Append(const char* data, size_t length) {
  for (size_t start = 0; start < length;) {
    const char* nl = static_cast<const char*>(std::memchr(data + start, '\n', length - start));
    const size_t end = nl ? static_cast<size_t>(nl - data) + 1 : length;
    if (skipping_) {
      skipping_ = nl == nullptr;
    } else if (const size_t line = open_ + (end - start) - (nl ? 1 : 0); line > kMaxLineBytes) {
      // Only the last open_ bytes belong to the over-long line; complete lines before it stay.
      pending_.erase(pending_.size() - open_);
      open_ = 0;
      skipping_ = nl == nullptr;
      ++dropped_;
    } else {
      pending_.append(data + start, end - start);
      open_ = nl ? 0 : line;
    }
    start = end;
  }
}

std::vector<std::string> LineBuffer::TakeLines() {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(pending_.substr(start, nl - start));
  }
  pending_.erase(0, start);
  return lines;
}

}  // namespace VxGlue
