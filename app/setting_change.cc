/*
 * Applies a setting in a fixed order: change the shared AppSettings, save it, then tell the
 * controller if it has a part in it. A failed save is logged and does not stop the rest, so the
 * new value still holds for this run. The login entry differs: the system is changed first, and
 * the setting follows only if that worked.
 */
#include "app/setting_change.h"

#include "app/app_settings.h"
#include "app/connection_controller.h"
#include "app/lang.h"
#include "platform/base/logging.h"
#include "platform/sys/autostart.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// |what| serves the warning's text alone. The callers get no result and carry on after a failed
// save.
void Keep(AppSettings* settings, const char* what) {
  if (!settings->Save()) LOG(WARNING) << "settings: the " << what << " setting could not be saved";
}

}  // namespace

void ChangeProtection(ConnectionController* controller, ProtectionMode mode) {
  AppSettings* settings = AppSettings::Instance();
  settings->protection = mode;
  Keep(settings, "leak protection");
  // SetProtection takes the mode and the local network choice together. This function and
  // ChangeAllowLan each pass the stored value of the other one, so changing one does not reset the
  // other.
  controller->SetProtection(mode, settings->allow_lan);
  LOG(INFO) << "settings: leak protection: " << ProtectionModeName(mode);
}

void ChangeAllowLan(ConnectionController* controller, bool on) {
  AppSettings* settings = AppSettings::Instance();
  settings->allow_lan = on;
  Keep(settings, "local network");
  controller->SetProtection(settings->protection, on);
  LOG(INFO) << "settings: the local network through the leak protection: " << (on ? "allowed" : "blocked");
}

void ChangeAutoReconnect(ConnectionController* controller, bool on) {
  AppSettings* settings = AppSettings::Instance();
  settings->auto_reconnect = on;
  Keep(settings, "reconnect");
  controller->SetAutoReconnect(on);
  LOG(INFO) << "settings: reconnect automatically: " << (on ? "on" : "off");
}

// Takes no controller: the value matters at the next start, and a running connection has nothing
// to follow.
void ChangeAutoConnect(bool on) {
  AppSettings* settings = AppSettings::Instance();
  settings->auto_connect = on;
  Keep(settings, "connect at start");
  LOG(INFO) << "settings: connect when the client starts: " << (on ? "on" : "off");
}

bool ChangeLaunchAtLogin(bool on) {
  const std::string entry =
      sys::autostart::EntryText("CorvexVPN", util::ToNarrow(util::GetModulePath()), "--minimized");
  // Returning here keeps the setting in step with the entry that is really in place. The text is
  // built for both cases, although turning the entry off means removing it.
  if (!sys::autostart::Set(kAutostartEntry, on, entry)) return false;
  AppSettings* settings = AppSettings::Instance();
  settings->launch_at_login = on;
  Keep(settings, "start at login");
  LOG(INFO) << "settings: start at login: " << (on ? "on, " : "off, ") << sys::autostart::EntryPath(kAutostartEntry);
  return true;
}

void ChangeLanguageSetting(ConnectionController* controller, const std::string& code) {
  AppSettings* settings = AppSettings::Instance();
  settings->lan = util::ToWide(code);
  LoadLanguage(util::ToWide(util::GetSharedDataDirectory() + "/lang.lang"), settings->lan);
  Keep(settings, "language");
  // The controller is given CurrentLanguage(), not |code|, so this has to come after the new texts
  // are loaded.
  controller->set_language(CurrentLanguage());
}
