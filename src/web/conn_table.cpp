/*
 * Keeps connections by descriptor beside a count per peer, which Admit and drop change together.
 * Admission and each return to idle draw a fresh clock_ number, so the smallest among idle
 * connections marks the longest wait. A reclaimed descriptor leaves the table at once, which is
 * how Busy can later report it as gone.
 */
#include "web/conn_table.h"

namespace web {

ConnTable::Admission ConnTable::Admit(int fd, const std::string& peer) {
  Admission a;
  bool peerFull = perPeer_[peer] >= maxPerPeer_;
  if (peerFull || conns_.size() >= maxAll_) {
    a.reclaimed = oldestIdle(peerFull ? &peer : nullptr);
    if (!a.reclaimed) {
      // The lookup above created a zero entry for an unknown peer; a refusal must not leave it
      // behind.
      if (perPeer_[peer] == 0) perPeer_.erase(peer);
      return a;
    }
    drop(*a.reclaimed);
  }
  conns_[fd] = conn{peer, false, ++clock_};
  ++perPeer_[peer];
  a.admitted = true;
  return a;
}

bool ConnTable::Busy(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return false;
  it->second.busy = true;
  return true;
}

void ConnTable::Idle(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  it->second.busy = false;
  it->second.idleSince = ++clock_;
}

void ConnTable::Remove(int fd) {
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
    if (c.busy || (peer && c.peer != *peer)) continue;
    if (!found || c.idleSince < since) {
      found = fd;
      since = c.idleSince;
    }
  }
  return found;
}

// Requires fd to be in the table, as the iterator is used unchecked.
void ConnTable::drop(int fd) {
  auto it = conns_.find(fd);
  if (--perPeer_[it->second.peer] == 0) perPeer_.erase(it->second.peer);
  conns_.erase(it);
}

}  // namespace web
