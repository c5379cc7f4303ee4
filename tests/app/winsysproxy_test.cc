#include "app/winsysproxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/test_support/temp_dir.h"

namespace {

// The keyfile backend is made once per process and keeps its folder: one
// folder for every test here, made on first use (not in processes that run
// no test of these) and removed at exit.
const std::string& SettingsDir() {
  static testing_support::ScopedTempDir dir;
  return dir.path();
}

// GSettings with the keyfile backend in the tests' folder, every proxy key
// at its default; a state directory of the test's own.
class SystemProxy : public testing::Test {
 protected:
  SystemProxy() {
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", SettingsDir().c_str(), 1);
    setenv("CORVEX_STATE_DIR", (dir_.path() + "/state").c_str(), 1);
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    g_settings_reset(proxy, "mode");
    g_settings_reset(proxy, "ignore-hosts");
    for (const char* scheme : {"http", "https"}) {
      GSettings* child = g_settings_get_child(proxy, scheme);
      g_settings_reset(child, "host");
      g_settings_reset(child, "port");
      g_object_unref(child);
    }
    g_settings_sync();
    g_object_unref(proxy);
  }
  ~SystemProxy() override { unsetenv("CORVEX_STATE_DIR"); }

  // The user's whole setting, as text to compare.
  static std::string Setting() {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    gchar* mode = g_settings_get_string(proxy, "mode");
    std::string text = mode;
    g_free(mode);
    gchar** ignore = g_settings_get_strv(proxy, "ignore-hosts");
    for (gchar** h = ignore; *h; ++h) text += std::string(" ") + *h;
    g_strfreev(ignore);
    for (const char* scheme : {"http", "https"}) {
      GSettings* child = g_settings_get_child(proxy, scheme);
      gchar* host = g_settings_get_string(child, "host");
      text += std::string(" ") + scheme + "=" + host + ":" + std::to_string(g_settings_get_int(child, "port"));
      g_free(host);
      g_object_unref(child);
    }
    g_object_unref(proxy);
    return text;
  }

  static void SetUsersOwn() {
    SetOther("manual", "proxy.corp.example", 3128);
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    const char* ignore[] = {"*.corp.example", "10.0.0.0/8", nullptr};
    g_settings_set_strv(proxy, "ignore-hosts", ignore);
    GSettings* https = g_settings_get_child(proxy, "https");
    g_settings_set_string(https, "host", "secure.corp.example");
    g_settings_set_int(https, "port", 8443);
    g_settings_sync();
    g_object_unref(https);
    g_object_unref(proxy);
  }

  // Another program's proxy setting.
  static void SetOther(const char* mode, const char* host, int port) {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    GSettings* http = g_settings_get_child(proxy, "http");
    g_settings_set_string(proxy, "mode", mode);
    g_settings_set_string(http, "host", host);
    g_settings_set_int(http, "port", port);
    g_settings_sync();
    g_object_unref(http);
    g_object_unref(proxy);
  }

  testing_support::ScopedTempDir dir_;
};

TEST_F(SystemProxy, SetQueryAndClear) {
  EXPECT_EQ(QueryV2rayProxy(), kProxyNone);
  ASSERT_TRUE(SetV2rayProxy());
  EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
  ClearSystemProxy();
  EXPECT_EQ(QueryV2rayProxy(), kProxyNone);  // our server stays stored, unused

  SetOther("manual", "proxy.corp.example", 3128);
  EXPECT_EQ(QueryV2rayProxy(), kProxyOther);
  SetOther("none", "proxy.corp.example", 3128);
  EXPECT_EQ(QueryV2rayProxy(), kProxyNone);
  ASSERT_TRUE(SetV2rayProxy());
  SetOther("manual", "127.0.0.1", 88921);  // only the beginning is compared
  EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
  ClearSystemProxy();
}

// The user's own proxy survives every engine: untouched by the resets of an
// OpenVPN or IKEv2 attempt, back in place after a V2Ray connection, and back
// after a client that was killed while connected starts again.
TEST_F(SystemProxy, TheUsersOwnProxyIsNeverLost) {
  SetUsersOwn();
  const std::string users = Setting();
  ASSERT_EQ(users, "manual *.corp.example 10.0.0.0/8 http=proxy.corp.example:3128 https=secure.corp.example:8443");

  ClearSystemProxy();  // an OpenVPN attempt starts, fails, disconnects
  EXPECT_EQ(Setting(), users);

  ASSERT_TRUE(SetV2rayProxy());  // a V2Ray connection
  EXPECT_EQ(QueryV2rayProxy(), kProxyOurs);
  ASSERT_TRUE(SetV2rayProxy());  // set again: the record stays the user's
  ClearSystemProxy();
  EXPECT_EQ(Setting(), users);

  ASSERT_TRUE(SetV2rayProxy());  // killed while connected: the record is on disk
  ClearSystemProxy();            // what the next start does first
  EXPECT_EQ(Setting(), users);

  // Changed by the user while connected: theirs, left as it is.
  ASSERT_TRUE(SetV2rayProxy());
  SetOther("none", "", 0);
  const std::string changed = Setting();
  ClearSystemProxy();
  EXPECT_EQ(Setting(), changed);
  SetUsersOwn();
  ClearSystemProxy();  // the stale record was dropped: nothing comes back
  EXPECT_EQ(Setting(), users);
}

}  // namespace
