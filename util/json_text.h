#pragma once

#include <json/json.h>

#include <string>

// Parses JSON text without letting the library's exceptions (raised, for
// example, for nesting deeper than its limit) escape: false for any text
// that is not one complete JSON value.
bool ParseJsonText(const std::string& text, Json::Value* out, bool allow_comments = true);

// Compact one-line JSON with UTF-8 kept as is; members in name order.
// Exactly one JSON value and nothing after it, no comments (what a peer of
// a protocol sends).
bool ParseStrictJson(const std::string& text, Json::Value* out);

std::string CompactJson(const Json::Value& value);
