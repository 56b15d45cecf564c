// Slows down password guessing: a peer (the client network the caller
// names, see GuessingNetwork) with maxFailures failed logins within one
// window is refused until the window that began with the first of them is
// over. A login it is refused does not count. A policy
// with no I/O: it takes the moments and returns how long to wait.
//
// Not synchronised: Access holds its lock around every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace web {

class LoginLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // Peers remembered at once; the one whose last failure is oldest is forgotten first.
  static constexpr std::size_t kMaxPeers = 4096;

  LoginLimit(std::size_t maxFailures, std::chrono::milliseconds window) : maxFailures_(maxFailures), window_(window) {}

  // How long peer must wait before it may try again, rounded up to whole
  // seconds; zero when it may try now.
  std::chrono::seconds Wait(const std::string& peer, Clock::time_point now);
  void Failed(const std::string& peer, Clock::time_point now);
  // A right password clears the peer's record.
  void Succeeded(const std::string& peer) { failures_.erase(peer); }

 private:
  // Drops the failures of peer that lie a whole window back.
  void forgetOld(std::deque<Clock::time_point>& times, Clock::time_point now) const;

  const std::size_t maxFailures_;
  const std::chrono::milliseconds window_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace web
