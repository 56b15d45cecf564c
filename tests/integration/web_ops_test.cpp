// The direct operations over HTTP against the simulator: connecting,
// probing and enabling the bus, switching and dimming units and groups,
// identify, switch bindings and names. Each behaviour is checked in the
// answer, in the frames the simulator received and in the model and the
// settings that follow; a refused request changes none of them.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "testkit/temp_dir.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

// Keeps one HTTP reply for the checks below. A status of 0 means no reply came at all, because
// post() then returns the defaults.
struct Answer {
  int status = 0;
  nlohmann::json body;
};

// Parses with exceptions off, so a body that is not JSON becomes a discarded value and fails the
// comparison in the test instead of throwing. A lost connection gives status 0, which no test
// expects.
Answer post(const Service& svc, const std::string& path, const std::string& body = "") {
  auto res = svc.Http().Post(path, body, "application/json");
  if (!res) return {};
  return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
}

// A request frame as the simulator received it.
struct Sent {
  std::uint8_t flag = 0;
  std::uint8_t cmd = 0;
  sqi::Bytes payload;
  // Compares flag, command and payload, so a whole list of frames can be checked, order included,
  // with one EXPECT_EQ.
  bool operator==(const Sent&) const = default;
};

// GoogleTest prints frames through this operator when a comparison fails. It sits in the same
// namespace as Sent so that it is found there.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << sqi::FlagName(s.flag) << " " << sqi::CmdName(s.cmd) << " [" << util::Hex(s.payload) << "]";
}

constexpr std::uint8_t kGet = sqi::kFlagGet;
constexpr std::uint8_t kSet = sqi::kFlagSet;

// What the simulator received, without the link's keep-alive pings.
std::vector<Sent> received(const sim::Simulator& sim) {
  std::vector<Sent> out;
  for (const auto& f : sim.Received()) {
    // A ping is an uptime question with an empty payload. The connect probe asks exactly the same,
    // so its uptime frame is dropped here too; a test that must see it has to read sim.Received()
    // itself.
    if (f.Cmd == sqi::kCmdUptime && f.Payload.empty()) continue;
    out.push_back(Sent{f.Flag, f.Cmd, f.Payload});
  }
  return out;
}

// Filters the output of received(), so an uptime question without payload is never in the result,
// even when cmd asks for it.
std::vector<Sent> receivedOf(const sim::Simulator& sim, std::uint8_t cmd) {
  std::vector<Sent> out;
  for (auto& s : received(sim)) {
    if (s.cmd == cmd) out.push_back(s);
  }
  return out;
}

// The changes the simulator received; the background verification adds reads only.
std::vector<Sent> changes(const sim::Simulator& sim) {
  std::vector<Sent> out;
  for (auto& s : received(sim)) {
    // Selects by the flag byte alone: a command such as kCmdUnitLevel both asks and sets, and only
    // its setting form counts as a change.
    if (s.flag == kSet) out.push_back(s);
  }
  return out;
}

// Compares the whole text of an entry. An entry that merely begins with the text does not match,
// so tests with a variable tail search the log themselves.
bool logHas(sqi::Client& cli, const std::string& text) {
  for (const auto& e : cli.Log(0)) {
    if (e.Text == text) return true;
  }
  return false;
}

// A text of n Cyrillic letters, two bytes each.
std::string letters(std::size_t n) {
  // Because a letter takes two bytes, letters(200) is 400 bytes long but 200 characters. This
  // tells a limit on characters from a limit on bytes.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "ж";
  return out;
}

std::string nameOf(std::size_t n) { return R"({"name":")" + letters(n) + "\"}"; }

// Fetches the document over HTTP, so the checks see what a client sees rather than the model in
// memory.
nlohmann::json state(const Service& svc) { return nlohmann::json::parse(svc.Http().Get("/api/state")->body); }

// Opens a second store on the same path, so the values come from the file and not from the memory
// of svc.st. Returns null when the file cannot be opened; callers assert on that before use.
std::shared_ptr<store::Store> reopen(const Service& svc) {
  auto st = store::Store::Open(svc.st->Path());
  return st ? *st : nullptr;
}

TEST(WebOps, ConnectProbeAndDisconnectWithInputSixteenInEitherMode) {
  // The mode flag also serves as the expected value of several bus fields below, so both modes run
  // through the same checks.
  for (bool dali : {false, true}) {
    SCOPED_TRACE(dali ? "DALI mode" : "discrete mode");
    Config c = webtest::Offline();
    c.busUp = dali;
    Service svc(c);
    webtest::StreamReader stream(svc.port);
    // A toast reaches only the streams open when it is sent.
    ASSERT_TRUE(stream.WaitFirstState());
    std::string addr = "127.0.0.1:" + std::to_string(svc.sim->Port());

    // The blanks and the tab around the host must be gone from the answered address and from the
    // stored host. With save false the host and port are stored all the same; just AutoConnect
    // stays off.
    auto a = post(svc, "/api/connect",
                  nlohmann::json{{"host", "  127.0.0.1\t"}, {"port", svc.sim->Port()}, {"save", false}}.dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, (nlohmann::json{{"addr", addr}, {"ok", true}}));
    ASSERT_TRUE(svc.WaitProbed());
    EXPECT_EQ(svc.cli->Addr(), addr);
    // The connect probe reads the controller and input 16; only a DALI bus is asked whether it answers.
    std::vector<Sent> probe = {{kGet, sqi::kCmdFirmware, {}},
                               {kGet, sqi::kCmdSerial, {}},
                               {kGet, sqi::kCmdUptime, {}},
                               {kGet, sqi::kCmdPortMode, {sqi::kDaliInput}}};
    if (dali) probe.push_back({kGet, sqi::kCmdGroupEna, {0}});
    // Reads the simulator's list directly: received() would take the probe's uptime question for a
    // ping and drop it, and the comparison with the full probe would fail.
    auto frames = svc.sim->Received();
    std::vector<Sent> all;
    for (const auto& f : frames) all.push_back(Sent{f.Flag, f.Cmd, f.Payload});
    EXPECT_EQ(all, probe);
    auto bus = svc.server->live().liveModel().bus();
    EXPECT_TRUE(bus.ModeKnown);
    EXPECT_EQ(bus.IsDali, dali);
    // In discrete mode the group question is not sent, so readiness stays unknown and Ready keeps
    // false. In DALI mode the answer to that question sets both.
    EXPECT_EQ(bus.ReadyKnown, dali);
    EXPECT_EQ(bus.Ready, dali);
    EXPECT_EQ(logHas(*svc.cli, "Вход 16 в режиме «дискретный вход» — шина DALI не поднята"), !dali);
    // The same checks run on the store in use and on one read back from the file, which proves
    // that the request reached the disk as well as the memory.
    for (const auto& st : {svc.st, reopen(svc)}) {
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(st->Controller().Host, "127.0.0.1");
      EXPECT_EQ(st->Controller().Port, svc.sim->Port());
      EXPECT_FALSE(st->Controller().AutoConnect);
    }

    // A probe with a count asks the bus only when input 16 carries it.
    svc.sim->ClearReceived();
    // The answer does not wait for the probe to finish. The toast marks its end, so the frames and
    // the model are checked after the toast has come.
    EXPECT_EQ(post(svc, "/api/bus/probe").status, 200);
    ASSERT_TRUE(WaitUntil([&] { return !stream.MessagesOfType("toast").empty(); }));
    EXPECT_EQ(nlohmann::json::parse(stream.MessagesOfType("toast")[0])["data"],
              (nlohmann::json{{"kind", "info"}, {"text", "Опрос шины выполнен"}}));
    // One count frame is expected with DALI and none in discrete mode. Without a count, CountKnown
    // stays false and Count stays 0.
    EXPECT_EQ(receivedOf(*svc.sim, sqi::kCmdBus).size(), dali ? 1u : 0u);
    bus = svc.server->live().liveModel().bus();
    EXPECT_EQ(bus.CountKnown, dali);
    EXPECT_EQ(bus.Count, dali ? 8 : 0);

    EXPECT_EQ(post(svc, "/api/disconnect").status, 200);
    EXPECT_FALSE(svc.cli->Status().Enabled);
    EXPECT_TRUE(logHas(*svc.cli, "Отключено по команде пользователя"));
    // The simulator notices the closed connection in its own time, so this has to be waited for,
    // while the client's status changes before the answer.
    EXPECT_TRUE(WaitUntil([&] { return svc.sim->Connections() == 0; }));
    // The model keeps what it knew.
    EXPECT_TRUE(svc.server->live().liveModel().bus().ModeKnown);
    EXPECT_EQ(state(svc)["bus"]["is_dali"], dali);
    // The model still knows the bus mode here, yet the probe is refused: what decides is the
    // connection, not the remembered state.
    auto refused = post(svc, "/api/bus/probe");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["error"], "нет соединения с контроллером");
  }
}

TEST(WebOps, ConnectTrimsTheHostDefaultsThePortAndBracketsIPv6) {
  Service svc(webtest::Offline());
  // Disconnecting without a connection is no error and gives the plain ok answer, so a client may
  // send it at any time.
  auto never = post(svc, "/api/disconnect");
  EXPECT_EQ(never.status, 200);
  EXPECT_EQ(never.body, (nlohmann::json{{"ok", true}}));
  // Only loopback names: each of these is dialled.
  struct Case {
    nlohmann::json body;
    // The address as dialled. A host that contains colons is put in brackets before the port is
    // added: "::1" with port 1824 gives "[::1]:1824".
    std::string addr;
    // The host as stored, trimmed but without brackets, since those belong to the joined address
    // alone.
    std::string host;
    // A port outside 1..65535 falls back to 1824: the cases give 0, 70000 and -3. The highest
    // valid port, 65535, is kept.
    int port;
    // Follows the save field of the request; a body without that field counts as false.
    bool autoConnect;
  } cases[] = {
      {{{"host", " ::1 "}, {"port", 0}, {"save", true}}, "[::1]:1824", "::1", 1824, true},
      {{{"host", "localhost"}, {"port", 70000}}, "localhost:1824", "localhost", 1824, false},
      {{{"host", "\n127.0.0.1"}, {"port", -3}, {"save", false}}, "127.0.0.1:1824", "127.0.0.1", 1824, false},
      {{{"host", "127.0.0.1"}, {"port", 65535}}, "127.0.0.1:65535", "127.0.0.1", 65535, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto a = post(svc, "/api/connect", c.body.dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, (nlohmann::json{{"addr", c.addr}, {"ok", true}}));
    // Checks the address the client was told to dial. The test does not wait for a connection, so
    // nothing needs to listen on these ports.
    EXPECT_EQ(svc.cli->Addr(), c.addr);
    // Reopened in every round, because the next case overwrites the stored controller.
    auto saved = reopen(svc);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->Controller().Host, c.host);
    EXPECT_EQ(saved->Controller().Port, c.port);
    EXPECT_EQ(saved->Controller().AutoConnect, c.autoConnect);
    EXPECT_EQ(post(svc, "/api/disconnect").status, 200);
  }
}

TEST(WebOps, BusEnableSwitchesInputSixteenAndProbesWithoutCounting) {
  Config c;
  c.busUp = false;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->ClearReceived();
  // Makes the simulator refuse the mode switch with code 0x09. The code must come back as errNum
  // in the error text, and the input must stay as it was.
  svc.sim->SetRefusal(sqi::kCmdDaliInputMode, 0x09);
  auto refused = post(svc, "/api/bus/enable");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body["error"],
            "не удалось поднять шину: ПЛК отклонил команду 0x08: не удалось перевести вход в режим DALI (errNum 0x09)");
  EXPECT_FALSE(svc.sim->BusEnabled());

  // Lifts the refusal before the second try. The list is emptied as well, so that frames[0] below
  // is the frame of this try and not the refused one.
  svc.sim->ClearFaults();
  svc.sim->ClearReceived();
  EXPECT_EQ(post(svc, "/api/bus/enable").status, 200);
  EXPECT_TRUE(svc.sim->BusEnabled());
  EXPECT_TRUE(logHas(*svc.cli, "Вход 16 переведён в режим DALI, ШИМ-канал 1 ушёл под линию TX"));
  // The probe that follows the switch updates the model after the answer, so the mode is waited
  // for before the other bus fields are read.
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().bus().IsDali; }));
  auto bus = svc.server->live().liveModel().bus();
  EXPECT_TRUE(bus.ReadyKnown);
  EXPECT_TRUE(bus.Ready);
  EXPECT_FALSE(bus.CountKnown);
  auto frames = received(*svc.sim);
  ASSERT_FALSE(frames.empty());
  // The switch has to be the first frame: the questions of the probe that follow concern a bus
  // that is up only after it.
  EXPECT_EQ(frames[0], (Sent{kSet, sqi::kCmdDaliInputMode, {sqi::kDaliInput, 1}}));
  EXPECT_EQ(receivedOf(*svc.sim, sqi::kCmdGroupEna), (std::vector<Sent>{{kGet, sqi::kCmdGroupEna, {0}}}));
  // No count frame goes out, which is why CountKnown is expected to be false above. Counting is
  // left to /api/bus/probe.
  EXPECT_TRUE(receivedOf(*svc.sim, sqi::kCmdBus).empty());
}

TEST(WebOps, UnitAndGroupCommandsSendClampedLevelsAndRecordWhatWasSent) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  struct Case {
    std::string path;
    std::string body;
    // The one change expected on the wire. Levels are clamped to 0..254 before sending: 300 and
    // 1000 go out as 254, and -7 as 0.
    Sent frame;
    // Tells whether the model holds what was sent. A level above 0 also turns the unit or group on
    // and 0 turns it off, so level 300 must leave Level 254 with On true, and -7 must leave Level
    // 0 with On false.
    std::function<bool(const web::model::Data&)> model;
  } cases[] = {
      {"/api/unit/3/power",
       R"({"on":true})",
       {kSet, sqi::kCmdUnitEna, {3, 1}},
       [](auto& d) { return d.units[3].On && d.units[3].StateKnown; }},
      {"/api/unit/3/power",
       R"({"on":false})",
       {kSet, sqi::kCmdUnitEna, {3, 0}},
       [](auto& d) { return !d.units[3].On; }},
      {"/api/unit/3/level",
       R"({"level":300})",
       {kSet, sqi::kCmdUnitLevel, {3, 254}},
       [](auto& d) { return d.units[3].Level == 254 && d.units[3].On; }},
      {"/api/unit/5/level",
       R"({"level":-7})",
       {kSet, sqi::kCmdUnitLevel, {5, 0}},
       [](auto& d) { return d.units[5].Level == 0 && !d.units[5].On && d.units[5].StateKnown; }},
      {"/api/unit/63/level",
       R"({"level":100,"extra":"x"})",
       {kSet, sqi::kCmdUnitLevel, {63, 100}},
       [](auto& d) { return d.units[63].Level == 100; }},
      {"/api/group/2/power",
       R"({"on":true})",
       {kSet, sqi::kCmdGroupEna, {2, 1}},
       [](auto& d) { return d.groups[2].On && d.groups[2].StateKnown; }},
      {"/api/group/15/level",
       R"({"level":1000})",
       {kSet, sqi::kCmdGroupLevel, {15, 254}},
       [](auto& d) { return d.groups[15].Level == 254 && d.groups[15].On; }},
      {"/api/group/1/level",
       R"({"level":0})",
       {kSet, sqi::kCmdGroupLevel, {1, 0}},
       [](auto& d) { return d.groups[1].Level == 0 && !d.groups[1].On && d.groups[1].StateKnown; }},
  };
  // The cases share one service and run in order. The second one switches off the unit that the
  // first switched on, so its model check would prove little if it ran alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    svc.sim->ClearReceived();
    auto a = post(svc, c.path, c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, (nlohmann::json{{"ok", true}}));
    // Demands exactly one change per request. Going through changes() keeps reads sent in the
    // background from failing the comparison.
    EXPECT_EQ(changes(*svc.sim), std::vector<Sent>{c.frame});
    // Read without waiting: the model has to be up to date by the time the answer arrives.
    EXPECT_TRUE(svc.server->live().liveModel().read(c.model));
  }
}

TEST(WebOps, IdentifyBlinksThreeTimesAndReturnsToTheLevelReadBefore) {
  Config c;
  // A short blink step keeps the test fast; the order and number of frames do not depend on it.
  c.options.identifyBlink = 10ms;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetUnitState(7, 120, true);
  // An absent unit does not answer the level question, which gives the case where there is no
  // earlier level to return to.
  svc.sim->SetUnitPresent(20, false);
  struct Case {
    int unit;
    int level;  // 0 when the read fails
  } cases[] = {{7, 120}, {20, 0}};
  for (const auto& lamp : cases) {
    SCOPED_TRACE(lamp.unit);
    svc.sim->ClearReceived();
    auto u = static_cast<std::uint8_t>(lamp.unit);
    auto a = post(svc, "/api/unit/" + std::to_string(lamp.unit) + "/identify");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, (nlohmann::json{{"ok", true}}));
    // The whole sequence is eight frames: one read, three pairs of 254 and 0, and one restore. For
    // unit 7 the restore sends 120.
    std::vector<Sent> expected = {{kGet, sqi::kCmdUnitLevel, {u}}};
    for (int i = 0; i < 3; ++i) {
      expected.push_back({kSet, sqi::kCmdUnitLevel, {u, 254}});
      expected.push_back({kSet, sqi::kCmdUnitLevel, {u, 0}});
    }
    // After a failed read the restore sends 0, so unit 20 ends dark rather than at a made-up
    // level.
    expected.push_back({kSet, sqi::kCmdUnitLevel, {u, static_cast<std::uint8_t>(lamp.level)}});
    // After the last frame nothing but the restored level reaches the model.
    ASSERT_TRUE(WaitUntil([&] {
      // Both conditions are needed. The last frame is listed before its level is in the model, so
      // the frame count alone could end the wait too early. For unit 20, a level of 0 alone could
      // end it before the last frame.
      return receivedOf(*svc.sim, sqi::kCmdUnitLevel).size() >= expected.size() &&
             svc.server->live().liveModel().read([&](auto& d) { return d.units[lamp.unit].Level == lamp.level; });
    }));
    EXPECT_EQ(receivedOf(*svc.sim, sqi::kCmdUnitLevel), expected);
    auto unit = svc.server->live().liveModel().copy().units[lamp.unit];
    EXPECT_EQ(unit.Level, lamp.level);
    EXPECT_EQ(unit.On, lamp.level > 0);
    // Skipped for the absent unit, which has no restored level to compare.
    if (lamp.level > 0) {
      EXPECT_EQ(svc.sim->UnitLevel(lamp.unit), lamp.level);
    }
    EXPECT_TRUE(logHas(*svc.cli, "Мигаем светильником " + std::to_string(lamp.unit + 1) + " для опознания"));
  }
}

// A second identify of a unit that blinks joins its blink, so the lamp ends
// at the level it had before the first; identifies of different units
// blink one after another.
TEST(WebOps, IdentifiesJoinTheRunningBlinkAndTakeTurns) {
  Config c;
  c.options.identifyBlink = 250ms;  // every request below arrives during the first blink
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetUnitState(2, 90, true);
  svc.sim->SetUnitState(5, 40, true);
  svc.sim->ClearReceived();
  // The first request for 2 starts a blink and the first for 5 waits its turn; the other three
  // join one of these. If a repeat read the level anew during the blink, it would find 254 or 0
  // and leave the lamp there instead of at 90.
  for (int unit : {2, 5, 2, 5, 2}) {
    EXPECT_EQ(post(svc, "/api/unit/" + std::to_string(unit) + "/identify").status, 200) << unit;
  }
  // Two full sequences of eight frames, 16 in all. Five separate blinks would give 40, and blinks
  // running side by side would mix the two units' frames.
  std::vector<Sent> expected;
  for (std::uint8_t u : {2, 5}) {
    expected.push_back({kGet, sqi::kCmdUnitLevel, {u}});
    for (int i = 0; i < 3; ++i) {
      expected.push_back({kSet, sqi::kCmdUnitLevel, {u, 254}});
      expected.push_back({kSet, sqi::kCmdUnitLevel, {u, 0}});
    }
    expected.push_back({kSet, sqi::kCmdUnitLevel, {u, static_cast<std::uint8_t>(u == 2 ? 90 : 40)}});
  }
  // Two blinks with steps of 250 ms, one after the other, take seconds, hence the explicit limit.
  ASSERT_TRUE(WaitUntil([&] { return receivedOf(*svc.sim, sqi::kCmdUnitLevel).size() >= expected.size(); }, 10s));
  EXPECT_EQ(receivedOf(*svc.sim, sqi::kCmdUnitLevel), expected);
  // The simulator lists a frame as it arrives and acts on it a moment later.
  EXPECT_TRUE(WaitUntil([&] { return svc.sim->UnitLevel(2) == 90 && svc.sim->UnitLevel(5) == 40; }))
      << int(svc.sim->UnitLevel(2)) << " " << int(svc.sim->UnitLevel(5));
}

// Probes asked for while a count runs join it: the bus is walked once and
// one toast tells that the probe is done.
TEST(WebOps, BusProbesDuringACountJoinIt) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  svc.sim->ClearReceived();
  // Every probe below is asked for while the count surely runs.
  svc.sim->HoldBusCounts(true);
  EXPECT_EQ(post(svc, "/api/bus/probe").status, 200);
  // The count frame must have arrived before more probes are sent; otherwise they might come
  // before the count has begun, and the test would not show joining.
  ASSERT_TRUE(WaitUntil([&] { return receivedOf(*svc.sim, sqi::kCmdBus).size() == 1; }));
  // All nine are answered while the count is still held, so the answer cannot depend on its
  // result.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(post(svc, "/api/bus/probe").status, 200);
  // Released only after the nine answers. An earlier release could let the count end in between,
  // and a later probe would then rightly start a new one.
  svc.sim->HoldBusCounts(false);
  ASSERT_TRUE(WaitUntil([&] { return !stream.MessagesOfType("toast").empty(); }, 10s));
  EXPECT_TRUE(svc.server->live().liveModel().bus().CountKnown);
  // A second count would follow the first at once.
  EXPECT_FALSE(WaitUntil([&] { return receivedOf(*svc.sim, sqi::kCmdBus).size() > 1; }, 1s));
  // Ten requests, one toast. Checked after the quiet second, so a late toast would be seen too.
  EXPECT_EQ(stream.MessagesOfType("toast").size(), 1u);

  // Once it is over, a probe counts again.
  EXPECT_EQ(post(svc, "/api/bus/probe").status, 200);
  // Neither the toasts nor the frames were cleared, so both totals go from 1 to 2.
  ASSERT_TRUE(WaitUntil([&] { return stream.MessagesOfType("toast").size() == 2; }, 10s));
  EXPECT_EQ(receivedOf(*svc.sim, sqi::kCmdBus).size(), 2u);
}

TEST(WebOps, BindAndUnbindSendTheirPayloadsAndRecordTheInput) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetPortMode(6, sqi::kModeDS18B20);  // a temperature sensor: the controller refuses a binding
  struct Case {
    // Counted from 0, while messages count from 1: input 15 appears in the texts as "вход 16".
    int input;
    nlohmann::json body;
    // Tells the stages of refusal apart. 400 is for values that do not fit a byte, such as object
    // 256 or channel -1. 502 with no frame is for values that fit but make no valid binding:
    // object 2 with channel 64 would be lamp 65 of 64. 502 with a frame means that the controller
    // itself refused.
    int status;
    std::string error;       // empty on success
    std::vector<Sent> sent;  // what the simulator receives
  } cases[] = {
      {4, {{"ctrl_obj", 2}, {"ctrl_ch", 9}}, 200, "", {{kSet, sqi::kCmdSwitchBinding, {4, 2, 9}}}},
      {0, {{"ctrl_obj", 3}, {"ctrl_ch", 15}}, 200, "", {{kSet, sqi::kCmdSwitchBinding, {0, 3, 15}}}},
      {34, {{"ctrl_obj", 0}, {"ctrl_ch", 4}}, 200, "", {{kSet, sqi::kCmdSwitchBinding, {34, 0, 4}}}},
      {15,
       {{"ctrl_obj", 2}, {"ctrl_ch", 0}},
       502,
       "вход 16 занят линией RX шины DALI — кнопку на него повесить нельзя",
       {}},
      {3, {{"ctrl_obj", 1}, {"ctrl_ch", 0}}, 502, "ШИМ-канал 1 занят линией TX шины DALI", {}},
      {3, {{"ctrl_obj", 2}, {"ctrl_ch", 64}}, 502, "светильник 65 вне диапазона 1..64", {}},
      {3, {{"ctrl_obj", 4}, {"ctrl_ch", 0}}, 502, "неизвестный объект управления 4", {}},
      {3, {{"ctrl_obj", 256}, {"ctrl_ch", 0}}, 400, "неверный объект или канал привязки", {}},
      {3, {{"ctrl_obj", 2}, {"ctrl_ch", -1}}, 400, "неверный объект или канал привязки", {}},
      {6,
       {{"ctrl_obj", 3}, {"ctrl_ch", 2}},
       502,
       "ПЛК отклонил команду 0x09: вход не в режиме «выключатель» либо неверный объект управления (errNum 0xA2)",
       {{kSet, sqi::kCmdSwitchBinding, {6, 3, 2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " " + c.body.dump());
    svc.sim->ClearReceived();
    // Taken before the request, because a refused binding must leave every field of the input as
    // it was.
    auto before = svc.server->live().liveModel().copy().switches[c.input];
    auto a = post(svc, "/api/switch/" + std::to_string(c.input) + "/bind", c.body.dump());
    EXPECT_EQ(a.status, c.status);
    // Compares everything received, not just changes, so a refusal made before sending must leave
    // the list empty.
    EXPECT_EQ(received(*svc.sim), c.sent);
    auto sw = svc.server->live().liveModel().copy().switches[c.input];
    if (c.status != 200) {
      EXPECT_EQ(a.body["error"], c.error);
      EXPECT_EQ(sw, before);
      continue;
    }
    int object = c.body["ctrl_obj"], channel = c.body["ctrl_ch"];
    // No mode frame was sent: a successful binding alone makes the model record the input as a
    // switch.
    EXPECT_EQ(sw.Mode, sqi::kModeSwitch);
    EXPECT_TRUE(sw.ModeKnown);
    EXPECT_TRUE(sw.Bound);
    EXPECT_EQ(sw.CtrlObj, object);
    EXPECT_EQ(sw.CtrlCh, channel);
    // The expected text comes from the same function the service has at hand, so this checks the
    // choice of object and channel; the wording is pinned by the literal after the loop.
    EXPECT_EQ(sw.Target, web::describeTarget(object, channel));
    EXPECT_EQ(svc.sim->SwitchBinding(c.input),
              (sim::Binding{static_cast<std::uint8_t>(object), static_cast<std::uint8_t>(channel)}));
    EXPECT_TRUE(logHas(*svc.cli, "Вход " + std::to_string(c.input + 1) + " привязан: " + sw.Target));
  }
  // Channels count from 0 and the text from 1, so channel 9 reads as № 10.
  EXPECT_EQ(svc.server->live().liveModel().copy().switches[4].Target, "светильник DALI № 10");

  // Unbinding a bound input and one that never was both send the discrete mode.
  for (int input : {4, 9}) {
    SCOPED_TRACE(input);
    svc.sim->ClearReceived();
    auto a = post(svc, "/api/switch/" + std::to_string(input) + "/unbind");
    EXPECT_EQ(a.status, 200);
    auto in = static_cast<std::uint8_t>(input);
    // The first byte is the input; the rest is the same for both inputs and does not depend on an
    // earlier binding.
    EXPECT_EQ(received(*svc.sim),
              (std::vector<Sent>{{kSet, sqi::kCmdPortDiscrete, {in, 0x00, 0x03, 0x00, 0x32, 0x00, 0x00}}}));
    auto sw = svc.server->live().liveModel().copy().switches[input];
    EXPECT_EQ(sw.Mode, sqi::kModeDiscrete);
    EXPECT_TRUE(sw.ModeKnown);
    // All traces of the binding must go, object, channel and text included. Input 4 was bound
    // above, so stale values would show there.
    EXPECT_FALSE(sw.Bound);
    EXPECT_EQ(sw.CtrlObj, 0);
    EXPECT_EQ(sw.CtrlCh, 0);
    EXPECT_EQ(sw.Target, "");
    EXPECT_EQ(svc.sim->PortMode(input), sqi::kModeDiscrete);
    EXPECT_FALSE(svc.sim->SwitchBinding(input));
    EXPECT_TRUE(logHas(*svc.cli, "Вход " + std::to_string(input + 1) + " возвращён в дискретный режим"));
  }
}

TEST(WebOps, NamesAreTrimmedStoredPerControllerAndImportedWithCounts) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  std::string addr = svc.sim->Addr();
  svc.sim->ClearReceived();
  // Entries outside the valid range are skipped without failing the import. Lamps 64 and -1, group
  // 16 and switch 35 drop out, which leaves the counts 2, 1 and 1 in the answer.
  auto imported = post(svc, "/api/names", R"({
    "lamps": [{"index": 3, "name": " Кухня ", "note": "\tу окна "}, {"index": 64, "name": "x"},
              {"index": -1, "name": "y"}, {"index": 0, "name": "Прихожая"}],
    "groups": [{"index": 0, "name": " Зал"}, {"index": 16, "name": "z"}],
    "switches": [{"index": 34, "name": "  Вход у двери  "}, {"index": 35, "name": "w"}]})");
  EXPECT_EQ(imported.status, 200);
  EXPECT_EQ(imported.body, (nlohmann::json{{"groups", 1}, {"lamps", 2}, {"switches", 1}}));
  EXPECT_TRUE(logHas(*svc.cli, "Импортированы имена: светильников 2, групп 1"));

  // Single names, one of them while disconnected: kept under the last address.
  struct Case {
    std::string path;
    // The bodies probe the tolerant side of the parser. A note that is a number does not stop a
    // group's name, Unicode blanks are trimmed like spaces, and broken UTF-8 is replaced. The 200
    // letters with blanks around them pass because trimming comes before the length check. The
    // literal with \xff is split because the b after it would otherwise be read as part of the
    // escape.
    std::string body;
  } singles[] = {
      {"/api/unit/0/name", R"({"name":"   "})"},
      {"/api/group/5/name", R"({"name":" Коридор ","note":5})"},
      {"/api/switch/2/name", R"({"name":"\u3000Выключатель\u00a0"})"},
      {"/api/unit/9/name",
       "{\"name\":\"a\xff"
       "b\",\"note\":\" \xc3 \"}"},
      {"/api/unit/10/name", R"({"name":"  )" + letters(200) + R"(  ","note":")" + letters(200) + "\"}"},
  };
  // A longer name from the settings file stays through other changes.
  ASSERT_TRUE(svc.st->SetLampName(addr, 11, letters(300), ""));
  for (std::size_t i = 0; i < std::size(singles); ++i) {
    if (i == 2) {
      // The switch and lamp names from here on are set without a connection and must still land
      // under addr.
      ASSERT_EQ(post(svc, "/api/disconnect").status, 200);
    }
    SCOPED_TRACE(singles[i].path);
    auto a = post(svc, singles[i].path, singles[i].body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, (nlohmann::json{{"ok", true}}));
  }
  // Names live in the settings alone; neither the import nor the single names may send a frame.
  EXPECT_TRUE(received(*svc.sim).empty());

  for (const auto& st : {svc.st, reopen(svc)}) {
    ASSERT_NE(st, nullptr);
    auto lamps = st->Lamps(addr);
    EXPECT_EQ(lamps[3].Name, "Кухня");
    EXPECT_EQ(lamps[3].Note, "у окна");
    // The import had named this lamp "Прихожая". The later name of blanks is trimmed to nothing
    // and clears it, rather than being ignored.
    EXPECT_EQ(lamps[0].Name, "");
    // The stray byte 0xFF becomes one U+FFFD and the letters around it stay. In the note, the lone
    // lead byte 0xC3 is replaced likewise after the blanks are trimmed.
    EXPECT_EQ(lamps[9].Name, "a\uFFFDb");
    EXPECT_EQ(lamps[9].Note, "\uFFFD");
    EXPECT_EQ(lamps[10].Name, letters(200));
    EXPECT_EQ(lamps[10].Note, letters(200));
    // Set directly in the store, past the limit of 200 that requests have to keep; saving other
    // names must not cut it.
    EXPECT_EQ(lamps[11].Name, letters(300));
    EXPECT_FALSE(lamps.contains(64));
    auto groups = st->Groups(addr);
    EXPECT_EQ(groups[0].Name, "Зал");
    EXPECT_EQ(groups[5].Name, "Коридор");
    EXPECT_FALSE(groups.contains(16));
    auto switches = st->Switches(addr);
    EXPECT_EQ(switches[34].Name, "Вход у двери");
    EXPECT_EQ(switches[2].Name, "Выключатель");
  }
  // Read while disconnected, so the document has to find the names under the last address.
  auto doc = state(svc);
  EXPECT_EQ(doc["units"][3]["name"], "Кухня");
  EXPECT_EQ(doc["units"][3]["note"], "у окна");
  EXPECT_EQ(doc["groups"][5]["name"], "Коридор");
  EXPECT_EQ(doc["switches"][34]["name"], "Вход у двери");
}

TEST(WebOps, NamesAndNotesLoseControlAndReorderingCharactersOnTheWayIn) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  std::string addr = svc.sim->Addr();
  std::string fiftyNuls;
  // Adds the six characters of a JSON escape, not a real NUL. The NULs appear only when the
  // service parses the body, which is where they have to be removed.
  for (int i = 0; i < 50; ++i) fiftyNuls += "\\u0000";
  struct Case {
    std::string path;
    // The parsed name for unit 5 has 250 characters, 200 letters and 50 NULs. It is accepted only
    // if the cleaning comes before the length check.
    std::string body;
  } cases[] = {
      {"/api/unit/0/name", R"({"name":"\u0000Кухня\u202E1.gpj","note":"\u001b[31m у окна\r\nслева\t"})"},
      {"/api/group/1/name", R"({"name":"\u2066Зал\u2069\u0007"})"},
      {"/api/switch/2/name", R"({"name":"\u009bВход\u007f"})"},
      {"/api/names", R"({"lamps":[{"index":3,"name":"\u200F\u202DКоридор","note":"\u0000"}],)"
                     R"("groups":[{"index":4,"name":"\n Группа \n"}]})"},
      // 200 characters once the NULs are gone: as long as a name may be.
      {"/api/unit/5/name", R"({"name":")" + letters(200) + fiftyNuls + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = post(svc, c.path, c.body);
    EXPECT_EQ(a.status, 200) << a.body;
  }
  auto lamps = svc.st->Lamps(addr);
  // NUL and the right-to-left override vanish without a gap: the 1 follows the word directly, and
  // the text reads in the order it is stored.
  EXPECT_EQ(lamps[0].Name, "Кухня1.gpj");
  // Only the escape character goes; the printable "[31m" after it stays. The line break between
  // the words becomes a single space, and the tab at the end is trimmed.
  EXPECT_EQ(lamps[0].Note, "[31m у окна слева");
  EXPECT_EQ(lamps[3].Name, "Коридор");
  // A note made of nothing but a NUL is accepted and stored as empty.
  EXPECT_EQ(lamps[3].Note, "");
  EXPECT_EQ(lamps[5].Name, letters(200));
  EXPECT_EQ(svc.st->Groups(addr)[1].Name, "Зал");
  EXPECT_EQ(svc.st->Groups(addr)[4].Name, "Группа");
  // Covers the control characters outside the low range: U+009B and U+007F go as well.
  EXPECT_EQ(svc.st->Switches(addr)[2].Name, "Вход");
  auto doc = state(svc);
  EXPECT_EQ(doc["units"][0]["name"], "Кухня1.gpj");
  EXPECT_EQ(doc["groups"][1]["name"], "Зал");
}

TEST(WebOps, SettingsThatCannotBeWrittenAnswer500AndConnectGoesAhead) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  // A directory where the file is: no save can read or replace it.
  std::filesystem::remove(svc.st->Path());
  // The inner directory keeps the path from being an empty directory, which could still be removed
  // to make room for the file.
  std::filesystem::create_directories(svc.st->Path() + "/inside");
  struct Case {
    std::string path;
    std::string body;
    // Only the start is fixed, since the reason that follows comes from the failed save.
    std::string prefix;
  } cases[] = {
      {"/api/unit/1/name", R"({"name":"a"})", "не удалось сохранить: "},
      {"/api/group/1/name", R"({"name":"a"})", "не удалось сохранить: "},
      {"/api/switch/1/name", R"({"name":"a"})", "не удалось сохранить: "},
      {"/api/names", R"({"lamps":[{"index":1,"name":"b"}]})", "не удалось сохранить имена: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = post(svc, c.path, c.body);
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.body["error"].get<std::string>().starts_with(c.prefix)) << a.body;
  }
  // Unlike a name, the stored address is not what the request is for. A failed save is therefore
  // only logged, and the connection is made with answer 200.
  auto a = post(svc, "/api/connect", nlohmann::json{{"host", "127.0.0.1"}, {"port", svc.sim->Port()}}.dump());
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(WaitUntil([&] {
    // Searches by prefix because the entry ends with the reason of the failure, which logHas()
    // could not match.
    for (const auto& e : svc.cli->Log(0)) {
      if (e.Kind == "error" && e.Text.starts_with("Не удалось сохранить настройки: ")) return true;
    }
    return false;
  }));
  EXPECT_TRUE(svc.WaitProbed());
}

// Refused requests: the state document, the settings file and the
// simulator's received frames are the same afterwards.
TEST(WebOps, RefusedRequestsChangeNothing) {
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string error;  // a prefix ending in ": ", or the whole text
  };
  const std::string bodyError = "не удалось разобрать тело запроса: ";
  const std::string notConnected = "нет соединения с контроллером";
  // Some rows show which check comes first. An import with one overlong note is refused as a
  // whole, so its valid first lamp must not be stored. The position in the message counts from 0.
  // An entry with an index out of range is not checked for length: the 300 letters at index 99
  // pass, and the error names switches[1].
  std::vector<Case> connected = {
      {"/api/unit/64/power", R"({"on":true})", 400, "номер 64 вне диапазона 0..63"},
      {"/api/group/-1/level", R"({"level":3})", 400, "номер -1 вне диапазона 0..15"},
      {"/api/unit/abc/level", R"({"level":3})", 400, "неверный номер в адресе запроса"},
      {"/api/switch/35/bind", R"({"ctrl_obj":2})", 400, "номер 35 вне диапазона 0..34"},
      {"/api/group/16/name", R"({"name":"a"})", 400, "номер 16 вне диапазона 0..15"},
      {"/api/unit/3/power", R"({"on":"yes"})", 400, bodyError},
      {"/api/unit/3/power", "", 400, bodyError},
      {"/api/unit/3/level", R"({"level":1.5})", 400, bodyError},
      {"/api/group/2/power", "[true]", 400, bodyError},
      {"/api/group/2/level", R"({"level":"10"})", 400, bodyError},
      {"/api/switch/4/bind", R"({"ctrl_obj":2,"ctrl_ch":256})", 400, "неверный объект или канал привязки"},
      {"/api/switch/4/bind", R"({"ctrl_obj":-1,"ctrl_ch":0})", 400, "неверный объект или канал привязки"},
      {"/api/unit/3/name", R"({"name":5})", 400, bodyError},
      {"/api/names", R"({"lamps":5})", 400, bodyError},
      {"/api/names", R"({"lamps":[{"index":"1"}]})", 400, bodyError},
      {"/api/connect", R"({"host":"  "})", 400, "не указан адрес контроллера"},
      // Names count characters, not bytes: 201 two-byte letters are too many.
      {"/api/unit/3/name", nameOf(201), 400, "поле name длиннее 200 символов"},
      {"/api/unit/3/name", R"({"name":"a","note":")" + letters(201) + "\"}", 400, "поле note длиннее 200 символов"},
      {"/api/group/2/name", nameOf(201), 400, "поле name длиннее 200 символов"},
      {"/api/switch/4/name", nameOf(300), 400, "поле name длиннее 200 символов"},
      {"/api/names", R"({"lamps":[{"index":1,"name":"a"},{"index":2,"name":"b","note":")" + letters(201) + "\"}]}", 400,
       "запись lamps[1]: поле note длиннее 200 символов"},
      {"/api/names",
       R"({"lamps":[{"index":1,"name":"a"}],"switches":[{"index":99,"name":")" + letters(300) +
           R"("},{"index":3,"name":")" + letters(201) + "\"}]}",
       400, "запись switches[1]: поле name длиннее 200 символов"},
      {"/api/connect", "{", 400, bodyError},
      // Neither an address nor a host name: refused before any lookup.
      {"/api/connect", R"({"host":"127.0.0.1\u0000evil"})", 400, "неверный адрес контроллера: "},
      {"/api/connect", R"({"host":"127.0.0.1:34101"})", 400, "неверный адрес контроллера: \"127.0.0.1:34101\""},
      {"/api/connect", R"({"host":"ctl host"})", 400, "неверный адрес контроллера: \"ctl host\""},
      {"/api/connect", R"({"host":"[::1]"})", 400, "неверный адрес контроллера: \"[::1]\""},
      {"/api/connect", R"({"host":"256.1.1.1"})", 400, "неверный адрес контроллера: \"256.1.1.1\""},
      // Returning input 16 to discrete mode would take the bus down.
      {"/api/switch/15/unbind", "", 502, "вход 16 занят линией RX шины DALI — в дискретный режим его не перевести"},
  };
  // Holds just the requests that need the controller. Names and connect are left out because they
  // work without a connection.
  std::vector<Case> offline = {
      {"/api/unit/3/power", "{", 409, notConnected},  // before the body is read
      {"/api/unit/3/level", R"({"level":3})", 409, notConnected},
      {"/api/unit/3/identify", "", 409, notConnected},
      {"/api/group/1/power", R"({"on":true})", 409, notConnected},
      {"/api/group/1/level", R"({"level":3})", 409, notConnected},
      {"/api/switch/4/bind", R"({"ctrl_obj":2})", 409, notConnected},
      {"/api/switch/4/unbind", "", 409, notConnected},
      {"/api/bus/probe", "", 409, notConnected},
      {"/api/bus/enable", "", 409, notConnected},
  };
  for (bool online : {true, false}) {
    Service svc(online ? Config{} : webtest::Offline());
    if (online) {
      ASSERT_TRUE(svc.WaitProbed());
    }
    // Writes the file now, so the byte comparison below starts from a file that exists and matches
    // the store.
    ASSERT_TRUE(svc.st->Save());
    svc.sim->ClearReceived();
    std::string file = testkit::ReadFile(svc.st->Path());
    // The baseline is taken once for all cases. A change that slips through would fail its own
    // case and the ones after it.
    auto before = state(svc);
    for (const auto& c : online ? connected : offline) {
      SCOPED_TRACE(c.path + " " + c.body);
      auto a = post(svc, c.path, c.body);
      EXPECT_EQ(a.status, c.status);
      // An answer without an error field gives an empty text here, which matches none of the
      // expected errors.
      std::string error = a.body.value("error", "");
      // An expected text that ends in ": " is only a beginning, as the detail after it comes from
      // the parser or from the refused address.
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        // The detail must really be there; the bare prefix is not enough.
        EXPECT_GT(error.size(), c.error.size());
      } else {
        EXPECT_EQ(error, c.error);
      }
      EXPECT_EQ(state(svc), before);
      EXPECT_EQ(testkit::ReadFile(svc.st->Path()), file);
      // Pings are left out of received(), so the live connection may go on during the online round
      // without failing this.
      EXPECT_TRUE(received(*svc.sim).empty());
    }
  }
}

// A controller failure answers 502 with the link's text; only the refused
// frame went out and the model stays as it was.
TEST(WebOps, ControllerFailuresAnswer502AndLeaveTheModel) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  struct Case {
    std::string path;
    std::string body;
    // The command the simulator is told to refuse, and the only one that may appear on the wire.
    std::uint8_t cmd;
  } cases[] = {
      {"/api/unit/3/power", R"({"on":true})", sqi::kCmdUnitEna},
      {"/api/unit/3/level", R"({"level":10})", sqi::kCmdUnitLevel},
      {"/api/group/2/power", R"({"on":true})", sqi::kCmdGroupEna},
      {"/api/group/2/level", R"({"level":10})", sqi::kCmdGroupLevel},
      {"/api/switch/4/unbind", "", sqi::kCmdPortDiscrete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The refusal holds for this command alone, so an unexpected extra frame would get through and
    // be counted below.
    svc.sim->SetRefusal(c.cmd, 0x10);
    svc.sim->ClearReceived();
    auto before = svc.server->live().liveModel().copy();
    auto a = post(svc, c.path, c.body);
    EXPECT_EQ(a.status, 502);
    // The code is printed as two uppercase hex digits. The reason after the colon is left open,
    // since it differs between commands.
    EXPECT_TRUE(a.body["error"].get<std::string>().starts_with(fmt::format("ПЛК отклонил команду 0x{:02X}: ", c.cmd)))
        << a.body;
    auto frames = received(*svc.sim);
    // One frame means that a refusal is final: the command is not repeated and nothing is read
    // back afterwards.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].cmd, c.cmd);
    auto after = svc.server->live().liveModel().copy();
    // Compares the units, groups and switches in full, so a change to a neighbour of the addressed
    // one would be noticed too.
    EXPECT_EQ(after.units, before.units);
    EXPECT_EQ(after.groups, before.groups);
    EXPECT_EQ(after.switches, before.switches);
    // Removes the refusal so that the next case meets no fault but its own.
    svc.sim->ClearFaults();
  }
}

}  // namespace
