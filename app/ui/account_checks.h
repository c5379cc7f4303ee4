#pragma once

#include <cstdint>
#include <string>

// What the account dialog checks before anything is sent, and the small
// rules of its pages. Plain functions: the dialog feeds them its fields.

// The sign-in and the sign-up pages each have their own address pattern
// (both want at least two characters before the "@").
bool IsSignInEmail(const std::string& email);
bool IsSignUpEmail(const std::string& email);
// At least eight bytes of UTF-8.
bool IsLongEnoughPassword(const std::string& password);

struct SignInCheck {
  bool email_bad = false;
  bool password_bad = false;
  bool ok() const { return !email_bad && !password_bad; }
};
SignInCheck CheckSignIn(const std::string& email, const std::string& password);

// The first failing rule of the sign-up page, with the fields it marks.
struct SignUpCheck {
  enum class Error { kNone, kEmail, kPasswordShort, kPasswordsDiffer };
  Error error = Error::kNone;
  bool password_bad = false;
  bool password2_bad = false;
  bool ok() const { return error == Error::kNone; }
};
SignUpCheck CheckSignUp(const std::string& email, const std::string& password, const std::string& password2);

// "2026-12-14 09:30:00" in local time; empty for 0 (no expiry).
std::string FormatExpiry(int64_t epoch_ms);

// Label widths that follow the language's word lengths.
int FreeLabelWidth(const std::string& language);
int SignUpCaptionWidth(const std::string& language);
