#pragma once

#include <optional>
#include <string>

// The delay to |host| in milliseconds from one system ping, 1001 when the
// output names no time; the ICMP echo probe when ping cannot be started.
int PingHost(const std::string& host);

// The time text of one chunk of ping output: the text before the first "ms",
// after its last "=" ("time=48ms" gives "48").
std::optional<std::string> ParsePingChunk(const std::string& chunk);

// What the echo probe makes of its four requests.
int IcmpProbeResult(int replies, int timeouts, bool fourth_replied, int fourth_delay_ms);
// Four ICMP echo requests on a raw socket; -1 when the host cannot be resolved
// or no socket can be opened.
int IcmpEchoProbe(const std::string& host);
