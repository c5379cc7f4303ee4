// corvexdata: maintenance tool for support engineers.
//   corvexdata [--deploy FILE] decrypt [--key K] [FILE]
//   corvexdata [--deploy FILE] encrypt [--key K] [FILE]
//   corvexdata [--deploy FILE] call [--short] [--insecure] URL BODY
//   corvexdata [--deploy FILE] serverlist FILE [--delays d0,d1,...]
//   corvexdata [--deploy FILE] v2ray DESCRIPTOR [--config-out FILE]
//   corvexdata openvpn-config TEMPLATE_FILE HOST PORT PROTO [--obscure-key K] [--cipher-line L]
//   corvexdata machine-id
//   corvexdata lang build SRC_DIR OUT_FILE
//   corvexdata lang dump FILE CODE
// Bad input gets one line on standard error and exit code 2.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cdatamgr.h"
#include "app/deploy_settings.h"
#include "app/lang.h"
#include "app/thread/downloadtask.h"
#include "helper/helper_client.h"
#include "ov/openvpn/ovpn_config.h"
#include "ov/v2ray_glue/v2ray_config.h"
#include "platform/sys/net_guard.h"
#include "tools/lang_sources.h"
#include "util/cipher.h"
#include "util/device_identity.h"
#include "util/json_text.h"
#include "util/text.h"

namespace {

// Call alone also returns 1, for a transfer that failed although the command line was good.
constexpr int kBadInput = 2;

// Returns the exit code, so that a command can report and leave in one statement: return
// Fail(...).
int Fail(const std::string& message) {
  std::cerr << "corvexdata: " << message << "\n";
  return kBadInput;
}

int Usage() {
  return Fail(
      "usage: corvexdata [--deploy FILE] (decrypt|encrypt) [--key K] [FILE] | "
      "call [--short] [--insecure] URL BODY | serverlist FILE [--delays d0,d1,...] | "
      "v2ray DESCRIPTOR [--config-out FILE] | "
      "openvpn-config TEMPLATE_FILE HOST PORT PROTO [--obscure-key K] [--cipher-line L] | machine-id | "
      "lang build SRC_DIR OUT_FILE | "
      "lang dump FILE CODE | "
      "helper OPERATION [--socket PATH] | netstate");
}

// An empty path means standard input. Only a file that cannot be opened gives nullopt; an empty
// file gives an empty string, so callers that need content must check for that themselves.
std::optional<std::string> ReadInput(const std::string& path) {
  std::stringstream text;
  if (path.empty()) {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  text << in.rdbuf();
  return text.str();
}

// With "abc\r\n" the last kept character is at 2, and the erase starts at 3. If the whole string
// is in the set, find_last_not_of returns npos, the + 1 wraps to 0, and the string ends up empty.
std::string TrimTrailing(std::string s, const char* set) {
  s.erase(s.find_last_not_of(set) + 1);
  return s;
}

// The key comes from the deployment settings unless --key replaces it, and without a file name the
// input is standard input. A --key with no value after it, a second file name or an unknown option
// ends in the usage text.
int Cipher(bool decrypt, const std::vector<std::string>& args) {
  std::string key = GetDeploySettings().body_key;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      key = args[++i];
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  auto input = ReadInput(file);
  if (!input) return Fail("cannot read " + file);
  if (decrypt) {
    std::string text = TrimAnswer(*input);
    std::string plain = util::AesDecryptFromBase64(text, key);
    // The decryption reports failure as an empty string, so an empty result cannot be told from a
    // failed one and both are refused.
    if (plain.empty()) return Fail("the input is not Base64 text or does not decrypt with this key");
    std::cout << plain << "\n";
  } else {
    // The line end that decrypt printed (or an editor added) is not data.
    std::string text = TrimTrailing(*input, "\n\r");
    if (text.empty()) return Fail("nothing to encrypt");
    std::cout << util::AesEncryptToBase64(text, key) << "\n";
  }
  return 0;
}

// One signed POST exactly as the client sends it; prints the libcurl code
// and the decrypted answer.
int Call(const std::vector<std::string>& args) {
  // Options may stand before, between or after the two positional arguments. An unknown option is
  // counted as positional, so it normally makes the count wrong and leads to the usage text.
  bool short_set = false, insecure = false;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "--short")
      short_set = true;
    else if (a == "--insecure")
      insecure = true;
    else
      rest.push_back(a);
  }
  if (rest.size() != 2) return Usage();
  if (insecure) {
    // Works on a copy and stores it back whole, so the other settings keep their values. This has
    // to happen before the post below is sent.
    DeploySettings settings = GetDeploySettings();
    settings.verify_backend_tls = false;
    SetDeploySettings(settings);
  }
  // This start value is what gets printed if the send returns without setting a code.
  int code = kNoTransferCode;
  std::string answer;
  std::string raw = short_set ? SendShortSignedPost(rest[0], rest[1], &code) : SendSignedPost(rest[0], rest[1], &code);
  TakeAnswer(raw, &answer);
  sys::ReleaseCurl();
  std::cout << "curl_code=" << code << "\n" << answer << "\n";
  // Only the transfer decides the exit code; the content of the answer does not change it.
  return code == 0 ? 0 : 1;
}

// Starting from an array value makes an empty list print as [] and not as null.
Json::Value IntArray(const std::vector<int32_t>& values) {
  Json::Value array(Json::arrayValue);
  for (int32_t v : values) array.append(v);
  return array;
}

Json::Value ConfigJson(const ServerConfig& c) {
  Json::Value v;
  v["template_id"] = c.template_id;
  v["cipher_line"] = c.cipher_line;
  v["obscure_key"] = c.obscure_key;
  v["udp"] = IntArray(c.udp_ports);
  v["tcp"] = IntArray(c.tcp_ports);
  return v;
}

// Stands in for the client's window: CDataMgr hands over its rows through this callback, and they
// are kept in the order of the calls.
struct ViewCollector : CDataMgr::Delegete {
  Json::Value rows{Json::arrayValue};
  void AddServerItem(const ServerEntry& e, bool selected) override {
    Json::Value row;
    row["country"] = e.country;
    row["group"] = e.group;
    row["host"] = e.host;
    row["name_id"] = e.name_id;
    row["selected"] = selected;
    rows.append(row);
  }
};

// What the client makes of a server list (plain JSON, or an encrypted
// sdata.dat), as one JSON document.
// What one V2Ray plugin descriptor becomes: its seven fields, and with
// --config-out the configuration file the engine would write for it.
int V2ray(const std::vector<std::string>& args) {
  // One argument is the descriptor alone, three add the option and its file. Two would be an
  // option without its value, or a stray word.
  if (args.empty() || args.size() == 2 || args.size() > 3 || (args.size() == 3 && args[1] != "--config-out")) {
    return Usage();
  }
  const PluginDescriptor d = ParsePluginDescriptor(args[0]);
  Json::Value out;
  out["ip"] = d.ip;
  out["port"] = d.port;
  out["plugin"] = d.plugin;
  out["outbound"] = d.outbound;
  out["quicHeader"] = d.quicHeader;
  out["mode"] = d.mode;
  out["host"] = d.host;
  if (args.size() == 3) {
    const DeploySettings& deploy = GetDeploySettings();
    V2raySettings settings;
    ApplyDescriptor(d, &settings);
    // The credentials come from the deployment settings; the descriptor supplies only the values
    // that ApplyDescriptor copies.
    settings.credentials = {deploy.vmess_user_id, deploy.socks_user, deploy.socks_pass, deploy.quic_key};
    std::string text, error;
    // The text is built before the output is opened, because opening truncates: a refused
    // descriptor leaves an existing file as it was. The JSON is printed last, so a failure here
    // prints none.
    if (!BuildV2rayConfig(settings, &text, &error)) return Fail("no configuration for it: " + error);
    std::ofstream file(args[2], std::ios::binary | std::ios::trunc);
    if (!(file << text)) return Fail("cannot write " + args[2]);
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  std::printf("%s\n", Json::writeString(writer, out).c_str());
  return 0;
}

// The configuration file the OpenVPN engine would write for a node, as
// written (CR LF kept), or the reason it would refuse the attempt.
int OpenVpnConfig(const std::vector<std::string>& args) {
  if (args.size() < 4) return Usage();
  ov::ConfigInput input;
  std::string cipher_line;
  // After the four positional arguments everything comes in pairs of option and value, hence the
  // step of 2. An option at the end without its value is refused.
  for (size_t i = 4; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    if (args[i] == "--obscure-key") {
      input.obscure_key = args[i + 1];
    } else if (args[i] == "--cipher-line") {
      cipher_line = args[i + 1];
    } else {
      return Usage();
    }
  }
  auto template_text = ReadInput(args[0]);
  if (!template_text) return Fail("cannot read " + args[0]);
  if (template_text->empty()) return Fail(args[0] + " is empty");
  char* end = nullptr;
  const long port = std::strtol(args[2].c_str(), &end, 10);
  // The whole argument must be a number: "443x" stops at the x and is refused. A number too large
  // for long comes back as the limit of long and fails the range check. What passes fits uint16_t,
  // so the cast below loses nothing.
  if (args[2].empty() || *end != '\0' || port < 1 || port > 65535) return Fail("PORT must be 1 to 65535");
  input.template_text = *template_text;
  input.server_ip = args[1];
  input.server_port = static_cast<uint16_t>(port);
  input.protocol = args[3];
  input.extra_lines = ov::OpenVpnExtraLines(cipher_line, std::string());
  std::string text;
  // The result is a reason for refusal, so here a value means failure and an empty optional means
  // that the text was written.
  if (auto reason = ov::RenderConfigText(input, &text)) return Fail("refused: " + *reason);
  std::cout << text;
  return 0;
}

int ServerList(const std::vector<std::string>& args) {
  if (args.empty() || args.size() == 2 || args.size() > 3 || (args.size() == 3 && args[1] != "--delays")) {
    return Usage();
  }
  auto input = ReadInput(args[0]);
  if (!input) return Fail("cannot read " + args[0]);
  std::string text = *input;
  // The first character chooses the form: "{" means plain JSON, anything else is taken as Base64
  // of the encrypted list. A failed decryption is not reported here but by the JSON check that
  // follows.
  if (text.empty() || text[0] != '{') {
    text = util::AesDecryptFromBase64(TrimAnswer(text), GetDeploySettings().body_key);
  }
  Json::Value root;
  // The parsed value serves only as a check for a clear message; CDataMgr gets the text and parses
  // it itself.
  if (!ParseJsonText(text, &root) || !root.isObject()) return Fail(args[0] + " is not a server list");
  std::vector<int32_t> delays;
  if (args.size() == 3) {
    for (const auto& piece : util::SplitText(args[2], ',')) {
      char* end = nullptr;
      long d = std::strtol(piece.c_str(), &end, 10);
      // "10,,20" and a trailing comma both give an empty piece, which strtol alone would read as
      // 0, so empty pieces are refused separately.
      if (piece.empty() || *end != '\0') return Fail("--delays takes whole numbers separated by commas");
      delays.push_back(static_cast<int32_t>(d));
    }
  }

  // The manager is given a pointer to the view, so the view is declared first and therefore
  // destroyed last.
  ViewCollector view;
  CDataMgr data(&view);
  data.ParseServerList(text);
  // Empty only when --delays was not given, since a split gives at least one piece and empty
  // pieces were refused above. One of the two branches must run before PopulateView.
  if (delays.empty()) {
    data.BuildGroups();  // unranked: groups in list order
  } else {
    data.ApplyPingResults(delays);
  }
  data.PopulateView();

  Json::Value out;
  out["region"] = data.region();
  out["banned"]["free"] = data.free_banned();
  out["banned"]["iap"] = data.iap_banned();
  out["banned"]["vip"] = data.vip_banned();
  out["user_ip"] = data.user_ip();
  out["connect_priority"] = IntArray(data.connect_priority());
  out["free_config"] = ConfigJson(data.free_config());
  out["vip_config"] = ConfigJson(data.vip_config());
  out["entries"] = Json::Value(Json::arrayValue);
  for (const auto& e : data.entries()) {
    Json::Value v;
    v["service_type"] = e.service_type;
    v["host"] = e.host;
    v["city"] = e.city;
    v["country"] = e.country;
    v["server_load"] = e.server_load;
    v["is_recommend"] = e.recommended;
    v["name_id"] = e.name_id;
    v["group"] = e.group;
    v["vip"] = e.vip;
    v["delay"] = e.delay;
    // The score is worked out from the entry at this point, after any delays were applied.
    v["score"] = CDataMgr::NodeScore(e);
    out["entries"].append(v);
  }
  out["groups"] = Json::Value(Json::objectValue);
  for (const auto& [key, group] : data.all_groups()) {
    Json::Value hosts(Json::arrayValue);
    for (const auto& n : group.nodes) hosts.append(n.host);
    out["groups"][key] = hosts;
  }
  out["view"] = view.rows;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  writer["emitUTF8"] = true;
  std::cout << Json::writeString(writer, out) << "\n";
  return 0;
}

int Lang(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "build") {
    std::string error;
    auto languages = ReadLangSources(args[1], &error);
    if (!languages) return Fail(error);
    // Opened only after the sources were read without error, so a bad source line does not
    // truncate an existing output file.
    std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
    const std::string bytes = BuildLangFile(*languages);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return Fail("cannot write " + args[2]);
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "dump") {
    auto bytes = ReadInput(args[1]);
    if (!bytes) return Fail("cannot read " + args[1]);
    auto codes = ListLangCodes(*bytes);
    if (!codes) return Fail(args[1] + " is not a language file or is damaged");
    // The client falls back to English; a dump shows only the language asked for.
    if (std::find(codes->begin(), codes->end(), args[2]) == codes->end()) {
      return Fail("no language \"" + args[2] + "\" in " + args[1]);
    }
    LangTable table;
    if (!ReadLangBytes(*bytes, args[2], &table)) return Fail(args[1] + " is damaged");
    // Prints the same form that ReadLangSources takes, an id, a tab and the text, so a dump can be
    // compared with its source.
    for (const auto& [id, text] : table) std::cout << id << "\t" << util::ToNarrow(text) << "\n";
    return 0;
  }
  return Usage();
}

// Asks corvexvpn-helper for one of its operations and prints the answer:
// whether the helper is there and lets this user in, for support.
int Helper(const std::vector<std::string>& args) {
  // Given to Connect and again to Call, not shared between them.
  constexpr int kHelperTimeoutMs = 30000;
  std::string socket_path = helper::kDefaultSocket;
  if (args.size() == 3 && args[1] == "--socket") {
    socket_path = args[2];
  } else if (args.size() != 1) {
    return Usage();
  }
  // The name is looked up before connecting, so a misspelt operation is reported even when no
  // helper is running.
  const auto op = helper::OpByName(args[0]);
  if (!op) return Fail("no helper operation \"" + args[0] + "\"");
  helper::HelperClient client;
  std::string error;
  if (!client.Connect(socket_path, kHelperTimeoutMs, &error)) return Fail(error);
  const auto response = client.Call(*op, kHelperTimeoutMs);
  // No response at all and a response that carries an error are kept apart, because the second
  // shows that the helper was reached.
  if (!response) return Fail("the helper did not answer");
  if (!response->ok) return Fail("the helper says: " + response->error);
  std::cout << CompactJson(response->result) << "\n";
  return 0;
}

}  // namespace

// Takes off --deploy, loads the settings, then picks the command by name. The settings must be
// loaded first because several commands read them through GetDeploySettings.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string deploy = DefaultDeploySettingsPath();
  if (args.size() >= 2 && args[0] == "--deploy") {
    deploy = args[1];
    // A file named by the user must be readable. The default path is not probed, so its absence is
    // not reported here.
    std::ifstream probe(deploy);
    if (!probe) return Fail("cannot read " + deploy);
    args.erase(args.begin(), args.begin() + 2);
  }
  LoadDeploySettings(deploy);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  // With the command name removed, args[0] in each handler is the first argument of its own.
  args.erase(args.begin());
  if (command == "decrypt" || command == "encrypt") return Cipher(command == "decrypt", args);
  // Extra arguments make this test fail and fall through to the usage text at the end.
  if (command == "machine-id" && args.empty()) {
    std::cout << util::GetMachineId() << "\n";
    return 0;
  }
  if (command == "lang") return Lang(args);
  if (command == "call") return Call(args);
  if (command == "serverlist") return ServerList(args);
  if (command == "v2ray") return V2ray(args);
  if (command == "openvpn-config") return OpenVpnConfig(args);
  if (command == "helper") return Helper(args);
  if (command == "netstate" && args.empty()) {
    // What the client holds of the resolver and the routes, recorded and as
    // the system shows it.
    std::cout << sys::NetGuard().Describe();
    return 0;
  }
  return Usage();
}
