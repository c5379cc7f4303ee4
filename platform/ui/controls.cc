/*
 * Implements a set of concrete controls: push buttons and the selectable controls built on them, a
 * progress bar, a one-line text field and a frame-by-frame image. Layout attributes go through
 * SetAttribute, where each class handles its own names and passes the rest to its base. Input
 * changes a control's state and calls Invalidate; the drawing itself waits for PaintContent, which
 * reads that state back. Results leave as named notifications through the manager, which may still
 * be null, so each use checks it first. The text field keeps its caret and anchor as byte offsets
 * into UTF-8 text.
 */
#include "platform/ui/controls.h"

#include <algorithm>

#include "platform/ui/accessible.h"
#include "platform/ui/paint_manager.h"

namespace ui {

namespace {

// Writes |out| only when the parse succeeds, so a bad attribute leaves the earlier image in place
// and reports false.
bool SetImage(std::string_view value, ImageRef* out) {
  const auto parsed = ParseImageRef(value);
  if (!parsed) return false;
  *out = *parsed;
  return true;
}

bool SetColor(std::string_view value, Color* out) {
  const auto parsed = ParseColor(value);
  if (!parsed) return false;
  *out = *parsed;
  return true;
}

}  // namespace

// ---- Button ----

bool Button::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") return SetImage(value, &normal_image_);
  if (name == "hotimage") return SetImage(value, &hot_image_);
  if (name == "pushedimage") return SetImage(value, &pushed_image_);
  if (name == "disabledimage") return SetImage(value, &disabled_image_);
  if (name == "hotbkcolor") return SetColor(value, &hot_bk_color_);
  if (name == "pushedbkcolor") return SetColor(value, &pushed_bk_color_);
  if (name == "hottextcolor") return SetColor(value, &hot_text_color_);
  if (name == "disabledbkcolor") return SetColor(value, &disabled_bk_color_);
  return Control::SetAttribute(name, value);
}

// A click needs both halves: the press sets pushed_, and the release counts only if pushed_ is
// still set and the pointer is inside the box. Pressing, dragging off and releasing therefore does
// nothing.
void Button::DoEvent(const Event& event) {
  if (!enabled()) return;
  switch (event.type) {
    case EventType::kMouseEnter:
      hot_ = true;
      break;
    case EventType::kMouseLeave:
      hot_ = false;
      break;
    case EventType::kButtonDown:
      pushed_ = true;
      break;
    case EventType::kButtonUp: {
      const bool click = pushed_ && pos().Contains(event.pt);
      pushed_ = false;
      // The button is already released and marked for repaint when the click goes out, so whoever
      // handles the notification sees its settled state.
      Invalidate();
      if (click) Activate();
      return;
    }
    case EventType::kSetFocus:
    case EventType::kKillFocus:
      return;
  }
  Invalidate();
}

void Button::Activate() {
  if (manager()) manager()->SendNotify(this, "click");
}

// Falls back step by step: a pushed button without a pushed image uses the hot one, then the
// normal one. A disabled button without its own image ends at the normal image unless pushed_ or
// hot_ is still set.
const ImageRef& Button::StateImage() const {
  if (!enabled() && !disabled_image_.empty()) return disabled_image_;
  if (pushed_ && !pushed_image_.empty()) return pushed_image_;
  if ((hot_ || pushed_) && !hot_image_.empty()) return hot_image_;
  return normal_image_;
}

Color Button::StateBkColor() const {
  if (!enabled()) return disabled_bk_color_;
  if (pushed_ && !pushed_bk_color_.none()) return pushed_bk_color_;
  if ((hot_ || pushed_) && !hot_bk_color_.none()) return hot_bk_color_;
  return Color();
}

Color Button::StateTextColor() const {
  if (enabled() && (hot_ || pushed_) && !hot_text_color_.none()) return hot_text_color_;
  return text_color();
}

void Button::PaintContent(Canvas& canvas) {
  canvas.FillRect(pos(), StateBkColor());
  PaintImage(canvas, StateImage());
  if (text().empty()) return;
  // StateTextColor knows nothing of the disabled colour, so disabled text is left to the base
  // class.
  if (!enabled()) {
    Control::PaintContent(canvas);  // the disabled text colour
    return;
  }
  canvas.DrawText(TextRect(), text(), font(), StateTextColor(), align_);
}

// ---- Option ----

bool Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") {
    // Leaves the manager's list while group_ still holds the old name, and joins again under the
    // new one. Changing group_ first would make the removal run with the wrong group.
    if (manager()) manager()->RemoveOption(this);
    group_ = std::string(value);
    if (manager()) manager()->AddOption(this);
    return true;
  }
  if (name == "selected") {
    const auto v = ParseBool(value);
    if (!v) return false;
    Selected(*v);
    return true;
  }
  if (name == "selectedimage") return SetImage(value, &selected_image_);
  if (name == "selectedbkcolor") return SetColor(value, &selected_bk_color_);
  if (name == "selectedtextcolor") return SetColor(value, &selected_text_color_);
  return Button::SetAttribute(name, value);
}

void Option::Attach(PaintManager* manager) {
  // Leaves the current manager before the base class takes the new one, so attaching again does
  // not register the option twice. A null |manager| only unregisters it.
  if (this->manager()) this->manager()->RemoveOption(this);
  Button::Attach(manager);
  if (manager) manager->AddOption(this);
}

Option::~Option() {
  if (manager()) manager()->RemoveOption(this);
}

// Does nothing when the state is unchanged, so observers and "selectchanged" hear real changes
// only. Without a manager, as before Attach, the flag is set but no other option is cleared and no
// notification is sent.
void Option::Selected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (a11y::Observer* o = a11y::observer()) o->SelectionChanged(this);
  // Only an option being selected clears its group. The nested Selected(false) calls skip this
  // block, which ends the recursion, and the options they clear send their "selectchanged" before
  // this one does.
  if (selected_ && manager() && !group_.empty()) {
    for (Option* other : manager()->OptionGroup(group_)) {
      if (other != this) other->Selected(false);
    }
  }
  Invalidate();
  if (manager()) manager()->SendNotify(this, "selectchanged");
}

// Clicking an option that is already selected still sends "click" but no "selectchanged";
// otherwise "selectchanged" comes first.
void Option::Activate() {
  Selected(true);
  Button::Activate();
}

// A disabled option ignores its selected image and takes Button's choice, whereas the selected
// background colour below applies even when disabled.
const ImageRef& Option::StateImage() const {
  if (selected_ && !selected_image_.empty() && enabled()) return selected_image_;
  return Button::StateImage();
}

Color Option::StateBkColor() const {
  if (selected_ && !selected_bk_color_.none()) return selected_bk_color_;
  return Button::StateBkColor();
}

Color Option::StateTextColor() const {
  if (selected_ && !selected_text_color_.none()) return selected_text_color_;
  return Button::StateTextColor();
}

// ---- CheckBox ----

bool CheckBox::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") return false;  // a check box stands alone
  return Option::SetAttribute(name, value);
}

// Calls Button::Activate directly, because Option::Activate would select the box again and it
// could never be unchecked.
void CheckBox::Activate() {
  Selected(!selected());
  Button::Activate();
}

// ---- Progress ----

bool Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "value") {
    const auto v = ParseInt(value);
    // A layout value outside 0 to 100 is refused here, while SetValue clamps one coming from code.
    if (!v || *v < 0 || *v > 100) return false;
    SetValue(*v);
    return true;
  }
  if (name == "forecolor") return SetColor(value, &fore_color_);
  if (name == "foreimage") return SetImage(value, &fore_image_);
  return Control::SetAttribute(name, value);
}

void Progress::SetValue(int value) {
  value = std::clamp(value, 0, 100);
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void Progress::PaintContent(Canvas& canvas) {
  Rect filled = pos();
  // Integer division rounds down: a bar 150 wide at 33 gets 4950 / 100 = 49 units.
  filled.right = filled.left + filled.width() * value_ / 100;
  if (filled.empty()) return;
  canvas.PushClip(filled);
  // Colour and image are laid out over the whole box and cut by the clip, so a growing value
  // uncovers the image instead of stretching it.
  canvas.FillRect(pos(), fore_color_);
  PaintImage(canvas, fore_image_);
  canvas.PopClip();
}

// ---- Edit ----

namespace {

constexpr char kBullet[] = "\u2022";

// UTF-8 continuation bytes have the form 10xxxxxx. In "é" (c3 a9), c3 starts the character and a9
// continues it.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Steps over one whole character: from 0 in "éa" it returns 2, and at or past the end it returns
// the size.
size_t NextBoundary(const std::string& s, size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && IsContinuation(s[i])) ++i;
  return i;
}

size_t PreviousBoundary(const std::string& s, size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && IsContinuation(s[i])) --i;
  return i;
}

// Counts the bytes that start a character, so "aéb" is 3 characters in 4 bytes.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !IsContinuation(c);
  return n;
}

// |s| without control characters (a pasted line break, a tab): one line.
std::string OneLine(const std::string& s) {
  // The unsigned cast below matters: where char is signed, bytes from 0x80 up would compare as
  // negative and every non-ASCII character would be dropped.
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return out;
}

}  // namespace

bool Edit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "password") {
    const auto v = ParseBool(value);
    if (!v) return false;
    password_ = *v;
    return true;
  }
  if (name == "readonly") {
    const auto v = ParseBool(value);
    if (!v) return false;
    read_only_ = *v;
    return true;
  }
  if (name == "maxchar") {
    const auto v = ParseInt(value);
    if (!v || *v <= 0) return false;
    // The limit counts characters, not bytes.
    max_chars_ = static_cast<size_t>(*v);
    return true;
  }
  if (name == "selectioncolor") return SetColor(value, &selection_color_);
  if (name == "caretcolor") return SetColor(value, &caret_color_);
  return Control::SetAttribute(name, value);
}

// Returns the selection in text order, whichever end the caret is on. Both ends are clamped
// because SetText belongs to Control and can shorten the text without touching caret_ or anchor_.
std::pair<size_t, size_t> Edit::selection() const {
  const size_t caret = std::min(caret_, text().size()), anchor = std::min(anchor_, text().size());
  return {std::min(caret, anchor), std::max(caret, anchor)};
}

void Edit::Select(size_t anchor, size_t caret) {
  anchor_ = std::min(anchor, text().size());
  caret_ = std::min(caret, text().size());
  Invalidate();
}

std::string Edit::DisplayedText() const {
  if (!password_) return text();
  std::string bullets;
  for (size_t i = CharCount(text()); i > 0; --i) bullets += kBullet;
  return bullets;
}

// Maps a byte offset in the real text to one in the displayed text. In a password field holding
// "aéb", offset 3 has two characters before it, and a bullet takes 3 bytes in UTF-8, so the result
// is 6.
size_t Edit::DisplayedIndex(size_t index) const {
  return password_ ? CharCount(std::string_view(text()).substr(0, index)) * (sizeof kBullet - 1) : index;
}

void Edit::Changed() {
  Invalidate();
  if (manager()) manager()->SendNotify(this, "textchanged");
}

// Sends no notification; callers do that through Changed, so replacing a selection by typing
// reports one change rather than two.
bool Edit::DeleteSelection() {
  const auto [first, second] = selection();
  if (first == second) return false;
  std::string s = text();
  s.erase(first, second - first);
  SetText(std::move(s));
  caret_ = anchor_ = first;
  return true;
}

void Edit::Insert(const std::string& utf8) {
  const std::string line = OneLine(utf8);
  // The selection goes before the room is measured, so in a full field the replaced characters
  // make space for the new ones.
  DeleteSelection();
  std::string s = text();
  // Whole characters only, up to the limit.
  const size_t room = max_chars_ > CharCount(s) ? max_chars_ - CharCount(s) : 0;
  size_t take = 0;
  // Counts characters but advances in bytes: with room for one, "éa" gives take = 2 and only "é"
  // is inserted.
  for (size_t chars = 0; take < line.size() && chars < room; ++chars) take = NextBoundary(line, take);
  caret_ = std::min(caret_, s.size());
  s.insert(caret_, line.substr(0, take));
  caret_ += take;
  anchor_ = caret_;
  SetText(std::move(s));
  Changed();
}

bool Edit::DoKey(const KeyInput& key) {
  if (!enabled()) return false;
  // A reference to the live text, not a copy: after SetText it shows the new contents, so offsets
  // into it must be worked out again.
  const std::string& s = text();
  caret_ = std::min(caret_, s.size());
  // Without Shift the anchor follows the caret and the selection collapses; with Shift it stays
  // put and the selection grows or shrinks.
  auto move = [&](size_t to) {
    caret_ = to;
    if (!key.shift) anchor_ = caret_;
    Invalidate();
  };
  // Every path in this block returns, so text that comes with a Ctrl key is never inserted.
  if (key.ctrl) {
    switch (key.letter) {
      case 'a':
        Select(0, s.size());
        return true;
      case 'c':
      case 'x': {
        const auto [first, second] = selection();
        if (password_ || first == second) return true;  // a password never leaves the field
        if (manager() && manager()->clipboard().set) manager()->clipboard().set(s.substr(first, second - first));
        if (key.letter == 'x' && !read_only_ && DeleteSelection()) Changed();
        return true;
      }
      case 'v':
        if (!read_only_ && manager() && manager()->clipboard().request) {
          manager()->clipboard().request([this](std::string pasted) { Insert(pasted); });
        }
        return true;
      default:
        return false;
    }
  }
  switch (key.key) {
    case Key::kLeft:
      // With a selection and no Shift, the arrow goes to the selection's edge instead of moving
      // one character: for 2 to 5, Left gives 2 and Right gives 5.
      move(!key.shift && selection().first != selection().second ? selection().first : PreviousBoundary(s, caret_));
      return true;
    case Key::kRight:
      move(!key.shift && selection().first != selection().second ? selection().second : NextBoundary(s, caret_));
      return true;
    case Key::kHome:
      move(0);
      return true;
    case Key::kEnd:
      move(s.size());
      return true;
    case Key::kBackspace:
    case Key::kDelete:
      // The key still counts as used, though nothing changes.
      if (read_only_) return true;
      if (!DeleteSelection()) {
        const size_t from = key.key == Key::kBackspace ? PreviousBoundary(s, caret_) : caret_;
        const size_t to = key.key == Key::kBackspace ? caret_ : NextBoundary(s, caret_);
        // Backspace at the start or Delete at the end changes nothing, so no "textchanged" is
        // sent.
        if (from == to) return true;
        std::string left = s;
        left.erase(from, to - from);
        caret_ = anchor_ = from;
        SetText(std::move(left));
      }
      Changed();
      return true;
    case Key::kReturn:
      if (manager()) manager()->SendNotify(this, "return");
      return true;
    case Key::kNone:
      if (key.text.empty() || read_only_) return false;
      Insert(key.text);
      return true;
    default:
      return false;
  }
}

void Edit::DoEvent(const Event& event) {
  switch (event.type) {
    case EventType::kSetFocus:
      focused_ = true;
      Invalidate();
      break;
    case EventType::kKillFocus:
      focused_ = false;
      // Losing the focus drops the selection but keeps the caret where it was.
      anchor_ = caret_;
      Invalidate();
      break;
    case EventType::kButtonDown: {
      // The character boundary under the pointer, in the displayed text.
      const std::string shown = DisplayedText();
      // Adding scroll_x_ undoes the shift PaintContent applies, giving a position measured from
      // the start of the text.
      const size_t at = TextIndexAt(shown, font(), event.pt.x - TextRect().left + scroll_x_);
      size_t index = at;
      // For a password, |at| is an offset into the bullets. The loop below walks the real text by
      // as many characters as there are bullets before it: 6 bytes are two bullets, which in "aéb"
      // lead to offset 3.
      if (password_) index = 0;
      for (size_t chars = CharCount(std::string_view(shown).substr(0, at)); password_ && chars > 0; --chars) {
        index = NextBoundary(text(), index);
      }
      Select(index, index);
      break;
    }
    default:
      break;
  }
}

void Edit::PaintContent(Canvas& canvas) {
  const Rect box = TextRect();
  const std::string shown = DisplayedText();
  // Scrolling is settled here, from the caret's place in the displayed text. In a box 100 wide, a
  // caret at 130 with no scroll sets scroll_x_ to 31 and lands on 99, the last column; moving it
  // back to 10 then sets scroll_x_ to 10, the left edge.
  const int caret_x = TextOffsetAt(shown, font(), DisplayedIndex(std::min(caret_, text().size())));
  // Keep the caret inside the box.
  if (caret_x - scroll_x_ > box.width() - 1) scroll_x_ = caret_x - box.width() + 1;
  if (caret_x - scroll_x_ < 0) scroll_x_ = caret_x;
  canvas.PushClip(box);
  const auto [first, second] = selection();
  // The highlight shows only with the focus, and is filled before the text so that the letters
  // stay on top.
  if (focused_ && first != second) {
    const int x1 = TextOffsetAt(shown, font(), DisplayedIndex(first)) - scroll_x_;
    const int x2 = TextOffsetAt(shown, font(), DisplayedIndex(second)) - scroll_x_;
    canvas.FillRect({box.left + x1, box.top + 2, box.left + x2, box.bottom - 2}, selection_color_);
  }
  // Unclipped by the box width: the text runs on and the box cuts it.
  const Rect line{box.left - scroll_x_, box.top, box.left - scroll_x_ + caret_x + box.width() * 4 + 4096, box.bottom};
  canvas.DrawText(line, shown, font(), enabled() ? text_color() : Color{0xff9aa0a6}, kAlignLeft | kAlignVCenter);
  if (focused_) {
    const int x = box.left + caret_x - scroll_x_;
    canvas.FillRect({x, box.top + 3, x + 1, box.bottom - 3}, caret_color_);
  }
  canvas.PopClip();
}

// ---- AnimatedImage ----

bool AnimatedImage::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "images") {
    // Frames are gathered in a local list, so a refused value such as "a.png,,b.png" leaves the
    // current ones untouched. A single trailing comma is accepted.
    std::vector<ImageRef> frames;
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view file = value.substr(0, comma);
      if (file.empty()) return false;
      frames.push_back(ImageRef{std::string(file), {}, {}});
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    if (frames.empty()) return false;
    frames_ = std::move(frames);
    // Starts over because the new list may be shorter than the old index, and PaintContent indexes
    // frames_ without a range check.
    frame_ = 0;
    return true;
  }
  if (name == "interval") {
    const auto v = ParseInt(value);
    if (!v || *v <= 0) return false;
    interval_ = *v;
    return true;
  }
  return Control::SetAttribute(name, value);
}

// Moves one frame on and wraps after the last, so with three frames 2 is followed by 0. The empty
// check also keeps the modulo from dividing by zero.
void AnimatedImage::Advance() {
  if (frames_.empty()) return;
  frame_ = (frame_ + 1) % frames_.size();
  Invalidate();
}

void AnimatedImage::PaintContent(Canvas& canvas) {
  if (!frames_.empty()) PaintImage(canvas, frames_[frame_]);
}

}  // namespace ui
