// The finder's search as a person under one lamp plays it: every lamp found
// in about log2(n) answers, a lone lamp at once, and slips caught, with the
// lamps switched kept few.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "web/jobs/lamp_search.h"

namespace {

using web::LampSearch;
using web::Light;

struct Played {
  int found = -1;  // -1: no lamp found within the answers allowed
  int answers = 0;
  int switched = 0;
};

// The person under lamp `under` answers truly, except the answers whose
// number (0-based) is in slips, which come out the other way.
Played play(const std::vector<int>& pool, int margin, int under, const std::set<int>& slips = {},
            std::map<int, Light> shown = {}) {
  LampSearch search(pool, margin);
  for (int unit : pool) shown.try_emplace(unit, Light::Dark);
  Played p;
  while (p.answers < 60) {
    auto step = search.next(shown);
    const bool slip = slips.contains(p.answers);
    switch (step.kind) {
      case LampSearch::Step::Kind::Found: p.found = step.unit; return p;
      case LampSearch::Step::Kind::Confirm: search.answerSure(step.unit, (step.unit == under) != slip); break;
      case LampSearch::Step::Kind::Ask:
        for (const auto& [unit, lit] : step.show) {
          if (shown[unit] != (lit ? Light::Lit : Light::Dark)) ++p.switched;
          shown[unit] = lit ? Light::Lit : Light::Dark;
        }
        search.answerLit((shown[under] == Light::Lit) != slip, shown);
        break;
    }
    ++p.answers;
  }
  return p;
}

// Addresses with gaps, as a bus after years of service has them.
std::vector<int> poolOf(int n) {
  std::vector<int> pool;
  for (int u = 63; static_cast<int>(pool.size()) < n; u -= 1 + (u % 3 == 0)) pool.push_back(u);
  return pool;
}

TEST(LampSearch, FindsEveryLampInHalvingAnswersPlusTheConfirmation) {
  for (int n : {2, 3, 5, 8, 17, 64}) {
    const auto pool = poolOf(n);
    const int halving = static_cast<int>(std::ceil(std::log2(n)));
    for (int margin : {2, 3}) {
      for (int under : pool) {
        Played p = play(pool, margin, under);
        EXPECT_EQ(p.found, under) << "n " << n << " margin " << margin;
        // Margin 3 asks one more: the check.
        EXPECT_LE(p.answers, halving + margin - 1) << "n " << n << " lamp " << under;
        EXPECT_GE(p.answers, static_cast<int>(std::floor(std::log2(n))) + margin - 1);
      }
    }
  }
}

TEST(LampSearch, ALoneLampIsFoundWithoutAQuestion) {
  Played p = play({41}, 3, 41);
  EXPECT_EQ(p.found, 41);
  EXPECT_EQ(p.answers, 0);
}

TEST(LampSearch, OneSlipAnywhereNeverNamesTheWrongLamp) {
  const auto pool = poolOf(20);
  for (int margin : {2, 3}) {
    for (int under : pool) {
      for (int slip = 0; slip < 8; ++slip) {
        Played p = play(pool, margin, under, {slip});
        EXPECT_EQ(p.found, under) << "margin " << margin << " slip at answer " << slip;
      }
    }
  }
}

TEST(LampSearch, WithTheCheckTwoSlipsNeverNameTheWrongLamp) {
  const auto pool = poolOf(16);
  int wrongWithoutCheck = 0;
  for (int under : pool) {
    for (int a = 0; a < 9; ++a) {
      for (int b = a + 1; b < 10; ++b) {
        Played p = play(pool, 3, under, {a, b});
        EXPECT_EQ(p.found, under) << "slips at answers " << a << " and " << b;
        wrongWithoutCheck += play(pool, 2, under, {a, b}).found != under;
      }
    }
  }
  // Without the check two slips can: the halving and the "Да".
  EXPECT_GT(wrongWithoutCheck, 0);
}

TEST(LampSearch, DontKnowStartsOver) {
  const auto pool = poolOf(8);
  LampSearch search(pool, 2);
  std::map<int, Light> shown;
  for (int unit : pool) shown[unit] = Light::Dark;
  auto first = search.next(shown);
  for (const auto& [unit, lit] : first.show) shown[unit] = lit ? Light::Lit : Light::Dark;
  search.answerLit(true, shown);
  search.startOver();
  // All eight lead again: the next question splits them four and four.
  auto again = search.next(shown);
  int lit = 0;
  for (int unit : pool) {
    auto it = again.show.find(unit);
    lit += (it != again.show.end() ? it->second : shown[unit] == Light::Lit);
  }
  EXPECT_EQ(lit, 4);
}

TEST(LampSearch, ADroppedLampIsNoCandidate) {
  LampSearch search({4, 9, 13}, 2);
  search.drop(4);
  search.drop(13);
  // The one left was asked about with others, so it still needs its "Да".
  auto step = search.next({{9, Light::Dark}});
  ASSERT_EQ(step.kind, LampSearch::Step::Kind::Confirm);
  EXPECT_EQ(step.unit, 9);
  search.answerSure(9, true);
  EXPECT_EQ(search.next({{9, Light::Dark}}).kind, LampSearch::Step::Kind::Found);
}

TEST(LampSearch, SwitchesFewLampsAndUsesTheLightAsFound) {
  const auto pool = poolOf(64);
  // From all dark: 32, then at most 16, 8, 4, 2, 1, and the check's few.
  for (int under : {pool.front(), pool[37], pool.back()}) {
    EXPECT_LE(play(pool, 3, under).switched, 32 + 16 + 8 + 4 + 2 + 1 + 4);
  }
  // Half of them lit as found and the rest dark: the first question switches nothing.
  std::map<int, Light> asFound;
  for (std::size_t i = 0; i < pool.size(); ++i) asFound[pool[i]] = i % 2 ? Light::Lit : Light::Dark;
  LampSearch search(pool, 3);
  EXPECT_TRUE(search.next(asFound).show.empty());
  // Lamps too dim to count are switched one way or the other before they are asked about.
  std::map<int, Light> dim = asFound;
  dim[pool[0]] = Light::Unsure;
  auto step = LampSearch(pool, 3).next(dim);
  EXPECT_TRUE(step.show.contains(pool[0]));
  EXPECT_EQ(play(pool, 3, pool[0], {}, dim).found, pool[0]);
}

}  // namespace
