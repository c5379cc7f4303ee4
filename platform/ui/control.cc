/*
 * Implements the tree of controls: attribute text is parsed into fields, rectangles are handed
 * down from parent to child, and painting and hit tests walk the same tree. A parent owns its
 * children, and a change of size or visibility goes up to the parent, whose SetPos places them all
 * again. Layout shares its space along one axis, while TabLayout paints and hit-tests only its
 * selected child. Repaints, fonts and images come from the paint manager, which is null until
 * Attach, so code that uses it checks first. Text changes, page switches and destruction are
 * reported to the accessibility observer when there is one.
 */
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/accessible.h"
#include "platform/ui/canvas.h"
#include "platform/ui/paint_manager.h"

namespace ui {

namespace {

// "key='value' key='value'" pairs; false when the text is not of that form.
bool ParsePairs(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>* pairs) {
  // The views point into |text| and live only as long as it does. On failure |pairs| may already
  // hold the pairs read before the bad one.
  while (true) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty()) return true;
    const size_t eq = text.find('=');
    // The bounds test comes before the look at the next character, so a text ending in '=' fails
    // instead of being read past its end. A value ends at the next quote; there is no escape for
    // one inside it.
    if (eq == std::string_view::npos || eq + 1 >= text.size() || text[eq + 1] != '\'') return false;
    const size_t end = text.find('\'', eq + 2);
    if (end == std::string_view::npos) return false;
    pairs->emplace_back(text.substr(0, eq), text.substr(eq + 2, end - eq - 2));
    text.remove_prefix(end + 1);
  }
}

// Combines words into Align flags: "center,vcenter" gives 1 | 4 = 5. One unknown word rejects the
// whole text, while doubled separators only give empty words, which are skipped.
std::optional<unsigned> ParseAlign(std::string_view text) {
  unsigned align = 0;
  while (!text.empty()) {
    const size_t sep = text.find_first_of(" ,|");
    const std::string_view word = text.substr(0, sep);
    // Both are the zero flags: accepted as words, but they set no bit and do not cancel one set
    // earlier.
    if (word == "left" || word == "top") {
    } else if (word == "center") {
      align |= kAlignCenter;
    } else if (word == "right") {
      align |= kAlignRight;
    } else if (word == "vcenter") {
      align |= kAlignVCenter;
    } else if (word == "bottom") {
      align |= kAlignBottom;
    } else if (word == "wrap") {
      align |= kAlignWrap;
    } else if (!word.empty()) {
      return std::nullopt;
    }
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  return align;
}

// A failed parse leaves |out| as it was, so a bad attribute value keeps the field's earlier one.
template <typename T>
bool Assign(std::optional<T> parsed, T* out) {
  if (!parsed) return false;
  *out = *parsed;
  return true;
}

}  // namespace

std::optional<ImageRef> ParseImageRef(std::string_view text) {
  ImageRef ref;
  // Text without '=' is a bare file name. Empty text also passes here and gives a reference
  // without a file, whereas the form with pairs has to name one.
  if (text.find('=') == std::string_view::npos) {
    ref.file = std::string(text);
    return ref;
  }
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  if (!ParsePairs(text, &pairs)) return std::nullopt;
  for (const auto& [key, value] : pairs) {
    if (key == "file") {
      ref.file = std::string(value);
    } else if (key == "corner") {
      if (!Assign(ParseRect(value), &ref.corner)) return std::nullopt;
    } else if (key == "dest") {
      if (!Assign(ParseRect(value), &ref.dest)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (ref.file.empty()) return std::nullopt;
  return ref;
}

// False means an unknown name or a value that does not parse. The text, visible and enabled
// attributes go through their setters, with the layout, repaint and notice these bring; the others
// write fields alone and cause no repaint.
bool Control::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") {
    name_ = std::string(value);
  } else if (name == "text") {
    SetText(std::string(value));
  } else if (name == "textid") {
    if (!Assign(ParseInt(value), &text_id_)) return false;
  } else if (name == "tooltip") {
    tooltip_ = std::string(value);
  } else if (name == "tooltipid") {
    if (!Assign(ParseInt(value), &tooltip_id_)) return false;
  } else if (name == "visible") {
    // Parsed into a local and not into visible_, because SetVisible ignores a value equal to the
    // current one.
    bool v;
    if (!Assign(ParseBool(value), &v)) return false;
    SetVisible(v);
  } else if (name == "mouse") {
    if (!Assign(ParseBool(value), &mouse_)) return false;
  } else if (name == "autowidth") {
    if (!Assign(ParseBool(value), &auto_width_)) return false;
  } else if (name == "enabled") {
    bool v;
    if (!Assign(ParseBool(value), &v)) return false;
    SetEnabled(v);
  } else if (name == "float") {
    if (!Assign(ParseBool(value), &float_)) return false;
  } else if (name == "pos") {
    // With left 10 and right 110 the width becomes 100. A width attribute that follows changes
    // width_ but not float_pos_, from which the parent places a floating control.
    if (!Assign(ParseRect(value), &float_pos_)) return false;
    // A floating control's size follows its position.
    width_ = float_pos_.width();
    height_ = float_pos_.height();
  } else if (name == "padding") {
    if (!Assign(ParseRect(value), &padding_)) return false;
  } else if (name == "textpadding") {
    if (!Assign(ParseRect(value), &text_padding_)) return false;
  } else if (name == "inset") {
    if (!Assign(ParseRect(value), &inset_)) return false;
  } else if (name == "width") {
    if (!Assign(ParseInt(value), &width_)) return false;
  } else if (name == "height") {
    if (!Assign(ParseInt(value), &height_)) return false;
  } else if (name == "bkcolor") {
    if (!Assign(ParseColor(value), &bk_color_)) return false;
  } else if (name == "bordercolor") {
    if (!Assign(ParseColor(value), &border_color_)) return false;
  } else if (name == "bordersize") {
    if (!Assign(ParseInt(value), &border_size_)) return false;
  } else if (name == "borderround") {
    if (!Assign(ParseInt(value), &border_round_)) return false;
  } else if (name == "bkimage") {
    if (!Assign(ParseImageRef(value), &bk_image_)) return false;
  } else if (name == "textcolor") {
    if (!Assign(ParseColor(value), &text_color_)) return false;
  } else if (name == "disabledtextcolor") {
    if (!Assign(ParseColor(value), &disabled_text_color_)) return false;
  } else if (name == "font") {
    if (!Assign(ParseInt(value), &font_)) return false;
  } else if (name == "align") {
    if (!Assign(ParseAlign(value), &align_)) return false;
  } else if (name == "userdata") {
    userdata_ = std::string(value);
  } else if (name == "tag") {
    int v;
    if (!Assign(ParseInt(value), &v)) return false;
    tag_ = v;
  } else {
    return false;
  }
  return true;
}

Control::~Control() {
  // Runs before the children are destroyed, so a parent is reported gone ahead of its children.
  // Parts of derived classes no longer exist at this point.
  if (manager_) manager_->Forget(this);
  if (a11y::Observer* o = a11y::observer()) o->Gone(this);
}

// Takes ownership; |child| must not be null. A child added before this control has a manager gets
// one later through Attach. No layout is done here, so the child has no place until the next
// SetPos.
void Control::Add(std::unique_ptr<Control> child) {
  child->parent_ = this;
  if (manager_) child->Attach(manager_);
  children_.push_back(std::move(child));
}

// Ownership passes to the caller; an index out of range gives null. The remaining children keep
// their places until the next layout.
std::unique_ptr<Control> Control::TakeChild(size_t index) {
  if (index >= children_.size()) return nullptr;
  std::unique_ptr<Control> child = std::move(children_[index]);
  children_.erase(children_.begin() + static_cast<ptrdiff_t>(index));
  child->parent_ = nullptr;
  return child;
}

// Searches depth first, starting with this control, so the first match in that order wins when
// names repeat.
Control* Control::FindControl(std::string_view name) {
  if (name_ == name) return this;
  for (const auto& child : children_) {
    if (Control* found = child->FindControl(name)) return found;
  }
  return nullptr;
}

void Control::Attach(PaintManager* manager) {
  manager_ = manager;
  for (const auto& child : children_) child->Attach(manager);
  // An automatic width depends on the manager's font, so text set before attaching is measured
  // only now.
  FitWidthToText();
}

void Control::FitWidthToText() {
  if (!auto_width_ || !manager_) return;
  // Text 60 wide with text padding of 5 on each side gives 70. An unchanged width is not set
  // again, which spares the parent a layout.
  const int width = MeasureTextSize(text_, font(), 0).cx + text_padding_.left + text_padding_.right;
  if (width != width_) SetFixedSize(width, height_);
}

void Control::SetFixedSize(int width, int height) {
  width_ = width;
  height_ = height;
  // The parent repeats its layout in the rectangle it already has, which moves the siblings too.
  // Without a parent only the sizes are stored.
  if (parent_) parent_->SetPos(parent_->pos());
}

void Control::SetPos(const Rect& rect) {
  // Invalidated before and after the change, so that both the place left and the new one are
  // repainted.
  Invalidate();
  pos_ = rect;
  Invalidate();
  const Rect inner = rect.Deflate(inset_);
  for (const auto& child : children_) {
    // A floating child is placed from this control's outer corner, ignoring the inset: with the
    // parent's left at 100, a float from 10 to 60 lands on 110 to 160. Other children each get the
    // whole inner area less their padding, so several of them lie on top of each other.
    if (child->is_float()) {
      const Rect& f = child->float_pos();
      child->SetPos({rect.left + f.left, rect.top + f.top, rect.left + f.right, rect.top + f.bottom});
    } else {
      child->SetPos(inner.Deflate(child->padding()));
    }
  }
}

Control* Control::FindAt(Point pt) {
  // A disabled control takes no input, nor does anything inside it.
  if (!visible_ || !enabled_ || !pos_.Contains(pt)) return nullptr;
  // The last child is drawn on top: it is asked first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (Control* found = (*it)->FindAt(pt)) return found;
  }
  // A control without |mouse_| lets the point through: its parent goes on to the siblings beneath.
  // Its children were still asked above.
  return mouse_ ? this : nullptr;
}

void Control::SetText(std::string text) {
  // Setting the same text again causes no layout, repaint or notice to the observer.
  if (text == text_) return;
  text_ = std::move(text);
  // Fitted before the repaint and the notice, so both see the new width.
  FitWidthToText();
  Invalidate();
  if (a11y::Observer* o = a11y::observer()) o->TextChanged(this);
}

void Control::SetFont(int id) {
  font_ = id;
  Invalidate();
}

void Control::SetTextId(int id) {
  text_id_ = id;
  // Before a manager is attached only the number is kept.
  if (manager_) manager_->ApplyTexts(this);
}

void Control::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (parent_) {
    // Layout leaves hidden children out, so the siblings may move. The parent is then invalidated
    // because a control that has just been hidden ignores its own Invalidate.
    parent_->SetPos(parent_->pos());
    parent_->Invalidate();
  }
}

void Control::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Invalidate();
}

void Control::SetBkImage(std::string file) {
  // Replaces the whole reference, so the corner and dest of an earlier image are dropped.
  bk_image_ = ImageRef{std::move(file), {}, {}};
  Invalidate();
}

void Control::SetBkColor(Color color) {
  bk_color_ = color;
  Invalidate();
}

void Control::SetTextColor(Color color) {
  text_color_ = color;
  Invalidate();
}

void Control::SetBorderColor(Color color) {
  border_color_ = color;
  Invalidate();
}

void Control::SetBorderSize(int size) {
  border_size_ = size;
  Invalidate();
}

void Control::Invalidate() {
  // Only this control's own flag is tested: a visible control inside a hidden parent still reports
  // its area.
  if (manager_ && visible_) manager_->Invalidate(pos_);
}

const Font& Control::font() const {
  static const Font kDefault;
  return manager_ ? manager_->GetFont(font_) : kDefault;
}

void Control::PaintImage(Canvas& canvas, const ImageRef& image) {
  if (image.empty() || !manager_) return;
  const Image loaded = manager_->GetImage(image.file);
  // |dest| is relative to the control's top-left corner; an empty one means the whole control.
  const Rect dest = image.dest.empty() ? pos_ : image.dest.Offset(pos_.left, pos_.top);
  canvas.DrawImage(loaded, dest, image.corner);
}

void Control::Paint(Canvas& canvas, const Rect& dirty) {
  // A control outside the dirty area skips its whole subtree, so children are not drawn where they
  // reach beyond their parent.
  if (!visible_ || pos_.Intersect(dirty).empty()) return;
  canvas.PushClip(pos_, border_round_);
  canvas.FillRect(pos_, bk_color_, border_round_);
  PaintImage(canvas, bk_image_);
  PaintContent(canvas);
  PaintChildren(canvas, dirty);
  canvas.PopClip();
  // Drawn after the clip is popped, so the border lies over the edges of the content and the
  // children.
  canvas.StrokeRect(pos_, border_color_, border_size_, border_round_);
}

void Control::PaintContent(Canvas& canvas) {
  if (text_.empty()) return;
  canvas.DrawText(TextRect(), text_, font(), enabled_ ? text_color_ : disabled_text_color_, align_);
}

void Control::PaintChildren(Canvas& canvas, const Rect& dirty) {
  for (const auto& child : children_) child->Paint(canvas, dirty);
}

void Control::DoEvent(const Event&) {}

// ---- layouts ----

bool Layout::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "childpadding") return Assign(ParseInt(value), &child_padding_);
  // A horizontal layout refuses the attribute: false is returned and nothing is parsed.
  if (name == "vscroll") return vertical_ && Assign(ParseBool(value), &vscroll_);
  return Control::SetAttribute(name, value);
}

void Layout::SetPos(const Rect& rect) {
  Control::SetPos(rect);  // the box, and floating children
  const Rect inner = rect.Deflate(inset_);
  std::vector<Control*> flow;
  for (const auto& child : children()) {
    // Hidden children take no space and leave no gap; floating ones were placed by the base call.
    if (child->visible() && !child->is_float()) flow.push_back(child.get());
  }
  // Fixed sizes (with padding) first; the rest is shared.
  const int available = vertical_ ? inner.height() : inner.width();
  // Gaps lie only between children: three with a padding of 5 use 10. The max keeps an empty
  // layout from counting -1 gaps.
  int fixed = child_padding_ * std::max(0, static_cast<int>(flow.size()) - 1);
  int flexible = 0;
  for (Control* c : flow) {
    const Rect& p = c->padding();
    const int size = vertical_ ? c->fixed_height() : c->fixed_width();
    fixed += vertical_ ? p.top + p.bottom : p.left + p.right;
    // A size of 0 or less marks a child as flexible.
    if (size > 0) {
      fixed += size;
    } else {
      ++flexible;
    }
  }
  // With 100 available, 30 fixed and three flexible children, the share is 70 / 3 = 23 and the
  // remainder 1, so they get 24, 23 and 23 and fill the space exactly. A scrolling layout has no
  // end to fill, so its flexible children get 0.
  const int share = flexible > 0 && !vscroll_ ? std::max(0, available - fixed) / flexible : 0;
  int remainder = flexible > 0 && !vscroll_ ? std::max(0, available - fixed) - share * flexible : 0;
  // Scrolling starts the flow |scroll_| units above the inner top, so every child moves up by that
  // amount.
  int at = (vertical_ ? inner.top : inner.left) - (vscroll_ ? scroll_ : 0);
  for (Control* c : flow) {
    const Rect& p = c->padding();
    int size = vertical_ ? c->fixed_height() : c->fixed_width();
    if (size <= 0) {
      size = share + (remainder > 0 ? 1 : 0);
      if (remainder > 0) --remainder;
    }
    Rect box;
    if (vertical_) {
      // Across the flow, a child takes its fixed size or else fills the inner area less its
      // padding.
      const int w = c->fixed_width() > 0 ? c->fixed_width() : inner.width() - p.left - p.right;
      box = {inner.left + p.left, at + p.top, inner.left + p.left + w, at + p.top + size};
      at = box.bottom + p.bottom + child_padding_;
    } else {
      const int h = c->fixed_height() > 0 ? c->fixed_height() : inner.height() - p.top - p.bottom;
      box = {at + p.left, inner.top + p.top, at + p.left + size, inner.top + p.top + h};
      at = box.right + p.right + child_padding_;
    }
    c->SetPos(box);
  }
  // Set before the check below, as both that check and ScrollTo derive the scroll limit from it.
  if (vertical_) content_height_ = fixed + (vscroll_ ? 0 : share * flexible);
  if (vscroll_) {
    const int limit = std::max(0, content_height_ - inner.height());
    // When the content has shrunk or the view has grown, the offset is pulled back. ScrollTo calls
    // SetPos again, and that pass finds scroll_ at the limit and stops.
    if (scroll_ > limit) ScrollTo(limit);
  }
}

void Layout::ScrollTo(int offset) {
  if (!vscroll_) return;
  // Content 500 high in an inner height of 200 can scroll from 0 to 300; content that fits gives a
  // limit of 0.
  const int limit = std::max(0, content_height_ - pos().Deflate(inset_).height());
  offset = std::clamp(offset, 0, limit);
  if (offset == scroll_) return;
  scroll_ = offset;
  SetPos(pos());
  Invalidate();
}

bool TabLayout::SetAttribute(std::string_view name, std::string_view value) {
  // Stored without a range check, since the pages may not have been added yet; Selected() checks
  // it at each use.
  if (name == "selectedid") return Assign(ParseInt(value), &selected_);
  return Control::SetAttribute(name, value);
}

Control* TabLayout::Selected() const {
  return selected_ >= 0 && selected_ < static_cast<int>(children().size()) ? children()[selected_].get() : nullptr;
}

Control* TabLayout::FindAt(Point pt) {
  if (!visible() || !enabled() || !pos().Contains(pt)) return nullptr;
  if (Control* page = Selected()) {
    if (Control* found = page->FindAt(pt)) return found;
  }
  // Where the page takes nothing, the tab area answers itself, whatever its mouse flag says. Pages
  // not selected are never asked, though they may cover the same point.
  return this;
}

void TabLayout::PaintChildren(Canvas& canvas, const Rect& dirty) {
  if (Control* page = Selected()) page->Paint(canvas, dirty);
}

void TabLayout::SelectItem(int index) {
  // The current page or an index out of range changes nothing and sends no notice. A real switch
  // repaints the area without a new layout, and the observer hears of it once |selected_| already
  // names the new page.
  if (index == selected_ || index < 0 || index >= static_cast<int>(children().size())) return;
  selected_ = index;
  Invalidate();
  if (a11y::Observer* o = a11y::observer()) o->PageShown(children()[index].get());
}

}  // namespace ui
