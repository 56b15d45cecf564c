// The lamp finder's search played many times over a 64-lamp line by a
// person who answers wrongly one time in `slip` (0: never): answers per
// lamp and how often a line ends with a lamp named wrongly, with and
// without the check questions. No bus: the search alone, as the job runs
// it, and the person's look at the lamp blinking while they name it, where
// "Это не он" takes it back (a slip there too).
//
//   finder_odds_bench [lines=2000] [slip=20] [seed=1]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "web/jobs/lamp_search.h"

namespace {

using web::LampSearch;
using web::Light;

struct LineResult {
  int answers = 0;
  int maxAnswers = 0;
  int wrong = 0;
};

// One line: the person stands under each lamp in a shuffled order; a lamp
// named wrongly leaves the candidates, so its own place is searched for in vain
// until a slip names another: the line goes on until every place is named.
LineResult playLine(int margin, int slip, std::mt19937& rng) {
  std::vector<int> pool(64);
  std::iota(pool.begin(), pool.end(), 0);
  std::vector<int> order = pool;
  std::shuffle(order.begin(), order.end(), rng);
  std::map<int, Light> shown;
  for (int u : pool) shown[u] = Light::Dark;
  std::uniform_int_distribution<int> die(1, std::max(slip, 1));
  auto slips = [&] { return slip > 0 && die(rng) == 1; };
  LineResult line;
  for (int under : order) {
    LampSearch search(pool, margin);
    int answers = 0;
    for (;;) {
      auto step = search.next(shown);
      if (step.kind == LampSearch::Step::Kind::Found) {
        // The page names the lamp while it blinks: "Это не он" takes it back.
        if ((step.unit != under) != slips()) {
          ++answers;
          search.answerSure(step.unit, false);
          continue;
        }
        line.wrong += step.unit != under;
        std::erase(pool, step.unit);
        break;
      }
      ++answers;
      if (step.kind == LampSearch::Step::Kind::Confirm) {
        search.answerSure(step.unit, (step.unit == under) != slips());
        continue;
      }
      for (const auto& [unit, lit] : step.show) shown[unit] = lit ? Light::Lit : Light::Dark;
      search.answerLit((shown[under] == Light::Lit) != slips(), shown);
    }
    line.answers += answers;
    line.maxAnswers = std::max(line.maxAnswers, answers);
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int slip = argc > 2 ? std::atoi(argv[2]) : 20;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  for (int margin : {2, 3, 4}) {
    std::mt19937 rng(seed);
    long answers = 0;
    int maxAnswers = 0, wrongLines = 0, wrongLamps = 0;
    for (int i = 0; i < lines; ++i) {
      LineResult line = playLine(margin, slip, rng);
      answers += line.answers;
      maxAnswers = std::max(maxAnswers, line.maxAnswers);
      wrongLamps += line.wrong;
      wrongLines += line.wrong > 0;
    }
    fmt::print(
        "{} ({} lines, slip 1 in {}): answers per lamp mean {:.2f}, max {}; lines with a wrong name {:.1f}%, "
        "wrong names per line {:.3f}\n",
        margin == 2   ? "confirmation only"
        : margin == 3 ? "one check"
                      : "two checks",
        lines, slip, static_cast<double>(answers) / (64.0 * lines), maxAnswers, 100.0 * wrongLines / lines,
        static_cast<double>(wrongLamps) / lines);
  }
}
