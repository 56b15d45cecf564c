/*
 * Narrows the candidates by counting misses. next turns the counts and the current light into a
 * step; the caller carries it out and reports through answerLit, answerSure, drop or startOver
 * before calling next again. The map given to answerLit must hold the light as it was during the
 * question, since misses are charged from it.
 */
#include "web/jobs/lamp_search.h"

#include <algorithm>
#include <cstdlib>

namespace web {
namespace {

Light lightOf(const std::map<int, Light>& shown, int unit) {
  auto it = shown.find(unit);
  return it == shown.end() ? Light::Unsure : it->second;
}

}  // namespace

// A margin below 2 is raised to 2. lone_ is fixed here, so a search that drop reduces to one lamp
// still asks for confirmation.
LampSearch::LampSearch(std::vector<int> candidates, int margin)
    : margin_(std::max(margin, 2)), lone_(candidates.size() == 1) {
  for (int unit : candidates) misses_[unit] = 0;
}

std::vector<int> LampSearch::leaders() const {
  std::vector<int> out;
  int fewest = -1;
  for (const auto& [unit, misses] : misses_) {
    if (fewest < 0 || misses < fewest) {
      fewest = misses;
      out.clear();
    }
    if (misses == fewest) out.push_back(unit);
  }
  return out;
}

LampSearch::Step LampSearch::next(const std::map<int, Light>& shown) const {
  const std::vector<int> lead = leaders();
  if (lead.size() == 1) {
    const int unit = lead.front();
    if (lone_) return {Step::Kind::Found, {}, unit};
    if (confirmed_ != unit) return {Step::Kind::Confirm, {}, unit};
    // The check: the lamp lit, every rival still too close dark.
    const int own = misses_.at(unit);
    Step check{Step::Kind::Ask, {}, unit};
    bool rivals = false;
    for (const auto& [other, misses] : misses_) {
      // With margin 3, the leader at 0 misses and another lamp at 2, that lamp is still a rival;
      // one more "lit" answer takes it to 3 and out.
      if (other == unit || misses - own >= margin_) continue;
      rivals = true;
      if (lightOf(shown, other) != Light::Dark) check.show[other] = false;
    }
    if (!rivals) return {Step::Kind::Found, {}, unit};
    if (lightOf(shown, unit) != Light::Lit) check.show[unit] = true;
    return check;
  }
  // Half of the leaders lit, keeping lit as many of those lit already as
  // the half holds, so that few lamps are switched.
  std::vector<int> lit, dark, unsure;
  for (int unit : lead) {
    switch (lightOf(shown, unit)) {
      case Light::Lit: lit.push_back(unit); break;
      case Light::Dark: dark.push_back(unit); break;
      case Light::Unsure: unsure.push_back(unit); break;
    }
  }
  // Of 5 leaders the half is 2 or 3, whichever is nearer the number already lit: with 3 lit it is
  // 3, and none is switched off. A tie takes the lower. The casts keep the subtraction signed.
  const std::size_t lower = lead.size() / 2, upper = lead.size() - lower;
  const std::size_t half = std::abs(static_cast<long>(upper) - static_cast<long>(lit.size())) <
                                   std::abs(static_cast<long>(lower) - static_cast<long>(lit.size()))
                               ? upper
                               : lower;
  Step ask{Step::Kind::Ask, {}, -1};
  std::size_t lighted = 0;
  for (int unit : lit) {
    if (lighted < half) {
      ++lighted;
    } else {
      ask.show[unit] = false;
    }
  }
  // Unsure lamps fill the half first, since they must be switched either way; dark ones left over
  // need no command.
  for (const auto* group : {&unsure, &dark}) {
    for (int unit : *group) {
      if (lighted < half) {
        ++lighted;
        ask.show[unit] = true;
      } else if (group == &unsure) {
        ask.show[unit] = false;
      }
    }
  }
  return ask;
}

void LampSearch::answerLit(bool lit, const std::map<int, Light>& shown) {
  for (auto& [unit, misses] : misses_) {
    const Light light = lightOf(shown, unit);
    if ((light == Light::Lit && !lit) || (light == Light::Dark && lit)) {
      ++misses;
      if (unit == confirmed_) confirmed_ = -1;
    }
  }
}

void LampSearch::answerSure(int unit, bool yes) {
  for (auto& [other, misses] : misses_) {
    // Yes adds a miss to every candidate but unit, No to unit alone.
    if ((other == unit) != yes) ++misses;
  }
  // A No about another lamp keeps the earlier confirmation.
  confirmed_ = yes ? unit : (confirmed_ == unit ? -1 : confirmed_);
}

void LampSearch::drop(int unit) {
  misses_.erase(unit);
  if (confirmed_ == unit) confirmed_ = -1;
}

void LampSearch::startOver() {
  for (auto& [unit, misses] : misses_) misses = 0;
  confirmed_ = -1;
}

}  // namespace web
