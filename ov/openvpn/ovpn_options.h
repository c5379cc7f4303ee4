#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ov {

// The longest configuration line the engine reads in one piece, line feed
// included: it reads lines into a 256-byte buffer, so a longer line would
// come out as two.
constexpr size_t kMaxOptionLineBytes = 255;

// One line split into words exactly as the engine's option parser splits it:
// blanks separate words; "…" and '…' quote; a backslash escapes a blank, a
// double quote or a backslash outside single quotes; a word starting with '#'
// or ';' ends the line. Nothing (not even an empty list) on a line the parser
// rejects (any other escape, an unterminated quote).
std::optional<std::vector<std::string>> SplitOptionLine(const std::string& line);

// The reason the configuration |text| must not be run, or nothing when every
// directive in it is one a client profile legitimately carries. The engine
// runs as root: anything that runs or loads code, reads or writes a file of
// the profile's choosing, or opens the management channel is refused, whatever
// its spelling (quotes, escapes, a byte-order mark, a leading "--", an
// over-long line the engine would split). Certificates and keys only inline.
std::optional<std::string> CheckConfigText(const std::string& text);

// The same, and the profile is a client's: "client" (or "pull" with
// "tls-client"), a protocol that connects rather than listens, routes only
// through the tunnel's own gateway. What the engine runs as root passes this.
std::optional<std::string> CheckClientProfile(const std::string& text);

// |text| (one that passed the checks) with "nobind" last: the engine binds
// no local port, whatever "port" says.
std::string WithNoBind(const std::string& text);

}  // namespace ov
