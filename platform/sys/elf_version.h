#pragma once

#include <cstddef>
#include <string>

namespace sys {

// Reads the named section of a 64-bit ELF file when its size is between 1
// and |max_size| bytes; this is how our binaries carry their version.
bool ReadElfSection(const std::string& path, const std::string& name, size_t max_size, std::string* contents);

}  // namespace sys
