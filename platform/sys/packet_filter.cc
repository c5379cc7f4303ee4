/*
 * Runs nft scripts inside the process and lists the prefixes of the machine's own interfaces. Run
 * and Show share one libnftables context, made on first use and kept from then on. Both take the
 * lock before asking for it and hold it until the buffers are read, because the output and error
 * text belong to the last command run. LocalPrefixes uses neither the context nor the lock.
 */
#include "platform/sys/packet_filter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <nftables/libnftables.h>

#include <algorithm>
#include <bitset>
#include <mutex>

#include "platform/sys/packet_filter_rules.h"
#include "platform/sys/shared_library.h"

namespace sys::packet_filter {
namespace {

// One context for the process, made on first use: making one reads the
// system's symbol tables each time, which costs more than a transaction.
// Its buffers are read back after each command, under the lock.
std::mutex& ContextLock() {
  static std::mutex lock;
  return lock;
}

// libnftables, loaded with the context: a desktop user's client never
// changes the filter itself (its helper does), so its start does not load it.
struct Nft {
  int (*run_cmd_from_buffer)(nft_ctx* ctx, const char* buffer);
  const char* (*get_output_buffer)(nft_ctx* ctx);
  const char* (*get_error_buffer)(nft_ctx* ctx);
  nft_ctx* ctx;
};

const Nft* Context() {
  // The outcome is kept even when it is null: if the library or one of its symbols is absent,
  // later calls fail at once without another attempt.
  static const Nft* nft = []() -> const Nft* {
    // Static because the function pointers bound from it are used long after this lambda returns.
    static const SharedLibrary library("libnftables.so.1");
    static Nft loaded{};
    nft_ctx* (*ctx_new)(uint32_t flags);
    int (*buffer_output)(nft_ctx * ctx);
    int (*buffer_error)(nft_ctx * ctx);
    if (!library.Bind("nft_ctx_new", &ctx_new) || !library.Bind("nft_ctx_buffer_output", &buffer_output) ||
        !library.Bind("nft_ctx_buffer_error", &buffer_error) ||
        !library.Bind("nft_run_cmd_from_buffer", &loaded.run_cmd_from_buffer) ||
        !library.Bind("nft_ctx_get_output_buffer", &loaded.get_output_buffer) ||
        !library.Bind("nft_ctx_get_error_buffer", &loaded.get_error_buffer)) {
      return nullptr;
    }
    loaded.ctx = ctx_new(NFT_CTX_DEFAULT);
    if (!loaded.ctx) return nullptr;
    // Unbuffered, libnftables prints to stdout and stderr; buffered, its text can be handed to the
    // caller.
    buffer_output(loaded.ctx);
    buffer_error(loaded.ctx);
    return &loaded;
  }();
  return nft;
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The network part of |address| under |mask|, as "ADDRESS/LENGTH".
std::string PrefixOf(const sockaddr* address, const sockaddr* mask) {
  // An interface address can come without a netmask; the empty string tells the caller to pass
  // over it.
  if (!mask || mask->sa_family != address->sa_family) return std::string();
  unsigned char bytes[16] = {};
  unsigned char mask_bytes[16] = {};
  size_t size = 0;
  if (address->sa_family == AF_INET) {
    size = 4;
    std::copy_n(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr), size,
                bytes);
    std::copy_n(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr), size,
                mask_bytes);
  } else {
    size = 16;
    std::copy_n(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, size, bytes);
    std::copy_n(reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr, size, mask_bytes);
  }
  int length = 0;
  for (size_t i = 0; i < size; ++i) {
    bytes[i] &= mask_bytes[i];
    length += static_cast<int>(std::bitset<8>(mask_bytes[i]).count());
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(address->sa_family, bytes, text, sizeof(text))) return std::string();
  return std::string(text) + "/" + std::to_string(length);
}

}  // namespace

bool Run(const std::string& script, std::string* error) {
  std::lock_guard<std::mutex> lock(ContextLock());
  const Nft* nft = Context();
  if (!nft) {
    *error = "nftables cannot be used here";
    return false;
  }
  const bool done = nft->run_cmd_from_buffer(nft->ctx, script.c_str()) == 0;
  // Read back either way: the next command starts with empty buffers.
  const std::string said = Trimmed(nft->get_error_buffer(nft->ctx));
  nft->get_output_buffer(nft->ctx);
  if (done) return true;
  *error = said.empty() ? "the transaction was refused" : said;
  return false;
}

std::string Show() {
  std::lock_guard<std::mutex> lock(ContextLock());
  const Nft* nft = Context();
  if (!nft) return std::string();
  const std::string list = "list table " + std::string(kFilterTable);
  const bool done = nft->run_cmd_from_buffer(nft->ctx, list.c_str()) == 0;
  // Copied while the lock is held, as the pointer leads into the context's own buffer, which the
  // next command reuses.
  const std::string shown = nft->get_output_buffer(nft->ctx);
  nft->get_error_buffer(nft->ctx);
  // Listing a table that does not exist is an error to nft, so a missing table and a failed
  // command both come back empty.
  return done ? shown : std::string();
}

std::vector<std::string> LocalPrefixes(const std::string& except) {
  std::vector<std::string> prefixes;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return prefixes;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs also lists link-layer entries and interfaces with no address at all, and neither
    // has an IP prefix.
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || except == a->ifa_name) continue;
    const std::string prefix = PrefixOf(a->ifa_addr, a->ifa_netmask);
    if (!prefix.empty() && std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
      prefixes.push_back(prefix);
    }
  }
  freeifaddrs(list);
  return prefixes;
}

}  // namespace sys::packet_filter
