/*
 * Keeps small JSON records as files in one folder that is worked out anew on each call. Reading
 * turns a missing, empty or unusable file into an empty object, so callers need no error path.
 * Writing goes through a temporary file beside the target, so a failed write leaves the previous
 * record in place.
 */
#include "platform/sys/state_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/run_dir.h"
#include "platform/sys/user_dirs.h"

namespace sys {

std::string StateDirectory() {
  if (const char* dir = std::getenv("CORVEX_STATE_DIR"); dir && *dir) return dir;
  if (RunsAsRoot()) return "/var/lib/corvexvpn";
  const std::string own = UserFolder("XDG_STATE_HOME", ".local/state");
  return own.empty() ? "/var/lib/corvexvpn" : own;
}

Json::Value ReadStateFile(const std::string& name) {
  const std::string path = StateDirectory() + "/" + name;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  Json::Value value(Json::objectValue);
  if (s.empty()) return value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool parsed = false;
  try {
    // The parser can throw as well as return false, and a document such as [1,2] parses but is no
    // object. Each of these leaves |parsed| false and takes the damaged path.
    parsed = reader->parse(s.data(), s.data() + s.size(), &value, &errors) && value.isObject();
  } catch (const std::exception&) {
  }
  if (parsed) return value;
  // The next write replaces the file: keep what it held for inspection.
  std::error_code ec;
  std::filesystem::copy_file(path, path + ".damaged", std::filesystem::copy_options::overwrite_existing, ec);
  LOG(WARNING) << "state file " << name << " is damaged (kept as " << name << ".damaged); starting from empty";
  // A fresh object, since |value| may hold part of what was parsed.
  return Json::Value(Json::objectValue);
}

bool RemoveStateFile(const std::string& name) {
  const std::string path = StateDirectory() + "/" + name;
  return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

bool WriteStateFile(const std::string& name, const Json::Value& value, Lifetime lifetime) {
  const std::string dir = StateDirectory();
  if (!EnsurePrivateDirectory(dir)) return false;
  const std::string path = dir + "/" + name;
  const std::string temp = path + ".tmp";
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  // The rename runs only after the whole text was written. Both names are in the same folder, so
  // it stays within one file system and readers meet either the old or the new document.
  return WritePrivateFile(temp, Json::writeString(builder, value) + "\n",
                          lifetime == Lifetime::kAcrossRestarts ? Sync::kYes : Sync::kNo) &&
         std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace sys
