#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;

namespace ui {

// The skin archive: a ZIP held in memory (the executable's resource 102
// "ZIPRES"), read by path. Paths use either separator ("skin\skin.xml" and
// "skin/skin.xml" are the same file) and match case-sensitively. UI thread
// only (libzip keeps state per archive).
class SkinArchive {
 public:
  // |bytes| must outlive the archive. Bytes that are no ZIP archive give an
  // empty one (logged), which holds nothing.
  explicit SkinArchive(std::string_view bytes);
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  bool valid() const { return archive_ != nullptr; }
  bool Holds(std::string_view path) const;
  // The file's bytes; nothing when the archive does not hold it or it cannot
  // be read (logged).
  std::optional<std::string> Read(std::string_view path) const;

  // The archive's form of |path|: "/" separators, no leading one.
  static std::string Normalize(std::string_view path);

 private:
  zip_t* archive_ = nullptr;
};

}  // namespace ui
