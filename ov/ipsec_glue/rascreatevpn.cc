/*
 * Turns the asynchronous remote access dial into a blocking call. Dial clears a process-wide
 * record, starts the service with OnDialState as notifier, waits for a signal, then posts the
 * recorded message and error to the owner's window. CreateEntry and SetCredentials have to come
 * first, as Dial uses what they stored. Because the record is shared by all dialers, only one dial
 * may run at a time.
 */
#include "ov/ipsec_glue/rascreatevpn.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ov/util/logmanager.h"
#include "privileged/privileged_ops.h"

using VxGlue::LogPrintf;

namespace {

// The process-wide completion event (auto-reset) and record of a dial.
struct Completion {
  // Guards the three fields below.
  std::mutex lock;
  std::condition_variable cond;
  // Stays set until a waiter takes it, so a signal that arrives before the wait begins is not
  // lost.
  bool signalled = false;
  int message = RasCreateVpn::kMsgDialPending;
  int error = 0;
};

Completion& TheCompletion() {
  static Completion completion;
  return completion;
}

void Signal(int message, int error) {
  Completion& c = TheCompletion();
  std::lock_guard<std::mutex> lock(c.lock);
  // Message 0 only wakes the waiter and keeps the record: a cancelled dial still reads as pending
  // with error 0, and a result that came first is not overwritten.
  if (message) {
    c.message = message;
    c.error = error;
  }
  c.signalled = true;
  c.cond.notify_all();
}

}  // namespace

const char* RasCreateVpn::StateText(int state) {
  switch (state) {
    case sys::ras::kOpenPort:
      return "Opening port...";
    case sys::ras::kPortOpened:
      return "Port opened.";
    case sys::ras::kAuthenticate:
      return "Authenticating...";
    case sys::ras::kAuthenticated:
      return "Authentication complete.";
    case sys::ras::kProjected:
      return "Projection completed.";
    default:
      // Null tells OnDialState that the state has no progress text.
      return nullptr;
  }
}

namespace {

// The notifier: the record is written before the event is signalled.
void OnDialState(int state, int error) {
  // An error takes precedence over the state. Progress states are only logged and do not wake
  // Dial; it waits for failure, connected or disconnected.
  if (error != 0) {
    Signal(RasCreateVpn::kMsgDialFailed, error);
  } else if (state == sys::ras::kConnected) {
    LogPrintf("Connection completed.");
    Signal(RasCreateVpn::kMsgConnected, 0);
  } else if (state == sys::ras::kDisconnected) {
    LogPrintf("Disconnecting...");
    Signal(RasCreateVpn::kMsgDisconnected, 0);
  } else if (const char* text = RasCreateVpn::StateText(state)) {
    LogPrintf("%s", text);
  } else {
    LogPrintf("Unknown Status = %d", state);
  }
}

}  // namespace

RasCreateVpn::RasCreateVpn(sys::MessageWindow::Poster poster) : poster_(std::move(poster)) {}

RasCreateVpn::~RasCreateVpn() { HangUp(); }

void RasCreateVpn::SignalCompletion() { Signal(0, 0); }

void RasCreateVpn::SetCredentials(const std::string& server, const std::string& user, const std::string& password) {
  server_ = server;
  user_ = user;
  password_ = password;
}

bool RasCreateVpn::IsEntryConnected(const std::string& entry_name, bool hang_up) {
  const std::string& name = entry_name;
  auto* ras = PrivilegedOps::Get()->RemoteAccess();
  LogPrintf("The following RAS connections are currently active:");
  for (const auto& c : ras->EnumConnections()) {
    int state = 0;
    // A connection whose status cannot be read is passed over.
    if (ras->GetConnectStatus(c.handle, &state) != 0) continue;
    if (c.entry_name != name) {
      if (state == sys::ras::kDisconnected) return false;
      continue;
    }
    if (state == sys::ras::kConnected) {
      LogPrintf(" find online name:%s", name.c_str());
    } else {
      LogPrintf("name:%s is illegal status:%d", name.c_str(), state);
    }
    if (hang_up) {
      ras->HangUp(c.handle);
      // Forgets the handle when it is this dialer's own, so a later HangUp does not close it a
      // second time.
      if (c.handle == connection_) connection_ = 0;
    }
    return true;
  }
  return false;
}

void RasCreateVpn::PrepareEntry(const std::string& entry_name) {
  // A connection still using the entry is closed before the entry is examined or deleted.
  IsEntryConnected(entry_name, true);
  const std::string& name = entry_name;
  const auto entry = sys::ras::GetEntryProperties(name);
  entry_exists_ = entry.has_value();
  if (!entry_exists_) return;
  // rfind at position 0 is a prefix test. An entry for another device is deleted, and
  // entry_exists_ becomes false so that CreateEntry builds a new one.
  if (entry->device_type.rfind("vpn", 0) == 0 && entry->device_name == "WAN Miniport (IKEv2)") return;
  if (!sys::ras::DeleteEntry(name))
    LogPrintf("RasDeleteEntry failed: Error = %d", sys::ras::kErrorCannotFindPhoneBookEntry);
  entry_exists_ = false;
}

bool RasCreateVpn::CreateEntry(const std::string& entry_name) {
  entry_name_ = entry_name;
  PrepareEntry(entry_name);
  // A suitable entry is reused without being rewritten.
  if (entry_exists_) return true;
  const std::string& name = entry_name;
  if (!sys::ras::ValidateEntryName(name)) {
    LogPrintf("RasValidateEntryName failed: Error = %d", 123);
    return false;
  }
  sys::ras::PhoneBookEntry entry;
  entry.device_type = "vpn";
  entry.device_name = "vpn";
  // Holds server_ as it is at this call; Dial passes the current one in its own parameters.
  entry.local_phone_number = server_;
  if (!sys::ras::SetEntryProperties(name, entry)) {
    LogPrintf("RasSetEntryProperties failed: Error = %d", sys::ras::kErrorCannotOpenPhoneBook);
    return false;
  }
  entry_exists_ = true;
  return true;
}

int RasCreateVpn::Dial() {
  HangUp();  // an earlier connection of this dialer, lost or failed
  PrepareEntry(entry_name_);
  {
    Completion& c = TheCompletion();
    std::lock_guard<std::mutex> lock(c.lock);
    // Reset before the service is called, because the notifier may run before that call returns. A
    // signal left over from an earlier dial would otherwise end the wait at once.
    c.message = kMsgDialPending;
    c.error = 0;
    c.signalled = false;
  }
  sys::ras::DialParams params{entry_name_, server_, user_, password_, ca_pem_};
  sys::ras::ConnHandle handle = 0;
  const int ret = PrivilegedOps::Get()->RemoteAccess()->Dial(params, OnDialState, &handle);
  connection_ = handle;
  if (ret != 0) {
    LogPrintf("RasDial ret=%d", ret);
    // A dial refused at once is recorded like a later failure, so the wait below returns
    // immediately instead of lasting kDialWaitMs.
    Signal(kMsgDialFailed, ret);
  }
  int message, error;
  {
    Completion& c = TheCompletion();
    std::unique_lock<std::mutex> lock(c.lock);
    // The predicate covers both spurious wake-ups and a signal already given. On a timeout the
    // record normally still holds kMsgDialPending and error 0.
    const bool signalled = c.cond.wait_for(lock, std::chrono::milliseconds(kDialWaitMs), [&] { return c.signalled; });
    c.signalled = false;  // auto-reset
    message = c.message;
    error = c.error;
    if (!signalled) {
      LogPrintf("RasDial Timed out...");
    } else if (error == sys::ras::kErrorNoAnswer) {
      LogPrintf("Will hang up in 5 seconds...");
    } else {
      LogPrintf("wait Object. ras_ret=%d", error);
    }
  }
  if (error != 0) error_text_ = sys::ras::Service::ErrorString(error);
  // Posted for every outcome, pending included. A return value of 0 therefore does not prove a
  // connection; the message tells connected from pending.
  poster_.Post(static_cast<unsigned>(message), static_cast<uintptr_t>(ret), error);
  LogPrintf("RasDial end connect");
  return error;
}

std::vector<std::string> RasCreateVpn::AssignedDns() {
  // Read once, so the test and the call use the same handle.
  const sys::ras::ConnHandle connection = connection_;
  return connection ? PrivilegedOps::Get()->RemoteAccess()->AssignedDns(connection) : std::vector<std::string>();
}

void RasCreateVpn::HangUp() {
  // Zero means no connection. Clearing the handle after the hang-up makes repeated calls harmless,
  // as when the destructor follows an explicit HangUp.
  if (connection_ == 0) return;
  PrivilegedOps::Get()->RemoteAccess()->HangUp(connection_);
  connection_ = 0;
}
