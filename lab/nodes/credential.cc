// One credential of a deployment (deploy.json over the compiled-in
// defaults), for the lab's nodes: they accept what the client built with
// these settings sends.
//   corvex-lab-credential DEPLOY_JSON NAME
// NAME: vmess_user_id, socks_user, socks_pass, ikev2_user, or ikev2_secret
// (the IKEv2 password as hex).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/deploy_settings.h"
#include "util/cipher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DEPLOY_JSON NAME\n", argv[0]);
    return 2;
  }
  LoadDeploySettings(argv[1]);
  const DeploySettings& d = GetDeploySettings();
  const std::string name = argv[2];
  std::string value;
  if (name == "vmess_user_id") {
    value = d.vmess_user_id;
  } else if (name == "socks_user") {
    value = d.socks_user;
  } else if (name == "socks_pass") {
    value = d.socks_pass;
  } else if (name == "ikev2_user") {
    value = d.ikev2_user;
  } else if (name == "ikev2_secret") {
    const auto secret = util::DecodeBuiltinCredential(d.ikev2_credential);
    if (!secret) {
      std::fprintf(stderr, "the deployment's ikev2_credential is not a built-in credential\n");
      return 1;
    }
    for (unsigned char c : *secret) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      value += hex;
    }
  } else {
    std::fprintf(stderr, "unknown credential %s\n", argv[2]);
    return 2;
  }
  std::printf("%s\n", value.c_str());
  return 0;
}
