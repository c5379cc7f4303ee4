/*
 * Checks how the feedback mail link is put together from facts about the system, how two of those
 * facts are found, and where the main menu opens. Network flags are derived from adapters and then
 * reduced to one name, and country names are looked up in JSON text by code. The functions get
 * their input as arguments, so made-up adapters and tables stand in for the real system.
 */
#include "app/ui/feedback_mail.h"

#include <gtest/gtest.h>

#include "app/ui/feedback_facts.h"
#include "app/ui/main_menu.h"

namespace {

TEST(FeedbackMail, TheLinkCarriesEveryFactAndNoneCanAddAHeader) {
  FeedbackFacts facts;
  facts.country = "Russian Federation";
  facts.version = "2.1.0.7";
  facts.user_id = "100001";
  facts.network_type = "Lan";
  facts.os_name = "Debian GNU/Linux 12 (bookworm)";
  facts.language = "Russian";
  // The values are percent-encoded: a space becomes %20, a slash %2F and the brackets %28 and %29.
  // The %0A%0C after each line belongs to the fixed text and is not encoded a second time.
  EXPECT_EQ(FeedbackMailLink("support@corvex.example", facts),
            "mailto:support@corvex.example?subject=WindowsFeedback-CorvexVPN&body="
            "-----------Do-not-edit------------%0A%0C"
            "app_name:CorvexVPN%0A%0C"
            "counrty:Russian%20Federation%0A%0C"
            "app_version:2.1.0.7%0A%0C"
            "user_id:100001%0A%0C"
            "operator_name:win%0A%0C"
            "network_type:Lan%0A%0C"
            "sys_version:Debian%20GNU%2FLinux%2012%20%28bookworm%29%0A%0C"
            "sys_language:Russian%0A%0C"
            "-----------Do-not-edit------------%0A%0C"
            "&amp");
  // A system text with link syntax stays text.
  facts.os_name = "x&cc=attacker@example.com?bcc=y\n";
  // The address is encoded as well. Its own question mark would otherwise begin the header fields
  // early and turn the rest into a copy recipient.
  const std::string link = FeedbackMailLink("help@corvex.example?cc=a", facts);
  EXPECT_EQ(link.find("&cc="), std::string::npos) << link;
  EXPECT_EQ(link.find('\n'), std::string::npos) << link;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(link.rfind("mailto:help@corvex.example%3Fcc%3Da?subject=", 0), 0u) << link;
}

TEST(FeedbackMail, NetworkTypeTheLastSetFlagWins) {
  // The flags stand in the order modem, LAN, proxy, other, and a later one overrides those before
  // it.
  EXPECT_EQ(NetworkTypeName({}), "");
  EXPECT_EQ(NetworkTypeName({true, false, false, false}), "MODEM");
  EXPECT_EQ(NetworkTypeName({true, true, false, false}), "Lan");
  EXPECT_EQ(NetworkTypeName({false, true, true, false}), "Proxy");
  EXPECT_EQ(NetworkTypeName({true, true, true, true}), "OTHER");

  sys::NetAdapter lo{"lo", "lo", sys::OperStatus::kUp, true, true, true, 0, 0, "127.0.0.1", "", ""};
  sys::NetAdapter eth{"eth0", "eth0", sys::OperStatus::kUp, true, true, false, 0, 0, "10.0.0.2", "", ""};
  sys::NetAdapter ppp{"ppp0", "ppp0", sys::OperStatus::kUp, true, true, false, 0, 0, "10.64.0.1", "", ""};
  sys::NetAdapter unplugged = eth;
  unplugged.carrier = false;
  // Neither loopback nor an adapter without carrier sets a flag. The PPP adapter counts as a modem
  // and loses to Ethernet when both are up, and the second argument sets the proxy flag, which
  // beats both.
  EXPECT_EQ(NetworkTypeName(NetworkFlagsOf({lo}, false)), "");
  EXPECT_EQ(NetworkTypeName(NetworkFlagsOf({lo, unplugged}, false)), "");
  EXPECT_EQ(NetworkTypeName(NetworkFlagsOf({lo, ppp}, false)), "MODEM");
  EXPECT_EQ(NetworkTypeName(NetworkFlagsOf({eth, ppp}, false)), "Lan");
  EXPECT_EQ(NetworkTypeName(NetworkFlagsOf({eth}, true)), "Proxy");
}

TEST(FeedbackMail, EnglishNamesFromTheIsoTables) {
  const std::string countries =
      R"({"3166-1": [{"alpha_2": "DE", "name": "Germany"}, {"alpha_2": "RU", "name": "Russian Federation"}]})";
  EXPECT_EQ(IsoEnglishName(countries, "3166-1", "RU"), "Russian Federation");
  // The code is matched without regard to case.
  EXPECT_EQ(IsoEnglishName(countries, "3166-1", "ru"), "Russian Federation");
  // Unknown codes, damaged or missing tables: the code itself.
  EXPECT_EQ(IsoEnglishName(countries, "3166-1", "XX"), "XX");
  // This table is absent from the JSON, so the code comes back unchanged.
  EXPECT_EQ(IsoEnglishName(countries, "639-2", "RU"), "RU");
  // A number as the code, a bare number and a null entry are passed over without failing the
  // lookup.
  EXPECT_EQ(IsoEnglishName(R"({"3166-1": [{"alpha_2": 5}, 7, null]})", "3166-1", "DE"), "DE");
  EXPECT_EQ(IsoEnglishName("{not json", "3166-1", "DE"), "DE");
  EXPECT_EQ(IsoEnglishName("", "3166-1", ""), "");
}

TEST(MainMenu, WidthByLanguageAndItsPlaceUnderTheButton) {
  EXPECT_EQ(MainMenu::Width("ru"), 290);
  EXPECT_EQ(MainMenu::Width("ua"), 280);
  EXPECT_EQ(MainMenu::Width("es"), 260);
  EXPECT_EQ(MainMenu::Width("en"), 240);
  EXPECT_EQ(MainMenu::Width("de"), 240);
  // The menu's right part under the button, 5 below it.
  const ui::Rect button{650, 0, 690, 36};
  // The button's middle is at 670, and the menu starts its width less 17 to the left of it: 175 -
  // 17 = 158. Vertically, 36 + 5 gives 41.
  EXPECT_EQ(MainMenu::Origin(button, 175, 1.0).x, 670 - 158);
  EXPECT_EQ(MainMenu::Origin(button, 175, 1.0).y, 41);
  // The result is scaled as a whole and then rounded: 670 - (290 - 17) = 397, times 1.5 is 595.5,
  // so 596. Likewise 41 times 1.5 is 61.5, so 62.
  EXPECT_EQ(MainMenu::Origin(button, 290, 1.5).x, 596);  // 1005 - 409.5
  EXPECT_EQ(MainMenu::Origin(button, 290, 1.5).y, 62);
}

}  // namespace
