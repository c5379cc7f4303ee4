/*
 * Builds the client's window and carries traffic between its controls, the tray icon and the
 * session. InitWindow prepares what depends on the skin; CompleteStart, run from the first frame
 * or from StartHidden, adds the tray icon, the session and the link to the account service, and
 * kMsgStartSession then sets the session going. User input goes out through Notify, OnRowClick and
 * the menus to the controller. The controller's answers return through the ConnectionView methods,
 * which write to controls looked up by name. session_ is null until CompleteStart has run, so
 * handlers for early input test it first.
 */
#include "app/main_frame.h"

#include <X11/keysym.h>

#include "app/app_settings.h"
#include "app/engines.h"
#include "app/lang.h"
#include "app/main_process.h"
#include "app/startup_repair.h"
#include "app/thread/events.h"
#include "app/ui/feedback_dlg.h"
#include "app/ui/notice_dlg.h"
#include "app/ui/skin.h"
#include "app/updater.h"
#include "app/winsysproxy.h"
#include "ov/common/mainvpnmanager.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/compat/window_class.h"
#include "platform/sys/desktop_open.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/ticks.h"
#include "platform/ui/atspi_bridge.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/tooltip.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

MainFrame* g_main_frame = nullptr;

constexpr char kTrayMenu[] = "tray_menu.xml";
constexpr char kWindowIcon[] = "icon/101@2x.png";
constexpr char kListLockedNotice[] = "cannot_change.xml";
constexpr char kIdleIcon[] = "icon/105@2x.png";
constexpr char kConnectedIcon[] = "icon/106@2x.png";
constexpr char kDefaultFlag[] = "guoqi/default.png";

}  // namespace

// The same numbers are the cases in CurrentPage and UpdateTrayState, and the tab positions in the
// skin. A new page has to be added in all of these together.
int MainFrame::PageIndex(Page page) {
  switch (page) {
    case Page::kIdle:
      return 0;
    case Page::kConnecting:
      return 1;
    case Page::kConnected:
      return 2;
    case Page::kReconnecting:
      return 3;
  }
  // The switch has no default, so a compiler can warn about a Page left out of it. A value outside
  // the enum counts as idle.
  return 0;
}

std::string MainFrame::LangText(int id) { return util::ToNarrow(GetLangString(id)); }

// vpn is kept as a plain pointer and is still used in OnFinalMessage, so it must outlive the
// window.
MainFrame::MainFrame(const ui::SkinArchive* skin, MainVpnManager* vpn) : ui::WindowBase(skin), vpn_(vpn) {
  UseClientTexts(&manager());
  g_main_frame = this;
}

MainFrame::~MainFrame() {
  // login_ is set only if CompleteStart found a MainProcess. The service was handed this window
  // and the session's data manager, so both are withdrawn here, before the members are destroyed
  // and those pointers go stale.
  if (login_) {
    login_->RemoveObserver(this);
    login_->SetDataManager(nullptr);
  }
  // Cleared only while it still points here, so a window created after this one stays reachable
  // through Get().
  if (g_main_frame == this) g_main_frame = nullptr;
}

MainFrame* MainFrame::Get() { return g_main_frame; }

void MainFrame::InitWindow() {
  SetIcon(manager().GetImage(kWindowIcon).surface);
  list_view_ = std::make_unique<ServerListView>(&manager(), manager().FindControl("proxy_list"));
  // Null when the skin has no such control or it is of another type. ShowPage then skips the
  // switch of tabs and CurrentPage answers kIdle.
  state_tab_ = dynamic_cast<ui::TabLayout*>(manager().FindControl("state_page_tab"));
  SetLabelText("caption", L"Corvex VPN  " + util::GetOwnVersionText());
  HearOfUpdates();
}

void MainFrame::OnFirstFrame() {
  // What the first frame does not need comes once the window is on the
  // screen: the user sees it at once, and the list starts loading right
  // after.
  CompleteStart();
  // Posted rather than called, so the session starts from the message loop after this handler has
  // returned.
  PostMessage(kMsgStartSession);
}

void MainFrame::CompleteStart() {
  // An existing session marks the work as done: after a hidden start the first frame comes later
  // and calls this again.
  if (session_) return;
  tray_ = std::make_unique<TrayIcon>(this, manager().GetImage(kIdleIcon).surface,
                                     manager().GetImage(kConnectedIcon).surface);
  tray_->SetMenu({{kTrayItemOpen, LangText(kTrayOpenText)}, {kTrayItemExit, LangText(kTrayExitText)}});
  tray_->SetIcon(TrayIcon::Icon::kIdle, LangText(kTrayIdleText));
  tray_->Show();
  // Only the instance that goes on repairs (a handed-over start would break
  // a running one), and before its session exists: the session reads the
  // network and the packet filter as the repair leaves them.
  RepairLeftovers();
  session_ = std::make_unique<ClientSession>(this, this, this, vpn_);
  session_->controller()->set_language(CurrentLanguage());
  // The account service reports to the window from now on; what it learnt
  // before (the device account) is taken over.
  if (MainProcess* process = MainProcess::Get()) {
    login_ = process->login_service();
    // This comes after session_ is created, because the observer methods read session_->data()
    // without a test.
    login_->SetDataManager(session_->data());
    login_->AddObserver(this);
    // OnUserActive keeps these copies current from here on; the account tasks are built from them.
    user_id_ = login_->user_id();
    token_ = login_->token();
    user_name_ = login_->user_name();
    user_passwd_ = login_->user_passwd();
  }
  // A lockdown the session found at its start.
  ShowTrafficBlocked(session_->controller()->traffic_blocked());
}

void MainFrame::OnFinalMessage() {
  // Removed first, so the updater has no listener to call while the window is being taken down.
  Updater::Instance()->SetFoundListener(nullptr);
  tray_.reset();
  // Set before the notices close, so code that runs during their closing already reads closing()
  // as true.
  closing_ = true;
  CloseAllNotices();
  // The engines are shut down before the loop is told to quit, so the tunnel is dealt with while
  // the client is still running.
  vpn_->Shutdown();
  base::MessageLoop::current()->Quit();
}

void MainFrame::ShowMainWindow() { Show(); }

void MainFrame::OnShown() {
  // Every time the window comes into view: at start, from the tray, and
  // when the desktop restores it.
  LOG(INFO) << "MainFrame: shown";
  RaiseEvent(EventChannel::kBoth, "app_home_show");
}

void MainFrame::Exit() {
  // Raised before Close, which leads to the tear-down in OnFinalMessage. The window's own close
  // request takes another way and just hides it.
  RaiseEvent(EventChannel::kBoth, "user_exit_click");
  Close();
}

// ---- clicks and keys ----

void MainFrame::Notify(const ui::Notify& notify) {
  if (notify.type == "setfocus" && notify.sender) {
    const std::string& location = notify.sender->userdata();
    LOG(INFO) << "MainFrame: focus " << notify.sender->name() << (location.empty() ? "" : " " + location);
    return;
  }
  // The list sees a notification before the buttons do. A returned RowClick ends the handling;
  // nullopt, also the result without a list view, lets the button names below be tried.
  if (const auto click = list_view_ ? list_view_->OnNotify(notify) : std::nullopt) {
    OnRowClick(*click);
    return;
  }
  // Nothing acts on a press before the session is there (the first frame).
  if (notify.type != "click" || !notify.sender || !session_) return;
  // Buttons are told apart by control name, so renaming one in the skin disconnects it here
  // without any error.
  const std::string& name = notify.sender->name();
  ConnectionController* controller = session_->controller();
  if (name == "minibtn") {
    Minimize();
  } else if (name == "closebtn") {
    HideOrMinimize("closed");
  } else if (name == "connect_btn") {
    // The network is checked at the moment of the press and the answer passed on; the controller
    // decides what follows from it.
    controller->StartUserConnection(sys::IsNetworkAlive());
  } else if (name == "disconnect_btn") {
    controller->OnUserDisconnect();
  } else if (name == "refreshbtn") {
    RefreshServerList();
  } else if (name == "menu_btn") {
    ShowMainMenu();
  }
}

void MainFrame::HideOrMinimize(const char* why) {
  // Hidden only where an icon brings it back: on a desktop without a
  // notification area (GNOME without an extension) it would be lost.
  if (tray_ && tray_->visible()) {
    Hide();
    LOG(INFO) << "MainFrame: " << why << " to the notification area";
    return;
  }
  // After a hidden start the window has not been on the screen yet. It is shown before it is
  // minimised, so the user has something to restore.
  Show();
  Minimize();
  LOG(INFO) << "MainFrame: " << why << " minimised (no notification area)";
}

// While the window is hidden no first frame comes, so the two steps of OnFirstFrame are done here.
// The icon gets 2000 ms to appear before the timer lets HideOrMinimize judge whether it is
// visible.
void MainFrame::StartHidden() {
  CompleteStart();
  PostMessage(kMsgStartSession);
  SetTimer(kTimerHiddenStart, kHiddenStartCheckMs);
}

void MainFrame::OnRowClick(const ServerListView::RowClick& click) {
  CDataMgr* data = session_->data();
  // Stored before StartUserConnection below, so the new choice is in place when the connection
  // starts.
  data->set_selected_location(click.group);
  const auto group = data->all_groups().find(click.group);
  // The first node stands for the whole group in the location card. A group that is unknown or has
  // no nodes shows the optimal entry instead, with empty country and icon.
  if (group != data->all_groups().end() && !group->second.nodes.empty()) {
    const ServerEntry& entry = group->second.nodes.front();
    ShowLocation(entry.name_id, entry.country, entry.icon);
  } else {
    ShowLocation(ServerListView::kOptimalNameId, std::string(), std::string());
  }
  ConnectionController* controller = session_->controller();
  controller->StartUserConnection(sys::IsNetworkAlive());
  const std::string& item = click.group;
  RaiseEvent(EventChannel::kStat, "server_list_click", {{"item_name", item}});
  // Both channels get the same location, but under different keys: item_name for kStat, repcountry
  // for kAnalytics.
  RaiseEvent(EventChannel::kAnalytics, "server_list_click", {{"repcountry", item}});
  // A tunnel that was running was stopped for this change (the new engine
  // reports connecting at once, so the state no longer shows it).
  if (controller->stopped_for_change()) {
    // The two channels mirror each other here: the event name of one is the item_name of the
    // other.
    RaiseEvent(EventChannel::kStat, "server_change", {{"item_name", "vpn_5_active_disconnect"}});
    RaiseEvent(EventChannel::kAnalytics, "vpn_5_active_disconnect", {{"item_name", "server_change"}});
  }
}

// The list view decides from the point whether the press needs the notice. True reports the press
// as handled; false leaves it to the usual handling.
bool MainFrame::OnButtonPress(ui::Point pt) {
  if (!list_view_ || !list_view_->PressNeedsLockedNotice(pt)) return false;
  ShowNotice(kListLockedNotice);
  return true;
}

bool MainFrame::OnKeyDown(unsigned long keysym) {
  if (keysym == XK_Escape) return true;  // the window stays
  // The desktop's keys for a window's menu.
  if (keysym == XK_F10 || keysym == XK_Menu) {
    // Before the session exists the key is still reported as handled, just without a menu.
    if (session_) ShowMainMenu();
    return true;
  }
  return false;
}

bool MainFrame::HandleCustomMessage(unsigned message, uintptr_t, intptr_t) {
  switch (message) {
    case sys::kRestoreMessage:
      ShowMainWindow();
      return true;
    case kMsgStartSession:
      // Once: a hidden start begins it without a first frame, which comes
      // when the window is shown later.
      if (!session_started_) {
        // OnFirstFrame and StartHidden both run CompleteStart before they post this message, so
        // session_ is set by now.
        session_->Start();
        // Screen readers find the windows from now on (when the desktop has them).
        ui::AtspiBridge::Start(title());
      }
      session_started_ = true;
      return true;
    // The main menu's callbacks post this and kMsgShowAccount instead of calling directly, so the
    // menu's handler has returned before anything opens.
    case kMsgShowFeedback:
      SendFeedback();
      return true;
    case kMsgShowAccount:
      ShowAccount();
      return true;
    default:
      return false;
  }
}

// ---- the tray ----

void MainFrame::OnTrayMenu(ui::Point at) {
  // The language rows' highlighter is the main menu's alone.
  ui::CMenuWnd::SetItemSelectObserver(nullptr);
  auto* menu = new ui::CMenuWnd(ResourceSkin(), "skin/");
  UseClientTexts(&menu->manager());
  // After a failed Init the pointer is no longer valid, so nothing past this line may run with it.
  if (!menu->Init(kTrayMenu, at)) return;  // the menu deletes itself
  // An item the layout leaves out is not found and simply stays unconnected.
  if (ui::CMenuElementUI* open = menu->FindItem("open")) {
    open->AttachDelegate([this](const ui::Notify&) { OnTrayClick(); });
  }
  if (ui::CMenuElementUI* exit = menu->FindItem("exit")) {
    exit->AttachDelegate([this](const ui::Notify&) { Exit(); });
  }
}

// The ids are those CompleteStart gave to SetMenu; an unknown one does nothing.
void MainFrame::OnTrayMenuItem(int id) {
  if (id == kTrayItemOpen) OnTrayClick();
  if (id == kTrayItemExit) Exit();
}

// Each report cancels the pending wait, so the tooltip appears only after the pointer has rested
// for kDelayMs since the last one. Leaving the icon also hides a tooltip already shown. The drop
// is scaled with the layout: at a scale of 2, the 20 units put it 40 pixels below the pointer.
void MainFrame::OnTrayHover(bool inside, ui::Point at, const std::string& text) {
  KillTimer(kTimerTrayTooltip);
  if (!inside) {
    ui::Tooltip::Hide();
    return;
  }
  // Below the pointer, clear of the icon.
  tray_tooltip_at_ = {at.x, at.y + static_cast<int>(kTrayTooltipDrop * manager().scale())};
  tray_tooltip_ = text;
  SetTimer(kTimerTrayTooltip, ui::Tooltip::kDelayMs);
}

void MainFrame::ShowTrayTooltip() {
  // A timer here repeats until it is killed; stopping it at its first tick makes it a single wait.
  KillTimer(kTimerTrayTooltip);
  ui::Tooltip::Show(this, tray_tooltip_, tray_tooltip_at_);
  LOG(INFO) << "MainFrame: tray tooltip \"" << tray_tooltip_ << "\"";
}

void MainFrame::UpdateTrayState(int page) {
  // There is no icon before CompleteStart or after OnFinalMessage, yet pages may still change
  // then.
  if (!tray_) return;
  int tooltip = 0;
  // The waiting pages, 1 and 3, flash. The settled ones, 0 and 2, stop the flashing before they
  // set their icon, so the lasting icon is set last. Any other number leaves the tray as it is.
  switch (page) {
    case 0:
      tooltip = kTrayIdleText;
      tray_->StopFlash();
      tray_->SetIcon(TrayIcon::Icon::kIdle, LangText(tooltip));
      break;
    case 1:
      tooltip = kTrayConnectingText;
      tray_->StartFlash(LangText(tooltip));
      break;
    case 2:
      tooltip = kTrayConnectedText;
      tray_->StopFlash();
      tray_->SetIcon(TrayIcon::Icon::kConnected, LangText(tooltip));
      break;
    case 3:
      tooltip = kReconnectingText;
      tray_->StartFlash(LangText(tooltip));
      break;
    default:
      return;
  }
  LOG(INFO) << "MainFrame: tray \"" << LangText(tooltip) << "\"";
}

// ---- the state pages ----

void MainFrame::ShowPage(Page page) {
  const int index = PageIndex(page);
  LOG(INFO) << "MainFrame: page " << index;
  if (state_tab_) state_tab_->SelectItem(index);
  // The labels are zeroed on entry, so the time and speeds of an earlier connection do not show
  // until the first status update. Arm prepares the quality report that UpdateStatusDisplay feeds.
  if (page == Page::kConnected) {
    quality_.Arm();
    SetLabelText("connected_time", FormatConnectedTime(0));
    SetLabelText("downd_speed", FormatSpeed(0));
    SetLabelText("up_speed", FormatSpeed(0));
  }
  if (page == Page::kReconnecting) SetLabelText("reconnect_time", FormatConnectedTime(0));
  // Called for the other pages too, because it is also what hides the server line.
  ShowServerInfo(page == Page::kConnected);
  UpdateTrayState(index);
}

ConnectionView::Page MainFrame::CurrentPage() const {
  // The page is read back from the tab control; no second copy is kept that could disagree with
  // it.
  switch (state_tab_ ? state_tab_->selected() : 0) {
    case 1:
      return Page::kConnecting;
    case 2:
      return Page::kConnected;
    case 3:
      return Page::kReconnecting;
    default:
      return Page::kIdle;
  }
}

void MainFrame::UpdateStatusDisplay() {
  ConnectionController* controller = session_->controller();
  // While reconnecting the clock counts from the loss: lost at tick 50000 and read at 65000, it
  // shows 15000 ms. Speeds and the quality report are left out, as there is no running tunnel to
  // measure.
  if (controller->reconnecting()) {
    SetLabelText("reconnect_time", FormatConnectedTime(sys::GetTickCount64() - controller->lost_since()));
    return;
  }
  // The difference is unsigned, so connected_since() must not lie ahead of the current tick, or
  // the result would wrap to a huge value.
  const uint64_t elapsed = sys::GetTickCount64() - controller->connected_since();
  SetLabelText("connected_time", FormatConnectedTime(elapsed));
  // A proxy or IKEv2 tunnel is measured on the interface; OpenVPN reports
  // its own counts.
  const bool engine_counts = vpn_->type() == kVpnOpenVpn;
  const TrafficSampler& sampler = controller->traffic_sampler();
  const int64_t rate_in = ShownRate(engine_counts ? controller->delta_bytes_in() : sampler.delta_in());
  const int64_t rate_out = ShownRate(engine_counts ? controller->delta_bytes_out() : sampler.delta_out());
  SetLabelText("downd_speed", FormatSpeed(static_cast<int>(rate_in)));
  SetLabelText("up_speed", FormatSpeed(static_cast<int>(rate_out)));
  LOG(INFO) << "MainFrame: status " << util::ToNarrow(FormatConnectedTime(elapsed)) << " down "
            << util::ToNarrow(FormatSpeed(static_cast<int>(rate_in))) << " up "
            << util::ToNarrow(FormatSpeed(static_cast<int>(rate_out)));
  // The totals must come from the same source as the rates above. The last member records which:
  // true for the engine's own counts, false for the interface sampler.
  QualityReport::Totals totals;
  if (engine_counts) {
    totals = {controller->last_bytes_in(), controller->last_bytes_out(), true};
  } else {
    totals = {static_cast<int64_t>(sampler.in_now()), static_cast<int64_t>(sampler.out_now()), false};
  }
  // OnTick gets the figures at each connected update, but an event goes out only when it returns
  // parameters.
  if (auto params = quality_.OnTick(elapsed, rate_in, rate_out, totals)) {
    RaiseEvent(EventChannel::kBoth, "vpn_connect_status", *params);
  }
}

// Both subtitles are set whichever page is showing, so a switch between idle and reconnecting
// needs no further call.
void MainFrame::ShowTrafficBlocked(bool blocked) {
  for (const char* name : {"idle_subtitle", "reconnect_subtitle"}) {
    if (ui::Control* subtitle = manager().FindControl(name)) {
      subtitle->SetTextId(blocked ? kTrafficBlockedText : kNotProtectedText);
    }
  }
}

void MainFrame::ShowNotice(const std::string& layout) {
  // The page says it to a user who looks at the window.
  if (layout == ConnectionView::kConnectionLostNotice && visible()) return;
  // This layout needs a value filled in, the local proxy's address. The leading :: in the calls
  // selects the free function, which this method's own name would otherwise hide.
  if (layout == ConnectionView::kProxyNotSetNotice) {
    ::ShowNotice(layout, this, {{"proxy_address", V2rayProxyServer()}});
    return;
  }
  ::ShowNotice(layout, this);
}

void MainFrame::ShowModal(const std::string& layout, int kind) {
  // A message-only box is shown without naming this window as delegate. For other kinds the window
  // is the delegate: OK reaches the controller through OnModalOk with the dialog's id, and cancel
  // does nothing.
  if (kind == kMessageOnly) {
    ShowFeedbackDlg(layout, this, nullptr);
  } else {
    ShowModalDlg(layout, this, kind, this);
  }
}

void MainFrame::OnModalOk(CBaseModalDlg* dialog) {
  LOG(INFO) << "MainFrame::OnModalOk";
  session_->controller()->OnModalOk(dialog->id());
}

void MainFrame::SetProgress(int percent) {
  if (auto* progress = dynamic_cast<ui::Progress*>(manager().FindControl("connect_process"))) {
    progress->SetValue(percent);
  }
}

void MainFrame::SetConnectedTime(const std::wstring& text) { SetLabelText("connected_time", text); }

void MainFrame::EnableServerList(bool enable) { Enable("proxy_list", enable); }

void MainFrame::EnableRefreshButton(bool enable) { Enable("refreshbtn", enable); }

void MainFrame::OpenWebPage(const std::string& url) {
  // The callback may run after this method has returned, so it holds its own copy of url and does
  // not capture the window.
  sys::OpenWithDesktop(url, [url](sys::OpenResult result) {
    if (result != sys::OpenResult::kOpened) LOG(WARNING) << "could not open " << url;
  });
}

// ---- the list ----

void MainFrame::AddServerItem(const ServerEntry& entry, bool selected) {
  if (!list_view_) return;
  const std::string flag = list_view_->AddServerItem(entry, selected);
  LOG(INFO) << "MainFrame: row \"" << LangText(entry.name_id) << "\" " << entry.group << " flag "
            << (flag.empty() ? "default" : flag)
            << (entry.group.empty() ? std::string() : " delay " + DelayText(entry.delay))
            << (selected ? " selected" : "");
  // The card follows the list: whenever rows are added again, the selected one refreshes it.
  if (selected) ShowLocation(entry.name_id, entry.country, entry.icon);
}

void MainFrame::ShowServerInfo(bool connected) {
  VpnManager* engine = connected ? MainVpnManager::GetInstance()->GetActiveManager() : nullptr;
  const auto attempt = engine ? engine->GetAttemptRecord() : std::nullopt;
  SetVisible("server_info", attempt.has_value());
  // From here engine is not null, since an attempt record can exist only if there was an engine to
  // ask.
  if (!attempt) return;
  const std::string name = EngineName(engine->GetProtocol());
  SetLabelText("server_info", util::ToWide(name + "  \u00b7  " + attempt->server));
  LOG(INFO) << "MainFrame: connected by " << name << " to " << attempt->server;
}

void MainFrame::ShowLocation(int name_id, const std::string& country, const std::string& icon) {
  if (ui::Control* name = manager().FindControl("location_name")) name->SetTextId(name_id);
  if (ui::Control* flag = manager().FindControl("location_icon")) {
    // An entry's own icon wins over its country's flag. If the skin does not hold the chosen
    // image, the default flag is shown rather than an empty space.
    const std::string image = icon.empty() ? ServerListView::FlagImage(country, manager().scale()) : icon;
    flag->SetBkImage(manager().HoldsFile(image) ? image : kDefaultFlag);
  }
}

// OnListLoaded undoes these four settings one by one. A control locked here must be released there
// as well, or it stays locked.
void MainFrame::OnListLoading() {
  Enable("refreshbtn", false);
  Enable("connect_btn", false);
  SetVisible("reload_anim", true);
  SetVisible("list_mask", true);
}

void MainFrame::OnListCleared() {
  if (list_view_) list_view_->Clear();
}

void MainFrame::OnListLoaded() {
  LOG(INFO) << "MainFrame: list loaded, " << (list_view_ ? list_view_->row_count() : 0) << " rows";
  SetVisible("reload_anim", false);
  SetVisible("list_mask", false);
  Enable("refreshbtn", true);
  Enable("connect_btn", true);
  // Not disabled by OnListLoading, but EnableServerList may have done so.
  Enable("proxy_list", true);
  // The run's first list: the user asked to be connected at start.
  if (auto_connect_pending_) {
    auto_connect_pending_ = false;
    ConnectionController* controller = session_->controller();
    // The engine's state is tested now and again by the predicate given to ConnectWhenReady, since
    // a connection may begin in between.
    if (AppSettings::Instance()->auto_connect && controller->engine_state() == kVpnIdle &&
        !controller->reconnecting()) {
      LOG(INFO) << "MainFrame: connecting at start to " << session_->data()->selected_location();
      // Unless the user was quicker.
      session_->ConnectWhenReady([controller] { return controller->engine_state() == kVpnIdle; });
    }
  }
}

// ---- small helpers ----

void MainFrame::SetLabelText(const char* name, const std::wstring& text) {
  // This helper and the two below skip a name the skin does not hold, so a layout may leave a
  // control out.
  if (ui::Control* control = manager().FindControl(name)) control->SetText(util::ToNarrow(text));
}

void MainFrame::Enable(const char* name, bool enable) {
  if (ui::Control* control = manager().FindControl(name)) control->SetEnabled(enable);
}

void MainFrame::SetVisible(const char* name, bool visible) {
  if (ui::Control* control = manager().FindControl(name)) control->SetVisible(visible);
}
