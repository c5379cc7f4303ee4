#pragma once

#include <string>

#include "app/protection_policy.h"
#include "platform/ui/geometry.h"

namespace ui {
class SkinArchive;
}

// The main menu under the window's menu button: the update row when there
// is a newer release, the account row, feedback, the privacy and terms
// pages, the languages, the leak protection, reconnecting and exit.
class MainMenu {
 public:
  // What the menu's items ask of the main window.
  class Delegate {
   public:
    virtual void OnMenuAccount() = 0;
    virtual void OnMenuFeedback() = 0;
    // The privacy, terms or download page, in the browser.
    virtual void OnMenuPage(const std::string& url) = 0;
    virtual void OnMenuLanguage(const std::string& code) = 0;
    virtual void OnMenuExit() = 0;
    // One of the leak protection's three items.
    virtual void OnMenuProtection(ProtectionMode mode) = 0;
    // The local network check item, with its new value.
    virtual void OnMenuAllowLan(bool on) = 0;
    // The reconnect check item, with its new value.
    virtual void OnMenuAutoReconnect(bool on) = 0;
    // The check items "connect when the client starts" and "start at
    // login", with their new values.
    virtual void OnMenuAutoConnect(bool on) = 0;
    virtual void OnMenuLaunchAtLogin(bool on) = 0;

   protected:
    ~Delegate() = default;
  };

  struct State {
    std::string language;  // the interface language's code
    bool signed_in = false;
    std::string email;  // the account's address, when signed in
    ProtectionMode protection = ProtectionMode::kOff;
    bool allow_lan = false;
    bool auto_reconnect = false;
    bool auto_connect = false;
    bool launch_at_login = false;
    // The newer release the update check found; empty for none.
    std::string update_version;
  };

  static constexpr char kLayout[] = "menu.xml";
  static constexpr int kHeight = 473;
  // The update row, when there is one, on top of the others.
  static constexpr int kUpdateRowHeight = 40;
  static constexpr int kUpdateTextId = 306;  // "Update available: %s"
  // The web page the update row opens.
  static constexpr char kDownloadPage[] = "/download_corvexvpn.html";

  // Wider for the languages whose words are longer.
  static int Width(const std::string& language);
  // The menu's top-left corner, relative to the window, in device pixels:
  // its right part under |button| (layout units).
  static ui::Point Origin(const ui::Rect& button, int width, double scale);
  // Opens the menu with its top-left corner at |screen| (device pixels).
  static void Show(const ui::SkinArchive* skin, ui::Point screen, const State& state, Delegate* delegate);
};
