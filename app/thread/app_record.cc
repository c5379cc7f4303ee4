/*
 * Keeps one process-wide description of the application, the device and its account.
 * FillApplicationRecord sets the application and device part, SetRecordAccount and
 * SetRecordPublicIp set the rest, and neither part overwrites the other, so they may run in any
 * order. Every access takes g_record_mutex.
 */
#include "app/thread/app_record.h"

#include <mutex>

#include "platform/sys/locale.h"
#include "platform/sys/os_version.h"
#include "util/device_identity.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {
std::mutex g_record_mutex;
ApplicationRecord g_record;
}  // namespace

// Returns a copy made under the lock, so a reader gets a consistent record that later updates
// don't change.
ApplicationRecord GetApplicationRecord() {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  return g_record;
}

void FillApplicationRecord() {
  const sys::LocaleInfo locale = sys::GetLocaleInfo();
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_record.app_name = "WinVPNCorvex";
  g_record.app_package_name = "Corvex";
  g_record.app_type = "402";
  g_record.app_ver_name = util::ToNarrow(util::GetOwnVersionText());
  g_record.language = locale.language;
  g_record.country = locale.country;
  g_record.platform = "win";
  g_record.device_id = util::GetMachineId();
  g_record.os = util::ToNarrow(util::GetOsVersionName());
  g_record.os_ver = util::ToNarrow(util::GetOsVersionWithBuild());
  g_record.device_name = sys::GetBiosSystemVersion();
}

void SetRecordAccount(int user_id, const std::string& user_name, const std::string& user_passwd) {
  // Formatted before the lock is taken, to keep the locked part short. This is the time of the
  // call, so loading a stored account also renews activated_at.
  const std::string now = util::FormatLocalTime(std::stoll(util::GetEpochMillisText()));
  std::lock_guard<std::mutex> lock(g_record_mutex);
  // The record holds the id as text: 42 becomes "42".
  g_record.user_id = std::to_string(user_id);
  g_record.user_name = user_name;
  g_record.user_passwd = user_passwd;
  g_record.activated_at = now;
}

void SetRecordPublicIp(const std::string& ip) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_record.ip = ip;
}
