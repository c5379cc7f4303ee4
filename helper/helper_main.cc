// corvexvpn-helper: the root side of a client that runs as the desktop
// user. It listens on one socket for the members of one group and does the
// few named things that need root, for its own installation only.
//   corvexvpn-helper [--socket=PATH] [--group=NAME|GID] [--grace-ms=N] [--vici=PATH]
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/engine_record.h"
#include "helper/helper_client.h"
#include "helper/helper_server.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/compat/ras.h"
#include "platform/sys/quit_signals.h"
#include "platform/sys/run_dir.h"
#include "privileged/privileged_ops.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr char kDefaultGroup[] = "corvexvpn";
constexpr int kExitUsage = 2;
// How long an engine outlives its client's connection.
constexpr int kDefaultGraceMs = 10000;
constexpr int kMaxGraceMs = 600000;

// A group by name, or by number when it is all digits.
bool ResolveGroup(const std::string& text, gid_t* gid) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    *gid = static_cast<gid_t>(std::stoul(text));
    return true;
  }
  const group* found = getgrnam(text.c_str());
  if (!found) return false;
  *gid = found->gr_gid;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const base::CommandLine command_line(std::vector<std::string>(argv, argv + argc));
  logging::InitLogging(std::string(), logging::LOG_INFO);
  if (geteuid() != 0) {
    std::fprintf(stderr, "corvexvpn-helper: runs as root (it is the client's privileged side)\n");
    return kExitUsage;
  }
  std::string socket_path = command_line.GetSwitchValueASCII("socket");
  if (socket_path.empty()) socket_path = helper::kDefaultSocket;
  std::string group_text = command_line.GetSwitchValueASCII("group");
  if (group_text.empty()) group_text = kDefaultGroup;
  gid_t group = 0;
  if (!ResolveGroup(group_text, &group)) {
    std::fprintf(stderr, "corvexvpn-helper: no group \"%s\" (groupadd --system %s)\n", group_text.c_str(),
                 group_text.c_str());
    return kExitUsage;
  }
  const std::string grace_text = command_line.GetSwitchValueASCII("grace-ms");
  int grace_ms = kDefaultGraceMs;
  if (!grace_text.empty()) {
    const auto [end, error] = std::from_chars(grace_text.data(), grace_text.data() + grace_text.size(), grace_ms);
    if (error != std::errc() || end != grace_text.data() + grace_text.size() || grace_ms < 0 ||
        grace_ms > kMaxGraceMs) {
      grace_ms = -1;
    }
  }
  if (grace_ms < 0) {
    std::fprintf(stderr, "corvexvpn-helper: --grace-ms takes 0 to %d\n", kMaxGraceMs);
    return kExitUsage;
  }
  // charon's control socket: the helper's to reach, never a caller's choice.
  const std::string vici = command_line.GetSwitchValueASCII("vici");
  if (!vici.empty()) sys::ras::Service::Get()->set_socket(vici);
  umask(077);
  // The engines' folders (configurations, management sockets): root's
  // alone, beside the socket. What a killed helper left there goes first.
  const std::string engines = socket_path.substr(0, socket_path.rfind('/') + 1) + "engines";
  sys::RemoveTree(engines);
  // So do the IKEv2 connections its dials left in the daemon.
  for (const std::string& entry : sys::ras::EntryNames()) {
    if (helper::HelperServer::IsDaemonEntryName(entry)) sys::ras::Service::Get()->HangUpEntry(entry);
  }
  // And the engines it started (they die with it; one that did not is ended
  // here, and no other engine is ever the helper's to end).
  helper::EngineRecord::EndLeftovers();
  // And the resolver and route changes a killed helper had made for a client.
  std::unique_ptr<PrivilegedOps> ops = MakeInProcessOps(util::GetProgramDirectory(), engines, StrayEngines::kNone);
  ops->RepairNetwork();
  sys::BlockQuitSignals();
  base::MessageLoop loop(base::MessageLoop::Type::kIO);
  sys::QuitSignalWatcher quit;
  quit.Watch(&loop, [&loop] { loop.Quit(); });
  helper::HelperServer server(&loop, std::move(ops), group, std::chrono::milliseconds(grace_ms));
  if (!server.Listen(socket_path)) return 1;
  loop.Run();
  LOG(INFO) << "helper: stopped";
  return 0;
}
