/*
 * Reads a folder of <code>.tsv files into one map from language code to numbered texts, the input
 * for BuildLangFile. The first malformed line ends the whole read, so callers get every language
 * or none.
 */
#include "tools/lang_sources.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

std::optional<std::map<std::string, std::map<int, std::string>>> ReadLangSources(const std::string& dir,
                                                                                 std::string* error) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *error = "cannot read the folder " + dir;
    return std::nullopt;
  }
  std::map<std::string, std::map<int, std::string>> languages;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The size test also skips a file named just ".tsv", which would give an empty code.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".tsv") != 0) continue;
    const std::string code = name.substr(0, name.size() - 4);
    const std::string path = dir + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches an editor's.
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      size_t tab = line.find('\t');
      char* end = nullptr;
      long id = tab == std::string::npos ? -1 : std::strtol(line.c_str(), &end, 10);
      if (tab == std::string::npos || end != line.c_str() + tab || id < 0 || line.size() - tab - 1 > 0xffff) {
        *error = path + ":" + std::to_string(number) + ": expected \"id<TAB>text\"";
        ok = false;
        break;
      }
      // A repeated id keeps its last text. The language itself is created here, so a file with
      // only comments adds none.
      languages[code][static_cast<int>(id)] = line.substr(tab + 1);
    }
    // Leaves by break, not return, so that closedir still runs.
    if (!ok) break;
  }
  closedir(d);
  if (!ok) return std::nullopt;
  if (languages.empty()) {
    *error = "no <code>.tsv files in " + dir;
    return std::nullopt;
  }
  return languages;
}
