// The template error-answer check and the template id rule on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/cdatamgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.empty() && !IsErrorAnswer(text)) abort();
  if (IsSafeTemplateId(text) && text.find('/') != std::string::npos) abort();
  return 0;
}
