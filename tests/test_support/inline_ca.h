#pragma once

namespace testing_support {

// A certificate block for profiles that must pass the directive check and
// start the engine, but never complete a handshake.
inline constexpr char kInlineCaPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBszCCAVmgAwIBAgIUQ2xhYkNBAAAAAAAAAAAAAAAAAAAwCgYIKoZIzj0EAwIw\n"
    "-----END CERTIFICATE-----\n";

}  // namespace testing_support
