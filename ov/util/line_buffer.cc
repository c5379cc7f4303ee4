#include "ov/util/line_buffer.h"

namespace VxGlue {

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
