#pragma once

#include <functional>
#include <optional>
#include <string>

namespace base {
class MessageLoop;
}

namespace sys {

// Top-level windows are found by class name: each window's class owns a
// per-user abstract Unix socket, and another process of the same user
// "shows" the window by sending it a message number over that socket, or
// sends it a request line of its own.
constexpr int kRestoreMessage = 2025;

class WindowClassEndpoint {
 public:
  // Takes one request line (without its newline; a message number is its
  // decimal text) and returns the reply for the sender ("" for none).
  using MessageHandler = std::function<std::string(const std::string& request)>;
  // The longest request line taken; a longer one gets no answer.
  static constexpr size_t kMaxRequest = 1024;

  WindowClassEndpoint() = default;
  ~WindowClassEndpoint();
  WindowClassEndpoint(const WindowClassEndpoint&) = delete;
  WindowClassEndpoint& operator=(const WindowClassEndpoint&) = delete;

  // Claims |class_name| for this user; messages arrive on |loop|'s thread.
  // False when another process holds the name.
  bool Listen(const std::string& class_name, base::MessageLoop* loop, MessageHandler handler);
  void Close();

 private:
  void OnReadable();

  int fd_ = -1;
  base::MessageLoop* loop_ = nullptr;
  MessageHandler handler_;
};

// True when a window of |class_name| exists for this user.
bool FindWindow(const std::string& class_name);
// Shows and raises that window: its reply line (empty when it sent none), or
// nothing when there is no such window.
std::optional<std::string> ShowWindow(const std::string& class_name);
// Sends |request| (one line) to that window: its whole reply, or nothing
// when there is no such window or it did not answer within |timeout_ms|.
std::optional<std::string> SendToWindow(const std::string& class_name, const std::string& request, int timeout_ms);

}  // namespace sys
