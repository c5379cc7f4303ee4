// Many connections in one process: the client's session connects and
// disconnects against the lab, cycle after cycle, engine after engine, and
// after every disconnect its resident memory, open descriptors and threads
// are read. Figures per engine: the growth per 1,000 cycles (memory by least
// squares past the warm-up, descriptors and threads from the warm-up's end
// to the last cycle), the failed cycles (each shown with its log lines), and
// at the end what is left on the system next to what was there before the
// first cycle. Then OpenVPN once more as a desktop user (this program again,
// under that user's ids), its session going through the helper, which runs
// under its unit's restrictions and is read after each of that user's
// cycles the same way. Runs inside the e2e lab (scripts/soak and
// scripts/bench bring it up).
//   soak_bench [OPENVPN_CYCLES [V2RAY_CYCLES [IKEV2_CYCLES [DESKTOP_USER_CYCLES]]]]
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/connection_controller.h"
#include "app/deploy_settings.h"
#include "app/thread_impl.h"
#include "app/thread_task.h"
#include "bench/bench_figures.h"
#include "helper/helper_client.h"
#include "helper/helper_ops.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/base/logging.h"
#include "platform/sys/curl_library.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "privileged/privileged_ops.h"
#include "tests/test_support/e2e_client.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_helper.h"
#include "tests/test_support/lab_install.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/lab_network.h"
#include "tests/test_support/netns_exec.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// Sized for a run of the bench under fifteen minutes on two cores; a full
// soak names its counts (scripts/soak 1000 300 300 300).
// The desktop user's client is a fresh process: its warm-up lasts longer
// than the other runs', which follow one another in one warm process.
constexpr int kDefaultCycles[] = {300, 100, 100, 300};
constexpr int kRuns = 4;
// The desktop user (no account needed: setpriv) and the helper's group.
constexpr uid_t kDesktopUser = 60001;
constexpr char kHelperGroup[] = "60100";
// This program as that user: "--as-desktop-user CYCLES". It says on its
// output when it has taken a sample ("sample") and what its figures are
// ("figure NAME VALUE"): the figures file is not that user's to write.
constexpr char kAsDesktopUser[] = "--as-desktop-user";
constexpr char kSampleLine[] = "sample";
constexpr char kFigurePrefix[] = "figure ";
constexpr int kConnectTimeoutMs = 30000;
constexpr int kIdleTimeoutMs = 15000;
// The cycles before the figures start: caches, pools and the first
// reports settle there.
constexpr int kWarmUpShare = 10;  // percent
constexpr int kMinWarmUp = 10;

struct Sample {
  long rss_kb;
  long heap_kb;  // what the allocator has handed out and not had back; -1: another process's
  int fds;
  int threads;
};

int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* dir = opendir(folder)) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

size_t PendingTasks() {
  size_t n = 0;
  for (int i = 0; i < ThreadHelp::kTaskWorkerCount; ++i) n += ThreadHelp::TaskWorker(i)->PendingCount();
  return n;
}

Sample TakeSample() {
  const struct mallinfo2 heap = mallinfo2();
  return {StatusKb(0, "VmRSS:"), static_cast<long>((heap.uordblks + heap.hblkhd) / 1024), CountEntries("/proc/self/fd"),
          CountEntries("/proc/self/task")};
}

// This process's living children, by command line: an engine still running
// after its disconnect is one.
std::vector<std::string> Children() {
  std::vector<std::string> found;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::replace(args.begin(), args.end(), '\0', ' ');
    found.push_back("process " + args);
  }
  return found;
}

// The kernel's own IPv6 link-local addresses and routes, which come with
// any link that is up (and the lab's links finish theirs in the meantime).
bool KernelLinkLocal(const std::string& line) {
  return line.find("fe80::") != std::string::npos || line.find("ff00::/8") != std::string::npos;
}

// A link's queue discipline: the kernel gives a link its default one the
// first time it comes up and keeps it after.
std::string WithoutQueue(const std::string& line) {
  static const std::regex queue("qdisc [^ ]+ ");
  return std::regex_replace(line, queue, "");
}

// What a connection may change on the system, one line per fact.
std::set<std::string> SystemState(const std::string& vici) {
  std::set<std::string> lines;
  const auto add = [&lines](const std::string& prefix, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && !KernelLinkLocal(line)) lines.insert(prefix + WithoutQueue(line));
    }
  };
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{{"/usr/sbin/ip", "-o", "link", "show"},
                                             {"/usr/sbin/ip", "-o", "address", "show"},
                                             {"/usr/sbin/ip", "route", "show", "table", "all"},
                                             {"/usr/sbin/ip", "-6", "route", "show", "table", "all"},
                                             {"/usr/sbin/ip", "rule", "show"},
                                             {"/usr/sbin/ip", "-6", "rule", "show"},
                                             {"/usr/sbin/swanctl", "--list-sas", "--uri", "unix://" + vici}}) {
    add(argv[1] + " " + argv[2] + ": ", testing_support::RunProgram(argv).out);
  }
  std::ifstream resolver("/etc/resolv.conf");
  add("resolv.conf: ", std::string((std::istreambuf_iterator<char>(resolver)), std::istreambuf_iterator<char>()));
  for (const auto& child : Children()) lines.insert(child);
  add("", testing_support::NetworkLeftovers());
  return lines;
}

std::string LogSince(const std::string& log, std::streamoff from) {
  std::ifstream in(log);
  in.seekg(from);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::streamoff LogSize(const std::string& log) {
  std::error_code error;
  const auto size = std::filesystem::file_size(log, error);
  return error ? 0 : static_cast<std::streamoff>(size);
}

// Growth of |values| per 1,000 cycles by least squares (|values[i]| read
// after cycle |first + i|).
double SlopePer1000(const std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += values[i];
    sxx += x * x;
    sxy += x * values[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx) * 1000.0;
}

// Whether this process runs as the desktop user for its parent, which
// records the figures.
bool relay_to_parent = false;

void Figure(const std::string& name, double value) {
  if (relay_to_parent) {
    std::printf("%s%s %.6g\n", kFigurePrefix, name.c_str(), value);
  } else {
    RecordFigure(name, value);
  }
}

// The growth of |samples| per 1,000 cycles past the warm-up: said, and
// recorded under |stem|.
void ReportGrowth(const std::string& stem, const std::vector<Sample>& samples) {
  const int cycles = static_cast<int>(samples.size());
  const int warm_up = std::max(kMinWarmUp, cycles * kWarmUpShare / 100);
  double rss = 0, heap = 0, fds = 0, threads = 0;
  if (cycles > warm_up + 1) {
    std::vector<double> memory, allocated;
    for (size_t i = static_cast<size_t>(warm_up); i < samples.size(); ++i) {
      memory.push_back(samples[i].rss_kb);
      allocated.push_back(samples[i].heap_kb);
    }
    rss = SlopePer1000(memory);
    heap = SlopePer1000(allocated);
    const double span = static_cast<double>(cycles - warm_up) / 1000.0;
    fds = (samples.back().fds - samples[warm_up - 1].fds) / span;
    threads = (samples.back().threads - samples[warm_up - 1].threads) / span;
  }
  const std::string allocated_part = samples.empty() || samples[0].heap_kb < 0
                                         ? ""
                                         : "; of it allocated and not freed " + std::to_string(lround(heap)) + " kB";
  std::printf(
      "growth per 1,000 cycles past the first %d: resident memory %.0f kB (target < 1 MB%s), descriptors %.1f, "
      "threads %.1f (targets 0)\n",
      warm_up, rss, allocated_part.c_str(), fds, threads);
  std::fflush(stdout);
  Figure(stem + "_rss_kb_per_1000", rss);
  Figure(stem + "_fds_per_1000", fds);
  Figure(stem + "_threads_per_1000", threads);
}

struct EngineRun {
  const char* name;  // the figures' stem
  const char* label;
  int node;
  int cycles;
};

// One engine's cycles on a session of its own; false when its list did
// not load.
bool Soak(const EngineRun& run, base::MessageLoop* loop, testing_support::LabBackend* lab,
          testing_support::RecordingView* view, const std::string& log,
          std::vector<std::unique_ptr<testing_support::LabSession>>* sessions) {
  sessions->push_back(std::make_unique<testing_support::LabSession>(loop, view));
  testing_support::LabSession* session = sessions->back().get();
  if (!session->Load(lab, testing_support::LabServerList({run.node}, "[1]"))) {
    std::fprintf(stderr, "%s: the lab's list did not load\n", run.label);
    return false;
  }
  ConnectionController* controller = session->controller();
  std::vector<Sample> samples;
  int failed = 0;
  for (int cycle = 0; cycle < run.cycles; ++cycle) {
    const std::streamoff log_start = LogSize(log);
    controller->StartUserConnection(true);
    const bool connected = testing_support::RunLoopUntil(
        loop, [&] { return controller->engine_state() == kVpnConnected; }, kConnectTimeoutMs);
    controller->OnUserDisconnect();
    // The engine's process has ended and the tasks its connection sent out
    // have come back before the sample.
    sys::WaitForStoppedProcesses();
    const bool idle = testing_support::RunLoopUntil(
        loop,
        [&] {
          const int state = controller->engine_state();
          return (state == kVpnIdle || state == kVpnDisconnected) && PendingTasks() == 0;
        },
        kIdleTimeoutMs);
    if (!connected || !idle) {
      ++failed;
      std::printf("%s cycle %d failed (%s); its log:\n%s\n", run.label, cycle,
                  connected ? "it did not come back to idle" : "it did not connect", LogSince(log, log_start).c_str());
    }
    // What this harness records is not the client's: it goes before the
    // sample.
    session->transitions.clear();
    view->pages.clear();
    view->notices.clear();
    view->modals.clear();
    view->web_pages.clear();
    samples.push_back(TakeSample());
    if (relay_to_parent) {
      std::printf("%s\n", kSampleLine);
      std::fflush(stdout);
    }
    if ((cycle + 1) % 100 == 0) {
      std::printf("%s: %d cycles, %ld kB, %d descriptors, %d threads\n", run.label, cycle + 1, samples.back().rss_kb,
                  samples.back().fds, samples.back().threads);
      std::fflush(stdout);
    }
  }
  std::printf("%s: %d cycles, %d failed; ", run.label, run.cycles, failed);
  const std::string stem = std::string("soak_") + run.name;
  ReportGrowth(stem, samples);
  Figure(stem + "_cycles", run.cycles);
  Figure(stem + "_failed", failed);
  return true;
}

// The cycles a desktop user's own session makes, in this program run again
// under that user's ids by SoakAsDesktopUser: its figures and samples go
// to its output for the parent.
int AsDesktopUser(int cycles) {
  relay_to_parent = true;
  const std::string home = std::getenv("HOME");
  testing_support::LabBackend lab;  // read only: the list is the parent's
  DeploySettings settings = DeploySettings::Defaults();
  settings.backend_ca_file = lab.ca_file();
  SetDeploySettings(settings);
  const std::string log = home + "/soak.log";
  logging::InitLogging(log, logging::LOG_INFO);
  PrivilegedOps::Set(std::make_unique<helper::HelperOps>(helper::HelperSocketPath()));
  testing_support::ClientThreads threads;
  testing_support::RecordingView view;
  std::vector<std::unique_ptr<testing_support::LabSession>> sessions;
  const bool loaded =
      Soak({"desktop_openvpn", "OpenVPN as a desktop user", 1, cycles}, &threads.loop, &lab, &view, log, &sessions);
  MainVpnManager::GetInstance()->Shutdown();
  sys::WaitForStoppedProcesses();
  testing_support::StopTaskWorkersWhenIdle(&threads.loop);
  sessions.clear();
  sys::ReleaseCurl();
  return loaded ? 0 : 1;
}

// OpenVPN |cycles| times as the desktop user, through a helper of a fresh
// install under the unit's restrictions; the helper's memory, descriptors
// and threads are read after each of the user's cycles.
bool SoakAsDesktopUser(int cycles, testing_support::LabBackend* lab, const std::string& lab_state) {
  lab->SetServerList(testing_support::LabServerList({1}, "[1]"));
  testing_support::LabInstall install;
  install.ShareWithUsers();
  const testing_support::LabHelper helper(install);
  const std::string& socket = helper.socket();
  testing_support::ScopedTempDir home;
  if (chown(home.path().c_str(), kDesktopUser, kDesktopUser) != 0 || chmod(home.path().c_str(), 0700) != 0)
    return false;
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin",
                                       "HOME=" + home.path(),
                                       "XDG_RUNTIME_DIR=" + home.path() + "/run",
                                       "XDG_CONFIG_HOME=" + home.path() + "/.config",
                                       "LANG=C.UTF-8",
                                       "GSETTINGS_BACKEND=keyfile",
                                       "CORVEX_HELPER_SOCKET=" + socket,
                                       "CORVEX_LAB_STATE=" + lab_state,
                                       "CORVEX_STATE_DIR=" + home.path() + "/state",
                                       "CORVEX_E2E_INSIDE=1"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const std::string user = std::to_string(kDesktopUser);
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  sys::PipePair out;
  if (!out.Create()) return false;
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  options.environment = env.data();
  const pid_t child =
      sys::SpawnProcess({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user,
                         std::string("--groups=") + kHelperGroup, self, kAsDesktopUser, std::to_string(cycles)},
                        options);
  out.CloseWrite();
  if (child < 0) return false;
  std::vector<Sample> helper_samples;
  const std::string proc = "/proc/" + std::to_string(helper.pid());
  FILE* lines = fdopen(out.TakeRead(), "r");
  char line[4096];
  while (lines && std::fgets(line, sizeof line, lines)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == kSampleLine) {
      helper_samples.push_back({StatusKb(helper.pid(), "VmRSS:"), -1, CountEntries((proc + "/fd").c_str()),
                                CountEntries((proc + "/task").c_str())});
    } else if (text.rfind(kFigurePrefix, 0) == 0) {
      std::istringstream figure(text.substr(std::strlen(kFigurePrefix)));
      std::string name;
      double value = 0;
      if (figure >> name >> value) RecordFigure(name, value);
    } else {
      std::printf("%s\n", text.c_str());
    }
  }
  if (lines) std::fclose(lines);
  const int status = sys::WaitProcess(child);
  std::printf("the helper after %zu of the user's cycles: %ld kB, %d descriptors, %d threads; ", helper_samples.size(),
              helper_samples.empty() ? 0 : helper_samples.back().rss_kb,
              helper_samples.empty() ? 0 : helper_samples.back().fds,
              helper_samples.empty() ? 0 : helper_samples.back().threads);
  ReportGrowth("soak_helper", helper_samples);
  const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!done) {
    std::ifstream in(helper.log());
    std::printf("the desktop user's run ended with status %d; the helper's log:\n%s\n", status,
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).c_str());
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kAsDesktopUser) == 0) return AsDesktopUser(std::atoi(argv[2]));
  const std::string lab_state = testing_support::EnterLabAsBench(argv, CORVEX_LAB_STATE);
  if (lab_state.empty()) return 1;
  int cycles[kRuns];
  for (int i = 0; i < kRuns; ++i) {
    cycles[i] = argc > i + 1 ? std::atoi(argv[i + 1]) : kDefaultCycles[i];
    if (cycles[i] < 0 || (argc > i + 1 && std::strspn(argv[i + 1], "0123456789") != std::strlen(argv[i + 1]))) {
      std::fprintf(stderr, "usage: %s [OPENVPN_CYCLES [V2RAY_CYCLES [IKEV2_CYCLES [DESKTOP_USER_CYCLES]]]]\n", argv[0]);
      return 2;
    }
  }

  testing_support::LabBackend lab;
  DeploySettings settings = DeploySettings::Defaults();
  settings.backend_ca_file = lab.ca_file();
  const std::string vici = lab_state + "/client-charon/charon.vici";
  settings.vici_socket = vici;
  SetDeploySettings(settings);
  const std::string install_dir = util::ToNarrow(util::GetExecutableDirectory());
  // The account stored by an earlier lab is unknown to this one.
  std::filesystem::remove_all(install_dir + "/data");
  std::filesystem::create_directories(install_dir + "/data");
  std::filesystem::copy_file(lab.ca_file(), install_dir + "/data/ca.cert.pem",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string log = install_dir + "/soak.log";
  std::filesystem::remove(log);
  logging::InitLogging(log, logging::LOG_INFO);

  testing_support::ClientThreads threads;
  base::MessageLoop& loop = threads.loop;
  RunTapInstaller(install_dir);

  // Before the first cycle: the device made, nothing connected.
  const std::set<std::string> before = SystemState(vici);
  testing_support::RecordingView view;
  std::vector<std::unique_ptr<testing_support::LabSession>> sessions;
  const EngineRun runs[] = {
      {"openvpn", "OpenVPN", 1, cycles[0]}, {"v2ray", "V2Ray", 6, cycles[1]}, {"ikev2", "IKEv2", 2, cycles[2]}};
  bool loaded = true;
  for (const EngineRun& run : runs) {
    if (run.cycles > 0) loaded = Soak(run, &loop, &lab, &view, log, &sessions) && loaded;
  }
  MainVpnManager::GetInstance()->Shutdown();
  sys::WaitForStoppedProcesses();
  testing_support::StopTaskWorkersWhenIdle(&loop);
  if (cycles[3] > 0) loaded = SoakAsDesktopUser(cycles[3], &lab, lab_state) && loaded;

  const std::set<std::string> after = SystemState(vici);
  int left = 0;
  for (const auto& line : after) {
    if (!before.count(line)) {
      std::printf("left after the last cycle: %s\n", line.c_str());
      ++left;
    }
  }
  for (const auto& line : before) {
    if (!after.count(line)) {
      std::printf("gone after the last cycle: %s\n", line.c_str());
      ++left;
    }
  }
  std::printf("left on the system after the last cycle: %d line(s) (target 0)\n", left);
  RecordFigure("soak_leftovers", left);
  sessions.clear();
  sys::ReleaseCurl();
  return loaded ? 0 : 1;
}
