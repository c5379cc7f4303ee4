#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/control.h"

namespace ui {

class PaintManager;

// Builds a layout (XML) into controls. A <Window> root sets |manager|'s
// window attributes ("size", "caption", "mininfo") and fonts (<Font id name
// size bold underline default>) and its one control child (several are put
// in a plain Control) becomes the tree; any other root is itself the tree
// (a list row's layout). Mistakes are logged with |file| and the line and
// leave out only what is wrong: an unknown element with what it holds, an
// unknown attribute or a malformed value. Nothing when the text is no XML.
std::unique_ptr<Control> BuildLayout(std::string_view xml, const std::string& file, PaintManager* manager);

// A control by its element name ("Button", "VerticalLayout", …); null for
// an unknown one.
std::unique_ptr<Control> CreateControl(std::string_view element);

}  // namespace ui
