/*
 * Turns layout XML into a tree of controls. BuildLayout runs one Builder, which parses the text,
 * applies a Window root's attributes and fonts to the manager, and builds the elements recursively
 * through CreateControl. Each control gets its attributes before its children, and ownership of
 * finished subtrees passes up to the caller. Problems are logged with a line number worked out
 * from the parser's byte offset.
 */
#include "platform/ui/layout_builder.h"

#include <pugixml.hpp>

#include <algorithm>
#include <vector>

#include "platform/base/logging.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint_manager.h"

namespace ui {

namespace {

// Works for a single BuildLayout call: it keeps a view of the XML and a reference to the file
// name, so both must outlive it.
class Builder {
 public:
  Builder(std::string_view xml, const std::string& file, PaintManager* manager)
      : xml_(xml), file_(file), manager_(manager) {}

  std::unique_ptr<Control> Build() {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml_.data(), xml_.size());
    if (!parsed) {
      LOG(ERROR) << file_ << ":" << Line(parsed.offset) << ": not a layout: " << parsed.description();
      return nullptr;
    }
    const pugi::xml_node root = doc.document_element();
    // With another root the manager's geometry and fonts stay untouched, so a fragment can be
    // built for a window that is already set up.
    if (std::string_view(root.name()) != "Window") return BuildControl(root);
    WindowAttributes(root);
    std::vector<std::unique_ptr<Control>> controls;
    for (const pugi::xml_node child : root.children()) {
      // Text between elements is also a child node in pugixml and is passed over.
      if (child.type() != pugi::node_element) continue;
      if (std::string_view(child.name()) == "Font") {
        AddFont(child);
      } else if (auto control = BuildControl(child)) {
        controls.push_back(std::move(control));
      }
    }
    // A lone control becomes the root itself, with no wrapper around it. With none, the plain
    // Control below is returned empty, so a Window root still gives a tree.
    if (controls.size() == 1) return std::move(controls.front());
    auto tree = std::make_unique<Control>();
    for (auto& control : controls) tree->Add(std::move(control));
    return tree;
  }

 private:
  int Line(ptrdiff_t offset) const {
    const size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)), xml_.size());
    return 1 + static_cast<int>(std::count(xml_.begin(), xml_.begin() + static_cast<ptrdiff_t>(end), '\n'));
  }

  void Complain(const pugi::xml_node& node, const std::string& what) {
    LOG(ERROR) << file_ << ":" << Line(node.offset_debug()) << ": " << what;
  }

  void WindowAttributes(const pugi::xml_node& window) {
    WindowGeometry& geometry = manager_->geometry();
    for (const pugi::xml_attribute a : window.attributes()) {
      const std::string_view name = a.name(), value = a.value();
      bool ok = true;
      if (name == "size") {
        const auto v = ParseSize(value);
        // Assigns and tests in one step: the geometry changes only for a well-formed value,
        // otherwise the earlier setting stays and the complaint follows below.
        if ((ok = v.has_value())) geometry.size = *v;
      } else if (name == "caption") {
        const auto v = ParseRect(value);
        if ((ok = v.has_value())) geometry.caption = *v;
      } else if (name == "focus") {
        geometry.focus = std::string(value);
      } else if (name == "mininfo") {
        const auto v = ParseSize(value);
        if ((ok = v.has_value())) {
          geometry.min_size = *v;
          // The flag goes up only together with a parsed size, so a malformed "mininfo" does not
          // turn on a minimum.
          geometry.has_min_size = true;
        }
      } else {
        Complain(window, "Window has no attribute \"" + std::string(name) + "\"");
        continue;
      }
      if (!ok) Complain(window, "Window: bad " + std::string(name) + " \"" + std::string(value) + "\"");
    }
  }

  // A font is added whole or not at all: the first bad attribute returns before the manager is
  // reached, unlike controls, which survive a bad attribute.
  void AddFont(const pugi::xml_node& node) {
    Font font;
    // Negative ids are refused below, so -1 after the loop can only mean that no id was given.
    int id = -1;
    bool is_default = false;
    for (const pugi::xml_attribute a : node.attributes()) {
      const std::string_view name = a.name(), value = a.value();
      std::optional<bool> flag;
      if (name == "id") {
        const auto v = ParseInt(value);
        if (!v || *v < 0) return Complain(node, "Font: bad id \"" + std::string(value) + "\"");
        id = *v;
      } else if (name == "name") {
        font.family = std::string(value);
      } else if (name == "size") {
        const auto v = ParseInt(value);
        if (!v || *v <= 0) return Complain(node, "Font: bad size \"" + std::string(value) + "\"");
        font.size = *v;
      } else if (name == "bold" && (flag = ParseBool(value))) {
        // The value is parsed inside the condition. For bold="yes" the flag is empty, the
        // remaining branches don't match either, and the final else reports the attribute.
        font.bold = *flag;
      } else if (name == "underline" && (flag = ParseBool(value))) {
        font.underline = *flag;
      } else if (name == "default" && (flag = ParseBool(value))) {
        is_default = *flag;
      } else {
        return Complain(node, "Font: bad attribute " + std::string(name) + "=\"" + std::string(value) + "\"");
      }
    }
    if (id < 0) return Complain(node, "Font without an id");
    manager_->AddFont(id, std::move(font), is_default);
  }

  std::unique_ptr<Control> BuildControl(const pugi::xml_node& node) {
    auto control = CreateControl(node.name());
    if (!control) {
      Complain(node, "unknown control <" + std::string(node.name()) + ">");
      // Returning before the children are visited leaves out the element's whole subtree; the
      // parent then goes on with the next sibling.
      return nullptr;
    }
    for (const pugi::xml_attribute a : node.attributes()) {
      // A refused attribute is only logged, and the loop carries on with the others.
      if (!control->SetAttribute(a.name(), a.value())) {
        Complain(node, std::string(node.name()) + ": bad attribute " + a.name() + "=\"" + a.value() + "\"");
      }
    }
    for (const pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (auto built = BuildControl(child)) control->Add(std::move(built));
    }
    return control;
  }

  std::string_view xml_;
  const std::string& file_;
  PaintManager* manager_;
};

}  // namespace

// Names are matched exactly, including case. A control class must have an entry here before a
// layout can use it.
std::unique_ptr<Control> CreateControl(std::string_view element) {
  if (element == "Control") return std::make_unique<Control>();
  if (element == "Label") return std::make_unique<Label>();
  if (element == "Text") return std::make_unique<Text>();
  if (element == "Button") return std::make_unique<Button>();
  if (element == "Option") return std::make_unique<Option>();
  if (element == "CheckBox") return std::make_unique<CheckBox>();
  if (element == "Progress") return std::make_unique<Progress>();
  if (element == "Edit") return std::make_unique<Edit>();
  if (element == "AnimatedImage") return std::make_unique<AnimatedImage>();
  // Both layout elements share one class; the constructor argument picks the direction.
  if (element == "VerticalLayout") return std::make_unique<Layout>(true);
  if (element == "HorizontalLayout") return std::make_unique<Layout>(false);
  if (element == "TabLayout") return std::make_unique<TabLayout>();
  if (element == "Menu") return std::make_unique<CMenuUI>();
  if (element == "MenuElement") return std::make_unique<CMenuElementUI>();
  return nullptr;
}

std::unique_ptr<Control> BuildLayout(std::string_view xml, const std::string& file, PaintManager* manager) {
  return Builder(xml, file, manager).Build();
}

}  // namespace ui
