#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/single_flight.h"

// Joining a run under way is checked where it matters, with real searches
// (tests/integration/web_discover_test.cpp); here: a run frees the slot
// however it ends.
TEST(SingleFlight, EachRunThatEndedLeavesTheSlotFree) {
  util::SingleFlight<std::string> slot;
  int runs = 0;
  auto first = slot.Run([&] { return "раз " + std::to_string(++runs); });
  auto second = slot.Run([&] { return "раз " + std::to_string(++runs); });
  EXPECT_EQ(*first, "раз 1");
  EXPECT_EQ(*second, "раз 2");

  EXPECT_THROW(slot.Run([&]() -> std::string { throw std::runtime_error("сбой"); }), std::runtime_error);
  EXPECT_EQ(*slot.Run([&] { return "раз " + std::to_string(++runs); }), "раз 3");
}
