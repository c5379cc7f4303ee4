/*
 * Ties the far end of a local TCP connection to a process by its socket inode. The connection's
 * two addresses are put into the kernel's text form and looked up in the TCP table, and the inode
 * found there is then sought among the links in the process's fd folder. A step that fails yields
 * false, so an owner that can't be proved counts as not the owner.
 */
#include "platform/sys/socket_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace sys {
namespace {

// "0100007F:1F90" as /proc/net/tcp writes an IPv4 address and port.
std::string ProcAddress(const sockaddr_in& a) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
  return text;
}

// The inode of the socket whose local end is |local| and remote end |remote|.
std::string SocketInode(const std::string& local, const std::string& remote) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    char l[64], r[64];
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line.c_str(), " %*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", l, r, &inode) != 3) continue;
    // Inode 0 names no open socket, so such a row can't lead to a holder.
    if (local == l && remote == r && inode != 0) return std::to_string(inode);
  }
  return std::string();
}

}  // namespace

bool PeerSocketHeldBy(int fd, pid_t pid) {
  if (pid <= 0) return false;
  sockaddr_in ours{}, peer{};
  socklen_t len = sizeof ours;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0 || ours.sin_family != AF_INET) return false;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
  // The peer goes first: the row wanted is the far end's own, where its address is the local one.
  // Our end's row has the two swapped and another inode.
  const std::string inode = SocketInode(ProcAddress(peer), ProcAddress(ours));
  if (inode.empty()) return false;
  const std::string wanted = "socket:[" + inode + "]";
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fd_dir.c_str());
  if (!dir) return false;
  bool held = false;
  while (dirent* e = readdir(dir)) {
    char target[64];
    const std::string link = fd_dir + "/" + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && wanted == std::string(target, static_cast<size_t>(n))) {
      held = true;
      break;
    }
  }
  closedir(dir);
  return held;
}

}  // namespace sys
