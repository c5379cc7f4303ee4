/*
 * Turns a session's callbacks into lines on a stream and one exit code. The first loaded list
 * starts the work: OnListLoaded settles the location and asks the session to connect, and from
 * then on the controller's pages and notices are printed as they arrive. Whatever ends the run
 * goes through Finish, which keeps the code and quits the message loop, so the exit code is final
 * once the loop has ended. Attach has to come before the list callbacks and RefreshStatus, which
 * use the session without a null check.
 */
#include "app/headless_face.h"

#include <cctype>
#include <chrono>

#include "app/remote_command.h"
#include "app/winsysproxy.h"
#include "ov/common/mainvpnmanager.h"
#include "platform/base/message_loop.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/ticks.h"

namespace {

constexpr char kOptimal[] = "optimal";

}  // namespace

HeadlessFace::HeadlessFace(std::string location, base::MessageLoop* loop, std::FILE* out)
    : location_(std::move(location)), loop_(loop), out_(out) {
  // toupper is undefined for negative values, hence the cast. "de" becomes "DE"; "Optimal" becomes
  // "OPTIMAL" and then kOptimal, so OnListLoaded can compare exactly.
  for (char& c : location_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (location_ == "OPTIMAL") location_ = kOptimal;
}

void HeadlessFace::Print(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  // Without the flush, lines sent to a pipe or a file would sit in the stdio buffer while the
  // state has long changed.
  std::fflush(out_);
}

void HeadlessFace::Finish(int code) {
  // The first outcome wins: a quit request after "every node failed" still exits with 3, not 0.
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  loop_->Quit();
}

void HeadlessFace::OnQuitRequested() {
  // A quit may come before Attach or before there is a controller; then there is nothing to
  // disconnect and the loop just ends.
  ConnectionController* controller = session_ ? session_->controller() : nullptr;
  if (controller && controller->connection_wanted()) controller->OnUserDisconnect();
  Finish(kExitDisconnected);
}

void HeadlessFace::ShowPage(Page page) {
  // Kept for ShowNotice, which tells a lost connection from a failed attempt by the page shown
  // last.
  page_ = page;
  switch (page) {
    case Page::kIdle:
      Print("state: idle");
      break;
    case Page::kConnecting:
      Print("state: connecting");
      break;
    case Page::kConnected: {
      VpnManager* engine = MainVpnManager::GetInstance()->GetActiveManager();
      Print("state: connected (" + (engine ? engine->GetProtocol() : std::string("?")) + ")");
      break;
    }
    case Page::kReconnecting:
      Print("state: reconnecting");
      break;
  }
}

void HeadlessFace::ShowNotice(const std::string& layout) {
  // rfind with position 0 is a prefix test, so layouts that only begin with this name match too.
  if (layout.rfind("connect_failed", 0) == 0) {
    // A connection that was up, lost with reconnecting turned off.
    Print(page_ == Page::kConnected ? "the VPN connection was lost" : "every node failed");
    Finish(kExitEveryNodeFailed);
  } else if (layout == ConnectionView::kHelperNeededNotice) {
    Print(
        "cannot connect: this location needs the CorvexVPN helper, which is not running "
        "(sudo systemctl start corvexvpn-helper)");
    Finish(kExitHelperNeeded);
  } else if (layout == ConnectionView::kOtherUsersTunnelNotice) {
    Print("cannot connect: another user's VPN connection is active on this computer");
    Finish(kExitAnotherUsersTunnel);
  } else if (layout == ConnectionView::kDnsUnprotectedNotice) {
    // This notice and the four after it do not call Finish: the run goes on, either connected,
    // reconnecting or with traffic blocked.
    Print("the VPN is connected, but its DNS could not be set: names may be looked up outside the tunnel");
  } else if (layout == ConnectionView::kProxyNotSetNotice) {
    Print("the VPN is connected, but the system proxy could not be set: point programs at the HTTP proxy " +
          V2rayProxyServer() + " yourself");
  } else if (layout == ConnectionView::kConnectionLostNotice) {
    Print("the VPN connection was lost: reconnecting (Ctrl+C to stop)");
  } else if (layout == ConnectionView::kTrafficBlockedNotice) {
    Print("traffic is blocked: the VPN dropped (connect again, disconnect, or turn leak protection off to lift it)");
  } else if (layout == ConnectionView::kTrafficLockedNotice) {
    Print("traffic is blocked: leak protection is set to always (connect, or turn it off to lift it)");
  } else if (layout == ConnectionView::kProtectionFailedNotice) {
    Print(
        "cannot connect: the firewall refused the leak protection's rules (the log says why; or turn leak "
        "protection off)");
    Finish(kExitProtectionFailed);
  } else if (layout.rfind("connect_succeds", 0) != 0) {
    // A layout without a text of its own is printed by name. The success notice is left out
    // because ShowPage already prints the connected state.
    Print("notice: " + layout);
  }
}

void HeadlessFace::ShowModal(const std::string& layout, int kind) {
  // Only the tunnel device dialogs can be answered here; any other dialog ends the run as a failed
  // connection.
  if (!TapDeviceFlow::IsTapDialog(kind)) {
    Print("cannot connect: " + layout);
    Finish(kExitEveryNodeFailed);
    return;
  }
  // A terminal user asked to connect: the tunnel device is made without
  // asking (after this call has returned).
  Print("installing the tunnel device");
  // The queued task holds this raw pointer and not the face, so the session must still exist when
  // the loop runs it.
  ClientSession* session = session_;
  loop_->PostTask(FROM_HERE, [session, kind] { session->controller()->OnModalOk(kind); });
}

void HeadlessFace::OpenWebPage(const std::string& url) { Print("see " + url); }

void HeadlessFace::RefreshStatus() {
  ConnectionController* c = session_->controller();
  // While reconnecting, the clock counts from the loss, not from the connect. Ticks are
  // milliseconds: lost at 10000 and now 75400 gives 65 seconds.
  const uint64_t since = c->reconnecting() ? c->lost_since() : c->connected_since();
  const std::string time = ClockText((sys::GetTickCount64() - since) / 1000);
  if (c->reconnecting()) {
    Print(std::string("reconnecting ") + time + (c->traffic_blocked() ? "  traffic blocked" : ""));
    return;
  }
  Print("connected " + time + "  down " + SpeedText(c->traffic_sampler().delta_in()) + "  up " +
        SpeedText(c->traffic_sampler().delta_out()));
}

void HeadlessFace::AddServerItem(const ServerEntry& entry, bool selected) {
  Print(std::string(selected ? "* " : "  ") + entry.country + "  " + entry.group + "  " + DelayText(entry.delay));
}

void HeadlessFace::OnListLoading() {
  if (!started_) Print("loading the server list");
}

void HeadlessFace::OnListLoaded() {
  if (started_ || quitting_) return;  // a refresh, or already on the way out
  // Set before the checks below, so a later refresh neither connects a second time nor prints the
  // loading line.
  started_ = true;
  CDataMgr* data = session_->data();
  if (data->entries().empty()) {
    Print("the server list is empty");
    Finish(kExitEveryNodeFailed);
    return;
  }
  if (location_ == kOptimal) {
    data->set_selected_location(kOptimalLocation);
  } else {
    // FindGroup turns the code into the list's own group name; an empty result means no such
    // location.
    const std::string group = data->FindGroup(location_);
    if (group.empty()) {
      Print("no location " + location_ + " in the list");
      Finish(kExitNoLocation);
      return;
    }
    data->set_selected_location(group);
  }
  // The location must be selected by now, since the callback prints it. quitting_ is tested again
  // because a quit request may arrive before the callback runs.
  session_->ConnectWhenReady([this] {
    if (quitting_) return false;
    Print("connecting to " + session_->data()->selected_location());
    return true;
  });
}
