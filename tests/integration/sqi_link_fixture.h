// A real Client on 127.0.0.1 against the in-process controller simulator,
// with short periods, plus helpers that read the traffic log and answer
// requests by hand where a test needs a reply the simulator would not give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/simulator.h"
#include "sqi/client.h"
#include "testkit/wait.h"
#include "util/json.h"

namespace linktest {

using namespace std::chrono_literals;

inline sqi::Timing FastTiming() {
  sqi::Timing t;
  t.dialTimeout = 2s;
  t.firstRetry = 20ms;
  t.maxRetry = 100ms;
  return t;  // the probe keeps its 15 s period unless a test shortens it
}

inline sim::Options BusUp(bool up = true) {
  sim::Options o;
  o.busUp = up;
  return o;
}

struct Entry {
  std::string kind;
  std::string text;
  bool operator==(const Entry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << e.kind << " " << e.text; }

// Holds back the simulator's replies to the next requests and answers each
// one itself: with the next payload (keeping the request's flag, id and
// command, or cmd instead of the command when given), or with whatever
// bytes a builder makes of the request.
class HandAnswers {
 public:
  using Builder = std::function<sqi::Bytes(const sqi::Frame& request, std::size_t index)>;

  HandAnswers(sim::Simulator& sim, std::size_t count, Builder build) : sim_(sim) {
    sim_.ClearReceived();
    sim_.DropReplies(static_cast<int>(count));
    thread_ = std::jthread([this, count, build = std::move(build)](std::stop_token stop) {
      std::size_t answered = 0;
      while (!stop.stop_requested() && answered < count) {
        auto got = sim_.Received();
        for (; answered < got.size() && answered < count; ++answered) sim_.SendRaw(build(got[answered], answered));
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  HandAnswers(sim::Simulator& sim, std::vector<sqi::Bytes> payloads, std::optional<std::uint8_t> cmd = {})
      : HandAnswers(sim, payloads.size(), [payloads, cmd](const sqi::Frame& req, std::size_t i) {
          return sqi::Encode(req.Flag, req.ID, cmd.value_or(req.Cmd), payloads[i]);
        }) {}

  // Waits until the simulator has held back every reply it was asked to,
  // so that a reply it is still working on cannot use up the next test
  // step's hold.
  ~HandAnswers() {
    testkit::WaitUntil([&] {
      auto state = util::ParseJson(sim_.StateJson());
      return state && (*state)["faults"]["drop"] == 0;
    });
    thread_.request_stop();
    thread_.join();
    sim_.DropReplies(0);
  }

 private:
  sim::Simulator& sim_;
  std::jthread thread_;
};

class LinkFixture : public ::testing::Test {
 protected:
  void Start(sim::Options options = BusUp(), sqi::Timing timing = FastTiming()) {
    auto started = sim::Simulator::Start(std::move(options));
    ASSERT_TRUE(started) << started.error().Message();
    sim_ = std::move(*started);
    client_ = sqi::Client::New(timing);
    client_->Connect(sim_->Addr());
    // The simulator registers a connection a moment after the client sees it.
    ASSERT_TRUE(testkit::WaitUntil([&] { return client_->Status().Connected && sim_->Connections() == 1; }));
  }

  void TearDown() override {
    client_.reset();  // joins the link's tasks before the peer goes away
    sim_.reset();
  }

  // Log entries after sequence number `after`, optionally of some kinds only.
  std::vector<Entry> EntriesAfter(std::uint64_t after, std::vector<std::string> kinds = {}) const {
    std::vector<Entry> out;
    for (const auto& e : client_->Log(0)) {
      if (e.Seq <= after) continue;
      if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), e.Kind) == kinds.end()) continue;
      out.push_back({e.Kind, e.Text});
    }
    return out;
  }

  std::uint64_t LastSeq() const {
    auto last = client_->Log(1);
    return last.empty() ? 0 : last.back().Seq;
  }

  int Count(const Entry& wanted) const {
    auto all = EntriesAfter(0);
    return static_cast<int>(std::count(all.begin(), all.end(), wanted));
  }

  // Frames the simulator received with this command.
  std::vector<sqi::Frame> ReceivedCmd(std::uint8_t cmd) const {
    std::vector<sqi::Frame> out;
    for (auto& f : sim_->Received()) {
      if (f.Cmd == cmd) out.push_back(f);
    }
    return out;
  }

  std::unique_ptr<sim::Simulator> sim_;
  std::shared_ptr<sqi::Client> client_;
};

inline sqi::Bytes B(std::initializer_list<int> v) {
  sqi::Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

}  // namespace linktest
