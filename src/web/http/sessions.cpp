/*
 * Holds the open sessions in a vector and finds them by their presented token. Open and Use first
 * drop what has expired at the time the caller passes; Close and Ends take no time and leave
 * expiry alone. A session's stop is requested before it is erased, so holders of the token from
 * Ends learn of it.
 */
#include "web/http/sessions.h"

#include <sodium.h>

#include <algorithm>

namespace web {
namespace {

constexpr auto kByLastUse = [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; };

}  // namespace

std::string Sessions::Open(Clock::time_point now) {
  DropExpired(now);
  if (open_.size() >= kMaxSessions) {
    auto oldest = std::min_element(open_.begin(), open_.end(), kByLastUse);
    oldest->ended.request_stop();
    open_.erase(oldest);
  }
  Session s{{}, now, {}};
  ::randombytes_buf(s.id.data(), s.id.size());
  open_.push_back(s);
  // 2 * 32 + 1 = 65 characters: 64 digits and the terminating zero, at which the returned string
  // ends.
  std::array<char, 2 * std::tuple_size_v<Token> + 1> hex{};
  ::sodium_bin2hex(hex.data(), hex.size(), s.id.data(), s.id.size());
  return std::string(hex.data());
}

bool Sessions::Use(std::string_view text, Clock::time_point now) {
  DropExpired(now);
  Session* s = find(text);
  if (s == nullptr) return false;
  s->lastUse = now;
  return true;
}

void Sessions::Close(std::string_view text) {
  if (Session* s = find(text)) {
    s->ended.request_stop();
    // s points into the vector, so the difference is its index; after the erase s must not be
    // used.
    open_.erase(open_.begin() + (s - open_.data()));
  }
}

std::optional<std::stop_token> Sessions::Ends(std::string_view text) {
  Session* s = find(text);
  if (s == nullptr) return std::nullopt;
  return s->ended.get_token();
}

void Sessions::DropExpired(Clock::time_point now) {
  std::erase_if(open_, [&](Session& s) {
    // A session idle for exactly idle_ is expired, so a caller that wakes at NextExpiry does find
    // it due.
    if (now - s.lastUse < idle_) return false;
    s.ended.request_stop();
    return true;
  });
}

std::optional<Sessions::Clock::time_point> Sessions::NextExpiry() const {
  if (open_.empty()) return std::nullopt;
  auto oldest = std::min_element(open_.begin(), open_.end(), kByLastUse);
  return oldest->lastUse + idle_;
}

Sessions::Session* Sessions::find(std::string_view text) {
  Token presented{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Since end is passed, sodium_hex2bin stops at a non-hex character without reporting an error;
  // the check of length then refuses the shortened token.
  if (text.size() != 2 * presented.size() ||
      ::sodium_hex2bin(presented.data(), presented.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
      length != presented.size()) {
    return nullptr;
  }
  Session* found = nullptr;
  // Every live token is compared, each in constant time, so the time taken
  // says nothing of how close a guess came.
  for (auto& s : open_) {
    if (::sodium_memcmp(s.id.data(), presented.data(), presented.size()) == 0) found = &s;
  }
  return found;
}

}  // namespace web
