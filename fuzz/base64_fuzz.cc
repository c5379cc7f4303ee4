// Base64 and the body cipher on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/base64.h"
#include "util/cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string key = "c7f1a7f6ade8a0c1ba3d73c2b82b7068cee6976aa785c56a";

  if (auto decoded = util::Base64Decode(input)) {
    // Whatever decodes must re-encode to a text that decodes the same way.
    if (!decoded->empty()) {
      auto again = util::Base64Decode(*util::Base64Encode(decoded->data(), decoded->size()));
      if (!again || *again != *decoded) abort();
    }
  }
  // At most the whole blocks the decoded bytes fill (a partial last block is
  // completed with zeros before decryption).
  std::string plain = util::AesDecryptFromBase64(input, key);
  if (plain.size() > (input.size() / 4 * 3 + 15) / 16 * 16) abort();

  // Encryption round-trips every text up to its first zero byte whose last
  // character is not a padding value.
  std::string text(input.c_str());
  if (!text.empty() && static_cast<unsigned char>(text.back()) > 16) {
    if (util::AesDecryptFromBase64(util::AesEncryptToBase64(text, key), key) != text) abort();
  }
  return 0;
}
