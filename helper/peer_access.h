#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

// Who is at the other end of a Unix socket, as the kernel says.
struct Peer {
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

std::optional<Peer> PeerOf(int fd);

// Root, or a member (primary or supplementary) of |group|.
bool MayUseHelper(const Peer& peer, gid_t group);
