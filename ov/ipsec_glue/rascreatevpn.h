#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/compat/message_window.h"
#include "platform/compat/ras.h"

// Wraps the remote access service for the IKEv2 engine: the phone-book
// entry, the dial with its notifier, the connection checks and the hang-up.
class RasCreateVpn {
 public:
  // Completion codes of a dial, posted to the engine.
  static constexpr unsigned kMsgDialPending = 3024;  // ignored by the engine
  static constexpr unsigned kMsgConnected = 3026;
  static constexpr unsigned kMsgDisconnected = 3027;
  static constexpr unsigned kMsgDialFailed = 3028;
  static constexpr unsigned kDialWaitMs = 50000;

  // A dial's outcome is posted through |poster| (the engine's window).
  explicit RasCreateVpn(sys::MessageWindow::Poster poster);
  ~RasCreateVpn();

  bool CreateEntry(const std::string& entry_name);
  void PrepareEntry(const std::string& entry_name);
  bool IsEntryConnected(const std::string& entry_name, bool hang_up);
  // Dials and waits (up to 50 s) for the outcome; the RAS error code.
  int Dial();
  void HangUp();
  // The name servers the connection's server assigned (any thread).
  std::vector<std::string> AssignedDns();
  // The notifier's log text of a progress state; null for unknown states.
  static const char* StateText(int state);
  // Ends a dial's wait at once (the engine's Disconnect).
  static void SignalCompletion();

  // The password stays bytes: the built-in one is 16 arbitrary bytes, which
  // a round trip through wide text would alter.
  void SetCredentials(const std::string& server, const std::string& user, const std::string& password);
  void set_ca_pem(const std::string& pem) { ca_pem_ = pem; }
  bool entry_exists() const { return entry_exists_; }
  const std::string& error_text() const { return error_text_; }

 private:
  sys::MessageWindow::Poster poster_;
  std::string entry_name_;
  std::string server_ = "10.0.0.1";  // until the first dial
  std::string user_;
  std::string password_;
  std::atomic<sys::ras::ConnHandle> connection_{0};  // set by the dial's thread
  bool entry_exists_ = false;
  std::string error_text_;
  std::string ca_pem_;
};
