// The one stand-in of the tests: logind on a private system bus. It owns
// org.freedesktop.login1, hands out delay inhibitors (the write end of a
// pipe, whose closing it notices) and says the machine goes to sleep on
// SIGUSR1 and woke up on SIGUSR2. What it sees goes to LOG, a line each:
// "ready", "inhibitor taken: WHAT WHO MODE", "inhibitor let go", "sleep",
// "wake".
//   corvex-test-logind BUS-ADDRESS LOG
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::FILE* g_log = nullptr;
std::vector<int> g_inhibitors;  // read ends

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

int Inhibit(sd_bus_message* call, void*, sd_bus_error*) {
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
  const int r = sd_bus_reply_method_return(call, "h", ends[1]);
  close(ends[1]);
  g_inhibitors.push_back(ends[0]);
  Log(std::string("inhibitor taken: ") + what + " " + who + " " + mode);
  return r;
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_log = std::fopen(argv[2], "a");
  if (!g_log) return 2;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    Log("no bus");
    return 1;
  }
  sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                           nullptr);
  if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
    Log("name taken");
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  Log("ready");
  for (;;) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    sd_bus_flush(bus);
    std::vector<pollfd> fds = {{sd_bus_get_fd(bus), POLLIN, 0}, {signal_fd, POLLIN, 0}};
    for (int fd : g_inhibitors) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) break;
      const int sleeping = info.ssi_signo == SIGUSR1;
      Log(sleeping ? "sleep" : "wake");
      sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                         sleeping);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      close(fds[i].fd);
      std::erase(g_inhibitors, fds[i].fd);
      Log("inhibitor let go");
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
