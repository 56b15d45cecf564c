// The simulator as a peer on 127.0.0.1, driven through a bare socket and
// the frame codec: what it answers, what it refuses, the events it sends,
// the faults it injects, and its control interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sqi/frame.h"
#include "testkit/loopback_conn.h"
#include "testkit/wait.h"
#include "util/json.h"

namespace {

using namespace std::chrono_literals;
using sqi::Bytes;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 5s;

// Reads up to deadline; empty optional on timeout, empty bytes on end of stream.
std::optional<Bytes> readSome(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd p{fd, POLLIN, 0};
  if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
  std::uint8_t buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return Bytes{};
  return Bytes(buf, buf + n);
}

// A bare controller client: writes frames, decodes what comes back, keeps
// events apart from replies.
class Peer {
 public:
  explicit Peer(int port) : fd_(testkit::ConnectLoopback(port)) {}
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }

  void Write(const Bytes& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  std::uint32_t Send(std::uint8_t flag, std::uint8_t cmd, const Bytes& payload = {}) {
    Write(sqi::Encode(flag, ++id_, cmd, payload));
    return id_;
  }

  // The next frame, from what is buffered or the socket; nullopt on timeout or close.
  std::optional<sqi::Frame> Next(std::chrono::milliseconds within = kDeadline) {
    auto deadline = Clock::now() + within;
    while (true) {
      while (!pending_.empty()) {
        auto r = sqi::extract(pending_);
        if (r.status == sqi::ExtractStatus::NeedMore) break;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        if (r.status == sqi::ExtractStatus::Ok) return std::move(r.frame);
        garbage_ += r.consumed;
      }
      auto got = readSome(fd_, deadline);
      if (!got || got->empty()) {
        closed_ = got.has_value();
        return std::nullopt;
      }
      pending_.insert(pending_.end(), got->begin(), got->end());
    }
  }

  // The reply to request id; events met on the way are kept for Event().
  sqi::Frame Reply(std::uint32_t id) {
    while (auto f = Next()) {
      if (f->Flag == sqi::kFlagEvent) {
        events_.push_back({f->Cmd, f->Payload});
        continue;
      }
      if (f->ID == id) return *f;
      ADD_FAILURE() << "unexpected reply id " << f->ID << " while waiting for " << id;
    }
    ADD_FAILURE() << "no reply to id " << id;
    return {};
  }

  sqi::Frame Call(std::uint8_t flag, std::uint8_t cmd, const Bytes& payload = {}) {
    return Reply(Send(flag, cmd, payload));
  }
  Bytes Get(std::uint8_t cmd, const Bytes& payload = {}) { return Call(sqi::kFlagGet, cmd, payload).Payload; }
  Bytes Set(std::uint8_t cmd, const Bytes& payload = {}) { return Call(sqi::kFlagSet, cmd, payload).Payload; }

  // The next event frame.
  std::optional<sqi::EventFrame> Event() {
    while (events_.empty()) {
      auto f = Next();
      if (!f) return std::nullopt;
      if (f->Flag == sqi::kFlagEvent) events_.push_back({f->Cmd, f->Payload});
    }
    auto ev = events_.front();
    events_.pop_front();
    return ev;
  }

  std::size_t Garbage() const { return garbage_; }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  std::uint32_t id_ = 1;
  Bytes pending_;
  std::deque<sqi::EventFrame> events_;
  std::size_t garbage_ = 0;
  bool closed_ = false;
};

const Bytes kOk = {0x00};
Bytes refused(std::uint8_t errNum) { return {0xFE, errNum}; }
Bytes ok(Bytes data) {
  data.insert(data.begin(), 0x00);
  return data;
}

sqi::EventFrame event(std::uint8_t cmd, Bytes payload) { return {cmd, std::move(payload)}; }

MATCHER_P(isEvent, want, "") { return arg && arg->Cmd == want.Cmd && arg->Payload == want.Payload; }

std::unique_ptr<sim::Simulator> start(sim::Options options = {}) {
  auto s = sim::Simulator::Start(std::move(options));
  if (!s) {
    ADD_FAILURE() << s.error().Message();
    return nullptr;
  }
  return std::move(*s);
}

std::unique_ptr<sim::Simulator> startBusUp(std::vector<int> present = {0, 1, 2, 3, 4, 5, 6, 7}) {
  sim::Options o;
  o.busUp = true;
  o.present = std::move(present);
  return start(o);
}

TEST(Sim, BusDownUntilInput16IsInDaliMode) {
  auto sim = start();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  ASSERT_TRUE(c.Connected());

  EXPECT_EQ(c.Get(0xF6, {15}), ok({15, 0}));
  for (std::uint8_t cmd = 0x74; cmd <= 0x7F; ++cmd) {
    bool setOnly = cmd == 0x77 || cmd == 0x78;
    EXPECT_EQ(c.Call(setOnly ? sqi::kFlagSet : sqi::kFlagGet, cmd, {3, 0}).Payload, refused(0x46)) << int(cmd);
  }

  EXPECT_EQ(c.Set(0x08, {0x0F, 0x01}), kOk);
  EXPECT_TRUE(sim->BusEnabled());
  EXPECT_EQ(c.Get(0xF6, {15}), ok({15, 8}));
  EXPECT_EQ(c.Set(0x76, {3, 200}), kOk);
  EXPECT_EQ(c.Get(0x76, {3}), ok({3, 200}));
  EXPECT_EQ(c.Get(0x7C, {3}), ok({3, 200}));
  EXPECT_EQ(c.Get(0x7D, {3}), ok({3, 1}));
  EXPECT_EQ(sim->UnitLevel(3), 200);
  EXPECT_TRUE(sim->UnitOn(3));

  // Switching the lamp off keeps its level for the next switch-on; the bus reads 0.
  EXPECT_EQ(c.Set(0x75, {3, 0}), kOk);
  EXPECT_EQ(c.Get(0x75, {3}), ok({3, 0}));
  EXPECT_EQ(c.Get(0x76, {3}), ok({3, 200}));
  EXPECT_EQ(c.Get(0x7C, {3}), ok({3, 0}));

  // Back to a discrete input: the bus is gone again.
  EXPECT_EQ(c.Set(0x01, {15, 0x00, 0x03, 0x00, 0x32, 0x00, 0x00}), kOk);
  EXPECT_EQ(c.Get(0xF6, {15}), ok({15, 0}));
  EXPECT_EQ(c.Get(0x76, {3}), refused(0x46));
}

TEST(Sim, RefusesWhatTheControllerRefuses) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  struct Case {
    std::uint8_t flag, cmd;
    Bytes payload, reply;
  };
  const std::uint8_t get = sqi::kFlagGet, set = sqi::kFlagSet;
  const std::vector<Case> cases = {
      {get, 0x55, {}, refused(0xBB)},        // unknown command
      {set, 0xFD, {}, refused(0xBB)},        // firmware is read-only
      {set, 0x76, {64, 10}, refused(0xF0)},  // unit out of range
      {set, 0x7A, {16, 1}, refused(0xF0)},   // group out of range
      {set, 0x77, {0, 16}, refused(0xF0)},   // group of a membership write
      {get, 0x77, {0, 1}, refused(0xFE)},    // membership cannot be read by 0x77
      {set, 0x7C, {0}, refused(0xFE)},       // bus reads have no SET
      {get, 0x75, {20}, refused(0xF1)},      // unit 20 is not on the bus
      {get, 0x76, {20}, refused(0xF1)},
      {get, 0x79, {20}, refused(0xF1)},
      {get, 0x7C, {20}, refused(0xF1)},
      {get, 0x7D, {20}, refused(0xF1)},
      {set, 0x76, {20, 100}, kOk},     // a set to nobody goes out on the bus all the same
      {get, 0x76, {}, refused(0xEB)},  // payload too short
      {get, 0xF6, {35}, refused(0x12)},
      {set, 0xF6, {3, 9}, refused(0x11)},
      {set, 0x01, {3, 0}, refused(0x10)},
      {set, 0x01, {35, 0x00, 0x03, 0x00, 0x32, 0x00, 0x00}, refused(0x07)},
      {set, 0x08, {3, 1}, refused(0x09)},  // only input 16 carries the bus
      {set, 0x08, {40, 1}, refused(0x07)},
      {get, 0x09, {3}, refused(0xA2)},  // input 4 is not a switch
      {get, 0x09, {35}, refused(0xA1)},
      {set, 0x09, {3, 4, 0}, refused(0xA2)},   // unknown control object
      {set, 0x09, {3, 2, 64}, refused(0xA3)},  // unit channel out of range
      {set, 0x09, {3, 3, 16}, refused(0xA3)},
      {set, 0x09, {3, 0, 5}, refused(0xA3)},
      {set, 0x09, {3, 1, 0}, refused(0xA4)},   // PWM 1 is the bus transmit line
      {set, 0x09, {15, 2, 0}, refused(0xA2)},  // input 16 is the bus receive line
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(c.Call(tc.flag, tc.cmd, tc.payload).Payload, tc.reply)
        << sqi::FlagName(tc.flag) << " " << int(tc.cmd) << " " << sqi::Hex(tc.payload);
  }
  EXPECT_EQ(sim->UnitLevel(20), 254) << "absent unit stays untouched";

  // A frame with a wrong checksum is refused by id; the stream goes on.
  Bytes bad = sqi::Encode(sqi::kFlagGet, 77, 0xFE, {});
  bad.back() ^= 0x01;
  c.Write(bad);
  EXPECT_EQ(c.Reply(77).Payload, refused(0xEA));
  Bytes oldVersion = sqi::Encode(sqi::kFlagGet, 0, 0xFE, {});
  oldVersion[1] = 0x01;
  oldVersion[oldVersion.size() - 2] = oldVersion[oldVersion.size() - 1] = 0;  // no checksum
  c.Write(oldVersion);
  EXPECT_EQ(c.Reply(0).Payload, refused(0xE9));
}

TEST(Sim, ControllerInformation) {
  auto sim = start();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  EXPECT_EQ(c.Get(0xFD), ok({0x00, 0x01, 0x00, 0x0C, 0x05, 0x03, 0x18, 0x00}));
  EXPECT_EQ(c.Get(0xFB), ok({0x52, 0x55, 0x58, 0x00, 0x10, 0x24}));
  auto up = c.Get(0xFE);
  ASSERT_EQ(up.size(), 5u);
  EXPECT_EQ(up[0], 0x00);
  EXPECT_LT(up[4], 60) << "seconds since start";
}

TEST(Sim, GroupCommandsActOnMembersAndReadsSeeMixedGroups) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());

  EXPECT_EQ(c.Set(0x77, {1, 4}), kOk);
  EXPECT_EQ(c.Set(0x77, {2, 4}), kOk);
  EXPECT_EQ(c.Set(0x77, {2, 9}), kOk);
  EXPECT_EQ(c.Get(0x79, {2}), ok({2, 0x02, 0x10}));
  EXPECT_EQ(c.Set(0x78, {2, 9}), kOk);
  EXPECT_EQ(c.Get(0x79, {2}), ok({2, 0x00, 0x10}));
  EXPECT_EQ(sim->UnitGroups(1), 0x0010);

  EXPECT_EQ(c.Set(0x7B, {4, 100}), kOk);
  EXPECT_EQ(sim->UnitLevel(1), 100);
  EXPECT_EQ(sim->UnitLevel(2), 100);
  EXPECT_EQ(sim->UnitLevel(3), 254) << "not a member";
  EXPECT_FALSE(sim->UnitOn(3));
  EXPECT_EQ(c.Get(0x7B, {4}), ok({4, 100}));
  EXPECT_EQ(c.Get(0x7E, {4}), ok({4, 100}));
  EXPECT_EQ(c.Get(0x7F, {4}), ok({4, 1}));

  EXPECT_EQ(c.Set(0x76, {2, 50}), kOk);
  EXPECT_EQ(c.Get(0x7E, {4}), refused(0xF2));
  EXPECT_EQ(c.Get(0x7F, {4}), ok({4, 1})) << "both still on";

  EXPECT_EQ(c.Set(0x7A, {4, 0}), kOk);
  EXPECT_EQ(c.Get(0x7A, {4}), ok({4, 0}));
  EXPECT_FALSE(sim->UnitOn(1));
  EXPECT_FALSE(sim->UnitOn(2));
  EXPECT_EQ(c.Get(0x7E, {4}), ok({4, 0}));

  EXPECT_EQ(c.Get(0x7E, {9}), refused(0xF1)) << "no unit answers for an empty group";
}

TEST(Sim, ChangesAreReportedToEveryClient) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  Peer a(sim->Port()), b(sim->Port());
  ASSERT_TRUE(testkit::WaitUntil([&] { return sim->Connections() == 2; }));

  EXPECT_EQ(a.Set(0x75, {3, 1}), kOk);
  EXPECT_EQ(a.Set(0x76, {3, 120}), kOk);
  EXPECT_EQ(a.Set(0x77, {3, 2}), kOk);
  EXPECT_EQ(a.Set(0x7B, {2, 80}), kOk);
  for (Peer* p : {&a, &b}) {
    EXPECT_THAT(p->Event(), isEvent(event(0x75, {3, 1})));
    EXPECT_THAT(p->Event(), isEvent(event(0x76, {3, 120})));
    EXPECT_THAT(p->Event(), isEvent(event(0x77, {3, 2})));
    EXPECT_THAT(p->Event(), isEvent(event(0x7B, {2, 80})));
  }

  // A wall switch on input 6 bound to unit 3, one on input 7 bound to group 2.
  EXPECT_EQ(a.Set(0x09, {5, 2, 3}), kOk);
  EXPECT_EQ(a.Set(0x09, {6, 3, 2}), kOk);
  EXPECT_EQ(a.Get(0xF6, {5}), ok({5, 9}));
  EXPECT_EQ(a.Get(0x09, {6}), ok({6, 3, 2}));
  EXPECT_EQ(sim->SwitchBinding(5), (sim::Binding{2, 3}));

  ASSERT_TRUE(sim->PressSwitch(5));
  EXPECT_FALSE(sim->UnitOn(3));
  ASSERT_TRUE(sim->PressSwitch(6));
  ASSERT_TRUE(sim->DimSwitch(6, 30));
  for (Peer* p : {&a, &b}) {
    EXPECT_THAT(p->Event(), isEvent(event(0x75, {3, 0})));
    EXPECT_THAT(p->Event(), isEvent(event(0x7A, {2, 0})));
    EXPECT_THAT(p->Event(), isEvent(event(0x7B, {2, 30})));
  }
  EXPECT_EQ(sim->UnitLevel(3), 30);
  EXPECT_TRUE(sim->UnitOn(3));

  // Back to a discrete input: unbound, and the switch does nothing.
  EXPECT_EQ(a.Set(0x01, {5, 0x00, 0x03, 0x00, 0x32, 0x00, 0x00}), kOk);
  EXPECT_EQ(sim->PortMode(5), 0);
  EXPECT_EQ(sim->SwitchBinding(5), std::nullopt);
  EXPECT_EQ(a.Get(0x09, {5}), refused(0xA2));
  EXPECT_FALSE(sim->PressSwitch(5));
}

TEST(Sim, CountAndReaddressing) {
  sim::Options o;
  o.busUp = true;
  o.present = {0, 5, 9};
  auto sim = start(o);
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  sim->SetUnitState(5, 77, true);
  sim->SetUnitGroups(5, 0x0101);

  EXPECT_EQ(c.Get(0x74), ok({3}));
  EXPECT_THAT(c.Event(), isEvent(event(0x74, {3})));
  EXPECT_FALSE(sim->UnitOn(5)) << "counted units flash and stay off";

  EXPECT_EQ(c.Set(0x74), kOk);
  EXPECT_THAT(c.Event(), isEvent(event(0x74, {3})));
  std::vector<int> levels;
  for (int u = 0; u < sim::kUnits; ++u) {
    EXPECT_EQ(sim->UnitPresent(u), u < 3) << u;
    EXPECT_EQ(sim->UnitGroups(u), 0) << u;
    if (u < 3) levels.push_back(sim->UnitLevel(u));
  }
  EXPECT_EQ(std::count(levels.begin(), levels.end(), 77), 1) << "the dimmed lamp kept its level under a new address";
  EXPECT_EQ(c.Get(0x79, {9}), refused(0xF1));
}

TEST(Sim, GroupReadScriptAndLostWrites) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  sim->SetUnitGroups(5, 0x0008);
  sim->SetGroupReadScript(5, {0x0001, 0x0003, 0x0003});
  EXPECT_EQ(c.Get(0x79, {5}), ok({5, 0x00, 0x01}));
  EXPECT_EQ(c.Get(0x79, {5}), ok({5, 0x00, 0x03}));
  EXPECT_EQ(c.Get(0x79, {5}), ok({5, 0x00, 0x03}));
  EXPECT_EQ(c.Get(0x79, {5}), ok({5, 0x00, 0x08})) << "script used up";

  sim->IgnoreGroupWrites(5, 2);
  EXPECT_EQ(c.Set(0x77, {5, 0}), kOk);
  EXPECT_EQ(c.Set(0x77, {5, 0}), kOk);
  EXPECT_THAT(c.Event(), isEvent(event(0x77, {5, 0}))) << "the controller reports what it sent";
  EXPECT_EQ(sim->UnitGroups(5), 0x0008);
  EXPECT_EQ(c.Set(0x77, {5, 0}), kOk);
  EXPECT_EQ(sim->UnitGroups(5), 0x0009);
}

TEST(Sim, TransportFaults) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());

  sim->ReplyWithoutChecksum(true);
  auto id = c.Send(sqi::kFlagGet, 0x76, {1});
  auto f = c.Reply(id);
  EXPECT_EQ(f.Payload, ok({1, 254}));
  ASSERT_GE(f.Raw.size(), 2u);
  EXPECT_EQ(f.Raw[f.Raw.size() - 2], 0);
  EXPECT_EQ(f.Raw[f.Raw.size() - 1], 0);
  sim->ReplyWithoutChecksum(false);

  // Garbage with a false start byte: the reader resynchronises.
  sim->SetReplyGarbage({0x11, 0x7E, 0x00, 0x22});
  EXPECT_EQ(c.Get(0x76, {1}), ok({1, 254}));
  EXPECT_EQ(c.Garbage(), 4u);
  sim->SetReplyGarbage({});

  // Dropped: the next reply on the stream answers the second request.
  sim->DropReplies(1);
  auto lost = c.Send(sqi::kFlagGet, 0x76, {1});
  auto kept = c.Send(sqi::kFlagGet, 0x76, {2});
  auto next = c.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ID, kept);
  EXPECT_NE(next->ID, lost);

  sim->SetReplyDelay(150ms);
  auto before = Clock::now();
  EXPECT_EQ(c.Get(0x76, {1}), ok({1, 254}));
  EXPECT_GE(Clock::now() - before, 150ms);
  sim->ClearFaults();

  sim->SetRefusal(0x79, 0x46);
  EXPECT_EQ(c.Get(0x79, {1}), refused(0x46));
  sim->SetRefusal(0x79, std::nullopt);
  EXPECT_EQ(c.Get(0x79, {1}), ok({1, 0, 0}));

  EXPECT_EQ(sim->Received().back().Cmd, 0x79);
  EXPECT_EQ(sim->Received().back().Payload, Bytes{1});

  sim->SendRaw({0x00, 0x7E});
  sim->SendEvent(0x74, {9});
  EXPECT_THAT(c.Event(), isEvent(event(0x74, {9})));

  sim->CloseConnections();
  EXPECT_FALSE(c.Next(2s));
  EXPECT_TRUE(c.Closed());
  ASSERT_TRUE(testkit::WaitUntil([&] { return sim->Connections() == 0; }));
  Peer again(sim->Port());
  EXPECT_EQ(again.Get(0x76, {1}), ok({1, 254}));
}

// A power cycle: everyone is dropped, connections are refused while the
// controller boots, and it comes back with the bus down and its group
// command memory and uptime reset; units and other inputs keep their state.
TEST(Sim, RestartTakesTheBusDown) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  EXPECT_EQ(c.Set(0x76, {3, 90}), kOk);
  EXPECT_EQ(c.Set(0x7B, {2, 100}), kOk);
  EXPECT_EQ(c.Set(0x09, {4, 2, 3}), kOk);
  auto uptime = [](Peer& p) {
    auto up = p.Get(0xFE);
    return up.size() == 5 ? up[4] : -1;
  };
  ASSERT_TRUE(testkit::WaitUntil([&] { return uptime(c) >= 2; }, 4s));

  sim->Restart(300ms);
  EXPECT_FALSE(c.Next(2s));
  EXPECT_TRUE(c.Closed());
  Peer booting(sim->Port());
  EXPECT_FALSE(booting.Next(2s));
  EXPECT_TRUE(booting.Closed()) << "a connection while the controller boots is dropped at once";

  std::unique_ptr<Peer> back;
  ASSERT_TRUE(testkit::WaitUntil([&] {
    back = std::make_unique<Peer>(sim->Port());
    back->Send(sqi::kFlagGet, 0xFE);
    return back->Next(500ms).has_value();
  }));
  EXPECT_FALSE(sim->BusEnabled());
  EXPECT_EQ(back->Get(0x76, {3}), refused(0x46));
  EXPECT_THAT(uptime(*back), testing::AllOf(testing::Ge(0), testing::Le(1))) << "uptime counts from the restart";
  EXPECT_EQ(back->Set(0x08, {0x0F, 0x01}), kOk);
  EXPECT_EQ(back->Get(0x7B, {2}), ok({2, 0}));
  EXPECT_EQ(back->Get(0x76, {3}), ok({3, 90}));
  EXPECT_EQ(sim->SwitchBinding(4), (sim::Binding{2, 3}));
}

// The random fault driver injects faults until stopped, counts them by kind,
// and leaves no fault behind.
TEST(Sim, ChaosInjectsFaultsUntilStopped) {
  auto sim = startBusUp();
  ASSERT_TRUE(sim);
  sim->StartChaos({7, 2ms});
  auto faultsOn = [&] {
    auto state = util::ParseJson(sim->StateJson());
    const auto& f = (*state)["faults"];
    return f["delay_ms"] != 0 || f["garbage"] != "" || f["drop"] != 0;
  };
  ASSERT_TRUE(testkit::WaitUntil(faultsOn));
  ASSERT_TRUE(testkit::WaitUntil([&] { return !sim->BusEnabled(); })) << "a restart takes the bus down";
  auto counts = sim->StopChaos();
  const std::set<std::string> kinds = {"event", "delay", "garbage", "reset", "drop", "restart"};
  int total = 0;
  for (const auto& [kind, n] : counts) {
    EXPECT_TRUE(kinds.contains(kind)) << kind;
    total += n;
  }
  EXPECT_GE(counts["restart"], 1);
  EXPECT_GE(total, 2);
  EXPECT_FALSE(faultsOn());
  EXPECT_TRUE(sim->StopChaos().empty());
}

// The line protocol of the control interface, as another process uses it.
class ControlLine {
 public:
  explicit ControlLine(int port) : fd_(testkit::ConnectLoopback(port)) {}
  ~ControlLine() {
    if (fd_ >= 0) close(fd_);
  }
  std::string Ask(const std::string& line) {
    std::string out = line + "\n";
    EXPECT_EQ(send(fd_, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    auto deadline = Clock::now() + kDeadline;
    while (pending_.find('\n') == std::string::npos) {
      auto got = readSome(fd_, deadline);
      if (!got || got->empty()) return "<no answer>";
      pending_.append(got->begin(), got->end());
    }
    auto nl = pending_.find('\n');
    std::string answer = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return answer;
  }

 private:
  int fd_;
  std::string pending_;
};

TEST(Sim, ControlInterfaceRoundTrip) {
  sim::Options o;
  o.busUp = true;
  o.control = "127.0.0.1:0";
  auto sim = start(o);
  ASSERT_TRUE(sim);
  ASSERT_NE(sim->ControlPort(), 0);
  EXPECT_EQ(sim->ControlAddr(), "127.0.0.1:" + std::to_string(sim->ControlPort()));
  ControlLine ctl(sim->ControlPort());
  Peer c(sim->Port());

  EXPECT_EQ(ctl.Ask("unit-groups 3 0x0005"), "ok");
  EXPECT_EQ(ctl.Ask("unit 3 90 1"), "ok");
  EXPECT_EQ(sim->UnitGroups(3), 0x0005);
  EXPECT_EQ(c.Get(0x7C, {3}), ok({3, 90}));

  auto state = util::ParseJson(ctl.Ask("state"));
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ((*state)["units"][3]["groups"], 5);
  EXPECT_EQ((*state)["units"][3]["level"], 90);
  EXPECT_EQ((*state)["bus_enabled"], true);
  EXPECT_EQ((*state)["units"].size(), 64u);
  EXPECT_EQ((*state)["ports"].size(), 35u);

  auto received = util::ParseJson(ctl.Ask("received"));
  ASSERT_TRUE(received);
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ((*received)[0]["cmd"], 0x7C);
  EXPECT_EQ((*received)[0]["payload"], "03");

  EXPECT_EQ(ctl.Ask("groups-script 3 1,3"), "ok");
  EXPECT_EQ(c.Get(0x79, {3}), ok({3, 0, 1}));
  EXPECT_EQ(ctl.Ask("fault nocrc 1"), "ok");
  auto f = c.Call(sqi::kFlagGet, 0x79, {3});
  EXPECT_EQ(f.Payload, ok({3, 0, 3}));
  EXPECT_EQ(f.Raw.back(), 0);
  EXPECT_EQ(ctl.Ask("fault clear"), "ok");

  EXPECT_EQ(ctl.Ask("press 4"), "error: вход не привязан к светильнику или группе, либо шина не поднята");
  EXPECT_EQ(c.Set(0x09, {4, 2, 3}), kOk);
  EXPECT_EQ(ctl.Ask("press 4"), "ok");
  EXPECT_THAT(c.Event(), isEvent(event(0x75, {3, 0})));
  EXPECT_EQ(ctl.Ask("event 0x76 3 7"), "ok");
  EXPECT_THAT(c.Event(), isEvent(event(0x76, {3, 7})));

  EXPECT_EQ(ctl.Ask("chaos 7 1000"), "ok");
  EXPECT_EQ(ctl.Ask("chaos off"), "{}") << "no tick has come yet";
  EXPECT_EQ(ctl.Ask("chaos x 5"), "error: неверные аргументы: chaos x 5");

  EXPECT_TRUE(ctl.Ask("frobnicate").starts_with("error: "));
  EXPECT_TRUE(ctl.Ask("press 35").starts_with("error: "));
  EXPECT_EQ(ctl.Ask("fault close"), "ok");
  EXPECT_FALSE(c.Next(2s));
  EXPECT_EQ(ctl.Ask("state").front(), '{') << "the control line outlives protocol connections";
  EXPECT_EQ(ctl.Ask("fault restart 0"), "ok");
  EXPECT_EQ((*util::ParseJson(ctl.Ask("state")))["bus_enabled"], false);
}

TEST(Sim, StopEndsEveryConnectionAndRefusesNewOnes) {
  sim::Options o;
  o.control = "127.0.0.1:0";
  o.countTime = 60s;  // a count that Stop must cut short
  o.busUp = true;
  auto sim = start(o);
  ASSERT_TRUE(sim);
  int port = sim->Port();
  Peer c(port);
  ControlLine ctl(sim->ControlPort());
  EXPECT_EQ(ctl.Ask("state").front(), '{');
  c.Send(sqi::kFlagGet, 0x74);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !sim->Received().empty(); }));
  sim->Stop();
  EXPECT_FALSE(c.Next(2s));
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(testkit::ConnectLoopback(port), -1);
  sim->Stop();
}

// The timed bus: every DALI command holds it for its line time, whichever
// connection sent it. Durations are lower bounds only: the bus time is the
// behaviour, how much longer the machine takes is not.
sim::Options timedBus() {
  sim::Options o;
  o.busUp = true;
  o.busTiming = true;
  o.countTime = 40ms;
  o.control = "127.0.0.1:0";
  return o;
}

TEST(SimTimedBus, EachCommandHoldsTheBusForItsLineTime) {
  auto sim = start(timedBus());
  ASSERT_TRUE(sim);
  Peer c(sim->Port());
  ControlLine ctl(sim->ControlPort());
  sim->SetUnitGroups(3, 0x0004);
  struct Case {
    std::uint8_t flag, cmd;
    Bytes payload;
    std::chrono::milliseconds bus;
  };
  const std::uint8_t get = sqi::kFlagGet, set = sqi::kFlagSet;
  const std::vector<Case> cases = {
      {set, 0x75, {3, 1}, 30ms},                                  // a command that only sends
      {set, 0x76, {3, 100}, 30ms}, {set, 0x76, {20, 100}, 30ms},  // to an absent unit: sent all the same
      {set, 0x7A, {2, 1}, 30ms},   {set, 0x7B, {2, 80}, 30ms},
      {get, 0x75, {3}, 47ms},  // a query and its answer
      {get, 0x76, {3}, 47ms},      {get, 0x7C, {3}, 47ms},
      {get, 0x7D, {20}, 47ms},  // waits out the answer that does not come
      {get, 0x7E, {2}, 47ms},      {get, 0x7F, {2}, 47ms},
      {set, 0x77, {3, 5}, 60ms},                            // configuration commands go out twice
      {set, 0x78, {3, 5}, 60ms},   {get, 0x79, {3}, 94ms},  // two queries: groups 0-7 and 8-15
      {get, 0x74, {}, 40ms},                                // a count keeps its own duration
      {get, 0x7B, {2}, 0ms},                                // the controller's memory, not the bus
      {set, 0x76, {64, 1}, 0ms},                            // refused before the bus
      {get, 0x77, {3, 1}, 0ms},    {get, 0x76, {}, 0ms},
      {get, 0xFD, {}, 0ms},  // not a DALI command
  };
  std::chrono::milliseconds total{};
  for (const auto& tc : cases) {
    const auto before = sim->ChargedBusTime();
    const auto sent = Clock::now();
    c.Call(tc.flag, tc.cmd, tc.payload);
    EXPECT_GE(Clock::now() - sent, tc.bus) << sqi::FlagName(tc.flag) << " " << int(tc.cmd);
    EXPECT_EQ(sim->ChargedBusTime() - before, tc.bus) << sqi::FlagName(tc.flag) << " " << int(tc.cmd);
    total += tc.bus;
  }
  EXPECT_EQ(sim->ChargedBusTime(), total);
  EXPECT_EQ(ctl.Ask("bus-time"), R"({"charged_ms":)" + std::to_string(total.count()) + "}");
  EXPECT_EQ(ctl.Ask("bus-time reset"), "ok");
  EXPECT_EQ(sim->ChargedBusTime(), 0ms);
  EXPECT_EQ(ctl.Ask("bus-time"), R"({"charged_ms":0})");
}

TEST(SimTimedBus, ConnectionsTakeTurnsOnTheBus) {
  sim::Options o = timedBus();
  o.countTime = 60s;  // a count that holds the bus until Stop
  auto sim = start(o);
  ASSERT_TRUE(sim);
  Peer a(sim->Port()), b(sim->Port()), c(sim->Port());

  const auto sent = Clock::now();
  auto readA = a.Send(sqi::kFlagGet, 0x79, {1});
  auto addB = b.Send(sqi::kFlagSet, 0x77, {2, 3});
  auto levelC = c.Send(sqi::kFlagSet, 0x76, {4, 9});
  EXPECT_EQ(a.Reply(readA).Payload, ok({1, 0, 0}));
  EXPECT_EQ(b.Reply(addB).Payload, kOk);
  EXPECT_EQ(c.Reply(levelC).Payload, kOk);
  EXPECT_GE(Clock::now() - sent, 94ms + 60ms + 30ms) << "one command at a time";
  EXPECT_EQ(sim->ChargedBusTime(), 94ms + 60ms + 30ms);

  // While a count holds the bus, commands that do not use it are answered.
  a.Send(sqi::kFlagGet, 0x74);
  ASSERT_TRUE(testkit::WaitUntil([&] { return sim->Received().back().Cmd == 0x74; }));
  EXPECT_EQ(b.Get(0xF6, {15}), ok({15, 8}));
  EXPECT_EQ(b.Get(0xFB), ok({0x52, 0x55, 0x58, 0x00, 0x10, 0x24}));
}

TEST(SimTimedBus, WithoutTimingNothingIsHeld) {
  sim::Options o;
  o.busUp = true;
  o.countTime = 60s;
  auto sim = start(o);
  ASSERT_TRUE(sim);
  Peer a(sim->Port()), b(sim->Port());
  a.Send(sqi::kFlagGet, 0x74);
  ASSERT_TRUE(testkit::WaitUntil([&] { return sim->Received().size() == 1; }));
  // Another connection's DALI commands go on while the count runs.
  EXPECT_EQ(b.Set(0x77, {2, 3}), kOk);
  EXPECT_EQ(b.Get(0x79, {2}), ok({2, 0, 0x08}));
  EXPECT_EQ(b.Set(0x76, {2, 9}), kOk);
  EXPECT_EQ(sim->ChargedBusTime(), 0ms);
}

}  // namespace
