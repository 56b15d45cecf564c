/*
 * Keeps the live sessions in a small unordered vector that is scanned linearly. Open and Use first
 * drop what has expired, so there is no timer.
 */
#include "web/http/sessions.h"

#include <sodium.h>

#include <algorithm>

namespace web {

std::string Sessions::Open(clock::time_point now) {
  // Done before the count, so that an expired session does not cost a live one its place.
  dropExpired(now);
  if (open_.size() >= kMaxSessions) {
    open_.erase(std::min_element(open_.begin(), open_.end(),
                                 [](const session& a, const session& b) { return a.lastUse < b.lastUse; }));
  }
  session s{{}, now};
  ::randombytes_buf(s.id.data(), s.id.size());
  open_.push_back(s);
  // Two digits for each of the 32 bytes plus the terminating null that sodium_bin2hex writes: 65
  // characters.
  std::array<char, 2 * std::tuple_size_v<token> + 1> hex{};
  ::sodium_bin2hex(hex.data(), hex.size(), s.id.data(), s.id.size());
  return std::string(hex.data());
}

bool Sessions::Use(std::string_view text, clock::time_point now) {
  dropExpired(now);
  session* s = find(text);
  if (s == nullptr) return false;
  s->lastUse = now;
  return true;
}

void Sessions::Close(std::string_view text) {
  // The pointer from find is turned into an index; it is valid only until the vector changes.
  if (session* s = find(text)) open_.erase(open_.begin() + (s - open_.data()));
}

void Sessions::dropExpired(clock::time_point now) {
  // A session idle for exactly the idle time is already expired.
  std::erase_if(open_, [&](const session& s) { return now - s.lastUse >= idle_; });
}

Sessions::session* Sessions::find(std::string_view text) {
  token presented{};
  std::size_t length = 0;
  const char* end = nullptr;
  if (text.size() != 2 * presented.size() ||
      ::sodium_hex2bin(presented.data(), presented.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
      length != presented.size()) {
    return nullptr;
  }
  session* found = nullptr;
  // Every live token is compared, each in constant time, so the time taken
  // says nothing of how close a guess came.
  for (auto& s : open_) {
    if (::sodium_memcmp(s.id.data(), presented.data(), presented.size()) == 0) found = &s;
  }
  return found;
}

}  // namespace web
