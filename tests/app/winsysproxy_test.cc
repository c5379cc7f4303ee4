#include "app/winsysproxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/test_support/temp_dir.h"

namespace {

// GSettings with the keyfile backend in a folder of the test's own.
class SystemProxy : public testing::Test {
 protected:
  SystemProxy() {
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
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

}  // namespace
