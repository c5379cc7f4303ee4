#pragma once

#include <string>

#include "platform/ui/window.h"

namespace ui {
class PaintManager;
class SkinArchive;
}  // namespace ui

// The skin archive built into the executable (resource 102 "ZIPRES").
const ui::SkinArchive* ResourceSkin();
// A window of the client: its texts come from the language table.
void UseClientTexts(ui::PaintManager* manager);

// A dialog or notice of the client: one layout of the skin folder, its texts
// from the language table.
class SkinWindow : public ui::WindowBase {
 public:
  SkinWindow(const ui::SkinArchive* skin, std::string layout);
  std::string GetSkinFolder() const override { return "skin/"; }
  std::string GetSkinFile() const override { return layout_; }
  const std::string& layout() const { return layout_; }

 private:
  std::string layout_;
};
