/*
 * Exercises the IKEv2 engine together with the stores it relies on: registry values, phone book
 * entries and root certificates. The tests on stored data run in the StateDir fixture, which
 * points CORVEX_STATE_DIR at a temporary directory. Some call the stores directly; others prepare
 * files, construct an IpsecManager and look at what its constructor left in the stores. Those need
 * a message loop to exist first.
 */
#include "ov/ipsec_glue/ipsecmanager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/message_loop.h"
#include "platform/compat/ras.h"
#include "platform/compat/registry.h"
#include "tests/test_support/temp_dir.h"

namespace {

class StateDir : public testing::Test {
 protected:
  // dir_ is already constructed when this body runs, so its path is valid. The variable is
  // process-wide and is removed again by the destructor, before the directory itself goes.
  StateDir() { setenv("CORVEX_STATE_DIR", dir_.path().c_str(), 1); }
  ~StateDir() override { unsetenv("CORVEX_STATE_DIR"); }
  testing_support::ScopedTempDir dir_;
};

TEST(Ikev2EntryName, VpnIsAppendedUnlessTheStemHoldsIt) {
  // The search for "VPN" is case sensitive and covers the whole name: the lower case "vpn" does
  // not count, while "VPN" in the middle of "myVPNclient" does.
  EXPECT_EQ(IpsecManager::EntryNameFor("corvexvpn"), "corvexvpnVPN");
  EXPECT_EQ(IpsecManager::EntryNameFor("CorvexVPN"), "CorvexVPN");
  EXPECT_EQ(IpsecManager::EntryNameFor("myVPNclient"), "myVPNclient");
}

TEST(RasNotifier, StateTexts) {
  EXPECT_STREQ(RasCreateVpn::StateText(sys::ras::kOpenPort), "Opening port...");
  EXPECT_STREQ(RasCreateVpn::StateText(sys::ras::kAuthenticate), "Authenticating...");
  EXPECT_STREQ(RasCreateVpn::StateText(sys::ras::kAuthenticated), "Authentication complete.");
  EXPECT_STREQ(RasCreateVpn::StateText(sys::ras::kProjected), "Projection completed.");
  // A state without a text gives null, so callers have to check before printing it.
  EXPECT_EQ(RasCreateVpn::StateText(77), nullptr);
}

TEST_F(StateDir, RegistryValuesAreSetOnceAndKept) {
  IpsecManager::CheckWinReg("NegotiateDH2048_AES256");
  // A null name must be accepted too, and it leaves the value set by the call before in place.
  IpsecManager::CheckWinReg(nullptr);
  EXPECT_EQ(sys::RegGetDword("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters", "NegotiateDH2048_AES256"), 1u);
  // No call here names this value; CheckWinReg sets it to 2 on its own account.
  EXPECT_EQ(
      sys::RegGetDword("SYSTEM\\CurrentControlSet\\Services\\PolicyAgent", "AssumeUDPEncapsulationContextOnSendRule"),
      2u);
  EXPECT_FALSE(sys::RegGetDword("SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters", "Other"));
}

TEST_F(StateDir, PhoneBookEntriesOfTheIkev2Device) {
  sys::ras::PhoneBookEntry entry;
  entry.device_type = "vpn";
  entry.device_name = "vpn";
  entry.local_phone_number = "10.77.2.2-and-a-much-longer-text";
  // A name with a slash is refused, and nothing is stored under it.
  EXPECT_FALSE(sys::ras::SetEntryProperties("bad/name", entry));
  ASSERT_TRUE(sys::ras::SetEntryProperties("corvexvpnVPN", entry));
  auto read = sys::ras::GetEntryProperties("corvexvpnVPN");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->device_name, "WAN Miniport (IKEv2)");  // what the service reports for it
  // The number written has 32 characters, and 20 of them come back: longer text is cut without an
  // error.
  EXPECT_EQ(read->local_phone_number.size(), 20u);
  EXPECT_TRUE(sys::ras::DeleteEntry("corvexvpnVPN"));
  EXPECT_FALSE(sys::ras::GetEntryProperties("corvexvpnVPN"));
  // Deleting an entry that is no longer there reports false, so the result tells whether something
  // was removed.
  EXPECT_FALSE(sys::ras::DeleteEntry("corvexvpnVPN"));
}

TEST_F(StateDir, RootStoreKeepsOneCopyOfACertificate) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_FALSE(sys::HasRootCertificate(pem));
  EXPECT_TRUE(sys::AddRootCertificate(pem));
  // Adding a certificate that is already present is a success, so callers need not ask first.
  EXPECT_TRUE(sys::AddRootCertificate(pem));
  EXPECT_TRUE(sys::HasRootCertificate(pem));
}

// The root store imports only a certificate; the dialer gets whatever the
// file holds (the daemon refuses it, which fails the dial as "server not
// authenticated").
TEST_F(StateDir, CaFileThatIsNotPemIsNotImported) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  const std::string install = dir_.path() + "/install";
  std::filesystem::create_directories(install + "/data");
  const std::string builtin = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  // Three ways to fail: no PEM at all, a body that is not base64, and a good body whose END line
  // is missing.
  for (const std::string file :
       {"not a certificate\n", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\nQUJD\n"}) {
    // The temporary stream is closed at the end of this statement, so the engine constructed next
    // reads the complete file.
    std::ofstream(install + "/data/ca.cert.pem", std::ios::trunc) << file;
    IpsecManager engine({builtin, install, "corvexvpn"});
    EXPECT_EQ(engine.ca_pem(), file);
    EXPECT_FALSE(sys::HasRootCertificate(file)) << file;
  }
  // With no file installed, the certificate compiled into the settings takes its place, and this
  // one is imported.
  std::filesystem::remove(install + "/data/ca.cert.pem");
  IpsecManager engine({builtin, install, "corvexvpn"});
  EXPECT_TRUE(sys::HasRootCertificate(builtin));
}

// A damaged phone book does not stop the engine: the entry is written anew
// and the damaged file is kept beside it.
TEST_F(StateDir, DamagedPhoneBookIsKeptAndTheEntryWrittenAnew) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  // The JSON breaks off inside an array, so it cannot be parsed.
  std::ofstream(dir_.path() + "/rasphone.json") << "{\"corvexvpnVPN\": {\"device_type\": [";
  IpsecManager engine({"", dir_.path(), "corvexvpn"});
  // The entry has to be there as soon as the constructor returns; its name is the stem "corvexvpn"
  // with "VPN" appended.
  EXPECT_TRUE(sys::ras::GetEntryProperties("corvexvpnVPN"));
  std::ifstream kept(dir_.path() + "/rasphone.json.damaged");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"corvexvpnVPN\": {\"device_type\": [");
}

}  // namespace
