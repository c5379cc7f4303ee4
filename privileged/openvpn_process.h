#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace ov {

// One run of the OpenVPN engine program: its configuration written into
// |folder| (mode 0600), the management channel listened on there before the
// program starts, the program started with its output on two pipes, and the
// program's own connection to the channel accepted: the engine hands the
// credentials to whoever it connects to, so no other process gets in.
// Whoever starts engines (the client as root, or corvexvpn-helper) runs them
// this one way.
class OpenVpnProcess {
 public:
  // The engine's management connection, handed over (the callee owns it);
  // called once, on the accept thread.
  using ChannelReady = std::function<void(int fd)>;
  struct Started {
    pid_t pid = -1;
    int output_fd = -1;  // read ends, owned by the caller
    int error_fd = -1;
  };

  // |folder| is made private here and removed with this object.
  OpenVpnProcess(std::string executable, std::string folder);
  // Stops listening and removes the files; the program is not stopped
  // (StopEngineProcess does that).
  ~OpenVpnProcess();
  OpenVpnProcess(const OpenVpnProcess&) = delete;
  OpenVpnProcess& operator=(const OpenVpnProcess&) = delete;

  // Nothing (and no program) with the reason in |error| when the
  // configuration fails the directive check, or its file, the channel or
  // the program cannot be made.
  bool Start(const std::string& config_text, ChannelReady on_channel, Started* started, std::string* error);

  const std::string& config_path() const { return config_path_; }
  const std::string& management_socket() const { return management_socket_; }

 private:
  bool Listen(std::string* error);
  void AcceptThread(int listen_fd, int wake_fd, ChannelReady on_channel);

  std::string executable_;
  std::string folder_;
  std::string config_path_;
  std::string management_socket_;
  std::atomic<pid_t> child_pid_{-1};  // what the accept thread checks peers against
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // wakes the accept thread to end
  std::thread accept_thread_;
};

}  // namespace ov
