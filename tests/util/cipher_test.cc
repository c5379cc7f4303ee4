#include <gtest/gtest.h>

#include <string>

#include "util/aes.h"
#include "util/base64.h"
#include "util/cipher.h"
#include "util/md5.h"
#include "util/sha1.h"

namespace {

const std::string kKey = "c7f1a7f6ade8a0c1ba3d73c2b82b7068cee6976aa785c56a";

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(Aes, Fips197Example) {
  std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
  std::string block = FromHex("00112233445566778899aabbccddeeff");
  util::AesKey k;
  util::AesExpandKey(reinterpret_cast<const uint8_t*>(key.data()), &k);
  uint8_t out[16];
  util::AesEncryptBlock(k, reinterpret_cast<const uint8_t*>(block.data()), out);
  EXPECT_EQ(util::HexLower(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Md5, PublishedVectorsAndTheSecondFinal) {
  EXPECT_EQ(util::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(util::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(util::Md5Hex(std::string("abc\0def", 7)), util::Md5Hex("abc"));  // up to a zero byte
  util::Md5Context ctx;
  ctx.Init();
  ctx.Update("abc", 3);
  ctx.Final();
  EXPECT_EQ(util::HexLower(ctx.digest, 16), "900150983cd24fb0d6963f7d28e17f72");
  ctx.Final();
  EXPECT_EQ(util::HexLower(ctx.digest, 16), "ab32b7d610b8276088dc6cdcfe9adbf3");
}

TEST(Sha1, VectorsAndCorruption) {
  auto hex = [](util::SHA1& sha) {
    uint32_t w[5];
    if (!sha.Result(w)) return std::string("failed");
    char buf[41];
    snprintf(buf, sizeof buf, "%08x%08x%08x%08x%08x", w[0], w[1], w[2], w[3], w[4]);
    return std::string(buf);
  };
  util::SHA1 sha;
  for (char c : std::string("abc")) sha.Input(static_cast<unsigned char>(c));
  EXPECT_EQ(hex(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");  // taking it twice is fine
  sha.Input('d');  // adding after the result was taken corrupts the context
  EXPECT_EQ(hex(sha), "failed");
  sha.Reset();
  EXPECT_EQ(hex(sha), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Base64, DecodeRejections) {
  const char* rejected[] = {
      "",       // empty
      "QUJD=",  // length not a multiple of 4
      "=UJD",   // "=" before the last two positions
      "Q=JD",
      "QU*D",       // outside the alphabet
      "QUJ\xc3",    // a byte of 0x80 or more
      "QUJD QUJD",  // blank
  };
  for (const char* text : rejected) EXPECT_FALSE(util::Base64Decode(text)) << text;
  EXPECT_EQ(*util::Base64Decode("QUJD"), "ABC");
  EXPECT_EQ(*util::Base64Decode("QUI="), "AB");
  EXPECT_EQ(*util::Base64Decode("QQ=="), "A");
  // "=" within the last two positions but not at the end is not padding; the
  // stored format accepts it as zero bits.
  EXPECT_EQ(util::Base64Decode("QU=D")->size(), 3u);
  EXPECT_FALSE(util::Base64Encode("", 0));
}

TEST(BodyCipher, EncryptFraming) {
  EXPECT_EQ(util::AesEncryptToBase64("", kKey), "");
  EXPECT_EQ(util::AesEncryptToBase64(std::string("\0abc", 4), kKey), "");  // empty up to the zero
  const std::string sixteen = "0123456789abcdef";
  std::string b64 = util::AesEncryptToBase64(sixteen, kKey);
  EXPECT_EQ(b64.size(), 44u);  // 32 bytes: the second block is all padding
  EXPECT_EQ(util::Base64Decode(b64)->size(), 32u);
  EXPECT_EQ(util::AesDecryptFromBase64(b64, kKey), sixteen);
}

TEST(BodyCipher, DecryptRemovesTheWholeTrailingRun) {
  // Padded plaintexts keep their own trailing characters.
  EXPECT_EQ(util::AesDecryptFromBase64(util::AesEncryptToBase64("{\"a\":{}}", kKey), kKey), "{\"a\":{}}");
  // An unpadded plaintext loses its trailing run, as the stored format does.
  util::AesKey k;
  util::AesExpandKey(reinterpret_cast<const uint8_t*>(kKey.data()), &k);
  std::string plain = "0123456789abc}}}";
  std::string cipher(16, '\0');
  util::AesEncryptBlock(k, reinterpret_cast<const uint8_t*>(plain.data()), reinterpret_cast<uint8_t*>(cipher.data()));
  auto b64 = util::Base64Encode(cipher.data(), cipher.size());
  EXPECT_EQ(util::AesDecryptFromBase64(*b64, kKey), "0123456789abc");
  // A text ending in a byte equal to its padding value loses it: the
  // documented limit of the format.
  EXPECT_EQ(util::AesDecryptFromBase64(util::AesEncryptToBase64("0123456789abc\x02", kKey), kKey), "0123456789abc");
}

TEST(BodyCipher, DecryptOfBadInput) {
  EXPECT_EQ(util::AesDecryptFromBase64("", kKey), "");
  EXPECT_EQ(util::AesDecryptFromBase64("abc", kKey), "");
  EXPECT_EQ(util::AesDecryptFromBase64("ab\x80=", kKey), "");
  // A partial last block is completed with zeros and still decrypts to something.
  EXPECT_NO_FATAL_FAILURE(util::AesDecryptFromBase64("QUJDREVGR0g=", kKey));
  // A wrong key is not detected; the result is arbitrary but bounded.
  std::string other = util::AesDecryptFromBase64(util::AesEncryptToBase64("secret", kKey),
                                                 "ffffffffffffffffffffffffffffffffffffffffffffffff");
  EXPECT_NE(other, "secret");
  EXPECT_LE(other.size(), 16u);
}

TEST(BuiltinCredential, Decoding) {
  auto decoded = util::DecodeBuiltinCredential("rGxowtq0KDtHNg/ddNUt3Q==");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 16u);
  EXPECT_FALSE(util::DecodeBuiltinCredential("rGxowtq0KDtHNg/ddNUt3Q="));   // wrong length
  EXPECT_FALSE(util::DecodeBuiltinCredential("rGxowtq0KDtHNg/ddNUt3QAA"));  // no "=="
  EXPECT_FALSE(util::DecodeBuiltinCredential("rGxowtq0KDtHNg/ddNU*3Q=="));  // outside alphabet
}

}  // namespace
