#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <string>

#include <memory>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/status_notifier.h"

namespace ui {

// The notification-area icon: a StatusNotifierItem when the session bus has
// a watcher (current desktops), else docked into the desktop's system tray
// (the XEmbed protocol: the tray named by _NET_SYSTEM_TRAY_S<screen>; with
// no tray yet, or when the tray restarts, it docks as soon as one announces
// itself). UI thread only.
class NotifyIcon : private StatusNotifierItem::Listener {
 public:
  class Listener {
   public:
    // Screen points, device pixels.
    virtual void OnIconClick(Point at) = 0;
    virtual void OnIconMenu(Point at) = 0;
    // An entry of the menu the desktop shows (StatusNotifierItem only).
    virtual void OnIconMenuItem(int id) = 0;
    // The pointer came onto (|inside|) or left a tray's icon (XEmbed only:
    // a StatusNotifierItem's host shows the tooltip itself).
    virtual void OnIconHover(bool /*inside*/, Point /*at*/) {}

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
  // The entries the desktop's own menu shows (a system tray's icon opens
  // the client's menu through OnIconMenu instead).
  void SetMenu(std::vector<TrayMenuItem> items);
  // Docked into a tray right now.
  bool docked() const;
  // Actually in a notification area: docked, or held by a watcher.
  bool visible() const { return shown_ && (docked() || (item_ && item_->registered())); }
  // Shown as a StatusNotifierItem (the watcher has it).
  const StatusNotifierItem* item() const { return item_.get(); }
  ::Window window() const { return window_; }

 private:
  void HandleEvent(XEvent& event);
  void OnRootEvent(XEvent& event);
  void Dock();
  void Paint();
  void SetImage(cairo_surface_t* image);
  // A watcher appeared after the icon went to the system tray: it moves
  // to the watcher, where the desktop shows it.
  void MoveToWatcher();
  // StatusNotifierItem::Listener.
  void OnActivate(Point at) override { listener_->OnIconClick(at); }
  void OnContextMenu(Point at) override { listener_->OnIconMenu(at); }
  void OnMenuItem(int id) override { listener_->OnIconMenuItem(id); }

  Listener* listener_;
  ::Display* display_ = nullptr;
  ::Window window_ = 0;
  Atom selection_ = 0;  // _NET_SYSTEM_TRAY_S<screen>
  cairo_surface_t* image_ = nullptr;
  std::string tooltip_;
  bool shown_ = false;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<WatcherAppearance> watcher_appearance_;  // while in a system tray
  std::vector<TrayMenuItem> menu_;
};

}  // namespace ui
