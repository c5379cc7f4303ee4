#include "platform/ui/controls.h"

#include <algorithm>

#include "platform/ui/paint_manager.h"

namespace ui {

namespace {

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
  return Control::SetAttribute(name, value);
}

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
      Invalidate();
      if (click) Activate();
      return;
    }
  }
  Invalidate();
}

void Button::Activate() {
  if (manager()) manager()->SendNotify(this, "click");
}

const ImageRef& Button::StateImage() const {
  if (!enabled() && !disabled_image_.empty()) return disabled_image_;
  if (pushed_ && !pushed_image_.empty()) return pushed_image_;
  if ((hot_ || pushed_) && !hot_image_.empty()) return hot_image_;
  return normal_image_;
}

Color Button::StateBkColor() const {
  if (!enabled()) return Color();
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
  if (!enabled()) {
    Control::PaintContent(canvas);  // the disabled text colour
    return;
  }
  canvas.DrawText(TextRect(), text(), font(), StateTextColor(), align_);
}

// ---- Option ----

bool Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") {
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
  if (this->manager()) this->manager()->RemoveOption(this);
  Button::Attach(manager);
  if (manager) manager->AddOption(this);
}

Option::~Option() {
  if (manager()) manager()->RemoveOption(this);
}

void Option::Selected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (selected_ && manager() && !group_.empty()) {
    for (Option* other : manager()->OptionGroup(group_)) {
      if (other != this) other->Selected(false);
    }
  }
  Invalidate();
  if (manager()) manager()->SendNotify(this, "selectchanged");
}

void Option::Activate() {
  Selected(true);
  Button::Activate();
}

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

void CheckBox::Activate() {
  Selected(!selected());
  Button::Activate();
}

// ---- Progress ----

bool Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "value") {
    const auto v = ParseInt(value);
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
  filled.right = filled.left + filled.width() * value_ / 100;
  if (filled.empty()) return;
  canvas.PushClip(filled);
  canvas.FillRect(pos(), fore_color_);
  PaintImage(canvas, fore_image_);
  canvas.PopClip();
}

// ---- AnimatedImage ----

bool AnimatedImage::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "images") {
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

void AnimatedImage::Advance() {
  if (frames_.empty()) return;
  frame_ = (frame_ + 1) % frames_.size();
  Invalidate();
}

void AnimatedImage::PaintContent(Canvas& canvas) {
  if (!frames_.empty()) PaintImage(canvas, frames_[frame_]);
}

}  // namespace ui
