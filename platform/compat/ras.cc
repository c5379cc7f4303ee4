/*
 * Keeps phone-book entries in a JSON state file and dials them through charon. Dial files a
 * DialRecord under a new handle and starts a thread, where RunDial loads the profile, initiates it
 * and turns charon's log lines into states for the notifier. Status queries ask charon again over
 * a connection of their own. HangUp takes the record out and finishes the dial on another thread,
 * which later dials wait for. lock_ guards the maps and lists and is not held while charon is
 * asked.
 */
#include "platform/compat/ras.h"

#include <atomic>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/state_store.h"
#include "platform/sys/ticks.h"
#include "platform/sys/vici.h"

namespace sys::ras {
namespace {

constexpr char kPhoneBook[] = "rasphone.json";
constexpr char kIkev2Device[] = "WAN Miniport (IKEv2)";

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::optional<std::string> AssignedDnsServer(const std::string& line) {
  static constexpr char kInstalling[] = "installing DNS server ";
  const size_t at = line.find(kInstalling);
  if (at == std::string::npos) return std::nullopt;
  // sizeof counts the terminating null, hence the minus 1. With the phrase at offset 0, start is
  // 22; "ADDRESS" followed by a space at 29 gives a length of 7. With no space after it, the
  // length is huge and substr takes the rest of the line.
  const size_t start = at + sizeof kInstalling - 1;
  const std::string address = line.substr(start, line.find(' ', start) - start);
  if (!IsAddressLiteral(address)) return std::nullopt;
  return address;
}

// The first group that matches decides. RunDial feeds it every control-log line, so 0 is the usual
// answer and means the line says nothing about a failure.
int ClassifyLogLine(const std::string& line) {
  if (Contains(line, "EAP-MS-CHAPv2 failed") || Contains(line, "AUTHENTICATION_FAILED") ||
      Contains(line, "EAP method EAP_MSCHAPV2 failed")) {
    return kErrorAuthentication;
  }
  if (Contains(line, "NO_PROPOSAL_CHOSEN") || Contains(line, "no acceptable proposal")) return kErrorNoProposal;
  if (Contains(line, "no trusted RSA public key") || Contains(line, "no trusted ECDSA public key") ||
      Contains(line, "constraint check failed") || Contains(line, "no issuer certificate found") ||
      Contains(line, "signature validation failed") || Contains(line, "does not match to")) {
    return kErrorServerNotAuthenticated;
  }
  // Two searches, because the number of tries stands between the two phrases.
  if (Contains(line, "giving up after") && Contains(line, "retransmits")) return kErrorNoAnswer;
  return 0;
}

int ClassifyLoadError(const std::string& errmsg) {
  // The only part of the profile charon parses as a certificate is the CA:
  // a CA it cannot read authenticates no server.
  return Contains(errmsg, "cacerts") ? kErrorServerNotAuthenticated : kErrorServiceUnavailable;
}

bool ValidateEntryName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    // The length limit and this test work on bytes. Without the cast, a UTF-8 byte such as 0xC3
    // would be -61 where char is signed and be refused as a control character.
    if (c == '/' || c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::optional<PhoneBookEntry> GetEntryProperties(const std::string& name) {
  const Json::Value e = ReadStateFile(kPhoneBook)[name];
  if (!e.isObject()) return std::nullopt;
  PhoneBookEntry entry;
  // A field missing from the file reads as an empty string or 0, not as the defaults
  // PhoneBookEntry declares.
  entry.device_type = e["device_type"].asString();
  entry.device_name = e["device_name"].asString();
  entry.local_phone_number = e["local_phone_number"].asString();
  entry.entry_type = e["entry_type"].asInt();
  entry.vpn_strategy = e["vpn_strategy"].asInt();
  return entry;
}

bool SetEntryProperties(const std::string& name, const PhoneBookEntry& entry) {
  if (!ValidateEntryName(name)) return false;
  Json::Value book = ReadStateFile(kPhoneBook);
  // Creates the entry if it is new; the other entries are written back as they were read.
  Json::Value& e = book[name];
  e["device_type"] = entry.device_type;
  // rfind from position 0 matches at the start only: "vpn" and "vpn2" pass, "myvpn" does not.
  e["device_name"] =
      entry.device_type.rfind("vpn", 0) == 0 && entry.vpn_strategy == 7 ? kIkev2Device : entry.device_name;
  e["local_phone_number"] = entry.local_phone_number.substr(0, 20);
  e["entry_type"] = entry.entry_type;
  e["vpn_strategy"] = entry.vpn_strategy;
  return WriteStateFile(kPhoneBook, book);
}

bool DeleteEntry(const std::string& name) {
  Json::Value book = ReadStateFile(kPhoneBook);
  // An unknown name returns false and leaves the file unwritten.
  if (!book.isMember(name)) return false;
  book.removeMember(name);
  return WriteStateFile(kPhoneBook, book);
}

std::vector<std::string> EntryNames() {
  const Json::Value book = ReadStateFile(kPhoneBook);
  return book.isObject() ? book.getMemberNames() : std::vector<std::string>();
}

// Shared between the dial's thread and the service's callers, hence the atomics. params is set
// before the thread starts and not changed after. HangUp's thread joins the dial before it frees
// the record, so the raw pointer RunDial holds stays good until it returns.
struct Service::DialRecord {
  DialParams params;
  std::vector<std::string> dns;  // under the service's lock
  std::thread thread;
  ViciClient client;
  std::atomic<int> state{kOpenPort};
  std::atomic<int> error{0};
  std::atomic<bool> hung_up{false};
  uint64_t waiting_since_ms = 0;  // under the service's lock; 0: no exchange waits
};

Service* Service::Get() {
  static Service service;
  return &service;
}

// A return of 0 means only that the dial has started; its failures reach the notifier.
int Service::Dial(const DialParams& params, Notifier notifier, ConnHandle* handle) {
  if (!GetEntryProperties(params.entry_name)) return kErrorCannotFindPhoneBookEntry;
  auto record = std::make_unique<DialRecord>();
  record->params = params;
  DialRecord* raw = record.get();
  {
    std::lock_guard<std::mutex> lock(lock_);
    *handle = next_++;
    dials_[*handle] = std::move(record);
  }
  // Started once the record is in dials_ and the handle is written, so a notifier can already look
  // the dial up.
  raw->thread = std::thread(&Service::RunDial, this, raw, std::move(notifier));
  return 0;
}

void Service::RunDial(DialRecord* r, Notifier notifier) {
  // The profile a hang-up unloads has this dial's name too.
  WaitForHangUps();
  const DialParams& p = r->params;
  // Reports the error with the last state reached: an unreachable charon gives state 0 with error
  // 711.
  auto finish = [&](int error) {
    r->error = error;
    notifier(r->state, error);
  };
  if (!r->client.Connect(socket_)) {
    LOG(WARNING) << "IKEv2: the remote access service (charon) is not reachable at " << socket_;
    finish(kErrorServiceUnavailable);
    return;
  }
  notifier(kOpenPort, 0);
  if (p.ca_pem.empty()) {
    // Without a CA of its own the connection would take any CA the daemon
    // happens to trust.
    LOG(WARNING) << "IKEv2: no CA certificate for the servers is configured";
    finish(kErrorServerNotAuthenticated);
    return;
  }
  // Secret, connection and child all carry the entry's name, which is how IkeState, HangUpEntry
  // and Unload find them later.
  const std::string name = p.entry_name;
  ViciSection secret;
  secret.Set("id", name).Set("type", "EAP").Set("data", p.password).List("owners", {p.user});
  auto loaded = r->client.Request("load-shared", secret);
  ViciSection child;
  child.List("remote_ts", {"0.0.0.0/0"});
  ViciSection children;
  children.Add(name, child);
  ViciSection local, remote;
  local.Set("auth", "eap-mschapv2").Set("eap_id", p.user);
  // The server proves the address it was dialled at, with a certificate
  // from this CA only.
  remote.Set("auth", "pubkey").Set("id", p.phone_number);
  remote.List("cacerts", {p.ca_pem});
  ViciSection conn;
  // The vips value asks the server to assign an address.
  conn.Set("version", "2")
      .List("remote_addrs", {p.phone_number})
      .List("vips", {"0.0.0.0"})
      .Set("dpd_delay", "5s")  // with kDeadPeerMs, a lost server is noticed within about 12 s
      .Set("unique", "replace")
      .Add("local", local)
      .Add("remote", remote)
      .Add("children", children);
  ViciSection conns;
  conns.Add(name, conn);
  auto conn_loaded = r->client.Request("load-conn", conns);
  if (!loaded || loaded->Get("success") != "yes" || !conn_loaded || conn_loaded->Get("success") != "yes") {
    const std::string why = conn_loaded ? conn_loaded->Get("errmsg") : loaded ? loaded->Get("errmsg") : "no answer";
    LOG(WARNING) << "IKEv2: charon refused the connection: " << why;
    // One of the two may have loaded although the other was refused, so both are unloaded.
    Unload(&r->client, name);
    finish(ClassifyLoadError(why));
    return;
  }
  // Registered before the initiate, so that none of its log lines is missed.
  r->client.Register("control-log");
  r->state = kPortOpened;
  notifier(kPortOpened, 0);
  int classified = 0;
  auto on_event = [&](const std::string& event, const ViciSection& body) {
    if (event != "control-log") return;
    const std::string msg = body.Get("msg");
    // A line that classifies as 0 keeps the earlier verdict, and a later failure replaces it. The
    // verdict is used only if the initiate fails.
    if (const int code = ClassifyLogLine(msg)) classified = code;
    if (const auto server = AssignedDnsServer(msg)) {
      std::lock_guard<std::mutex> lock(lock_);
      r->dns.push_back(*server);
    }
    int next = 0;
    if (Contains(msg, "initiating EAP_IDENTITY") || Contains(msg, "establishing CHILD_SA")) {
      next = kAuthenticate;
    } else if (Contains(msg, "EAP method EAP_MSCHAPV2 succeeded") || Contains(msg, "authentication of '")) {
      // An "authentication of" line that reports no success leaves the state alone.
      next = Contains(msg, "successful") || Contains(msg, "succeeded") ? kAuthenticated : 0;
    } else if (Contains(msg, "CHILD_SA") && Contains(msg, "established")) {
      next = kProjected;
    }
    // Further lines for the state already reached do not call the notifier again.
    if (next != 0 && next != r->state) {
      r->state = next;
      notifier(next, 0);
    }
  };
  ViciSection initiate;
  // Timeout 0 makes charon hold its answer until the attempt has succeeded or failed; on_event
  // runs in the meantime.
  initiate.Set("child", name).Set("ike", name).Set("timeout", "0").Set("loglevel", "1");
  auto result = r->client.Request("initiate", initiate, on_event);
  // A hang-up that arrives while the initiate succeeds still ends the dial as failed, without
  // kConnected.
  if (result && result->Get("success") == "yes" && !r->hung_up) {
    r->state = kConnected;
    notifier(kConnected, 0);
  } else {
    // Nothing of a failed dial stays loaded in the daemon.
    Unload(&r->client, name);
    // The user's hang-up outranks whatever the log said: after a 691 line it still gives 631. A
    // failure that no line explained becomes 809.
    finish(r->hung_up ? kErrorUserHangUp : classified ? classified : kErrorNoAnswer);
  }
  r->client.Close();
}

// The answers are ignored, since charon merely refuses a name it has not loaded. Unloading does
// not end an established connection, so HangUpEntry terminates first.
void Service::Unload(ViciClient* c, const std::string& name) {
  ViciSection unload;
  unload.Set("name", name);
  c->Request("unload-conn", unload);
  ViciSection unload_secret;
  unload_secret.Set("id", name);
  c->Request("unload-shared", unload_secret);
}

// Uses its own client because the dial's may be blocked in its initiate. Nothing is returned when
// charon is unreachable, the listing breaks off or no SA has this name.
std::optional<Service::IkeReport> Service::IkeState(const std::string& name) {
  ViciClient c;
  if (!c.Connect(socket_) || !c.Register("list-sa")) return std::nullopt;
  std::optional<IkeReport> state;
  ViciSection query;
  query.Set("ike", name).Set("noblock", "yes");
  const auto listed = c.Request(
      "list-sas", query,
      [&](const std::string& event, const ViciSection& body) {
        if (event != "list-sa") return;
        if (const ViciSection* sa = body.Find(name)) {
          const ViciSection* children = sa->Find("child-sas");
          const bool installed =
              children && !children->sections.empty() && children->sections.front().section.Get("state") == "INSTALLED";
          IkeReport report;
          // An SA that is ESTABLISHED while its first child is not INSTALLED keeps charon's own
          // word, so GetConnectStatus does not yet call it connected.
          report.state = sa->Get("state") == "ESTABLISHED" && installed ? "CONNECTED" : sa->Get("state");
          report.exchange_pending = !sa->GetList("tasks-active").empty();
          state = report;
        }
      },
      // A daemon that stops answering mid-listing is not waited on for
      // an initiation's time.
      ViciClient::kReplyTimeoutMs);
  // A listing cut short says nothing of the connection.
  return listed ? state : std::nullopt;
}

// Remembers when a pending exchange was first seen. Seen at 10000 ms, it is tolerated at 15000 and
// counts as lost at 16000; one call with nothing pending resets the clock. An unknown handle is
// not reported as gone.
bool Service::PeerGone(ConnHandle handle, bool exchange_pending) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = dials_.find(handle);
  if (it == dials_.end()) return false;
  uint64_t& since = it->second->waiting_since_ms;
  if (!exchange_pending) {
    since = 0;
    return false;
  }
  const uint64_t now = sys::GetTickCount64();
  if (since == 0) since = now;
  if (now - since < kDeadPeerMs) return false;
  LOG(WARNING) << "IKEv2: the server has not answered for " << (now - since) / 1000
               << " s: the connection is taken for lost";
  return true;
}

std::vector<std::string> Service::AssignedDns(ConnHandle handle) {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = dials_.find(handle);
  // Copied under the lock, as the dial's thread may still be adding servers.
  return it == dials_.end() ? std::vector<std::string>() : it->second->dns;
}

std::vector<ActiveConnection> Service::EnumConnections() {
  std::vector<std::pair<ConnHandle, std::string>> dials;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Names are copied out first, because asking charon can take long and the dial threads need
    // the lock too.
    for (const auto& [handle, r] : dials_) dials.emplace_back(handle, r->params.entry_name);
  }
  std::vector<ActiveConnection> active;
  for (const auto& [handle, name] : dials) {
    const auto ike = IkeState(name);
    // An attempt under way is listed as well once charon has an SA for it. PeerGone is called only
    // here, so how soon a lost server is noticed depends on how often this runs.
    if (ike && !PeerGone(handle, ike->exchange_pending)) active.push_back({handle, name});
  }
  return active;
}

int Service::GetConnectStatus(ConnHandle handle, int* state) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = dials_.find(handle);
    if (it == dials_.end()) return kErrorInvalidHandle;
    name = it->second->params.entry_name;
    *state = it->second->state;
  }
  // charon has the last word over the recorded state. A dial recorded as kConnected whose SA has
  // vanished reads kDisconnected, while one at kAuthenticate with an unfinished SA stays at 5.
  const auto ike = IkeState(name);
  if (!ike) {
    *state = kDisconnected;
    return 0;
  }
  if (ike->state == "CONNECTED") *state = kConnected;
  return 0;
}

void Service::HangUp(ConnHandle handle) {
  std::unique_ptr<DialRecord> record;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = dials_.find(handle);
    if (it == dials_.end()) return;
    // From here on the handle is unknown, so a second HangUp does nothing.
    record = std::move(it->second);
    dials_.erase(it);
  }
  // Set before the terminate is sent, so RunDial reports the user's hang-up and not the failure it
  // causes.
  record->hung_up = true;
  std::lock_guard<std::mutex> lock(lock_);
  // The closure owns the record and keeps it alive until the dial's thread is joined.
  hang_ups_.emplace_back([this, r = std::move(record)] {
    HangUpEntry(r->params.entry_name);
    // A dial still waiting for charon's answer ends with the terminate; one
    // that charon never answers ends with its socket.
    r->client.Interrupt();
    if (r->thread.joinable()) r->thread.join();
  });
}

void Service::WaitForHangUps() {
  std::vector<std::thread> pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Taken out under the lock but joined outside it, so callers needing the lock are not held up
    // meanwhile.
    pending.swap(hang_ups_);
  }
  for (auto& t : pending) t.join();
}

Service::~Service() { WaitForHangUps(); }

void Service::HangUpEntry(const std::string& name) {
  ViciClient c;
  if (!c.Connect(socket_)) return;
  ViciSection terminate;
  // Timeout -1 makes charon answer without waiting for the SA to be closed.
  terminate.Set("ike", name).Set("force", "yes").Set("timeout", "-1");
  c.Request("terminate", terminate);
  Unload(&c, name);
}

std::string Service::ErrorString(int error) {
  switch (error) {
    case kErrorUserHangUp:
      return "The connection was terminated by the user.";
    case kErrorServerDeleted:
      return "The connection was closed by the remote computer.";
    case kErrorLinkLost:
      return "A connection to the remote computer could not be established, so the port used for this connection "
             "was closed.";
    case kErrorAuthentication:
      return "The remote connection was denied because the user name and password combination you provided is "
             "not recognized.";
    case kErrorServiceUnavailable:
      return "The remote access service could not be reached.";
    case kErrorNoAnswer:
      return "The network connection between your computer and the VPN server could not be established because "
             "the remote server is not responding.";
    case kErrorServerNotAuthenticated:
      return "IKE authentication credentials are unacceptable.";
    case kErrorNoProposal:
      return "Policy match error.";
    // Codes without a text show their number: 623 gives "Error 623."
    default:
      return "Error " + std::to_string(error) + ".";
  }
}

}  // namespace sys::ras
