#include "app/setting_change.h"

#include "app/app_settings.h"
#include "app/connection_controller.h"
#include "app/lang.h"
#include "platform/base/logging.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

void Keep(AppSettings* settings, const char* what) {
  if (!settings->Save()) LOG(WARNING) << "settings: the " << what << " setting could not be saved";
}

}  // namespace

void ChangeProtection(ConnectionController* controller, ProtectionMode mode) {
  AppSettings* settings = AppSettings::Instance();
  settings->protection = mode;
  Keep(settings, "leak protection");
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

void ChangeLanguageSetting(ConnectionController* controller, const std::string& code) {
  AppSettings* settings = AppSettings::Instance();
  settings->lan = util::ToWide(code);
  LoadLanguage(util::ToWide(util::GetSharedDataDirectory() + "/lang.lang"), settings->lan);
  Keep(settings, "language");
  controller->set_language(CurrentLanguage());
}
