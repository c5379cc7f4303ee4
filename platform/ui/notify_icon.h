#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <string>

#include "platform/ui/geometry.h"

namespace ui {

// The notification-area icon. This form docks into the desktop's system
// tray (the XEmbed protocol: the tray named by _NET_SYSTEM_TRAY_S<screen>);
// with no tray yet, or when the tray restarts, it docks as soon as one
// announces itself. UI thread only.
class NotifyIcon {
 public:
  class Listener {
   public:
    // Screen points, device pixels.
    virtual void OnIconClick(Point at) = 0;
    virtual void OnIconMenu(Point at) = 0;

   protected:
    ~Listener() = default;
  };

  explicit NotifyIcon(Listener* listener);
  ~NotifyIcon();
  NotifyIcon(const NotifyIcon&) = delete;
  NotifyIcon& operator=(const NotifyIcon&) = delete;

  // Shows the icon (a second call while shown only changes it). |image| is
  // kept by the icon (a reference is taken); |tooltip| as the tray shows it.
  bool Show(cairo_surface_t* image, const std::string& tooltip);
  void Hide();
  bool shown() const { return shown_; }
  // Docked into a tray right now.
  bool docked() const;
  ::Window window() const { return window_; }

 private:
  void HandleEvent(XEvent& event);
  void OnRootEvent(XEvent& event);
  void Dock();
  void Paint();
  void SetImage(cairo_surface_t* image);

  Listener* listener_;
  ::Display* display_ = nullptr;
  ::Window window_ = 0;
  Atom selection_ = 0;  // _NET_SYSTEM_TRAY_S<screen>
  cairo_surface_t* image_ = nullptr;
  std::string tooltip_;
  bool shown_ = false;
};

}  // namespace ui
