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
  bool TakesFocus() const override { return enabled() && takes_pointer(); }
  // The keyboard's click (Return or Space on the focused button).
  void Press() { Activate(); }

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
  Color hot_bk_color_, pushed_bk_color_, disabled_bk_color_, hot_text_color_;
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

// One line of text input: UTF-8 typed or pasted at the caret, a selection
// (Shift with the arrows, Home and End; Ctrl+A), copy, cut and paste
// through the window's clipboard, and a password mode that shows bullets
// and gives nothing to the clipboard. Sends "textchanged" after a change
// and "return" for the Return key.
class Edit : public Control {
 public:
  Edit() { align_ = kAlignLeft | kAlignVCenter; }
  std::string_view ClassName() const override { return "Edit"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool WantsFocus() const override { return enabled() && !read_only_; }
  bool TakesFocus() const override { return WantsFocus(); }
  bool DoKey(const KeyInput& key) override;
  void DoEvent(const Event& event) override;
  bool password() const { return password_; }
  size_t caret() const { return caret_; }
  // The selection as byte offsets [first, second).
  std::pair<size_t, size_t> selection() const;
  // What is drawn: the text, or a bullet per character.
  std::string DisplayedText() const;
  void Select(size_t anchor, size_t caret);

 protected:
  void PaintContent(Canvas& canvas) override;

 private:
  void Insert(const std::string& utf8);
  // Removes the selection; false when there was none.
  bool DeleteSelection();
  void Changed();
  // The displayed text's byte offset of text offset |index|.
  size_t DisplayedIndex(size_t index) const;

  bool password_ = false;
  bool read_only_ = false;
  size_t max_chars_ = 255;
  size_t caret_ = 0;
  size_t anchor_ = 0;
  bool focused_ = false;
  int scroll_x_ = 0;  // how far the text is moved left to keep the caret in view
  Color selection_color_{0xff3d7eff};
  Color caret_color_{0xff000000};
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
