#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"

namespace ui {

class PaintManager;

// An image attribute: "name.png", or "file='name.png' corner='l,t,r,b'
// dest='l,t,r,b'" (corner: the 9-patch insets; dest: where in the control,
// relative to its top-left corner).
struct ImageRef {
  std::string file;
  Rect corner;
  Rect dest;  // empty: the whole control
  bool empty() const { return file.empty(); }
};
std::optional<ImageRef> ParseImageRef(std::string_view text);

enum class EventType { kMouseEnter, kMouseLeave, kButtonDown, kButtonUp, kSetFocus, kKillFocus };
struct Event {
  EventType type;
  Point pt;
};

// A key as the window hands it to the focused control: a named key, or the
// text it types; with Ctrl, the letter pressed.
enum class Key {
  kNone,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kReturn,
  kEscape,
  kTab
};
struct KeyInput {
  Key key = Key::kNone;
  std::string text;  // UTF-8, for a key that types
  char letter = 0;   // with ctrl: 'a', 'c', 'v', 'x', …
  bool shift = false;
  bool ctrl = false;
};

// The base of every control: a box in its parent's layout with a
// background, an optional text and children. Attributes come from the
// layout (SetAttribute); the manager gives it fonts, images, texts and the
// notification sink.
class Control {
 public:
  Control() = default;
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual std::string_view ClassName() const { return "Control"; }
  // Applies one layout attribute; false for an unknown name or a value of
  // the wrong form (the builder logs it).
  virtual bool SetAttribute(std::string_view name, std::string_view value);

  // The tree.
  void Add(std::unique_ptr<Control> child);
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }
  Control* parent() const { return parent_; }
  // This control or the first one under it named |name| (depth first).
  Control* FindControl(std::string_view name);
  // Takes child |index| out of the tree (null for no such child).
  std::unique_ptr<Control> TakeChild(size_t index);
  // Called with the manager once the tree is built (and for controls added later).
  virtual void Attach(PaintManager* manager);
  PaintManager* manager() const { return manager_; }

  // Geometry, in layout units.
  const Rect& pos() const { return pos_; }
  // Places the control at |rect| and lays out its children.
  virtual void SetPos(const Rect& rect);
  int fixed_width() const { return width_; }
  int fixed_height() const { return height_; }
  void SetFixedSize(int width, int height);
  bool is_float() const { return float_; }
  const Rect& float_pos() const { return float_pos_; }
  const Rect& padding() const { return padding_; }
  // The control under |pt| that takes input: the deepest visible, enabled
  // one whose box holds it.
  virtual Control* FindAt(Point pt);

  // Appearance and state.
  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  void SetText(std::string text);
  int text_id() const { return text_id_; }
  // The text becomes the language table's |id| (now, and after a change).
  void SetTextId(int id);
  const std::string& tooltip() const { return tooltip_; }
  int tooltip_id() const { return tooltip_id_; }
  void SetTooltip(std::string text) { tooltip_ = std::move(text); }
  bool visible() const { return visible_; }
  void SetVisible(bool visible);
  bool enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  const std::string& userdata() const { return userdata_; }
  void SetUserData(std::string data) { userdata_ = std::move(data); }
  intptr_t tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }
  void SetBkImage(std::string file);
  const ImageRef& bk_image() const { return bk_image_; }
  Color bk_color() const { return bk_color_; }
  void SetBkColor(Color color);
  Color text_color() const { return text_color_; }
  // One of the window's fonts by its id.
  void SetFont(int id);
  int font_id() const { return font_; }
  void SetTextColor(Color color);
  void SetBorderColor(Color color);
  Color border_color() const { return border_color_; }
  int border_size() const { return border_size_; }
  void SetBorderSize(int size);

  // Redraws the control's box with the next paint.
  void Invalidate();
  // Paints the control and its children clipped to |dirty|.
  virtual void Paint(Canvas& canvas, const Rect& dirty);
  virtual void DoEvent(const Event& event);
  // Whether a click gives the control the keyboard.
  virtual bool WantsFocus() const { return false; }
  // Whether Tab stops at the control (buttons, options, fields).
  virtual bool TakesFocus() const { return false; }
  // False for a look only ("mouse" off): the pointer goes to what is below.
  bool takes_pointer() const { return mouse_; }
  int border_round() const { return border_round_; }
  // A key while the control has the keyboard; true when it used it.
  virtual bool DoKey(const KeyInput& key) {
    (void)key;
    return false;
  }

 protected:
  // What a control draws over its background (text, state images).
  virtual void PaintContent(Canvas& canvas);
  virtual void PaintChildren(Canvas& canvas, const Rect& dirty);
  void PaintImage(Canvas& canvas, const ImageRef& image);
  // The text box: the control's box less its text padding.
  Rect TextRect() const { return pos_.Deflate(text_padding_); }
  const Font& font() const;
  Rect inset_;
  unsigned align_ = kAlignLeft | kAlignVCenter;

 private:
  Control* parent_ = nullptr;
  PaintManager* manager_ = nullptr;
  std::vector<std::unique_ptr<Control>> children_;
  std::string name_;
  std::string text_;
  std::string tooltip_;
  std::string userdata_;
  int text_id_ = 0;
  int tooltip_id_ = 0;
  intptr_t tag_ = 0;
  Rect pos_;
  int width_ = 0, height_ = 0;
  bool float_ = false;
  Rect float_pos_;
  Rect padding_;
  Rect text_padding_;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_ = true;        // false: a look only; the pointer goes to what is below
  bool auto_width_ = false;  // "autowidth": as wide as the text and its padding
  void FitWidthToText();
  Color bk_color_;
  Color border_color_;
  int border_size_ = 0;
  int border_round_ = 0;
  Color text_color_{0xff000000};
  Color disabled_text_color_{0xff9aa0a6};
  int font_ = -1;  // the manager's default font
  ImageRef bk_image_;
};

// Children one under the other (vertical) or side by side (horizontal):
// fixed sizes first, the rest shared by the children without one; "inset"
// inside the box, "childpadding" between children, each child's "padding"
// around it. A vertical layout with "vscroll" scrolls what does not fit.
class Layout : public Control {
 public:
  explicit Layout(bool vertical) : vertical_(vertical) {}
  std::string_view ClassName() const override { return vertical_ ? "VerticalLayout" : "HorizontalLayout"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void SetPos(const Rect& rect) override;
  // Scrolling (a "vscroll" layout): the offset is kept inside the content.
  bool scrollable() const { return vscroll_; }
  int scroll() const { return scroll_; }
  int content_height() const { return content_height_; }
  void ScrollTo(int offset);

 private:
  bool vertical_;
  int child_padding_ = 0;
  bool vscroll_ = false;
  int scroll_ = 0;
  int content_height_ = 0;
};

// Every child fills the box; only the selected one shows and takes input.
class TabLayout : public Control {
 public:
  std::string_view ClassName() const override { return "TabLayout"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  Control* FindAt(Point pt) override;
  int selected() const { return selected_; }
  void SelectItem(int index);

 protected:
  void PaintChildren(Canvas& canvas, const Rect& dirty) override;

 private:
  Control* Selected() const;
  int selected_ = 0;
};

}  // namespace ui
