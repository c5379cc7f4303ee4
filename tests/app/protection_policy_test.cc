/*
 * Checks which traffic rules the protection setting asks for at each stage of a connection, and
 * how the modes map to their setting names. ProtectionFor turns the mode and the connection facts
 * into four flags without touching the firewall, so a table can cover idle, attempt, connection
 * and drop for tunnels and proxies.
 */
#include "app/protection_policy.h"

#include <gtest/gtest.h>

namespace {

constexpr auto kOff = ProtectionMode::kOff;
constexpr auto kOnDrop = ProtectionMode::kOnDrop;
constexpr auto kAlways = ProtectionMode::kAlways;

TEST(ProtectionPolicy, TheTableFollowsTheConnection) {
  struct Case {
    const char* what;
    ProtectionMode mode;
    // tunnel_engine is false for a proxy. Then through_tunnel stays false even when connected, and
    // kOnDrop holds nothing until a drop happens.
    bool attempting, connected, dropped, tunnel_engine;
    // hold asks for the block, while servers and through_tunnel are the exceptions to it. blocked
    // is what the user is told and can differ from hold: idle under kAlways says blocked although
    // nothing is asked, and a first attempt holds traffic without saying so.
    bool hold, servers, through_tunnel, blocked;
    // Only the last two rows set this to false. Without a helper, a proxy attempt under kOnDrop
    // goes ahead unheld, while kAlways still asks for the hold and reports traffic as blocked.
    bool privileged_side = true;
  } cases[] = {
      {"off: never", kOff, true, false, true, true, false, false, false, false},
      {"off, connected", kOff, false, true, false, true, false, false, false, false},
      {"idle: nothing asked (a lockdown is the machine's)", kOnDrop, false, false, false, true, false, false, false,
       false},
      {"idle under always: said blocked", kAlways, false, false, false, true, false, false, false, true},
      {"connecting: only the server", kOnDrop, true, false, false, true, true, true, false, false},
      {"connected through a tunnel", kOnDrop, false, true, false, true, true, true, true, false},
      {"connected through a proxy, on a drop: nothing held", kOnDrop, false, true, false, false, false, false, false,
       false},
      {"connected through a proxy, always: the server only", kAlways, false, true, false, false, true, true, false,
       false},
      {"dropped: nothing leaves, said blocked", kOnDrop, false, false, true, true, true, false, false, true},
      {"reconnecting: the node of the attempt", kOnDrop, true, false, true, true, true, true, false, true},
      {"a proxy dropped: held too", kOnDrop, false, false, true, false, true, false, false, true},
      {"a proxy without a helper, on a drop: as a proxy always was", kOnDrop, true, false, false, false, false, false,
       false, false, false},
      {"a proxy without a helper, always: asked (and refused)", kAlways, true, false, false, false, true, true, false,
       true, false},
  };
  for (const auto& c : cases) {
    const ProtectionStep step =
        ProtectionFor({c.mode, c.attempting, c.connected, c.dropped, c.tunnel_engine, c.privileged_side});
    EXPECT_EQ(step.hold, c.hold) << c.what;
    EXPECT_EQ(step.servers, c.servers) << c.what;
    EXPECT_EQ(step.through_tunnel, c.through_tunnel) << c.what;
    EXPECT_EQ(step.traffic_blocked, c.blocked) << c.what;
  }
}

TEST(ProtectionPolicy, ModesByTheirSettingNames) {
  for (const auto mode : {kOff, kOnDrop, kAlways}) EXPECT_EQ(ProtectionModeByName(ProtectionModeName(mode)), mode);
  // The round trip above would still pass if a name changed in both directions at once, so one
  // spelling is fixed here.
  EXPECT_EQ(ProtectionModeName(kOnDrop), std::string("on_drop"));
  // Names match exactly: a capital letter, a trailing space or a number gives no mode, and no
  // default is put in its place.
  for (const char* bad : {"", "On_drop", "always ", "1"}) EXPECT_FALSE(ProtectionModeByName(bad)) << bad;
}

}  // namespace
