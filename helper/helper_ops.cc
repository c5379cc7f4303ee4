/*
 * Performs privileged operations by sending each as a request to the helper, over a connection
 * opened on first use and replaced once it is lost. Most calls block and turn a missing, late or
 * refused answer into false, nothing or a default, while engine starts and events come back on the
 * client's reader thread. lock_ guards the current client, the tables of runs and dials, and each
 * run's listener. Reader-thread callbacks to listeners and notifiers are made with it held, so
 * they must not call anything that takes it.
 */
#include "helper/helper_ops.h"

#include <atomic>
#include <chrono>
#include <future>

#include "ov/openvpn/tap_adapter.h"
#include "ov/util/logmanager.h"

namespace helper {

namespace {

// Also bounds how long Client keeps lock_ while it waits for the hello.
constexpr int kHelloTimeoutMs = 2000;
constexpr int kQueryTimeoutMs = 10000;
// The installer's run, in the helper.
constexpr int kInstallerTimeoutMs = 60000;
constexpr char kHelperGone[] = "the helper has gone";

}  // namespace

// What the reader thread needs of a run; the run itself may go first.
struct HelperOps::RunState {
  // Read and cleared under the owner's lock_, as is |tunnel|. The pid is atomic because pid()
  // reads it without the lock.
  OpenVpnRun::Listener* listener = nullptr;  // null once the run is gone
  uint32_t tunnel = 0;                       // 0 until the helper has answered
  std::atomic<pid_t> pid{-1};
};

// One engine in the helper.
class HelperOps::Run : public PrivilegedOps::OpenVpnRun {
 public:
  Run(HelperOps* ops, std::shared_ptr<HelperClient> client, std::shared_ptr<RunState> state)
      : ops_(ops), client_(std::move(client)), state_(std::move(state)) {}
  // Clearing the listener under lock_ waits for a callback in progress and lets no later one
  // start, so the listener may be destroyed after this. The stop is sent once the lock is
  // released.
  ~Run() override {
    uint32_t tunnel;
    {
      std::lock_guard<std::mutex> lock(ops_->lock_);
      state_->listener = nullptr;
      tunnel = state_->tunnel;
      if (tunnel) ops_->runs_.erase(tunnel);
    }
    // A start still on its way is stopped when its answer comes.
    if (tunnel && client_)
      client_->CallAsync(Op::kOpenVpnStop, TunnelArgs(tunnel), [](auto, auto fds) { sys::CloseFds(fds); });
  }
  pid_t pid() const override { return state_->pid.load(); }

 private:
  HelperOps* ops_;
  // The client that started the engine, kept so that the stop goes to that connection and not to a
  // newer one, where the tunnel number could mean something else.
  std::shared_ptr<HelperClient> client_;
  std::shared_ptr<RunState> state_;
};

HelperOps::HelperOps(std::string socket) : socket_(std::move(socket)) {}

HelperOps::~HelperOps() {
  // Declared outside the locked block so that the client is released after it: its destructor
  // joins the reader and answers waiting requests, and both can need lock_.
  std::shared_ptr<HelperClient> client;
  {
    std::lock_guard<std::mutex> lock(lock_);
    client = std::move(client_);
  }
}

// Gives the live connection or makes a new one, null when that fails; client_ then stays empty and
// the next call tries again. Connecting under lock_ keeps two threads from opening two
// connections, and makes the new reader's first event wait until client_ is set.
std::shared_ptr<HelperClient> HelperOps::Client() {
  std::shared_ptr<HelperClient> old;  // released unlocked: its reader may be waiting for the lock
  std::lock_guard<std::mutex> lock(lock_);
  if (client_ && client_->connected()) return client_;
  old = std::move(client_);
  auto fresh = std::make_shared<HelperClient>();
  HelperClient* raw = fresh.get();
  // Set before Connect, which starts the reader that uses them. OnLost gets the raw pointer only
  // to compare it; a shared one would make the client own itself.
  fresh->SetHandlers([this](const Event& event, std::vector<int> fds) { OnEvent(event, std::move(fds)); },
                     [this, raw] { OnLost(raw); });
  std::string error;
  if (!fresh->Connect(socket_, kHelloTimeoutMs, &error)) {
    VxGlue::LogPrintf("helper: %s", error.c_str());
    return nullptr;
  }
  VxGlue::LogPrintf("helper: connected at %s", socket_.c_str());
  client_ = fresh;
  return client_;
}

bool HelperOps::Available() { return Client() != nullptr; }

// Returns a response only when the helper said ok, so callers need not test that again. |refusal|
// gets the helper's error text, and is empty both on success and when no answer came at all.
std::optional<Response> HelperOps::Call(Op op, int timeout_ms, const Args& args, std::string* refusal) {
  const auto client = Client();
  if (!client) return std::nullopt;
  auto response = client->Call(op, timeout_ms, args);
  if (response && !response->ok) VxGlue::LogPrintf("helper: %s: %s", OpName(op), response->error.c_str());
  if (refusal) *refusal = response && !response->ok ? response->error : std::string();
  return response && response->ok ? response : std::nullopt;
}

int HelperOps::TunnelDeviceStatus() {
  const auto response = Call(Op::kTunnelDeviceStatus, kQueryTimeoutMs);
  // Cleared as well when no answer comes: only the helper's word sets it.
  another_users_tunnel_ = response && response->result["another_user"].asBool();
  // Unknown: the attempt goes ahead and fails on its own terms.
  return response && response->result["status"].isInt() ? response->result["status"].asInt() : kTapOther;
}

void HelperOps::EnsureTunnelDevice() { Call(Op::kTunnelDeviceEnsure, kInstallerTimeoutMs); }

void HelperOps::ResetTunnelDevice() { Call(Op::kTunnelDeviceReset, kInstallerTimeoutMs); }

// False also covers a helper that is out of reach or refuses, not just that no stray was found.
bool HelperOps::EndStrayEngines() {
  const auto response = Call(Op::kEndStrayEngines, kQueryTimeoutMs);
  return response && response->result["found"].asBool();
}

bool HelperOps::ApplyTunnelNetwork(const sys::TunnelNetwork& network) {
  Args args;
  args.servers = JoinWords(network.dns.servers);
  args.domains = JoinWords(network.dns.domains);
  args.ipv6 = network.carries_ipv6 ? "yes" : "no";
  const auto response = Call(Op::kNetworkApply, kQueryTimeoutMs, args);
  // Made only if the helper says so: a lost, late or refused answer gives false, though after a
  // timeout the helper may still carry out the request.
  return response && response->result["made"].asBool();
}

void HelperOps::RestoreTunnelNetwork() { Call(Op::kNetworkRestore, kQueryTimeoutMs); }

bool HelperOps::ProtectTraffic(const sys::Protection& protection) {
  Args args;
  std::vector<std::string> endpoints;
  for (const auto& e : protection.servers) endpoints.push_back(sys::EndpointWord(e));
  args.endpoints = JoinWords(endpoints);
  args.through_tunnel = protection.through_tunnel ? "yes" : "no";
  args.allow_lan = protection.allow_lan ? "yes" : "no";
  // Call drops a refused response, so its reason has to come back this way for the test below.
  std::string refusal;
  const auto response = Call(Op::kProtectionSet, kQueryTimeoutMs, args, &refusal);
  // The machine's one network is protected for another user's connection.
  another_users_tunnel_ = refusal == kHeldByAnother;
  return response && response->result["made"].asBool();
}

void HelperOps::EndProtection() { Call(Op::kProtectionEnd, kQueryTimeoutMs); }

bool HelperOps::SetLockdown(bool on, bool allow_lan) {
  Args args;
  args.lockdown = on ? "on" : "off";
  args.allow_lan = allow_lan ? "yes" : "no";
  // False means not confirmed, in either direction: a request that timed out has been sent and may
  // still take effect.
  const auto response = Call(Op::kLockdownSet, kQueryTimeoutMs, args);
  return response && response->ok && response->result["made"].asBool();
}

// Returns without waiting for the engine; the listener hears the outcome later on the reader
// thread. With no helper it hears of the failure before this returns, so it must be ready for
// calls by then.
std::unique_ptr<PrivilegedOps::OpenVpnRun> HelperOps::StartOpenVpn(const std::string& config_text,
                                                                   OpenVpnRun::Listener* listener) {
  auto state = std::make_shared<RunState>();
  state->listener = listener;
  auto client = Client();
  auto run = std::make_unique<Run>(this, client, state);
  if (!client) {
    listener->OnEngineFailed("no helper at " + socket_);
    return run;
  }
  // The handler is stored in the client itself, so a shared pointer there would keep the client
  // alive through its own request. The raw one is good while the handler runs, since the client is
  // what calls it.
  HelperClient* raw = client.get();
  Args args;
  args.config = config_text;
  another_users_tunnel_ = false;
  // lock_ must be free here: if the connection has just ended, the handler runs at once on this
  // thread and takes it.
  client->CallAsync(
      Op::kOpenVpnStart, args, [this, state, raw](std::optional<Response> response, std::vector<int> fds) {
        std::lock_guard<std::mutex> lock(lock_);
        another_users_tunnel_ = response && !response->ok && response->error == kOtherUsersTunnel;
        // An ok alone is not enough: exactly two descriptors and both numbers must be there. An
        // answer with one descriptor, say, has it closed and counts as a failed start.
        const bool started = response && response->ok && fds.size() == 2 && response->result["tunnel"].isUInt() &&
                             response->result["pid"].isInt();
        if (!started) {
          sys::CloseFds(fds);
          if (state->listener) {
            state->listener->OnEngineFailed(!response ? kHelperGone : response->error);
          }
          return;
        }
        const uint32_t tunnel = response->result["tunnel"].asUInt();
        // The run went before its answer came. Its destructor saw tunnel 0 and sent no stop, so
        // this is the place that does; once the tunnel is stored below, the destructor sends it
        // instead.
        if (!state->listener) {
          sys::CloseFds(fds);
          raw->CallAsync(Op::kOpenVpnStop, TunnelArgs(tunnel), [](auto, auto more) { sys::CloseFds(more); });
          return;
        }
        state->tunnel = tunnel;
        state->pid = response->result["pid"].asInt();
        // Entered before the reader takes its next message, so an event for this tunnel finds its
        // run.
        runs_[tunnel] = state;
        state->listener->OnEngineStarted(fds[0], fds[1]);
      });
  return run;
}

void HelperOps::OnEvent(const Event& event, std::vector<int> fds) {
  std::lock_guard<std::mutex> lock(lock_);
  if (event.event == kEventDialState) {
    sys::CloseFds(fds);
    const auto dial = dials_.find(event.tunnel);
    // Called with lock_ held, so HangUp cannot return from erasing a notifier while that notifier
    // is still running.
    if (dial != dials_.end()) dial->second(event.state, event.error);
    return;
  }
  const auto it = runs_.find(event.tunnel);
  // The descriptor passes to the listener only when all of this holds; otherwise it is closed
  // below, so that a late event for a finished run leaves nothing open.
  if (event.event == kEventChannel && fds.size() == 1 && it != runs_.end() && it->second->listener) {
    it->second->listener->OnEngineChannel(fds[0]);
    return;
  }
  // The end of a program shows on its pipes; anything else is not ours.
  sys::CloseFds(fds);
}

void HelperOps::OnLost(HelperClient* client) {
  VxGlue::LogPrintf("helper: %s", kHelperGone);
  std::lock_guard<std::mutex> lock(lock_);
  // Only the current client may empty the tables; a late call from a replaced one would end the
  // runs and dials of its successor.
  if (client_.get() != client) return;
  // These are the started runs. One still waiting for its start answer has already heard of the
  // failure from its own handler, which the client calls first.
  for (auto& [tunnel, state] : runs_) {
    if (state->listener) state->listener->OnEngineFailed(kHelperGone);
  }
  runs_.clear();
  // The helper's dials went with it.
  for (auto& [tunnel, notifier] : dials_) notifier(sys::ras::kDisconnected, sys::ras::kErrorServiceUnavailable);
  dials_.clear();
}

// Blocks until the helper answers, so it must not be called on the reader thread, for instance
// from a notifier. No helper, a refusal and a timeout give the same error code; any other code is
// the helper's own result.
int HelperOps::RemoteAccessClient::Dial(const sys::ras::DialParams& params, sys::ras::Notifier notifier,
                                        sys::ras::ConnHandle* handle) {
  const auto client = ops_->Client();
  if (!client) return sys::ras::kErrorServiceUnavailable;
  Args args;
  args.entry = params.entry_name;
  args.server = params.phone_number;
  args.user = params.user;
  args.password = params.password;
  args.ca = params.ca_pem;
  // The notifier is in place before the reader takes the dial's first event.
  auto answer = std::make_shared<std::promise<int>>();
  auto code = answer->get_future();
  ops_->another_users_tunnel_ = false;
  client->CallAsync(Op::kIkev2Dial, args,
                    [this, answer, handle, notifier](std::optional<Response> response, std::vector<int> fds) {
                      sys::CloseFds(fds);
                      ops_->another_users_tunnel_ = response && !response->ok && response->error == kOtherUsersTunnel;
                      if (!response || !response->ok || !response->result["code"].isInt()) {
                        if (response && !response->ok)
                          VxGlue::LogPrintf("helper: ikev2.dial: %s", response->error.c_str());
                        answer->set_value(sys::ras::kErrorServiceUnavailable);
                        return;
                      }
                      const int result = response->result["code"].asInt();
                      // Only code 0 yields a handle and registers the notifier; with another code
                      // the caller gets the code alone and no event will follow.
                      if (result == 0) {
                        std::lock_guard<std::mutex> lock(ops_->lock_);
                        *handle = response->result["tunnel"].asUInt();
                        ops_->dials_[static_cast<uint32_t>(*handle)] = notifier;
                      }
                      answer->set_value(result);
                    });
  if (code.wait_for(std::chrono::milliseconds(kQueryTimeoutMs)) != std::future_status::ready) {
    return sys::ras::kErrorServiceUnavailable;
  }
  return code.get();
}

std::vector<sys::ras::ActiveConnection> HelperOps::RemoteAccessClient::EnumConnections() {
  std::vector<sys::ras::ActiveConnection> connections;
  const auto response = ops_->Call(Op::kIkev2List, kQueryTimeoutMs);
  if (!response) return connections;
  for (const auto& dial : response->result["dials"]) {
    // Entries without a usable number and name are skipped, and the rest of the list still counts.
    if (dial["tunnel"].isUInt() && dial["entry"].isString()) {
      connections.push_back({dial["tunnel"].asUInt(), dial["entry"].asString()});
    }
  }
  return connections;
}

int HelperOps::RemoteAccessClient::GetConnectStatus(sys::ras::ConnHandle handle, int* state) {
  const auto response = ops_->Call(Op::kIkev2Status, kQueryTimeoutMs, TunnelArgs(static_cast<uint32_t>(handle)));
  // On this path |state| is left as it was, so callers must look at the returned code first.
  if (!response || !response->result["code"].isInt()) return sys::ras::kErrorServiceUnavailable;
  *state = response->result["state"].asInt();
  return response->result["code"].asInt();
}

// Asks for the same status as GetConnectStatus and takes only the servers from it. No answer gives
// an empty list, just as a connection without servers does.
std::vector<std::string> HelperOps::RemoteAccessClient::AssignedDns(sys::ras::ConnHandle handle) {
  const auto response = ops_->Call(Op::kIkev2Status, kQueryTimeoutMs, TunnelArgs(static_cast<uint32_t>(handle)));
  if (!response || !response->result["dns"].isString()) return {};
  // The helper's word, checked like anything else that arrives here.
  std::vector<std::string> servers = Words(response->result["dns"].asString());
  return sys::CheckedDns({servers, {}}).servers;
}

void HelperOps::RemoteAccessClient::HangUp(sys::ras::ConnHandle handle) {
  {
    // The notifier goes first, so the caller hears nothing of the disconnect it asked for. The
    // block ends before Client, which takes the same lock.
    std::lock_guard<std::mutex> lock(ops_->lock_);
    ops_->dials_.erase(static_cast<uint32_t>(handle));
  }
  if (const auto client = ops_->Client()) {
    client->CallAsync(Op::kIkev2HangUp, TunnelArgs(static_cast<uint32_t>(handle)),
                      [](auto, auto fds) { sys::CloseFds(fds); });
  }
}

// Waits for the helper, unlike HangUp, and leaves dials_ alone: a notifier registered for this
// entry still hears what happens to it.
void HelperOps::RemoteAccessClient::HangUpEntry(const std::string& name) {
  Args args;
  args.entry = name;
  ops_->Call(Op::kIkev2HangUpEntry, kInstallerTimeoutMs, args);
}

}  // namespace helper
