// A window's input: the X events it gets, the keyboard and its input
// method, the pointer (tooltips, cursor, moves by the caption).
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

#include <cmath>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/focus_order.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/window.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// _NET_WM_MOVERESIZE's "move".
constexpr long kMoveResizeMove = 8;
// What a wheel step scrolls, in layout units.
constexpr int kWheelStep = 40;

// One slot for the whole process, built on first use and handed out by reference, so
// SetPressWatcher can replace what HandleEvent reads.
std::function<void(WindowBase*)>& PressWatcher() {
  static std::function<void(WindowBase*)> watcher;
  return watcher;
}

}  // namespace

void WindowBase::SetPressWatcher(std::function<void(WindowBase*)> watcher) { PressWatcher() = std::move(watcher); }

// Takes the pointer in root coordinates, while the hot control comes from the manager, so
// OnMouseMove has to run first. The position is stored before the early return: a tooltip still
// waiting for its delay then appears at the latest pointer position, for example (112, 220) for a
// pointer at (100, 200).
void WindowBase::UpdateTooltip(Point pointer) {
  Control* hot = manager_.hot();
  tooltip_at_ = {pointer.x + kTooltipOffsetX, pointer.y + kTooltipOffsetY};
  if (hot == tooltip_for_) return;
  HideTooltip();
  // Remembered even when it has no tooltip text, so further moves over the same control return
  // early and a running delay is not restarted.
  tooltip_for_ = hot;
  if (!hot || hot->tooltip().empty()) return;
  tooltip_timer_ = base::MessageLoop::current()->StartTimer(std::chrono::milliseconds(Tooltip::kDelayMs), [this] {
    // Stopping the timer from its own callback makes it fire once, and the -1 keeps HideTooltip
    // from stopping an id that is already finished.
    base::MessageLoop::current()->StopTimer(tooltip_timer_);
    tooltip_timer_ = -1;
    // Still over it (a control that went away is no longer the hot one).
    if (tooltip_for_ && tooltip_for_ == manager_.hot()) Tooltip::Show(this, tooltip_for_->tooltip(), tooltip_at_);
  });
}

void WindowBase::HideTooltip() {
  if (tooltip_timer_ >= 0) base::MessageLoop::current()->StopTimer(tooltip_timer_);
  tooltip_timer_ = -1;
  // Only a window with a control on record hides the tooltip. Clearing the record also lets the
  // next move over the same control start the delay again.
  if (tooltip_for_) Tooltip::Hide();
  tooltip_for_ = nullptr;
}

void WindowBase::UpdateCursor() {
  // A hand over what can be clicked.
  const Control* hot = manager_.hot();
  const bool hand = hot && hot->enabled() && dynamic_cast<const Button*>(hot);
  // Motion events come in large numbers; the X server is asked only when the shape changes.
  if (hand == hand_cursor_) return;
  hand_cursor_ = hand;
  // Created at the first change and shared by all windows, which relies on their using one display
  // connection. None takes the window's own cursor away again, so its parent's shows.
  static const Cursor kHand = XCreateFontCursor(display_, XC_hand2);
  XDefineCursor(display_, xid_, hand ? kHand : None);
}

// Floor rather than a plain cast, which rounds toward zero: at scale 1.5, x = -1 gives -1 and
// stays outside, where a cast would give 0, the first column. x = 100 gives 66.
Point WindowBase::ToLayout(int x, int y) const {
  const double scale = manager_.scale();
  return {static_cast<int>(std::floor(x / scale)), static_cast<int>(std::floor(y / scale))};
}

bool WindowBase::InCaption(Point pt) {
  const Rect& caption = manager_.geometry().caption;
  // A caption whose right edge is 0 or less runs to the full width of the window.
  const Rect area{caption.left, caption.top, caption.right > 0 ? caption.right : manager_.size().cx, caption.bottom};
  if (!area.Contains(pt)) return false;
  // Buttons in the caption stay buttons.
  Control* under = manager_.root() ? manager_.root()->FindAt(pt) : nullptr;
  // With no control under the point the cast yields null, so bare caption counts as drag handle
  // too.
  return !dynamic_cast<Button*>(under);
}

void WindowBase::StartMove(const XButtonEvent& event) {
  // A press read late, after the button went up again, starts no move: the
  // window manager would hold the pointer until the next release.
  ::Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(display_, xid_, &root, &child, &rx, &ry, &wx, &wy, &mask);
  if (!(mask & Button1Mask)) return;
  DisplayConnection* connection = DisplayConnection::Get();
  if (connection->WindowManagerSupports("_NET_WM_MOVERESIZE")) {
    // The button press gave this client the pointer implicitly; unless it is released, the window
    // manager cannot grab it for the move.
    XUngrabPointer(display_, CurrentTime);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = xid_;
    message.xclient.message_type = connection->atom("_NET_WM_MOVERESIZE");
    message.xclient.format = 32;
    message.xclient.data.l[0] = event.x_root;
    message.xclient.data.l[1] = event.y_root;
    message.xclient.data.l[2] = kMoveResizeMove;
    message.xclient.data.l[3] = static_cast<long>(event.button);
    message.xclient.data.l[4] = 1;
    // The request goes to the root window with the substructure masks, which is where a window
    // manager listens; the window to move is named inside the message.
    XSendEvent(display_, connection->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    return;
  }
  // Without help from the window manager, MotionNotify moves the window and ButtonRelease ends it.
  // The grab keeps those events coming when the pointer leaves the window.
  moving_ = true;
  move_from_ = {event.x_root, event.y_root};
  XGrabPointer(display_, xid_, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None, None,
               event.time);
}

void WindowBase::HandleEvent(XEvent& event) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  switch (event.type) {
    case Expose:
      // What the server lost is in the buffer already.
      if (buffer_whole_) {
        CopyToWindow(event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
      } else {
        manager_.Invalidate({0, 0, manager_.size().cx, manager_.size().cy});
      }
      break;
    case ConfigureNotify: {
      // The window manager's own notice carries root coordinates (ICCCM);
      // the server's is relative to the frame it put the window in.
      int x = event.xconfigure.x, y = event.xconfigure.y;
      // Asks where this window's own origin lies on the root, replacing the frame-relative
      // position.
      if (!event.xconfigure.send_event) {
        ::Window child;
        XTranslateCoordinates(display_, xid_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
      }
      const bool resized =
          event.xconfigure.width != screen_rect_.width() || event.xconfigure.height != screen_rect_.height();
      screen_rect_ = {x, y, x + event.xconfigure.width, y + event.xconfigure.height};
      if (resized) {
        // Cairo cannot notice that an X window changed size, so the surface is told before
        // anything draws at the new size. A mere move skips all this.
        cairo_xlib_surface_set_size(target_, event.xconfigure.width, event.xconfigure.height);
        ResizeBuffer();
        const double scale = manager_.scale();
        manager_.Resize({static_cast<int>(std::lround(event.xconfigure.width / scale)),
                         static_cast<int>(std::lround(event.xconfigure.height / scale))});
      }
      break;
    }
    case MapNotify: {
      // Placed by now: where the frame was put.
      visible_ = true;
      mapped_ = true;
      ::Window child;
      int x = 0, y = 0;
      XTranslateCoordinates(display_, xid_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
      // Shifts the rectangle to the real position and keeps its size, before OnShown so that
      // overrides read the right place.
      screen_rect_ = screen_rect_.Offset(x - screen_rect_.left, y - screen_rect_.top);
      OnShown();
      break;
    }
    case UnmapNotify:
      visible_ = false;
      mapped_ = false;
      break;
    case MotionNotify:
      if (moving_) {
        // Each event adds only the step since the last one: with left at 50 and the pointer going
        // from 400 to 410, the window goes to 60 and 410 becomes the new start.
        MoveTo({screen_rect_.left + event.xmotion.x_root - move_from_.x,
                screen_rect_.top + event.xmotion.y_root - move_from_.y});
        move_from_ = {event.xmotion.x_root, event.xmotion.y_root};
      } else if (input_enabled_) {
        // The order matters: this sets the hot control that the cursor and the tooltip are then
        // chosen from.
        manager_.OnMouseMove(ToLayout(event.xmotion.x, event.xmotion.y));
        UpdateCursor();
        UpdateTooltip({event.xmotion.x_root, event.xmotion.y_root});
      }
      break;
    case ButtonPress: {
      HideTooltip();
      // Called through a copy, so the watcher may replace or remove itself while it runs. It may
      // also close this window, hence the test of xid_ afterwards. It is told even when this
      // window takes no input.
      if (const auto watcher = PressWatcher()) watcher(this);
      if (!xid_ || !input_enabled_) break;
      // A pointer grab also reports presses elsewhere, with coordinates beyond the window: at a
      // width of 200, x = 200 is already outside.
      if (event.xbutton.x < 0 || event.xbutton.y < 0 || event.xbutton.x >= screen_rect_.width() ||
          event.xbutton.y >= screen_rect_.height()) {
        OnButtonOutside();
        break;
      }
      const Point pt = ToLayout(event.xbutton.x, event.xbutton.y);
      // X reports wheel steps as presses of buttons 4 (up) and 5 (down). They scroll the list
      // found from the control under the pointer and never reach OnButtonPress.
      if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
        if (Layout* list = ScrollerOf(manager_.root() ? manager_.root()->FindAt(pt) : nullptr)) {
          list->ScrollTo(list->scroll() + (event.xbutton.button == Button4 ? -kWheelStep : kWheelStep));
        }
      } else if (event.xbutton.button == Button1 && !OnButtonPress(pt)) {
        if (InCaption(pt)) {
          StartMove(event.xbutton);
        } else {
          manager_.OnButtonDown(pt);
          // The press may have put the focus in a control; having the context now readies the
          // input method before the first key.
          if (manager_.focused()) EnsureInputContext();
        }
      }
      break;
    }
    case ButtonRelease:
      // While the window moves itself, the release of any button ends the move and is not passed
      // to the controls.
      if (moving_) {
        moving_ = false;
        XUngrabPointer(display_, event.xbutton.time);
      } else if (input_enabled_ && event.xbutton.button == Button1) {
        manager_.OnButtonUp(ToLayout(event.xbutton.x, event.xbutton.y));
      }
      break;
    case LeaveNotify:
      HideTooltip();
      manager_.OnMouseLeave();
      break;
    case KeyPress:
      if (input_enabled_) OnKeyPress(event.xkey);
      break;
    case FocusIn:
      if (input_context_) XSetICFocus(input_context_);
      break;
    case FocusOut:
      if (input_context_) XUnsetICFocus(input_context_);
      // Not the grabs of a move or a menu: the focus went elsewhere.
      if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer) OnFocusOut();
      break;
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == DisplayConnection::Get()->atom("WM_DELETE_WINDOW"))
        OnCloseRequest();
      break;
    default:
      break;
  }
}

// Does nothing once a context exists or when the window is gone. Without an input method it stays
// null, and OnKeyPress falls back to the plain lookup.
void WindowBase::EnsureInputContext() {
  if (input_context_ || !xid_) return;
  if (XIM im = DisplayConnection::Get()->input_method()) {
    input_context_ = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid_,
                               XNFocusWindow, xid_, nullptr);
    // The window may have received FocusIn before the context existed, so the focus is set here as
    // well.
    if (input_context_) XSetICFocus(input_context_);
  }
}

void WindowBase::OnKeyPress(XKeyEvent& event) {
  EnsureInputContext();
  char text[64];
  KeySym keysym = NoSymbol;
  int length = 0;
  if (input_context_) {
    Status status;
    length = Xutf8LookupString(input_context_, &event, text, sizeof text, &keysym, &status);
    // Only these two results put text in the buffer. On overflow the returned length is the size
    // needed, which could exceed the 64 bytes, so it must not be used.
    if (status != XLookupChars && status != XLookupBoth) length = 0;
    // Text alone, such as a finished composition, comes without a keysym; NoSymbol sends it to the
    // default case below.
    if (status == XLookupChars) keysym = NoSymbol;
  } else {
    length = XLookupString(&event, text, sizeof text, &keysym, nullptr);
  }
  KeyInput key;
  key.shift = event.state & ShiftMask;
  key.ctrl = event.state & ControlMask;
  switch (keysym) {
    case XK_BackSpace:
      key.key = Key::kBackspace;
      break;
    case XK_Delete:
    case XK_KP_Delete:
      key.key = Key::kDelete;
      break;
    case XK_Left:
    case XK_KP_Left:
      key.key = Key::kLeft;
      break;
    case XK_Right:
    case XK_KP_Right:
      key.key = Key::kRight;
      break;
    case XK_Up:
    case XK_KP_Up:
      key.key = Key::kUp;
      break;
    case XK_Down:
    case XK_KP_Down:
      key.key = Key::kDown;
      break;
    case XK_Page_Up:
    case XK_KP_Page_Up:
      key.key = Key::kPageUp;
      break;
    case XK_Page_Down:
    case XK_KP_Page_Down:
      key.key = Key::kPageDown;
      break;
    case XK_Home:
    case XK_KP_Home:
      key.key = Key::kHome;
      break;
    case XK_End:
    case XK_KP_End:
      key.key = Key::kEnd;
      break;
    case XK_Return:
    case XK_KP_Enter:
      key.key = Key::kReturn;
      break;
    case XK_Escape:
      key.key = Key::kEscape;
      break;
    case XK_Tab:
    case XK_ISO_Left_Tab:  // Shift+Tab on most keymaps
      key.key = Key::kTab;
      break;
    default:
      // With Ctrl held no text is passed on. Index 0 is the unshifted symbol, so Ctrl+Shift+C
      // still gives 'c'; keys other than a to z leave the letter unset.
      if (key.ctrl) {
        const KeySym lower = XLookupKeysym(&event, 0);
        if (lower >= XK_a && lower <= XK_z) key.letter = static_cast<char>('a' + (lower - XK_a));
      } else if (length > 0 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7f) {
        // Control characters and DEL were filtered out by the first byte. The cast there matters
        // for UTF-8, whose lead bytes of 0x80 and above would be negative in a signed char.
        key.text.assign(text, static_cast<size_t>(length));
      }
      break;
  }
  // Controls get the key first; OnKeyDown sees only what they did not use.
  if (manager_.OnKey(key)) return;
  OnKeyDown(keysym);
}

}  // namespace ui
