/*
 * Runs a real systemd-resolved with the test's configuration and makes it the lab client's
 * resolver. The order matters: the bus comes first, then the daemon, then the open link's name
 * server, and only then does /etc/resolv.conf name the stub. Teardown puts the lab's resolver text
 * back before the daemon stops. A step that fails leaves ready() false.
 */
#include "tests/test_support/resolved_daemon.h"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "platform/sys/resolved.h"
#include "tests/test_support/lab_network.h"

namespace testing_support {
namespace {

constexpr char kResolved[] = "/lib/systemd/systemd-resolved";
constexpr char kConfig[] =
    "[Resolve]\n"
    "LLMNR=no\n"
    "MulticastDNS=no\n"
    "DNSSEC=no\n"
    "FallbackDNS=\n"
    "DNSStubListener=yes\n";

}  // namespace

ResolvedDaemon::ResolvedDaemon() {
  std::ofstream(dir_.file("resolved.conf")) << kConfig;
  // The bind mounts stay in the daemon's namespace; its user (made by the
  // package) owns the state folder, as the service's runtime folder.
  const std::string script =
      "mount --make-rprivate / && mount -t tmpfs -o mode=0755 tmpfs /run && "
      "mkdir -p /run/systemd/resolve && chown systemd-resolve: /run/systemd/resolve && "
      "mount --bind '" +
      dir_.file("resolved.conf") + "' /etc/systemd/resolved.conf && SYSTEMD_LOG_LEVEL=debug exec " + kResolved +
      " > '" + dir_.file("resolved.log") + "' 2>&1";
  // The && chain stops at the first failed step, so resolved never starts on the machine's own
  // /run or configuration. unshare without --fork and the shell's exec keep one process
  // throughout, so the destructor's SIGTERM reaches resolved itself.
  daemon_ =
      std::make_unique<BackgroundProgram>(std::vector<std::string>{"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
  ready_ = WaitFor([] { return sys::resolved::Running(); }, 10000);
}

ResolvedDaemon::~ResolvedDaemon() {
  if (daemon_) daemon_->Stop(SIGTERM);
}

std::string ResolvedDaemon::Log() const {
  std::ifstream in(dir_.file("resolved.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ResolvedMachine::ResolvedMachine() {
  if (!bus_.ready()) return;
  resolved_ = std::make_unique<ResolvedDaemon>();
  if (!resolved_->ready() || !Resolvectl({"dns", kOpenLink, kLocalHost})) return;
  std::ofstream("/etc/resolv.conf") << kStubFile;
  // resolved reads the file again when it next resolves: until then the
  // lab's server is still its global one.
  ready_ = WaitFor(
      [] {
        // The query is only a nudge and its result is ignored. Links() begins with the dns
        // listing, so a bare "Global:" line means no global server is left.
        Resolvectl({"query", kProbeName});
        return Links().rfind("Global:\n", 0) == 0;
      },
      5000);
}

ResolvedMachine::~ResolvedMachine() {
  std::ofstream("/etc/resolv.conf") << kOpenLinkResolver;
  resolved_.reset();
}

std::string ResolvedMachine::Links() {
  std::string links, part;
  for (const char* what : {"dns", "domain", "default-route"}) {
    Resolvectl({what}, &part);
    links += part;
  }
  return links;
}

bool Resolvectl(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv = {"/usr/bin/resolvectl", "--no-pager"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = RunProgram(argv);
  if (output) *output = r.out;
  // A wait status is zero only after a normal exit with code 0, so death by a signal counts as
  // failure too.
  return r.status == 0;
}

}  // namespace testing_support
