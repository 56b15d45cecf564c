/*
 * Keeps the times of each peer's recent failed logins in order, so the front one decides when the
 * peer may try again; expired times are dropped before the rest are counted or added to.
 */
#include "web/http/login_limit.h"

#include <algorithm>

namespace web {

void LoginLimit::forgetOld(std::deque<Clock::time_point>& times, Clock::time_point now) const {
  while (!times.empty() && now - times.front() >= window_) times.pop_front();
}

std::chrono::seconds LoginLimit::Wait(const std::string& peer, Clock::time_point now) {
  auto it = failures_.find(peer);
  if (it == failures_.end()) return std::chrono::seconds(0);
  forgetOld(it->second, now);
  if (it->second.size() < maxFailures_) return std::chrono::seconds(0);
  // With a window of 60 s and a first failure 59.5 s ago, the 0.5 s left becomes 1, not zero.
  auto left = it->second.front() + window_ - now;
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void LoginLimit::Failed(const std::string& peer, Clock::time_point now) {
  // Only a new peer can make the map grow, so a known one evicts nobody.
  if (!failures_.contains(peer) && failures_.size() >= kMaxPeers) {
    auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
      auto last = [](const auto& entry) { return entry.second.empty() ? Clock::time_point{} : entry.second.back(); };
      return last(a) < last(b);
    });
    failures_.erase(oldest);
  }
  auto& times = failures_[peer];
  forgetOld(times, now);
  times.push_back(now);
}

}  // namespace web
