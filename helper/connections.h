#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "helper/peer_access.h"
#include "platform/sys/helper_wire.h"

namespace base {
class MessageLoop;
}

namespace helper {

// One client connection, for as long as it lives (a descriptor number comes
// back for another connection; an id never does).
using ConnectionId = uint64_t;

// How much one caller may take of the helper.
struct ConnectionLimits {
  size_t per_user = 16;                   // connections of one uid at once
  size_t total = 256;                     // connections at once
  std::chrono::milliseconds hello{5000};  // to say hello after connecting
  size_t max_unread_bytes = 256 * 1024;   // answers and events not yet read
  int max_in_flight = 4;                  // requests being worked on
};

// The helper's socket and its client connections: who may connect and how
// many, the hello deadline, each connection's input cut into messages and
// served in turns (one message of each connection that has one, round and
// round), and its output queued and written without ever waiting for the
// client. A client that lets too much output pile up is dropped. Everything
// on the loop's thread.
class Connections {
 public:
  class Delegate {
   public:
    // One whole message of |id| (from |peer|).
    virtual void OnMessage(ConnectionId id, const Peer& peer, const std::string& message) = 0;
    // |id| is gone (closed by the client, or dropped here).
    virtual void OnDropped(ConnectionId id, const Peer& peer) = 0;

   protected:
    ~Delegate() = default;
  };

  Connections(base::MessageLoop* loop, gid_t group, Delegate* delegate, ConnectionLimits limits = {});
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Makes |path| (its folder 0750, the socket 0660, both of the group); a
  // socket left there by an earlier run is replaced, anything else is not.
  bool Listen(const std::string& path);

  // Queues |message| for |id| with copies of |fds| (the caller keeps its
  // own). Nothing happens for a connection that is gone.
  void Send(ConnectionId id, const std::string& message, const std::vector<int>& fds = {});
  // Sends |message| and closes the connection once it is written.
  void SendAndClose(ConnectionId id, const std::string& message);
  // The connection said hello: its deadline is off.
  void Greeted(ConnectionId id);
  // A request of |id| is worked on elsewhere / is answered. While too many
  // are, the connection's further requests wait (and so does the client).
  void BeginWork(ConnectionId id);
  void EndWork(ConnectionId id);
  void Drop(ConnectionId id, const char* why);
  bool Has(ConnectionId id) const { return open_.count(id) != 0; }
  size_t size() const { return open_.size(); }

 private:
  struct Outgoing {
    std::string bytes;
    std::vector<int> fds;  // ours; sent with the first byte, then closed
    size_t sent = 0;
  };
  struct Connection {
    int fd = -1;
    Peer peer;
    sys::HelperFrameReader reader;
    std::deque<Outgoing> output;
    size_t unread = 0;  // bytes queued and not yet written
    int in_flight = 0;
    bool greeted = false;
    bool closing = false;  // written out, then closed
    bool in_turn = false;  // waits in |turns_|
    short watching = 0;
  };

  void Accept();
  void PauseAccepting();
  // Answers an outsider's connection and closes it once the caller has
  // read it (closed at once when many are lingering already).
  void Refuse(int fd, const std::string& message);
  void OnEvent(ConnectionId id, short revents);
  void ReadSome(ConnectionId id, Connection& c);
  void WriteSome(ConnectionId id, Connection& c);
  // Puts |id| in line for a turn when it has a message it may hand on.
  void Queue(ConnectionId id, Connection& c);
  void ServeTurns();
  // What to watch the connection's socket for now.
  void Update(ConnectionId id, Connection& c);
  // Drops |id| from a later task (callers may be iterating).
  void DropLater(ConnectionId id, const char* why);
  size_t CountOf(uid_t uid) const;

  base::MessageLoop* loop_;
  gid_t group_;
  Delegate* delegate_;
  ConnectionLimits limits_;
  std::string path_;
  int listen_fd_ = -1;
  bool accepting_ = false;
  ConnectionId next_id_ = 1;
  std::map<ConnectionId, Connection> open_;
  std::deque<ConnectionId> turns_;
  bool turns_posted_ = false;
  int lingering_ = 0;
  // A "still alive" token for tasks posted to the loop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace helper
