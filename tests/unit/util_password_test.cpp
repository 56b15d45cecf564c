// Password hashes and their check, with the inputs an attacker controls:
// the password of a login and, through a hand-edited file, the hash.
#include <gtest/gtest.h>

#include <string>

#include "util/password.h"

namespace {

// The least work libsodium allows: these tests are about the answers, not the cost.
constexpr util::PasswordCost kCheap{1, 8192};

}  // namespace

// The argon2id text carries its own salt, so two hashes of one password differ. A match can
// therefore only be asked of VerifyPassword, never found by comparing hashes.
TEST(Password, VerifiesOnlyTheSamePassword) {
  auto hash = util::HashPassword("секрет", kCheap);
  ASSERT_TRUE(hash) << hash.error().Message();
  EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
  EXPECT_EQ(hash->find("секрет"), std::string::npos);
  EXPECT_TRUE(util::VerifyPassword(*hash, "секрет"));
  auto again = util::HashPassword("секрет", kCheap);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *hash) << "every hash has a salt of its own";

  const std::string megabyte(1 << 20, 'x');
  // Near misses come first: another case, a trailing space, a trailing zero byte. The length 13 is
  // six Cyrillic letters of two bytes each plus that zero, which a check reading C strings would
  // not see.
  const std::string hostile[] = {"", "Секрет", "секрет ", std::string("секрет\0", 13), "\xff\xfe\xc0\xaf", megabyte};
  for (const auto& password : hostile) {
    EXPECT_FALSE(util::VerifyPassword(*hash, password)) << password.size();
  }
}

// Passwords are plain bytes: ill-formed UTF-8, a zero in the middle and a megabyte of 0xff are
// hashed as they are.
TEST(Password, HostilePasswordsHashAndVerify) {
  const std::string megabyte(1 << 20, '\xff');
  for (const std::string& password : {std::string("\xc3\x28\xa0\xa1"), std::string("a\0b", 3), megabyte}) {
    auto hash = util::HashPassword(password, kCheap);
    ASSERT_TRUE(hash) << hash.error().Message();
    EXPECT_TRUE(util::VerifyPassword(*hash, password)) << password.size();
    EXPECT_FALSE(util::VerifyPassword(*hash, "")) << password.size();
  }
}

TEST(Password, MalformedHashesNeverVerify) {
  // The good hash is of the empty password, and the rows below are checked with the empty password
  // too. The damaged copies are thus refused for their hash, not for a wrong password.
  auto good = util::HashPassword("", kCheap);
  ASSERT_TRUE(good);
  EXPECT_TRUE(util::VerifyPassword(*good, ""));
  auto scrypt = std::string("$7$C6..../....SodiumChloride$kBGj9fHznVYFQMEn/qDCfrDevf9YDtcDdKvEqHJLV8D");
  const std::string hostile[] = {
      "",
      "$argon2id$",
      *good + "x",
      good->substr(0, good->size() - 1),
      std::string(1 << 20, '$'),
      "$argon2id$" + std::string(1 << 20, 'a'),
      std::string(*good).insert(12, 1, '\0'),
      "$argon2i$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA",
      scrypt,
      "\xff\xfe\xfd",
  };
  for (const auto& hash : hostile) {
    // Cut to 80 characters, since some rows are a megabyte long.
    EXPECT_FALSE(util::VerifyPassword(hash, "")) << hash.substr(0, 80);
  }
}
