/*
 * Checks the tunnel device before an OpenVPN attempt and picks the attempt up again after an
 * install. For a missing device DeviceReady keeps the server and shows a dialog; its confirmation
 * reaches OnModalOk, which has InstallTapSilent do the work on the file thread.
 * OnTapInstallFinished then runs on the UI thread and connects to the kept server if the device is
 * free. A busy device keeps no server, so that attempt ends with its notice or dialog.
 */
#include "app/tap_device_flow.h"

#include "app/task_dispatch.h"
#include "app/thread/events.h"
#include "ov/openvpn/tap_adapter.h"
#include "ov/util/logmanager.h"
#include "platform/sys/net_adapters.h"
#include "privileged/privileged_ops.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

bool TapDeviceFlow::DeviceReady(const ServerEntry& server) {
  const int tap = PrivilegedOps::Get()->TunnelDeviceStatus();
  // Has to come before the plain busy case, which would otherwise catch this one and show the busy
  // dialog.
  if (tap == kTapBusy && PrivilegedOps::Get()->AnotherUsersTunnel()) {
    // Not a device to free: another user's tunnel holds the machine.
    host_->ResetConnectionView();
    view_->ShowNotice(ConnectionView::kOtherUsersTunnelNotice);
    return false;
  }
  if (tap == kTapBusy) {
    RaiseEvent(EventChannel::kBoth, "tap_occupy", {{"item_name", ""}});
    ShowTapBusyDialog();
    return false;
  }
  if (tap == kTapMissing) {
    ShowTapMissingDialog();
    pending_server_ = server;
    return false;
  }
  return true;
}

void TapDeviceFlow::ShowTapMissingDialog() {
  host_->ResetConnectionView();
  // A missing tunnel device has two causes: no adapter of this description exists, which calls for
  // an install, or one exists but cannot be used, which gets the disabled dialog.
  if (sys::NetDeviceState(kTapDescription) == sys::kNetDeviceNone) {
    view_->ShowModal("tap_windows_ins.xml", kTapInstallDialog);
  } else {
    view_->ShowModal("tap_windows_forbid.xml", kTapDisabledDialog);
  }
}

void TapDeviceFlow::ShowTapBusyDialog() {
  host_->ResetConnectionView();
  view_->ShowModal("tap_windows_used.xml", kTapBusyDialog);
}

void TapDeviceFlow::OnModalOk(int kind) {
  LogPrintf("MainFrame::OnModalOk kind:%d", kind);
  // The busy dialog's kind, 8, matches no branch, so confirming it starts no install.
  if (kind == kTapInstallDialog) {
    RaiseEvent(EventChannel::kBoth, "reminder_tap", {{"item_name", "install"}});
    host_->ShowConnecting();
    InstallTapSilent();
  } else if (kind == kTapDisabledDialog) {
    RaiseEvent(EventChannel::kBoth, "reminder_tap", {{"item_name", "reminder_tap_disable"}});
    InstallTapSilent();
  } else if (kind == kTapErrorDialog) {
    InstallTapSilent();
  }
}

void TapDeviceFlow::InstallTapSilent() {
  // The work runs off the UI thread so the window stays responsive. Both closures hold a bare
  // |this|, so the flow must outlive them. The result is not passed along; OnTapInstallFinished
  // asks for the device's status again.
  PostTaskToThread(kFileThread, FROM_HERE, [this] {
    LogPrintf("MainFrame::InstallTapSilent");
    PrivilegedOps::Get()->EnsureTunnelDevice();
    PostTaskToThread(kUiThread, FROM_HERE, base::Bind(&TapDeviceFlow::OnTapInstallFinished, base::Unretained(this)));
  });
}

void TapDeviceFlow::OnTapInstallFinished() {
  const int status = PrivilegedOps::Get()->TunnelDeviceStatus();
  // "succ" means no more than that the device is no longer missing: a busy one is reported so too.
  RaiseEvent(EventChannel::kAnalytics, "tap_install", {{"item_name", status == kTapMissing ? "fail" : "succ"}});
  if (status == kTapMissing) {
    view_->ShowModal("tap_windows_error.xml", kTapErrorDialog);
  } else if (status == kTapFree) {
    host_->ConnectToServer(pending_server_);
    host_->ShowConnecting();
  } else if (status == kTapBusy) {
    host_->ResetConnectionView();
    // The device is reset but the attempt is not resumed; the view is already back to its idle
    // form.
    PrivilegedOps::Get()->ResetTunnelDevice();
  }
}
