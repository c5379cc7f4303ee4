#include "platform/ui/skin_archive.h"

#include <zip.h>

#include "platform/base/logging.h"

namespace ui {

namespace {

// No layout or image comes near this; a larger entry is a damaged archive.
constexpr zip_uint64_t kMaxEntryBytes = 64u << 20;

}  // namespace

SkinArchive::SkinArchive(std::string_view bytes) {
  // libzip takes no bytes for an archive without entries; here it means the
  // executable carries no skin.
  if (bytes.empty()) {
    LOG(ERROR) << "skin archive missing";
    return;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source) {
    // No whole-archive check at open (it reads every entry's header, the
    // whole archive, before the first window): each read checks its entry,
    // its size and its CRC.
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) zip_source_free(source);
  }
  if (!archive_) LOG(ERROR) << "skin archive unreadable: " << zip_error_strerror(&error);
  zip_error_fini(&error);
}

SkinArchive::~SkinArchive() {
  if (archive_) zip_discard(archive_);
}

std::string SkinArchive::Normalize(std::string_view path) {
  std::string name(path);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const size_t first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string() : name.substr(first);
}

bool SkinArchive::Holds(std::string_view path) const {
  const std::string name = Normalize(path);
  return archive_ && !name.empty() && zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_GUESS) >= 0;
}

std::optional<std::string> SkinArchive::Read(std::string_view path) const {
  const std::string name = Normalize(path);
  if (!archive_ || name.empty()) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive_, name.c_str(), ZIP_FL_ENC_GUESS, &stat) != 0) return std::nullopt;
  if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > kMaxEntryBytes) {
    LOG(ERROR) << "skin archive: " << name << " has no usable size";
    return std::nullopt;
  }
  zip_file_t* file = zip_fopen_index(archive_, stat.index, 0);
  if (!file) {
    LOG(ERROR) << "skin archive: cannot open " << name << ": " << zip_strerror(archive_);
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(stat.size), '\0');
  const zip_int64_t got = zip_fread(file, bytes.data(), stat.size);
  // libzip checks the entry's CRC only once a read meets its end.
  char past_end;
  const zip_int64_t end = zip_fread(file, &past_end, 1);
  zip_fclose(file);
  if (got != static_cast<zip_int64_t>(stat.size) || end != 0) {
    LOG(ERROR) << "skin archive: " << name << " is damaged";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ui
