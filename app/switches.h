#pragma once

#include <string>

namespace base {
class CommandLine;
}

// Process-wide switch values: written once at start, before any other thread
// exists, and only read afterwards.
extern bool g_enable_sandbox;
extern std::string g_strServerListName;
extern bool g_test_all_node;
extern int g_protocol_type;
extern std::string g_test_protocol_ip;

// Reads "enable_sanbox", "listName", "test_all_node", "protocol_type" and
// "ip", in that order.
void ReadSwitches(const base::CommandLine& command_line);
