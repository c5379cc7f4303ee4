#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace base {
class CommandLine;
}

// What a later start asks of the running client (`corvexvpn --status`,
// `--connect`, `--disconnect`, `--set`), how it travels (one line of words
// over the main window class's endpoint) and how the answer reads. Plain
// text work: no sockets, no session.
struct RemoteCommand {
  enum class Verb { kStatus, kConnect, kDisconnect, kSet };
  Verb verb = Verb::kStatus;
  bool json = false;        // status: as one JSON object
  std::string location;     // connect: a country code or "optimal"
  std::string name, value;  // set
  bool operator==(const RemoteCommand&) const = default;
};

// Exit codes of a start that sends a command.
inline constexpr int kRemoteDone = 0;
inline constexpr int kRemoteRefused = 2;  // a bad command, an unknown location or setting
inline constexpr int kRemoteNoClient = 3;

// The command a start's switches ask for; nothing when they ask none.
// |usage_error| says what is wrong with one that is malformed (the start
// then exits kRemoteRefused).
std::optional<RemoteCommand> RemoteCommandFrom(const base::CommandLine& command_line, std::string* usage_error);
// The command as one line, and back: nothing for a line that is not one.
std::string RemoteCommandLine(const RemoteCommand& command);
std::optional<RemoteCommand> ParseRemoteCommandLine(const std::string& line);

// The answer: an exit code, then the text for the terminal.
std::string RemoteAnswer(int code, const std::string& text);
// Nothing for an answer that is not one.
std::optional<std::pair<int, std::string>> ParseRemoteAnswer(const std::string& answer);

// What `--status` shows.
struct ClientStatus {
  std::string state;     // idle, connecting, connected, reconnecting
  std::string location;  // the chosen location ("Optimal Location" or its group)
  std::string engine;    // OpenVPN UDP, OpenVPN TCP, IKEv2, V2Ray; empty when none
  std::string server;    // the server's address while connected
  uint64_t seconds = 0;  // connected (or reconnecting) for
  int64_t down = 0;      // bytes per second
  int64_t up = 0;
};
std::string StatusText(const ClientStatus& status, bool json);
// The terminal's forms: "HH:MM:SS", "12.3 KB/s".
std::string ClockText(uint64_t seconds);
std::string SpeedText(int64_t bytes_per_second);
