/*
 * Decides whether the account dialog's fields may be sent, and supplies a few display values for
 * its pages. CheckSignIn judges its two fields independently, while CheckSignUp stops at the first
 * rule that fails. The pages share the password length rule, but each has its own address pattern,
 * so a change to one does not reach the other.
 */
#include "app/ui/account_checks.h"

#include <regex>

#include "util/sysinfo.h"

namespace {

constexpr size_t kMinPasswordBytes = 8;

const std::regex& SignInPattern() {
  static const std::regex pattern(R"(^[a-z0-9A-Z]+[- | a-z0-9A-Z._]+@([a-z0-9A-Z]+(-[a-z0-9A-Z]+)?\.)+[a-z]{2,}$)");
  return pattern;
}

const std::regex& SignUpPattern() {
  static const std::regex pattern(R"(^[a-z0-9A-Z]+[- | a-z0-9A-Z . _]+@([a-z0-9A-Z]+(-[a-z0-9A-Z]+)?\.)+[a-z]{2,}$)");
  return pattern;
}

}  // namespace

bool IsSignInEmail(const std::string& email) { return std::regex_match(email, SignInPattern()); }

bool IsSignUpEmail(const std::string& email) { return std::regex_match(email, SignUpPattern()); }

// Bytes are counted, not characters: four Cyrillic letters take eight bytes in UTF-8 and pass.
bool IsLongEnoughPassword(const std::string& password) { return password.size() >= kMinPasswordBytes; }

SignInCheck CheckSignIn(const std::string& email, const std::string& password) {
  return {!IsSignInEmail(email), !IsLongEnoughPassword(password)};
}

SignUpCheck CheckSignUp(const std::string& email, const std::string& password, const std::string& password2) {
  SignUpCheck check;
  // A bad address ends the check here, so both password flags stay false.
  if (!IsSignUpEmail(email)) {
    check.error = SignUpCheck::Error::kEmail;
    return check;
  }
  check.password_bad = !IsLongEnoughPassword(password);
  check.password2_bad = !IsLongEnoughPassword(password2);
  // Length comes before equality: "abc" and "abcd" are reported as short, not as different.
  if (check.password_bad || check.password2_bad) {
    check.error = SignUpCheck::Error::kPasswordShort;
  } else if (password != password2) {
    check.error = SignUpCheck::Error::kPasswordsDiffer;
    check.password_bad = check.password2_bad = true;
  }
  return check;
}

std::string FormatExpiry(int64_t epoch_ms) { return epoch_ms > 0 ? util::FormatLocalTime(epoch_ms) : std::string(); }

// Any other language, English included, gets the last width.
int FreeLabelWidth(const std::string& language) {
  if (language == "ua") return 150;
  if (language == "ru") return 120;
  if (language == "es") return 78;
  return 58;
}

int SignUpCaptionWidth(const std::string& language) { return language == "ua" || language == "ru" ? 120 : 145; }
