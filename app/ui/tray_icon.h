#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/compat/message_window.h"
#include "platform/ui/notify_icon.h"

// The client's notification-area icon: the idle and connected images, the
// tooltip, the blinking while a connection is being made, and the clicks
// handed to its delegate. UI thread only.
class TrayIcon final : private ui::NotifyIcon::Listener {
 public:
  enum class Icon { kIdle, kConnected };

  class Delegate {
   public:
    virtual void OnTrayClick() = 0;
    // |at|: where the menu goes (screen, device pixels).
    virtual void OnTrayMenu(ui::Point at) = 0;
    // An entry of the menu the desktop draws itself (its id).
    virtual void OnTrayMenuItem(int id) = 0;
    // The pointer came onto (|inside|) or left the icon of a system tray,
    // which shows no tooltip of its own; |text|: the icon's tooltip.
    virtual void OnTrayHover(bool inside, ui::Point at, const std::string& text) = 0;

   protected:
    ~Delegate() = default;
  };

  static constexpr unsigned kTimerFlash = 101;
  static constexpr unsigned kFlashIntervalMs = 500;

  // The two images stay owned by the caller and must outlive the icon.
  TrayIcon(Delegate* delegate, cairo_surface_t* idle, cairo_surface_t* connected);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon (again, after a failed add); a second call while shown
  // changes nothing.
  void Show();
  void Hide();
  void SetIcon(Icon icon, const std::string& tooltip);
  // Alternates the two images until StopFlash.
  void StartFlash(const std::string& tooltip);
  void StopFlash();
  // The entries of a desktop-drawn menu.
  void SetMenu(std::vector<ui::TrayMenuItem> items) { icon_.SetMenu(std::move(items)); }

  bool shown() const { return icon_.shown(); }
  // In a notification area the user can see (a desktop may have none).
  bool visible() const { return icon_.visible(); }
  bool flashing() const { return window_.HasTimer(kTimerFlash); }

 private:
  void OnIconClick(ui::Point) override { delegate_->OnTrayClick(); }
  void OnIconMenu(ui::Point at) override { delegate_->OnTrayMenu(at); }
  void OnIconMenuItem(int id) override { delegate_->OnTrayMenuItem(id); }
  void OnIconHover(bool inside, ui::Point at) override { delegate_->OnTrayHover(inside, at, tooltip_); }
  bool HandleMessage(unsigned message, uintptr_t id);
  cairo_surface_t* Image(Icon icon) const { return icon == Icon::kIdle ? idle_ : connected_; }
  void Apply();

  Delegate* delegate_;
  cairo_surface_t* idle_;
  cairo_surface_t* connected_;
  Icon current_ = Icon::kIdle;
  bool flash_on_ = false;
  std::string tooltip_;
  ui::NotifyIcon icon_{this};
  sys::MessageWindow window_;
};
