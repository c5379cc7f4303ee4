/*
 * Deals with a start that only prints help or passes a command to the client already running. The
 * switches become a RemoteCommand, that becomes one line, and the reply is parsed back into an
 * exit code and a text to print. An empty result tells the caller to carry on and run a client; a
 * value is the exit code to end with.
 */
#include "app/remote_start.h"

#include <cstdio>

#include "app/remote_command.h"
#include "platform/base/command_line.h"
#include "platform/compat/window_class.h"

namespace {

// Long enough for a client busy with a step of its own (a connection's
// start, a settings file written).
constexpr int kAnswerWaitMs = 10000;

// Repeats setting names, accepted values and exit codes that are defined elsewhere, so a change to
// RemoteControl::Set or to the kRemote constants has to be made here as well.
constexpr char kHelp[] =
    "Usage: corvexvpn [--minimized]           the window (a later start shows the running one)\n"
    "       corvexvpn --headless [--location LOCATION|optimal]\n"
    "                                         connects in the terminal; Ctrl+C disconnects\n"
    "Commands for the running client (the window or --headless) of this user:\n"
    "       corvexvpn --status [--json]       state, location, engine, server, time, speeds\n"
    "       corvexvpn --connect [LOCATION|optimal]\n"
    "       corvexvpn --disconnect\n"
    "       corvexvpn --set NAME VALUE        protection off|on_drop|always, allow_lan on|off,\n"
    "                                         auto_reconnect on|off, auto_connect on|off,\n"
    "                                         launch_at_login on|off, language en|ru|es|ua\n"
    "Exit codes of the commands: 0 done, 2 refused (a bad command, location, setting or value;\n"
    "the reason is printed), 3 no client is running.\n"
    "Exit codes of --headless: 0 disconnected, 2 no such location, 3 every node failed or the\n"
    "connection was lost, 4 the helper is needed or another client or user holds the VPN,\n"
    "5 (the window) no display, 6 the firewall refused the leak protection.\n";

}  // namespace

std::optional<int> RunRemoteStart(const base::CommandLine& command_line, const std::string& class_name) {
  // Help wins over a command: "--help --disconnect" prints the text, sends nothing and gives 0.
  if (command_line.HasSwitch("help")) {
    std::fputs(kHelp, stdout);
    return kRemoteDone;
  }
  std::string usage_error;
  const std::optional<RemoteCommand> command = RemoteCommandFrom(command_line, &usage_error);
  // No command means one of two things, told apart by |usage_error|: empty when the switches ask
  // for none, filled when they ask for one wrongly.
  if (!command) {
    if (usage_error.empty()) return std::nullopt;
    std::fprintf(stderr, "corvexvpn: %s (corvexvpn --help)\n", usage_error.c_str());
    return kRemoteRefused;
  }
  const auto reply = sys::SendToWindow(class_name, RemoteCommandLine(*command), kAnswerWaitMs);
  if (!reply) {
    std::fprintf(stderr,
                 "corvexvpn: no CorvexVPN client of yours is running (start it: corvexvpn, or "
                 "corvexvpn --headless)\n");
    return kRemoteNoClient;
  }
  const auto answer = ParseRemoteAnswer(*reply);
  // Something did reply here, but not in the form RemoteAnswer writes, so the code is 2 and not
  // the 3 of a missing client.
  if (!answer) {
    std::fprintf(stderr, "corvexvpn: the running client does not take commands (an older version?)\n");
    return kRemoteRefused;
  }
  // A successful answer goes to stdout without a prefix, so the output of "--status --json" can be
  // piped straight into a parser. Other answers go to stderr under the program's name. The
  // client's code is returned unchanged.
  std::fprintf(answer->first == kRemoteDone ? stdout : stderr, "%s%s\n",
               answer->first == kRemoteDone ? "" : "corvexvpn: ", answer->second.c_str());
  return answer->first;
}
