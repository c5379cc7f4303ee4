#include "helper/helper_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/json_text.h"

namespace helper {

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kReadChunk = 4096;
}  // namespace

HelperClient::~HelperClient() { Close(); }

void HelperClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  reader_ = sys::HelperFrameReader();
}

bool HelperClient::Connect(const std::string& path, int timeout_ms, std::string* error) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = std::string("no helper at ") + path + " (" + std::strerror(errno) + ")";
    Close();
    return false;
  }
  if (!SendMessage(ClientHello())) {
    *error = "the helper closed the connection";
    return false;
  }
  const auto answer = ReadMessage(timeout_ms);
  Json::Value hello;
  if (answer && ParseStrictJson(*answer, &hello) && hello.isObject() && hello["type"] == "hello" &&
      hello["version"] == kProtocolVersion) {
    return true;
  }
  const auto refusal = answer ? ParseResponse(*answer) : std::nullopt;
  *error = refusal && !refusal->error.empty() ? "the helper says: " + refusal->error : "the helper did not answer";
  Close();
  return false;
}

std::optional<Response> HelperClient::Call(Op op, int timeout_ms) {
  if (fd_ < 0) return std::nullopt;
  const uint32_t id = next_id_++;
  if (!SendMessage(RequestMessage(id, op))) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const auto message = ReadMessage(static_cast<int>(left > 0 ? left : 0));
    if (!message) return std::nullopt;
    auto response = ParseResponse(*message);
    if (response && response->id == id) return response;
  }
}

bool HelperClient::SendMessage(const std::string& message) {
  const std::string frame = sys::EncodeHelperFrame(message);
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> HelperClient::ReadMessage(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto message = reader_.Next()) return message;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      Close();
      return std::nullopt;
    }
    char chunk[kReadChunk];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !reader_.Feed(chunk, static_cast<size_t>(n)) || reader_.broken()) {
      Close();
      return std::nullopt;
    }
  }
}

}  // namespace helper
