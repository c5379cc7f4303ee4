/*
 * Provides the built-in skin archive and connects windows to the language table, which SkinWindow
 * does in its constructor.
 */
#include "app/ui/skin.h"

#include "app/lang.h"
#include "app/resources.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/skin_archive.h"
#include "util/text.h"

namespace {
constexpr int kSkinResourceId = 102;
}  // namespace

const ui::SkinArchive* ResourceSkin() {
  // Loaded on the first call and shared afterwards; callers must not delete it.
  static const ui::SkinArchive archive(LoadResource("ZIPRES", kSkinResourceId));
  return &archive;
}

void UseClientTexts(ui::PaintManager* manager) {
  manager->SetTextSource([](int id) { return util::ToNarrow(GetLangString(id)); });
}

SkinWindow::SkinWindow(const ui::SkinArchive* skin, std::string layout)
    : ui::WindowBase(skin), layout_(std::move(layout)) {
  UseClientTexts(&manager());
}
