// The random fault driver behind Simulator::StartChaos: on every tick it
// draws one fault from its seed and injects it through the simulator's own
// fault switches, ends the faults that last a while, and counts what it did
// by kind. The same seed gives the same faults in the same order; how they
// meet the peer's traffic depends on timing.
//
// Thread-safety: Stop may be called from any thread but the driver's. The
// driver thread calls only the simulator's fault and event operations, never
// the ones that start or stop the driver; destruction stops and joins it.
#pragma once

#include <map>
#include <random>
#include <stop_token>
#include <string>
#include <thread>

#include "sim/simulator.h"

namespace sim::detail {

class Chaos {
 public:
  Chaos(Simulator& sim, ChaosOptions options);
  Chaos(const Chaos&) = delete;
  Chaos& operator=(const Chaos&) = delete;

  // Ends the driver and returns how many faults of each kind it injected.
  std::map<std::string, int> Stop();

 private:
  void run(std::stop_token stop);
  // Injects the fault of one tick; returns its kind.
  const char* inject();
  // A number in [lo, hi], from the seed.
  int draw(int lo, int hi);

  Simulator& sim_;
  const ChaosOptions options_;
  std::mt19937 rng_;      // only the driver thread
  int delayTicks_ = 0;    // only the driver thread: ticks the reply delay still holds
  int garbageTicks_ = 0;  // only the driver thread: ticks the garbage still holds

  std::map<std::string, int> counts_;  // the driver thread's until Stop has joined it

  std::jthread thread_;  // last: started when everything above is ready, joined first
};

}  // namespace sim::detail
