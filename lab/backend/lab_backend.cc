/*
 * Answers the client's API from files in the state directory and from account tables held in
 * memory. Handle is the one way in: it looks up a fault for the path, decrypts the body, checks
 * the signature, picks a method by path, bends the finished reply as the fault demands, encrypts
 * it and writes the journal. The other methods take no lock of their own and rely on Handle's.
 * Accounts, sessions and login tasks end with the process, while activated devices survive in
 * devices.json. Settings, faults and lists are read from disk on each use, so an edit needs no
 * restart.
 */
#include "lab/backend/lab_backend.h"

#include <chrono>
#include <fstream>
#include <random>

#include "lab/backend/lab_crypto.h"
#include "util/json_text.h"
#include "util/md5.h"
#include "util/text.h"

namespace lab {
namespace {

// Names match by exact case, as the map compares plain strings. An absent header reads as empty
// and so adds nothing to the signed text.
std::string Header(const LabRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

Json::Value ErrorAnswer(int code, const std::string& message) {
  Json::Value v;
  v["code"] = code;
  v["msg"] = message;
  return v;
}

}  // namespace

Backend::Backend(LabConfig config) : config_(std::move(config)) {}

Json::Value Backend::TakeFault(const std::string& path) {
  const std::string text = util::ReadFileText(config_.state_dir + "/faults.json");
  // The whole text is compared, so even a change of white space restarts the counts.
  if (text != faults_text_) {  // new switches: their use counts start again
    faults_text_ = text;
    fault_uses_.clear();
  }
  Json::Value faults;
  // The isObject test has to come before the lookup, because jsoncpp does not accept a key lookup
  // on an array or a plain value.
  if (!ParseJsonText(text, &faults) || !faults.isObject() || !faults[path].isObject()) {
    return Json::Value();
  }
  Json::Value fault = faults[path];
  // "times": the fault applies to that many requests, then the path recovers.
  int uses = fault_uses_[path]++;
  if (fault.isMember("times") && uses >= fault["times"].asInt()) return Json::Value();
  return fault;
}

std::string Backend::CheckSignature(const LabRequest& r, const std::string& plain) {
  // The digest covers the decrypted text, so decryption has to come first. An empty body still
  // needs the digest of the empty string, in lower-case hex.
  if (Header(r, "X-Request-Digest") != Md5Hex(plain)) return "bad digest";
  // Names and values are joined in exactly this order with no separators, and the client must
  // build the same string; a moved or renamed part ends in "bad signature".
  const std::string text = "apk_sign" + config_.body_key + "app_package_name" + Header(r, "X-App-Package-Name") +
                           "app_ver_code" + Header(r, "X-App-Ver-Code") + "app_ver_name" + Header(r, "X-App-Ver-Name") +
                           "nonce" + Header(r, "X-Nonce") + "auth_appkey" + config_.sign_key;
  if (Header(r, "X-Auth-Token") != Sha1Hex(text)) return "bad signature";
  if (Header(r, "X-App-Type") != "402") return "bad app type";
  return std::string();
}

// A known app_uuid gets its stored record back, so repeated activation keeps the same user id,
// token and password.
Json::Value Backend::Activate(const Json::Value& body) {
  const std::string uuid = body.isObject() && body["app_uuid"].isString() ? body["app_uuid"].asString() : "";
  if (uuid.empty()) return ErrorAnswer(10001, "app_uuid missing");
  Json::Value devices;
  const std::string path = config_.state_dir + "/devices.json";
  if (!ParseJsonText(util::ReadFileText(path), &devices) || !devices.isObject())
    devices = Json::Value(Json::objectValue);
  if (!devices.isMember(uuid)) {
    Json::Value record;
    // The number of devices stored so far gives the id: the first device gets 100000, the second
    // 100001. Removing entries from the file by hand can therefore make an id repeat.
    record["user_id"] = 100000 + static_cast<int>(devices.size());
    std::mt19937 rng(std::random_device{}());
    // Two eight-digit hex fields fill 16 characters, and the last byte holds the terminator.
    char secret[17];
    std::snprintf(secret, sizeof secret, "%08x%08x", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
    record["token"] = "tok-" + std::string(secret);
    record["user_name"] = "u" + std::to_string(record["user_id"].asInt());
    record["user_passwd"] = secret;
    devices[uuid] = record;
    // The temporary stream closes at the end of the statement, so the record is written out before
    // the answer is built.
    std::ofstream(path, std::ios::trunc) << CompactJson(devices);
  }
  // This is a copy, so the "code" added below does not reach devices.json.
  Json::Value answer = devices[uuid];
  answer["code"] = 0;
  return answer;
}

// Reads the file anew on each call. A missing file, a missing name or a value that is not an
// integer gives the fallback.
int Backend::LabSetting(const char* name, int fallback) {
  Json::Value settings;
  if (!ParseJsonText(util::ReadFileText(config_.state_dir + "/lab_settings.json"), &settings) || !settings.isObject() ||
      !settings[name].isInt()) {
    return fallback;
  }
  return settings[name].asInt();
}

Json::Value Backend::AccountView(const std::string& email, const std::string& oauth_token) {
  // Callers pass an e-mail that already has an account; for an unknown one, operator[] would
  // quietly create an empty account.
  const Account& account = accounts_[email];
  // Addresses that start with "vip" hold an active subscription in the lab.
  const bool vip = email.rfind("vip", 0) == 0;
  const Json::Int64 now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Json::Value v;
  v["code"] = 0;
  v["vip"]["product_id"] = vip ? "lab.vip.month" : "";
  v["vip"]["product_name"] = vip ? "Monthly" : "";
  v["vip"]["status"] = vip ? 1 : 0;
  v["vip"]["effective_at_ms"] = vip ? Json::Int64(now - 86400000) : Json::Int64(0);
  // The subscription runs from one day ago to 30 days ahead. 30 is widened first because 30 *
  // 86400000 is 2592000000, more than a 32-bit int holds.
  v["vip"]["expire_at_ms"] = vip ? Json::Int64(now + Json::Int64(30) * 86400000) : Json::Int64(0);
  v["vip"]["auto_renew_status"] = vip ? 1 : 0;
  v["social"]["uid"] = account.uid;
  v["social"]["nickname"] = email.substr(0, email.find('@'));
  v["social"]["avatar"] = "";
  v["social"]["email"] = email;
  v["social"]["current_bind_count"] = static_cast<int>(account.bound_devices.size());
  v["social"]["max_bind_count"] = LabSetting("max_bind_count", 3);
  v["social"]["oauth_token"] = oauth_token;
  return v;
}

Json::Value Backend::Signup(const Json::Value& body) {
  const std::string email = body.get("platform_uid", "").asString();
  const std::string password = body.get("platform_token", "").asString();
  if (email.find('@') == std::string::npos || password.size() < 8) return ErrorAnswer(10002, "bad input");
  if (accounts_.count(email)) return ErrorAnswer(10000, "already registered");
  // User ids and login suffixes draw on the same counter: after a first sign-up takes 1, the next
  // login becomes "task-2" and "oauth-2".
  accounts_[email] = Account{password, next_id_++, {}};
  // Signing up opens no session, hence the empty token; the client still has to log in.
  Json::Value answer = AccountView(email, "");
  answer["task"]["task_id"] = "";
  answer["task"]["task_status"] = 0;
  return answer;
}

Json::Value Backend::Login(const Json::Value& body) {
  const std::string email = body.get("platform_uid", "").asString();
  auto it = accounts_.find(email);
  if (it == accounts_.end()) return ErrorAnswer(10001, "no such account");
  if (it->second.password != body.get("platform_token", "").asString()) {
    return ErrorAnswer(10003, "wrong password");
  }
  const int device = body.get("user_id", 0).asInt();
  // A device that is already bound may sign in again at the limit. With a limit of 3 and devices
  // 1, 2 and 3 bound, device 2 passes and device 4 gets 10204.
  if (!it->second.bound_devices.count(device) &&
      static_cast<int>(it->second.bound_devices.size()) >= LabSetting("max_bind_count", 3)) {
    return ErrorAnswer(10204, "bound-device limit");
  }
  it->second.bound_devices.insert(device);
  const std::string suffix = std::to_string(next_id_++);
  LoginTask task{email, "oauth-" + suffix, 0};
  login_tasks_["task-" + suffix] = task;
  // The session counts from here on, before the status poll reports the task as done. Earlier
  // sessions of the account stay open.
  sessions_[task.oauth_token] = email;
  Json::Value answer;
  answer["code"] = 0;
  answer["social_uid"] = "social-" + std::to_string(it->second.uid);
  answer["task_id"] = "task-" + suffix;
  answer["oauth_token"] = task.oauth_token;
  return answer;
}

Json::Value Backend::OAuthStatus(const Json::Value& body) {
  auto it = login_tasks_.find(body.get("task_id", "").asString());
  if (it == login_tasks_.end()) return ErrorAnswer(10005, "no such task");
  // The task completes after the configured number of polls.
  const bool done = ++it->second.polls >= LabSetting("status_polls", 1);
  Json::Value answer =
      AccountView(it->second.email, sessions_.count(it->second.oauth_token) ? it->second.oauth_token : std::string());
  answer["task"]["task_id"] = it->first;
  answer["task"]["task_status"] = done ? 1 : 2;
  return answer;
}

Json::Value Backend::Session(const std::string& oauth_token) {
  // ErrorAnswer serves success too, as it only builds a code and a message. The 401 is a field of
  // the JSON; the HTTP status stays 200.
  return sessions_.count(oauth_token) ? ErrorAnswer(200, "signed in") : ErrorAnswer(401, "no session");
}

Json::Value Backend::Logout(const Json::Value& body, const std::string& oauth_token) {
  auto it = sessions_.find(oauth_token);
  if (it == sessions_.end()) return ErrorAnswer(401, "no session");
  // Frees the device's place under the bind limit. This must precede the erase below, which
  // invalidates the iterator that supplies the e-mail.
  accounts_[it->second].bound_devices.erase(body.get("user_id", 0).asInt());
  sessions_.erase(it);
  Json::Value answer = ErrorAnswer(0, "signed out");
  answer["user_id"] = body.get("user_id", 0).asInt();
  return answer;
}

Json::Value Backend::AccountStatus(const std::string& oauth_token) {
  auto it = sessions_.find(oauth_token);
  if (it == sessions_.end()) return ErrorAnswer(401, "no session");
  return AccountView(it->second, oauth_token);
}

namespace {

// A template's id as the lists give it: its name and a tag of its content.
// A client keeps a cached template for as long as its id stays the same, so
// a changed template (another lab start's CA, an edited file) must be a new
// id, as a provider's is.
std::string TaggedTemplateId(const std::string& dir, const std::string& name) {
  const std::string text = util::ReadFileText(dir + "/" + name);
  // A missing or empty template keeps its bare name, and a request for it then ends in "no such
  // template".
  return text.empty() ? name : name + "." + util::Md5Hex(text).substr(0, 8);
}

// Walks the whole list recursively and rewrites ids in place, at whatever depth they appear.
void TagTemplateIds(const std::string& dir, Json::Value* v) {
  if (v->isArray()) {
    for (auto& item : *v) TagTemplateIds(dir, &item);
    return;
  }
  if (!v->isObject()) return;
  for (const auto& key : v->getMemberNames()) {
    Json::Value& member = (*v)[key];
    // An id with a dot is left alone, because TemplateFor reads what follows the last dot as the
    // tag; one with a slash would be refused there anyway.
    const bool plain_name = member.isString() && member.asString().find_first_of("./") == std::string::npos;
    if (key == "template_id" && plain_name) {
      member = TaggedTemplateId(dir, member.asString());
    } else {
      TagTemplateIds(dir, &member);
    }
  }
}

// The template a requested id names: "NAME" as it stands, or "NAME.TAG" while
// TAG is the current content's; empty for anything else.
std::string TemplateFor(const std::string& dir, const std::string& id) {
  // The id becomes part of a file path, so anything that could lead out of the templates directory
  // is turned away.
  if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return std::string();
  const size_t dot = id.rfind('.');
  const std::string name = id.substr(0, dot);
  // The tag is computed afresh from the file and the whole id compared, so an id from before an
  // edit finds nothing. Without a dot, name is the whole id and no comparison takes place.
  if (dot != std::string::npos && TaggedTemplateId(dir, name) != id) return std::string();
  return util::ReadFileText(dir + "/" + name);
}

}  // namespace

Json::Value Backend::ServerList() {
  // A test may put its own list in the state directory.
  std::string text = util::ReadFileText(config_.state_dir + "/servers.json");
  // An empty file in the state directory counts as absent and gives way to the configured list.
  if (text.empty()) text = util::ReadFileText(config_.servers_file);
  Json::Value list;
  if (!ParseJsonText(text, &list)) return ErrorAnswer(500, "no server list");
  TagTemplateIds(config_.templates_dir, &list);
  return list;
}

LabAnswer Backend::Handle(const LabRequest& r) {
  // Held for the whole request, so requests are handled one at a time. A fault's delay is only
  // reported in the answer and not waited out here, where it would hold up the others.
  std::lock_guard<std::mutex> lock(mutex_);
  LabAnswer answer;
  // Taken before the checks, so a request that is later rejected also uses up one of the fault's
  // "times".
  const Json::Value fault = TakeFault(r.path);
  answer.delay_ms = fault.get("delay_ms", 0).asInt();

  std::string plain;
  std::string verdict;
  if (r.method == "POST" && !r.body.empty()) {
    auto decrypted = DecryptBody(r.body, config_.body_key);
    if (!decrypted) verdict = "body does not decrypt";
    plain = decrypted.value_or(std::string());
  }
  // Everything but the statistics beacon and the two plain GET services
  // (configuration host, public-IP lookup) is signed and encrypted.
  const bool beacon = r.path == "/mms/analytics/v1/stat";
  const bool appcast = r.path == "/windows/downloads/corvex/appcast.xml";
  const bool plain_service = r.path == "/windows/config/proxy_ip.json" || r.path == "/json" || appcast;
  // A failed decryption keeps its own verdict; checking the empty text left behind would report a
  // bad digest instead.
  if (verdict.empty() && r.method == "POST" && !beacon) verdict = CheckSignature(r, plain);

  Json::Value reply;
  // While this stays empty, the JSON in reply is what gets sent.
  std::string text_reply;  // an answer that is not JSON (a template)
  const std::string template_prefix = "/mms/config/v2/files/";
  if (plain_service) {
    if (appcast) {
      // The update feed a test put in place; none is a 404, as before a first release.
      text_reply = util::ReadFileText(config_.state_dir + "/appcast.xml");
      if (text_reply.empty()) {
        answer.status = 404;
        reply = ErrorAnswer(404, "no appcast");
      }
    } else if (r.path == "/json") {
      reply["query"] = "198.51.100.23";
      // The parse in the condition already fills reply from the file; the branch only supplies an
      // empty proxy list when that fails.
      reply["status"] = "success";
    } else if (!ParseJsonText(util::ReadFileText(config_.state_dir + "/proxy_ip.json"), &reply)) {
      reply["win"]["proxylist"] = Json::Value(Json::arrayValue);
    }
  } else if (!verdict.empty()) {
    answer.status = 403;
    reply = ErrorAnswer(403, verdict);
  } else {
    Json::Value body;
    ParseJsonText(plain, &body);
    if (r.path == "/mms/account/v2/activate") {
      reply = Activate(body);
    } else if (r.path == "/mms/serverlist/v2/servers_list") {
      reply = ServerList();
    } else if (r.path.rfind(template_prefix, 0) == 0) {
      text_reply = TemplateFor(config_.templates_dir, r.path.substr(template_prefix.size()));
      if (text_reply.empty()) reply = ErrorAnswer(404, "no such template");
    } else if (r.path == "/mms/account/v2/oauth/signup") {
      reply = Signup(body);
    } else if (r.path == "/mms/account/v2/oauth/login") {
      reply = Login(body);
    } else if (r.path == "/mms/account/v2/oauth/status") {
      reply = OAuthStatus(body);
    } else if (r.path == "/mms/account/v2/oauth/session") {
      reply = Session(Header(r, "X-OAuth-Token"));
    } else if (r.path == "/mms/account/v2/oauth/logout") {
      reply = Logout(body, Header(r, "X-OAuth-Token"));
    } else if (r.path == "/mms/account/v2/status") {
      reply = AccountStatus(Header(r, "X-OAuth-Token"));
    } else if (beacon || r.path == "/mms/report/v2/connection" || r.path == "//mms/analytics/v2/events") {
      reply = ErrorAnswer(0, "recorded");
    } else {
      answer.status = 404;
      reply = ErrorAnswer(404, "unknown path");
    }
  }

  // Faults apply after the request has taken effect: a login answered with "close" has still bound
  // the device and opened a session.
  const std::string mode = fault.get("mode", "").asString();
  if (mode == "code") reply = ErrorAnswer(fault.get("code", 1).asInt(), "fault");
  std::string plain_answer = text_reply.empty() ? CompactJson(reply) : text_reply;
  // Replaced before encryption, so the client decrypts it properly and fails at the JSON.
  // "garbage" below replaces the encrypted body, so the client fails at the Base64.
  if (mode == "non_json") plain_answer = "<html>not json</html>";
  answer.body = plain_service ? plain_answer : EncryptBody(plain_answer, config_.body_key);
  if (mode == "garbage") answer.body = "%%% not base64 %%%";
  if (mode == "empty") answer.body.clear();
  if (mode == "no_answer") answer.action = LabAnswer::Action::kNoAnswer;
  if (mode == "close") answer.action = LabAnswer::Action::kClose;
  if (mode == "http_error") answer.status = fault.get("status", 500).asInt();
  // The journal gets the readable answer, so "garbage" and "empty" do not show in it, while a
  // status set by "http_error" does.
  Journal(r, plain, answer, plain_answer, verdict.empty() ? "ok" : verdict);
  return answer;
}

void Backend::Journal(const LabRequest& r, const std::string& plain, const LabAnswer& answer,
                      const std::string& plain_answer, const std::string& verdict) {
  Json::Value entry;
  entry["time_ms"] = static_cast<Json::Int64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  entry["local_addr"] = r.local_addr;
  entry["method"] = r.method;
  entry["path"] = r.path;
  entry["query"] = r.query;
  Json::Value headers(Json::arrayValue);
  // Pairs in an array keep repeated header names, which an object would merge.
  for (const auto& [name, value] : r.headers) {
    Json::Value h(Json::arrayValue);
    h.append(name);
    h.append(value);
    headers.append(h);
  }
  entry["headers"] = headers;
  entry["body"] = plain;
  entry["verdict"] = verdict;
  entry["status"] = answer.status;
  entry["answer"] = plain_answer;
  // Handle's lock keeps entries of parallel requests from mixing. The stream closes here, so the
  // line is in the file before the client gets its answer.
  std::ofstream(config_.state_dir + "/journal.jsonl", std::ios::app) << CompactJson(entry) << "\n";
}

}  // namespace lab
