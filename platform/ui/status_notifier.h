#pragma once

#include <cairo.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace ui {

// One entry of the tray icon's menu as the desktop shows it.
struct TrayMenuItem {
  int id;  // above 0
  std::string label;
};

// The tray icon as a StatusNotifierItem on the session bus (sd-bus), with
// its menu as a com.canonical.dbusmenu object: how current desktops show
// application icons. Registers with the desktop's watcher, and again when
// the watcher restarts. UI thread only (the bus is served by the UI loop).
class StatusNotifierItem {
 public:
  class Listener {
   public:
    virtual void OnActivate(Point at) = 0;
    virtual void OnContextMenu(Point at) = 0;
    virtual void OnMenuItem(int id) = 0;

   protected:
    ~Listener() = default;
  };

  // Null without a session bus or a watcher on it.
  static std::unique_ptr<StatusNotifierItem> Create(Listener* listener);
  ~StatusNotifierItem();

  // |image| ARGB32; the tooltip's title and text.
  void SetIcon(cairo_surface_t* image, const std::string& tooltip);
  void SetMenu(std::vector<TrayMenuItem> items);
  const std::string& service() const { return service_; }
  bool registered() const { return registered_; }

  // sd-bus callbacks (public for the vtables).
  static int GetItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                             sd_bus_error*);
  static int GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                             sd_bus_error*);
  static int OnItemMethod(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnGetLayout(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnGetGroupProperties(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnMenuEvent(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnEventGroup(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnAboutToShow(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnAboutToShowGroup(sd_bus_message* call, void* self, sd_bus_error*);
  static int OnWatcherChanged(sd_bus_message* signal, void* self, sd_bus_error*);
  static int OnRegistered(sd_bus_message* reply, void* self, sd_bus_error*);

 private:
  StatusNotifierItem(sd_bus* bus, Listener* listener);
  void Register();
  void SendRegistration();
  int AppendItem(sd_bus_message* reply, int id);
  void Clicked(int id);

  sd_bus* bus_;
  Listener* listener_;
  std::string service_;
  std::vector<sd_bus_slot*> slots_;
  std::vector<uint8_t> pixels_;  // ARGB32, network byte order, not premultiplied
  int width_ = 0, height_ = 0;
  std::string tooltip_;
  std::vector<TrayMenuItem> menu_;
  uint32_t menu_revision_ = 1;
  bool registered_ = false;
  int register_attempts_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Tells, on the UI loop, when a StatusNotifierItem watcher takes its name
// on the session bus: a panel that starts (or restarts) after the client.
class WatcherAppearance {
 public:
  // Null without a session bus.
  static std::unique_ptr<WatcherAppearance> Create(std::function<void()> appeared);
  ~WatcherAppearance();

  static int OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*);

 private:
  explicit WatcherAppearance(std::function<void()> appeared) : appeared_(std::move(appeared)) {}

  std::function<void()> appeared_;
  sd_bus_slot* slot_ = nullptr;
  // The posted call may find this gone (its callee may end it).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
