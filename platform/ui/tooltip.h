#pragma once

#include <memory>
#include <string>

#include "platform/ui/window.h"

namespace ui {

// The one tooltip of the process: a small borderless window with a line or
// two of text beside the pointer, in the look of the window it belongs to
// (its default font, the skin's surface colours). UI thread only.
class Tooltip {
 public:
  // Waits this long over a control before its tooltip shows.
  static constexpr int kDelayMs = 600;

  // Shows |text| for |owner| with its top-left corner at |at| (device
  // pixels), kept inside the work area; replaces one already shown.
  static void Show(WindowBase* owner, const std::string& text, Point at);
  static void Hide();
  // The text shown now (empty when none), for tests.
  static std::string ShownText();
};

}  // namespace ui
