/*
 * Wraps the JSON library so that malformed text gives false and output is a single line.
 */
#include "app/json_text.h"

#include <memory>

bool ParseJsonText(const std::string& text, Json::Value* out, bool allow_comments) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = allow_comments;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // The reader throws when nesting exceeds its stack limit; the catch makes that an ordinary
    // failure.
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  // Keeps non-ASCII characters as UTF-8 instead of escape sequences.
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}
