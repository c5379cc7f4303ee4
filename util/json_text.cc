/*
 * Wraps JsonCpp parsing and writing behind plain functions. The two parse functions differ only in
 * their reader settings and share Parse, which turns exceptions into false and drops the library's
 * error text.
 */
#include "util/json_text.h"

#include <memory>

namespace {

bool Parse(Json::CharReaderBuilder& builder, const std::string& text, Json::Value* out) {
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool ParseJsonText(const std::string& text, Json::Value* out, bool allow_comments) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = allow_comments;
  return Parse(builder, text, out);
}

bool ParseStrictJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  // Strict mode also refuses repeated member names and a root that is neither an object nor an
  // array.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  return Parse(builder, text, out);
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}
