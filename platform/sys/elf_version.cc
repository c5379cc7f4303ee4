/*
 * Opens an ELF file, checks its header, loads the section headers and their name table, then walks
 * them for the wanted name. The output is written only on success.
 */
#include "platform/sys/elf_version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace sys {
namespace {

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

}  // namespace

bool ReadElfSection(const std::string& path, const std::string& name, size_t max_size, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Elf64_Ehdr eh;
  if (!ReadAt(in, 0, &eh, sizeof eh)) return false;
  // A file with no section headers also stops here, since every index is at or above a count of 0;
  // this keeps the lookup of the name table in bounds.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return false;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // The size comes from the file, so it is capped at 1 MiB before memory is allocated.
  if (names.sh_size > (1u << 20)) return false;
  std::string table(names.sh_size, '\0');
  if (!ReadAt(in, names.sh_offset, table.data(), table.size())) return false;

  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_name >= table.size() || table.c_str() + sh.sh_name != name) continue;
    // The first section of that name decides; NOBITS sections have no bytes in the file.
    if (sh.sh_size < 1 || sh.sh_size > max_size || sh.sh_type == SHT_NOBITS) return false;
    std::string data(sh.sh_size, '\0');
    if (!ReadAt(in, sh.sh_offset, data.data(), data.size())) return false;
    *contents = std::string(data.c_str());
    return true;
  }
  return false;
}

}  // namespace sys
