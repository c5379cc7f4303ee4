/*
 * Steers the lab backend and reads back what it recorded, entirely through files in one state
 * directory. Constructing LabBackend empties the journal and the faults, the setters rewrite whole
 * files, and the journal readers parse the file afresh at each call. LabTest holds a LabBackend,
 * so each test starts from that cleared state before SetUp points the deployment settings at the
 * lab's CA.
 */
#include "tests/test_support/lab_journal.h"

#include "app/deploy_settings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testing_support {

namespace {
// The end-to-end lab runs with a state directory of its own.
std::string LabState() {
  const char* state = std::getenv("CORVEX_LAB_STATE");
  // An unset and an empty variable both fall back to the built-in directory.
  return state && *state ? state : CORVEX_LAB_STATE;
}
}  // namespace

LabBackend::LabBackend() : state_(LabState()), faults_(Json::objectValue) {
  // Opening with trunc is enough to empty the file; the temporary closes at the end of the
  // statement.
  std::ofstream(state_ + "/journal.jsonl", std::ios::trunc);
  std::ofstream(state_ + "/faults.json", std::ios::trunc) << "{}";
}

LabBackend::~LabBackend() {
  std::ofstream(state_ + "/faults.json", std::ios::trunc) << "{}";
  // Removing an override that was never set just fails, and the result is ignored.
  std::remove((state_ + "/proxy_ip.json").c_str());
  std::remove((state_ + "/servers.json").c_str());
  std::remove((state_ + "/appcast.xml").c_str());
}

void LabBackend::SetServerList(const std::string& json) const {
  std::ofstream(state_ + "/servers.json", std::ios::trunc) << json;
}

void LabBackend::SetAppcast(const std::string& xml) const {
  std::ofstream(state_ + "/appcast.xml", std::ios::trunc) << xml;
}

void LabBackend::SetProxyIpList(const std::string& json) const {
  std::ofstream(state_ + "/proxy_ip.json", std::ios::trunc) << json;
}

std::vector<Json::Value> LabBackend::Journal() const {
  std::vector<Json::Value> entries;
  std::ifstream in(state_ + "/journal.jsonl");
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value entry;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A line that does not parse, such as one still being written, is skipped.
    if (reader->parse(line.data(), line.data() + line.size(), &entry, &errors)) entries.push_back(entry);
  }
  return entries;
}

std::vector<Json::Value> LabBackend::JournalFor(const std::string& path) const {
  std::vector<Json::Value> out;
  for (const auto& e : Journal()) {
    if (e["path"].asString() == path) out.push_back(e);
  }
  return out;
}

void LabBackend::SetFault(const std::string& path, const Json::Value& fault) {
  // Faults add up: setting one for /a and then one for /b writes both, while a second one for /a
  // replaces the first.
  faults_[path] = fault;
  Json::StreamWriterBuilder writer;
  std::ofstream(state_ + "/faults.json", std::ios::trunc) << Json::writeString(writer, faults_);
}

void LabTest::SetUp() {
  DeploySettings settings = DeploySettings::Defaults();
  settings.backend_ca_file = lab_.ca_file();
  SetDeploySettings(settings);
}

void LabTest::TearDown() { SetDeploySettings(DeploySettings::Defaults()); }

std::string JournalHeader(const Json::Value& entry, const std::string& name) {
  for (const auto& h : entry["headers"]) {
    // A header is a [name, value] pair; the name must match in case too, and the first match wins.
    if (h[0].asString() == name) return h[1].asString();
  }
  return std::string();
}

}  // namespace testing_support
