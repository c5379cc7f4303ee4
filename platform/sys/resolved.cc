/*
 * Points systemd-resolved at a tunnel's DNS servers over the system bus, and undoes it. Each
 * public function opens its own connection, which closes on return. SetLink builds its four
 * messages before sending the first, so a failure to build one changes nothing. The calls then go
 * out in order and stop at the first error; what earlier ones set stays until RevertLink.
 */
#include "platform/sys/resolved.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace sys::resolved {
namespace {

constexpr char kService[] = "org.freedesktop.resolve1";
constexpr char kPath[] = "/org/freedesktop/resolve1";
constexpr char kManager[] = "org.freedesktop.resolve1.Manager";
// Every name matches it: the link's servers answer for all of them.
constexpr char kRoutingDomainAll[] = ".";
// Applies to each call: SetLink's four in turn can block the thread for about 20 seconds.
constexpr uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;
// Older resolved versions have no default-route switch; "~." alone routes.
constexpr char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

Bus OpenBus(std::string* error) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) {
    *error = std::string("no system bus: ") + std::strerror(-r);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  return Bus(bus);
}

// Sends |m| and waits for its answer; false with the bus's error text.
bool Call(sd_bus* bus, sd_bus_message* m, std::string* error, const char* tolerated = nullptr) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The timeout of 0 selects the one OpenBus set on the connection.
  const int r = sd_bus_call(bus, m, 0, &e, &reply);
  sd_bus_message_unref(reply);
  // An error named |tolerated| counts as success and leaves |error| untouched.
  const bool ok = r >= 0 || (tolerated && sd_bus_error_has_name(&e, tolerated));
  if (!ok) *error = e.message ? e.message : std::strerror(-r);
  sd_bus_error_free(&e);
  return ok;
}

Message NewCall(sd_bus* bus, const char* method) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, kService, kPath, kManager, method) < 0) return nullptr;
  return Message(m);
}

bool AppendServers(sd_bus_message* m, int ifindex, const TunnelDns& dns) {
  if (sd_bus_message_append(m, "i", ifindex) < 0 || sd_bus_message_open_container(m, 'a', "(iay)") < 0) return false;
  for (const auto& server : dns.servers) {
    const int family = server.find(':') == std::string::npos ? AF_INET : AF_INET6;
    unsigned char bytes[16];
    // Parsed before the struct is opened, so a server that is no address literal is skipped
    // without leaving a half-built entry.
    if (inet_pton(family, server.c_str(), bytes) != 1) continue;
    const size_t size = family == AF_INET ? 4 : 16;
    if (sd_bus_message_open_container(m, 'r', "iay") < 0 || sd_bus_message_append(m, "i", family) < 0 ||
        sd_bus_message_append_array(m, 'y', bytes, size) < 0 || sd_bus_message_close_container(m) < 0) {
      return false;
    }
  }
  return sd_bus_message_close_container(m) >= 0;
}

bool AppendDomains(sd_bus_message* m, int ifindex, const TunnelDns& dns) {
  if (sd_bus_message_append(m, "i", ifindex) < 0 || sd_bus_message_open_container(m, 'a', "(sb)") < 0) return false;
  for (const auto& domain : dns.domains) {
    // The 0 makes this a search domain, which may also complete short names.
    if (sd_bus_message_append(m, "(sb)", domain.c_str(), 0) < 0) return false;
  }
  // The 1 marks the entry as routing-only: it steers lookups to this link but is no search suffix.
  return sd_bus_message_append(m, "(sb)", kRoutingDomainAll, 1) >= 0 && sd_bus_message_close_container(m) >= 0;
}

}  // namespace

// Asks the bus itself who owns the name, which does not start the service as a call to it could.
// No bus counts as not running.
bool Running() {
  std::string error;
  Bus bus = OpenBus(&error);
  if (!bus) return false;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // An int, not a bool: sd-bus writes a whole int for type "b".
  int has_owner = 0;
  const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &e, &reply, "s", kService);
  if (r >= 0 && sd_bus_message_read(reply, "b", &has_owner) < 0) has_owner = 0;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&e);
  return r >= 0 && has_owner;
}

bool SetLink(int ifindex, const TunnelDns& dns, std::string* error) {
  // Declared before the messages, so it is destroyed after them.
  Bus bus = OpenBus(error);
  if (!bus) return false;
  Message servers = NewCall(bus.get(), "SetLinkDNS");
  Message domains = NewCall(bus.get(), "SetLinkDomains");
  Message route = NewCall(bus.get(), "SetLinkDefaultRoute");
  Message flush = NewCall(bus.get(), "FlushCaches");
  if (!servers || !domains || !route || !flush || !AppendServers(servers.get(), ifindex, dns) ||
      !AppendDomains(domains.get(), ifindex, dns) || sd_bus_message_append(route.get(), "ib", ifindex, 1) < 0) {
    *error = "the request to systemd-resolved could not be made";
    return false;
  }
  // Answers the open link's servers gave stay out of what the tunnel answers.
  return Call(bus.get(), servers.get(), error) && Call(bus.get(), domains.get(), error) &&
         Call(bus.get(), route.get(), error, kUnknownMethod) && Call(bus.get(), flush.get(), error, kUnknownMethod);
}

// One call drops the link's servers, domains and default route together, so it also clears up
// after a SetLink that stopped halfway.
bool RevertLink(int ifindex, std::string* error) {
  Bus bus = OpenBus(error);
  if (!bus) return false;
  Message revert = NewCall(bus.get(), "RevertLink");
  Message flush = NewCall(bus.get(), "FlushCaches");
  if (!revert || !flush || sd_bus_message_append(revert.get(), "i", ifindex) < 0) {
    *error = "the request to systemd-resolved could not be made";
    return false;
  }
  // Flushed after the revert, so that names the tunnel's servers answered are not served from the
  // cache once it is gone.
  return Call(bus.get(), revert.get(), error) && Call(bus.get(), flush.get(), error, kUnknownMethod);
}

}  // namespace sys::resolved
