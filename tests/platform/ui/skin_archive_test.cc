/*
 * Packs the fixture folder with the build's own tool and compares what the archive hands out with
 * the files on disk. One test looks up paths that are held and paths that are not; the other feeds
 * in cut, invented and damaged bytes. The packed string is kept alive as long as the archive that
 * was made from it.
 */
#include "platform/ui/skin_archive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/test_support/temp_dir.h"
#include "util/text.h"

namespace {

const std::string kFixture = CORVEX_SOURCE_DIR "/tests/fixtures/skin";

// The archive as the build makes it: the fixture folder packed by skinzip.
std::string Pack(const std::string& out) {
  // The last argument is the folder name that entries get inside the archive: the fixture's
  // skin.xml is read back as "skin/skin.xml".
  const std::string command = std::string(CORVEX_SKINZIP) + " " + out + " " + kFixture + " skin";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return util::ReadFileText(out);
}

TEST(SkinArchive, FilesByEitherSeparatorAndNothingElse) {
  testing_support::ScopedTempDir dir;
  const std::string bytes = Pack(dir.file("skin.zip"));
  EXPECT_EQ(Pack(dir.file("again.zip")), bytes) << "the same folder must give the same archive";
  ui::SkinArchive archive(bytes);
  ASSERT_TRUE(archive.valid());
  struct Case {
    const char* path;
    const char* file;  // under the fixture folder; null: not held
  } cases[] = {
      {"skin\\skin.xml", "skin.xml"},
      {"skin/skin.xml", "skin.xml"},
      {"/skin/guoqi/DE.png", "guoqi/DE.png"},
      {"skin\\account/login.xml", "account/login.xml"},
      {"skin/guoqi/FR.png", nullptr},
      {"skin/README.md", nullptr},  // documentation stays out
      {"SKIN/skin.xml", nullptr},
      {"skin.xml", nullptr},
      {"skin/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Holds and Read must agree on every path, whether it is held or not.
    EXPECT_EQ(archive.Holds(c.path), c.file != nullptr);
    const auto read = archive.Read(c.path);
    if (c.file) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, util::ReadFileText(kFixture + "/" + c.file));
    } else {
      EXPECT_FALSE(read);
    }
  }
}

TEST(SkinArchive, BytesThatAreNoArchiveHoldNothing) {
  testing_support::ScopedTempDir dir;
  const std::string bytes = Pack(dir.file("skin.zip"));
  std::string damaged = bytes;
  // XOR with a non-zero value is certain to change the byte.
  damaged[damaged.size() / 2] ^= 0x5a;  // inside the data: the entry no longer checks out
  // Empty input, a ZIP signature followed by text, and a first half without the directory that a
  // ZIP file keeps at its end.
  for (const std::string& input :
       {std::string(), std::string("PK\x03\x04 not really"), bytes.substr(0, bytes.size() / 2)}) {
    ui::SkinArchive archive(input);
    EXPECT_FALSE(archive.valid());
    EXPECT_FALSE(archive.Holds("skin/skin.xml"));
    EXPECT_FALSE(archive.Read("skin/skin.xml"));
  }
  // Whether this archive counts as valid is left open, since the changed byte may belong to any
  // entry. What matters is that a successful read returns the true content.
  ui::SkinArchive archive(damaged);
  for (const char* path : {"skin/skin.xml", "skin/account/login.xml", "skin/guoqi/DE.png"}) {
    const auto read = archive.Read(path);
    // An entry whose data fails its check is not handed out as if whole.
    if (read) {
      // substr(5) drops "skin/", so "skin/guoqi/DE.png" is compared with guoqi/DE.png in the
      // fixture folder.
      EXPECT_EQ(*read, util::ReadFileText(kFixture + "/" + std::string(path).substr(5))) << path;
    }
  }
}

}  // namespace
