#include "helper/helper_ops.h"

#include <unistd.h>

#include <atomic>

#include "ov/openvpn/tap_adapter.h"
#include "ov/util/logmanager.h"

namespace helper {

namespace {

constexpr int kHelloTimeoutMs = 2000;
constexpr int kQueryTimeoutMs = 10000;
// The installer's run, in the helper.
constexpr int kInstallerTimeoutMs = 60000;
constexpr char kHelperGone[] = "the helper has gone";

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

}  // namespace

// What the reader thread needs of a run; the run itself may go first.
struct HelperOps::RunState {
  OpenVpnRun::Listener* listener = nullptr;  // null once the run is gone
  uint32_t tunnel = 0;                       // 0 until the helper has answered
  std::atomic<pid_t> pid{-1};
};

// One engine in the helper.
class HelperOps::Run : public PrivilegedOps::OpenVpnRun {
 public:
  using State = RunState;

  Run(HelperOps* ops, std::shared_ptr<HelperClient> client, std::shared_ptr<State> state)
      : ops_(ops), client_(std::move(client)), state_(std::move(state)) {}
  ~Run() override {
    uint32_t tunnel;
    {
      std::lock_guard<std::mutex> lock(ops_->lock_);
      state_->listener = nullptr;
      tunnel = state_->tunnel;
      if (tunnel) ops_->runs_.erase(tunnel);
    }
    // A start still on its way is stopped when its answer comes.
    if (tunnel && client_) client_->CallAsync(Op::kOpenVpnStop, Args{{}, tunnel}, [](auto, auto fds) { CloseAll(fds); });
  }
  pid_t pid() const override { return state_->pid.load(); }

 private:
  HelperOps* ops_;
  std::shared_ptr<HelperClient> client_;
  std::shared_ptr<State> state_;
};

HelperOps::HelperOps(std::string socket) : socket_(std::move(socket)) {}

HelperOps::~HelperOps() {
  std::shared_ptr<HelperClient> client;
  {
    std::lock_guard<std::mutex> lock(lock_);
    client = std::move(client_);
  }
}

std::shared_ptr<HelperClient> HelperOps::Client() {
  std::shared_ptr<HelperClient> old;  // released unlocked: its reader may be waiting for the lock
  std::lock_guard<std::mutex> lock(lock_);
  if (client_ && client_->connected()) return client_;
  old = std::move(client_);
  auto fresh = std::make_shared<HelperClient>();
  HelperClient* raw = fresh.get();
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

std::optional<Response> HelperOps::Call(Op op, int timeout_ms) {
  const auto client = Client();
  if (!client) return std::nullopt;
  auto response = client->Call(op, timeout_ms);
  if (response && !response->ok) VxGlue::LogPrintf("helper: %s: %s", OpName(op), response->error.c_str());
  return response && response->ok ? response : std::nullopt;
}

int HelperOps::TunnelDeviceStatus() {
  const auto response = Call(Op::kTunnelDeviceStatus, kQueryTimeoutMs);
  // Unknown: the attempt goes ahead and fails on its own terms.
  return response && response->result["status"].isInt() ? response->result["status"].asInt() : kTapOther;
}

void HelperOps::EnsureTunnelDevice() { Call(Op::kTunnelDeviceEnsure, kInstallerTimeoutMs); }

void HelperOps::ResetTunnelDevice() { Call(Op::kTunnelDeviceReset, kInstallerTimeoutMs); }

bool HelperOps::EndStrayEngines() {
  const auto response = Call(Op::kEndStrayEngines, kQueryTimeoutMs);
  return response && response->result["found"].asBool();
}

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
  HelperClient* raw = client.get();
  client->CallAsync(Op::kOpenVpnStart, Args{config_text, 0},
                    [this, state, raw](std::optional<Response> response, std::vector<int> fds) {
                      std::lock_guard<std::mutex> lock(lock_);
                      const bool started = response && response->ok && fds.size() == 2 &&
                                           response->result["tunnel"].isUInt() && response->result["pid"].isInt();
                      if (!started) {
                        CloseAll(fds);
                        if (state->listener) {
                          state->listener->OnEngineFailed(!response ? kHelperGone : response->error);
                        }
                        return;
                      }
                      const uint32_t tunnel = response->result["tunnel"].asUInt();
                      if (!state->listener) {
                        CloseAll(fds);
                        raw->CallAsync(Op::kOpenVpnStop, Args{{}, tunnel}, [](auto, auto more) { CloseAll(more); });
                        return;
                      }
                      state->tunnel = tunnel;
                      state->pid = response->result["pid"].asInt();
                      runs_[tunnel] = state;
                      state->listener->OnEngineStarted(fds[0], fds[1]);
                    });
  return run;
}

void HelperOps::OnEvent(const Event& event, std::vector<int> fds) {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = runs_.find(event.tunnel);
  if (event.event == kEventChannel && fds.size() == 1 && it != runs_.end() && it->second->listener) {
    it->second->listener->OnEngineChannel(fds[0]);
    return;
  }
  // The end of a program shows on its pipes; anything else is not ours.
  CloseAll(fds);
}

void HelperOps::OnLost(HelperClient* client) {
  VxGlue::LogPrintf("helper: %s", kHelperGone);
  std::lock_guard<std::mutex> lock(lock_);
  if (client_.get() != client) return;
  for (auto& [tunnel, state] : runs_) {
    if (state->listener) state->listener->OnEngineFailed(kHelperGone);
  }
  runs_.clear();
}

}  // namespace helper
