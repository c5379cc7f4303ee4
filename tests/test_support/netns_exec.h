#pragma once

namespace testing_support {

// Runs the calling program again inside the end-to-end lab's client
// namespace ($CORVEX_E2E_NS, default "corvex-e2e") through "ip netns exec",
// which also mounts that namespace's /sys. True when already inside; false
// when the program could not be run there.
bool RunInsideLabNamespace(char** argv);

}  // namespace testing_support
