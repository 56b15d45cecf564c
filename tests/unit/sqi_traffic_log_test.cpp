/*
 * Checks the traffic log of sqi::Client, where each entry gets the next sequence number and goes
 * both into a ring of 1000 and into the queue of each current subscriber. The ring drops its
 * oldest entries when full, whereas a full queue misses the newest. A subscription ends through
 * its cancel function or with the client, and the JSON form of an entry is checked apart from
 * both.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sqi/client.h"
#include "util/json.h"

namespace {

void fill(sqi::Client& c, int n, int from = 1) {
  for (int i = from; i < from + n; ++i) c.Info("запись " + std::to_string(i));
}

}  // namespace

TEST(TrafficLog, RingKeepsTheLastThousand) {
  auto c = sqi::Client::New();
  // One entry more than the ring holds, so exactly Seq 1 is pushed out and 2 to 1001 remain.
  fill(*c, 1001);
  auto all = c->Log(0);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().Seq, 2u);
  EXPECT_EQ(all.front().Text, "запись 2");
  EXPECT_EQ(all.back().Seq, 1001u);
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i].Seq, all[i - 1].Seq + 1);
  EXPECT_EQ(c->Log(-1).size(), 1000u);
  EXPECT_EQ(c->Log(1001).size(), 1000u);
}

TEST(TrafficLog, LogLimitsToTheNewest) {
  auto c = sqi::Client::New();
  EXPECT_TRUE(c->Log(0).empty());
  fill(*c, 3);
  // Zero, a negative limit and one above the size all return the whole log; a limit of 2 out of 3
  // starts at Seq 3 - 2 + 1 = 2.
  struct Case {
    int n;
    std::size_t size;
    std::uint64_t firstSeq;
  } cases[] = {{5, 3, 1}, {-1, 3, 1}, {0, 3, 1}, {3, 3, 1}, {2, 2, 2}, {1, 1, 3}};
  for (const auto& k : cases) {
    auto got = c->Log(k.n);
    ASSERT_EQ(got.size(), k.size) << k.n;
    EXPECT_EQ(got.front().Seq, k.firstSeq) << k.n;
    EXPECT_EQ(got.back().Seq, 3u) << k.n;
  }
}

TEST(TrafficLog, EntryFields) {
  auto c = sqi::Client::New();
  c->Info("Проверка");
  auto e = c->Log(1).at(0);
  EXPECT_EQ(e.Seq, 1u);
  EXPECT_EQ(e.Kind, "info");
  EXPECT_EQ(e.Text, "Проверка");
  EXPECT_TRUE(e.Hex.empty());
  EXPECT_EQ(e.Cmd, 0);
  EXPECT_TRUE(std::regex_match(e.Time, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)"))) << e.Time;
}

TEST(TrafficLog, SubscriberOf256MissesTheRest) {
  auto c = sqi::Client::New();
  fill(*c, 5);  // before subscribing: not delivered
  auto [q, cancel] = c->Subscribe();
  // Entries 6 to 305 are offered to a queue of 256, so it keeps 6 to 261 and misses the last 44.
  fill(*c, 300, 6);
  ASSERT_EQ(q->Size(), 256u);
  auto first = q->TryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Seq, 6u);
  EXPECT_EQ(c->Log(0).size(), 305u);  // the ring still has what the queue dropped

  // Draining makes room again for new entries only.
  while (q->TryReceive()) {
  }
  c->Info("после");
  auto next = q->TryReceive();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Text, "после");
  cancel();
}

TEST(TrafficLog, CancelClosesTheQueueAndStopsDelivery) {
  auto c = sqi::Client::New();
  auto [q, cancel] = c->Subscribe();
  auto [other, cancelOther] = c->Subscribe();
  c->Info("до");
  // Cancelling ends this subscription alone; the other queue goes on to receive both entries.
  cancel();
  c->Info("после");
  EXPECT_TRUE(q->Closed());
  auto queued = q->Receive();  // what was queued before cancel is still readable
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->Text, "до");
  EXPECT_FALSE(q->Receive());  // then the end, without "после"
  EXPECT_EQ(other->Size(), 2u);
  cancelOther();
}

TEST(TrafficLog, QueuesEndWithTheClientAndLateCancelIsSafe) {
  auto c = sqi::Client::New();
  auto [q, cancel] = c->Subscribe();
  auto [ev, cancelEv] = c->SubscribeEvents();
  // The client goes first, so the cancel functions below run after it is gone and must not depend
  // on it.
  c.reset();
  EXPECT_TRUE(q->Closed());
  EXPECT_TRUE(ev->Closed());
  cancel();
  cancelEv();
}

TEST(EncodeLogEntry, OptionalKeysLeftOut) {
  sqi::LogEntry info{7, "12:00:00.000", "info", "Подключение к <a&b>", "", 0, ""};
  EXPECT_EQ(sqi::EncodeLogEntry(info),
            R"({"seq":7,"time":"12:00:00.000","kind":"info","text":"Подключение к \u003ca\u0026b\u003e"})");
  sqi::LogEntry rx{8, "12:00:00.001", "rx", "0x75 светильник вкл/выкл → OK", "7E 02", 0x75, "04.01.2027"};
  // Cmd is written as a decimal number: 0x75 = 7 * 16 + 5 = 117.
  EXPECT_EQ(
      sqi::EncodeLogEntry(rx),
      R"({"seq":8,"date":"04.01.2027","time":"12:00:00.001","kind":"rx","text":"0x75 светильник вкл/выкл → OK","hex":"7E 02","cmd":117})");
  auto parsed = util::ParseJson(sqi::EncodeLogEntry(info));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->contains("hex"));
  EXPECT_FALSE(parsed->contains("cmd"));
  EXPECT_FALSE(parsed->contains("date"));
}
