#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace ui {

// The CLIPBOARD selection, owned by the kit: text put there stays available
// to other programs (as UTF-8 and plain text) while the client runs, until
// another program takes the selection. UI thread only.
class Clipboard {
 public:
  // Null without a display.
  static Clipboard* Get();

  void SetText(const std::string& utf8);
  // The clipboard's text, from us or another program; |done| runs on the UI
  // thread (empty text when there is none or the owner does not answer).
  void RequestText(std::function<void(std::string)> done);
  bool owned() const { return owned_; }

 private:
  explicit Clipboard(::Display* display);
  void HandleEvent(XEvent& event);
  void Answer(const XSelectionRequestEvent& request);

  ::Display* display_;
  ::Window window_;
  std::string text_;
  bool owned_ = false;
  std::function<void(std::string)> pending_;
};

}  // namespace ui
