/*
 * Puts the application's windows and controls on the accessibility bus as D-Bus objects, using
 * sd-bus. Start asks the session bus for that bus's address, OnAddress connects and creates the
 * one bridge, and the constructor registers the interfaces and becomes the kit's observer. A
 * request passes Find, then GetProperty or OnMethod, which turn the path back into a window or
 * control; the kit's events leave through Emit. Both directions share ids_ and nodes_, which tie
 * pointers to the numbers in object paths, so an entry has to be forgotten when its control or
 * window goes.
 */
#include "platform/ui/atspi_bridge.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/session_bus.h"
#include "platform/ui/window.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// Objects live below this prefix under a number, as in /org/a11y/atspi/accessible/12; the
// application itself is at the root path.
constexpr char kObjectPrefix[] = "/org/a11y/atspi/accessible";
constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";
constexpr char kNullPath[] = "/org/a11y/atspi/null";
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kApplication[] = "org.a11y.atspi.Application";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kAction[] = "org.a11y.atspi.Action";
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kEventObject[] = "org.a11y.atspi.Event.Object";
constexpr char kCache[] = "org.a11y.atspi.Cache";
constexpr char kCachePath[] = "/org/a11y/atspi/cache";
constexpr char kToolkit[] = "corvex-ui";
constexpr char kAtspiVersion[] = "2.1";
constexpr char kClick[] = "click";
// AT-SPI's coordinate kinds and component layers.
constexpr uint32_t kCoordWindow = 1;
constexpr uint32_t kLayerWidget = 3;
constexpr uint32_t kLayerWindow = 7;

// Set once, by OnAddress, and kept; while it is set, Start does nothing.
AtspiBridge* g_bridge = nullptr;

// One handler serves all these methods and one getter all the properties; they tell them apart by
// name, so a new entry in a table also needs its branch in the answering code.
#define CORVEX_ATSPI_METHOD(name, in, out) SD_BUS_METHOD(name, in, out, AtspiBridge::OnMethod, 0)
#define CORVEX_ATSPI_PROPERTY(name, type) SD_BUS_PROPERTY(name, type, AtspiBridge::GetProperty, 0, 0)

// sd-bus checks the arguments of a call against the first signature before the handler runs, and
// the reply against the second before it is sent. What a branch appends must therefore match its
// table entry exactly.
const sd_bus_vtable kAccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    CORVEX_ATSPI_PROPERTY("Name", "s"),
    CORVEX_ATSPI_PROPERTY("Description", "s"),
    CORVEX_ATSPI_PROPERTY("Parent", "(so)"),
    CORVEX_ATSPI_PROPERTY("ChildCount", "i"),
    CORVEX_ATSPI_PROPERTY("Locale", "s"),
    CORVEX_ATSPI_PROPERTY("AccessibleId", "s"),
    CORVEX_ATSPI_METHOD("GetChildAtIndex", "i", "(so)"),
    CORVEX_ATSPI_METHOD("GetChildren", "", "a(so)"),
    CORVEX_ATSPI_METHOD("GetIndexInParent", "", "i"),
    CORVEX_ATSPI_METHOD("GetRelationSet", "", "a(ua(so))"),
    CORVEX_ATSPI_METHOD("GetRole", "", "u"),
    CORVEX_ATSPI_METHOD("GetRoleName", "", "s"),
    CORVEX_ATSPI_METHOD("GetLocalizedRoleName", "", "s"),
    CORVEX_ATSPI_METHOD("GetState", "", "au"),
    CORVEX_ATSPI_METHOD("GetAttributes", "", "a{ss}"),
    CORVEX_ATSPI_METHOD("GetApplication", "", "(so)"),
    CORVEX_ATSPI_METHOD("GetInterfaces", "", "as"),
    SD_BUS_VTABLE_END,
};

// Id is the only property a peer may write; SetId stores it and GetProperty gives it back.
const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    CORVEX_ATSPI_PROPERTY("ToolkitName", "s"),
    CORVEX_ATSPI_PROPERTY("Version", "s"),
    CORVEX_ATSPI_PROPERTY("AtspiVersion", "s"),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", AtspiBridge::GetProperty, AtspiBridge::SetId, 0, 0),
    CORVEX_ATSPI_METHOD("GetLocale", "u", "s"),
    CORVEX_ATSPI_METHOD("GetApplicationBusAddress", "", "s"),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    CORVEX_ATSPI_METHOD("Contains", "iiu", "b"),
    CORVEX_ATSPI_METHOD("GetAccessibleAtPoint", "iiu", "(so)"),
    CORVEX_ATSPI_METHOD("GetExtents", "u", "(iiii)"),
    CORVEX_ATSPI_METHOD("GetPosition", "u", "ii"),
    CORVEX_ATSPI_METHOD("GetSize", "", "ii"),
    CORVEX_ATSPI_METHOD("GetLayer", "", "u"),
    CORVEX_ATSPI_METHOD("GetMDIZOrder", "", "n"),
    CORVEX_ATSPI_METHOD("GrabFocus", "", "b"),
    CORVEX_ATSPI_METHOD("GetAlpha", "", "d"),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kActionVtable[] = {
    SD_BUS_VTABLE_START(0),
    CORVEX_ATSPI_PROPERTY("NActions", "i"),
    CORVEX_ATSPI_METHOD("GetDescription", "i", "s"),
    CORVEX_ATSPI_METHOD("GetName", "i", "s"),
    CORVEX_ATSPI_METHOD("GetLocalizedName", "i", "s"),
    CORVEX_ATSPI_METHOD("GetKeyBinding", "i", "s"),
    CORVEX_ATSPI_METHOD("GetActions", "", "a(sss)"),
    CORVEX_ATSPI_METHOD("DoAction", "i", "b"),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    CORVEX_ATSPI_PROPERTY("CharacterCount", "i"),
    CORVEX_ATSPI_PROPERTY("CaretOffset", "i"),
    CORVEX_ATSPI_METHOD("GetText", "ii", "s"),
    SD_BUS_VTABLE_END,
};

// Readers ask for a cache of every object at once; they get none and read
// each object as they need it.
const sd_bus_vtable kCacheVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", AtspiBridge::OnEmptyCache, 0),
    SD_BUS_VTABLE_END,
};

#undef CORVEX_ATSPI_METHOD
#undef CORVEX_ATSPI_PROPERTY

// What a reader reads of a control: a password field's bullets, never its text.
std::string ReadableText(const Control* c) {
  if (const auto* edit = dynamic_cast<const Edit*>(c)) return edit->DisplayedText();
  return c->text();
}

// The code points of UTF-8 |text| from |start| to |end| (-1: the end).
std::string CodePoints(const std::string& text, int32_t start, int32_t end) {
  // Each step takes a lead byte with the continuation bytes (10xxxxxx) behind it, so a character
  // is never cut. In "aéb", four bytes long, start 1 and end 2 give the two bytes of "é". A start
  // past the end gives an empty string.
  std::string out;
  int32_t index = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
    if (index >= start && (end < 0 || index < end)) out.append(text, at, length);
    at += length;
    ++index;
  }
  return out;
}

int32_t CodePointCount(const std::string& text) {
  int32_t count = 0;
  // Counts the bytes that are not continuation bytes: "é" is C3 A9 and counts as one.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

void AtspiBridge::Start(const std::string& name) {
  const char* off = std::getenv("NO_AT_BRIDGE");
  // Only the exact value "1" turns the bridge off; unset or anything else leaves it on.
  if (g_bridge || (off && std::strcmp(off, "1") == 0)) return;
  sd_bus* session = SessionBus();
  if (!session) return;
  // Static because the reply arrives after Start has returned, and OnAddress then reads the name
  // through this pointer.
  static std::string application_name;
  application_name = name;
  // Activates the desktop's bus launcher when it is not running yet.
  sd_bus_call_method_async(session, nullptr, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", OnAddress,
                           &application_name, "");
}

// Runs when the reply to GetAddress is in. Each way of failing returns 0 with no bridge made and
// no observer set, so the application goes on without accessibility.
int AtspiBridge::OnAddress(sd_bus_message* reply, void* name, sd_bus_error*) {
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    LOG(INFO) << "accessibility: no accessibility bus (" << (error->message ? error->message : error->name) << ")";
    return 0;
  }
  const char* address = nullptr;
  // |address| points into the reply and is good only as long as the reply is, which covers its use
  // here.
  if (sd_bus_message_read(reply, "s", &address) < 0 || !address || !*address) return 0;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return 0;
  // Being a bus client makes sd-bus say Hello once started, which is how the connection gets its
  // unique name. Address and client mode have to be set before the start.
  if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    LOG(WARNING) << "accessibility: the accessibility bus at " << address << " does not answer";
    sd_bus_unref(bus);
    return 0;
  }
  // The bridge takes over this function's reference to |bus|.
  g_bridge = new AtspiBridge(bus, *static_cast<std::string*>(name));  // for the rest of the process
  return 0;
}

AtspiBridge::AtspiBridge(sd_bus* bus, std::string name) : bus_(bus), name_(std::move(name)) {
  const char* unique = nullptr;
  // Waits, if need be, until the bus has answered Hello. The name is needed from here on, as it is
  // half of each reference handed out and part of the Embed call below.
  sd_bus_get_unique_name(bus_, &unique);
  unique_name_ = unique ? unique : "";
  const std::pair<const char*, const sd_bus_vtable*> interfaces[] = {
      {kAccessible, kAccessibleVtable},
      {kApplication, kApplicationVtable},
      {kComponent, kComponentVtable},
      {kAction, kActionVtable},
      {kText, kTextVtable},
  };
  for (const auto& [interface, vtable] : interfaces) {
    // A fallback table covers every path below the prefix, so controls need no registration of
    // their own; Find says for each path whether the object exists and has the interface.
    sd_bus_add_fallback_vtable(bus_, nullptr, kObjectPrefix, interface, vtable, Find, this);
  }
  sd_bus_add_object_vtable(bus_, nullptr, kCachePath, kCache, kCacheVtable, this);
  ServeOnUiLoop(bus_);
  // Tells the registry where the application's root object is. The tables are registered by now,
  // so a reader that follows the reference straight away finds something to ask.
  sd_bus_call_method_async(bus_, nullptr, "org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed",
                           OnEmbedded, this, "(so)", unique_name_.c_str(), kRootPath);
  // From here on the kit reports focus, text and selection changes to this object.
  a11y::SetObserver(this);
}

// Only logs the outcome. A refusal takes nothing down: the objects stay registered and the bridge
// remains the observer.
int AtspiBridge::OnEmbedded(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* bridge = static_cast<AtspiBridge*>(self);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    LOG(WARNING) << "accessibility: the registry did not take the application: "
                 << (error->message ? error->message : error->name);
    return 0;
  }
  LOG(INFO) << "accessibility: on the accessibility bus as " << bridge->unique_name_;
  return 0;
}

// Turns an object path back into its node, or null when it names nothing that exists now. Peers
// may send any path and may hold old ones, so both the form of the path and the life of the window
// are tested on each call.
const AtspiBridge::Node* AtspiBridge::Resolve(const char* path) {
  const std::string_view p = path;
  if (p == kRootPath) return &application_;
  const std::string_view prefix = kObjectPrefix;
  // Needs the prefix, a slash and at least one character after it.
  if (p.size() <= prefix.size() + 1 || p.substr(0, prefix.size()) != prefix || p[prefix.size()] != '/') return nullptr;
  uint64_t id = 0;
  for (const char c : p.substr(prefix.size() + 1)) {
    // Stops before the number could overflow: with id at most (UINT64_MAX - 9) / 10, id * 10 + 9
    // still fits. "12" goes 0, 1, 12.
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return nullptr;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return nullptr;
  const Node& node = it->second;
  // A control of a window that is still there (a menu's items move
  // between its windows).
  if (node.control) return WindowOf(node.control) ? &node : nullptr;
  // The stored window pointer is only compared with the windows that exist, not followed, so a
  // window that has closed does no harm here.
  for (WindowBase* window : DisplayConnection::Get()->Windows()) {
    if (window == node.window) return &node;
  }
  return nullptr;
}

// Gives a window or control its path, numbering it the first time it is asked for. The same
// pointer keeps its number until Forget, so a reader can recognise an object it has seen. A null
// window stands for the application.
std::string AtspiBridge::PathOf(WindowBase* window, Control* control) {
  if (!window) return kRootPath;
  const void* key = control ? static_cast<const void*>(control) : static_cast<const void*>(window);
  auto it = ids_.find(key);
  if (it == ids_.end()) {
    // Numbers only go up, so a path kept from a forgotten control does not come to mean a newer
    // one.
    it = ids_.emplace(key, next_id_++).first;
    nodes_[it->second] = Node{window, control};
  }
  return std::string(kObjectPrefix) + "/" + std::to_string(it->second);
}

std::string AtspiBridge::PathOf(const Node& node) { return PathOf(node.window, node.control); }

// Climbs to the top of the control's tree and looks for the window with that root. Null means the
// tree is in no current window, or there is no display connection. |control| must not be null.
WindowBase* AtspiBridge::WindowOf(Control* control) const {
  Control* top = control;
  while (top->parent()) top = top->parent();
  DisplayConnection* connection = DisplayConnection::Get();
  if (!connection) return nullptr;
  for (WindowBase* window : connection->Windows()) {
    if (window->manager().root() == top) return window;
  }
  return nullptr;
}

std::vector<AtspiBridge::Node> AtspiBridge::ChildrenOf(const Node& node) {
  std::vector<Node> children;
  if (!node.window) {
    // The main window first, then what it opened.
    for (const bool owned : {false, true}) {
      // Two passes over the same windows: a dialog listed before the main window still comes after
      // it. Windows that Shows turns down, such as tooltips, are left out.
      for (WindowBase* window : DisplayConnection::Get()->Windows()) {
        if (a11y::Shows(*window) && (window->owner() != nullptr) == owned) children.push_back({window, nullptr});
      }
    }
    return children;
  }
  // A window's children are taken from below its root control; the root itself is not among them.
  Control* from = node.control ? node.control : node.window->manager().root();
  for (Control* c : a11y::ChildrenOf(from)) children.push_back({node.window, c});
  return children;
}

AtspiBridge::Node AtspiBridge::ParentOf(const Node& node) {
  // A window's parent is the application, written as an empty Node.
  if (!node.control) return Node{};
  // When no container of the control is exported, the null control makes this the node of the
  // window itself.
  return Node{node.window, a11y::ParentOf(node.control)};
}

int AtspiBridge::AppendReference(sd_bus_message* message, const Node& node) {
  // PathOf numbers the node if it has no number yet, which is what lets the reader's next call on
  // this path resolve.
  return sd_bus_message_append(message, "(so)", unique_name_.c_str(), PathOf(node).c_str());
}

// sd-bus asks this before it serves a call or property. Returning 0 means the object does not have
// the interface; 1 means it has, and |found| becomes the handler's self pointer.
int AtspiBridge::Find(sd_bus*, const char* path, const char* interface, void* self, void** found, sd_bus_error*) {
  auto* bridge = static_cast<AtspiBridge*>(self);
  const Node* node = bridge->Resolve(path);
  if (!node) return 0;
  const std::string_view i = interface;
  const bool application = !node->window;
  // The choice must agree with what GetInterfaces lists. It follows the control's present state: a
  // button that is disabled has no Action until it is enabled again.
  bool has = i == kAccessible;
  if (i == kApplication) has = application;
  if (i == kComponent) has = !application;
  if (i == kAction) has = node->control && a11y::HasAction(node->control);
  if (i == kText) has = node->control && a11y::HasText(node->control);
  if (!has) return 0;
  *found = bridge;
  return 1;
}

int AtspiBridge::SetId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* self,
                       sd_bus_error*) {
  // A failed read comes back as a negative number, which sd-bus passes on as the error.
  return sd_bus_message_read(value, "i", &static_cast<AtspiBridge*>(self)->id_);
}

int AtspiBridge::GetProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                             void* self, sd_bus_error* error) {
  auto* bridge = static_cast<AtspiBridge*>(self);
  // Find hands over the bridge, not the node, so the path is resolved again.
  const Node* found = bridge->Resolve(path);
  if (!found) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "gone");
  const Node node = *found;
  const std::string_view p = property;
  if (p == "Name") {
    const std::string name = !node.window   ? bridge->name_
                             : node.control ? a11y::NameOf(node.control)
                                            : a11y::WindowName(*node.window);
    return sd_bus_message_append(reply, "s", name.c_str());
  }
  if (p == "Description") {
    return sd_bus_message_append(reply, "s", node.control ? a11y::DescriptionOf(node.control).c_str() : "");
  }
  if (p == "Parent") {
    // The application has no parent inside this process, so it answers with the null reference;
    // ParentOf would name the application as its own parent.
    if (!node.window) return sd_bus_message_append(reply, "(so)", "", kNullPath);
    return bridge->AppendReference(reply, bridge->ParentOf(node));
  }
  if (p == "ChildCount")
    return sd_bus_message_append(reply, "i", static_cast<int32_t>(bridge->ChildrenOf(node).size()));
  if (p == "Locale" || p == "Version") return sd_bus_message_append(reply, "s", "");
  if (p == "AccessibleId") return sd_bus_message_append(reply, "s", node.control ? node.control->name().c_str() : "");
  if (p == "ToolkitName") return sd_bus_message_append(reply, "s", kToolkit);
  if (p == "AtspiVersion") return sd_bus_message_append(reply, "s", kAtspiVersion);
  if (p == "Id") return sd_bus_message_append(reply, "i", bridge->id_);
  // Always one action, the click; controls that cannot be clicked never get here because Find
  // hides the interface.
  if (p == "NActions") return sd_bus_message_append(reply, "i", 1);
  if (p == "CharacterCount") {
    // Readers count characters, not bytes, and this has to be the same text that GetText cuts
    // from.
    return sd_bus_message_append(reply, "i", node.control ? CodePointCount(ReadableText(node.control)) : 0);
  }
  if (p == "CaretOffset") {
    const auto* edit = dynamic_cast<const Edit*>(node.control);
    // The caret is a byte offset, so the text before it is counted in characters: after "né" the
    // caret is at byte 3 and the answer is 2. Labels have no caret and give -1.
    return sd_bus_message_append(
        reply, "i", edit ? CodePointCount(edit->text().substr(0, edit->caret())) : static_cast<int32_t>(-1));
  }
  return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, property);
}

int AtspiBridge::OnEmptyCache(sd_bus_message* call, void*, sd_bus_error*) {
  // The 0 is the array's length, so no elements follow it.
  return sd_bus_reply_method_return(call, "a((so)(so)(so)iiassusau)", 0);
}

int AtspiBridge::OnMethod(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* bridge = static_cast<AtspiBridge*>(self);
  const Node* found = bridge->Resolve(sd_bus_message_get_path(call));
  if (!found) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "gone");
  return bridge->Answer(call, *found, sd_bus_message_get_interface(call), sd_bus_message_get_member(call), error);
}

// The box in screen pixels; the application has none and gets a default Rect. Control positions
// are unscaled and relative to the window: at scale 1.5 in a window whose left edge is at 100, a
// left of 11 becomes 100 + 16 = 116, the fraction being dropped. Edges are scaled rather than
// widths, so neighbours that share an edge still share it.
Rect AtspiBridge::ScreenBox(const Node& node) {
  if (!node.window) return Rect();
  const Rect window = node.window->screen_rect();
  if (!node.control) return window;
  const double scale = node.window->manager().scale();
  const Rect& pos = node.control->pos();
  return {window.left + static_cast<int>(pos.left * scale), window.top + static_cast<int>(pos.top * scale),
          window.left + static_cast<int>(pos.right * scale), window.top + static_cast<int>(pos.bottom * scale)};
}

// Window coordinates take off the window's own corner: 116 in a window at 100 gives 16, and the
// window itself is at 0, 0. Any other kind is answered in screen coordinates.
Point AtspiBridge::Origin(const Node& node, uint32_t coords) {
  const Rect box = ScreenBox(node);
  const Rect window = node.window ? node.window->screen_rect() : Rect();
  return coords == kCoordWindow ? Point{box.left - window.left, box.top - window.top} : Point{box.left, box.top};
}

// Makes the reply, lets the branch for the interface fill it, and sends it. The helpers only
// append, so the message is sent and released in one place whatever they return.
int AtspiBridge::Answer(sd_bus_message* call, const Node& node, const std::string& interface, const std::string& member,
                        sd_bus_error* error) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r < 0) return r;
  if (interface == kAccessible) {
    r = AnswerAccessible(call, reply, node, member, error);
  } else if (interface == kApplication) {
    r = sd_bus_message_append(reply, "s", "");  // GetLocale, GetApplicationBusAddress: the bus itself
  } else if (interface == kComponent) {
    r = AnswerComponent(call, reply, node, member);
  } else if (interface == kAction) {
    r = AnswerAction(reply, node, member);
  } else if (interface == kText) {
    // A start of 0 and an end of -1 stand for the whole text. The control is not null here, since
    // Find offers Text for controls only.
    int32_t start = 0, end = -1;
    sd_bus_message_read(call, "ii", &start, &end);
    r = sd_bus_message_append(reply, "s", CodePoints(ReadableText(node.control), start, end).c_str());
  }
  // With an error set the reply is dropped and sd-bus sends the error in its place. The null bus
  // means the one the message belongs to.
  if (r >= 0 && !sd_bus_error_is_set(error)) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  // 1 tells sd-bus that the call has been dealt with; a negative number becomes an error reply.
  return r < 0 ? r : 1;
}

int AtspiBridge::AnswerAccessible(sd_bus_message* call, sd_bus_message* reply, const Node& node,
                                  const std::string& member, sd_bus_error* error) {
  // Three kinds of node: no window is the application, a window without a control is the window,
  // the rest are controls.
  const a11y::Role role = !node.window   ? a11y::Role::kApplication
                          : node.control ? a11y::RoleOf(node.control)
                                         : a11y::WindowRole(*node.window);
  int r = 0;
  if (member == "GetChildAtIndex") {
    int32_t index = -1;
    sd_bus_message_read(call, "i", &index);
    const std::vector<Node> children = ChildrenOf(node);
    // Children are worked out anew on each call, so an index from an earlier count may be out of
    // range by now.
    if (index < 0 || static_cast<size_t>(index) >= children.size()) {
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no child %d", index);
    }
    r = AppendReference(reply, children[static_cast<size_t>(index)]);
  } else if (member == "GetChildren") {
    r = sd_bus_message_open_container(reply, 'a', "(so)");
    for (const Node& child : ChildrenOf(node)) {
      // After a first failure the remaining children are skipped and the error is kept for the
      // caller.
      if (r >= 0) r = AppendReference(reply, child);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  } else if (member == "GetIndexInParent") {
    // Stays -1 for the application, and for a control its parent does not list, such as a label
    // that went into the name of its row's button.
    int32_t index = -1;
    if (node.window) {
      const std::vector<Node> siblings = ChildrenOf(node.control ? ParentOf(node) : Node{});
      for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].window == node.window && siblings[i].control == node.control) index = static_cast<int32_t>(i);
      }
    }
    r = sd_bus_message_append(reply, "i", index);
  } else if (member == "GetRelationSet") {
    r = sd_bus_message_append(reply, "a(ua(so))", 0);
  } else if (member == "GetRole") {
    r = sd_bus_message_append(reply, "u", static_cast<uint32_t>(role));
  } else if (member == "GetRoleName" || member == "GetLocalizedRoleName") {
    r = sd_bus_message_append(reply, "s", a11y::RoleName(role));
  } else if (member == "GetState") {
    a11y::StateSet states = 0;
    if (node.control) {
      // Focus is asked of the window's own manager, so each window can have a focused control.
      states = a11y::StatesOf(node.control, node.window->manager().focused());
    } else if (node.window) {
      states = a11y::Bit(a11y::kVisible) | a11y::Bit(a11y::kShowing) | a11y::Bit(a11y::kEnabled) |
               a11y::Bit(a11y::kSensitive);
      // A window that has an owner and is neither a menu nor a notification is told as modal.
      if (role == a11y::Role::kDialog) states |= a11y::Bit(a11y::kModal);
    }
    // The 64 bits go out as two 32-bit words, low word first. kCheckable is 41, so it is bit 9 of
    // the second word.
    r = sd_bus_message_append(reply, "au", 2, static_cast<uint32_t>(states), static_cast<uint32_t>(states >> 32));
  } else if (member == "GetAttributes") {
    r = sd_bus_message_append(reply, "a{ss}", 1, "toolkit", kToolkit);
  } else if (member == "GetApplication") {
    r = AppendReference(reply, Node{});
  } else if (member == "GetInterfaces") {
    // Must name the same interfaces that Find accepts, or a reader would call one that is refused.
    std::vector<const char*> names{kAccessible};
    if (!node.window) names.push_back(kApplication);
    if (node.window) names.push_back(kComponent);
    if (node.control && a11y::HasAction(node.control)) names.push_back(kAction);
    if (node.control && a11y::HasText(node.control)) names.push_back(kText);
    r = sd_bus_message_open_container(reply, 'a', "s");
    for (const char* name : names) {
      if (r >= 0) r = sd_bus_message_append(reply, "s", name);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  return r;
}

int AtspiBridge::AnswerComponent(sd_bus_message* call, sd_bus_message* reply, const Node& node,
                                 const std::string& member) {
  const Rect box = ScreenBox(node);
  int r = 0;
  uint32_t coords = 0;
  if (member == "GetExtents") {
    sd_bus_message_read(call, "u", &coords);
    const Point at = Origin(node, coords);
    r = sd_bus_message_append(reply, "(iiii)", at.x, at.y, box.width(), box.height());
  } else if (member == "GetPosition") {
    sd_bus_message_read(call, "u", &coords);
    const Point at = Origin(node, coords);
    r = sd_bus_message_append(reply, "ii", at.x, at.y);
  } else if (member == "GetSize") {
    r = sd_bus_message_append(reply, "ii", box.width(), box.height());
  } else if (member == "Contains") {
    int32_t x = 0, y = 0;
    sd_bus_message_read(call, "iiu", &x, &y, &coords);
    const Point at = Origin(node, coords);
    // The right and bottom edges are outside: a box at 10 that is 5 wide holds 10 to 14, so a
    // point on a shared edge belongs to one neighbour only.
    r = sd_bus_message_append(reply, "b", x >= at.x && y >= at.y && x < at.x + box.width() && y < at.y + box.height());
  } else if (member == "GetAccessibleAtPoint") {
    // The answer is the null reference whatever the point.
    r = sd_bus_message_append(reply, "(so)", "", kNullPath);
  } else if (member == "GetLayer") {
    r = sd_bus_message_append(reply, "u", node.control ? kLayerWidget : kLayerWindow);
  } else if (member == "GetMDIZOrder") {
    r = sd_bus_message_append(reply, "n", static_cast<int16_t>(0));
  } else if (member == "GrabFocus") {
    // A window or the application cannot take the focus this way and answers false.
    const bool takes = node.control && node.control->TakesFocus();
    if (takes) node.window->manager().SetFocus(node.control);
    r = sd_bus_message_append(reply, "b", takes);
  } else if (member == "GetAlpha") {
    r = sd_bus_message_append(reply, "d", 1.0);
  }
  return r;
}

// There is just the one action, so the index in the call is not looked at and the call is not
// passed in.
int AtspiBridge::AnswerAction(sd_bus_message* reply, const Node& node, const std::string& member) {
  int r = 0;
  if (member == "GetActions") {
    r = sd_bus_message_append(reply, "a(sss)", 1, kClick, "", "");
  } else if (member == "DoAction") {
    // Done once the answer is out: a click may open a dialog of its own.
    const std::string path = PathOf(node);
    // The task keeps the path, not the pointer: the control may be destroyed before the task runs,
    // and Resolve then finds nothing and the click is dropped.
    base::MessageLoop::current()->PostTask(FROM_HERE, [this, path] {
      const Node* now = Resolve(path.c_str());
      if (!now || !now->control) return;
      Control* control = now->control;
      // Menu elements come first, then options in a group, then plain buttons; an option is a
      // button as well and would be pressed if the last two were swapped.
      if (auto* item = dynamic_cast<CMenuElementUI*>(control)) {
        now->window->manager().SendNotify(item, "itemclick");
      } else if (auto* option = dynamic_cast<Option*>(control); option && !option->group().empty()) {
        // A choice among others: chosen, not acted on (as with the arrows).
        now->window->manager().SetFocus(option);
        option->Selected(true);
      } else if (auto* button = dynamic_cast<Button*>(control)) {
        button->Press();
      }
    });
    // True means the click was accepted, not that it has happened.
    r = sd_bus_message_append(reply, "b", true);
  } else {
    // The click has a name but no description, localized name or key binding, so those come back
    // empty.
    r = sd_bus_message_append(reply, "s", member == "GetName" ? kClick : "");
  }
  return r;
}

// Sends one object event from |control|. The body is the detail, two numbers of which the second
// is always 0, a variant and an empty property map. |type| is "s" to send |value| in the variant;
// with "i" the variant holds 0 and |value| is not used.
void AtspiBridge::Emit(Control* control, const char* member, const char* detail, int32_t detail1, const char* type,
                       const std::string& value) {
  WindowBase* window = WindowOf(control);
  if (!window) return;  // not on the screen yet
  sd_bus_message* signal = nullptr;
  // PathOf numbers the control here if no reader has asked for it yet, so the event's sender can
  // be looked up afterwards.
  if (sd_bus_message_new_signal(bus_, &signal, PathOf(window, control).c_str(), kEventObject, member) < 0) return;
  int r = sd_bus_message_append(signal, "sii", detail, detail1, 0);
  if (r >= 0) r = sd_bus_message_open_container(signal, 'v', type);
  if (r >= 0)
    r = *type == 's' ? sd_bus_message_append(signal, "s", value.c_str()) : sd_bus_message_append(signal, "i", 0);
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_message_append(signal, "a{sv}", 0);
  if (r >= 0) sd_bus_send(bus_, signal, nullptr);
  sd_bus_message_unref(signal);
}

void AtspiBridge::FocusChanged(Control* old_focus, Control* new_focus) {
  // The old control is told first, so a reader never hears of two focused controls at once.
  if (old_focus) Emit(old_focus, "StateChanged", "focused", 0, "i", std::string());
  if (new_focus) Emit(new_focus, "StateChanged", "focused", 1, "i", std::string());
}

void AtspiBridge::TextChanged(Control* control) {
  if (a11y::HasText(control)) Emit(control, "PropertyChange", "accessible-name", 0, "s", a11y::NameOf(control));
}

void AtspiBridge::SelectionChanged(Control* control) {
  // The focus plays no part in the bits read here, so null will do.
  const a11y::StateSet states = a11y::StatesOf(control, nullptr);
  // Radio buttons and check boxes are checkable and report "checked"; a list item is not and
  // reports "selected". The new value is read from the control, so this has to be called after the
  // change.
  const bool checkable = states & a11y::Bit(a11y::kCheckable);
  const bool on = states & a11y::Bit(checkable ? a11y::kChecked : a11y::kSelected);
  Emit(control, "StateChanged", checkable ? "checked" : "selected", on ? 1 : 0, "i", std::string());
}

void AtspiBridge::PageShown(Control* page) {
  // The page's first text says what the window shows now ("Connected"):
  // told as that text's name, which is what readers announce.
  for (Control* c : a11y::ChildrenOf(page)) {
    // Only the first label is told. Lists are not searched, and a page without a label sends
    // nothing.
    if (a11y::RoleOf(c) == a11y::Role::kLabel) {
      Emit(c, "PropertyChange", "accessible-name", 0, "s", a11y::NameOf(c));
      return;
    }
  }
}

void AtspiBridge::Gone(Control* control) { Forget(control); }

void AtspiBridge::WindowGone(WindowBase* window) { Forget(window); }

// Has to run before the address can be used again: a new control at the same address would
// otherwise inherit the old number, and readers would take it for the old one. A pointer that
// never got a path has no entry, and nothing happens.
void AtspiBridge::Forget(const void* key) {
  const auto it = ids_.find(key);
  if (it == ids_.end()) return;
  // nodes_ goes first because its key is read through |it|, which the next line makes invalid.
  nodes_.erase(it->second);
  ids_.erase(it);
}

}  // namespace ui
