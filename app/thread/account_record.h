#pragma once

#include <string>

// The device account the activation answer carries.
struct AccountRecord {
  int user_id = 0;  // 0: not activated
  std::string token;
  std::string user_name;
  std::string user_passwd;
};

// Takes the members of |text| that have the right type into |record|; false
// (nothing taken) when the text is not a JSON object.
bool ParseAccountRecord(const std::string& text, AccountRecord* record);

// The two activation bodies: the dictionary form (members in name order, no
// blanks) and the concatenated form of the server-list task.
std::string ActivationBodyDictionary(const std::string& machine_id, const std::string& os_ver,
                                     const std::string& country, const std::string& os_lang);
std::string ActivationBodyConcatenated(const std::string& machine_id, const std::string& os_ver,
                                       const std::string& country, const std::string& os_lang);
