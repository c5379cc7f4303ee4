#pragma once

#include <map>
#include <optional>
#include <string>

// Language text sources: one "<code>.tsv" per language in a folder, each
// line "id<TAB>text" (UTF-8); blank lines and lines starting with "#" are
// skipped. A malformed line is an error naming the file and line.
std::optional<std::map<std::string, std::map<int, std::string>>> ReadLangSources(const std::string& dir,
                                                                                 std::string* error);
