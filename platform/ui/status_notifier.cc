/*
 * Puts the tray icon and its menu on the session bus as two objects that share one
 * StatusNotifierItem as their callback data. Construction exports both objects, takes a bus name
 * and then registers that name with the desktop's watcher, retrying while the watcher refuses.
 * From then on the desktop pulls state: the setters store new data and emit a signal, and the
 * property and layout callbacks answer from what is stored. Clicks come back as method calls and
 * end at the Listener. A separate small class waits for a watcher to appear, for use when there
 * was none at the start.
 */
#include "platform/ui/status_notifier.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/ui/session_bus.h"

namespace ui {

namespace {

// Registration passes only the bus name, so the watcher looks for the item at this fixed path.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr uint32_t kDbusMenuVersion = 3;
// A watcher that has just taken its name may not serve it yet: asked again.
constexpr int kRegisterAttempts = 10;
// Ten attempts leave nine waits between them, so about 2.7 seconds plus the reply times pass
// before the item gives up.
constexpr std::chrono::milliseconds kRegisterRetry{300};

// Asks the bus daemon and blocks until it answers. A failed call counts as no owner: owned stays
// 0, and reply may still be null, which the unref accepts. The flag is an int because sd-bus
// writes a "b" value as an int, not as a C++ bool.
bool HasOwner(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         &error, &reply, "s", name) >= 0) {
    sd_bus_message_read(reply, "b", &owned);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owned != 0;
}

// The offset of 0 in each property entry makes sd-bus hand the getter the object pointer given at
// registration, so self is the StatusNotifierItem. Entries marked CONST promise a value that stays
// the same while the object is exported; a property that starts to change must lose that flag.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", StatusNotifierItem::GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", StatusNotifierItem::GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", StatusNotifierItem::GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", StatusNotifierItem::GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", StatusNotifierItem::GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", StatusNotifierItem::GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", StatusNotifierItem::GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", StatusNotifierItem::GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", StatusNotifierItem::GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", StatusNotifierItem::OnItemMethod, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", StatusNotifierItem::OnItemMethod, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", StatusNotifierItem::OnItemMethod, 0),
    SD_BUS_METHOD("Scroll", "is", "", StatusNotifierItem::OnItemMethod, 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The signatures must match what the handlers read and append, since sd-bus checks a call's
// arguments against them before it runs the handler. GetLayout's reply, for example, is the
// revision followed by one (ia{sv}av) item.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", StatusNotifierItem::GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", StatusNotifierItem::GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", StatusNotifierItem::GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", StatusNotifierItem::GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", StatusNotifierItem::OnGetLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", StatusNotifierItem::OnGetGroupProperties, 0),
    SD_BUS_METHOD("Event", "isvu", "", StatusNotifierItem::OnMenuEvent, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", StatusNotifierItem::OnEventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", StatusNotifierItem::OnAboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", StatusNotifierItem::OnAboutToShowGroup, 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// The watcher is checked once here. A null result for lack of one does not change when a watcher
// starts later; WatcherAppearance tells the caller when it is worth calling again.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::Create(Listener* listener) {
  sd_bus* bus = SessionBus();
  if (!bus) {
    LOG(INFO) << "no session bus: the tray icon goes to the system tray";
    return nullptr;
  }
  if (!HasOwner(bus, kWatcher)) return nullptr;
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(bus, listener));
}

// The order matters: both objects and the signal match are in place before the name is requested
// and sent to the watcher, because the desktop may read properties as soon as it learns the name.
// Process 4321 gets the name org.kde.StatusNotifierItem-4321-1.
StatusNotifierItem::StatusNotifierItem(sd_bus* bus, Listener* listener)
    : bus_(bus), listener_(listener), service_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {
  sd_bus_slot* slot = nullptr;
  sd_bus_add_object_vtable(bus_, &slot, kItemPath, kItemInterface, kItemVtable, this);
  slots_.push_back(slot);
  sd_bus_add_object_vtable(bus_, &slot, kMenuPath, kMenuInterface, kMenuVtable, this);
  slots_.push_back(slot);
  // A watcher that (re)starts gets the item again.
  sd_bus_match_signal(bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged", OnWatcherChanged, this);
  slots_.push_back(slot);
  if (sd_bus_request_name(bus_, service_.c_str(), 0) < 0) LOG(WARNING) << "tray: cannot own " << service_;
  Register();
}

StatusNotifierItem::~StatusNotifierItem() {
  *alive_ = false;
  // Dropping a slot takes its object or match off the bus, so these callbacks no longer run with a
  // pointer to this item.
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  sd_bus_release_name(bus_, service_.c_str());
  sd_bus_flush(bus_);
}

// Starts a fresh round of attempts, both at construction and each time the watcher's name gets a
// new owner, so retries used up on an earlier watcher do not count against the new one.
void StatusNotifierItem::Register() {
  registered_ = false;
  register_attempts_ = 0;
  SendRegistration();
}

// Sent without waiting, with the answer going to OnRegistered. The loop stays free to serve
// property reads that the watcher may make before it replies. The attempt is counted at sending,
// so the first reply sees a count of 1.
void StatusNotifierItem::SendRegistration() {
  ++register_attempts_;
  sd_bus_call_method_async(bus_, nullptr, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", OnRegistered,
                           this, "s", service_.c_str());
}

// Any error reply counts as a refusal, including the one sd-bus makes up itself when a call times
// out. A refusal is retried after kRegisterRetry until the attempts run out.
int StatusNotifierItem::OnRegistered(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->registered_ = !sd_bus_message_is_method_error(reply, nullptr);
  if (item->registered_) return 0;
  if (item->register_attempts_ >= kRegisterAttempts) {
    LOG(WARNING) << "tray: the watcher refused the icon";
    return 0;
  }
  // The task keeps its own reference to the alive flag and must test it before it touches item,
  // which may be gone by then. The registered_ test drops the retry when another attempt has
  // succeeded during the wait.
  base::MessageLoop::current()->PostDelayedTask(
      FROM_HERE,
      [item, alive = item->alive_] {
        if (*alive && !item->registered_) item->SendRegistration();
      },
      kRegisterRetry);
  return 0;
}

// The match has no filter on the name, so this runs for every name that changes hands on the bus.
// An empty new_owner means the watcher has left, and there is nobody to register with; a value
// such as ":1.42" means one has just taken over.
int StatusNotifierItem::OnWatcherChanged(sd_bus_message* signal, void* self, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kWatcher) == 0 && new_owner && *new_owner) static_cast<StatusNotifierItem*>(self)->Register();
  return 0;
}

// A null image, or one that is not ARGB32, clears the stored pixels, and IconPixmap then reads as
// an empty list. The signals are sent in either case.
void StatusNotifierItem::SetIcon(cairo_surface_t* image, const std::string& tooltip) {
  tooltip_ = tooltip;
  pixels_.clear();
  width_ = height_ = 0;
  if (image && cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
    // Cairo may still hold drawing for the surface; the flush finishes it before the pixels are
    // read directly.
    cairo_surface_flush(image);
    width_ = cairo_image_surface_get_width(image);
    height_ = cairo_image_surface_get_height(image);
    // Rows are stepped by the stride, which can be larger than width times 4.
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        uint32_t p;
        std::memcpy(&p, data + y * stride + x * 4, 4);
        // Cairo's are premultiplied and in host order; the item's are not
        // premultiplied and in network order.
        const uint32_t a = p >> 24;
        // Divides the alpha back out, rounding down and capping at 255; a fully transparent pixel
        // gives 0 instead of a division by zero. For p = 0x80402010, alpha is 128 and the channels
        // 64, 32 and 16 become 127, 63 and 31.
        auto channel = [&](int shift) -> uint8_t {
          const uint32_t c = (p >> shift) & 0xff;
          return static_cast<uint8_t>(a ? std::min<uint32_t>(255, c * 255 / a) : 0);
        };
        // Alpha, red, green and blue are appended as single bytes, so the result is in network
        // order on any host.
        pixels_.insert(pixels_.end(), {static_cast<uint8_t>(a), channel(16), channel(8), channel(0)});
      }
    }
  }
  // The signals carry no data: the desktop reads the properties again, so the new state has to be
  // stored before they go out.
  sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewIcon", "");
  sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
}

// The revision starts at 1 and is raised before sending, so the first menu set is announced as 2.
// OnGetLayout returns the same counter, which lets the desktop tell a stale layout from a current
// one. The trailing 0 is the root's id: the whole menu has changed.
void StatusNotifierItem::SetMenu(std::vector<TrayMenuItem> items) {
  menu_ = std::move(items);
  sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", ++menu_revision_, 0);
}

// Serves every property of the item's table from the stored state. A failed append returns its
// negative code at once, and a name not listed here gives -EINVAL; sd-bus turns either into an
// error reply.
int StatusNotifierItem::GetItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                        void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = property;
  auto pixmap = [&]() -> int {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    // Without pixels the array is opened and closed with nothing in it, which is still a valid
    // "a(iiay)" value.
    if (r < 0 || item->pixels_.empty()) return r < 0 ? r : sd_bus_message_close_container(reply);
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", item->width_, item->height_);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', item->pixels_.data(), item->pixels_.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r < 0 ? r : sd_bus_message_close_container(reply);
  };
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Id") return sd_bus_message_append(reply, "s", "corvexvpn");
  if (name == "Title") return sd_bus_message_append(reply, "s", "CorvexVPN");
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (name == "IconName") return sd_bus_message_append(reply, "s", "");
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  if (name == "IconPixmap") return pixmap();
  if (name == "ToolTip") {
    // The structure holds an icon name, pixmaps, a title and a text, in that order. The same
    // pixmap list as in IconPixmap is written into it.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = pixmap();
    if (r >= 0) r = sd_bus_message_append(reply, "ss", "CorvexVPN", item->tooltip_.c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }
  return -EINVAL;
}

int StatusNotifierItem::GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                        void*, sd_bus_error*) {
  const std::string name = property;
  if (name == "Version") return sd_bus_message_append(reply, "u", kDbusMenuVersion);
  if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
  // The 0 is the number of strings that follow, so this is an empty array.
  if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
  return -EINVAL;
}

// All four methods of the item arrive here and are told apart by name. Scroll carries a number and
// a string rather than two numbers, so its arguments are left unread and it is only acknowledged.
// A secondary click is treated like a primary one.
int StatusNotifierItem::OnItemMethod(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string member = sd_bus_message_get_member(call);
  int x = 0, y = 0;
  if (member != "Scroll") sd_bus_message_read(call, "ii", &x, &y);
  if (member == "Activate" || member == "SecondaryActivate") item->listener_->OnActivate({x, y});
  if (member == "ContextMenu") item->listener_->OnContextMenu({x, y});
  return sd_bus_reply_method_return(call, "");
}

// Writes one menu item and, for the root only, its children. Entries 1 and 2 give root 0 with
// "children-display" set and two children, each with a label and an empty child list. Entry ids
// must stay above 0: an entry with id 0 would be taken for the root and recurse without end. An id
// not in the menu gives an item with no properties.
int StatusNotifierItem::AppendItem(sd_bus_message* reply, int id) {
  // (ia{sv}av): the root (id 0) holds the entries as a sub-menu.
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply, "i", id);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0 && id == 0) r = sd_bus_message_append(reply, "{sv}", "children-display", "s", "submenu");
  for (const auto& entry : menu_) {
    if (r >= 0 && entry.id == id) r = sd_bus_message_append(reply, "{sv}", "label", "s", entry.label.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
  // Each child is wrapped in a variant because the child list has type "av". The first failure
  // stops the loop, and its code is returned.
  for (size_t i = 0; r >= 0 && id == 0 && i < menu_.size(); ++i) {
    r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
    if (r >= 0) r = AppendItem(reply, menu_[i].id);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The reply begins with the menu's revision, then the item asked for. The depth is read but not
// used, since the menu has one level below the root. A negative result makes sd-bus send an error
// reply in place of the layout.
int StatusNotifierItem::OnGetLayout(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  int32_t parent = 0, depth = 0;
  sd_bus_message_read(call, "ii", &parent, &depth);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", item->menu_revision_);
  if (r >= 0) r = item->AppendItem(reply, parent);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Sends the label of every entry; the ids and property names in the call are not read.
int StatusNotifierItem::OnGetGroupProperties(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (size_t i = 0; r >= 0 && i < item->menu_.size(); ++i) {
    // The 1 is the number of dictionary entries that follow for this item, here just the label. It
    // must grow with each property added.
    r = sd_bus_message_append(reply, "(ia{sv})", item->menu_[i].id, 1, "label", "s", item->menu_[i].label.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// An id that is not in the current menu is ignored, such as one from a menu that has since been
// replaced. The return right after the call matters: the listener may call SetMenu, which would
// invalidate the loop over menu_.
void StatusNotifierItem::Clicked(int id) {
  for (const auto& entry : menu_) {
    if (entry.id == id) {
      listener_->OnMenuItem(id);
      return;
    }
  }
}

int StatusNotifierItem::OnMenuEvent(sd_bus_message* call, void* self, sd_bus_error*) {
  int32_t id = 0;
  const char* event = nullptr;
  if (sd_bus_message_read(call, "is", &id, &event) >= 0 && std::strcmp(event, "clicked") == 0) {
    // Answered first: the action may take its time (a dialog).
    sd_bus_reply_method_return(call, "");
    static_cast<StatusNotifierItem*>(self)->Clicked(id);
    // Tells sd-bus that the call is handled, as its reply has already gone out.
    return 1;
  }
  return sd_bus_reply_method_return(call, "");
}

// The ids are collected first, the call is answered next, and only then do the actions run, in the
// order of the events.
int StatusNotifierItem::OnEventGroup(sd_bus_message* call, void* self, sd_bus_error*) {
  std::vector<int32_t> clicked;
  if (sd_bus_message_enter_container(call, 'a', "(isvu)") >= 0) {
    while (sd_bus_message_enter_container(call, 'r', "isvu") > 0) {
      int32_t id = 0;
      const char* event = nullptr;
      sd_bus_message_read(call, "is", &id, &event);
      if (event && std::strcmp(event, "clicked") == 0) clicked.push_back(id);
      // A container can be left only once all of it has been read, so the event's data and
      // timestamp are skipped first.
      sd_bus_message_skip(call, "vu");
      sd_bus_message_exit_container(call);
    }
    sd_bus_message_exit_container(call);
  }
  // The empty array lists the ids that were not found: none is reported.
  sd_bus_reply_method_return(call, "ai", 0);
  for (int32_t id : clicked) static_cast<StatusNotifierItem*>(self)->Clicked(id);
  return 1;
}

// False means that the layout needs no refresh before it is shown; changes are announced by
// SetMenu when they happen.
int StatusNotifierItem::OnAboutToShow(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "b", 0);
}

int StatusNotifierItem::OnAboutToShowGroup(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "aiai", 0, 0);
}

// The watch is built before the match because its address is the callback's data. Only changes of
// owner are signalled, so a watcher that is already running does not trigger the callback.
std::unique_ptr<WatcherAppearance> WatcherAppearance::Create(std::function<void()> appeared) {
  sd_bus* bus = SessionBus();
  if (!bus) return nullptr;
  std::unique_ptr<WatcherAppearance> watch(new WatcherAppearance(std::move(appeared)));
  if (sd_bus_match_signal(bus, &watch->slot_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", OnNameOwnerChanged, watch.get()) < 0) {
    return nullptr;
  }
  return watch;
}

WatcherAppearance::~WatcherAppearance() {
  *alive_ = false;
  sd_bus_slot_unref(slot_);
}

// Reacts only when the watcher's name gains an owner, not when it loses one. The callback is
// posted rather than called here, because it may destroy the watch and with it the slot that is
// being dispatched.
int WatcherAppearance::OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kWatcher) != 0 || !new_owner || !*new_owner) return 0;
  auto* watch = static_cast<WatcherAppearance*>(self);
  base::MessageLoop::current()->PostTask(FROM_HERE, [watch, alive = watch->alive_] {
    if (!*alive) return;
    // A copy: the call may end the watch and the function with it.
    const std::function<void()> appeared = watch->appeared_;
    appeared();
  });
  return 0;
}

}  // namespace ui
