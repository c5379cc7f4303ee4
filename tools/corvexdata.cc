// corvexdata: maintenance tool for support engineers.
//   corvexdata [--deploy FILE] decrypt [--key K] [FILE]
//   corvexdata [--deploy FILE] encrypt [--key K] [FILE]
//   corvexdata [--deploy FILE] call [--short] [--insecure] URL BODY
//   corvexdata machine-id
//   corvexdata lang build SRC_DIR OUT_FILE
//   corvexdata lang dump FILE CODE
// Bad input gets one line on standard error and exit code 2.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/deploy_settings.h"
#include "app/lang.h"
#include "app/thread/downloadtask.h"
#include "tools/lang_sources.h"
#include "util/cipher.h"
#include "util/device_identity.h"
#include "util/text.h"

namespace {

constexpr int kBadInput = 2;

int Fail(const std::string& message) {
  std::cerr << "corvexdata: " << message << "\n";
  return kBadInput;
}

int Usage() {
  return Fail(
      "usage: corvexdata [--deploy FILE] (decrypt|encrypt) [--key K] [FILE] | "
      "call [--short] [--insecure] URL BODY | machine-id | lang build SRC_DIR OUT_FILE | "
      "lang dump FILE CODE");
}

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

std::string TrimTrailing(std::string s, const char* set) {
  s.erase(s.find_last_not_of(set) + 1);
  return s;
}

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
    std::string text = TrimTrailing(*input, "\n\r\t");
    std::string plain = util::AesDecryptFromBase64(text, key);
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
  bool short_set = false, insecure = false;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "--short") short_set = true;
    else if (a == "--insecure") insecure = true;
    else rest.push_back(a);
  }
  if (rest.size() != 2) return Usage();
  if (insecure) {
    DeploySettings settings = GetDeploySettings();
    settings.verify_backend_tls = false;
    SetDeploySettings(settings);
  }
  curl_global_init(CURL_GLOBAL_ALL);
  int code = kNoTransferCode;
  std::string answer;
  std::string raw = short_set ? SendShortSignedPost(rest[0], rest[1], &code)
                              : SendSignedPost(rest[0], rest[1], &code);
  TakeAnswer(raw, &answer);
  curl_global_cleanup();
  std::cout << "curl_code=" << code << "\n" << answer << "\n";
  return code == 0 ? 0 : 1;
}

int Lang(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "build") {
    std::string error;
    auto languages = ReadLangSources(args[1], &error);
    if (!languages) return Fail(error);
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
    for (const auto& [id, text] : table) std::cout << id << "\t" << util::ToNarrow(text) << "\n";
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string deploy = DefaultDeploySettingsPath();
  if (args.size() >= 2 && args[0] == "--deploy") {
    deploy = args[1];
    std::ifstream probe(deploy);
    if (!probe) return Fail("cannot read " + deploy);
    args.erase(args.begin(), args.begin() + 2);
  }
  LoadDeploySettings(deploy);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "decrypt" || command == "encrypt") return Cipher(command == "decrypt", args);
  if (command == "machine-id" && args.empty()) {
    std::cout << util::GetMachineId() << "\n";
    return 0;
  }
  if (command == "lang") return Lang(args);
  if (command == "call") return Call(args);
  return Usage();
}
