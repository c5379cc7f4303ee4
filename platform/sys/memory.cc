/*
 * Has glibc trim its heap, asking for no padding at the top.
 */
#include "platform/sys/memory.h"

#include <malloc.h>

namespace sys {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace sys
