#pragma once

#include <string>

namespace testing_support {

// Runs the calling program again inside the end-to-end lab's client
// namespace ($CORVEX_E2E_NS, default "corvex-e2e") through "ip netns exec",
// which also mounts that namespace's /sys. True when already inside; false
// when the program could not be run there.
bool RunInsideLabNamespace(char** argv);

// A bench's start inside the e2e lab: the lab's state and the client's
// under |lab_state| (kept out of /var/lib) unless the caller chose others,
// the system proxy the V2Ray runs set in a keyfile of the lab's, then
// RunInsideLabNamespace. The lab's state folder, or empty when the program
// could not be run inside.
std::string EnterLabAsBench(char** argv, const char* lab_state);

}  // namespace testing_support
