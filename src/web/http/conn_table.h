// Admission of HTTP connections, so that one peer cannot starve the
// others: a cap on all connections and a smaller one on the connections
// of one peer address. A connection is idle while it waits for or reads
// a request (head and body) and busy while a request is served (an event
// stream is busy until it ends). Under pressure the oldest idle
// connection, of the same peer when that peer is at its cap, gives way to
// the new one. A peer at its cap with none idle whose oldest connection is
// an event stream may still open a few connections on trial: one that
// turns out to be an event stream takes the place of the peer's oldest
// stream (a reloaded page leaves its old stream behind), any other is
// refused. With no room at all the new connection is refused.
//
// A connection is admitted under its socket's peer; once its request head
// is read it counts under the request's client, which differs when a proxy
// on this machine forwards it, and it returns to its peer when idle again.
// A client at its cap is then treated as a peer at its cap would be: a new
// stream takes the place of its oldest stream, anything else finds no room.
//
// Not synchronised: the HTTP service holds its lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace web {

class ConnTable {
 public:
  // Connections of one peer on trial at once, beyond its cap.
  static constexpr std::size_t kTrialsPerPeer = 8;

  ConnTable(std::size_t maxAll, std::size_t maxPerPeer) : maxAll_(maxAll), maxPerPeer_(maxPerPeer) {}

  struct Admission {
    bool admitted = false;
    std::optional<int> reclaimed;  // a connection that gave way: shut its socket down
  };
  // Enters fd of peer as idle, making room when needed.
  Admission Admit(int fd, const std::string& peer);

  enum class Turn {
    Serve,   // serve the request
    Gone,    // the connection gave way meanwhile; its socket is shut down
    NoRoom,  // a connection on trial that is not an event stream: refuse it
  };
  struct Start {
    Turn turn = Turn::Gone;
    std::optional<int> reclaimed;  // a stream that gave way: shut its socket down
  };
  // The connection's request, from client, was read and is to be served.
  Start Busy(int fd, const std::string& client, bool eventStream);
  // The connection waits for its next request.
  void Idle(int fd);
  // The connection ended (no-op when it was reclaimed).
  void Remove(int fd);

  std::size_t Size() const { return conns_.size(); }
  std::vector<int> Sockets() const;

 private:
  struct conn {
    std::string socketPeer;
    std::string peer;             // what it counts under: its client while busy, else socketPeer
    std::uint64_t admitted = 0;   // order of admission
    std::uint64_t idleSince = 0;  // order of becoming idle
    bool busy = false;
    bool stream = false;
    bool trial = false;  // beyond the peer's cap, not counted in perPeer_
  };
  std::optional<int> oldestIdle(const std::string* peer) const;
  // The peer's oldest connection, trials aside.
  std::optional<int> oldestOf(const std::string& peer) const;
  std::size_t trialsOf(const std::string& peer) const;
  std::size_t countOf(const std::string& peer) const;
  // Moves a counted connection's place to another peer.
  void recount(conn& c, const std::string& peer);
  void drop(int fd);

  const std::size_t maxAll_;
  const std::size_t maxPerPeer_;
  std::map<int, conn> conns_;
  std::map<std::string, std::size_t> perPeer_;
  std::uint64_t clock_ = 0;
};

}  // namespace web
