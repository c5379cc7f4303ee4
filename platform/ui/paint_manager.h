#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/control.h"
#include "platform/ui/geometry.h"

namespace ui {

class Option;
class SkinArchive;

// A notification from a control to its window ("click", "selectchanged", …).
struct Notify {
  std::string type;
  Control* sender = nullptr;
  intptr_t wparam = 0;  // "itemselect": the new item's index
  intptr_t lparam = 0;  // "itemselect": the previous one's (-1: none)
};

// The window attributes a layout's <Window> element sets.
struct WindowGeometry {
  Size size;
  Rect caption;  // the drag area: "l,t,r,b", a bottom of 0 meaning none
  Size min_size;
  bool has_min_size = false;
  std::string focus;  // the control that has the keyboard when the window opens
};

// What a window's controls share: the skin folder of the archive its images
// come from, the scale, the font table, the texts by id, the option groups,
// the notification sink, the dirty region, and the input routing (hot and
// pushed control). One per window, UI thread only.
class PaintManager {
 public:
  using TextSource = std::function<std::string(int id)>;
  using NotifySink = std::function<void(const Notify&)>;

  // |folder|: where the window's layout lives in |archive| ("skin/"); image
  // names are looked up there.
  PaintManager(const SkinArchive* archive, std::string folder);
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  // The tree: attached, texts applied, laid out at the window's size.
  void AttachRoot(std::unique_ptr<Control> root);
  Control* root() const { return root_.get(); }
  Control* FindControl(std::string_view name) const { return root_ ? root_->FindControl(name) : nullptr; }
  WindowGeometry& geometry() { return geometry_; }
  const WindowGeometry& geometry() const { return geometry_; }

  // Scale (images "@2x" above 1) and size in layout units.
  double scale() const { return scale_; }
  void SetScale(double scale);
  Size size() const { return size_; }
  void Resize(Size size);

  // A sub-window shows controls of this one's layout: the same fonts, texts
  // and skin folder.
  void ShareSetupWith(PaintManager* other) const;

  // Fonts: id → font; -1 (or an unknown id) is the default font.
  void AddFont(int id, Font font, bool is_default);
  const Font& GetFont(int id) const;

  // Images of the skin folder, cached; "@2x" files above scale 1 when the
  // archive holds them. An image that is missing or no PNG is logged once
  // and draws nothing.
  Image GetImage(const std::string& name);
  bool HoldsFile(std::string_view name) const;
  // A file of the skin folder (a layout); nothing when the archive lacks it.
  std::optional<std::string> ReadFile(std::string_view name) const;
  // The skin folder ("skin\" or "skin/"), for a window that learns it late.
  void SetFolder(std::string_view folder);

  // Texts by id ("textid", "tooltipid"; "<n>" in a tooltip is a line break),
  // applied when the tree is attached and again by ReapplyTexts (a language
  // change).
  void SetTextSource(TextSource source) { text_source_ = std::move(source); }
  void ReapplyTexts();

  void SetNotifySink(NotifySink sink) { notify_ = std::move(sink); }
  void SendNotify(Control* sender, std::string_view type, intptr_t wparam = 0, intptr_t lparam = 0);

  void AddOption(Option* option);
  void RemoveOption(Option* option);
  std::vector<Option*> OptionGroup(const std::string& group) const;

  // Painting: what changed since the last paint, and the paint of it.
  void Invalidate(const Rect& rect);
  const Rect& dirty() const { return dirty_; }
  // Paints |area| (the dirty region when empty) on |cr| (device pixels)
  // and clears the dirty region.
  void Paint(cairo_t* cr, Rect area = Rect());
  // The whole window in an image surface of size × scale device pixels.
  cairo_surface_t* RenderToImage();

  // Input in layout units: the hot control follows the pointer, a pushed one
  // keeps the button until it goes up.
  void OnMouseMove(Point pt);
  void OnMouseLeave();
  void OnButtonDown(Point pt);
  void OnButtonUp(Point pt);
  Control* hot() const { return hot_; }
  // The keyboard: the focused control gets keys first ("setfocus" and
  // "killfocus" tell the window); then Tab and Shift+Tab move the focus,
  // Return and Space press the focused button, the arrows, Home, End and
  // the page keys move within an option group (selecting, not pressing).
  // False when nothing used the key.
  Control* focused() const { return focused_; }
  void SetFocus(Control* control);
  bool OnKey(const KeyInput& key);
  // Whether the focus ring shows: once the keyboard moved the focus, until
  // the pointer presses.
  bool focus_visible() const { return focus_visible_; }
  // The clipboard as the window provides it (controls copy and paste).
  struct ClipboardHooks {
    std::function<void(const std::string&)> set;
    std::function<void(std::function<void(std::string)>)> request;
  };
  void SetClipboard(ClipboardHooks hooks) { clipboard_ = std::move(hooks); }
  const ClipboardHooks& clipboard() const { return clipboard_; }
  // A control going away lets go of the input it held.
  void Forget(Control* control);
  // The texts of |control| and what it holds, from their ids.
  void ApplyTexts(Control* control);

 private:
  // The focus moved by the keyboard to |control|: the ring shows, the
  // scrolling list brings it into view.
  void FocusByKeyboard(Control* control);
  // Where the focus ring of |control| is drawn: around it, inside the window.
  Rect FocusRing(const Control* control) const;
  void InvalidateFocusRing();

  const SkinArchive* archive_;
  std::string folder_;
  WindowGeometry geometry_;
  double scale_ = 1.0;
  Size size_;
  std::map<int, Font> fonts_;
  Font default_font_;
  struct CachedImage {
    cairo_surface_t* surface = nullptr;
    int factor = 1;
  };
  std::map<std::string, CachedImage> images_;
  TextSource text_source_;
  NotifySink notify_;
  std::map<std::string, std::vector<Option*>> groups_;
  Rect dirty_;
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  Control* focused_ = nullptr;
  bool focus_visible_ = false;
  ClipboardHooks clipboard_;
  std::unique_ptr<Control> root_;  // last: its controls leave their groups first
};

}  // namespace ui
