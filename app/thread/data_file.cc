#include "app/thread/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/app_settings.h"
#include "app/deploy_settings.h"
#include "app/thread/request_signing.h"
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
  const std::string dir = util::ToNarrow(GetDataDir());
  mkdir(dir.c_str(), 0755);  // one level; an existing directory is fine
  const std::string path = dir + util::ToNarrow(name);
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  std::fclose(f);
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
}
