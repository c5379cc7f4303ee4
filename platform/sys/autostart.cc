#include "platform/sys/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/logging.h"
#include "platform/sys/user_dirs.h"

namespace sys::autostart {
namespace {

constexpr char kFolder[] = "autostart";

// An Exec argument: quoted, with the characters freedesktop.org reserves
// inside quotes escaped by a backslash, and "%" doubled (a field code).
std::string ExecArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// Every line of the file is one key: a name or path with a line break in
// it would start another.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

}  // namespace

std::string EntryText(const std::string& name, const std::string& program, const std::string& argument) {
  // The value of an Exec key is itself a string: its backslashes escaped
  // once more.
  std::string exec;
  for (char c : OneLine(ExecArgument(program) + " " + ExecArgument(argument))) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  return "[Desktop Entry]\nType=Application\nName=" + OneLine(name) + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::string EntryPath(const std::string& file_name) {
  const std::string base = BaseFolder("XDG_CONFIG_HOME", ".config");
  return base.empty() ? std::string() : base + "/" + kFolder + "/" + file_name;
}

bool Set(const std::string& file_name, bool on, const std::string& text) {
  const std::string path = EntryPath(file_name);
  if (path.empty()) {
    LOG(WARNING) << "autostart: neither XDG_CONFIG_HOME nor HOME is set";
    return false;
  }
  std::error_code error;
  if (!on) {
    if (std::filesystem::remove(path, error) || !error) return true;
    LOG(WARNING) << "autostart: " << path << " cannot be removed: " << error.message();
    return false;
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    if (!out) {
      LOG(WARNING) << "autostart: " << temp << " cannot be written";
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    LOG(WARNING) << "autostart: " << path << " cannot be written: " << std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace sys::autostart
