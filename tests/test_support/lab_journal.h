#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace testing_support {

// The running lab backend's journal and fault switches (lab/up's state).
class LabBackend {
 public:
  LabBackend();   // clears the journal and every fault
  ~LabBackend();  // clears the faults again

  std::vector<Json::Value> Journal() const;
  std::vector<Json::Value> JournalFor(const std::string& path) const;
  // Sets the fault of |path|, e.g. {"mode":"garbage"} or {"mode":"code","code":10204}.
  void SetFault(const std::string& path, const Json::Value& fault);
  // What the configuration host serves as proxy_ip.json.
  void SetProxyIpList(const std::string& json) const;
  // The server list the backend answers with (its built-in one otherwise).
  void SetServerList(const std::string& json) const;
  // The update feed the update host serves (a 404 otherwise).
  void SetAppcast(const std::string& xml) const;
  std::string ca_file() const { return state_ + "/ca.pem"; }

 private:
  std::string state_;
  Json::Value faults_;
};

// Base of the tests that talk to the lab: libcurl initialised, deployment
// settings trusting the lab CA, and the journal and faults cleared.
class LabTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  LabBackend lab_;
};

// The header value a journal entry recorded, empty when absent.
std::string JournalHeader(const Json::Value& entry, const std::string& name);

}  // namespace testing_support
