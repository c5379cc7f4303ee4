/*
 * Runs the corvexdata executable as a child process and judges it by its exit code, standard
 * output and standard error. Each test gets its own install copy from the fixture, writes its
 * input files there and passes their paths on the command line, so no test sees another's files.
 * Results are compared as exact text or as parsed JSON, and bad input is expected to end in exit
 * code 2.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <json/json.h>

#include <algorithm>
#include <fstream>

#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace {

using testing_support::InstallCopy;
using testing_support::RunProgram;
using testing_support::RunResult;

// Death by a signal gives -1, so a crash cannot pass for the expected 0 or 2.
int ExitCode(const RunResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

class CorvexData : public testing::Test {
 protected:
  // The arguments are taken by value because the program's path is inserted in front of them.
  RunResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), install_.path("corvexdata"));
    return RunProgram(args, input);
  }
  InstallCopy install_;
};

TEST_F(CorvexData, EncryptDecryptRoundTripWithTheDeploymentKey) {
  auto enc = Run({"encrypt"}, "{\"user_id\":42}\n");
  ASSERT_EQ(ExitCode(enc), 0) << enc.err;
  install_.WriteFile("data/udata.dat", enc.out);
  auto dec = Run({"decrypt", install_.path("data/udata.dat")});
  ASSERT_EQ(ExitCode(dec), 0) << dec.err;
  EXPECT_EQ(dec.out, "{\"user_id\":42}\n");

  // Another deployment's key, from its own settings file or from --key.
  const std::string key = "00112233445566778899aabbccddeeff0011223344556677";
  // The same key given both ways must yield identical output, which holds only if encryption is
  // deterministic for a given key and text. The comparison with the deployment key then shows that
  // the override took effect.
  install_.WriteFile("other.json", "{\"body_key\":\"" + key + "\"}");
  auto other = Run({"--deploy", install_.path("other.json"), "encrypt"}, "abc");
  auto with_key = Run({"encrypt", "--key", key}, "abc");
  EXPECT_EQ(other.out, with_key.out);
  EXPECT_NE(other.out, Run({"encrypt"}, "abc").out);
  // The input "abc" had no line end and comes back with one, while the JSON text above, which had
  // its own, comes back without a second.
  EXPECT_EQ(Run({"decrypt", "--key", key}, other.out).out, "abc\n");
}

TEST_F(CorvexData, BadInputGetsOneLineAndExitCodeTwo) {
  const std::vector<std::vector<std::string>> commands = {
      {"decrypt", "/nonexistent/file"},
      {"decrypt"},  // standard input: not Base64
      {"encrypt"},  // nothing to encrypt
      {"lang", "dump", "/nonexistent", "en"},
      {"lang", "dump", install_.path("deploy.json"), "en"},  // not a language file
      {"lang", "dump", install_.path("data/lang.lang"), "de"},
      {"lang", "build", "/nonexistent", install_.path("x.lang")},
      {"--deploy", "/nonexistent.json", "machine-id"},
      {"frobnicate"},
      {},
  };
  for (const auto& command : commands) {
    // Only the bare "decrypt" gets text on standard input; the others get an empty one, which is
    // what leaves "encrypt" with nothing to do.
    auto r = Run(command, command.size() == 1 && command[0] == "decrypt" ? "not base64!" : "");
    std::string joined;
    for (const auto& c : command) joined += c + " ";
    EXPECT_EQ(ExitCode(r), 2) << joined;
    // Exactly one line end means one message per failure: neither silence nor a usage text of
    // several lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
    EXPECT_TRUE(r.out.empty()) << joined;
  }
}

TEST_F(CorvexData, LanguagePackBuildAndDump) {
  ASSERT_EQ(std::system(("mkdir -p " + install_.path("src")).c_str()), 0);
  // The file's base name becomes the language code for dump. The comment line here and the
  // carriage return in ru.tsv must both be gone from the dumped text.
  install_.WriteFile("src/en.tsv", "# comment\n100\tRefresh\n136\tOptimal Location\n");
  install_.WriteFile("src/ru.tsv", "100\tОбновить\r\n");
  auto build = Run({"lang", "build", install_.path("src"), install_.path("out.lang")});
  ASSERT_EQ(ExitCode(build), 0) << build.err;
  EXPECT_EQ(Run({"lang", "dump", install_.path("out.lang"), "ru"}).out, "100\tОбновить\n");
  EXPECT_EQ(Run({"lang", "dump", install_.path("out.lang"), "en"}).out, "100\tRefresh\n136\tOptimal Location\n");

  // Spaces in place of the tab make the line malformed. The valid en.tsv and ru.tsv are still in
  // the folder, so one bad file fails the whole build, and the message must name the file and its
  // line.
  install_.WriteFile("src/es.tsv", "100 no tab here\n");
  auto bad = Run({"lang", "build", install_.path("src"), install_.path("bad.lang")});
  EXPECT_EQ(ExitCode(bad), 2);
  EXPECT_NE(bad.err.find("es.tsv:1"), std::string::npos) << bad.err;
}

TEST_F(CorvexData, MachineIdIsStable) {
  // Two separate processes must agree, so the identifier cannot depend on anything that changes
  // from run to run.
  auto a = Run({"machine-id"});
  auto b = Run({"machine-id"});
  ASSERT_EQ(ExitCode(a), 0);
  EXPECT_EQ(a.out.size(), 33u);
  EXPECT_EQ(a.out, b.out);
}

}  // namespace

namespace {

TEST_F(CorvexData, V2rayDescriptorAndTheConfigurationItBecomes) {
  const std::string descriptor = "ss://1.2.3.4:443;plugin=vest-udp;outbound=vmess;mode=tls;host=node7;";
  auto r = Run({"v2ray", descriptor, "--config-out", install_.path("config.gen.json")});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  Json::Value doc;
  ASSERT_TRUE(Json::Reader().parse(r.out, doc));
  // From "outbound=vmess;mode=tls" the value expected here is "vmess;mode", the text up to the
  // next equals sign.
  EXPECT_EQ(doc["outbound"].asString(), "vmess;mode");
  EXPECT_EQ(doc["port"].asInt(), 443);
  std::ifstream golden(CORVEX_SOURCE_DIR "/tests/fixtures/v2ray/vmess_tls.json", std::ios::binary);
  // The generated file is compared byte for byte, so a change in spacing or member order fails
  // here as well as a change in values.
  EXPECT_EQ(install_.ReadFile("config.gen.json"), std::string(std::istreambuf_iterator<char>(golden), {}));
  // An option without its value and an output path that cannot be created both count as bad input.
  EXPECT_EQ(ExitCode(Run({"v2ray", descriptor, "--config-out"})), 2);
  EXPECT_EQ(ExitCode(Run({"v2ray", descriptor, "--config-out", "/nonexistent/dir/x.json"})), 2);
}

TEST_F(CorvexData, ServerListShowsWhatTheClientMakesOfIt) {
  const std::string list = CORVEX_SOURCE_DIR "/lab/backend/servers.json";
  // The delays stand in for live probes, which makes scores and order repeatable. The entry with
  // 5035 comes last, so a lower score is the better one.
  auto plain = Run({"serverlist", list, "--delays", "30,-2,10"});
  ASSERT_EQ(ExitCode(plain), 0) << plain.err;
  Json::Value doc;
  ASSERT_TRUE(Json::Reader().parse(plain.out, doc));
  EXPECT_EQ(doc["region"].asString(), "DEFAULT");
  ASSERT_EQ(doc["entries"].size(), 3u);
  EXPECT_EQ(doc["entries"][0]["host"].asString(), "10.77.3.2");  // best score first
  EXPECT_EQ(doc["entries"][2]["score"].asInt(), 5035);           // -2: unreachable
  EXPECT_EQ(doc["free_config"]["template_id"].asString(), "lab-free");
  EXPECT_EQ(doc["view"][0]["country"].asString(), "Optimal Location");
  EXPECT_TRUE(doc["view"][0]["selected"].asBool());
  EXPECT_EQ(doc["groups"]["NLFree"][0].asString(), "10.77.2.2");

  // The client's encrypted cache gives the same catalogue.
  std::ifstream in(list);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The same list, encrypted with the deployment key, must give identical output, so the command
  // has to accept both plain and encrypted files.
  install_.WriteFile("sdata.dat", Run({"encrypt"}, text).out);
  auto cached = Run({"serverlist", install_.path("sdata.dat"), "--delays", "30,-2,10"});
  EXPECT_EQ(cached.out, plain.out);

  // In turn: a missing file, a file that is no server list, a delay that is not a number, and the
  // option without its value.
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{"serverlist", install_.path("deploy.json") + ".missing"},
                                             {"serverlist", install_.path("data/lang.lang")},
                                             {"serverlist", list, "--delays", "1,x"},
                                             {"serverlist", list, "--delays"}}) {
    auto r = Run(bad);
    EXPECT_EQ(ExitCode(r), 2) << bad.back();
  }
}

}  // namespace

namespace {

TEST_F(CorvexData, OpenVpnConfigShowsTheFileOrTheRefusal) {
  install_.WriteFile("lab-free", "client\ndev tun\nauth-user-pass\n");
  auto r = Run({"openvpn-config", install_.path("lab-free"), "10.77.1.2", "1194", "udp", "--cipher-line",
                "cipher AES-128-GCM", "--obscure-key", "k1"});
  ASSERT_EQ(ExitCode(r), 0) << r.err;
  // The template was written with bare line feeds, yet each line is expected to end in CRLF. The
  // exact comparison also fixes the order: template first, then protocol and remote, the obscure
  // key, the cipher line and the remaining options.
  EXPECT_EQ(r.out,
            "client\r\ndev tun\r\nauth-user-pass\r\n\r\nproto udp\r\nremote 10.77.1.2 1194\r\n\r\nobscure-key k1\r\n"
            "\r\ncipher AES-128-GCM\r\n--register-dns\r\n--tap-sleep 1\r\n--set-interface-metric 10\r\n"
            "--ping-exit 40\r\n--ignore-remote-ping-rec-config\r\nconnect-retry-max 1\r\n--ping-timer-rem\r\n"
            "explicit-exit-notify 1\r\n");

  install_.WriteFile("hostile", "client\n'up' /bin/sh\n");
  // The first three try to bring in a directive that runs or loads something: quoted in the
  // template, after a line feed in the address, and in place of a cipher. The rest are port 0, a
  // missing template and a missing protocol.
  const std::vector<std::vector<std::string>> refused = {
      {"openvpn-config", install_.path("hostile"), "10.77.1.2", "1194", "udp"},
      {"openvpn-config", install_.path("lab-free"), "10.0.0.1\nup /bin/sh", "1194", "udp"},
      {"openvpn-config", install_.path("lab-free"), "10.77.1.2", "1194", "tcp", "--cipher-line", "plugin /x.so"},
      {"openvpn-config", install_.path("lab-free"), "10.77.1.2", "0", "udp"},
      {"openvpn-config", "/nonexistent", "10.77.1.2", "1194", "udp"},
      {"openvpn-config", install_.path("lab-free"), "10.77.1.2", "1194"},
  };
  for (const auto& command : refused) {
    auto bad = Run(command);
    EXPECT_EQ(ExitCode(bad), 2) << command[2];
    // A refusal must print no part of a configuration, so a caller that saves the output is not
    // left with half a file.
    EXPECT_TRUE(bad.out.empty()) << command[2];
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  }
}

TEST_F(CorvexData, NetstateShowsTheRecordNextToTheSystem) {
  testing_support::ScopedTempDir state;
  // The temporary stream closes at the end of the statement, so the record is complete on disk
  // before the child reads it.
  std::ofstream(state.file("netstate.json")) << R"({"ipv6_block": true})";
  // env sets the state folder for this child alone, keeping the machine's own record out of the
  // test; the fixture's Run has no way to pass a variable.
  const RunResult r =
      RunProgram({"/usr/bin/env", "CORVEX_STATE_DIR=" + state.path(), install_.path("corvexdata"), "netstate"});
  EXPECT_EQ(ExitCode(r), 0) << r.err;
  EXPECT_NE(r.out.find("\"ipv6_block\" : true"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/etc/resolv.conf now:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DNS: the system's own\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the packet filter's table inet corvexvpn now:"), std::string::npos) << r.out;
  // This replaces the first record. That one had no "resolver" member and was reported as the
  // system's own DNS; with method "file" the report must name the path.
  std::ofstream(state.file("netstate.json"))
      << R"({"resolver": {"method": "file", "path": "/etc/resolv.conf", "text": "nameserver 10.8.1.1\n"}})";
  EXPECT_NE(RunProgram({"/usr/bin/env", "CORVEX_STATE_DIR=" + state.path(), install_.path("corvexdata"), "netstate"})
                .out.find("DNS: the resolver file /etc/resolv.conf, replaced and watched\n"),
            std::string::npos);
  // With no record file the command must still report, showing "nothing" under the path where it
  // looked.
  std::remove(state.file("netstate.json").c_str());
  EXPECT_NE(RunProgram({"/usr/bin/env", "CORVEX_STATE_DIR=" + state.path(), install_.path("corvexdata"), "netstate"})
                .out.find("recorded (" + state.path() + "/netstate.json):\n  nothing"),
            std::string::npos);
}

}  // namespace
