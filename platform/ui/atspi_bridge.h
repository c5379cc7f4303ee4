#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/accessible.h"
#include "platform/ui/geometry.h"

namespace ui {

class Control;
class WindowBase;

// The kit's windows on the session's accessibility bus (AT-SPI2), where
// screen readers look: the application object, each shown window and the
// controls a reader sees (accessible), with their roles, names, states,
// places on the screen, click action and text, and the events of focus,
// selection and text changes. Spoken directly over sd-bus, served by the UI
// loop. Nothing happens without a session bus, without an accessibility
// bus on it, or with NO_AT_BRIDGE=1 (the desktop's switch for it).
class AtspiBridge : public a11y::Observer {
 public:
  // Asks the session bus for the accessibility bus, without waiting; the
  // bridge comes up when it answers. |name|: the application's name.
  static void Start(const std::string& name);

  // a11y::Observer.
  void FocusChanged(Control* old_focus, Control* new_focus) override;
  void TextChanged(Control* control) override;
  void SelectionChanged(Control* control) override;
  void Gone(Control* control) override;
  void PageShown(Control* page) override;
  void WindowGone(WindowBase* window) override;

  // What an object path stands for: the application (both null), a window
  // (control null) or a control of it.
  struct Node {
    WindowBase* window = nullptr;
    Control* control = nullptr;
  };
  // sd-bus callbacks (public for the vtables).
  static int Find(sd_bus*, const char* path, const char* interface, void* self, void** found, sd_bus_error*);
  static int GetProperty(sd_bus*, const char* path, const char* interface, const char* property, sd_bus_message* reply,
                         void* self, sd_bus_error*);
  static int SetId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* self, sd_bus_error*);
  static int OnMethod(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnEmptyCache(sd_bus_message* call, void*, sd_bus_error*);

 private:
  AtspiBridge(sd_bus* bus, std::string name);
  static int OnAddress(sd_bus_message* reply, void*, sd_bus_error*);
  static int OnEmbedded(sd_bus_message* reply, void* self, sd_bus_error*);

  // The node of |path|, when what it stands for is still there.
  const Node* Resolve(const char* path);
  std::string PathOf(const Node& node);
  std::string PathOf(WindowBase* window, Control* control);
  WindowBase* WindowOf(Control* control) const;
  std::vector<Node> ChildrenOf(const Node& node);
  Node ParentOf(const Node& node);
  int AppendReference(sd_bus_message* message, const Node& node);
  // A method call's answer, by interface; an error in |error|.
  int Answer(sd_bus_message* call, const Node& node, const std::string& interface, const std::string& member,
             sd_bus_error* error);
  int AnswerAccessible(sd_bus_message* call, sd_bus_message* reply, const Node& node, const std::string& member,
                       sd_bus_error* error);
  int AnswerComponent(sd_bus_message* call, sd_bus_message* reply, const Node& node, const std::string& member);
  int AnswerAction(sd_bus_message* reply, const Node& node, const std::string& member);
  // Where the node is, in device pixels on the screen; its top-left corner
  // on the screen or (|coords| 1) in its window.
  static Rect ScreenBox(const Node& node);
  static Point Origin(const Node& node, uint32_t coords);
  // The node of a window or control that went away.
  void Forget(const void* key);
  void Emit(Control* control, const char* member, const char* detail, int32_t detail1, const char* type,
            const std::string& value);

  sd_bus* bus_;
  std::string name_;
  std::string unique_name_;
  int32_t id_ = 0;  // the registry's number for the application
  uint64_t next_id_ = 1;
  std::map<uint64_t, Node> nodes_;
  std::map<const void*, uint64_t> ids_;  // window or control → its node
  Node application_;
};

}  // namespace ui
