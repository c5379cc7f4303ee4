/*
 * Checks the signed request headers and the treatment of answers. The signature text is built from
 * sorted fields between two keys and hashed into the token header, and the tests rebuild that text
 * by hand to compare. The last tests cover trimming an answer and the cap on its size.
 */
#include "app/thread/request_signing.h"

#include <gtest/gtest.h>

#include "util/md5.h"

namespace {

const std::string kBodyKey = "c7f1a7f6ade8a0c1ba3d73c2b82b7068cee6976aa785c56a";
const std::string kSignKey = "626f29be9bce46e9d0efc20da92ddf6cbfa7f2a16815af93";

SigningInput Input(const std::string& oauth = "") {
  SigningInput in;
  in.body = "{}";
  in.nonce = 123456;
  in.version = "1.0.2.7";
  in.country = "US";
  in.oauth_token = oauth;
  in.body_key = kBodyKey;
  in.sign_key = kSignKey;
  return in;
}

// Keeps the order of the headers, so the comparisons below fix their sequence as well as their
// names.
std::vector<std::string> Names(const HeaderList& headers) {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

TEST(RequestSigning, SignatureTextIsInKeyOrderWithoutSeparators) {
  // The fields go in unsorted and come out by key, each name directly followed by its value. K1
  // comes before them and K2 after them.
  std::string text = SignatureText(
      {{"nonce", "9"}, {"app_ver_name", "1.0.2.7"}, {"app_ver_code", "15"}, {"app_package_name", "Corvex"}}, "K1",
      "K2");
  EXPECT_EQ(text, "apk_signK1app_package_nameCorvexapp_ver_code15app_ver_name1.0.2.7nonce9auth_appkeyK2");
  // The expected value is the well-known SHA-1 digest of "abc" in lower-case hex.
  EXPECT_EQ(AuthToken("abc"), "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f");
}

TEST(RequestSigning, FullHeaderSet) {
  HeaderList headers = BuildSignedHeaders(HeaderSet::kFull, Input());
  EXPECT_EQ(Names(headers),
            (std::vector<std::string>{"X-App-Type", "X-App-Package-Name", "X-App-Ver-Code", "X-App-Ver-Name", "X-Nonce",
                                      "X-Request-Digest", "X-Country", "X-Auth-Token"}));
  EXPECT_EQ(headers[0].second, "402");
  EXPECT_EQ(headers[1].second, "Corvex");
  EXPECT_EQ(headers[2].second, "15");
  EXPECT_EQ(headers[4].second, "123456");
  EXPECT_EQ(headers[5].second, util::Md5Hex("{}"));
  EXPECT_EQ(headers[6].second, "US");
  EXPECT_EQ(headers[7].second,
            AuthToken("apk_sign" + kBodyKey +
                      "app_package_nameCorvexapp_ver_code15app_ver_name1.0.2.7nonce123456auth_appkey" + kSignKey));

  // A non-empty OAuth token adds a ninth header at the end.
  HeaderList signed_in = BuildSignedHeaders(HeaderSet::kFull, Input("tok-1"));
  ASSERT_EQ(signed_in.size(), 9u);
  EXPECT_EQ(signed_in.back(), (std::pair<std::string, std::string>{"X-OAuth-Token", "tok-1"}));
}

// The short set leaves out the country and the OAuth token, even when one is given. Its package
// name is lower case both in the header and in the signed text, so the two must change together.
TEST(RequestSigning, ShortHeaderSet) {
  HeaderList headers = BuildSignedHeaders(HeaderSet::kShort, Input("ignored"));
  EXPECT_EQ(Names(headers),
            (std::vector<std::string>{"X-App-Type", "X-App-Package-Name", "X-App-Ver-Code", "X-App-Ver-Name", "X-Nonce",
                                      "X-Request-Digest", "X-Auth-Token"}));
  EXPECT_EQ(headers[1].second, "corvex");
  EXPECT_EQ(headers[6].second,
            AuthToken("apk_sign" + kBodyKey +
                      "app_package_namecorvexapp_ver_code15app_ver_name1.0.2.7nonce123456auth_appkey" + kSignKey));
}

// Only line breaks and tabs at the end are cut; trailing spaces and inner line breaks stay.
TEST(RequestSigning, AnswerTrimming) {
  EXPECT_EQ(TrimAnswer("QUJD\r\n\t"), "QUJD");
  EXPECT_EQ(TrimAnswer("QUJD  "), "QUJD  ");
  EXPECT_EQ(TrimAnswer("QU\nJD\n"), "QU\nJD");
  EXPECT_EQ(TrimAnswer("\n\n"), "");
  EXPECT_EQ(TrimAnswer(""), "");
}

}  // namespace

#include "app/thread/downloadtask.h"

namespace {

// An answer past the cap is dropped whole and ends the transfer.
TEST(Transport, AnswersOverTheCapAreRefused) {
  std::string answer;
  std::string chunk(1 << 20, 'x');
  // Fills the answer to exactly the cap, which is still accepted. This works out only while the
  // cap is a multiple of the 1 MiB chunk.
  for (size_t i = 0; i < kMaxAnswerBytes / chunk.size(); ++i) {
    ASSERT_EQ(AppendToString(chunk.data(), 1, chunk.size(), &answer), chunk.size());
  }
  EXPECT_EQ(answer.size(), kMaxAnswerBytes);
  // One byte more is refused: the return value 0 is less than the byte offered, and what was
  // collected is cleared.
  EXPECT_EQ(AppendToString(chunk.data(), 1, 1, &answer), 0u);
  EXPECT_TRUE(answer.empty());
}

}  // namespace
