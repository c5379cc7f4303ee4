#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/layout_builder.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/skin_archive.h"
#include "tests/test_support/temp_dir.h"

namespace testing_support {

// The test skin (tests/fixtures/skin) packed as the build packs a skin.
std::string PackedTestSkin();

// The test skin, its
// window layout built with texts 5 and 6, and every notification recorded
// as "type name".
class TestSkin {
 public:
  TestSkin();
  ui::PaintManager& manager() { return *manager_; }
  ui::Control* Find(const std::string& name) { return manager_->FindControl(name); }
  std::vector<std::string> notes;
  std::string language = "ru";

 private:
  std::string bytes_;
  std::unique_ptr<ui::SkinArchive> archive_;
  std::unique_ptr<ui::PaintManager> manager_;
};

}  // namespace testing_support
