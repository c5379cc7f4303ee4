/*
 * Builds the main menu from a state snapshot and turns clicks on its rows into delegate calls.
 * Show sizes the window by language, fills in the texts and ticks, and attaches a handler to the
 * rows it finds. The handlers keep the raw delegate pointer, so the delegate must outlive the
 * menu. Nothing is changed here on a click: the delegate is told what was asked for, and the next
 * Show draws from the state it is given.
 */
#include "app/ui/main_menu.h"

#include <array>
#include <cmath>
#include <tuple>

#include "app/deploy_settings.h"
#include "app/lang.h"
#include "app/thread/events.h"
#include "app/ui/skin.h"
#include "platform/base/logging.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "util/text.h"

namespace {

// Layout item names with the mode each one asks for. Show ticks the row whose mode equals the
// current protection.
constexpr std::array<std::pair<const char*, ProtectionMode>, 3> kProtectionItems = {{
    {"protection_off", ProtectionMode::kOff},
    {"protection_on_drop", ProtectionMode::kOnDrop},
    {"protection_always", ProtectionMode::kAlways},
}};
constexpr int kLineInset = 16;  // the separator stops short of both sides
constexpr int kButtonOffset = 17;
constexpr int kGap = 5;

// The highlighted language row in white with its hover marks; the one
// before goes back to the menu's colours.
constexpr ui::Color kHighlightedText{0xFFFFFFFF};
constexpr ui::Color kRowTitle{0xFFE8EDF3};
constexpr ui::Color kRowCaption{0xFFA9B4C4};

// Rows differ in their parts, so a null item or an absent control is skipped.
void SetLook(ui::Control* item, bool highlighted) {
  if (!item) return;
  if (ui::Control* arrow = item->FindControl("arrow")) {
    arrow->SetBkImage(highlighted ? "arrow_right_selected.png" : "arrow_right.png");
  }
  if (ui::Control* title = item->FindControl("title")) title->SetTextColor(highlighted ? kHighlightedText : kRowTitle);
  if (ui::Control* title = item->FindControl("title1")) {
    title->SetTextColor(highlighted ? kHighlightedText : kRowCaption);
  }
  if (ui::Control* check = item->FindControl("check")) {
    check->SetAttribute("normalimage", highlighted ? "language_hover.png" : "language_unselect.png");
  }
}

// The observer of the menus' "itemselect": made once for the process.
void HighlightLanguageRow(const ui::Notify& notify) {
  // Events from a sender that is not a menu list are ignored. Here wparam is the row now
  // highlighted and lparam the one before it.
  auto* list = dynamic_cast<ui::CMenuUI*>(notify.sender);
  if (!list) return;
  SetLook(list->GetItemAt(static_cast<int>(notify.wparam)), true);
  SetLook(list->GetItemAt(static_cast<int>(notify.lparam)), false);
}

// No slash is put between host and page, so |page| must start with one.
std::string PageAddress(const std::string& page) { return "http://" + GetDeploySettings().pages_host + page; }

}  // namespace

// Widths are unscaled; Origin applies the scale. An unlisted or empty code gets 240.
int MainMenu::Width(const std::string& language) {
  if (language == "ua") return 280;
  if (language == "ru") return 290;
  if (language == "es") return 260;
  return 240;
}

// Puts the menu's right edge kButtonOffset units right of the button's middle and its top kGap
// below the button, in scaled pixels. For a button with left 300, width 20 and bottom 40, a menu
// 240 wide and scale 1.5, x is 465 - 334.5 = 130.5, rounded to 131, and y is 45 * 1.5 = 67.5,
// rounded to 68.
ui::Point MainMenu::Origin(const ui::Rect& button, int width, double scale) {
  const double middle = (button.left + button.width() / 2.0) * scale;
  return {static_cast<int>(std::lround(middle - (width - kButtonOffset) * scale)),
          static_cast<int>(std::lround((button.bottom + kGap) * scale))};
}

void MainMenu::Show(const ui::SkinArchive* skin, ui::Point screen, const State& state, Delegate* delegate) {
  const int width = Width(state.language);
  ui::CMenuWnd::SetItemSelectObserver(HighlightLanguageRow);
  auto* menu = new ui::CMenuWnd(skin, "skin/");
  UseClientTexts(&menu->manager());
  // An empty version means there is no update: the window gets no extra height and the row is left
  // as the layout has it.
  const bool update = !state.update_version.empty();
  const int height = kHeight + (update ? kUpdateRowHeight : 0);
  if (!menu->Init(kLayout, screen, ui::Size{width, height})) return;  // the menu deletes itself
  if (ui::Control* line = menu->manager().FindControl("line")) {
    // The width depends on the language, so the separator is sized here: 240 gives 224. Its height
    // is kept.
    line->SetFixedSize(width - kLineInset, line->fixed_height());
  }
  if (ui::CMenuElementUI* item = menu->FindItem("update"); item && update) {
    // The version is numbers and dots (the feed's parser takes no other).
    std::string text = util::ToNarrow(GetLangString(kUpdateTextId));
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, state.update_version);
    // Its own name: the row keeps the accent colour when highlighted.
    if (ui::Control* title = item->FindControl("update_title")) title->SetText(text);
    item->SetVisible(true);
    // The address is put together at the click, not when the menu opens.
    item->AttachDelegate([delegate](const ui::Notify&) { delegate->OnMenuPage(PageAddress(kDownloadPage)); });
  }
  if (ui::CMenuElementUI* login = menu->FindItem("login_info")) {
    // Exactly one of the two status blocks is set visible, following |signed_in|.
    if (ui::Control* out = login->FindControl("signout_status")) out->SetVisible(!state.signed_in);
    if (ui::Control* in = login->FindControl("signin_status")) {
      in->SetVisible(state.signed_in);
      if (ui::Control* title = in->FindControl("title")) title->SetText(state.email);
    }
    // The tooltip repeats the address; signed out, it is emptied.
    login->SetTooltip(state.signed_in ? state.email : std::string());
    login->AttachDelegate([delegate](const ui::Notify&) { delegate->OnMenuAccount(); });
  }
  if (ui::CMenuElementUI* item = menu->FindItem("Feedback")) {
    item->AttachDelegate([delegate](const ui::Notify&) { delegate->OnMenuFeedback(); });
  }
  if (ui::CMenuElementUI* item = menu->FindItem("Privacy")) {
    item->AttachDelegate(
        [delegate](const ui::Notify&) { delegate->OnMenuPage(PageAddress("/privacy_policy_corvexvpn.html")); });
  }
  if (ui::CMenuElementUI* item = menu->FindItem("Terms")) {
    item->AttachDelegate(
        [delegate](const ui::Notify&) { delegate->OnMenuPage(PageAddress("/terms_of_use_corvexvpn2.html")); });
  }
  for (const auto& [name, mode] : kProtectionItems) {
    ui::CMenuElementUI* item = menu->FindItem(name);
    if (!item) continue;
    if (auto* check = dynamic_cast<ui::CheckBox*>(item->FindControl("check")))
      check->Selected(mode == state.protection);
    // The init capture copies the mode: a C++17 lambda cannot capture a structured binding by its
    // plain name.
    item->AttachDelegate([delegate, mode = mode](const ui::Notify&) { delegate->OnMenuProtection(mode); });
  }
  if (ui::CMenuElementUI* item = menu->FindItem("allow_lan")) {
    if (auto* check = dynamic_cast<ui::CheckBox*>(item->FindControl("check"))) check->Selected(state.allow_lan);
    // Fixed when the menu opens: the click asks for the opposite of the tick shown, so a ticked
    // row sends false.
    const bool next = !state.allow_lan;
    item->AttachDelegate([delegate, next](const ui::Notify&) { delegate->OnMenuAllowLan(next); });
  }
  // Switches that differ only in name, value and delegate method. The member pointers let one loop
  // wire them; a further switch of this kind needs just a row here.
  const std::array<std::tuple<const char*, bool, void (Delegate::*)(bool)>, 3> check_items = {{
      {"auto_reconnect", state.auto_reconnect, &Delegate::OnMenuAutoReconnect},
      {"auto_connect", state.auto_connect, &Delegate::OnMenuAutoConnect},
      {"launch_at_login", state.launch_at_login, &Delegate::OnMenuLaunchAtLogin},
  }};
  for (const auto& [name, on, change] : check_items) {
    ui::CMenuElementUI* item = menu->FindItem(name);
    if (!item) continue;
    if (auto* check = dynamic_cast<ui::CheckBox*>(item->FindControl("check"))) check->Selected(on);
    // Both the new value and the member pointer are copied, since the array is gone once Show
    // returns.
    item->AttachDelegate([delegate, next = !on, change = change](const ui::Notify&) { (delegate->*change)(next); });
  }
  if (ui::CMenuElementUI* item = menu->FindItem("exit")) {
    item->AttachDelegate([delegate](const ui::Notify&) { delegate->OnMenuExit(); });
  }
  for (const char* code : kInterfaceLanguages) {
    ui::CMenuElementUI* item = menu->FindItem(code);
    if (!item) continue;
    // The handler keeps its own copy of the code, which it needs after Show has returned.
    const std::string language = code;
    item->AttachDelegate([delegate, language](const ui::Notify&) { delegate->OnMenuLanguage(language); });
    const bool current = language == state.language;
    if (auto* check = dynamic_cast<ui::CheckBox*>(item->FindControl("check"))) check->Selected(current);
    // The second caption is hidden on the current language's row and shown on the others.
    if (ui::Control* title = item->FindControl("title1")) title->SetVisible(!current);
  }
  LOG(INFO) << "MainMenu: open, " << width << " wide, " << (state.signed_in ? "signed in" : "signed out")
            << (update ? ", offers the update to " + state.update_version : std::string());
}
