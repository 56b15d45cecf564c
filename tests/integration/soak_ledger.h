// The soak's book of the jobs it started and what their job records say
// came of them. A matrix apply publishes its record before every change k,
// with `done` k and `ok` counting the confirmed changes before k, and once
// at its end: after the last change with `done` the total, or, when it was
// cancelled or lost the link after change k, with `done` still k and `ok`
// counting change k too. So `ok` after change k is known from either, and
// change k is confirmed when `ok` before and after it differ by one.
// Records come from many streams, and a stream may miss some: a change
// whose neighbours were not seen counts as unknown, never as confirmed.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace soaktest {

struct Change {
  int unit = 0;
  int group = 0;
  bool member = false;
};

struct Job {
  int id = 0;
  std::string kind;
  std::vector<Change> changes;  // a matrix apply's list
};

// Job records from every stream, each distinct record once.
// Thread-safe: the stream readers add while the test reads.
class JobBook {
 public:
  void Add(const nlohmann::json& record) {
    std::tuple<int, int, int, bool> key{record["id"], record["done"], record["ok"], record["running"]};
    std::lock_guard lock(mu_);
    records_.emplace(key, record);
  }
  std::vector<nlohmann::json> Records() const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [key, record] : records_) out.push_back(record);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::tuple<int, int, int, bool>, nlohmann::json> records_;  // guarded by mu_
};

struct Ledger {
  // The membership bits whose last attempted change was confirmed, with the
  // value that change gave them: the saved settings must hold exactly these.
  std::map<std::pair<int, int>, bool> expected;
  int confirmed = 0;  // confirmed changes over all apply jobs
  // Records of one job that disagree on `ok` after the same change: the
  // job's record was published half-updated.
  std::vector<std::string> inconsistent;
};

// records: the job records the streams carried, in any order.
inline Ledger Reckon(const std::vector<Job>& jobs, const std::vector<nlohmann::json>& records) {
  Ledger out;
  std::map<std::pair<int, int>, std::pair<bool, bool>> last;  // bit -> (member, confirmed)
  for (const Job& job : jobs) {
    if (job.kind != "apply") continue;
    const int total = static_cast<int>(job.changes.size());
    std::map<int, int> okBefore;  // change k -> confirmed changes before it (k = total: all of them)
    int attempted = total - 1;
    for (const auto& r : records) {
      if (r["id"] != job.id) continue;
      const int done = r["done"];
      const bool early = r["running"] == false && done < total;
      const int before = early ? done + 1 : done;
      const int ok = r["ok"];
      auto [it, added] = okBefore.emplace(before, ok);
      if (!added && it->second != ok) {
        out.inconsistent.push_back("job " + std::to_string(job.id) + " before change " + std::to_string(before));
      }
      // A job that ended early never attempted the changes after its last one.
      if (early) attempted = std::min(attempted, done);
    }
    for (int k = 0; k <= attempted; ++k) {
      const Change& c = job.changes[static_cast<std::size_t>(k)];
      auto before = okBefore.find(k);
      auto after = okBefore.find(k + 1);
      const bool confirmed = before != okBefore.end() && after != okBefore.end() && after->second == before->second + 1;
      out.confirmed += confirmed ? 1 : 0;
      last[{c.unit, c.group}] = {c.member, confirmed};
    }
  }
  for (const auto& [bit, value] : last) {
    if (value.second) out.expected[bit] = value.first;
  }
  return out;
}

}  // namespace soaktest
