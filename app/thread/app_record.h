#pragma once

#include <string>

// The application record every analytics event carries: filled at start,
// completed when the device account and the public address are known.
// Shared by the UI thread and workers 0 and 2 under one lock.
struct ApplicationRecord {
  std::string nonce;
  bool non_organic = false;
  std::string user_id;
  std::string remote_addr;
  std::string media_source;
  std::string activated_at;
  std::string app_package_name;
  std::string campaign_id;
  std::string user_name;
  std::string user_passwd;
  std::string app_ver_code;
  std::string app_type;
  std::string app_ver_name;
  std::string app_name;
  std::string language;
  std::string country;
  std::string channel;
  std::string ip;
  std::string platform;
  std::string device_id;
  std::string os;
  std::string os_ver;
  std::string device_name;
};

// A copy taken under the lock.
ApplicationRecord GetApplicationRecord();
// Start-up's filling (application, locale, machine and system texts).
void FillApplicationRecord();
// The device account, with "activated at" = now in local time.
void SetRecordAccount(int user_id, const std::string& user_name, const std::string& user_passwd);
void SetRecordPublicIp(const std::string& ip);
