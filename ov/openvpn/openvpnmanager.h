#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ov/common/engine_host.h"
#include "ov/common/silence_watch.h"
#include "ov/common/traffic_watch.h"
#include "ov/common/vpn_manager.h"
#include "ov/openvpn/management_line.h"
#include "ov/util/pipe_reader.h"
#include "privileged/privileged_ops.h"

// The OpenVPN engine: has Driver32/vpncore run with the configuration it
// renders (by this process as root, or by corvexvpn-helper), and drives it
// over the management connection the program makes. Lives on the UI thread;
// the run's callbacks and its management- and pipe-reader threads only post
// to its host's hidden window.
class OpenVPNManager : public VxGlue::PipeReader::Listener,
                       public VpnManager,
                       private EngineHost::Engine,
                       private PrivilegedOps::OpenVpnRun::Listener {
 public:
  // Private messages of the hidden window.
  static constexpr unsigned kMsgAccepted = 2024;
  static constexpr unsigned kMsgByteCount = 2025;
  static constexpr unsigned kMsgExiting = 2026;
  static constexpr unsigned kMsgConnected = 2027;
  static constexpr unsigned kMsgHold = 2028;
  static constexpr unsigned kMsgProcessGone = 2029;
  static constexpr unsigned kMsgStartProcess = 2030;  // the last attempt's engine has ended
  static constexpr unsigned kMsgStarted = 2031;       // the run's output pipes are here
  static constexpr unsigned kMsgStartFailed = 2032;
  // Window timers.
  static constexpr unsigned kTimerHoldRelease = 1001;
  static constexpr unsigned kTimerProgress = 1003;
  static constexpr unsigned kConnectingTimeoutMs = 30000;
  static constexpr unsigned kProgressCheckMs = 5000;
  // While connected the engine reports its byte counts every second; one
  // silent this long is frozen or wedged, and is ended. A tunnel that
  // carries nothing back is probed through; still nothing, and it is taken
  // for lost.
  static constexpr unsigned kTimerLiveness = 1004;
  static constexpr unsigned kLivenessCheckMs = 2000;
  static constexpr unsigned kSilentEngineMs = 15000;
  static constexpr unsigned kProbeQuietTunnelMs = 4000;
  static constexpr unsigned kQuietTunnelLostMs = 12000;

  // Engines are run through |ops| (the process's own by default).
  explicit OpenVPNManager(PrivilegedOps* ops = nullptr);
  ~OpenVPNManager() override;
  OpenVPNManager(const OpenVPNManager&) = delete;
  OpenVPNManager& operator=(const OpenVPNManager&) = delete;

  // Starts a connection; only through the dispatcher's ConnectOpenVpn.
  bool Connect(const std::string& ip, uint16_t port, const std::string& protocol, const std::string& user,
               const std::string& password);
  // Stops the process; |report| false (destruction) changes states silently.
  void Disconnect(bool report);
  // Restarts the executable with the configuration file already written.
  bool ReConnect();

  // Filled by the connection controller before Connect.
  void SetObscureKey(const std::string& key) { obscure_key_ = key; }
  void SetTemplate(const std::string& text) { template_ = text; }
  void AddExtraLine(const std::string& line) { extra_lines_.push_back(line); }

  // VpnManager.
  void SetObserver(ClientCb* observer) override { host_.SetObserver(observer); }
  bool Connect(int) override { return true; }
  void Disconnect() override { Disconnect(true); }
  bool SetServer(const std::string&, const std::string&, const std::string&) override { return true; }
  bool SetConfig(const std::string&, const std::string&, int, const std::string&, const std::string&,
                 const std::string&, const std::string&, int) override {
    return true;
  }
  int GetType() override { return kVpnOpenVpn; }
  std::string GetProtocol() override { return protocol_; }
  int GetErrorCode() override { return 0; }
  std::optional<AttemptRecord> GetAttemptRecord() override {
    return AttemptRecord{server_ip_, server_port_, protocol_, connect_start_};
  }
  sys::TunnelNetwork GetTunnelNetwork() override {
    std::lock_guard<std::mutex> lock(network_lock_);
    sys::TunnelNetwork network = network_;
    network.vpn_servers = {server_ip_};
    return network;
  }
  void CheckTunnel() override;

  int state() const { return host_.state(); }
  uint64_t connect_start() const { return connect_start_; }
  const std::string& server_ip() const { return server_ip_; }
  uint16_t server_port() const { return server_port_; }
  const std::string& user() const { return user_; }
  int64_t bytes_in() const { return bytes_in_.load(); }
  int64_t bytes_out() const { return bytes_out_.load(); }
  pid_t process() const { return run_ ? run_->pid() : -1; }
  // Sends |text| and a line feed on the management socket, if open.
  bool Send(const std::string& text);

 private:
  // PipeReader::Listener, on the reader threads.
  void OnLine(VxGlue::PipeReader* reader, const std::string& line) override;
  void OnClosed(VxGlue::PipeReader* reader) override;

  // PrivilegedOps::OpenVpnRun::Listener, on any thread.
  void OnEngineStarted(int output_fd, int error_fd) override;
  void OnEngineChannel(int management_fd) override;
  void OnEngineFailed(const std::string& reason) override;

  // EngineHost::Engine.
  bool OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t lparam) override;
  void OnConnectingTimeout() override;
  // The configuration holds the template and the server: it is needed only
  // at a (re)start, so it goes as soon as the attempt is over either way.
  void OnAttemptOver() override;
  void OnTimer(unsigned id);

  void StopManagementChannel();
  void ReaderThread(int fd);
  void OnManagementLine(const std::string& line);
  void OnAccepted();

  void StartProcess();
  void OnStarted();
  void EndProcess(bool send_signal);
  void ConnectFailedAtStart(const char* log_line);
  // The attempt failed while connecting: timers stopped, state 3.
  void FailConnecting();
  // The liveness check of a quiet tunnel: probed, then taken for lost.
  void CheckTraffic();

  uint16_t server_port_ = 0;
  std::string server_ip_;
  std::string user_;
  std::string password_;
  std::string protocol_;
  std::string obscure_key_;
  std::vector<std::string> extra_lines_;
  std::string template_;
  std::string config_text_;
  uint64_t connect_start_ = 0;
  bool restart_requested_ = false;
  std::atomic<bool> one_pipe_closed_{false};
  std::atomic<int> management_index_{ov::kMgmtNone};
  ov::ManagementState management_;  // the reader thread's parse state
  std::mutex network_lock_;
  sys::TunnelNetwork network_;  // of the tunnel that came up last
  std::string probe_address_;   // inside that tunnel; empty: none known

  PrivilegedOps* ops_;
  std::unique_ptr<PrivilegedOps::OpenVpnRun> run_;
  std::unique_ptr<VxGlue::PipeReader> output_reader_;
  std::unique_ptr<VxGlue::PipeReader> error_reader_;

  SilenceWatch silence_{kSilentEngineMs, kLivenessCheckMs};
  TrafficWatch traffic_{kProbeQuietTunnelMs, kQuietTunnelLostMs, kLivenessCheckMs};
  std::atomic<int64_t> bytes_in_{0};
  std::atomic<int64_t> bytes_out_{0};

  std::mutex send_lock_;
  int management_fd_ = -1;
  // What the run hands over, until the UI thread takes it.
  std::mutex handed_lock_;
  int accepted_fd_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  std::string start_error_;
  std::thread reader_thread_;
  // Last: its window goes first, before anything its messages touch.
  EngineHost host_{this, this, "OpenVPNManager"};
};
