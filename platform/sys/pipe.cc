/*
 * Keeps each pipe end as a descriptor, or as -1 once closed or taken, so Close can run again and
 * never touches an end the caller took.
 */
#include "platform/sys/pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace sys {

bool PipePair::Create() {
  Close();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_ = fds[0];
  write_ = fds[1];
  return true;
}

void PipePair::CloseWrite() {
  if (write_ >= 0) close(write_);
  write_ = -1;
}

void PipePair::Close() {
  CloseWrite();
  if (read_ >= 0) close(read_);
  read_ = -1;
}

int PipePair::TakeRead() {
  int fd = read_;
  read_ = -1;
  return fd;
}

int PipePair::TakeWrite() {
  int fd = write_;
  write_ = -1;
  return fd;
}

}  // namespace sys
