// Packs a skin folder into the archive the client embeds:
//   skinzip OUT.zip DIR PREFIX
// Every regular file under DIR becomes PREFIX/<its path under DIR>, with "/"
// separators, in name order and with a fixed time stamp (the same folder
// gives the same archive). README.md files document the folder and stay out.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.zip DIR PREFIX\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1], prefix = argv[3];
  const fs::path dir = argv[2];
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename() != "README.md") files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "skinzip: cannot read %s: %s\n", argv[2], ec.message().c_str());
    return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "skinzip: nothing to pack in %s\n", argv[2]);  // libzip would write no file
    return 1;
  }
  std::sort(files.begin(), files.end());
  fs::remove(out, ec);
  int error = 0;
  zip_t* archive = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    std::fprintf(stderr, "skinzip: cannot create %s (libzip error %d)\n", out.c_str(), error);
    return 1;
  }
  for (const auto& file : files) {
    const std::string name = (fs::path(prefix) / fs::relative(file, dir)).generic_string();
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      std::fprintf(stderr, "skinzip: cannot add %s: %s\n", file.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return 1;
    }
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 0, 0);
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "skinzip: cannot write %s: %s\n", out.c_str(), zip_strerror(archive));
    zip_discard(archive);
    return 1;
  }
  return 0;
}
