// Password hashes: a salted Argon2id hash in libsodium's text form
// ("$argon2id$v=19$m=…,t=…,p=1$salt$hash"), which carries its own cost, so
// a hash made with any cost verifies the same way. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// Argon2id passes over memBytes of memory.
struct PasswordCost {
  unsigned long long passes;
  std::size_t memBytes;
};

// One verification takes about 25 ms on a desktop x86 core and 0.1–0.2 s
// on a small ARM board (README); the memory stays small enough for that board.
inline constexpr PasswordCost kPasswordCost{2, std::size_t{8} << 20};

// The hash of password with a fresh random salt.
Result<std::string> HashPassword(std::string_view password, PasswordCost cost = kPasswordCost);

// True only when hash is a well-formed Argon2id hash of password; any
// other text, however long or malformed, is simply false.
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace util
