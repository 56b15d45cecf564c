// Helpers for the job tests: JSON posts, waiting for the job slot to free,
// the frames the simulator received, the settings file as saved and the
// traffic log.
#pragma once

#include <algorithm>
#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sqi/frame.h"
#include "testkit/job_record_print.h"
#include "web_fixture.h"

namespace jobtest {

struct Answer {
  int status = 0;
  std::string body;
};

inline Answer Post(const webtest::Service& svc, const std::string& path, const std::string& body = "") {
  auto res = svc.Http().Post(path, body, "application/json");
  if (!res) return {-1, ""};
  return {res->status, res->body};
}

inline std::string ErrorBody(const std::string& text) { return nlohmann::json{{"error", text}}.dump() + "\n"; }
inline const std::string kOkBody = "{\"ok\":true}\n";

// How long a test waits for a job to end. A job of the tests takes one to
// two seconds, but under the sanitizers on a loaded machine several times
// that; a passing test never waits this long.
inline constexpr std::chrono::seconds kJobDeadline{60};

// The last job record once no job runs any more; none when a job still runs
// (or none ever ran) at the deadline.
inline std::optional<web::JobState> WaitJobEnded(webtest::Service& svc,
                                                 std::chrono::milliseconds deadline = kJobDeadline) {
  std::optional<web::JobState> ended;
  testkit::WaitUntil(
      [&] {
        auto job = svc.server->live().jobSlot().snapshot();
        if (job && !job->Running) ended = *job;
        return ended.has_value();
      },
      deadline);
  return ended;
}

// Waits until a running job's prompt shows unit (the walk, the remap).
inline bool WaitPromptShown(webtest::Service& svc, int unit) {
  return testkit::WaitUntil(
      [&] {
        auto job = svc.server->live().jobSlot().snapshot();
        return job && job->Running && job->Unit == unit;
      },
      kJobDeadline);
}

// Runs both at once, each on its own thread, released together; their answers.
template <class A, class B>
std::pair<Answer, Answer> Together(A a, B b) {
  std::latch go(2);
  Answer first, second;
  std::jthread ta([&] {
    go.arrive_and_wait();
    first = a();
  });
  std::jthread tb([&] {
    go.arrive_and_wait();
    second = b();
  });
  ta.join();
  tb.join();
  return {first, second};
}

// The flag byte of a frame that asks and of one that sets.
inline constexpr std::uint8_t kGet = sqi::kFlagGet;
inline constexpr std::uint8_t kSet = sqi::kFlagSet;

// Command byte and payload of a received frame.
struct Sent {
  std::uint8_t flag = 0;
  std::uint8_t cmd = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  os << "flag " << int(s.flag) << " cmd " << int(s.cmd) << " [";
  for (auto b : s.payload) os << ' ' << int(b);
  return os << " ]";
}

// The frames with a command in cmds, in the order received.
inline std::vector<Sent> Frames(const sim::Simulator& sim, std::vector<std::uint8_t> cmds) {
  std::vector<Sent> out;
  for (const auto& f : sim.Received()) {
    if (std::find(cmds.begin(), cmds.end(), f.Cmd) != cmds.end())
      out.push_back({f.Flag, f.Cmd, std::vector<std::uint8_t>(f.Payload.begin(), f.Payload.end())});
  }
  return out;
}

// The lamps of the simulator's device as the settings file holds them now.
inline std::map<int, store::Lamp> SavedLamps(const webtest::Service& svc) {
  auto reopened = store::Store::Open(svc.st->Path());
  if (!reopened) return {};
  return (*reopened)->Lamps(svc.sim->Addr());
}

inline bool LogHas(const sqi::Client& cli, const std::string& text) {
  auto entries = cli.Log(0);
  return std::any_of(entries.begin(), entries.end(), [&](const sqi::LogEntry& e) { return e.Text == text; });
}

// The job records the stream carried, decoded.
inline std::vector<nlohmann::json> JobMessages(const webtest::StreamReader& stream) {
  std::vector<nlohmann::json> out;
  for (const auto& m : stream.MessagesOfType("job")) out.push_back(nlohmann::json::parse(m)["data"]);
  return out;
}

// Waits until the stream carried n final job records (the last message of
// each job task, sent after everything the job does).
inline bool WaitFinalRecords(const webtest::StreamReader& stream, int n) {
  return testkit::WaitUntil(
      [&] {
        int ended = 0;
        for (const auto& m : JobMessages(stream)) ended += m["running"] == false ? 1 : 0;
        return ended >= n;
      },
      kJobDeadline);
}

// Answers paced like a fast bus. A job against the bare simulator sends its
// burst of stream messages faster than a starved reader takes them, and the
// stream drops what its 64-message queue cannot hold, by design (it then
// catches up with a whole state, but the job records between are gone).
inline void PaceReplies(sim::Simulator& sim) { sim.SetReplyDelay(std::chrono::milliseconds(2)); }

// The DALI commands the simulator received.
inline std::vector<Sent> DaliFrames(const sim::Simulator& sim) {
  std::vector<std::uint8_t> cmds;
  for (std::uint8_t c = 0x74; c <= 0x7F; ++c) cmds.push_back(c);
  return Frames(sim, cmds);
}

// A service whose background read-back never comes during a test, so the
// job's own frames are all the simulator receives.
inline webtest::Config Quiet() {
  webtest::Config c;
  c.options.verifyDebounce = std::chrono::hours(1);
  return c;
}

// Done count and message of each job record the stream carried.
inline std::vector<std::pair<int, std::string>> Progress(const webtest::StreamReader& stream) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& m : JobMessages(stream)) out.emplace_back(m["done"], m["message"]);
  return out;
}

}  // namespace jobtest
