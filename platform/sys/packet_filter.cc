#include "platform/sys/packet_filter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <nftables/libnftables.h>

#include <algorithm>
#include <bitset>
#include <memory>

#include "platform/sys/packet_filter_rules.h"

namespace sys::packet_filter {
namespace {

using Context = std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)>;

Context NewContext() {
  Context ctx(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
  if (ctx) {
    nft_ctx_buffer_output(ctx.get());
    nft_ctx_buffer_error(ctx.get());
  }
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
  Context ctx = NewContext();
  if (!ctx) {
    *error = "nftables cannot be used here";
    return false;
  }
  if (nft_run_cmd_from_buffer(ctx.get(), script.c_str()) == 0) return true;
  *error = Trimmed(nft_ctx_get_error_buffer(ctx.get()));
  if (error->empty()) *error = "the transaction was refused";
  return false;
}

std::string Show() {
  Context ctx = NewContext();
  if (!ctx) return std::string();
  const std::string list = "list table " + std::string(kFilterTable);
  if (nft_run_cmd_from_buffer(ctx.get(), list.c_str()) != 0) return std::string();
  return nft_ctx_get_output_buffer(ctx.get());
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
