#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace base {
class MessageLoop;
}

namespace ui {

class WindowBase;

// The X connection of the UI thread: opened on first use, watched by the UI
// loop (events are read when the connection is readable and, before the
// loop waits, whatever Xlib already queued), events handed to the window
// they belong to, dirty windows repainted once, output flushed.
class DisplayConnection {
 public:
  // Null when no display can be opened ($DISPLAY unset or refused); logged.
  static DisplayConnection* Get();

  ::Display* display() const { return display_; }
  // The input method for typed text (Xlib's own, "@im=none"), opened at
  // the first key (it reads the locale's compose table, which takes longer
  // than a window's first frame); null when the locale has none.
  XIM input_method();
  ::Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name);
  // Whether the window manager says it supports |name| (_NET_SUPPORTED).
  bool WindowManagerSupports(const char* name);

  // The desktop's scale: Xft.dpi / 96, at least 1.
  double ScaleFactor();
  // The work area (_NET_WORKAREA; the screen without one), device pixels.
  Rect WorkArea();

  void Register(::Window xid, WindowBase* window);
  void Unregister(::Window xid);
  // Events of a plain X window of the kit (the clipboard's); null removes it.
  void AddEventSink(::Window xid, std::function<void(XEvent&)> sink);
  // Client messages to the root window (a tray announcing itself); null
  // removes it.
  void AddRootListener(std::function<void(XEvent&)> listener) { root_listener_ = std::move(listener); }
  // Every open skinned window.
  std::vector<WindowBase*> Windows() const;
  // Handles every event read so far, repaints, flushes.
  void Pump();
  // Called once, on the UI loop, when the connection to the X server is
  // lost (the session ends, the server crashed): nothing can be shown any
  // more, and the program ends as it does when asked to quit. Until then
  // (and without a handler) nothing is read or drawn; Xlib's own reaction,
  // ending the process on the spot, never comes.
  void SetLostHandler(std::function<void()> handler) { lost_handler_ = std::move(handler); }
  bool lost() const { return lost_; }

 private:
  DisplayConnection(::Display* display, base::MessageLoop* loop);
  static int OnIoError(::Display* display);
  static void OnIoErrorExit(::Display* display, void* self);

  ::Display* display_;
  XIM input_method_ = nullptr;
  bool input_method_tried_ = false;
  base::MessageLoop* loop_;
  std::map<std::string, Atom> atoms_;
  std::map<::Window, WindowBase*> windows_;
  std::map<::Window, std::function<void(XEvent&)>> sinks_;
  std::function<void(XEvent&)> root_listener_;
  bool lost_ = false;
  std::function<void()> lost_handler_;
};

}  // namespace ui
