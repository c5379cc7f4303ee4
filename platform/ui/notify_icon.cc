/*
 * Keeps one icon in the desktop's notification area by one of two routes. Show first tries a
 * StatusNotifierItem; failing that, it creates a small X window, asks the tray to embed it and
 * draws the image there itself. While the window route is in use, a MANAGER message on the root
 * window triggers a new dock request, and a watcher that appears later takes the icon over through
 * MoveToWatcher. The image, tooltip and menu are stored here whichever route is active, so either
 * one can be set up from them.
 */
#include "platform/ui/notify_icon.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <string>

#include "platform/base/logging.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// The system tray protocol and XEmbed.
constexpr long kSystemTrayRequestDock = 0;
constexpr long kXembedVersion = 0;
constexpr long kXembedMapped = 1;
// Hosts draw an icon without a minimum size 1 pixel wide.
constexpr int kIconMinSize = 22;

}  // namespace

// |listener| is kept as a bare pointer and must outlive the icon. Without a display connection
// display_ stays null, and Show then returns false.
NotifyIcon::NotifyIcon(Listener* listener) : listener_(listener) {
  DisplayConnection* connection = DisplayConnection::Get();
  if (!connection) return;
  display_ = connection->display();
  selection_ = connection->atom(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_))).c_str());
  // A tray that starts (or restarts) announces itself on the root window.
  XWindowAttributes root{};
  XGetWindowAttributes(display_, connection->root(), &root);
  // XSelectInput replaces this client's whole event mask on the window, so the mask already
  // selected on the root is read first and extended. Passing StructureNotifyMask alone would end
  // the other root events the program gets.
  XSelectInput(display_, connection->root(), root.your_event_mask | StructureNotifyMask);
  connection->AddRootListener([this](XEvent& event) { OnRootEvent(event); });
}

NotifyIcon::~NotifyIcon() {
  Hide();
  if (image_) cairo_surface_destroy(image_);
  if (display_) DisplayConnection::Get()->AddRootListener(nullptr);
}

void NotifyIcon::SetImage(cairo_surface_t* image) {
  // The new reference is taken before the old one is dropped, so passing the surface already held
  // cannot free it in between. Null just clears the image.
  if (image) cairo_surface_reference(image);
  if (image_) cairo_surface_destroy(image_);
  image_ = image;
}

void NotifyIcon::SetMenu(std::vector<TrayMenuItem> items) {
  menu_ = std::move(items);
  if (item_) item_->SetMenu(menu_);
}

bool NotifyIcon::Show(cairo_surface_t* image, const std::string& tooltip) {
  if (!display_) return false;
  SetImage(image);
  tooltip_ = tooltip;
  // Only a first Show, or one after Hide, tries for a StatusNotifierItem. While the tray window
  // exists, the change of route is left to MoveToWatcher.
  if (!shown_ && !window_) {
    item_ = StatusNotifierItem::Create(this);
    if (item_) item_->SetMenu(menu_);
  }
  if (item_) {
    shown_ = true;
    item_->SetIcon(image_, tooltip_);
    return true;
  }
  if (!watcher_appearance_) watcher_appearance_ = WatcherAppearance::Create([this] { MoveToWatcher(); });
  if (!window_) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | EnterWindowMask | LeaveWindowMask;
    attributes.background_pixmap = ParentRelative;  // the tray's own background shows through
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kIconMinSize, kIconMinSize, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &attributes);
    XSizeHints hints{};
    hints.flags = PMinSize;
    hints.min_width = hints.min_height = kIconMinSize;
    XSetWMNormalHints(display_, window_, &hints);
    XClassHint class_hint{const_cast<char*>("corvexvpn"), const_cast<char*>("CorvexVPN")};
    XSetClassHint(display_, window_, &class_hint);
    // Xlib takes format 32 property data as an array of long, even where long is 64 bits wide, so
    // this must not become an array of 32-bit integers.
    const long info[2] = {kXembedVersion, kXembedMapped};
    DisplayConnection* connection = DisplayConnection::Get();
    XChangeProperty(display_, window_, connection->atom("_XEMBED_INFO"), connection->atom("_XEMBED_INFO"), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(info), 2);
    connection->AddEventSink(window_, [this](XEvent& event) { HandleEvent(event); });
    shown_ = true;
    // The dock request goes out last, when the size hint, _XEMBED_INFO and the event sink are in
    // place for the tray to act on. With no tray running the window simply waits, and Show still
    // returns true.
    Dock();
  }
  XStoreName(display_, window_, tooltip_.c_str());
  XChangeProperty(display_, window_, DisplayConnection::Get()->atom("_NET_WM_NAME"),
                  DisplayConnection::Get()->atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(tooltip_.data()), static_cast<int>(tooltip_.size()));
  Paint();
  XFlush(display_);
  return true;
}

// Does nothing when the icon is hidden or already an item. If the item cannot be created, the tray
// window stays as it was; it is destroyed only once the item has its menu and icon.
void NotifyIcon::MoveToWatcher() {
  if (!shown_ || item_) return;
  item_ = StatusNotifierItem::Create(this);
  if (!item_) return;
  LOG(INFO) << "tray: a StatusNotifierItem watcher appeared; the icon moves to it";
  watcher_appearance_.reset();
  item_->SetMenu(menu_);
  item_->SetIcon(image_, tooltip_);
  if (!window_) return;
  DisplayConnection::Get()->AddEventSink(window_, nullptr);
  XDestroyWindow(display_, window_);
  XFlush(display_);
  window_ = 0;
}

// Drops both routes but keeps the image, tooltip and menu. Clearing item_ and window_ lets the
// next Show choose its route afresh.
void NotifyIcon::Hide() {
  watcher_appearance_.reset();
  item_.reset();
  shown_ = false;
  if (!window_) return;
  // The sink is removed before the window is destroyed, so late events for it no longer reach
  // HandleEvent.
  DisplayConnection::Get()->AddEventSink(window_, nullptr);
  XDestroyWindow(display_, window_);
  XFlush(display_);
  window_ = 0;
  shown_ = false;
}

bool NotifyIcon::docked() const {
  if (!window_) return false;
  ::Window root, parent;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, window_, &root, &parent, &children, &count)) return false;
  if (children) XFree(children);
  // The window is created as a child of the root, and a tray embeds it by reparenting it, so any
  // other parent means docked.
  return parent != root;
}

void NotifyIcon::Dock() {
  const ::Window tray = XGetSelectionOwner(display_, selection_);
  if (tray == None) {
    LOG(INFO) << "no system tray yet: the icon docks when one starts";
    return;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = tray;
  event.xclient.message_type = DisplayConnection::Get()->atom("_NET_SYSTEM_TRAY_OPCODE");
  event.xclient.format = 32;
  // The tray protocol fixes this order: timestamp, opcode, then the window to dock.
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = kSystemTrayRequestDock;
  event.xclient.data.l[2] = static_cast<long>(window_);
  XSendEvent(display_, tray, False, NoEventMask, &event);
  XFlush(display_);
}

void NotifyIcon::OnRootEvent(XEvent& event) {
  // MANAGER: a tray took the selection (started or restarted).
  if (event.type == ClientMessage && event.xclient.message_type == DisplayConnection::Get()->atom("MANAGER") &&
      static_cast<Atom>(event.xclient.data.l[1]) == selection_ && window_) {
    Dock();
  }
}

void NotifyIcon::Paint() {
  if (!window_) return;
  XWindowAttributes attributes{};
  // The size is asked for at each paint because the tray decides it, whatever size the window was
  // created with.
  XGetWindowAttributes(display_, window_, &attributes);
  XClearWindow(display_, window_);
  if (!image_ || attributes.width <= 0 || attributes.height <= 0) return;
  cairo_surface_t* target =
      cairo_xlib_surface_create(display_, window_, attributes.visual, attributes.width, attributes.height);
  cairo_t* cr = cairo_create(target);
  // The image fitted into the square the tray gave, centred.
  const double iw = cairo_image_surface_get_width(image_), ih = cairo_image_surface_get_height(image_);
  const double side = std::min(attributes.width, attributes.height);
  const double scale = side / std::max(iw, ih);
  // In a 32 by 24 window a 64 by 64 image gets side 24 and scale 0.375, so it is drawn 24 by 24,
  // moved 4 pixels right and 0 down. The translation comes before the scaling so that it counts in
  // window pixels.
  cairo_translate(cr, (attributes.width - iw * scale) / 2, (attributes.height - ih * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}

void NotifyIcon::HandleEvent(XEvent& event) {
  switch (event.type) {
    case Expose:
      // The server sends exposures in a series; count is how many still follow, so only the last
      // one paints.
      if (event.xexpose.count == 0) Paint();
      break;
    case ConfigureNotify:
      Paint();
      break;
    case ReparentNotify:
      // Back on the root window: the tray went away; it docks again when
      // the next one announces itself.
      break;
    case EnterNotify:
    case LeaveNotify:
      listener_->OnIconHover(event.type == EnterNotify, {event.xcrossing.x_root, event.xcrossing.y_root});
      break;
    case ButtonPress: {
      const Point at{event.xbutton.x_root, event.xbutton.y_root};
      if (event.xbutton.button == Button1) listener_->OnIconClick(at);
      if (event.xbutton.button == Button3) listener_->OnIconMenu(at);
      break;
    }
    default:
      break;
  }
}

}  // namespace ui
