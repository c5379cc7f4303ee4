#pragma once

namespace testing_support {

// A certificate block for profiles that must pass the directive check and
// start the engine, but never complete a handshake.
inline constexpr wchar_t kInlineCaPem[] =
    L"-----BEGIN CERTIFICATE-----\n"
    L"MIIBszCCAVmgAwIBAgIUQ2xhYkNBAAAAAAAAAAAAAAAAAAAwCgYIKoZIzj0EAwIw\n"
    L"-----END CERTIFICATE-----\n";

}  // namespace testing_support
