/*
 * Keeps the wanted image, tooltip and blink phase, and lets Apply() hand them to the notification
 * icon. Changes made while the icon is hidden are only stored, and Show() applies them later. The
 * running timer itself is the blinking state, which flashing() reads.
 */
#include "app/ui/tray_icon.h"

#include "platform/base/message_loop.h"

TrayIcon::TrayIcon(Delegate* delegate, cairo_surface_t* idle, cairo_surface_t* connected)
    : delegate_(delegate),
      idle_(idle),
      connected_(connected),
      window_("TrayIcon", base::MessageLoop::current(),
              [this](unsigned message, uintptr_t id, intptr_t) { return HandleMessage(message, id); }) {}

TrayIcon::~TrayIcon() {
  window_.KillTimer(kTimerFlash);
  icon_.Hide();
}

void TrayIcon::Show() {
  if (!icon_.shown()) Apply();
}

void TrayIcon::Hide() { icon_.Hide(); }

void TrayIcon::SetIcon(Icon icon, const std::string& tooltip) {
  current_ = icon;
  tooltip_ = tooltip;
  if (icon_.shown()) Apply();
}

void TrayIcon::StartFlash(const std::string& tooltip) {
  tooltip_ = tooltip;
  flash_on_ = false;
  // Started before Apply(), which asks flashing() and would otherwise draw current_; the first
  // blink image is the idle one.
  window_.SetTimer(kTimerFlash, kFlashIntervalMs);
  if (icon_.shown()) Apply();
}

// Nothing is redrawn here: the last blink image stays until the next Apply(), as from SetIcon().
void TrayIcon::StopFlash() { window_.KillTimer(kTimerFlash); }

void TrayIcon::Apply() {
  // While blinking the two images take turns; otherwise the current one.
  const Icon shown = flashing() ? (flash_on_ ? Icon::kConnected : Icon::kIdle) : current_;
  icon_.Show(Image(shown), tooltip_);
}

bool TrayIcon::HandleMessage(unsigned message, uintptr_t id) {
  if (message != sys::MessageWindow::kTimerMessage || id != kTimerFlash) return false;
  flash_on_ = !flash_on_;
  if (icon_.shown()) Apply();
  return true;
}
