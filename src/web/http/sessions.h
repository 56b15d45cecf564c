// The sessions of a service with a password: random 256-bit tokens, each
// alive until it has gone unused for the idle time, held in memory only,
// so a restart ends them all. A presented token is compared with every
// live one in constant time. Each session carries its end, raised when
// it is closed, expires or gives way, so that answers still running under
// it (an event stream) end with it.
//
// Not synchronised: Access holds its lock around every call.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many sessions live; the least recently used gives way.
  static constexpr std::size_t kMaxSessions = 256;

  explicit Sessions(std::chrono::milliseconds idle) : idle_(idle) {}

  // A new session; its token as 64 hex digits.
  std::string Open(Clock::time_point now);
  // True when token names a live session, whose idle time starts anew.
  bool Use(std::string_view token, Clock::time_point now);
  // Ends the session of token, if there is one.
  void Close(std::string_view token);
  // The end of token's live session, which this does not count as a use.
  std::optional<std::stop_token> Ends(std::string_view token);
  // Ends the sessions unused for the idle time.
  void DropExpired(Clock::time_point now);
  // When the next session expires unless used again; none without sessions.
  std::optional<Clock::time_point> NextExpiry() const;

 private:
  using Token = std::array<unsigned char, 32>;
  struct Session {
    Token id;
    Clock::time_point lastUse;
    std::stop_source ended;
  };

  // The live session with this token, or null.
  Session* find(std::string_view text);

  const std::chrono::milliseconds idle_;
  std::vector<Session> open_;
};

}  // namespace web
