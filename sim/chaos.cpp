#include "sim/chaos.h"

#include <array>
#include <cstdint>
#include <vector>

#include "util/task_group.h"

namespace sim::detail {

namespace {

// The kinds of fault and their shares of the ticks (sim/README.md).
enum class Kind { Event, Delay, Garbage, Reset, Drop, Restart };
struct Share {
  Kind kind;
  const char* name;
  int weight;
};
constexpr std::array<Share, 6> kShares = {{
    {Kind::Event, "event", 40},
    {Kind::Delay, "delay", 20},
    {Kind::Garbage, "garbage", 16},
    {Kind::Reset, "reset", 10},
    {Kind::Drop, "drop", 8},
    {Kind::Restart, "restart", 6},
}};
constexpr int kTotalWeight = [] {
  int total = 0;
  for (const auto& s : kShares) total += s.weight;
  return total;
}();

constexpr int kMaxWindowTicks = 4;  // a delay or garbage lasts 1..4 ticks
constexpr int kLateOneIn = 8;       // this share of the delays outlasts a client's 3 s wait
constexpr std::chrono::milliseconds kShortDelay[] = {std::chrono::milliseconds(5), std::chrono::milliseconds(120)};
constexpr std::chrono::milliseconds kLateDelay[] = {std::chrono::milliseconds(3100), std::chrono::milliseconds(3600)};
constexpr int kMaxGarbage = 12;
constexpr int kMaxDropped = 2;
constexpr int kMaxBootMs = 1500;

// Events the controller sends when others switch lamps, plus a code it does
// not use. Membership events (0x77/0x78) follow only this controller's own
// group writes, so they are never made up.
constexpr std::array<std::uint8_t, 6> kEventCmds = {0x74, 0x75, 0x76, 0x7A, 0x7B, 0xC3};
constexpr int kShortEventOneIn = 8;  // this share of the events has too short a payload
constexpr int kIndexRange = 70;      // unit and group numbers, some beyond the last one

}  // namespace

Chaos::Chaos(Simulator& sim, ChaosOptions options)
    : sim_(sim), options_(options), rng_(options.seed), thread_([this](std::stop_token stop) { run(stop); }) {}

std::map<std::string, int> Chaos::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  return counts_;
}

int Chaos::draw(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<std::uint32_t>(hi - lo + 1)); }

void Chaos::run(std::stop_token stop) {
  while (true) {
    auto tick = options_.period * draw(50, 150) / 100;
    if (!util::SleepFor(tick, stop)) return;
    if (delayTicks_ > 0 && --delayTicks_ == 0) sim_.SetReplyDelay(std::chrono::milliseconds::zero());
    if (garbageTicks_ > 0 && --garbageTicks_ == 0) sim_.SetReplyGarbage({});
    ++counts_[inject()];
  }
}

const char* Chaos::inject() {
  int pick = draw(0, kTotalWeight - 1);
  std::size_t at = 0;
  while (pick >= kShares[at].weight) pick -= kShares[at++].weight;
  const Share& chosen = kShares[at];

  switch (chosen.kind) {
    case Kind::Event: {
      const std::uint8_t cmd = kEventCmds[static_cast<std::size_t>(draw(0, static_cast<int>(kEventCmds.size()) - 1))];
      const int full = cmd == 0x74 ? 1 : 2;
      const int size = draw(1, kShortEventOneIn) == 1 ? draw(0, full - 1) : full;
      std::vector<std::uint8_t> payload;
      if (size > 0) payload.push_back(static_cast<std::uint8_t>(draw(0, kIndexRange - 1)));
      if (size > 1) payload.push_back(static_cast<std::uint8_t>(draw(0, 255)));
      sim_.SendEvent(cmd, std::move(payload));
      break;
    }
    case Kind::Delay: {
      const auto& range = draw(1, kLateOneIn) == 1 ? kLateDelay : kShortDelay;
      sim_.SetReplyDelay(
          std::chrono::milliseconds(draw(static_cast<int>(range[0].count()), static_cast<int>(range[1].count()))));
      delayTicks_ = draw(1, kMaxWindowTicks);
      break;
    }
    case Kind::Garbage: {
      // No start byte: noise on the line, not a frame that seems to begin.
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(draw(1, kMaxGarbage)));
      for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(draw(0, 254));
        if (b >= sqi::kStartByte) ++b;
      }
      sim_.SetReplyGarbage(std::move(bytes));
      garbageTicks_ = draw(1, kMaxWindowTicks);
      break;
    }
    case Kind::Reset: sim_.CloseConnections(); break;
    case Kind::Drop: sim_.DropReplies(draw(1, kMaxDropped)); break;
    case Kind::Restart: sim_.Restart(std::chrono::milliseconds(draw(0, kMaxBootMs))); break;
  }
  return chosen.name;
}

}  // namespace sim::detail
