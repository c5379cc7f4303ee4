// Our cipher and digest code checked against OpenSSL on many random inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/test_support/openssl_oracle.h"
#include "util/aes.h"
#include "util/base64.h"
#include "util/cipher.h"
#include "util/md5.h"
#include "util/sha1.h"

namespace {

using testing_support::OpenSslAesEcb;
using testing_support::OpenSslDigest;

// Text mode draws from the 95 printable ASCII characters, 32 to 126; otherwise any byte may
// appear, NUL included, so lengths must travel with the data. The tests seed their generators with
// constants, so a failure repeats with the same inputs, and an added or removed draw changes all
// later ones.
std::string RandomBytes(std::mt19937& rng, size_t n, bool text) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(text ? 32 + rng() % 95 : rng() % 256);
  return s;
}

TEST(CipherOracle, Md5AndSha1MatchOpenSsl) {
  std::mt19937 rng(1);
  // The first 200 rounds take each length from 0 to 199, so the empty message and both sides of
  // 56, 64, 120 and 128 are covered.
  for (int i = 0; i < 400; ++i) {
    // Lengths around the 56/64-byte padding boundaries matter most.
    size_t n = i < 200 ? i : rng() % 5000;
    std::string data = RandomBytes(rng, n, false);

    util::Md5Context md5;
    md5.Init();
    // Feed in uneven pieces to exercise the buffering.
    for (size_t pos = 0; pos < n;) {
      // A piece is 1 to 97 bytes, capped at what is left: never zero, so the loop ends, and
      // sometimes longer than a 64-byte block.
      size_t take = std::min<size_t>(n - pos, 1 + rng() % 97);
      md5.Update(data.data() + pos, take);
      pos += take;
    }
    md5.Final();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(md5.digest), 16), OpenSslDigest(EVP_md5(), data)) << "length " << n;

    util::SHA1 sha;
    for (char c : data) sha.Input(static_cast<unsigned char>(c));
    uint32_t words[5];
    ASSERT_TRUE(sha.Result(words));
    std::string bytes;
    for (uint32_t w : words) {
      // SHA-1 digests are written high byte first: 0x01020304 becomes 01 02 03 04.
      for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>(w >> s);
    }
    EXPECT_EQ(bytes, OpenSslDigest(EVP_sha1(), data)) << "length " << n;
  }
}

TEST(CipherOracle, AesBlocksMatchOpenSsl) {
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    std::string key = RandomBytes(rng, 16, false);
    std::string block = RandomBytes(rng, 16, false);
    util::AesKey k;
    util::AesExpandKey(reinterpret_cast<const uint8_t*>(key.data()), &k);
    std::string ours(16, '\0'), back(16, '\0');
    util::AesEncryptBlock(k, reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(ours.data()));
    // Padding stays off, as PKCS#7 would turn a 16-byte input into 32 bytes.
    EXPECT_EQ(ours, OpenSslAesEcb(key, block, true, false));
    util::AesDecryptBlock(k, reinterpret_cast<const uint8_t*>(ours.data()), reinterpret_cast<uint8_t*>(back.data()));
    EXPECT_EQ(back, block);
  }
}

TEST(CipherOracle, TextHelpersMatchOpenSslWithPkcs7Padding) {
  std::mt19937 rng(3);
  const std::string key_text = "0123456789abcdef0123456789abcdef0123456789abcdef";
  for (int i = 0; i < 300; ++i) {
    std::string text = RandomBytes(rng, 1 + rng() % 3000, true);
    std::string ours = util::AesEncryptToBase64(text, key_text);
    // Only the first 16 of the 48 key characters go to OpenSSL, so a match shows that the helper
    // ignores the rest.
    EXPECT_EQ(ours, testing_support::OpenSslBase64Encode(OpenSslAesEcb(key_text.substr(0, 16), text, true, true)));
    EXPECT_EQ(util::AesDecryptFromBase64(ours, key_text), text);
  }
}

TEST(CipherOracle, Base64MatchesOpenSslAndRoundTrips) {
  std::mt19937 rng(4);
  for (int i = 0; i < 500; ++i) {
    // Lengths of 1 to 700 cover endings with no, one and two '=' signs.
    std::string data = RandomBytes(rng, 1 + rng() % 700, false);
    auto ours = util::Base64Encode(data.data(), data.size());
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, testing_support::OpenSslBase64Encode(data));
    auto back = util::Base64Decode(*ours);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
  }
}

}  // namespace
