#include "app/winsysproxy.h"

#include <gio/gio.h>

#include <string>

#include "platform/base/logging.h"

namespace {

constexpr char kSchema[] = "org.gnome.system.proxy";

// The proxy settings, or null when the schema is not installed (GSettings
// would abort the process on an unknown schema).
GSettings* ProxySettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return nullptr;
  g_settings_schema_unref(schema);
  return g_settings_new(kSchema);
}

// Per-connection flags onto the proxy mode: 1 direct, 3 direct + proxy.
bool Apply(bool use_proxy) {
  GSettings* proxy = ProxySettings();
  if (!proxy) return false;
  if (!use_proxy) {
    // Already direct: a write and sync would change nothing (and costs a
    // file write on every connection attempt of every engine).
    gchar* mode = g_settings_get_string(proxy, "mode");
    const bool direct = std::string(mode) == "none";
    g_free(mode);
    if (direct) {
      g_object_unref(proxy);
      return true;
    }
  }
  bool ok = g_settings_set_string(proxy, "mode", use_proxy ? "manual" : "none");
  if (use_proxy) {
    const std::string server = kV2rayProxyServer;
    const std::string host = server.substr(0, server.find(':'));
    const int port = std::stoi(server.substr(server.find(':') + 1));
    for (const char* scheme : {"http", "https"}) {
      GSettings* child = g_settings_get_child(proxy, scheme);
      ok = g_settings_set_string(child, "host", host.c_str()) && ok;
      ok = g_settings_set_int(child, "port", port) && ok;
      g_object_unref(child);
    }
    const char* bypass[] = {kV2rayProxyBypass, nullptr};
    ok = g_settings_set_strv(proxy, "ignore-hosts", bypass) && ok;
  }
  g_settings_sync();  // the settings-changed and refresh notifications
  g_object_unref(proxy);
  return ok;
}

}  // namespace

bool SetV2rayProxy() {
  LOG(INFO) << " SetV2rayProxy";
  const bool ok = Apply(true);
  LOG(INFO) << "set proxy ret:" << (ok ? 1 : 0);
  return ok;
}

void ClearSystemProxy() { Apply(false); }

int QueryV2rayProxy() {
  GSettings* proxy = ProxySettings();
  if (!proxy) return kProxyFailed;
  gchar* mode = g_settings_get_string(proxy, "mode");
  const int flags = std::string(mode) == "manual" ? 3 : 1;
  g_free(mode);
  GSettings* http = g_settings_get_child(proxy, "http");
  gchar* host = g_settings_get_string(http, "host");
  const int port = g_settings_get_int(http, "port");
  g_object_unref(http);
  gchar** ignore = g_settings_get_strv(proxy, "ignore-hosts");
  const std::string bypass = ignore && ignore[0] ? ignore[0] : "";
  g_strfreev(ignore);
  g_object_unref(proxy);

  int code = kProxyNone;
  if (host && *host) {
    const std::string server = std::string(host) + ":" + std::to_string(port);
    if (server.rfind(kV2rayProxyServer, 0) == 0) {
      if (bypass.rfind(kV2rayProxyBypass, 0) == 0 && flags == 3) code = kProxyOurs;
    } else if (flags == 3) {
      code = kProxyOther;
    }
  }
  g_free(host);
  return code;
}
