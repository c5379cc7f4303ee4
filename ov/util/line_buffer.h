#pragma once

#include <string>
#include <vector>

namespace VxGlue {

// Accumulates bytes and hands out complete lines: the text before each line
// feed, without the line feed (a carriage return before it stays). Text
// after the last line feed waits for more data. A line longer than
// kMaxLineBytes is no line of the engines': it is dropped whole (and
// counted), however long it grows.
class LineBuffer {
 public:
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  void Append(const char* data, size_t length);
  // Takes every complete line out of the buffer, in order.
  std::vector<std::string> TakeLines();
  const std::string& pending() const { return pending_; }
  size_t dropped() const { return dropped_; }

 private:
  std::string pending_;
  size_t open_ = 0;        // length of the unfinished line at the end of pending_
  bool skipping_ = false;  // inside an over-long line, until its line feed
  size_t dropped_ = 0;
};

}  // namespace VxGlue
