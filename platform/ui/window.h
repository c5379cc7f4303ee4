#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/base/thread_checker.h"
#include "platform/ui/paint_manager.h"

namespace ui {

class SkinArchive;

// How a window is made.
struct WindowStyle {
  bool topmost = false;  // above other windows (notices)
  bool popup = false;    // no taskbar entry, not in the window list (notices)
  bool menu = false;     // placed and stacked by itself, past the window manager (menus)
};

// The base of every skinned window: a borderless X window showing a layout
// of the skin archive through its PaintManager, with the caption area as its
// drag handle. What a window supplies: its class name, skin folder and file,
// InitWindow (after the layout is built), Notify (its controls'
// notifications), custom messages, timers, keys and OnFinalMessage (after
// it is gone; it may delete itself there). UI thread only.
class WindowBase {
 public:
  explicit WindowBase(const SkinArchive* archive);
  virtual ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFolder() const = 0;
  virtual std::string GetSkinFile() const = 0;
  virtual void InitWindow() {}
  virtual void OnFinalMessage() {}
  virtual void Notify(const ui::Notify& notify) { (void)notify; }
  // A message sent or posted to the window; true when handled.
  virtual bool HandleCustomMessage(unsigned message, uintptr_t wparam, intptr_t lparam);
  virtual void OnTimer(unsigned id) { (void)id; }
  // Return and Escape (X keysyms); true when handled.
  virtual bool OnKeyDown(unsigned long keysym);
  // A press outside the window, seen while it holds the pointer (menus).
  virtual void OnButtonOutside() {}
  // The window's pixels reached the screen for the first time.
  virtual void OnFirstFrame() {}
  // The window lost the keyboard focus to another window.
  virtual void OnFocusOut() {}
  // The window has been mapped: shown for the first time, or again after it
  // was hidden or minimised.
  virtual void OnShown() {}
  // The desktop asks the window to close (its taskbar, a shortcut).
  virtual void OnCloseRequest() { Close(); }
  // A left press inside the window (layout units), before its controls see
  // it; true when the window used it.
  virtual bool OnButtonPress(Point pt) {
    (void)pt;
    return false;
  }

  // Builds the layout and makes the (hidden) X window; false without a
  // display or a layout. |owner| stays below it (a dialog, a menu).
  bool Create(WindowBase* owner, const std::string& title, WindowStyle style = WindowStyle());
  // Create with a tree built by the caller (its size in manager().geometry()).
  bool CreateWithRoot(WindowBase* owner, const std::string& title, WindowStyle style, std::unique_ptr<Control> root);
  // Sends pointer and keyboard input here wherever it happens (a menu); false
  // when another program holds them.
  bool GrabInput();
  void Show(bool activate = true);
  void Hide();
  void Minimize();
  // Destroys the X window now; OnFinalMessage follows from the loop.
  void Close();
  // Over the owner, else in the middle of the work area.
  void CenterWindow();
  // Top-left corner in device pixels.
  void MoveTo(Point device);
  void SetTopmost(bool topmost);
  // The icon the desktop shows for the window (taskbar, switcher); an
  // ARGB32 image.
  void SetIcon(cairo_surface_t* image);
  // Runs a nested loop until EndModal; the owner takes no input meanwhile.
  int DoModal();
  void EndModal(int code);
  // A window that takes no input (its modal dialog is up).
  void EnableInput(bool enable) { input_enabled_ = enable; }
  bool input_enabled() const { return input_enabled_; }

  // Messages: posted (any thread, handled later; dropped when the window is
  // gone) or sent (now, UI thread). The process's window of a class.
  void PostMessage(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0);
  bool SendMessage(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0);
  static WindowBase* FindWindowByClass(const std::string& class_name);
  // After a language change: every open window takes its texts again from
  // its text source (the language table) and lays itself out again.
  static void ReapplyTextsEverywhere();
  // Animated images of the tree run on this window's timers: the tree's at
  // creation; call again after adding or taking out some.
  void StartAnimations();
  // Told of every button press in any window first (open menus close on a
  // press elsewhere); null removes it.
  static void SetPressWatcher(std::function<void(WindowBase*)> watcher);

  void SetTimer(unsigned id, unsigned interval_ms);
  void KillTimer(unsigned id);

  PaintManager& manager() { return manager_; }
  ::Window xid() const { return xid_; }
  bool visible() const { return visible_; }
  // Window position and size in device pixels.
  Rect screen_rect() const { return screen_rect_; }
  WindowBase* owner() const { return owner_; }
  const std::string& title() const { return title_; }
  const WindowStyle& style() const { return style_; }

  // From the display connection.
  void HandleEvent(XEvent& event);
  void PaintDirty();

 private:
  base::ThreadChecker thread_checker_;  // the UI loop's thread
  Point ToLayout(int x, int y) const;
  bool InCaption(Point pt);
  void StartMove(const XButtonEvent& event);
  void SetState(const char* state, bool on);
  void ResizeBuffer();
  void UpdateCursor();
  // The tooltip of the control under the pointer, after a moment still.
  void UpdateTooltip(Point pointer);
  void HideTooltip();
  void OnKeyPress(XKeyEvent& event);
  // The input context, made once a control takes the keyboard (or at the
  // first key): most windows never need one.
  void EnsureInputContext();

  PaintManager manager_;
  std::string class_name_;  // what Create registered it as
  ::Display* display_ = nullptr;
  ::Window xid_ = 0;
  XIC input_context_ = nullptr;
  WindowBase* owner_ = nullptr;
  std::string title_;
  WindowStyle style_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool visible_ = false;
  bool input_enabled_ = true;
  Rect screen_rect_;
  cairo_surface_t* target_ = nullptr;  // the window
  cairo_surface_t* buffer_ = nullptr;  // what is drawn, then copied
  bool buffer_whole_ = false;          // the buffer holds the whole window
  bool mapped_ = false;                // on the screen: painting shows
  bool shown_once_ = false;            // a frame has reached the screen
  bool hand_cursor_ = false;
  static constexpr int kTooltipOffsetX = 12, kTooltipOffsetY = 20;  // below right of the pointer
  Control* tooltip_for_ = nullptr;                                  // the control whose tooltip is due or shown
  Point tooltip_at_;
  int tooltip_timer_ = -1;
  void CopyToWindow(int x, int y, int width, int height);
  bool moving_ = false;  // moving itself (no window manager help)
  Point move_from_;
  std::map<unsigned, int> timers_;
  std::vector<int> animation_timers_;
  int modal_result_ = 0;
  bool in_modal_ = false;
};

}  // namespace ui
