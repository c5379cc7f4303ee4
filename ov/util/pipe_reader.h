#pragma once

#include <string>
#include <thread>

namespace VxGlue {

// Reads one pipe on its own thread and delivers it line by line. The thread
// ends when the writing side is gone, so destroy a reader only after its
// process has ended or been terminated.
class PipeReader {
 public:
  class Listener {
   public:
    virtual void OnLine(PipeReader* reader, const std::string& line) = 0;
    virtual void OnClosed(PipeReader* reader) = 0;

   protected:
    ~Listener() = default;
  };

  // Takes ownership of |fd|.
  PipeReader(int fd, Listener* listener);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // False when the descriptor is invalid or the reader already started.
  bool Start();

 private:
  void ReadLoop();
  void CloseHandle();

  int fd_;
  Listener* listener_;
  std::thread thread_;
};

}  // namespace VxGlue
