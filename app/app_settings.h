#pragma once

#include "app/protection_policy.h"

#include <string>
#include <vector>

// The data directory (settings, account files): the executable's directory
// followed by "/data/" when it can be written, else the user's own
// configuration folder ($XDG_CONFIG_HOME/corvexvpn/).
std::wstring GetDataDir();

// Maps a Windows locale identifier onto the interface languages we ship.
std::wstring LanguageForLocaleId(int locale_id);

// The user settings kept in "corvex.cfg" in the data directory.
class AppSettings {
 public:
  static AppSettings* Instance();

  // Reads the file; any fault leaves the fields as they were and returns
  // false. A member of the wrong type is skipped.
  bool Load();
  // Replaces the file; true when it could be written.
  bool Save();
  // |lan| when set, otherwise the language of the system locale.
  std::wstring GetLanguage() const;

  // The settings document, also usable without the data directory.
  bool LoadFromText(const std::string& text);
  std::string ToText() const;

  bool loaded = false;
  std::wstring lan;
  std::string channel;
  int log = -1;
  // The leak protection: nothing leaves outside the tunnel while a
  // connection is wanted (on_drop), or also without one (always). A file
  // of an earlier version says "block_on_drop" instead: true is on_drop.
  ProtectionMode protection = ProtectionMode::kOnDrop;
  // The protection lets the local networks through.
  bool allow_lan = true;
  // Name servers of the user's own (address literals), used instead of the
  // ones the tunnel brings; empty: the tunnel's.
  std::vector<std::string> dns_servers;
  // A connection that was up and is lost is brought back.
  bool auto_reconnect = true;
  // Once the list is loaded, the client connects to the last location.
  bool auto_connect = false;
  // The session starts the client, hidden (an autostart entry of the user's).
  bool launch_at_login = false;
  // The location of the last connection the user asked for; empty: Optimal.
  std::string last_location;

  // Overrides the directory (tests); empty means GetDataDir().
  std::wstring data_dir_override;

 private:
  std::wstring DataDir() const;
};
