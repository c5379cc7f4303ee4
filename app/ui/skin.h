#pragma once

namespace ui {
class PaintManager;
class SkinArchive;
}  // namespace ui

// The skin archive built into the executable (resource 102 "ZIPRES").
const ui::SkinArchive* ResourceSkin();
// A window of the client: its texts come from the language table.
void UseClientTexts(ui::PaintManager* manager);
