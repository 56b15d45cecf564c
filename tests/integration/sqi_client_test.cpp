// The link against the controller simulator over TCP on 127.0.0.1:
// supervision, request/response matching, bus recovery, the probe, and
// resilience against a noisy stream.
#include <gtest/gtest.h>

#include "sqi_link_fixture.h"
#include "testkit/free_port.h"

using namespace linktest;
using testkit::WaitUntil;

namespace {

// Runs a client against an in-process simulator, or against an address nobody listens on, and
// checks it from three sides: what the calls return, what the client's log holds and which frames
// the simulator received. The usual path is to start the link, note the last log sequence number
// as a mark, set up the simulator's behaviour, act, and compare the entries after the mark in
// their exact order. Connecting, reconnecting and logging happen on other threads, so a test waits
// for the log line or state that proves a step is over before it sets up the next one. Received
// frames are cleared or counted from a known point for the same reason. The cases outside the
// fixture create their own clients, since they need an unconnected, failing or brand-new one.
std::string refusedAddr() { return "127.0.0.1:" + std::to_string(testkit::FreePort()); }

// Keeps the log's order, so index i in the result is the i-th message of that kind; callers
// compare by position and poll the size to wait for messages.
std::vector<std::string> textsOf(const std::vector<sqi::LogEntry>& log, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& e : log) {
    if (e.Kind == kind) out.push_back(e.Text);
  }
  return out;
}

}  // namespace

class Link : public LinkFixture {};

// The exact count of three holds only while no probe goes out, because a probe is a 0xFE frame too
// and would take an id of its own.
TEST_F(Link, IdsStartAtTwoAndFollowEachOther) {
  Start();
  const std::string addr = sim_->Addr();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_->Uptime());
  auto got = ReceivedCmd(0xFE);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ID, 2u);
  EXPECT_EQ(got[1].ID, 3u);
  EXPECT_EQ(got[2].ID, 4u);

  auto log = client_->Log(0);
  EXPECT_EQ(EntriesAfter(0, {"info", "tx"}), (std::vector<Entry>{{"info", "Подключение к " + addr},
                                                                 {"info", "Соединение с " + addr + " установлено"},
                                                                 {"tx", "GET 0xFE uptime"},
                                                                 {"tx", "GET 0xFE uptime"},
                                                                 {"tx", "GET 0xFE uptime"}}));
  auto tx = std::find_if(log.begin(), log.end(), [](auto& e) { return e.Kind == "tx"; });
  // The seventh byte, 02, is the low byte of the id seen in got[0]. The next two, 00 01, are the
  // length: it covers just the command byte FE, as the request has no payload.
  EXPECT_EQ(tx->Hex, "7E 02 00 00 00 00 02 00 01 FE 0E 9D");
  EXPECT_EQ(tx->Cmd, 0xFE);
  auto rx = textsOf(log, "rx");
  ASSERT_EQ(rx.size(), 3u);
  // Only the start is compared; the later bytes depend on how long the simulator has been running.
  EXPECT_TRUE(rx[0].starts_with("0xFE uptime → OK, данные 00 00 ")) << rx[0];
}

TEST(LinkIdle, RequestWithoutConnectionFailsAtOnceAndLogsNothing) {
  auto c = sqi::Client::New();
  // The hour-long limit makes a wrong wait visible: a request that waited for a link or a reply
  // instead of failing at once would hang here.
  auto r = c->Request(sqi::kFlagGet, 0xFE, {}, std::chrono::hours(1));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Message(), "нет соединения с контроллером");
  auto level = c->UnitLevel(0);
  ASSERT_FALSE(level);
  EXPECT_EQ(level.error().Message(), "нет соединения с контроллером");
  EXPECT_TRUE(c->Log(0).empty());
  auto s = c->Status();
  EXPECT_FALSE(s.Enabled || s.Connected);
  // The address is empty only because no Connect came before; after a Disconnect the last address
  // stays in the status.
  EXPECT_EQ(s.Addr, "");
}

// A reply that arrives after its request gave up must neither answer a later request nor drop the
// link. The simulator answers after 300 ms while the request waits 50 ms, so the time-out surely
// comes first.
TEST_F(Link, LateReplyIsOnlyLogged) {
  Start();
  sim_->SetReplyDelay(300ms);
  const auto mark = LastSeq();
  auto r = client_->Request(sqi::kFlagGet, 0xFE, {}, 50ms);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Message(), "контроллер не ответил на команду 0xFE за 50ms");
  // The late frame has to be in before the next request goes out; otherwise the order of the two
  // rx entries checked below would be open.
  ASSERT_TRUE(WaitUntil([&] { return EntriesAfter(mark, {"rx"}).size() == 1; }));
  sim_->SetReplyDelay(0ms);

  auto up = client_->Request(sqi::kFlagGet, 0xFE, {}, 2s);
  ASSERT_FALSE(up.error) << up.error->Message();
  // The timed-out request used up id 2 and the id is not reused, which is what keeps the late
  // reply from being taken for this one.
  EXPECT_EQ(up.frame.ID, 3u);
  std::vector<std::string> rxHex;
  for (auto& e : client_->Log(0)) {
    if (e.Seq > mark && e.Kind == "rx") rxHex.push_back(e.Hex);
  }
  ASSERT_EQ(rxHex.size(), 2u);
  EXPECT_TRUE(rxHex[0].starts_with("7E 02 00 00 00 00 02")) << rxHex[0];  // the late one, id 2
  EXPECT_TRUE(rxHex[1].starts_with("7E 02 00 00 00 00 03")) << rxHex[1];
  EXPECT_TRUE(client_->Status().Connected);
}

TEST_F(Link, ReplyIsMatchedByIdAlone) {
  Start();
  {
    // The request asks for 0xFE and the answer names 0xFB, yet it is accepted and the caller sees
    // the reply's command, not its own. The block ends this helper before the next one starts
    // answering.
    HandAnswers answers(*sim_, {B({0x00, 0x42})}, 0xFB);
    auto r = client_->Request(sqi::kFlagGet, 0xFE, {}, 2s);
    ASSERT_FALSE(r.error) << r.error->Message();
    EXPECT_EQ(r.frame.Cmd, 0xFB);
    EXPECT_EQ(r.frame.Payload, B({0x00, 0x42}));
  }
  {
    // A flag other than GET, SET or EVENT is a reply too.
    HandAnswers answers(*sim_, 1, [](const sqi::Frame& req, std::size_t) {
      return sqi::Encode(0x33, req.ID, req.Cmd, B({0x00, 0x07}));
    });
    auto r = client_->Request(sqi::kFlagGet, 0xFE, {}, 2s);
    ASSERT_FALSE(r.error) << r.error->Message();
    EXPECT_EQ(r.frame.Flag, 0x33);
  }
}

// A refusal fills both halves of the reply: the error for callers that only check success, and the
// frame for those that want the raw answer.
TEST_F(Link, RefusalComesWithTheReplyFrame) {
  Start();
  sim_->SetRefusal(0xFD, 0xBB);
  auto r = client_->Request(sqi::kFlagGet, 0xFD, {}, 2s);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Message(), "ПЛК отклонил команду 0xFD: неизвестная команда (errNum 0xBB)");
  // Find looks for the typed error inside the general one, so a caller can read the command and
  // need not parse the message text.
  auto* plc = r.error->Find<sqi::PLCError>();
  ASSERT_NE(plc, nullptr);
  EXPECT_EQ(plc->Cmd, 0xFD);
  // The second byte, 0xBB, is the errNum quoted in the message.
  EXPECT_EQ(r.frame.Payload, B({0xFE, 0xBB}));
}

// A 0x46 refusal makes the client switch the bus on with 0x08 and send the same command once more,
// all inside one call, so the caller sees only the success. The log still shows each of the three
// exchanges.
TEST_F(Link, BusDownRecoveryEnablesTheBusAndRepeatsOnce) {
  Start(BusUp(false));
  auto mark = LastSeq();
  // 300 is above the highest level and is capped at 254: the repeated frame carries 0xFE and the
  // simulator ends up at 254. Cutting it to one byte would have given 44.
  ASSERT_TRUE(client_->SetUnitLevel(3, 300));
  EXPECT_EQ(EntriesAfter(mark, {"tx", "rx", "info"}),
            (std::vector<Entry>{
                {"tx", "SET 0x76 яркость светильника"},
                {"rx", "0x76 яркость светильника → ОШИБКА шина DALI не поднята — вход 16 не в режиме DALI (0x46)"},
                {"info", "Шина DALI не поднята (0x46) — поднимаю и повторяю 0x76 яркость светильника"},
                {"tx", "SET 0x08 режим входа DALI"},
                {"rx", "0x08 режим входа DALI → OK"},
                {"tx", "SET 0x76 яркость светильника"},
                {"rx", "0x76 яркость светильника → OK"},
            }));
  auto got = sim_->Received();
  // The refused original, the enabling command and the repeat; a fourth frame would mean the
  // client retried more than once.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].Flag, sqi::kFlagSet);
  EXPECT_EQ(got[1].Cmd, 0x08);
  EXPECT_EQ(got[1].Payload, B({0x0F, 0x01}));
  EXPECT_EQ(got[2].Payload, B({0x03, 0xFE}));
  EXPECT_TRUE(sim_->BusEnabled());
  EXPECT_EQ(sim_->UnitLevel(3), 254);

  // Refused again after enabling: the second answer is final.
  sim_->SetRefusal(0x75, 0x46);
  mark = LastSeq();
  auto on = client_->UnitEna(0);
  ASSERT_FALSE(on);
  EXPECT_TRUE(sqi::IsBusDown(on.error()));
  EXPECT_EQ(EntriesAfter(mark, {"tx"}), (std::vector<Entry>{{"tx", "GET 0x75 светильник вкл/выкл"},
                                                            {"tx", "SET 0x08 режим входа DALI"},
                                                            {"tx", "GET 0x75 светильник вкл/выкл"}}));

  // Outside 0x74..0x7F a 0x46 refusal is returned as it is.
  sim_->SetRefusal(0x01, 0x46);
  mark = LastSeq();
  auto discrete = client_->SetPortDiscrete(7);
  ASSERT_FALSE(discrete);
  // The same number reads differently here: for 0x01 the code has no known meaning, so it is not
  // treated as a bus that is down and no 0x08 follows.
  EXPECT_EQ(discrete.error().Message(), "ПЛК отклонил команду 0x01: код ошибки не расшифрован (errNum 0x46)");
  EXPECT_EQ(EntriesAfter(mark, {"tx", "info"}), (std::vector<Entry>{{"tx", "SET 0x01 дискретный вход"}}));
}

// When 0x08 is itself refused, the caller gets the error of the command it asked for, 0x75 with
// 0x46, and not the 0x09 of the enabling step, which only the log shows. The command is not
// repeated, as the bus is still down.
TEST_F(Link, BusDownRecoveryReturnsTheFirstFailureWhenEnablingFails) {
  Start(BusUp(false));
  sim_->SetRefusal(0x08, 0x09);
  auto mark = LastSeq();
  auto on = client_->UnitEna(0);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Message(),
            "ПЛК отклонил команду 0x75: шина DALI не поднята — вход 16 не в режиме DALI (errNum 0x46)");
  EXPECT_EQ(EntriesAfter(mark, {"tx", "rx", "info"}),
            (std::vector<Entry>{
                {"tx", "GET 0x75 светильник вкл/выкл"},
                {"rx", "0x75 светильник вкл/выкл → ОШИБКА шина DALI не поднята — вход 16 не в режиме DALI (0x46)"},
                {"info", "Шина DALI не поднята (0x46) — поднимаю и повторяю 0x75 светильник вкл/выкл"},
                {"tx", "SET 0x08 режим входа DALI"},
                {"rx", "0x08 режим входа DALI → ОШИБКА не удалось перевести вход в режим DALI (0x09)"},
            }));
}

// The delay doubles from firstRetry and stops at maxRetry: 10, 20, 40, then 80 is cut to 50 and
// stays there. Six errors are needed to see the cap hold.
TEST(LinkDial, BackoffDelaysAndStatusAfterDialFailure) {
  sqi::Timing t = FastTiming();
  t.firstRetry = 10ms;
  t.maxRetry = 50ms;
  auto c = sqi::Client::New(t);
  const std::string addr = refusedAddr();
  c->Connect(addr);
  ASSERT_TRUE(WaitUntil([&] { return textsOf(c->Log(0), "error").size() >= 6; }));
  auto errors = textsOf(c->Log(0), "error");
  const std::string head = "Не удалось подключиться к " + addr + ": соединение отвергнуто (повтор через ";
  const char* delays[] = {"10ms", "20ms", "40ms", "50ms", "50ms", "50ms"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(errors[i], head + delays[i] + ")");

  auto s = c->Status();
  EXPECT_TRUE(s.Enabled);
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.Addr, addr);
  EXPECT_EQ(s.Since, "");
  // The status carries the bare reason; the address and the retry delay appear only in the log
  // line.
  EXPECT_EQ(s.LastError, "не удалось подключиться: соединение отвергнуто");

  c->Disconnect();
  s = c->Status();
  // Disconnect turns the link off but keeps the address and the last error, so the reason for the
  // failure can still be read afterwards.
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Addr, addr);
  EXPECT_EQ(s.LastError, "не удалось подключиться: соединение отвергнуто");
}

TEST(LinkDial, DisconnectWhileDiallingLogsNothingFurther) {
  auto c = sqi::Client::New(FastTiming());
  // Subscribing before Connect is what lets the queue catch the very first entry.
  auto [q, cancel] = c->Subscribe();
  const std::string addr = refusedAddr();
  c->Connect(addr);
  ASSERT_TRUE(WaitUntil([&] { return !textsOf(c->Log(0), "error").empty(); }));
  c->Disconnect();
  c.reset();  // joins the supervision task; the queue then ends
  // Receive yields nothing once the queue has ended and is drained, so the loop below stops by
  // itself; with the client still alive it would block.
  std::vector<sqi::LogEntry> seen;
  while (auto e = q->Receive()) seen.push_back(*e);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().Text, "Подключение к " + addr);
  // No connection was ever established, so a disconnect line, which is of kind info, would fail
  // here. Several errors are fine, since retries may run before Disconnect.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].Kind, "error") << seen[i].Text;
  cancel();
}

TEST_F(Link, ReconnectsAfterThePeerDropsTheConnection) {
  Start();
  const std::string addr = sim_->Addr();
  const Entry established{"info", "Соединение с " + addr + " установлено"};
  auto mark = LastSeq();
  sim_->CloseConnections();
  // Start made the first such entry, so the second one marks the reconnect.
  ASSERT_TRUE(WaitUntil([&] { return Count(established) == 2; })) << ::testing::PrintToString(EntriesAfter(0));
  EXPECT_EQ(EntriesAfter(mark, {"info", "error"}),
            (std::vector<Entry>{
                {"error", "Соединение с " + addr + " разорвано: контроллер закрыл соединение (повтор через 20ms)"},
                established}));
  auto s = client_->Status();
  EXPECT_TRUE(s.Connected);
  // A successful connection clears the error the drop left behind.
  EXPECT_EQ(s.LastError, "");
  EXPECT_FALSE(s.Since.empty());
  EXPECT_TRUE(client_->Uptime());
}

// A request already waiting for the link must not reach the log before the
// connection that carries it, also while a reader of a full log keeps its
// lock busy and the two lines queue for it: the log reads in the order of
// the wire.
TEST(LinkFirstConnection, WaitingRequestIsLoggedAfterTheConnection) {
  auto started = sim::Simulator::Start(BusUp());
  ASSERT_TRUE(started) << started.error().Message();
  auto& sim = *started;
  const std::string established = "Соединение с " + sim->Addr() + " установлено";
  // The order depends on a race between threads, so one good round proves little. Each round takes
  // a new client, because only a first connection has a request waiting with an otherwise prepared
  // log.
  for (int round = 0; round < 100; ++round) {
    auto c = sqi::Client::New(FastTiming());
    // A thousand entries make each Log(0) slow, so the reader holds the log's lock for much of the
    // time and the two lines under test have to queue.
    for (int i = 0; i < 1000; ++i) c->Info("запись " + std::to_string(i));
    std::atomic<bool> sent{false};
    std::jthread reader([&] {
      while (!sent) (void)c->Log(0);
    });
    // Without a link Uptime fails at once and logs nothing, so this loop keeps trying until the
    // moment the connection appears. The 5 s limit lets it end, and set the flag, even if the link
    // never comes up.
    std::jthread requester([&] {
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (!c->Uptime() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      sent = true;
    });
    c->Connect(sim->Addr());
    // The requester goes first because it sets the flag that ends the reader's loop.
    requester.join();
    reader.join();
    auto log = c->Log(0);
    auto connected = std::find_if(log.begin(), log.end(), [&](auto& e) { return e.Text == established; });
    auto tx = std::find_if(log.begin(), log.end(), [](auto& e) { return e.Kind == "tx"; });
    ASSERT_NE(tx, log.end()) << "round " << round << ": the request never went out";
    // If the connection line is missing, connected equals the end iterator and lies behind tx, so
    // this check covers that case too.
    ASSERT_LT(connected, tx) << "round " << round << ": the request went out before: " << established;
  }
}

TEST_F(Link, DisconnectOfAnEstablishedConnectionIsLogged) {
  Start();
  const std::string addr = sim_->Addr();
  client_->Disconnect();
  // The supervision task writes this line, possibly after Disconnect has returned, hence the wait.
  ASSERT_TRUE(WaitUntil([&] { return Count({"info", "Отключено от " + addr}) == 1; }));
  auto s = client_->Status();
  EXPECT_FALSE(s.Enabled || s.Connected);
  EXPECT_EQ(s.Since, "");
  EXPECT_EQ(s.Addr, addr);
  auto r = client_->Request(sqi::kFlagGet, 0xFE, {}, 2s);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Message(), "нет соединения с контроллером");
  ASSERT_TRUE(WaitUntil([&] { return sim_->Connections() == 0; }));
  // A disconnect that was asked for is logged as info and must not look like a broken link.
  EXPECT_EQ(EntriesAfter(0, {"error"}).size(), 0u);
}

// Probes and requests share one lock, so holding a request open must silence the probes. The first
// wait makes sure probing really runs at this period; otherwise finding none later would prove
// nothing.
TEST_F(Link, ProbeIsNeverSentDuringARequest) {
  sqi::Timing t = FastTiming();
  t.pingPeriod = 5ms;
  Start(BusUp(), t);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCmd(0xFE).size() >= 2; }));
  // The simulator leaves frames with an unknown flag unanswered, so this
  // request holds the request lock until the test answers it by hand.
  sim_->ClearReceived();
  // The requester writes this reply, so it is read only after the join. It is declared before the
  // thread, which keeps it alive until the thread is done.
  sqi::Client::Reply r;
  // The 10 s limit is far above the 300 ms for which the test withholds the answer, so the request
  // cannot time out first.
  std::jthread requester([&] { r = client_->Request(0x05, 0x75, B({0}), 10s); });
  std::optional<sqi::Frame> request;
  ASSERT_TRUE(WaitUntil([&] {
    auto got = sim_->Received();
    auto it = std::find_if(got.begin(), got.end(), [](auto& f) { return f.Flag == 0x05; });
    if (it != got.end()) request = *it;
    return request.has_value();
  }));
  // Sixty probe periods with the request outstanding; the frames are read
  // before the answer ends the request, so every probe among them is one
  // sent during it.
  std::this_thread::sleep_for(300ms);
  auto got = sim_->Received();
  // The answer must carry the id captured above, since replies are matched by it.
  sim_->SendRaw(sqi::Encode(0x05, request->ID, 0x75, B({0})));
  requester.join();
  ASSERT_FALSE(r.error) << r.error->Message();
  // Counting starts at the request's own frame: a probe may still have slipped in between clearing
  // the list and sending the request, and that one is allowed.
  auto at = std::find_if(got.begin(), got.end(), [](auto& f) { return f.Flag == 0x05; });
  EXPECT_EQ(std::count_if(at, got.end(), [](auto& f) { return f.Cmd == 0xFE; }), 0);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCmd(0xFE).size() >= 3; }));  // probing goes on
  EXPECT_TRUE(EntriesAfter(0, {"tx"}).size() == 1);                       // probes are not logged as tx
}

// Any answer to a probe, even a refusal, shows the controller is alive; only silence ends the
// connection.
TEST_F(Link, RefusedProbeKeepsTheLinkUnansweredProbeDropsIt) {
  sqi::Timing t = FastTiming();
  t.pingPeriod = 5ms;
  t.pingTimeout = 1s;  // a slow answer on a loaded machine is not a lost one
  Start(BusUp(), t);
  const std::string addr = sim_->Addr();
  const Entry established{"info", "Соединение с " + addr + " установлено"};
  const Entry refused{"rx", "0xFE uptime → ОШИБКА неизвестная команда (0xBB)"};
  sim_->SetRefusal(0xFE, 0xBB);
  // Three refused probes, not one, show that refusals do not add up to a drop either.
  ASSERT_TRUE(WaitUntil([&] { return Count(refused) >= 3; }));
  EXPECT_EQ(Count(established), 1);
  EXPECT_TRUE(EntriesAfter(0, {"error"}).empty());
  EXPECT_TRUE(client_->Status().Connected);

  sim_->SetRefusal(0xFE, std::nullopt);
  auto mark = LastSeq();
  // A single lost answer is enough: the probe times out after 1 s and the client closes the
  // connection and dials again.
  sim_->DropReplies(1);
  ASSERT_TRUE(WaitUntil([&] { return Count(established) == 2; }));
  // The reason differs from that of a peer that hangs up: here the client itself closed the
  // socket.
  EXPECT_EQ(
      EntriesAfter(mark, {"info", "error"}),
      (std::vector<Entry>{{"error", "Соединение с " + addr + " разорвано: соединение закрыто (повтор через 20ms)"},
                          established}));
}

TEST_F(Link, NoiseInTheStreamNeverBreaksTheLink) {
  Start();
  const Entry established{"info", "Соединение с " + sim_->Addr() + " установлено"};
  // Start bytes that begin no frame: each costs one byte, then the search
  // goes on. (A stray start byte whose length field looks plausible would
  // hold the reply back until that many bytes arrived; the frame format has
  // no stuffing to tell it apart.)
  sim_->SetReplyGarbage(B({0x00, 0x7E, 0x13, 0x7E, 0xFF, 0xFF, 0x7E, 0x00}));
  ASSERT_TRUE(client_->Uptime());
  sim_->SetReplyGarbage({});
  // Replies that come without a checksum are accepted as well, so the request must succeed.
  sim_->ReplyWithoutChecksum(true);
  ASSERT_TRUE(client_->Uptime());
  sim_->ReplyWithoutChecksum(false);

  // Only the last byte is flipped, so the frame is well formed except for its checksum.
  sqi::Bytes badCrc = sqi::Encode(sqi::kFlagGet, 99, 0xFE, B({0x00}));
  badCrc.back() ^= 0xFF;
  sim_->SendRaw(badCrc);
  sim_->SendRaw(B({0x7E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x00}));  // len 513
  // None of these bytes is the start byte 0x7E, so the whole run has to be skipped before the next
  // frame is found.
  sim_->SendRaw(sqi::Bytes(70000, 0x55));
  sim_->SendRaw(sqi::Encode(0x33, 12345, 0x42, B({0x00})));  // unknown flag, unknown id
  // Everything above travels on the same TCP stream ahead of this reply, so once the reply is here
  // the noise has been read and the counts below need no wait.
  auto up = client_->Uptime();
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(Count({"rx", "0x42 → OK"}), 1);
  EXPECT_EQ(Count(established), 1);
  EXPECT_TRUE(EntriesAfter(0, {"error"}).empty());
}

TEST_F(Link, EventFramesReachSubscribersAndTheLog) {
  Start();
  auto [q, cancel] = client_->SubscribeEvents();
  sim_->SendEvent(0x76, B({0x04, 0xFE}));
  auto ev = q->ReceiveFor(5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Cmd, 0x76);
  EXPECT_EQ(ev->Payload, B({0x04, 0xFE}));
  // The text counts units from one: payload 04 FE is unit index 4, shown as №5, with level 0xFE =
  // 254.
  ASSERT_TRUE(WaitUntil([&] { return Count({"event", "СОБЫТИЕ 0x76 яркость светильника: №5 = 254"}) == 1; }));
  cancel();
  // After the cancel an event still reaches the log. Waiting for its line first proves the event
  // was handled before the queue is checked.
  sim_->SendEvent(0x74, {});
  ASSERT_TRUE(WaitUntil([&] { return Count({"event", "СОБЫТИЕ 0x74 шина DALI"}) == 1; }));
  EXPECT_FALSE(q->Receive());  // closed by cancel, nothing after it
}

TEST_F(Link, NewerConnectIsNotDisturbedByAnOlderSupervisionTask) {
  Start();
  auto second = sim::Simulator::Start(BusUp());
  ASSERT_TRUE(second);
  sim::Simulator* peers[] = {sim_.get(), second->get()};

  // Start connected to peers[0], so even rounds go to peers[1] and odd ones back, and each round
  // is a real change of controller. The link leaves sim_ in rounds 0, 2, 4, 6 and 8, which gives
  // the five disconnect lines expected after the loop.
  for (int i = 0; i < 10; ++i) {
    sim::Simulator& target = *peers[i % 2 == 0 ? 1 : 0];
    client_->Connect(target.Addr());
    ASSERT_TRUE(WaitUntil([&] { return client_->Status().Connected; }));
    target.ClearReceived();
    auto up = client_->Uptime();
    ASSERT_TRUE(up) << up.error().Message();
    // Exactly one frame shows the request went to the new peer alone and was not sent twice.
    EXPECT_EQ(target.Received().size(), 1u);
    // The previous connection ends and its task logs that, and nothing it
    // does on the way out may touch the new connection.
    ASSERT_TRUE(WaitUntil([&] { return peers[0]->Connections() + peers[1]->Connections() == 1; }));
    EXPECT_TRUE(client_->Status().Connected);
    EXPECT_EQ(client_->Status().Addr, target.Addr());
  }
  // The last task away logs after its peer saw the connection close.
  EXPECT_TRUE(WaitUntil([&] { return Count({"info", "Отключено от " + sim_->Addr()}) == 5; }))
      << Count({"info", "Отключено от " + sim_->Addr()});

  // Connects in quick succession leave one task and one connection.
  for (int i = 0; i < 20; ++i) client_->Connect(peers[i % 2]->Addr());
  // The last of the twenty calls has i = 19, so peers[1] must win, however many of the earlier
  // dials were still under way.
  ASSERT_TRUE(WaitUntil([&] { return client_->Status().Connected; }));
  peers[1]->ClearReceived();
  ASSERT_TRUE(client_->Uptime());
  EXPECT_EQ(peers[1]->Received().size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return peers[0]->Connections() + peers[1]->Connections() == 1; }));
  EXPECT_EQ(peers[1]->Connections(), 1);
  EXPECT_EQ(client_->Status().Addr, peers[1]->Addr());
}

TEST(LinkDial, UnusableAddressesAreReportedAndRetried) {
  // The reason appears word for word in both the log line and the status, so each case is checked
  // in both places.
  struct Case {
    std::string addr;
    std::string why;
  } cases[] = {
      {"127.0.0.1", "адрес \"127.0.0.1\": не указан порт"},
      {"127.0.0.1:http", "неверный порт в адресе \"127.0.0.1:http\""},
      {"127.0.0.1:70000", "неверный порт в адресе \"127.0.0.1:70000\""},
      {":1824", "адрес \":1824\": не указан узел"},
      {"fe80::1:1824", "адрес \"fe80::1:1824\": слишком много двоеточий"},
  };
  for (const auto& c : cases) {
    auto client = sqi::Client::New(FastTiming());
    client->Connect(c.addr);
    // The second error shows that an address that cannot work is still retried like any other
    // failure; the first is then compared with the initial 20 ms delay.
    ASSERT_TRUE(WaitUntil([&] { return textsOf(client->Log(0), "error").size() >= 2; })) << c.addr;
    EXPECT_EQ(textsOf(client->Log(0), "error")[0],
              "Не удалось подключиться к " + c.addr + ": " + c.why + " (повтор через 20ms)");
    EXPECT_EQ(client->Status().LastError, "не удалось подключиться: " + c.why);
  }
}

TEST_F(Link, HostNamesAreResolved) {
  Start();
  // This client runs beside the fixture's own, so the simulator serves two connections at once.
  auto byName = sqi::Client::New(FastTiming());
  byName->Connect("localhost:" + std::to_string(sim_->Port()));
  ASSERT_TRUE(WaitUntil([&] { return byName->Status().Connected; }));
  EXPECT_TRUE(byName->Uptime());
}

TEST_F(Link, EachConnectionIsAnnouncedToItsSubscribers) {
  Start();
  // The subscription starts after the first connection, which is therefore not in the queue; the
  // first item is the reconnect.
  auto [q, cancel] = client_->SubscribeConnections();
  sim_->CloseConnections();
  auto again = q->ReceiveFor(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, sim_->Addr());
  EXPECT_EQ(Count({"info", "Соединение с " + sim_->Addr() + " установлено"}), 2);  // logged before it is announced
  cancel();
  // An answered request shows the simulator serves the new connection; its
  // count alone may still include the old one, which would then be all it closes.
  ASSERT_TRUE(client_->Uptime());
  sim_->CloseConnections();
  ASSERT_TRUE(WaitUntil([&] { return Count({"info", "Соединение с " + sim_->Addr() + " установлено"}) == 3; }));
  EXPECT_FALSE(q->Receive());  // closed by cancel, nothing after it
}

TEST_F(Link, PinnedRequestsNeverReachTheNextController) {
  Start();
  auto second = sim::Simulator::Start(BusUp());
  ASSERT_TRUE(second);
  sim::Simulator& next = **second;
  const std::string first = sim_->Addr();
  // The long delay keeps the first pinned request unanswered while the link is moved away under
  // it.
  sim_->SetReplyDelay(5s);

  // The thread writes these and the test reads them only after the join, so they need no lock.
  std::optional<util::Error> inFlight, afterMove;
  std::jthread pinnedWork([&] {
    auto pin = client_->PinTo(first);
    auto r1 = client_->Uptime();
    if (!r1) inFlight = r1.error();
    auto r2 = client_->Uptime();
    if (!r2) afterMove = r2.error();
  });
  // The simulator must hold the request before Connect is called, or the request would not be in
  // flight when the link moves.
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCmd(0xFE).size() == 1; }));
  client_->Connect(next.Addr());
  pinnedWork.join();
  // The request in flight fails at once, not at its time-out, and the next is not sent.
  ASSERT_TRUE(inFlight);
  EXPECT_TRUE(sqi::IsLinkMoved(*inFlight)) << inFlight->Message();
  ASSERT_TRUE(afterMove);
  EXPECT_TRUE(sqi::IsLinkMoved(*afterMove)) << afterMove->Message();

  // Unpinned requests and those pinned to the new address go to it.
  ASSERT_TRUE(WaitUntil([&] { return client_->Status().Connected; }));
  EXPECT_TRUE(client_->Uptime());
  {
    auto pin = client_->PinTo(next.Addr());
    EXPECT_TRUE(client_->Uptime());
    // Both pins are alive here and the later one wins, so the request is refused although the
    // outer pin matches the current link. At the end of the block they are released in reverse
    // order.
    auto other = client_->PinTo(first);  // the innermost pin counts
    auto refused = client_->Uptime();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(sqi::IsLinkMoved(refused.error()));
  }
  // The unpinned request and the one under the matching pin make two; the refused one was not
  // sent. The old controller likewise still counts only the request that was in flight.
  EXPECT_EQ(next.Received().size(), 2u);
  EXPECT_EQ(ReceivedCmd(0xFE).size(), 1u);
}
