/*
 * Builds a throwaway install tree in a temporary folder and can repoint it at the lab. Programs
 * are copied because /proc/self/exe would follow a link back to the dist folder.
 */
#include "tests/test_support/lab_install.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testing_support {

LabInstall::LabInstall() {
  const std::string dist = CORVEX_DIST_DIR;
  // Copies: each finds its installation beside itself.
  for (const char* program : {"corvexvpn", "corvexvpn-helper"}) {
    std::filesystem::copy_file(dist + "/" + program, dir_.file(program));
  }
  for (const char* item : {"Driver32", "core", "deploy.json", "lab-ca.pem", "installtapx64", "installtapx86"}) {
    std::filesystem::create_symlink(dist + "/" + item, dir_.file(item));
  }
  // A real folder, so files a test creates here stay out of the dist folder.
  std::filesystem::create_directories(dir_.file("data"));
  std::filesystem::copy_file(dist + "/data/lang.lang", dir_.file("data/lang.lang"));
}

void LabInstall::UseLabCharon(const std::string& ca_file) {
  const std::string lab_state = std::getenv("CORVEX_LAB_STATE");
  // This is a link into the dist folder; writing without removing it first would overwrite the
  // shared settings.
  std::filesystem::remove(dir_.file("deploy.json"));
  std::ofstream(dir_.file("deploy.json")) << "{\"v2ray_check_url\": \"http://127.0.0.1/\", \"vici_socket\": \""
                                          << lab_state << "/client-charon/charon.vici\"}\n";
  // copy_file throws when the target exists, so call this once per install.
  std::filesystem::copy_file(ca_file, dir_.file("data/ca.cert.pem"));
}

void LabInstall::ShareWithUsers() { std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755)); }

}  // namespace testing_support
