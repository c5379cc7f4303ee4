/*
 * Runs an IKEv2 connection with two worker threads, one that blocks in the dial and one that polls
 * the live connection. SetServer stores the credentials, Connect starts the dial thread, and the
 * dialer posts its outcome to the host window. OnEngineMessage then changes the state on the UI
 * thread and, once connected, starts the monitor, which posts kMsgNotActive when it ends. The
 * threads share stop_ and the dialer, so they are joined before a new dial, a hang-up by
 * Disconnect or destruction.
 */
#include "ov/ipsec_glue/ipsecmanager.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ov/util/logmanager.h"
#include "platform/compat/registry.h"
#include "platform/sys/process.h"
#include "platform/sys/ticks.h"
#include "util/base64.h"
#include "util/text.h"

using VxGlue::LogPrintf;

namespace {

constexpr char kPolicyAgent[] = "SYSTEM\\CurrentControlSet\\Services\\PolicyAgent";
constexpr char kRasManParameters[] = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";

// A PEM certificate whose body decodes to a DER sequence: what the root store
// can import.
bool IsPemCertificate(const std::string& text) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  const size_t begin = text.find(kBegin);
  // The end marker is searched for only after the begin marker. If either is missing, end is npos
  // and the text is rejected.
  const size_t end = begin == std::string::npos ? begin : text.find(kEnd, begin);
  if (end == std::string::npos) return false;
  std::string body;
  for (size_t i = begin + kBegin.size(); i < end; ++i) {
    if (text[i] != '\r' && text[i] != '\n') body += text[i];
  }
  const auto der = util::Base64Decode(body);
  // 0x30 is the DER tag of a SEQUENCE. Only this tag and the length are checked, not the
  // certificate's fields.
  return der && der->size() > 2 && (*der)[0] == 0x30;
}

}  // namespace

IpsecManager::IpsecManager(const Ikev2Setup& setup) { Prepare(setup); }

IpsecManager::~IpsecManager() {
  // The order matters: closing the host stops messages from reaching a half-destroyed engine, the
  // signal wakes a dial that is waiting, and the join ends both threads before the dialer they use
  // is destroyed.
  host_.Close();
  RasCreateVpn::SignalCompletion();
  StopThreads();
  dialer_.reset();  // hangs up
}

sys::TunnelNetwork IpsecManager::GetTunnelNetwork() {
  sys::TunnelNetwork network;
  if (dialer_) network.dns.servers = dialer_->AssignedDns();
  return network;
}

std::string IpsecManager::EntryNameFor(const std::string& stem) {
  // The search is case-sensitive: "Client" becomes "ClientVPN", "MyVPN" is kept, and "myvpn"
  // becomes "myvpnVPN".
  return stem.find("VPN") == std::string::npos ? stem + "VPN" : stem;
}

void IpsecManager::CheckWinReg(const char* value_name) {
  // Null selects the PolicyAgent value, which is written on every call. A named RasMan value is
  // written only when it is not already 1.
  if (!value_name) {
    if (!sys::RegSetDword(kPolicyAgent, "AssumeUDPEncapsulationContextOnSendRule", 2)) {
      LogPrintf("failed to set AssumeUDPEncapsulationContextOnSendRule");
    }
    return;
  }
  const auto current = sys::RegGetDword(kRasManParameters, value_name);
  if (current && *current == 1) return;
  const bool ok = sys::RegSetDword(kRasManParameters, value_name, 1);
  LogPrintf("[IpsecManager::CheckWinReg:%d] CreateKey %s %s", __LINE__, value_name, ok ? "success" : "failed");
}

void IpsecManager::Prepare(const Ikev2Setup& setup) {
  CheckWinReg("NegotiateDH2048_AES256");
  CheckWinReg("DisableIKENameEkuCheck");
  CheckWinReg(nullptr);
  // The servers' CA: a ca.cert.pem of the data folder replaces the built-in.
  const std::string override_path = setup.install_dir + "/data/ca.cert.pem";
  std::string source = override_path;
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined falls back to the
  // built-in certificate.
  if (std::filesystem::is_regular_file(override_path, ec)) {
    std::ifstream in(override_path, std::ios::binary);
    // At most 4096 bytes are read, so the override has to fit in that; the resize then cuts the
    // buffer to what was actually read.
    std::string pem(4096, '\0');
    in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
    pem.resize(static_cast<size_t>(in.gcount()));
    ca_pem_ = pem;
  } else {
    ca_pem_ = setup.builtin_ca_pem;
    source = "the built-in one";
  }
  // Dials still get it: the daemon refuses it, and the dial fails as
  // "server not authenticated" rather than trusting any CA.
  if (IsPemCertificate(ca_pem_)) {
    sys::AddRootCertificate(ca_pem_);
  } else {
    LogPrintf("IKEv2: the servers' CA certificate (%s) is not a PEM certificate; no server can be authenticated",
              source.c_str());
  }
  entry_name_ = EntryNameFor(setup.executable_stem);
  // host_ is the last member, but Prepare runs in the constructor body, so its window and poster
  // already exist.
  dialer_ = std::make_unique<RasCreateVpn>(host_.poster());
  dialer_->set_ca_pem(ca_pem_);
  // This also hangs up a connection still listed under the entry name, for example one left by an
  // earlier run.
  dialer_->CreateEntry(entry_name_);
  LogPrintf("IpsecManager init");
}

bool IpsecManager::SetServer(const std::string& server, const std::string& user, const std::string& password) {
  server_ = server;
  user_ = user;
  password_ = password;
  protocol_ = "ikev2";
  return true;
}

void IpsecManager::StopThreads() {
  // The flag stays set after the joins, so a caller that goes on using the engine must clear it.
  // It does not wake a dial that is waiting; SignalCompletion does, otherwise the join can last as
  // long as the dial's own wait.
  stop_ = true;
  if (dial_thread_.joinable()) dial_thread_.join();
  if (monitor_thread_.joinable()) monitor_thread_.join();
}

bool IpsecManager::Connect(int timeout_ms) {
  // The old threads must be gone before stop_ is cleared, or they would carry on. Assigning to a
  // std::thread that is still joinable would also terminate the process.
  StopThreads();
  dial_finished_ = false;
  stop_ = false;
  // Reported here, on the UI thread, rather than from the dial thread.
  host_.Change(kVpnConnecting);
  dial_thread_ = std::thread(&IpsecManager::ManageThreadEntry, this);
  // The dial's outcome is posted to this same thread, so it cannot be handled before the deadline
  // is armed.
  host_.StartDeadline(static_cast<unsigned>(timeout_ms));
  return true;
}

void IpsecManager::Disconnect() {
  // Wakes a waiting dial first, so the join below is short. A connecting state is left alone here,
  // which OnConnectingTimeout relies on.
  RasCreateVpn::SignalCompletion();
  if (host_.state() == kVpnConnected) host_.Change(kVpnDisconnecting);
  StopThreads();
  stop_ = false;
  // Comes after the join because the dial thread sets the connection handle.
  dialer_->HangUp();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void IpsecManager::ManageThreadEntry() {
  LogPrintf("ManageThreadEntry starting");
  connect_start_ = sys::GetTickCount64();
  // The last attempt's engine may still be ending, its routes still up: a
  // tunnel set up beside them would lose its traffic to them.
  while (sys::ProcessesStopping() && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!dial_finished_ && !stop_ && ConnectVpn()) LogPrintf("ConnectVpn failed");
  dial_finished_ = true;
  LogPrintf("ManageThreadEntry exit");
}

// Returns true on failure. The value only feeds the log, since Dial has already posted the outcome
// to the UI thread.
bool IpsecManager::ConnectVpn() {
  dialer_->CreateEntry(entry_name_);
  dialer_->SetCredentials(server_, user_, password_);
  const int error = dialer_->Dial();
  LogPrintf(error ? "ipsec connect failed. ip=%s" : "ipsec connect succeed. ip=%s", server_.c_str());
  dial_finished_ = true;
  return error != 0;
}

void IpsecManager::MonitorThread() {
  while (dialer_) {
    if (stop_ || !dialer_->IsEntryConnected(entry_name_, false)) break;
    if (host_.state() == kVpnConnecting) break;
    // The wait is cut into 50 ms slices so that a stop is noticed quickly: 20 slices between
    // checks while connected, 4 in other states. The limit is read again for each slice, so a
    // state change takes effect during the wait.
    for (int waited = 0; waited < (host_.state() == kVpnConnected ? 1000 : 200) && !stop_; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Posted on a requested stop as well as on a loss; after Disconnect this is what turns
  // disconnecting into disconnected.
  host_.Post(kMsgNotActive);
}

bool IpsecManager::OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case RasCreateVpn::kMsgConnected:
      LogPrintf("ipsec Connected");
      // The state is set before the monitor starts, because the monitor quits at once if it still
      // sees connecting.
      if (host_.state() != kVpnConnected) {
        host_.StopDeadline();
        host_.Change(kVpnConnected);
      }
      if (monitor_thread_.joinable()) monitor_thread_.join();
      monitor_thread_ = std::thread(&IpsecManager::MonitorThread, this);
      return true;
    case RasCreateVpn::kMsgDisconnected:
      LogPrintf("ipsec Disconnected");
      host_.Change(kVpnDisconnected);
      return true;
    case RasCreateVpn::kMsgDialFailed:
      LogPrintf("ipsec ConnectFailed. code=%ld", static_cast<long>(lparam));
      // wparam is what the dial call returned at once, lparam the error recorded for the attempt.
      // A dial that starts normally and later fails with 691 gives dial_result_ 0 and error_code_
      // 691.
      dial_result_ = static_cast<int>(wparam);
      error_code_ = static_cast<int>(lparam);
      if (host_.state() != kVpnConnectFailed) {
        host_.StopDeadline();
        host_.Change(kVpnConnectFailed);
      }
      return true;
    case kMsgNotActive:
      LogPrintf("ipsec Connect not Active. Disconnected");
      // The dial is given up for good: a daemon that only stopped answering
      // would otherwise bring the tunnel back unseen when it resumes.
      dialer_->HangUp();
      host_.Change(kVpnDisconnected);
      return true;
    // The dial ended without a recorded result, by running out of time or by being woken. The
    // state is left to Disconnect or the deadline.
    case RasCreateVpn::kMsgDialPending:
      return true;
    default:
      return false;
  }
}

void IpsecManager::OnConnectingTimeout() {
  if (host_.state() != kVpnConnecting) return;
  LogPrintf("manage report Timeout");
  LogPrintf("CorvexVpn: Ikev2Manager::OnConnectingTimeout!");
  Disconnect();
  // Disconnect moves only a connected engine to disconnecting, so a timed-out attempt is still
  // connecting here and is reported as failed.
  if (host_.state() == kVpnConnecting) host_.Change(kVpnConnectFailed);
}
