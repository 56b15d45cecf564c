// What one stream's queue may hold (64 messages or 2 MiB, whichever first,
// the last slots kept for job records and toasts), and how a stream that
// fell behind catches up.
#include <gtest/gtest.h>

#include "web/state/hub.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCatchUp = "<whole state>";

// Everything the stream would write now, and whether a catch-up ended it.
struct Drained {
  std::size_t bytes = 0;
  bool caughtUp = false;
};

Drained drain(web::hub::Subscriber& s) {
  Drained d;
  while (auto out = s.nextWrite(0ms, {}, [] { return std::string(kCatchUp); })) {
    d.caughtUp = out->ends_with(kCatchUp);
    d.bytes += out->size() - (d.caughtUp ? kCatchUp.size() : 0);
  }
  return d;
}

TEST(Hub, AStalledStreamHoldsAtMostItsBoundAndCatchesUpOnce) {
  web::hub h;
  auto [sub, unsubscribe] = h.subscribe();
  auto big = std::make_shared<const std::string>(300 * 1024, 'x');
  for (int i = 0; i < 20; ++i) h.send(big);
  EXPECT_LE(sub->bytes(), web::kStreamQueueBytes);
  auto d = drain(*sub);
  EXPECT_EQ(d.bytes, web::kStreamQueueBytes / big->size() * big->size());
  EXPECT_TRUE(d.caughtUp);
  EXPECT_EQ(sub->bytes(), 0u);

  // Log lines and states fill the queue but its reserved slots, which job
  // records and toasts still find free; a queue that missed nothing writes
  // no catch-up, one more message of any kind makes it miss.
  const std::size_t open = web::kStreamQueue - web::kStreamQueueReserved;
  auto small = std::make_shared<const std::string>(100, 'x');
  for (std::size_t i = 0; i < open; ++i) h.send(small);
  for (std::size_t i = 0; i < web::kStreamQueueReserved; ++i) h.send("job", "{}");
  d = drain(*sub);
  EXPECT_EQ(d.bytes,
            open * small->size() + web::kStreamQueueReserved * web::sseEvent(web::encodeMessage("job", "{}")).size());
  EXPECT_FALSE(d.caughtUp);
  for (std::size_t i = 0; i <= open; ++i) h.send(small);
  d = drain(*sub);
  EXPECT_EQ(d.bytes, open * small->size());
  EXPECT_TRUE(d.caughtUp);
  for (std::size_t i = 0; i <= web::kStreamQueue; ++i) h.send("toast", "{}");
  d = drain(*sub);
  EXPECT_EQ(d.bytes, web::kStreamQueue * web::sseEvent(web::encodeMessage("toast", "{}")).size());
  EXPECT_TRUE(d.caughtUp);

  // A message past the bound still reaches a stream that has caught up.
  auto huge = std::make_shared<const std::string>(web::kStreamQueueBytes + 1, 'x');
  h.send(huge);
  h.send(small);
  d = drain(*sub);
  EXPECT_EQ(d.bytes, huge->size());
  EXPECT_TRUE(d.caughtUp);
  unsubscribe();
  EXPECT_TRUE(sub->closed());
}

}  // namespace
