/*
 * Pins down what the account forms accept and show: address patterns, password lengths, which
 * fields are marked, the expiry time and label widths by language. Sign-in judges its two fields
 * independently, while sign-up stops at the first rule that fails. The expiry test switches the
 * time zone of the whole process and removes the setting again, so its steps depend on their
 * order.
 */
#include "app/ui/account_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(AccountChecks, AddressPatterns) {
  struct Case {
    const char* email;
    bool sign_in, sign_up;
  };
  // Sign-in and sign-up agree on every row. The last row catches a pattern whose end anchor would
  // also match before a trailing line break.
  const Case cases[] = {
      {"ab@example.com", true, true},         {"first.last_1@mail.example.org", true, true},
      {"a@example.com", false, false},  // one character before the "@"
      {"ab@example", false, false},           {"ab@example.c", false, false},
      {"ab@example.COM", false, false},  // the top-level domain in lower case
      {"ab@my-host.example.com", true, true}, {".ab@example.com", false, false},
      {"ab@@example.com", false, false},      {"", false, false},
      {"ab@example.com\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSignInEmail(c.email), c.sign_in) << c.email;
    EXPECT_EQ(IsSignUpEmail(c.email), c.sign_up) << c.email;
  }
}

TEST(AccountChecks, SignInMarksEachFailingField) {
  EXPECT_TRUE(CheckSignIn("ab@example.com", "12345678").ok());
  // Seven bytes, one below the minimum of eight.
  const SignInCheck short_password = CheckSignIn("ab@example.com", "1234567");
  EXPECT_FALSE(short_password.email_bad);
  EXPECT_TRUE(short_password.password_bad);
  const SignInCheck both = CheckSignIn("a@example.com", "");
  EXPECT_TRUE(both.email_bad && both.password_bad);
  // Eight bytes of UTF-8 are enough, whatever the characters.
  EXPECT_TRUE(CheckSignIn("ab@example.com", "пароль1").ok());  // 13 bytes
  // Four characters in five bytes, because the last one takes two; still below eight.
  EXPECT_FALSE(CheckSignIn("ab@example.com", "abc\xc3\xa9").ok());
}

TEST(AccountChecks, SignUpReportsTheFirstFailingRule) {
  using Error = SignUpCheck::Error;
  struct Case {
    const char *email, *password, *password2;
    Error error;
    bool password_bad, password2_bad;
  };
  // In the second row the passwords are short and different too, yet only the address is reported
  // and neither password is marked. In the third they also differ, but length is checked first and
  // only the short one is marked. A plain mismatch marks both.
  const Case cases[] = {
      {"ab@example.com", "12345678", "12345678", Error::kNone, false, false},
      {"a@example.com", "1", "2", Error::kEmail, false, false},
      {"ab@example.com", "1234567", "12345678", Error::kPasswordShort, true, false},
      {"ab@example.com", "12345678", "1234", Error::kPasswordShort, false, true},
      {"ab@example.com", "12345678", "12345679", Error::kPasswordsDiffer, true, true},
  };
  for (const Case& c : cases) {
    const SignUpCheck check = CheckSignUp(c.email, c.password, c.password2);
    EXPECT_EQ(check.error, c.error) << c.email << " " << c.password << " " << c.password2;
    EXPECT_EQ(check.password_bad, c.password_bad) << c.password;
    EXPECT_EQ(check.password2_bad, c.password2_bad) << c.password2;
  }
}

TEST(AccountChecks, ExpiryIsLocalTimeAndLabelWidthsFollowTheLanguage) {
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again; a changed variable alone need not affect local time
  // conversion.
  tzset();
  // The argument is in milliseconds since 1970. Moscow is three hours ahead of UTC, so 08:30
  // becomes 11:30 below.
  EXPECT_EQ(FormatExpiry(1797237000000), "2026-12-14 08:30:00");
  // Zero means there is nothing to show, not the first second of 1970.
  EXPECT_EQ(FormatExpiry(0), "");
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  EXPECT_EQ(FormatExpiry(1797237000000), "2026-12-14 11:30:00");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(FreeLabelWidth("ua"), 150);
  EXPECT_EQ(FreeLabelWidth("ru"), 120);
  EXPECT_EQ(FreeLabelWidth("es"), 78);
  EXPECT_EQ(FreeLabelWidth("de"), 58);
  EXPECT_EQ(SignUpCaptionWidth("ru"), 120);
  EXPECT_EQ(SignUpCaptionWidth("en"), 145);
}

}  // namespace
