/*
 * Holds the state behind one window's control tree and routes painting, pointer and keyboard
 * through it. Control changes widen a single dirty rectangle, which Paint clips to, redraws and
 * clears, adding the focus ring on top. Pointer calls move the hot, pushed and focused pointers
 * and send the controls matching events, while OnKey offers a key to the focused control before
 * using it for navigation. The three pointers do not own their controls, so a control that goes
 * away must be passed to Forget. Images are cached per name until the scale changes.
 */
#include "platform/ui/paint_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/logging.h"
#include "platform/ui/accessible.h"
#include "platform/ui/controls.h"
#include "platform/ui/focus_order.h"
#include "platform/ui/skin_archive.h"

namespace ui {

namespace {

// The focus ring: the palette's accent for dark backgrounds, drawn around
// the control with a gap, so it shows on the accent buttons too.
constexpr Color kFocusRingColor{0xFF8FB3FF};
constexpr int kFocusRingWidth = 2;
constexpr int kFocusRingGap = 2;
// A step that reaches the group's end from anywhere (Home, End).
constexpr int kGroupEnd = 1 << 20;

// cairo reads a PNG through a callback: from the archive's bytes.
struct PngReader {
  const std::string* bytes;
  size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // Since at grows only by lengths that passed this test, it never exceeds the size and the
  // subtraction cannot wrap around. A truncated PNG ends in a read error.
  if (reader->bytes->size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

std::string TwiceName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name + "@2x" : name.substr(0, dot) + "@2x" + name.substr(dot);
}

std::string Tooltip(std::string text) {
  for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at)) text.replace(at, 3, "\n");
  return text;
}

}  // namespace

PaintManager::PaintManager(const SkinArchive* archive, std::string folder) : archive_(archive) { SetFolder(folder); }

void PaintManager::SetFolder(std::string_view folder) {
  folder_ = SkinArchive::Normalize(folder);
  // The folder is put directly in front of file names, so "skin" must become "skin/". An empty
  // folder stays empty and names are then looked up from the archive's root.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::optional<std::string> PaintManager::ReadFile(std::string_view name) const {
  if (!archive_) return std::nullopt;
  return archive_->Read(folder_ + SkinArchive::Normalize(name));
}

PaintManager::~PaintManager() {
  // The tree goes first, while the option groups, images and other members its controls may still
  // use exist.
  root_.reset();
  for (auto& [name, image] : images_) {
    if (image.surface) cairo_surface_destroy(image.surface);
  }
}

void PaintManager::AttachRoot(std::unique_ptr<Control> root) {
  // Assigning root_ below destroys the previous tree, so pointers into it are cleared beforehand.
  hot_ = pushed_ = nullptr;
  root_ = std::move(root);
  root_->Attach(this);
  ApplyTexts(root_.get());
  // A size set by an earlier Resize wins; the layout's own size is used only while both sides are
  // still 0.
  if (size_.cx == 0 && size_.cy == 0) size_ = geometry_.size;
  root_->SetPos({0, 0, size_.cx, size_.cy});
  Invalidate({0, 0, size_.cx, size_.cy});
  if (!geometry_.focus.empty()) {
    Control* first = root_->FindControl(geometry_.focus);
    if (first && first->TakesFocus()) SetFocus(first);
  }
}

void PaintManager::SetScale(double scale) {
  // A zero or negative scale is ignored, and an unchanged one keeps the image cache.
  if (scale <= 0 || scale == scale_) return;
  scale_ = scale;
  for (auto& [name, image] : images_) {
    if (image.surface) cairo_surface_destroy(image.surface);
  }
  images_.clear();  // the other files of the same names may now be wanted
  Invalidate({0, 0, size_.cx, size_.cy});
}

void PaintManager::Resize(Size size) {
  size_ = size;
  if (root_) root_->SetPos({0, 0, size.cx, size.cy});
  Invalidate({0, 0, size.cx, size.cy});
}

// Copies the values, so later changes here do not reach |other|. Its archive, scale, image cache
// and option groups remain its own.
void PaintManager::ShareSetupWith(PaintManager* other) const {
  other->folder_ = folder_;
  other->fonts_ = fonts_;
  other->default_font_ = default_font_;
  other->text_source_ = text_source_;
}

void PaintManager::AddFont(int id, Font font, bool is_default) {
  // The default is copied before the next line moves |font| into the table; the other way round it
  // would copy a moved-from font.
  if (is_default) default_font_ = font;
  fonts_[id] = std::move(font);
}

const Font& PaintManager::GetFont(int id) const {
  const auto it = fonts_.find(id);
  return it == fonts_.end() ? default_font_ : it->second;
}

bool PaintManager::HoldsFile(std::string_view name) const {
  return archive_ && archive_->Holds(folder_ + SkinArchive::Normalize(name));
}

// The cache key is the plain name, even when the "@2x" file is what was loaded. No reference is
// added for the caller, and SetScale drops the cache's own, so ask again after a scale change
// instead of keeping the surface.
Image PaintManager::GetImage(const std::string& name) {
  auto it = images_.find(name);
  if (it == images_.end()) {
    CachedImage cached;
    std::string file = name;
    // Any scale above 1 qualifies, so at 1.25 the double-size file is used if the archive has it,
    // and factor 2 records that it has twice the pixels.
    if (scale_ > 1 && HoldsFile(TwiceName(name))) {
      file = TwiceName(name);
      cached.factor = 2;
    }
    const auto bytes = archive_ ? archive_->Read(folder_ + SkinArchive::Normalize(file)) : std::nullopt;
    if (!bytes) {
      LOG(ERROR) << "skin image missing: " << folder_ << name;
    } else {
      PngReader reader{&*bytes};
      cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
      if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cached.surface = surface;
      } else {
        LOG(ERROR) << "skin image " << folder_ << file
                   << " is no PNG: " << cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
      }
    }
    // Failures are stored too, with a null surface, so a missing file is neither read nor logged
    // again at each paint.
    it = images_.emplace(name, cached).first;
  }
  return {it->second.surface, it->second.factor};
}

void PaintManager::ApplyTexts(Control* control) {
  if (text_source_) {
    // Ids of 0 or below mean no text id, and such a control keeps the text it has.
    if (control->text_id() > 0) control->SetText(text_source_(control->text_id()));
    if (control->tooltip_id() > 0) control->SetTooltip(Tooltip(text_source_(control->tooltip_id())));
  }
  for (const auto& child : control->children()) ApplyTexts(child.get());
}

void PaintManager::ReapplyTexts() {
  if (root_) ApplyTexts(root_.get());
}

void PaintManager::SendNotify(Control* sender, std::string_view type, intptr_t wparam, intptr_t lparam) {
  if (notify_) notify_(Notify{std::string(type), sender, wparam, lparam});
}

void PaintManager::AddOption(Option* option) {
  if (option->group().empty()) return;
  auto& members = groups_[option->group()];
  if (std::find(members.begin(), members.end(), option) == members.end()) members.push_back(option);
}

// Searches all groups rather than looking up the option's own, so removal does not depend on what
// its group name is now.
void PaintManager::RemoveOption(Option* option) {
  for (auto& [group, members] : groups_)
    members.erase(std::remove(members.begin(), members.end(), option), members.end());
}

std::vector<Option*> PaintManager::OptionGroup(const std::string& group) const {
  const auto it = groups_.find(group);
  return it == groups_.end() ? std::vector<Option*>() : it->second;
}

// The region is one rectangle, so two small changes in opposite corners make nearly the whole
// window dirty. Parts outside the window are cut off.
void PaintManager::Invalidate(const Rect& rect) { dirty_ = dirty_.Union(rect.Intersect({0, 0, size_.cx, size_.cy})); }

void PaintManager::Paint(cairo_t* cr, Rect area) {
  if (area.empty()) area = dirty_;
  // Cleared before the controls paint, so an Invalidate made during painting is kept for the next
  // round.
  dirty_ = Rect();
  if (!root_ || area.empty()) return;
  // Whole device pixels: at a fractional scale a pixel only partly inside
  // the area would keep part of what was drawn there before.
  cairo_save(cr);
  const double left = std::floor(area.left * scale_), top = std::floor(area.top * scale_);
  // At scale 1.25 an area from 3 to 7 spans 3.75 to 8.75 in device pixels and is widened to 3 to
  // 9.
  cairo_rectangle(cr, left, top, std::ceil(area.right * scale_) - left, std::ceil(area.bottom * scale_) - top);
  cairo_clip(cr);
  {
    Canvas canvas(cr, scale_);
    // Transparent pixels of the skin show the window's own background.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    root_->Paint(canvas, area);
    if (focus_visible_ && focused_ && IsReachable(focused_)) {
      // Inside the scrolling list the ring stays in the list's box.
      const Layout* scroller = ScrollerOf(focused_);
      if (scroller) canvas.PushClip(scroller->pos());
      // The corner radius grows by the same 4 units as the ring's distance from the control, which
      // keeps the two curves parallel.
      canvas.StrokeRect(FocusRing(focused_), kFocusRingColor, kFocusRingWidth,
                        focused_->border_round() + kFocusRingGap + kFocusRingWidth);
      if (scroller) canvas.PopClip();
    }
  }
  cairo_restore(cr);
}

// The caller owns the returned surface and must destroy it. Painting goes through Paint, so the
// dirty region is cleared here as well.
cairo_surface_t* PaintManager::RenderToImage() {
  const int w = static_cast<int>(std::lround(size_.cx * scale_));
  const int h = static_cast<int>(std::lround(size_.cy * scale_));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  Paint(cr, {0, 0, size_.cx, size_.cy});
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// Events are sent only when the control under the pointer changes. The old one hears of the leave
// before hot_ moves on and the new one gets its enter.
void PaintManager::OnMouseMove(Point pt) {
  Control* now = root_ ? root_->FindAt(pt) : nullptr;
  if (now == hot_) return;
  if (hot_) hot_->DoEvent({EventType::kMouseLeave, pt});
  hot_ = now;
  if (hot_) hot_->DoEvent({EventType::kMouseEnter, pt});
}

void PaintManager::OnMouseLeave() {
  if (hot_) hot_->DoEvent({EventType::kMouseLeave, {}});
  hot_ = nullptr;
}

void PaintManager::SetFocus(Control* control) {
  if (control == focused_) return;
  if (focus_visible_) InvalidateFocusRing();
  Control* old = focused_;
  // focused_ changes before any event goes out, so handlers of the focus loss already see the new
  // owner. Null takes the focus away without giving it to another control.
  focused_ = control;
  if (old) {
    old->DoEvent({EventType::kKillFocus, {}});
    SendNotify(old, "killfocus");
  }
  if (focused_) {
    focused_->DoEvent({EventType::kSetFocus, {}});
    SendNotify(focused_, "setfocus");
  }
  if (a11y::Observer* o = a11y::observer()) o->FocusChanged(old, focused_);
}

Rect PaintManager::FocusRing(const Control* control) const {
  const Rect& box = control->pos();
  // The ring reaches 4 units beyond the control. For one whose left edge is at 2, the ring starts
  // at 0 instead of -2, so it stays within the window.
  constexpr int kOut = kFocusRingGap + kFocusRingWidth;
  return {std::max(box.left - kOut, 0), std::max(box.top - kOut, 0), std::min(box.right + kOut, size_.cx),
          std::min(box.bottom + kOut, size_.cy)};
}

void PaintManager::InvalidateFocusRing() {
  if (focused_) Invalidate(FocusRing(focused_));
}

void PaintManager::FocusByKeyboard(Control* control) {
  if (!control) return;
  InvalidateFocusRing();
  // Set even if |control| already has the focus: SetFocus then returns at once, but the ring must
  // still appear.
  focus_visible_ = true;
  SetFocus(control);
  if (Layout* scroller = ScrollerOf(control)) {
    const Rect& box = scroller->pos();
    const Rect& at = control->pos();
    // If the control's top is at 90 and the list's box starts at 100, the scroll position drops by
    // 10, just enough to show the edge.
    if (at.top < box.top) scroller->ScrollTo(scroller->scroll() - (box.top - at.top));
    if (at.bottom > box.bottom) scroller->ScrollTo(scroller->scroll() + (at.bottom - box.bottom));
  }
  // Repeated after scrolling, because the ring's place follows the control's new position.
  InvalidateFocusRing();
}

bool PaintManager::OnKey(const KeyInput& key) {
  // A control that can no longer be reached must not receive the key, so it loses the focus first.
  // Tab then starts with nothing focused.
  if (focused_ && !IsReachable(focused_)) SetFocus(nullptr);
  if (focused_ && focused_->DoKey(key)) return true;
  if (key.ctrl || !root_) return false;
  auto* button = dynamic_cast<Button*>(focused_);
  auto* option = dynamic_cast<Option*>(focused_);
  int step = 0;
  switch (key.key) {
    case Key::kTab:
      FocusByKeyboard(NextFocus(FocusOrder(root_.get()), focused_, key.shift));
      return true;
    case Key::kReturn:
      if (!button) return false;
      button->Press();
      return true;
    // Space has no key code of its own here; it arrives as kNone with a single blank as its text.
    case Key::kNone:
      if (!button || key.text != " ") return false;
      button->Press();
      return true;
    case Key::kUp:
    case Key::kLeft:
      step = -1;
      break;
    case Key::kDown:
    case Key::kRight:
      step = 1;
      break;
    case Key::kHome:
      step = -kGroupEnd;
      break;
    case Key::kEnd:
      step = kGroupEnd;
      break;
    case Key::kPageUp:
    case Key::kPageDown: {
      const Layout* scroller = option ? ScrollerOf(option) : nullptr;
      const int row = option ? std::max(1, option->pos().height()) : 1;
      // One row less than fits, so a page keeps a row in common: a 300 unit list with 30 unit rows
      // moves 9 options. Without a scrolling list it moves 1.
      const int page = scroller ? std::max(1, scroller->pos().height() / row - 1) : 1;
      step = key.key == Key::kPageUp ? -page : page;
      break;
    }
    default:
      return false;
  }
  if (!option || option->group().empty()) return false;
  Option* next = StepInGroup(root_.get(), option, step);
  FocusByKeyboard(next);
  next->Selected(true);
  return true;
}

void PaintManager::OnButtonDown(Point pt) {
  // The ring's area is marked for repaint while focused_ still names the old control; SetFocus
  // skips this once focus_visible_ is false.
  if (focus_visible_) InvalidateFocusRing();
  focus_visible_ = false;
  OnMouseMove(pt);
  // Pressing on empty space or on a control that does not want the focus removes it from the
  // current one.
  SetFocus(hot_ && hot_->WantsFocus() ? hot_ : nullptr);
  pushed_ = hot_;
  if (pushed_) pushed_->DoEvent({EventType::kButtonDown, pt});
}

void PaintManager::OnButtonUp(Point pt) {
  // pushed_ is cleared before the event, so the handler runs with no press pending. The release
  // goes to the control that got the press, wherever the pointer is now.
  Control* pushed = pushed_;
  pushed_ = nullptr;
  if (pushed) pushed->DoEvent({EventType::kButtonUp, pt});
  // The handler may have changed what lies under the pointer, so the hot control is worked out
  // again.
  OnMouseMove(pt);
}

void PaintManager::Forget(Control* control) {
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  // Cleared directly instead of through SetFocus, so the departing control is sent no kKillFocus
  // and the window no "killfocus".
  if (focused_ == control) focused_ = nullptr;
}

}  // namespace ui
