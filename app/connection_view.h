#pragma once

#include <string>

// What the connection controller changes on the main window. The window
// (and tests) implement it; every call comes on the UI thread.
class ConnectionView {
 public:
  enum class Page { kIdle, kConnecting, kConnected, kReconnecting };
  // The modal kind of a message the user only acknowledges (the service
  // is unavailable): nothing comes back.
  static constexpr int kMessageOnly = 0;
  // The notice of a location whose engine needs corvexvpn-helper.
  static constexpr char kHelperNeededNotice[] = "helper_needed.xml";
  // The notice that traffic is blocked after the tunnel dropped.
  static constexpr char kTrafficBlockedNotice[] = "traffic_blocked.xml";
  // The notice that traffic stays blocked after a disconnect (the lockdown).
  static constexpr char kTrafficLockedNotice[] = "traffic_locked.xml";
  // The notice that the packet filter refused the leak protection.
  static constexpr char kProtectionFailedNotice[] = "protection_failed.xml";
  // The notice that the tunnel is up but its name servers could not be set.
  static constexpr char kDnsUnprotectedNotice[] = "dns_unprotected.xml";
  // The notice that another user's tunnel holds the machine.
  static constexpr char kOtherUsersTunnelNotice[] = "other_users_vpn.xml";
  // The notice that a connection was lost and is being brought back.
  static constexpr char kConnectionLostNotice[] = "connection_lost.xml";
  // The notice that the proxy engine is up but the system proxy could not
  // be set: programs must be pointed at it by hand.
  static constexpr char kProxyNotSetNotice[] = "proxy_not_set.xml";

  virtual ~ConnectionView() = default;
  virtual void ShowPage(Page page) = 0;
  virtual Page CurrentPage() const = 0;
  // A notice window by its layout, e.g. "connect_succeds.xml".
  virtual void ShowNotice(const std::string& layout) = 0;
  // A page of the modal dialog ("tap_windows_ins.xml", "can_not_used.xml"…)
  // with the kind that comes back with its confirmation.
  virtual void ShowModal(const std::string& layout, int kind) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void SetConnectedTime(const std::wstring& text) = 0;
  virtual void EnableServerList(bool enable) = 0;
  virtual void EnableRefreshButton(bool enable) = 0;
  virtual void OpenWebPage(const std::string& url) = 0;
  // The one-second refresh while connected (time and speed) and while
  // reconnecting (the time since the loss).
  virtual void RefreshStatus() = 0;
  // Whether traffic is blocked after a drop: the idle and reconnecting
  // pages say so.
  virtual void ShowTrafficBlocked(bool blocked) = 0;
};
