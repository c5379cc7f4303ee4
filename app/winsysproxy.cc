#include "app/winsysproxy.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "ov/v2ray_glue/v2ray_config.h"
#include "platform/base/logging.h"
#include "platform/sys/shared_library.h"
#include "platform/sys/state_store.h"

namespace {

constexpr char kSchema[] = "org.gnome.system.proxy";

// GIO's settings calls, from the library opened when the proxy setting is
// first read or written: the window's start does not load GIO.
struct Gio {
  GSettingsSchemaSource* (*schema_source_get_default)();
  GSettingsSchema* (*schema_source_lookup)(GSettingsSchemaSource* source, const gchar* id, gboolean recursive);
  void (*schema_unref)(GSettingsSchema* schema);
  GSettings* (*settings_new)(const gchar* id);
  GSettingsBackend* (*backend_get_default)();
  GDBusConnection* (*bus_get_sync)(GBusType type, GCancellable* cancellable, GError** error);
  GSettings* (*get_child)(GSettings* settings, const gchar* name);
  gchar* (*get_string)(GSettings* settings, const gchar* key);
  gchar** (*get_strv)(GSettings* settings, const gchar* key);
  gint (*get_int)(GSettings* settings, const gchar* key);
  gboolean (*set_string)(GSettings* settings, const gchar* key, const gchar* value);
  gboolean (*set_strv)(GSettings* settings, const gchar* key, const gchar* const* value);
  gboolean (*set_int)(GSettings* settings, const gchar* key, gint value);
  void (*sync)();
};

// Null (logged) when GIO cannot be opened: the proxy setting is then out of reach.
const Gio* G() {
  static const Gio* gio = []() -> const Gio* {
    static const sys::SharedLibrary library("libgio-2.0.so.0");
    static Gio calls;
    const bool bound =
        library.Bind("g_settings_schema_source_get_default", &calls.schema_source_get_default) &&
        library.Bind("g_settings_schema_source_lookup", &calls.schema_source_lookup) &&
        library.Bind("g_settings_schema_unref", &calls.schema_unref) &&
        library.Bind("g_settings_new", &calls.settings_new) &&
        library.Bind("g_settings_backend_get_default", &calls.backend_get_default) &&
        library.Bind("g_bus_get_sync", &calls.bus_get_sync) && library.Bind("g_settings_get_child", &calls.get_child) &&
        library.Bind("g_settings_get_string", &calls.get_string) &&
        library.Bind("g_settings_get_strv", &calls.get_strv) && library.Bind("g_settings_get_int", &calls.get_int) &&
        library.Bind("g_settings_set_string", &calls.set_string) &&
        library.Bind("g_settings_set_strv", &calls.set_strv) && library.Bind("g_settings_set_int", &calls.set_int) &&
        library.Bind("g_settings_sync", &calls.sync);
    return bound ? &calls : nullptr;
  }();
  return gio;
}

// GSettings hands its change notices to GLib's default main context, which
// nothing in this program runs: left there, they piled up with every
// connection (some 30 kB each). They are dispatched, to no one, after each
// use of the settings.
struct DispatchNotices {
  ~DispatchNotices() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

// The proxy settings, or null when the schema is not installed (GSettings
// would abort the process on an unknown schema).
GSettings* ProxySettings() {
  if (!G()) return nullptr;
  GSettingsSchemaSource* source = G()->schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = G()->schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return nullptr;
  G()->schema_unref(schema);
  return G()->settings_new(kSchema);
}

// Whether what is written to the settings is kept. dconf saves through its
// service on the session bus: without a bus each write is reported as made,
// then fails to commit and stays queued in memory (a connection's worth at
// every connect). The memory back-end keeps nothing.
bool SettingsAreSaved() {
  if (!G()) return false;
  GSettingsBackend* backend = G()->backend_get_default();
  const std::string type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  if (type == "GMemorySettingsBackend") {
    LOG(WARNING) << "the settings are kept in memory only";
    return false;
  }
  if (type != "DConfSettingsBackend") return true;
  GError* error = nullptr;
  GDBusConnection* bus = G()->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    LOG(WARNING) << "dconf cannot save the settings without a session bus: " << error->message;
    g_error_free(error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// The user's setting, kept while the client's own proxy is in place.
constexpr char kRecordFile[] = "proxy.json";
constexpr const char* kSchemes[] = {"http", "https"};

Json::Value ReadSetting(GSettings* proxy) {
  Json::Value setting;
  gchar* mode = G()->get_string(proxy, "mode");
  setting["mode"] = mode;
  g_free(mode);
  gchar** ignore = G()->get_strv(proxy, "ignore-hosts");
  setting["ignore_hosts"] = Json::Value(Json::arrayValue);
  for (gchar** h = ignore; h && *h; ++h) setting["ignore_hosts"].append(*h);
  g_strfreev(ignore);
  for (const char* scheme : kSchemes) {
    GSettings* child = G()->get_child(proxy, scheme);
    gchar* host = G()->get_string(child, "host");
    setting[scheme]["host"] = host;
    setting[scheme]["port"] = G()->get_int(child, "port");
    g_free(host);
    g_object_unref(child);
  }
  return setting;
}

bool WriteSetting(GSettings* proxy, const std::string& mode, const std::vector<std::string>& ignore_hosts,
                  const std::string& host, int port) {
  bool ok = true;
  for (const char* scheme : kSchemes) {
    GSettings* child = G()->get_child(proxy, scheme);
    ok = G()->set_string(child, "host", host.c_str()) && ok;
    ok = G()->set_int(child, "port", port) && ok;
    g_object_unref(child);
  }
  std::vector<const char*> ignore;
  for (const auto& h : ignore_hosts) ignore.push_back(h.c_str());
  ignore.push_back(nullptr);
  ok = G()->set_strv(proxy, "ignore-hosts", ignore.data()) && ok;
  ok = G()->set_string(proxy, "mode", mode.c_str()) && ok;
  G()->sync();  // the settings-changed and refresh notifications
  return ok;
}

// A recorded setting back in place; a record that is not one sets direct.
bool RestoreSetting(GSettings* proxy, const Json::Value& saved) {
  const std::string mode = saved["mode"].isString() ? saved["mode"].asString() : "none";
  if (!saved.isObject() || (mode != "none" && mode != "manual" && mode != "auto")) {
    return WriteSetting(proxy, "none", {}, "", 0);
  }
  std::vector<std::string> ignore;
  for (const auto& h : saved["ignore_hosts"]) {
    if (h.isString()) ignore.push_back(h.asString());
  }
  bool ok = WriteSetting(proxy, mode, ignore, saved["http"]["host"].asString(), saved["http"]["port"].asInt());
  GSettings* https = G()->get_child(proxy, "https");
  ok = G()->set_string(https, "host", saved["https"]["host"].asString().c_str()) && ok;
  ok = G()->set_int(https, "port", saved["https"]["port"].asInt()) && ok;
  g_object_unref(https);
  G()->sync();
  return ok;
}

}  // namespace

bool SetV2rayProxy() {
  const DispatchNotices dispatch;
  LOG(INFO) << " SetV2rayProxy";
  bool ok = false;
  GSettings* proxy = SettingsAreSaved() ? ProxySettings() : nullptr;
  if (proxy) {
    Json::Value record = sys::ReadStateFile(kRecordFile);
    if (!record.isMember("saved") && QueryV2rayProxy() != kProxyOurs) {
      record["saved"] = ReadSetting(proxy);
      ok = sys::WriteStateFile(kRecordFile, record);
      if (!ok) LOG(WARNING) << "the user's proxy setting could not be recorded; the proxy is left alone";
    } else {
      ok = true;
    }
    const std::string server = V2rayProxyServer();
    if (ok) {
      ok = WriteSetting(proxy, "manual", {kV2rayProxyBypass}, server.substr(0, server.find(':')),
                        std::stoi(server.substr(server.find(':') + 1)));
    }
    g_object_unref(proxy);
  }
  LOG(INFO) << "set proxy ret:" << (ok ? 1 : 0);
  return ok;
}

std::string V2rayProxyServer() { return "127.0.0.1:" + std::to_string(GetV2raySettings()->httpPort); }

void ClearSystemProxy() {
  const DispatchNotices dispatch;
  GSettings* proxy = ProxySettings();
  if (!proxy) return;
  Json::Value record = sys::ReadStateFile(kRecordFile);
  // Called on every attempt of every engine: with nothing of ours in place
  // it costs a read and writes nothing.
  if (QueryV2rayProxy() == kProxyOurs) {
    RestoreSetting(proxy, record.isMember("saved") ? record["saved"] : Json::Value());
  }
  if (record.isMember("saved")) sys::WriteStateFile(kRecordFile, Json::Value(Json::objectValue));
  g_object_unref(proxy);
}

int QueryV2rayProxy() {
  const DispatchNotices dispatch;
  GSettings* proxy = ProxySettings();
  if (!proxy) return kProxyFailed;
  gchar* mode = G()->get_string(proxy, "mode");
  const int flags = std::string(mode) == "manual" ? 3 : 1;
  g_free(mode);
  GSettings* http = G()->get_child(proxy, "http");
  gchar* host = G()->get_string(http, "host");
  const int port = G()->get_int(http, "port");
  g_object_unref(http);
  gchar** ignore = G()->get_strv(proxy, "ignore-hosts");
  const std::string bypass = ignore && ignore[0] ? ignore[0] : "";
  g_strfreev(ignore);
  g_object_unref(proxy);

  int code = kProxyNone;
  if (host && *host) {
    const std::string server = std::string(host) + ":" + std::to_string(port);
    if (server.rfind(V2rayProxyServer(), 0) == 0) {
      if (bypass.rfind(kV2rayProxyBypass, 0) == 0 && flags == 3) code = kProxyOurs;
    } else if (flags == 3) {
      code = kProxyOther;
    }
  }
  g_free(host);
  return code;
}
