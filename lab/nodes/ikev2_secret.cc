// The IKEv2 password of a deployment (deploy.json; the compiled-in default
// without one) as hex, for the lab's IKEv2 responder.
#include <cstdio>

#include "app/deploy_settings.h"
#include "util/cipher.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEPLOY_JSON\n", argv[0]);
    return 2;
  }
  LoadDeploySettings(argv[1]);
  const auto secret = util::DecodeBuiltinCredential(GetDeploySettings().ikev2_credential);
  if (!secret) {
    std::fprintf(stderr, "the deployment's ikev2_credential is not a built-in credential\n");
    return 1;
  }
  for (unsigned char c : *secret) std::printf("%02x", c);
  std::printf("\n");
  return 0;
}
