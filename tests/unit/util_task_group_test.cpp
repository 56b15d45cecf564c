/*
 * Checks that a stop request ends long sleeps early, and that a task group stops and joins its
 * tasks and then starts no more. The group's sleepers share two counters, one raised before an
 * hour-long sleep and one after it, which show how far they came.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "testkit/wait.h"
#include "util/task_group.h"

using namespace std::chrono_literals;

TEST(SleepFor, EndsOnTimeOrOnStop) {
  std::stop_source stop;
  EXPECT_TRUE(util::SleepFor(1ms, stop.get_token()));
  EXPECT_TRUE(util::SleepUntil(std::chrono::steady_clock::now() - 1s, stop.get_token()));
  std::jthread stopper([&] { stop.request_stop(); });
  // An hour-long sleep that only a stop can end.
  EXPECT_FALSE(util::SleepFor(1h, stop.get_token()));
  // The stop was asked for already, so even a sleep of no length reports false.
  EXPECT_FALSE(util::SleepFor(0s, stop.get_token()));
}

TEST(TaskGroup, StopsJoinsAndRefusesLateTasks) {
  std::atomic<int> running{0}, ended{0};
  {
    util::TaskGroup group;
    for (int i = 0; i < 3; ++i) {
      group.Spawn("sleeper", [&](std::stop_token stop) {
        ++running;
        util::SleepFor(1h, stop);
        ++ended;
      });
    }
    group.Spawn("thrower", [](std::stop_token) { throw std::runtime_error("сбой"); });
    // Without this wait the stop could come before a sleeper has started, and the test would not
    // show that a running task is woken.
    ASSERT_TRUE(testkit::WaitUntil([&] { return running == 3; }));
    group.StopAndJoin();
    EXPECT_EQ(ended, 3);
    group.Spawn("late", [&](std::stop_token) { ++running; });
  }
  // Still 3: the task spawned after the join never ran, not even while the group was destroyed.
  EXPECT_EQ(running, 3);
}
