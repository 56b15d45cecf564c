// Admission of HTTP connections, so that one peer cannot starve the
// others: a cap on all connections and a smaller one on the connections
// of one peer address. A connection is idle while it waits for or reads
// a request head and busy while a request is served (an event stream is
// always busy). Under pressure the oldest idle connection, of the same
// peer when that peer is at its cap, gives way to the new one; with none
// idle the new connection is refused.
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
  ConnTable(std::size_t maxAll, std::size_t maxPerPeer) : maxAll_(maxAll), maxPerPeer_(maxPerPeer) {}

  struct Admission {
    bool admitted = false;
    std::optional<int> reclaimed;  // a connection that gave way: shut its socket down
  };
  // Enters fd of peer as idle, making room when needed.
  Admission Admit(int fd, const std::string& peer);
  // The connection starts serving a request; false when it was reclaimed.
  bool Busy(int fd);
  // The connection waits for its next request.
  void Idle(int fd);
  // The connection ended (no-op when it was reclaimed).
  void Remove(int fd);

  std::size_t Size() const { return conns_.size(); }
  std::vector<int> Sockets() const;

 private:
  struct conn {
    std::string peer;
    bool busy = false;
    std::uint64_t idleSince = 0;  // order of becoming idle
  };
  std::optional<int> oldestIdle(const std::string* peer) const;
  void drop(int fd);

  const std::size_t maxAll_;
  const std::size_t maxPerPeer_;
  std::map<int, conn> conns_;
  std::map<std::string, std::size_t> perPeer_;
  std::uint64_t clock_ = 0;
};

}  // namespace web
