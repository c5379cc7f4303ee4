#pragma once

#include <string>
#include <vector>

namespace VxGlue {

// Accumulates bytes and hands out complete lines: the text before each line
// feed, without the line feed (a carriage return before it stays). Text
// after the last line feed waits for more data.
class LineBuffer {
 public:
  void Append(const char* data, size_t length) { pending_.append(data, length); }
  // Takes every complete line out of the buffer, in order.
  std::vector<std::string> TakeLines();
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace VxGlue
