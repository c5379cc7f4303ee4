#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper/helper_protocol.h"
#include "platform/sys/helper_wire.h"

namespace helper {

inline constexpr char kDefaultSocket[] = "/run/corvexvpn/helper.sock";
// Where the client looks for the helper: $CORVEX_HELPER_SOCKET, else the
// default.
std::string HelperSocketPath();

// The client's connection to corvexvpn-helper. After the hellos a reader
// thread takes everything the helper sends: answers go to whoever asked,
// events to the event handler, both on that thread, with the descriptors
// that came along (theirs to close). Any thread may ask.
class HelperClient {
 public:
  // Nothing: the helper is gone (or did not answer in time, for Call).
  using AnswerHandler = std::function<void(std::optional<Response> response, std::vector<int> fds)>;
  using EventHandler = std::function<void(const Event& event, std::vector<int> fds)>;

  HelperClient() = default;
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // Set before Connect. |lost| runs (on the reader thread) once the helper
  // closes the connection.
  void SetHandlers(EventHandler on_event, std::function<void()> on_lost);

  // Connects and exchanges hellos; false, with the reason in |error|, when
  // no helper listens there, it refuses this user or speaks another version.
  bool Connect(const std::string& path, int timeout_ms, std::string* error);
  bool connected() const { return connected_.load(); }

  void CallAsync(Op op, const Args& args, AnswerHandler handler);
  // Waits up to |timeout_ms|; descriptors of the answer are closed.
  std::optional<Response> Call(Op op, int timeout_ms, const Args& args = {});

 private:
  void ReaderThread();
  void Dispatch(const std::string& message);
  // Ends the connection: every waiting request hears nothing.
  void Lose();
  std::vector<int> TakeFds(int count);

  int fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> connected_{false};
  std::thread reader_;
  sys::HelperFrameReader frames_;
  std::deque<int> fds_;  // passed descriptors not yet claimed by a message
  EventHandler on_event_;
  std::function<void()> on_lost_;

  std::mutex lock_;  // the pending requests and sending
  uint32_t next_id_ = 1;
  std::map<uint32_t, AnswerHandler> pending_;
};

}  // namespace helper
