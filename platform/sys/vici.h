#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sys {

struct ViciNamedSection;

// One section of a strongSwan vici message: key/values, lists and
// sub-sections, each in the order added.
struct ViciSection {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  std::vector<ViciNamedSection> sections;  // a vector may hold a type still incomplete here

  ViciSection& Set(const std::string& key, const std::string& value) {
    values.emplace_back(key, value);
    return *this;
  }
  ViciSection& List(const std::string& key, std::vector<std::string> items) {
    lists.emplace_back(key, std::move(items));
    return *this;
  }
  ViciSection& Add(const std::string& name, ViciSection section);
  // The first value, list or section of that name; empty when none.
  std::string Get(const std::string& key) const;
  std::vector<std::string> GetList(const std::string& key) const;
  const ViciSection* Find(const std::string& name) const;
};

struct ViciNamedSection {
  std::string name;
  ViciSection section;
};

inline ViciSection& ViciSection::Add(const std::string& name, ViciSection section) {
  sections.push_back({name, std::move(section)});
  return *this;
}

// The wire form: packet type, optional name, message elements.
enum class ViciPacket : unsigned char {
  kCmdRequest = 0,
  kCmdResponse = 1,
  kCmdUnknown = 2,
  kEventRegister = 3,
  kEventUnregister = 4,
  kEventConfirm = 5,
  kEventUnknown = 6,
  kEvent = 7,
};

// Message elements of |section| (names and values over their wire limits
// are refused: false).
bool EncodeViciMessage(const ViciSection& section, std::string* out);
// Parses message elements; false for malformed input.
bool DecodeViciMessage(const std::string& data, ViciSection* out);

// A connection to a vici control socket. Calls are serialised; events of
// registered names are handed to the event handler (on the calling thread,
// while a request waits for its answer).
class ViciClient {
 public:
  using EventHandler = std::function<void(const std::string& name, const ViciSection& event)>;

  ViciClient() = default;
  ~ViciClient();
  ViciClient(const ViciClient&) = delete;
  ViciClient& operator=(const ViciClient&) = delete;

  // How long a call waits for the daemon's next packet: a plain command is
  // answered at once; one that streams events (initiate, list-sas) may stay
  // quiet while charon retransmits to a silent server (165 s in all).
  static constexpr int kReplyTimeoutMs = 10000;
  static constexpr int kConnectTimeoutMs = 2000;
  static constexpr int kConnectRetryMs = 50;
  static constexpr int kStreamTimeoutMs = 180000;

  bool Connect(const std::string& socket_path);
  void Close();
  // Shuts the socket down from another thread: a waiting call returns.
  void Interrupt();
  bool Register(const std::string& event);
  // With |on_event|, each event may take |event_timeout_ms| to come (an
  // initiation's log for as long as the daemon tries; a listing at once).
  std::optional<ViciSection> Request(const std::string& command, const ViciSection& body,
                                     const EventHandler& on_event = nullptr, int event_timeout_ms = kStreamTimeoutMs);

 private:
  bool SendPacket(ViciPacket type, const std::string& name, const std::string& body);
  bool ReadPacket(int timeout_ms, ViciPacket* type, std::string* name, std::string* body);

  std::mutex lock_;     // one call at a time
  std::mutex fd_lock_;  // the descriptor, also for Interrupt from another thread
  int fd_ = -1;
};

}  // namespace sys
