// The account answer readers on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/thread/account_answer.h"

// Reads the same text in both modes and aborts when they disagree on whether it is an object, or
// when a non-object's full reading has a code other than 255.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  AccountAnswer full = ReadAccountAnswer(text, true);
  AccountAnswer query = ReadAccountAnswer(text, false);
  if (full.is_object != query.is_object) abort();
  if (!full.is_object && full.code != 255) abort();
  ReadLoginAnswer(text);
  return 0;
}
