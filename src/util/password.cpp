#include "util/password.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace util {
namespace {

bool sodiumReady() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password, PasswordCost cost) {
  if (!sodiumReady()) return Fail("не удалось запустить libsodium");
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (::crypto_pwhash_str_alg(out.data(), password.data(), password.size(), cost.passes, cost.memBytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Fail("не удалось вычислить хеш пароля: не хватает памяти");
  }
  return std::string(out.data());
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  // libsodium reads the hash up to its terminating zero within STRBYTES;
  // only Argon2id hashes are taken, so a hand-edited file cannot pick a weaker scheme.
  constexpr std::string_view kPrefix = "$argon2id$";
  if (!sodiumReady() || !hash.starts_with(kPrefix) || hash.size() >= crypto_pwhash_STRBYTES ||
      hash.find('\0') != std::string_view::npos) {
    return false;
  }
  std::array<char, crypto_pwhash_STRBYTES> text{};
  std::memcpy(text.data(), hash.data(), hash.size());
  return ::crypto_pwhash_str_verify(text.data(), password.data(), password.size()) == 0;
}

}  // namespace util
