#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/control.h"

namespace ui {

// One line of text, ended with "…" when it does not fit.
class Label : public Control {
 public:
  std::string_view ClassName() const override { return "Label"; }
};

// Text over several lines, wrapped at words.
class Text : public Control {
 public:
  Text() { align_ = kAlignLeft | kAlignTop | kAlignWrap; }
  std::string_view ClassName() const override { return "Text"; }
};

// A clickable control with normal, hot (hovered), pushed and disabled looks;
// sends "click" when the button goes up over it after going down there.
class Button : public Control {
 public:
  Button() { align_ = kAlignCenter | kAlignVCenter; }
  std::string_view ClassName() const override { return "Button"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void DoEvent(const Event& event) override;
  bool hot() const { return hot_; }
  bool pushed() const { return pushed_; }

 protected:
  void PaintContent(Canvas& canvas) override;
  // A click: "click" sent.
  virtual void Activate();
  // The looks of the current state, for subclasses that add states.
  virtual const ImageRef& StateImage() const;
  virtual Color StateBkColor() const;
  virtual Color StateTextColor() const;

 private:
  bool hot_ = false;
  bool pushed_ = false;
  ImageRef normal_image_, hot_image_, pushed_image_, disabled_image_;
  Color hot_bk_color_, pushed_bk_color_, hot_text_color_;
};

// A button that stays selected. Options of one "group" exclude each other:
// selecting one unselects the others; each change sends "selectchanged".
// A click selects (a grouped option is not unselected by clicking it).
class Option : public Button {
 public:
  std::string_view ClassName() const override { return "Option"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void Attach(PaintManager* manager) override;
  ~Option() override;
  const std::string& group() const { return group_; }
  bool selected() const { return selected_; }
  void Selected(bool selected);

 protected:
  void Activate() override;
  const ImageRef& StateImage() const override;
  Color StateBkColor() const override;
  Color StateTextColor() const override;

 private:
  std::string group_;
  bool selected_ = false;
  ImageRef selected_image_;
  Color selected_bk_color_, selected_text_color_;
};

// An option on its own that a click turns on and off.
class CheckBox : public Option {
 public:
  std::string_view ClassName() const override { return "CheckBox"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void Activate() override;
};

// A bar filled to its value (0–100) from the left.
class Progress : public Control {
 public:
  std::string_view ClassName() const override { return "Progress"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int value() const { return value_; }
  void SetValue(int value);

 protected:
  void PaintContent(Canvas& canvas) override;

 private:
  int value_ = 0;
  Color fore_color_;
  ImageRef fore_image_;
};

// Frames ("images": names separated by commas) shown in turn, one every
// "interval" ms while the window's timer drives Advance.
class AnimatedImage : public Control {
 public:
  std::string_view ClassName() const override { return "AnimatedImage"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int interval() const { return interval_; }
  size_t frame() const { return frame_; }
  size_t frame_count() const { return frames_.size(); }
  void Advance();

 protected:
  void PaintContent(Canvas& canvas) override;

 private:
  std::vector<ImageRef> frames_;
  size_t frame_ = 0;
  int interval_ = 100;
};

}  // namespace ui
