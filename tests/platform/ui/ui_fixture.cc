/*
 * Packs the test skin into a zip with the external packer, reads the bytes into memory, and builds
 * a paint manager and its control tree from them. The text source and the notify sink are set
 * before the layout is built, so both are in place for whatever the build triggers.
 */
#include "tests/platform/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string PackedTestSkin() {
  ScopedTempDir dir;
  const std::string zip = dir.file("skin.zip");
  const std::string command =
      std::string(CORVEX_SKINZIP) + " " + zip + " " + CORVEX_SOURCE_DIR "/tests/fixtures/skin skin";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(zip, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TestSkin::TestSkin() : bytes_(PackedTestSkin()) {
  archive_ = std::make_unique<ui::SkinArchive>(bytes_);
  manager_ = std::make_unique<ui::PaintManager>(archive_.get(), "skin\\");
  manager_->SetTextSource([this](int id) -> std::string {
    if (id == 5) return language == "ru" ? "Корвекс" : "Corvex";
    if (id == 6) return language == "ru" ? "Закрыть<n>окно" : "Close<n>window";
    return "";
  });
  // Both callbacks hold this, so the fixture must stay at one address while its manager lives.
  manager_->SetNotifySink([this](const ui::Notify& n) { notes.push_back(n.type + " " + n.sender->name()); });
  const auto layout = archive_->Read("skin/skin.xml");
  EXPECT_TRUE(layout);
  manager_->AttachRoot(ui::BuildLayout(layout.value_or(""), "skin.xml", manager_.get()));
}

}  // namespace testing_support
