// The time left of a job, paced per bus command of each kind of step, so
// that lighter steps still to come are not taken at the pace of heavier ones.
#include <gtest/gtest.h>

#include "web/jobs/runner.h"

namespace {

using std::chrono::milliseconds;

std::vector<web::JobStep> steps(std::initializer_list<std::pair<int, const char*>> kinds) {
  std::vector<web::JobStep> out;
  for (auto [cost, pace] : kinds) out.push_back({"", {}, cost, pace});
  return out;
}

TEST(TimeLeft, EachStepAtThePaceOfItsKind) {
  // A refresh half way on a timed bus: lamps answer at 47 ms a query, empty
  // addresses at 2 ms; left are a lamp, an empty address, a group with lamps and an empty one.
  const auto plan =
      steps({{4, "answers"}, {4, "silent"}, {4, "answers"}, {4, "silent"}, {2, "answers"}, {2, "silent"}});
  std::map<std::string, web::PaceSoFar> done = {{"answers", {milliseconds(188), 4}}, {"silent", {milliseconds(8), 4}}};
  struct Case {
    const char* what;
    std::size_t next;
    std::map<std::string, web::PaceSoFar> kinds;
    milliseconds pause, want;
  } cases[] = {
      {"each kind at its own pace", 2, done, milliseconds(0), milliseconds(188 + 8 + 94 + 4)},
      {"the pause after each step left", 2, done, milliseconds(30), milliseconds(188 + 8 + 94 + 4 + 4 * 30)},
      {"a kind not seen yet at the pace of all",
       2,
       {{"answers", {milliseconds(196), 8}}},
       milliseconds(0),
       milliseconds((4 + 4 + 2 + 2) * 196 / 8)},
      {"nothing done yet says nothing", 0, {}, milliseconds(0), milliseconds(0)},
      {"nothing left", 6, done, milliseconds(30), milliseconds(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(web::timeLeft(plan, c.next, c.kinds, c.pause), c.want) << c.what;
}

}  // namespace
