#include "platform/sys/packet_filter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <nftables/libnftables.h>

#include <algorithm>
#include <bitset>
#include <mutex>

#include "platform/sys/packet_filter_rules.h"

namespace sys::packet_filter {
namespace {

// One context for the process, made on first use: making one reads the
// system's symbol tables each time, which costs more than a transaction.
// Its buffers are read back after each command, under the lock.
std::mutex& ContextLock() {
  static std::mutex lock;
  return lock;
}

nft_ctx* Context() {
  static nft_ctx* ctx = [] {
    nft_ctx* made = nft_ctx_new(NFT_CTX_DEFAULT);
    if (made) {
      nft_ctx_buffer_output(made);
      nft_ctx_buffer_error(made);
    }
    return made;
  }();
  return ctx;
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The network part of |address| under |mask|, as "ADDRESS/LENGTH".
std::string PrefixOf(const sockaddr* address, const sockaddr* mask) {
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
  nft_ctx* ctx = Context();
  if (!ctx) {
    *error = "nftables cannot be used here";
    return false;
  }
  const bool done = nft_run_cmd_from_buffer(ctx, script.c_str()) == 0;
  // Read back either way: the next command starts with empty buffers.
  const std::string said = Trimmed(nft_ctx_get_error_buffer(ctx));
  nft_ctx_get_output_buffer(ctx);
  if (done) return true;
  *error = said.empty() ? "the transaction was refused" : said;
  return false;
}

std::string Show() {
  std::lock_guard<std::mutex> lock(ContextLock());
  nft_ctx* ctx = Context();
  if (!ctx) return std::string();
  const std::string list = "list table " + std::string(kFilterTable);
  const bool done = nft_run_cmd_from_buffer(ctx, list.c_str()) == 0;
  const std::string shown = nft_ctx_get_output_buffer(ctx);
  nft_ctx_get_error_buffer(ctx);
  return done ? shown : std::string();
}

std::vector<std::string> LocalPrefixes(const std::string& except) {
  std::vector<std::string> prefixes;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return prefixes;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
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
