/*
 * Sends a number through a chain of small helpers and checks that a failure at the bottom arrives
 * at the top, unchanged through TRY and TRY_ASSIGN and with added context through Fail.
 */
#include <gtest/gtest.h>

#include <memory>

#include "util/error.h"

namespace {

// Carries the refused number as typed data, so a test can tell which call failed without parsing
// the message.
struct Refusal : util::ErrorDetail {
  explicit Refusal(int value) : code(value) {}
  int code;
};

util::Result<int> parsePositive(int n) {
  if (n <= 0) return util::Fail(util::Error::WithDetail("не положительное", std::make_shared<Refusal>(n)));
  return n;
}

util::Result<int> doubled(int n) {
  TRY_ASSIGN(int v, parsePositive(n));
  return v * 2;
}

util::Status check(int n) {
  // Only the failure matters here: the doubled value is dropped and success becomes an empty
  // status.
  TRY(doubled(n));
  return {};
}

util::Status saved(int n) {
  if (auto st = check(n); !st) return util::Fail("не удалось сохранить", st.error());
  return {};
}

}  // namespace

TEST(Error, PropagationKeepsTheValueOrTheFailure) {
  ASSERT_TRUE(doubled(4));
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_TRUE(check(1));
  auto failed = doubled(-3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "не положительное");
  ASSERT_FALSE(check(0));
  EXPECT_EQ(check(0).error().Find<Refusal>()->code, 0);
}

TEST(Error, FailWithContextReadsContextColonCause) {
  EXPECT_TRUE(saved(2));
  auto st = saved(-5);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "не удалось сохранить: не положительное");
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Cause()->Message(), "не положительное");
  // The detail of the cause is found through the wrapping.
  ASSERT_NE(st.error().Find<Refusal>(), nullptr);
  // The number was refused three calls below, and -5 must still be reachable from the outermost
  // error.
  EXPECT_EQ(st.error().Find<Refusal>()->code, -5);
}
