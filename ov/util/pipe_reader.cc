/*
 * Drains a pipe on a thread of its own and hands each complete line to the listener, then reports
 * the end once. Callbacks run on that thread, so a listener must do its own locking.
 */
#include "ov/util/pipe_reader.h"

#include <unistd.h>

#include <cerrno>

#include "ov/util/line_buffer.h"
#include "platform/base/logging.h"

namespace VxGlue {

PipeReader::PipeReader(int fd, Listener* listener) : fd_(fd), listener_(listener) {}

PipeReader::~PipeReader() {
  // Joined first, since the loop still uses fd_; the close after it serves a reader that was never
  // started.
  if (thread_.joinable()) thread_.join();
  CloseHandle();
}

bool PipeReader::Start() {
  if (fd_ < 0 || thread_.joinable()) return false;
  thread_ = std::thread(&PipeReader::ReadLoop, this);
  return true;
}

void PipeReader::CloseHandle() {
  if (fd_ < 0) return;
  if (close(fd_) != 0) LOG(WARNING) << "CloseHandle failed!!!";
  fd_ = -1;
}

void PipeReader::ReadLoop() {
  LineBuffer buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t dropped = buffer.dropped();
    buffer.Append(chunk, static_cast<size_t>(n));
    if (buffer.dropped() != dropped) LOG(WARNING) << "an output line over 64 KiB was dropped";
    for (const std::string& line : buffer.TakeLines()) listener_->OnLine(this, line);
  }
  listener_->OnClosed(this);
  CloseHandle();
}

}  // namespace VxGlue
