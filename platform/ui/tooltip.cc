/*
 * Builds the tooltip as an ordinary window whose root is a single text control, sized from the
 * measured text before the window is created. Show takes down the old tooltip, builds and places
 * the new one and only then stores it with its text, so the two statics change together. Hide
 * clears both, and destroying the window closes it.
 */
#include "platform/ui/tooltip.h"

#include <algorithm>

#include "platform/ui/canvas.h"
#include "platform/ui/controls.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// The skin's hover surface, border and text colours.
constexpr char kBackground[] = "#FF232D3E";
constexpr char kBorder[] = "#FF2E3A4D";
constexpr char kText[] = "#FFE8EDF3";
constexpr int kPaddingX = 8, kPaddingY = 5;
constexpr int kMaxWidth = 320;

// Show passes the root control in itself, so no layout file is read for this window.
class TooltipWindow : public WindowBase {
 public:
  explicit TooltipWindow(const SkinArchive* archive) : WindowBase(archive) {}
  std::string GetWindowClassName() const override { return "CorvexTooltip"; }
  std::string GetSkinFolder() const override { return ""; }
  std::string GetSkinFile() const override { return ""; }
};

std::unique_ptr<TooltipWindow>& Current() {
  static std::unique_ptr<TooltipWindow> window;
  return window;
}

std::string& CurrentText() {
  static std::string text;
  return text;
}

}  // namespace

void Tooltip::Show(WindowBase* owner, const std::string& text, Point at) {
  Hide();
  if (text.empty() || !owner) return;
  auto window = std::make_unique<TooltipWindow>(nullptr);
  owner->manager().ShareSetupWith(&window->manager());
  const Font& font = owner->manager().GetFont(-1);
  // Its size: the text's, wrapped at kMaxWidth.
  const Size text_size = MeasureTextSize(text, font, kMaxWidth);
  // Must be set before CreateWithRoot, which takes the window's size from it. Text measuring 100
  // by 16 gives a window of 116 by 26.
  window->manager().geometry().size = {text_size.cx + 2 * kPaddingX, text_size.cy + 2 * kPaddingY};
  auto root = std::make_unique<Text>();
  root->SetText(text);
  root->SetAttribute("bkcolor", kBackground);
  root->SetAttribute("textcolor", kText);
  root->SetAttribute("bordercolor", kBorder);
  root->SetAttribute("bordersize", "1");
  root->SetAttribute("textpadding", std::to_string(kPaddingX) + "," + std::to_string(kPaddingY) + "," +
                                        std::to_string(kPaddingX) + "," + std::to_string(kPaddingY));
  WindowStyle style;
  style.popup = true;
  style.menu = true;  // placed by itself, never managed or focused
  if (!window->CreateWithRoot(owner, "tooltip", style, std::move(root))) return;
  const Rect work = DisplayConnection::Get()->WorkArea();
  const Rect box = window->screen_rect();
  // With a work area ending at 1920 and a box 200 wide, a pointer at 1800 puts the left edge at
  // 1720.
  window->MoveTo({std::min(at.x, work.right - box.width()), std::min(at.y, work.bottom - box.height())});
  window->Show(false);
  // Reached only when the window was created; after a failure the text stays empty, as Hide left
  // it.
  CurrentText() = text;
  Current() = std::move(window);
}

void Tooltip::Hide() {
  CurrentText().clear();
  Current().reset();
}

std::string Tooltip::ShownText() { return CurrentText(); }

}  // namespace ui
