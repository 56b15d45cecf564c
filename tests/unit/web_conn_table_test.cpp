// Admission of connections: the caps, and which idle connection gives way.
#include <gtest/gtest.h>

#include "web/conn_table.h"

namespace {

TEST(ConnTable, APeerAtItsCapGivesUpItsOldestIdleConnection) {
  web::ConnTable t(10, 3);
  EXPECT_TRUE(t.Admit(1, "a").admitted);
  EXPECT_TRUE(t.Admit(2, "a").admitted);
  EXPECT_TRUE(t.Admit(3, "a").admitted);
  ASSERT_TRUE(t.Busy(1));
  t.Idle(1);  // 1 is now the newest idle one
  auto fourth = t.Admit(4, "a");
  EXPECT_TRUE(fourth.admitted);
  EXPECT_EQ(fourth.reclaimed, 2);
  EXPECT_FALSE(t.Busy(2));  // its thread learns that it gave way
  // Busy connections never give way; with none idle the newcomer is refused.
  ASSERT_TRUE(t.Busy(1) && t.Busy(3) && t.Busy(4));
  auto fifth = t.Admit(5, "a");
  EXPECT_FALSE(fifth.admitted);
  EXPECT_FALSE(fifth.reclaimed);
  EXPECT_TRUE(t.Admit(6, "b").admitted);  // other peers are not held up
  EXPECT_EQ(t.Size(), 4u);
}

TEST(ConnTable, AFullServiceReclaimsTheOldestIdleOfAnyPeer) {
  web::ConnTable t(3, 3);
  EXPECT_TRUE(t.Admit(1, "a").admitted);
  EXPECT_TRUE(t.Admit(2, "b").admitted);
  EXPECT_TRUE(t.Admit(3, "b").admitted);
  ASSERT_TRUE(t.Busy(1));
  auto next = t.Admit(4, "c");
  EXPECT_TRUE(next.admitted);
  EXPECT_EQ(next.reclaimed, 2);
  t.Remove(2);  // the reclaimed connection's thread ends: nothing changes
  t.Remove(3);
  EXPECT_EQ(t.Size(), 2u);
  EXPECT_TRUE(t.Admit(5, "b").admitted);
  EXPECT_EQ(t.Sockets(), (std::vector<int>{1, 4, 5}));
}

}  // namespace
