#pragma once

namespace sys {

// Gives the pages the allocator holds free back to the system. Costs about
// a millisecond; meant for the moment a large piece of work has ended.
void ReturnFreedMemory();

}  // namespace sys
