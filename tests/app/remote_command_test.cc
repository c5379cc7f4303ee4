// What later starts ask of the running client: from their switches, over
// the wire and back, and the status as the terminal and a script read it.
#include "app/remote_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "platform/base/command_line.h"
#include "util/json_text.h"

namespace {

using Verb = RemoteCommand::Verb;

// There are three outcomes: a command, a usage error, or neither. The last is an ordinary start,
// as with "--headless --location DE", where the switches are meant for the starting client itself.
TEST(RemoteCommand, SwitchesBecomeOneCommandOrAUsageError) {
  struct Case {
    std::vector<std::string> argv;
    // Comparing the wire form checks the verb and its arguments in one string. A bare --connect is
    // sent as "connect optimal", so the receiver always finds a word after the verb.
    std::optional<std::string> line;  // the command's wire form
    bool usage_error;
  } cases[] = {
      {{"corvexvpn"}, std::nullopt, false},
      {{"corvexvpn", "--headless", "--location", "DE"}, std::nullopt, false},
      {{"corvexvpn", "--status"}, "status", false},
      {{"corvexvpn", "--status", "--json"}, "status json", false},
      {{"corvexvpn", "--connect"}, "connect optimal", false},
      {{"corvexvpn", "--connect", "DE"}, "connect DE", false},
      {{"corvexvpn", "--connect=nl"}, "connect nl", false},
      {{"corvexvpn", "--disconnect"}, "disconnect", false},
      {{"corvexvpn", "--set", "protection", "always"}, "set protection always", false},
      {{"corvexvpn", "--set", "protection"}, std::nullopt, true},
      {{"corvexvpn", "--set", "a", "b", "c"}, std::nullopt, true},
      {{"corvexvpn", "--status", "--disconnect"}, std::nullopt, true},
      // Words only: nothing that could pass for a second request.
      {{"corvexvpn", "--connect", "DE\ndisconnect"}, std::nullopt, true},
      {{"corvexvpn", "--set", "language", "en ru"}, std::nullopt, true},
      {{"corvexvpn", "--set", "language", ""}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    std::string error;
    const auto command = RemoteCommandFrom(base::CommandLine(c.argv), &error);
    EXPECT_EQ(command ? std::optional<std::string>(RemoteCommandLine(*command)) : std::nullopt, c.line);
    // An ordinary start and a misuse both return no command, so the error text is the only thing
    // that tells them apart.
    EXPECT_EQ(!error.empty(), c.usage_error) << error;
    if (command) {
      // What the later start writes has to parse back to an equal command, since the running
      // client sees nothing but this line.
      EXPECT_EQ(ParseRemoteCommandLine(RemoteCommandLine(*command)), command);
    }
  }
}

TEST(RemoteCommand, TheRunningClientReadsOnlyWellFormedLines) {
  EXPECT_EQ(ParseRemoteCommandLine("connect DE")->verb, Verb::kConnect);
  EXPECT_TRUE(ParseRemoteCommandLine("status json")->json);
  // Surplus words reject the whole line instead of being ignored, so "disconnect now" does not
  // disconnect. A quotation mark inside a word is refused too.
  for (const char* line : {"", "2025", "status yaml", "status json json", "connect", "connect DE NL", "disconnect now",
                           "set protection", "set a b c", "set protection al\"ways", "reboot"}) {
    EXPECT_FALSE(ParseRemoteCommandLine(line)) << line;
  }
  // A word of 65 characters is too long, even though its letters are fine.
  EXPECT_FALSE(ParseRemoteCommandLine("connect " + std::string(65, 'D')));
}

TEST(RemoteCommand, AnswersCarryTheirCodeAndText) {
  // The newline at the end of the text is dropped on the way, while the one inside "a\nb" below is
  // kept.
  EXPECT_EQ(ParseRemoteAnswer(RemoteAnswer(kRemoteRefused, "no location XX in the list\n")),
            (std::pair<int, std::string>{kRemoteRefused, "no location XX in the list"}));
  EXPECT_EQ(ParseRemoteAnswer(RemoteAnswer(kRemoteDone, "a\nb")), (std::pair<int, std::string>{0, "a\nb"}));
  // What an older client answers (nothing, or "headless") is no answer.
  for (const char* answer : {"", "headless\n", "-1\nx", "1234\n", "0x\n"}) EXPECT_FALSE(ParseRemoteAnswer(answer));
}

TEST(RemoteCommand, TheStatusReadsForPeopleAndForScripts) {
  // The numbers are seconds, then bytes per second down and up. 3725 = 1 * 3600 + 2 * 60 + 5
  // prints as 01:02:05, and with 1024 bytes to the KB, 2048 prints as 2.0 and 512 as 0.5.
  ClientStatus connected{"connected", "DEFree", "OpenVPN UDP", "10.77.1.2", 3725, 2048, 512};
  EXPECT_EQ(StatusText(connected, false),
            "state: connected\nlocation: DEFree\nengine: OpenVPN UDP\nserver: 10.77.1.2\nconnected: 01:02:05\n"
            "down: 2.0 KB/s\nup: 0.5 KB/s");
  Json::Value value;
  ASSERT_TRUE(ParseJsonText(StatusText(connected, true), &value));
  EXPECT_EQ(value["state"], "connected");
  EXPECT_EQ(value["engine"], "OpenVPN UDP");
  EXPECT_EQ(value["server"], "10.77.1.2");
  // Scripts get the raw numbers, with the unit in the member name, so they need not parse the
  // rounded text.
  EXPECT_EQ(value["seconds"].asUInt64(), 3725u);
  EXPECT_EQ(value["down_bytes_per_second"].asInt64(), 2048);
  EXPECT_EQ(value["up_bytes_per_second"].asInt64(), 512);
  // Empty fields leave out their whole line, so no bare "engine:" or "server:" appears. The time
  // and the speeds are missing here as well.
  EXPECT_EQ(StatusText({"idle", "Optimal Location", "", "", 0, 0, 0}, false),
            "state: idle\nlocation: Optimal Location");
  // The time line takes its label from the state: the 61 seconds are shown as time spent
  // reconnecting, not as connected time.
  EXPECT_EQ(StatusText({"reconnecting", "NLVIP", "IKEv2", "10.77.2.2", 61, 0, 0}, false),
            "state: reconnecting\nlocation: NLVIP\nengine: IKEv2\nserver: 10.77.2.2\nreconnecting: 00:01:01");
}

}  // namespace
