/*
 * Opens one X connection and ties it to the message loop that is current at that moment. Readable
 * data on the socket and the hook before each wait both lead into the pump, which drains Xlib's
 * queue, routes events by window id through two maps, then paints and flushes. The atom cache, the
 * window maps and the lost flag are plain members without a lock. Once the connection breaks, the
 * lost flag turns the pump into a no-op and a posted task runs the lost handler.
 */
#include "platform/ui/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <poll.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/ui/canvas.h"
#include "platform/ui/window.h"

namespace ui {

// The static initialiser runs once, so a failed open is remembered too: later calls return the
// same null without trying again.
DisplayConnection* DisplayConnection::Get() {
  static DisplayConnection* connection = []() -> DisplayConnection* {
    // Has to come before any other Xlib call in the process.
    XInitThreads();
    // Typed text comes as UTF-8 only with a UTF-8 character type.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    if (!ctype || !std::strstr(ctype, "UTF-8")) std::setlocale(LC_CTYPE, "C.UTF-8");
    WarmUpFonts();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) {
      const char* name = std::getenv("DISPLAY");
      LOG(ERROR) << "cannot open the display " << (name ? name : "(DISPLAY is not set)");
      return nullptr;
    }
    return new DisplayConnection(display, base::MessageLoop::current());
  }();
  return connection;
}

DisplayConnection::DisplayConnection(::Display* display, base::MessageLoop* loop) : display_(display), loop_(loop) {
  // This handler is process-wide, while the exit handler below belongs to this display and carries
  // the object as its argument.
  XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(display_, OnIoErrorExit, this);
  loop_->WatchFileDescriptor(ConnectionNumber(display_), POLLIN, [this](int, short) { Pump(); });
  // Events Xlib has already read into its queue no longer make the socket readable; without this
  // hook the loop could sleep while they wait.
  loop_->AddBeforeWaitHook([this] { Pump(); });
}

XIM DisplayConnection::input_method() {
  if (!input_method_tried_) {
    // Set before the attempt, so a failed open is not repeated at the next key.
    input_method_tried_ = true;
    XSetLocaleModifiers("@im=none");
    input_method_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (!input_method_) LOG(WARNING) << "no input method: typed text is limited to Latin-1";
  }
  return input_method_;
}

Atom DisplayConnection::atom(const char* name) {
  // The cache saves a round trip to the server for each name already asked.
  auto it = atoms_.find(name);
  if (it == atoms_.end()) it = atoms_.emplace(name, XInternAtom(display_, name, False)).first;
  return it->second;
}

bool DisplayConnection::WindowManagerSupports(const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, root(), atom("_NET_SUPPORTED"), 0, 4096, False, XA_ATOM, &type, &format, &count,
                         &after, &data) != Success ||
      !data) {
    return false;
  }
  const Atom wanted = atom(name);
  // Xlib returns 32-bit property items as C longs, the size of an Atom, so the cast also holds
  // where a long is 64 bits.
  const Atom* atoms = reinterpret_cast<Atom*>(data);
  const bool found = std::find(atoms, atoms + count, wanted) != atoms + count;
  XFree(data);
  return found;
}

double DisplayConnection::ScaleFactor() {
  const char* resources = XResourceManagerString(display_);
  if (!resources) return 1.0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  char* type = nullptr;
  XrmValue value{};
  double scale = 1.0;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    // "144" gives 1.5; "72" gives 0.75 and is raised to 1, as is text that is no number (atof
    // yields 0). The value lives in the database, so it is read before the database is destroyed.
    scale = std::max(1.0, std::atof(value.addr) / 96.0);
  }
  XrmDestroyDatabase(db);
  return scale;
}

Rect DisplayConnection::WorkArea() {
  const int screen = DefaultScreen(display_);
  Rect area{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, root(), atom("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count >= 4) {
    const long* v = reinterpret_cast<long*>(data);
    // The property holds x, y, width and height, but Rect takes edges: 0, 27, 1920, 1053 becomes
    // 0, 27, 1920, 1080.
    area = Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                static_cast<int>(v[1] + v[3])};
  }
  if (data) XFree(data);
  return area;
}

void DisplayConnection::Register(::Window xid, WindowBase* window) { windows_[xid] = window; }

std::vector<WindowBase*> DisplayConnection::Windows() const {
  std::vector<WindowBase*> windows;
  for (const auto& [xid, window] : windows_) windows.push_back(window);
  return windows;
}

void DisplayConnection::Unregister(::Window xid) { windows_.erase(xid); }

void DisplayConnection::AddEventSink(::Window xid, std::function<void(XEvent&)> sink) {
  if (sink) {
    sinks_[xid] = std::move(sink);
  } else {
    sinks_.erase(xid);
  }
}

int DisplayConnection::OnIoError(::Display*) {
  LOG(WARNING) << "the connection to the display is lost";
  return 0;
}

// Returning from here, instead of exiting, is what keeps the process alive after the loss.
void DisplayConnection::OnIoErrorExit(::Display* display, void* self) {
  auto* connection = static_cast<DisplayConnection*>(self);
  if (connection->lost_) return;
  connection->lost_ = true;
  // A dead socket would keep reporting itself ready and wake the loop again and again.
  connection->loop_->StopWatchingFileDescriptor(ConnectionNumber(display));
  // Out of the Xlib call that found it: the handler closes windows.
  connection->loop_->PostTask(FROM_HERE, [connection] {
    LOG(WARNING) << "the display is gone: the client ends as when asked to quit";
    if (connection->lost_handler_) connection->lost_handler_();
  });
}

void DisplayConnection::Pump() {
  if (lost_) return;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    // The input method may take a key for itself.
    if (XFilterEvent(&event, None)) continue;
    // A new keyboard layout (or a tool binding a key): Xlib's copy of the
    // key map is out of date.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    // A registered window takes precedence over a sink with the same id; the root listener comes
    // last.
    const auto it = windows_.find(event.xany.window);
    if (it != windows_.end()) {
      it->second->HandleEvent(event);
    } else if (const auto sink = sinks_.find(event.xany.window); sink != sinks_.end()) {
      const auto handler = sink->second;  // it may remove itself
      handler(event);
    } else if (event.xany.window == root() && root_listener_) {
      const auto handler = root_listener_;
      handler(event);
    }
  }
  // A handler may close windows: paint from a copy of the list.
  for (WindowBase* window : Windows()) {
    if (windows_.count(window->xid())) window->PaintDirty();
  }
  // Painting happens after the last XPending, which also flushes, so its requests could otherwise
  // sit in the buffer while the loop sleeps.
  XFlush(display_);
}

}  // namespace ui
