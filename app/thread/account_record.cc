/*
 * Turns the account service's JSON answer into an AccountRecord and builds the activation request
 * body in two spellings, which carry the same seven members and differ only in layout and member
 * order.
 */
#include "app/thread/account_record.h"

#include "util/json_text.h"

bool ParseAccountRecord(const std::string& text, AccountRecord* record) {
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) return false;
  // An absent member reads as null and fails its type check, so the field keeps its earlier value:
  // {"token":"t"} replaces the token and leaves user_id as it was.
  if (root["user_id"].isInt()) record->user_id = root["user_id"].asInt();
  if (root["token"].isString()) record->token = root["token"].asString();
  if (root["user_name"].isString()) record->user_name = root["user_name"].asString();
  if (root["user_passwd"].isString()) record->user_passwd = root["user_passwd"].asString();
  return true;
}

std::string ActivationBodyDictionary(const std::string& machine_id, const std::string& os_ver,
                                     const std::string& country, const std::string& os_lang) {
  Json::Value body;
  body["app_uuid"] = machine_id;
  body["os_name"] = "win";
  body["os_ver"] = os_ver;
  body["country"] = country;
  body["os_lang"] = os_lang;
  body["app_type"] = "402";
  body["dev_model"] = "pc";
  return CompactJson(body);
}

std::string ActivationBodyConcatenated(const std::string& machine_id, const std::string& os_ver,
                                       const std::string& country, const std::string& os_lang) {
  // Members go out in the order written here, with a blank on both sides of the colon, which
  // CompactJson would not produce.
  return "{\"app_uuid\" : \"" + machine_id + "\",\"os_name\" : \"win\",\"os_ver\" : \"" + os_ver +
         "\",\"country\" : \"" + country + "\",\"os_lang\" : \"" + os_lang +
         "\",\"app_type\" : \"402\",\"dev_model\" : \"pc\"}";
}
