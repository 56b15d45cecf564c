// Admission of connections: the caps, and which idle connection gives way.
#include <gtest/gtest.h>

#include "web/http/conn_table.h"

namespace {

using Turn = web::ConnTable::Turn;

TEST(ConnTable, APeerAtItsCapGivesUpItsOldestIdleConnection) {
  web::ConnTable t(10, 3);
  EXPECT_TRUE(t.Admit(1, "a").admitted);
  EXPECT_TRUE(t.Admit(2, "a").admitted);
  EXPECT_TRUE(t.Admit(3, "a").admitted);
  ASSERT_EQ(t.Busy(1, "a", false).turn, Turn::Serve);
  t.Idle(1);  // 1 is now the newest idle one
  auto fourth = t.Admit(4, "a");
  EXPECT_TRUE(fourth.admitted);
  EXPECT_EQ(fourth.reclaimed, 2);
  EXPECT_EQ(t.Busy(2, "a", false).turn, Turn::Gone);  // its thread learns that it gave way
  // Busy connections never give way; with none idle the newcomer is refused.
  for (int fd : {1, 3, 4}) ASSERT_EQ(t.Busy(fd, "a", false).turn, Turn::Serve);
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
  ASSERT_EQ(t.Busy(1, "a", false).turn, Turn::Serve);
  auto next = t.Admit(4, "c");
  EXPECT_TRUE(next.admitted);
  EXPECT_EQ(next.reclaimed, 2);
  t.Remove(2);  // the reclaimed connection's thread ends: nothing changes
  t.Remove(3);
  EXPECT_EQ(t.Size(), 2u);
  EXPECT_TRUE(t.Admit(5, "b").admitted);
  EXPECT_EQ(t.Sockets(), (std::vector<int>{1, 4, 5}));
}

// A reloaded page opens a new stream while its old one is still open.
TEST(ConnTable, ANewStreamOfAPeerWhoseOldestIsAStreamTakesItsPlace) {
  web::ConnTable t(20, 2);
  ASSERT_TRUE(t.Admit(1, "a").admitted);
  ASSERT_EQ(t.Busy(1, "a", true).turn, Turn::Serve);
  ASSERT_TRUE(t.Admit(2, "a").admitted);
  ASSERT_EQ(t.Busy(2, "a", false).turn, Turn::Serve);
  // Full with none idle: on trial, as many as allowed, then refused.
  for (int fd = 3; fd < 3 + int(web::ConnTable::kTrialsPerPeer); ++fd) {
    auto a = t.Admit(fd, "a");
    EXPECT_TRUE(a.admitted) << fd;
    EXPECT_FALSE(a.reclaimed) << fd;
  }
  EXPECT_FALSE(t.Admit(100, "a").admitted);
  // A trial stream takes the oldest stream's place; the next trial that is
  // not a stream finds the peer full again, its oldest no longer a stream.
  auto stream = t.Busy(3, "a", true);
  EXPECT_EQ(stream.turn, Turn::Serve);
  EXPECT_EQ(stream.reclaimed, 1);
  EXPECT_EQ(t.Busy(4, "a", false).turn, Turn::NoRoom);
  EXPECT_EQ(t.Busy(5, "a", true).turn, Turn::NoRoom);
  EXPECT_EQ(t.Busy(1, "a", true).turn, Turn::Gone);
  // Trials never give way to a newcomer, and one whose peer found room is served.
  t.Remove(2);
  EXPECT_EQ(t.Busy(6, "a", false).turn, Turn::Serve);
  EXPECT_EQ(t.Busy(7, "a", false).turn, Turn::NoRoom);
  EXPECT_TRUE(t.Admit(101, "b").admitted);
}

// A proxy on this machine ("p") carries the connections of many clients.
TEST(ConnTable, AProxiedRequestCountsUnderItsClient) {
  web::ConnTable t(100, 2);
  // Six streams of three clients through one proxy: the proxy holds none of them.
  for (int fd = 1; fd <= 6; ++fd) {
    ASSERT_TRUE(t.Admit(fd, "p").admitted) << fd;
    auto s = t.Busy(fd, "c" + std::to_string((fd - 1) / 2), true);
    EXPECT_EQ(s.turn, Turn::Serve) << fd;
    EXPECT_FALSE(s.reclaimed) << fd;
  }
  // A third stream of a client at its cap takes its own oldest stream's place, no other client's.
  ASSERT_TRUE(t.Admit(7, "p").admitted);
  auto third = t.Busy(7, "c1", true);
  EXPECT_EQ(third.turn, Turn::Serve);
  EXPECT_EQ(third.reclaimed, 3);
  // Anything else of that client finds no room; the proxy's own requests do.
  ASSERT_TRUE(t.Admit(8, "p").admitted);
  EXPECT_EQ(t.Busy(8, "c1", false).turn, Turn::NoRoom);
  ASSERT_TRUE(t.Admit(9, "p").admitted);
  ASSERT_EQ(t.Busy(9, "p", false).turn, Turn::Serve);
  // An ended request counts under the proxy again, as an idle connection of it.
  t.Idle(4);
  auto next = t.Admit(10, "p");
  EXPECT_TRUE(next.admitted);
  EXPECT_EQ(next.reclaimed, 4) << "the proxy at its cap gives up its idle connection";
  EXPECT_EQ(t.Busy(10, "c1", false).turn, Turn::Serve) << "c1 has room again";
}

// A stream that ended is an idle connection like any other.
TEST(ConnTable, AStreamThatEndedIsIdleAgain) {
  web::ConnTable t(20, 1);
  ASSERT_TRUE(t.Admit(1, "a").admitted);
  ASSERT_EQ(t.Busy(1, "a", true).turn, Turn::Serve);
  t.Idle(1);
  auto next = t.Admit(2, "a");
  EXPECT_TRUE(next.admitted);
  EXPECT_EQ(next.reclaimed, 1);
}

}  // namespace
