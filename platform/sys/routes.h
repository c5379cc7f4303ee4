#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace sys::routes {

// The client's routes live in tables of their own, each consulted by a rule
// placed after one that asks the main table for everything but its default
// route: the local network's routes and a tunnel's own stay in charge, and
// nothing in the main table is ever replaced or removed. Each route also
// carries a protocol number, for support's eyes.
inline constexpr int kIpv6BlockProtocol = 92;  // IPv6 kept off the open link
inline constexpr int kDropBlockProtocol = 93;  // traffic blocked after a drop
inline constexpr int kIpv6BlockTable = 5192;
inline constexpr int kDropBlockTable = 5193;

// The words of one "ip" command that adds a route or a rule; the same words
// with "del" for "add" take it away again.
using Command = std::vector<std::string>;

// What refuses IPv6 beyond the local network: a blackhole default in its
// table.
std::vector<Command> Ipv6BlockCommands();
// What refuses everything but |servers| (IP literals; each kept on the main
// table, whatever its way out becomes) and the local network, IPv4 and IPv6.
std::vector<Command> DropBlockCommands(const std::vector<std::string>& servers);

// Runs each command; the ones that were made, in order. One the system
// refuses (an identical route or rule exists already) is not made, so it is
// never undone either.
std::vector<Command> Make(const std::vector<Command>& commands, bool* all_made);
// Takes away what Make made, last first.
void Undo(const std::vector<Command>& made);
// The record's form of made commands, and back. Read back, a command that
// is not one of the forms above is left out.
Json::Value ToJson(const std::vector<Command>& made);
std::vector<Command> FromJson(const Json::Value& record);

// What the system shows of the routes of |protocol| and the rules to its table.
std::string Show(int protocol);

}  // namespace sys::routes
