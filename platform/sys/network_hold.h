#pragma once

namespace sys {

// A program's start keeps its own traffic back while it puts the network
// back in order (the packet filter a killed run left would drop it, and
// the window's first frame comes first): from HoldNetwork to ReleaseNetwork,
// every request and probe waits in WaitForNetwork.
void HoldNetwork();
void ReleaseNetwork();
void WaitForNetwork();

}  // namespace sys
