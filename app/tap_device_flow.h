#pragma once

#include "app/cdatamgr.h"
#include "app/connection_view.h"

// The tunnel device's side of an OpenVPN attempt: the dialogs when it is
// missing, disabled or busy, the installer run off the UI thread, and the
// attempt taken up again once the device is there. UI thread only.
class TapDeviceFlow {
 public:
  // Kinds of the TAP dialogs (what comes back with a confirmation).
  static constexpr int kTapInstallDialog = 7;
  static constexpr int kTapBusyDialog = 8;
  static constexpr int kTapErrorDialog = 9;
  static constexpr int kTapDisabledDialog = 17;

  // What the flow asks of the connection controller.
  class Host {
   public:
    virtual void ConnectToServer(ServerEntry server) = 0;
    virtual void ShowConnecting() = 0;
    virtual void ResetConnectionView() = 0;

   protected:
    ~Host() = default;
  };

  TapDeviceFlow(Host* host, ConnectionView* view) : host_(host), view_(view) {}

  // Before an attempt that needs the device: true when it may go ahead; else
  // the dialog is up and |server| waits for its outcome.
  bool DeviceReady(const ServerEntry& server);
  static bool IsTapDialog(int kind) {
    return kind == kTapInstallDialog || kind == kTapDisabledDialog || kind == kTapErrorDialog;
  }
  void OnModalOk(int kind);
  void OnTapInstallFinished();

 private:
  void ShowTapMissingDialog();
  void ShowTapBusyDialog();
  void InstallTapSilent();

  Host* host_;
  ConnectionView* view_;
  ServerEntry pending_server_;
};
