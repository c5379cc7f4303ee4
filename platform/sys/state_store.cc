#include "platform/sys/state_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/logging.h"

namespace sys {

std::string StateDirectory() {
  const char* dir = std::getenv("CORVEX_STATE_DIR");
  return dir && *dir ? dir : "/var/lib/corvexvpn";
}

Json::Value ReadStateFile(const std::string& name) {
  std::ifstream in(StateDirectory() + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string s = text.str();
  std::string errors;
  try {
    if (!s.empty() && (!reader->parse(s.data(), s.data() + s.size(), &value, &errors) || !value.isObject())) {
      LOG(WARNING) << "state file " << name << " is damaged; starting from empty";
      value = Json::Value(Json::objectValue);
    }
  } catch (const std::exception&) {
    LOG(WARNING) << "state file " << name << " is damaged; starting from empty";
    value = Json::Value(Json::objectValue);
  }
  return value.isObject() ? value : Json::Value(Json::objectValue);
}

bool WriteStateFile(const std::string& name, const Json::Value& value) {
  const std::string dir = StateDirectory();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + "/" + name;
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    out << Json::writeString(builder, value) << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace sys
