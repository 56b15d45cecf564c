/*
 * Decides which connections get a place and which give way, within a total and a per-peer limit.
 * An entry enters through Admit, alternates between Busy and Idle, and leaves through Remove or by
 * being displaced; a displaced socket is handed back in reclaimed. perPeer_ must match the entries
 * that are not trials, so every change of peer or trial adjusts it. clock_ is a counter that only
 * gives an order, not a time.
 */
#include "web/http/conn_table.h"

namespace web {

ConnTable::Admission ConnTable::Admit(int fd, const std::string& peer) {
  Admission a;
  bool peerFull = countOf(peer) >= maxPerPeer_;
  bool trial = false;
  if (peerFull || conns_.size() >= maxAll_) {
    // A peer at its own limit may only displace its own idle connection; a full table alone lets
    // any peer's longest idle one go.
    a.reclaimed = oldestIdle(peerFull ? &peer : nullptr);
    if (a.reclaimed) {
      drop(*a.reclaimed);
    } else {
      auto oldest = peerFull ? oldestOf(peer) : std::nullopt;
      // A trial goes over the peer's limit without being counted. With a limit of 6, six busy
      // connections and an event stream as the oldest, a seventh gets in and countOf stays 6; Busy
      // decides its fate once the request is known. It still needs a free place in the table.
      trial = oldest && conns_.at(*oldest).stream && conns_.size() < maxAll_ && trialsOf(peer) < kTrialsPerPeer;
      if (!trial) return a;
    }
  }
  ++clock_;
  // fd must not be in the table any more, or the overwritten entry would stay counted in perPeer_.
  conns_[fd] = conn{.socketPeer = peer, .peer = peer, .admitted = clock_, .idleSince = clock_, .trial = trial};
  if (!trial) ++perPeer_[peer];
  a.admitted = true;
  return a;
}

ConnTable::Start ConnTable::Busy(int fd, const std::string& client, bool eventStream) {
  Start s;
  auto it = conns_.find(fd);
  if (it == conns_.end()) return s;
  conn& c = it->second;
  if (c.trial || c.peer != client) {
    // Not counted under client yet: a trial, or counted under its socket's peer.
    auto oldest = oldestOf(client);
    bool full = countOf(client) >= maxPerPeer_;
    // At the limit, only a new event stream gets in, and only by replacing the client's oldest
    // connection if that is an event stream too.
    if (full && !(eventStream && oldest && conns_.at(*oldest).stream)) {
      // This destroys the entry c refers to, so c must not be used afterwards.
      drop(fd);
      s.turn = Turn::NoRoom;
      return s;
    }
    if (full) {
      s.reclaimed = oldest;
      // Never this connection itself: a trial is skipped by oldestOf, and otherwise it still
      // counts under another peer.
      drop(*oldest);
    }
    if (c.trial) {
      // A trial was never counted, so there is no old count to take back as recount would.
      c.trial = false;
      c.peer = client;
      ++perPeer_[client];
    } else {
      recount(c, client);
    }
  }
  c.busy = true;
  c.stream = eventStream;
  s.turn = Turn::Serve;
  return s;
}

void ConnTable::Idle(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  it->second.busy = false;
  it->second.stream = false;
  it->second.idleSince = ++clock_;
  // Between requests the connection counts under its socket's peer again, as the next request may
  // come from another client.
  if (it->second.peer != it->second.socketPeer) recount(it->second, it->second.socketPeer);
}

void ConnTable::Remove(int fd) {
  // Does nothing for a socket that Admit or Busy has already dropped.
  if (conns_.contains(fd)) drop(fd);
}

std::vector<int> ConnTable::Sockets() const {
  std::vector<int> out;
  for (const auto& [fd, c] : conns_) out.push_back(fd);
  return out;
}

std::optional<int> ConnTable::oldestIdle(const std::string* peer) const {
  std::optional<int> found;
  std::uint64_t since = 0;
  for (const auto& [fd, c] : conns_) {
    // Trials are passed over, since dropping one would free no counted place for its peer.
    if (c.busy || c.trial || (peer && c.peer != *peer)) continue;
    if (!found || c.idleSince < since) {
      found = fd;
      since = c.idleSince;
    }
  }
  return found;
}

std::optional<int> ConnTable::oldestOf(const std::string& peer) const {
  std::optional<int> found;
  std::uint64_t since = 0;
  for (const auto& [fd, c] : conns_) {
    if (c.trial || c.peer != peer) continue;
    if (!found || c.admitted < since) {
      found = fd;
      since = c.admitted;
    }
  }
  return found;
}

std::size_t ConnTable::trialsOf(const std::string& peer) const {
  std::size_t n = 0;
  for (const auto& [fd, c] : conns_) n += c.trial && c.peer == peer;
  return n;
}

std::size_t ConnTable::countOf(const std::string& peer) const {
  auto it = perPeer_.find(peer);
  return it == perPeer_.end() ? 0 : it->second;
}

void ConnTable::recount(conn& c, const std::string& peer) {
  // Counts that reach zero are erased, so the map does not grow with every address ever seen.
  if (--perPeer_[c.peer] == 0) perPeer_.erase(c.peer);
  c.peer = peer;
  ++perPeer_[peer];
}

void ConnTable::drop(int fd) {
  auto it = conns_.find(fd);
  // fd must be in the table, as the lookup is not checked. A trial has no count to give back.
  if (!it->second.trial && --perPeer_[it->second.peer] == 0) perPeer_.erase(it->second.peer);
  conns_.erase(it);
}

}  // namespace web
