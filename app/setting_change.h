#pragma once

#include <string>

#include "app/protection_policy.h"

class ConnectionController;

// One way to change each of the user's settings, whoever asks (the main
// menu, a later start's --set): kept in the settings file at once and
// handed to the running controller. The window's own look follows in its
// callers.
void ChangeProtection(ConnectionController* controller, ProtectionMode mode);
void ChangeAllowLan(ConnectionController* controller, bool on);
void ChangeAutoReconnect(ConnectionController* controller, bool on);
void ChangeAutoConnect(bool on);
// The session's autostart entry written (this program, "--minimized") or
// removed with it; false when that could not be done (the setting stays).
bool ChangeLaunchAtLogin(bool on);
// The autostart entry's file name.
inline constexpr char kAutostartEntry[] = "corvexvpn.desktop";
// |code|: "en", "ru", "es" or "ua"; its texts are loaded.
void ChangeLanguageSetting(ConnectionController* controller, const std::string& code);
