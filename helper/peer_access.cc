/*
 * Asks the kernel who holds the other end of a Unix socket and decides from that whether they are
 * admitted.
 */
#include "helper/peer_access.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

std::optional<Peer> PeerOf(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  Peer peer{cred.uid, cred.gid, cred.pid, {}};
  std::vector<gid_t> groups(64);
  length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
    if (errno != ERANGE) return std::nullopt;
    // On ERANGE the kernel has set length to the bytes needed: 100 groups give 400, so 100
    // entries.
    groups.resize(length / sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return std::nullopt;
  }
  // Drops the unfilled zero entries, which would otherwise count as membership of group 0.
  groups.resize(length / sizeof(gid_t));
  peer.groups = std::move(groups);
  return peer;
}

bool MayUseHelper(const Peer& peer, gid_t group) {
  return peer.uid == 0 || peer.gid == group ||
         std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}
