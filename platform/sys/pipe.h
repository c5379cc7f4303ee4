#pragma once

namespace sys {

// Both ends of one anonymous pipe, owned and closed by the pair unless taken.
// The ends are close-on-exec; a child gets one only through its spawn's file
// actions.
class PipePair {
 public:
  PipePair() = default;
  ~PipePair() { Close(); }
  PipePair(const PipePair&) = delete;
  PipePair& operator=(const PipePair&) = delete;

  // Replaces (closing) any ends held before.
  bool Create();
  void Close();  // write end, then read end

  int read_end() const { return read_; }
  int write_end() const { return write_; }
  int TakeRead();
  int TakeWrite();
  void CloseWrite();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace sys
