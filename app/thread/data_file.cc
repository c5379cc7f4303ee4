/*
 * Keeps small texts in the data directory, encrypted with the deployment's body key. Reading
 * decrypts but writing does not encrypt, so both sides must use the same key. Failures are silent:
 * a failed write reports nothing.
 */
#include "app/thread/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/app_settings.h"
#include "app/deploy_settings.h"
#include "app/thread/request_signing.h"
#include "platform/sys/run_dir.h"
#include "util/cipher.h"
#include "util/text.h"

std::string ReadDataFile(const std::wstring& name) {
  std::ifstream in(util::ToNarrow(GetDataDir() + name), std::ios::binary);
  if (!in) return std::string();
  std::stringstream text;
  text << in.rdbuf();
  return util::AesDecryptFromBase64(TrimAnswer(text.str()), GetDeploySettings().body_key);
}

void WriteDataFile(const std::string& bytes, const std::wstring& name) {
  // The files hold the account's password and token under a key every
  // installation shares: only the client may read them.
  const std::string dir = util::ToNarrow(GetDataDir());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  // The mode given to mkdir does not affect a directory that already exists, so it is set again
  // here.
  chmod(dir.c_str(), 0700);
  const std::string path = dir + util::ToNarrow(name);
  const std::string temp = path + ".tmp";
  if (!sys::WritePrivateFile(temp, bytes) || std::rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}
