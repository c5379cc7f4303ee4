/*
 * Copies the start's switches into process globals. The flags count by presence alone, the list
 * name is taken as it stands, and the protocol and address are converted or checked first.
 */
#include "app/switches.h"

#include <cstdlib>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "util/text.h"

bool g_enable_sandbox = false;
std::string g_strServerListName;
bool g_test_all_node = false;
int g_protocol_type = 0;
std::string g_test_protocol_ip;

void ReadSwitches(const base::CommandLine& command_line) {
  g_enable_sandbox = command_line.HasSwitch("enable_sanbox");
  g_strServerListName = command_line.GetSwitchValueASCII("listName");
  g_test_all_node = command_line.HasSwitch("test_all_node");
  std::string protocol = command_line.GetSwitchValueASCII("protocol_type");
  // Without the switch the default 0 stays. Text that does not begin with a number also gives 0,
  // and "2x" gives 2.
  if (!protocol.empty()) g_protocol_type = std::atoi(protocol.c_str());
  g_test_protocol_ip = command_line.GetSwitchValueASCII("ip");
  // It becomes an engine's server address: only an IP literal will do.
  if (!g_test_protocol_ip.empty() && !sys::IsAddressLiteral(g_test_protocol_ip)) {
    LOG(WARNING) << "switch ip ignored: not an IP address";
    // After this a rejected value, such as a host name, looks the same as a switch that was not
    // given.
    g_test_protocol_ip.clear();
  }
  if (!g_test_protocol_ip.empty()) LOG(INFO) << "g_test_protocol_ip" << g_test_protocol_ip;
}
