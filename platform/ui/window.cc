/*
 * Runs a skinned top-level window on X11: it creates the native window, paints controls into an
 * off-screen buffer and copies the changed part to the screen. Creation turns the manager's
 * logical size into device pixels with one scale factor, which painting uses again. Show marks the
 * window visible and everything dirty, PaintDirty renders what is dirty, and CopyToWindow moves it
 * to the window once it is mapped. Close undoes creation and can be repeated. Work posted to the
 * loop carries the shared alive_ flag, so a task that outlives its window does nothing.
 */
#include "platform/ui/window.h"
#include "platform/ui/accessible.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/skin_archive.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// The _NET_WM_STATE actions.
constexpr long kStateRemove = 0, kStateAdd = 1;
// Motif hints: the decorations field is set, and it is empty.
constexpr long kMotifHintsDecorations = 2;

// Maps a class name to the window created last under it. Being a local static, it is built on
// first use and does not depend on initialisation order between source files.
std::map<std::string, WindowBase*>& Registry() {
  static std::map<std::string, WindowBase*> windows;
  return windows;
}

}  // namespace

WindowBase::WindowBase(const SkinArchive* archive) : manager_(archive, std::string()) {}

// The flag is cleared before Close, which then posts no OnFinalMessage: the object would be gone
// when the task ran. Tasks already posted see the same flag and stop.
WindowBase::~WindowBase() {
  *alive_ = false;
  Close();
  if (a11y::Observer* o = a11y::observer()) o->WindowGone(this);
}

bool WindowBase::HandleCustomMessage(unsigned, uintptr_t, intptr_t) { return false; }

bool WindowBase::OnKeyDown(unsigned long) { return false; }

// Loads the layout named by the subclass and hands its root to CreateWithRoot. Without a display
// or a usable layout it returns false, and no native window has been made.
bool WindowBase::Create(WindowBase* owner, const std::string& title, WindowStyle style) {
  if (!DisplayConnection::Get()) return false;
  manager_.SetFolder(GetSkinFolder());
  const std::string file = GetSkinFile();
  const auto layout = manager_.ReadFile(file);
  auto root = layout ? BuildLayout(*layout, file, &manager_) : nullptr;
  if (!root) {
    LOG(ERROR) << "window " << GetWindowClassName() << ": no layout " << GetSkinFolder() << file;
    return false;
  }
  return CreateWithRoot(owner, title, style, std::move(root));
}

bool WindowBase::CreateWithRoot(WindowBase* owner, const std::string& title, WindowStyle style,
                                std::unique_ptr<Control> root) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  title_ = title;
  style_ = style;
  DisplayConnection* connection = DisplayConnection::Get();
  if (!connection || !root) return false;
  display_ = connection->display();
  owner_ = owner;
  // Set before the root is attached, so notifications sent during attachment already reach this
  // window.
  manager_.SetNotifySink([this](const ui::Notify& notify) { Notify(notify); });
  manager_.AttachRoot(std::move(root));

  // The desktop's scale, as far as the window still fits the work area.
  const Size size = manager_.geometry().size;
  const Rect work = connection->WorkArea();
  double scale = connection->ScaleFactor();
  if (size.cx > 0 && size.cy > 0) {
    // Limits the scale so that the window fits the work area, but never goes below 1. An 800 by
    // 600 window on a 1920 by 1040 work area with a desktop scale of 2 gets min(2, 2.4, 1.733),
    // about 1.733, and becomes 1387 by 1040 pixels.
    scale = std::max(1.0, std::min({scale, work.width() / static_cast<double>(size.cx),
                                    work.height() / static_cast<double>(size.cy)}));
  }
  manager_.SetScale(scale);
  // X refuses a window with a zero side, so an empty layout still gets one pixel.
  const int width = std::max(1, static_cast<int>(std::lround(size.cx * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(size.cy * scale)));

  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          LeaveWindowMask | KeyPressMask | FocusChangeMask;
  // With no background the server does not clear exposed areas first, which would flicker before
  // each copy from the buffer.
  attributes.background_pixmap = None;
  // An override-redirect window is left alone by the window manager: it is neither decorated nor
  // placed nor given focus.
  attributes.override_redirect = style.menu ? True : False;
  const int screen = DefaultScreen(display_);
  xid_ = XCreateWindow(display_, connection->root(), work.left, work.top, width, height, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWEventMask | CWBackPixmap | CWOverrideRedirect, &attributes);
  screen_rect_ = {work.left, work.top, work.left + width, work.top + height};

  class_name_ = GetWindowClassName();
  // Xlib's structure wants non-const pointers, but the strings are only read.
  XClassHint class_hint{const_cast<char*>(class_name_.c_str()), const_cast<char*>(class_name_.c_str())};
  XSetClassHint(display_, xid_, &class_hint);
  XStoreName(display_, xid_, title.c_str());
  XChangeProperty(display_, xid_, connection->atom("_NET_WM_NAME"), connection->atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  // Asks the window manager to send a message when the user closes the window instead of cutting
  // the connection.
  Atom protocols[] = {connection->atom("WM_DELETE_WINDOW")};
  XSetWMProtocols(display_, xid_, protocols, 1);
  const long motif[5] = {kMotifHintsDecorations, 0, 0, 0, 0};
  XChangeProperty(display_, xid_, connection->atom("_MOTIF_WM_HINTS"), connection->atom("_MOTIF_WM_HINTS"), 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  XSizeHints hints{};
  hints.flags = PPosition | USPosition;
  if (manager_.geometry().has_min_size) {
    hints.flags |= PMinSize;
    // Minimum sizes are given in layout units and need the same scale as the window itself.
    hints.min_width = static_cast<int>(std::lround(manager_.geometry().min_size.cx * scale));
    hints.min_height = static_cast<int>(std::lround(manager_.geometry().min_size.cy * scale));
  }
  XSetWMNormalHints(display_, xid_, &hints);
  // Keeps this window above its owner; an owner that is already closed has no id and is passed
  // over.
  if (owner_ && owner_->xid()) XSetTransientForHint(display_, xid_, owner_->xid());
  if (style.popup) {
    const Atom type = connection->atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XChangeProperty(display_, xid_, connection->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  // States set before mapping go in the property; later ones as requests.
  std::vector<Atom> states;
  if (style.topmost) states.push_back(connection->atom("_NET_WM_STATE_ABOVE"));
  if (style.popup) {
    states.push_back(connection->atom("_NET_WM_STATE_SKIP_TASKBAR"));
    states.push_back(connection->atom("_NET_WM_STATE_SKIP_PAGER"));
  }
  if (!states.empty()) {
    XChangeProperty(display_, xid_, connection->atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  }

  // The clipboard is looked up at each use, so nothing here holds a pointer to it.
  manager_.SetClipboard({[](const std::string& text) {
                           if (Clipboard* clipboard = Clipboard::Get()) clipboard->SetText(text);
                         },
                         [](std::function<void(std::string)> done) {
                           if (Clipboard* clipboard = Clipboard::Get()) clipboard->RequestText(std::move(done));
                         }});
  // Has to exist before ResizeBuffer, which creates the buffer to match it.
  target_ = cairo_xlib_surface_create(display_, xid_, DefaultVisual(display_, screen), width, height);
  ResizeBuffer();
  // From here on the window can be found by its X id and by its class name, so both steps come
  // after the surfaces are ready and before the subclass hook runs.
  connection->Register(xid_, this);
  Registry()[class_name_] = this;
  InitWindow();
  // Comes after InitWindow so that animated images added there are found too.
  StartAnimations();
  manager_.SendNotify(manager_.root(), "windowinit");
  return true;
}

// Replaces the buffer with one of the current screen_rect_ size. The new one holds nothing painted
// yet, so the whole window is marked dirty.
void WindowBase::ResizeBuffer() {
  if (buffer_) cairo_surface_destroy(buffer_);
  // A pixmap on the server: the drawing runs there, beside ours, and a copy
  // to the screen never crosses the socket.
  buffer_ = cairo_surface_create_similar(target_, CAIRO_CONTENT_COLOR, screen_rect_.width(), screen_rect_.height());
  buffer_whole_ = false;
  manager_.Invalidate({0, 0, manager_.size().cx, manager_.size().cy});
}

// Activation is a request to the window manager, sent to the root window, and may be declined.
// Everything is marked dirty so that the next PaintDirty draws the full window. The flush is
// needed because Xlib otherwise keeps the requests in its own buffer.
void WindowBase::Show(bool activate) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (!xid_) return;
  XMapRaised(display_, xid_);
  if (activate) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid_;
    event.xclient.message_type = DisplayConnection::Get()->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  visible_ = true;
  manager_.Invalidate({0, 0, manager_.size().cx, manager_.size().cy});
  XFlush(display_);
}

// True only when both the pointer and the keyboard were granted. X refuses a grab for a window
// that is not viewable yet, so a call made right after Show can fail until the window is mapped.
// Events for this program's other windows still go to them as usual.
bool WindowBase::GrabInput() {
  if (!xid_) return false;
  const int pointer = XGrabPointer(display_, xid_, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  const int keyboard = XGrabKeyboard(display_, xid_, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  return pointer == GrabSuccess && keyboard == GrabSuccess;
}

void WindowBase::Hide() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (!xid_) return;
  XUnmapWindow(display_, xid_);
  visible_ = false;
  XFlush(display_);
}

void WindowBase::Minimize() {
  if (xid_) XIconifyWindow(display_, xid_, DefaultScreen(display_));
}

// Safe to repeat: after the first call xid_ is 0, and the rest is skipped. Timers are stopped
// before that test because their callbacks hold raw pointers to this window and its controls, and
// they must not outlive either.
void WindowBase::Close() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  HideTooltip();
  for (const auto& [id, timer] : timers_) base::MessageLoop::current()->StopTimer(timer);
  timers_.clear();
  for (const int timer : animation_timers_) base::MessageLoop::current()->StopTimer(timer);
  animation_timers_.clear();
  if (!xid_) return;
  DisplayConnection::Get()->Unregister(xid_);
  auto& registry = Registry();
  auto it = registry.find(class_name_);
  // A newer window of the same class may have taken the entry; that one has to stay findable.
  if (it != registry.end() && it->second == this) registry.erase(it);
  if (input_context_) XDestroyIC(input_context_);
  input_context_ = nullptr;
  // The surfaces refer to the X window, so they go before it is destroyed.
  cairo_surface_destroy(target_);
  cairo_surface_destroy(buffer_);
  target_ = buffer_ = nullptr;
  XDestroyWindow(display_, xid_);
  XFlush(display_);
  xid_ = 0;
  visible_ = false;
  // OnFinalMessage runs from the loop, after the current call chain has returned, so a handler may
  // delete the window there. During destruction the flag is already false and nothing is posted.
  if (*alive_) {
    base::MessageLoop::current()->PostTask(FROM_HERE, [this, alive = alive_] {
      if (*alive) OnFinalMessage();
    });
  }
}

void WindowBase::SetIcon(cairo_surface_t* image) {
  if (!xid_ || !image || cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) return;
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // _NET_WM_ICON: width, height, then ARGB pixels, each in a long (EWMH),
  // not premultiplied.
  std::vector<unsigned long> icon{static_cast<unsigned long>(width), static_cast<unsigned long>(height)};
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      // Divides the alpha out, rounding down: a stored 64 at alpha 128 becomes 127. A transparent
      // pixel gives 0, which also avoids dividing by zero.
      auto channel = [a](uint32_t c) { return a ? std::min<uint32_t>(255, c * 255 / a) : 0; };
      icon.push_back((a << 24) | (channel((p >> 16) & 0xff) << 16) | (channel((p >> 8) & 0xff) << 8) |
                     channel(p & 0xff));
    }
  }
  XChangeProperty(display_, xid_, DisplayConnection::Get()->atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
}

// The stored rectangle is moved at once, without waiting for the server to confirm, so that code
// running next sees the new place. The size is kept.
void WindowBase::MoveTo(Point device) {
  if (!xid_) return;
  XMoveWindow(display_, xid_, device.x, device.y);
  screen_rect_ = screen_rect_.Offset(device.x - screen_rect_.left, device.y - screen_rect_.top);
}

// Centres over the owner, or over the work area when there is no open owner. A window 400 wide in
// an area from 0 to 1920 gets its left edge at 760; one larger than the area sticks out on both
// sides.
void WindowBase::CenterWindow() {
  const Rect area = owner_ && owner_->xid() ? owner_->screen_rect() : DisplayConnection::Get()->WorkArea();
  MoveTo(
      {area.left + (area.width() - screen_rect_.width()) / 2, area.top + (area.height() - screen_rect_.height()) / 2});
}

// Once a window is mapped its state belongs to the window manager, so a change is asked for by a
// message to the root window instead of written to the property. The message could name a second
// state; that field stays zero.
void WindowBase::SetState(const char* state, bool on) {
  DisplayConnection* connection = DisplayConnection::Get();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid_;
  event.xclient.message_type = connection->atom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? kStateAdd : kStateRemove;
  event.xclient.data.l[1] = static_cast<long>(connection->atom(state));
  // Marks the request as coming from an ordinary application.
  event.xclient.data.l[3] = 1;
  XSendEvent(display_, connection->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void WindowBase::SetTopmost(bool topmost) {
  if (xid_) SetState("_NET_WM_STATE_ABOVE", topmost);
}

// Blocks the caller in a nested run of the message loop until EndModal quits it, then closes the
// window and returns the code. Without a window it returns -1 at once. The owner takes no input in
// the meantime, and gets it back before this window is destroyed.
int WindowBase::DoModal() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (!xid_) return -1;
  WindowBase* owner = owner_;
  if (owner) owner->EnableInput(false);
  const Atom modal = DisplayConnection::Get()->atom("_NET_WM_STATE_MODAL");
  // Appended, so that states written at creation, such as staying on top, are kept. It comes
  // before Show because the window manager reads the property when the window is mapped.
  XChangeProperty(display_, xid_, DisplayConnection::Get()->atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(&modal), 1);
  Show();
  in_modal_ = true;
  base::MessageLoop::current()->Run();
  in_modal_ = false;
  if (owner) owner->EnableInput(true);
  const int code = modal_result_;
  Close();
  return code;
}

// Does nothing outside DoModal, where Quit would end a loop this window did not start. The code is
// stored first, since DoModal reads it after Run returns.
void WindowBase::EndModal(int code) {
  if (!in_modal_) return;
  modal_result_ = code;
  Hide();
  base::MessageLoop::current()->Quit();
}

void WindowBase::PostMessage(unsigned message, uintptr_t wparam, intptr_t lparam) {
  static base::MessageLoop* ui_loop = base::MessageLoop::current();
  ui_loop->PostTask(FROM_HERE, [this, alive = alive_, message, wparam, lparam] {
    if (*alive) HandleCustomMessage(message, wparam, lparam);
  });
}

// Runs the handler directly and returns its result, while PostMessage leaves it to the loop and
// has no result to give.
bool WindowBase::SendMessage(unsigned message, uintptr_t wparam, intptr_t lparam) {
  return HandleCustomMessage(message, wparam, lparam);
}

// With several windows of one class this gives the one created last, or null once that one has
// closed.
WindowBase* WindowBase::FindWindowByClass(const std::string& class_name) {
  const auto it = Registry().find(class_name);
  return it == Registry().end() ? nullptr : it->second;
}

void WindowBase::ReapplyTextsEverywhere() {
  DisplayConnection* connection = DisplayConnection::Get();
  if (!connection) return;
  for (WindowBase* window : connection->Windows()) {
    window->manager_.ReapplyTexts();
    window->manager_.Resize(window->manager_.size());
  }
}

// Walks the control tree with its own stack and starts one timer per image that has more than one
// frame. Earlier timers are stopped first, so calling it again does not make an image advance
// twice per interval.
void WindowBase::StartAnimations() {
  for (const int timer : animation_timers_) base::MessageLoop::current()->StopTimer(timer);
  animation_timers_.clear();
  std::vector<Control*> pending{manager_.root()};
  while (!pending.empty()) {
    Control* control = pending.back();
    pending.pop_back();
    // The root itself may be null when the manager has none.
    if (!control) continue;
    if (auto* animation = dynamic_cast<AnimatedImage*>(control); animation && animation->frame_count() > 1) {
      animation_timers_.push_back(base::MessageLoop::current()->StartTimer(
          std::chrono::milliseconds(animation->interval()), [animation] { animation->Advance(); }));
    }
    for (const auto& child : control->children()) pending.push_back(child.get());
  }
}

// Setting an id that is already running replaces its timer. It keeps firing until KillTimer or
// Close.
void WindowBase::SetTimer(unsigned id, unsigned interval_ms) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  KillTimer(id);
  timers_[id] =
      base::MessageLoop::current()->StartTimer(std::chrono::milliseconds(interval_ms), [this, id] { OnTimer(id); });
}

void WindowBase::KillTimer(unsigned id) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  base::MessageLoop::current()->StopTimer(it->second);
  // Forgets the id as well, so Close does not stop the same timer a second time.
  timers_.erase(it);
}

void WindowBase::PaintDirty() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // A shown window paints into its buffer at once, while the window manager
  // is still placing it; what is painted reaches the screen once mapped
  // (here, or from the buffer when the map's Expose comes).
  if (!xid_ || !buffer_ || !visible_ || manager_.dirty().empty()) return;
  // A copy, because the box is still needed after painting to work out what to move to the screen.
  const Rect dirty = manager_.dirty();
  cairo_t* cr = cairo_create(buffer_);
  manager_.Paint(cr, dirty);
  cairo_destroy(cr);
  cairo_surface_flush(buffer_);
  // The device pixels the dirty box touches.
  const double scale = manager_.scale();
  // Rounds outwards so that partly covered pixels are included. At scale 1.25 a box from 3 to 10
  // spans 3.75 to 12.5, so pixels 3 up to 13 are copied, a width of 10.
  const int x = static_cast<int>(std::floor(dirty.left * scale)), y = static_cast<int>(std::floor(dirty.top * scale));
  const int r = static_cast<int>(std::ceil(dirty.right * scale)), b = static_cast<int>(std::ceil(dirty.bottom * scale));
  // Set only by a single paint that covers the whole window; ResizeBuffer clears it again for a
  // fresh buffer.
  if (dirty == Rect{0, 0, manager_.size().cx, manager_.size().cy}) buffer_whole_ = true;
  if (!mapped_) return;
  CopyToWindow(x, y, r - x, b - y);
}

// Takes device pixels. The buffer and the window share one origin, so the rectangle is the same in
// both.
void WindowBase::CopyToWindow(int x, int y, int width, int height) {
  cairo_t* out = cairo_create(target_);
  // Replaces the window's pixels instead of blending over what was there.
  cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(out, buffer_, 0, 0);
  cairo_rectangle(out, x, y, width, height);
  cairo_fill(out);
  cairo_destroy(out);
  cairo_surface_flush(target_);
  if (!shown_once_) {
    // Set before the hook runs, so a copy made from within OnFirstFrame does not call it again.
    shown_once_ = true;
    // Out to the server before the hook's work: the frame is what it waits for.
    XFlush(display_);
    OnFirstFrame();
  }
}

}  // namespace ui
