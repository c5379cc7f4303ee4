#pragma once

#include <optional>
#include <string>

#include "helper/helper_protocol.h"
#include "platform/sys/helper_wire.h"

namespace helper {

inline constexpr char kDefaultSocket[] = "/run/corvexvpn/helper.sock";

// The client's connection to corvexvpn-helper: one request at a time, each
// answered within a deadline. One thread at a time.
class HelperClient {
 public:
  HelperClient() = default;
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // Connects and exchanges hellos; false, with the reason in |error|, when
  // no helper listens there, it refuses this user or speaks another version.
  bool Connect(const std::string& path, int timeout_ms, std::string* error);
  bool connected() const { return fd_ >= 0; }
  // Runs |op|; nothing when the connection failed or no answer came in time
  // (the connection is then closed).
  std::optional<Response> Call(Op op, int timeout_ms);

 private:
  bool SendMessage(const std::string& message);
  std::optional<std::string> ReadMessage(int timeout_ms);
  void Close();

  int fd_ = -1;
  uint32_t next_id_ = 1;
  sys::HelperFrameReader reader_;
};

}  // namespace helper
