/*
 * Turns one request line into one answer: Answer parses the line, gets the session from the face
 * and hands the command to the handler for its verb, which returns text already wrapped with an
 * exit code. The handlers work on the session's own controller and data, so a command changes the
 * same state the running client uses. Settings go through the functions of setting_change, so they
 * are stored as well as applied. Connect answers right after asking for the connection, so its
 * code 0 says the request was taken, not that the tunnel is up.
 */
#include "app/remote_control.h"

#include "app/client_session.h"
#include "app/engines.h"
#include "app/lang.h"
#include "app/setting_change.h"
#include "ov/common/mainvpnmanager.h"
#include "platform/base/logging.h"
#include "platform/sys/ticks.h"

namespace {

constexpr char kOptimalWord[] = "optimal";
// Shown when Set meets an unknown name. The list is kept by hand, so a branch added to Set needs
// its name here too.
constexpr char kSettingNames[] = "protection, allow_lan, auto_reconnect, auto_connect, launch_at_login, language";

// Three outcomes: on, off, or nothing for a word that is neither, which Set turns into a refusal.
// The match is exact and lower case, so "yes" is true while "Yes" is nothing.
std::optional<bool> Switch(const std::string& value) {
  if (value == "on" || value == "true" || value == "yes" || value == "1") return true;
  if (value == "off" || value == "false" || value == "no" || value == "0") return false;
  return std::nullopt;
}

}  // namespace

std::string RemoteControl::Answer(const std::string& line) {
  const std::optional<RemoteCommand> command = ParseRemoteCommandLine(line);
  if (!command) return RemoteAnswer(kRemoteRefused, "not a request this client knows");
  // The line is parsed before this, so a malformed one is refused as such even during start-up. An
  // unset callback and a null session get the same "still starting" answer, and the handlers below
  // can rely on a session that is not null.
  ClientSession* session = face_.session ? face_.session() : nullptr;
  if (!session) return RemoteAnswer(kRemoteRefused, "the client is still starting; try again");
  // Logs the command rebuilt from its parsed form, not the raw line that came in.
  LOG(INFO) << "Another start asks: " << RemoteCommandLine(*command);
  switch (command->verb) {
    case RemoteCommand::Verb::kStatus:
      return StatusAnswer(session, command->json);
    case RemoteCommand::Verb::kConnect:
      return Connect(session, command->location);
    case RemoteCommand::Verb::kDisconnect:
      return Disconnect(session);
    case RemoteCommand::Verb::kSet:
      return Set(session, command->name, command->value);
  }
  return RemoteAnswer(kRemoteRefused, "");
}

std::string RemoteControl::StatusAnswer(ClientSession* session, bool json) const {
  ConnectionController* c = session->controller();
  ClientStatus status;
  const int state = c->engine_state();
  // Reconnecting is tested first because the engine has a state of its own meanwhile:
  // kVpnConnecting during a reconnect must read "reconnecting", not "connecting". Engine states
  // other than connected and connecting read "idle".
  status.state = c->reconnecting()         ? "reconnecting"
                 : state == kVpnConnected  ? "connected"
                 : state == kVpnConnecting ? "connecting"
                                           : "idle";
  const std::string& location = session->data()->selected_location();
  status.location = CDataMgr::IsOptimal(location) ? kOptimalLocation : location;
  // Engine and server stay empty when idle. Outside idle they can still be empty, since there may
  // be no active manager yet, or a manager with no attempt record.
  if (status.state != "idle") {
    if (VpnManager* engine = MainVpnManager::GetInstance()->GetActiveManager()) {
      status.engine = EngineName(engine->GetProtocol());
      if (const auto attempt = engine->GetAttemptRecord()) status.server = attempt->server;
    }
  }
  if (status.state == "connected" || status.state == "reconnecting") {
    // While reconnecting the clock runs from the loss, not from the original connection. Ticks are
    // milliseconds and the division drops the rest, so 61,900 ms shows as 61 seconds.
    const uint64_t since = c->reconnecting() ? c->lost_since() : c->connected_since();
    status.seconds = (sys::GetTickCount64() - since) / 1000;
  }
  // In the other states the speeds keep their zero defaults, so the sampler's last figures are not
  // shown for a lost connection.
  if (status.state == "connected") {
    status.down = c->traffic_sampler().delta_in();
    status.up = c->traffic_sampler().delta_out();
  }
  return RemoteAnswer(kRemoteDone, StatusText(status, json));
}

// Both refusals come before anything is changed, so an empty server list or an unknown location
// leaves a running connection and the selection as they were.
std::string RemoteControl::Connect(ClientSession* session, const std::string& location) {
  CDataMgr* data = session->data();
  if (data->entries().empty()) return RemoteAnswer(kRemoteRefused, "the server list has not loaded yet");
  std::string group = kOptimalLocation;
  if (location != kOptimalWord) {
    group = data->FindGroup(location);
    if (group.empty()) return RemoteAnswer(kRemoteRefused, "no location " + location + " in the list");
  }
  ConnectionController* c = session->controller();
  // Another location than the one in use: that connection ends first.
  if (c->connection_wanted()) c->OnUserDisconnect();
  data->set_selected_location(group);
  // The request carries no location, so the selection has to be stored before it. The predicate
  // agrees unconditionally.
  session->ConnectWhenReady([] { return true; });
  return RemoteAnswer(kRemoteDone, "connecting to " + group);
}

// Having nothing to end counts as done: two calls in a row both give code 0, the second with "not
// connected". The test asks whether a connection is wanted, not what state the engine is in.
std::string RemoteControl::Disconnect(ClientSession* session) {
  ConnectionController* c = session->controller();
  if (!c->connection_wanted()) return RemoteAnswer(kRemoteDone, "not connected");
  c->OnUserDisconnect();
  return RemoteAnswer(kRemoteDone, "disconnected");
}

// Each branch checks its value before it changes anything, so a refused value leaves the setting
// alone. The final answer repeats the value as it was given: "allow_lan yes" is answered with
// "allow_lan: yes", not "on".
std::string RemoteControl::Set(ClientSession* session, const std::string& name, const std::string& value) {
  ConnectionController* c = session->controller();
  const auto bad = [&] { return RemoteAnswer(kRemoteRefused, "not a value for " + name + ": " + value); };
  if (name == "protection") {
    const auto mode = ProtectionModeByName(value);
    if (!mode) return RemoteAnswer(kRemoteRefused, "protection is off, on_drop or always");
    ChangeProtection(c, *mode);
  } else if (name == "allow_lan" || name == "auto_reconnect") {
    const auto on = Switch(value);
    if (!on) return bad();
    (name == "allow_lan" ? ChangeAllowLan : ChangeAutoReconnect)(c, *on);
  } else if (name == "auto_connect") {
    const auto on = Switch(value);
    if (!on) return bad();
    ChangeAutoConnect(*on);
  } else if (name == "launch_at_login") {
    const auto on = Switch(value);
    if (!on) return bad();
    if (!ChangeLaunchAtLogin(*on)) return RemoteAnswer(kRemoteRefused, "the autostart entry could not be changed");
  } else if (name == "language") {
    bool known = false;
    for (const char* code : kInterfaceLanguages) known |= value == code;
    if (!known) return RemoteAnswer(kRemoteRefused, "language is en, ru, es or ua");
    // The face's callback replaces ChangeLanguageSetting rather than adding to it, so a face that
    // supplies one is also responsible for storing and loading the language.
    if (face_.change_language) {
      face_.change_language(value);
    } else {
      ChangeLanguageSetting(c, value);
    }
  } else {
    return RemoteAnswer(kRemoteRefused, "no setting " + name + " (settings: " + kSettingNames + ")");
  }
  return RemoteAnswer(kRemoteDone, name + ": " + value);
}
