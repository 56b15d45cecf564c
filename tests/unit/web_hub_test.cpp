// What one stream's queue may hold: 64 messages or 2 MiB, whichever first.
#include <gtest/gtest.h>

#include "web/state/hub.h"

namespace {

using namespace std::chrono_literals;

std::size_t drain(web::hub::Subscriber& s) {
  std::size_t n = 0;
  while (s.ReceiveFor(0ms, {})) ++n;
  return n;
}

TEST(Hub, AStalledStreamHoldsAtMostItsBoundInMessagesAndBytes) {
  web::hub h;
  auto [sub, unsubscribe] = h.subscribe();
  auto big = std::make_shared<const std::string>(300 * 1024, 'x');
  for (int i = 0; i < 20; ++i) h.send(big);
  EXPECT_LE(sub->Bytes(), web::kStreamQueueBytes);
  EXPECT_EQ(drain(*sub), web::kStreamQueueBytes / big->size());
  EXPECT_EQ(sub->Bytes(), 0u);

  auto small = std::make_shared<const std::string>(100, 'x');
  for (int i = 0; i < 100; ++i) h.send(small);
  EXPECT_EQ(drain(*sub), web::kStreamQueue);

  // A message past the bound still reaches a stream that has caught up.
  auto huge = std::make_shared<const std::string>(web::kStreamQueueBytes + 1, 'x');
  h.send(huge);
  h.send(small);
  EXPECT_EQ(drain(*sub), 1u);
  unsubscribe();
  EXPECT_TRUE(sub->Closed());
}

}  // namespace
