#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The remote access service the IKEv2 engine dials through: phone-book
// entries in the state directory ("rasphone.json"), dials carried out by a
// strongSwan charon daemon over its vici control socket.
namespace sys {
class ViciClient;
}

namespace sys::ras {

// Connection states as the notifier reports them.
enum ConnState {
  kOpenPort = 0,
  kPortOpened = 1,
  kAuthenticate = 5,
  kAuthenticated = 14,
  kProjected = 18,
  kConnected = 0x2000,
  kDisconnected = 0x2001,
};

// Error codes of the service.
enum Error {
  kErrorInvalidHandle = 6,
  kErrorCannotOpenPhoneBook = 621,
  kErrorCannotFindPhoneBookEntry = 623,
  kErrorUserHangUp = 631,
  kErrorServerDeleted = 629,
  kErrorLinkLost = 619,
  kErrorAuthentication = 691,
  kErrorServiceUnavailable = 711,
  kErrorNoAnswer = 809,
  kErrorServerNotAuthenticated = 13801,
  kErrorNoProposal = 13868,
};

struct PhoneBookEntry {
  std::string device_type;  // "vpn"
  std::string device_name;  // "WAN Miniport (IKEv2)" for an IKEv2 entry
  std::string local_phone_number;
  int entry_type = 2;    // VPN
  int vpn_strategy = 7;  // IKEv2 only
};

bool ValidateEntryName(const std::string& name);
std::optional<PhoneBookEntry> GetEntryProperties(const std::string& name);
// A "vpn" device of strategy IKEv2 is stored as the IKEv2 miniport.
bool SetEntryProperties(const std::string& name, const PhoneBookEntry& entry);
bool DeleteEntry(const std::string& name);
// The names of the phone book's entries.
std::vector<std::string> EntryNames();

struct DialParams {
  std::string entry_name;
  std::string phone_number;  // the server's address
  std::string user;
  std::string password;
  std::string ca_pem;  // trusted for this connection only
};

// Called on the dial's own thread with each state, and once with the final
// outcome: kConnected, or an error code with the state reached.
using Notifier = std::function<void(int state, int error)>;
using ConnHandle = uint64_t;

struct ActiveConnection {
  ConnHandle handle;
  std::string entry_name;
};

// What the IKEv2 engine asks of the service, wherever the service runs (in
// this process as root, or in corvexvpn-helper).
class Dialer {
 public:
  virtual ~Dialer() = default;
  // Starts a dial; 0 and the handle, or an error code.
  virtual int Dial(const DialParams& params, Notifier notifier, ConnHandle* handle) = 0;
  virtual std::vector<ActiveConnection> EnumConnections() = 0;
  // The connection's state (kConnected or the state of the attempt); 0, or
  // an error code for an unknown handle.
  virtual int GetConnectStatus(ConnHandle handle, int* state) = 0;
  // Returns at once: the dial's end is waited for elsewhere.
  virtual void HangUp(ConnHandle handle) = 0;
  // Ends entry |name|'s connection in the daemon and unloads its profile,
  // with or without a dial of this process (one left by a crashed run).
  virtual void HangUpEntry(const std::string& name) = 0;
  // The name servers the server assigned to the connection (empty while
  // unknown or when it assigned none).
  virtual std::vector<std::string> AssignedDns(ConnHandle handle) = 0;
};

// The service itself, reached at |vici_socket|.
class Service : public Dialer {
 public:
  static Service* Get();
  void set_socket(const std::string& vici_socket) { socket_ = vici_socket; }

  int Dial(const DialParams& params, Notifier notifier, ConnHandle* handle) override;
  std::vector<ActiveConnection> EnumConnections() override;
  int GetConnectStatus(ConnHandle handle, int* state) override;
  // charon's answer and the dial's end are waited for on a thread of its
  // own. A later dial waits for it before it starts.
  void HangUp(ConnHandle handle) override;
  // Blocks until every hang-up begun so far is done.
  void WaitForHangUps();
  void HangUpEntry(const std::string& name) override;
  std::vector<std::string> AssignedDns(ConnHandle handle) override;
  static std::string ErrorString(int error);

 private:
  struct DialRecord;
  void RunDial(DialRecord* record, Notifier notifier);
  static void Unload(ViciClient* client, const std::string& name);
  // What charon reports of this entry's IKE SA: its state ("CONNECTED" once
  // the tunnel is installed) and whether an exchange of ours (a liveness
  // check, an address update, a rekeying) waits for the server's answer.
  struct IkeReport {
    std::string state;
    bool exchange_pending = false;
  };
  std::optional<IkeReport> IkeState(const std::string& name);
  // Whether the server of dial |handle| counts as gone: an exchange has
  // waited for its answer for kDeadPeerMs (one that is answered takes a
  // round trip; charon alone retransmits for minutes before it gives up).
  bool PeerGone(ConnHandle handle, bool exchange_pending);
  static constexpr uint64_t kDeadPeerMs = 6000;

  ~Service() override;

  std::mutex lock_;
  std::vector<std::thread> hang_ups_;
  std::string socket_ = "/var/run/charon.vici";
  ConnHandle next_ = 1;
  std::map<ConnHandle, std::unique_ptr<DialRecord>> dials_;
};

// The error code a charon log line stands for, or 0.
int ClassifyLogLine(const std::string& line);

// The name server a charon log line says the server assigned ("installing
// DNS server ADDRESS ..."), or nothing.
std::optional<std::string> AssignedDnsServer(const std::string& line);

// The error code for charon refusing to load a dial's profile.
int ClassifyLoadError(const std::string& errmsg);

}  // namespace sys::ras
