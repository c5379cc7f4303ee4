#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

// One "ss://" plugin descriptor of a V2Ray server.
struct PluginDescriptor {
  std::string ip;
  int32_t port = 0;
  std::string plugin;
  std::string outbound;
  std::string quicHeader;
  std::string mode;
  std::string host;
};

// Percent-decodes |text| ("+" is a space) and reads the seven fields; a field
// whose pattern does not match stays empty. A "%" not followed by two hex
// digits is copied as it stands; a text over 1024 bytes is not read.
PluginDescriptor ParsePluginDescriptor(const std::string& text);
// Replaces |list| with one descriptor per string element of |plugins|.
void ParsePluginDescriptors(const Json::Value& plugins, std::vector<PluginDescriptor>* list);

// The credentials the generated configuration carries (deployment settings).
struct V2rayCredentials {
  std::string vmessUserId;
  std::string socksUser;
  std::string socksPass;
  std::string quicKey;
};

// The HTTP inbound's port for the user |uid| runs as: 8892 for root; each
// desktop user one of their own above it, so that two users connected at
// once neither clash nor use each other's core.
int32_t HttpPortForUser(uint32_t uid);

// The process-wide V2Ray settings record (its port the running user's).
struct V2raySettings {
  int32_t httpPort = 8892;
  std::string plugin, ip, outbound, quicHeader, mode, host;
  int32_t port = 0;
  V2rayCredentials credentials;
};
V2raySettings* GetV2raySettings();
// The record's server values from one descriptor (the credentials stay).
void ApplyDescriptor(const PluginDescriptor& d, V2raySettings* settings);

// The configuration document of the current settings, as text with CR LF
// line ends; false (with |error|) when a value cannot be serialised (not
// UTF-8).
bool BuildV2rayConfig(const V2raySettings& settings, std::string* text, std::string* error);
// Writes it to |path|; false when it could not be built or written.
bool WriteV2rayConfig(const std::string& path);
