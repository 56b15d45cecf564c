// The typed controller operations against the simulator: the frames they
// send, the replies they decode (short ones included), the argument checks
// that send nothing, and the multi-read and mixed-group cases.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "sqi_link_fixture.h"

using namespace linktest;
using testkit::WaitUntil;

namespace {

// An operation's outcome as one comparable text.
template <class T>
std::string show(const util::Result<T>& r, std::function<std::string(const T&)> fmtValue) {
  // The expected strings in the tables below rely on this exact failure prefix. Callers spell out
  // T, as in show<bool>(...), because T cannot be deduced from a lambda or function passed for the
  // std::function parameter; once T is given, the argument simply converts.
  return r ? fmtValue(*r) : "ошибка: " + r.error().Message();
}

// Chosen when a call passes only the result: a Status carries no value to format, so success has
// the fixed text "ok".
std::string show(const util::Status& r) { return r ? "ok" : "ошибка: " + r.error().Message(); }

// std::to_string promotes a byte to int, so a std::uint8_t of 100 gives "100" and not the
// character with that code.
template <class T>
std::string num(const T& v) {
  return std::to_string(v);
}

std::string boolText(const bool& v) { return v ? "true" : "false"; }

template <class T>
std::string showMixed(const sqi::Client::MaybeMixed<T>& r) {
  std::string s = r.error ? "ошибка: " + r.error->Message() : std::to_string(r.value);
  // The suffix does not depend on which branch ran above, because a mixed result can carry an
  // error and the flag together. A plain "120" therefore also proves that the flag was clear.
  return s + (r.mixed ? " mixed" : "");
}

}  // namespace

class Commands : public LinkFixture {
 protected:
  // Start() uses fatal assertions, and gtest skips a test's body after a fatal failure in SetUp,
  // so the bodies can use sim_ and client_ without checking them. The default options bring the
  // bus up.
  void SetUp() override { Start(); }
};

// Only the frames sent are compared; the operations' results are dropped on purpose.
TEST_F(Commands, FramesSent) {
  // One row per operation. All rows share one simulator and one connection, and since only the
  // request is compared, state left behind by an earlier row does not matter.
  struct Case {
    const char* name;
    std::function<void(sqi::Client&)> op;
    // The flag is 1 in the rows that set something and 0 in those that read, and one command code
    // can serve both: 0x76 with flag 1 and 03 FE sets a level, with flag 0 and 04 it reads one.
    std::uint8_t flag, cmd;
    // Indices travel zero-based, just as passed: unit 63 becomes 0x3F. Levels are clamped to
    // 0..254 and not refused, so 300 is sent as 0xFE and -5 as 0x00.
    sqi::Bytes payload;
  } cases[] = {
      {"level clamped high", [](auto& c) { (void)c.SetUnitLevel(3, 300); }, 1, 0x76, B({0x03, 0xFE})},
      {"level clamped low", [](auto& c) { (void)c.SetUnitLevel(3, -5); }, 1, 0x76, B({0x03, 0x00})},
      {"group level", [](auto& c) { (void)c.SetGroupLevel(15, 254); }, 1, 0x7B, B({0x0F, 0xFE})},
      {"unit on", [](auto& c) { (void)c.SetUnitEna(5, true); }, 1, 0x75, B({0x05, 0x01})},
      {"group off", [](auto& c) { (void)c.SetGroupEna(2, false); }, 1, 0x7A, B({0x02, 0x00})},
      {"add to group", [](auto& c) { (void)c.AddToGroup(1, 3); }, 1, 0x77, B({0x01, 0x03})},
      {"remove from group", [](auto& c) { (void)c.RemoveFromGroup(1, 3); }, 1, 0x78, B({0x01, 0x03})},
      {"unit groups", [](auto& c) { (void)c.UnitGroups(4); }, 0, 0x79, B({0x04})},
      {"unit level", [](auto& c) { (void)c.UnitLevel(4); }, 0, 0x76, B({0x04})},
      {"unit real level", [](auto& c) { (void)c.UnitRealLevel(63); }, 0, 0x7C, B({0x3F})},
      {"unit real on", [](auto& c) { (void)c.UnitRealOn(2); }, 0, 0x7D, B({0x02})},
      {"group real on", [](auto& c) { (void)c.GroupRealOn(2); }, 0, 0x7F, B({0x02})},
      {"switch binding", [](auto& c) { (void)c.SetSwitchBinding(3, 0, 0); }, 1, 0x09, B({0x03, 0x00, 0x00})},
      {"read binding", [](auto& c) { (void)c.GetSwitchBinding(3); }, 0, 0x09, B({0x03})},
      {"discrete input", [](auto& c) { (void)c.SetPortDiscrete(7); }, 1, 0x01,
       B({0x07, 0x00, 0x03, 0x00, 0x32, 0x00, 0x00})},
      {"port mode", [](auto& c) { (void)c.PortMode(20); }, 0, 0xF6, B({0x14})},
      {"enable bus", [](auto& c) { (void)c.EnableDaliBus(true); }, 1, 0x08, B({0x0F, 0x01})},
      {"count", [](auto& c) { (void)c.DaliCount(); }, 0, 0x74, {}},
      {"reinit", [](auto& c) { (void)c.DaliReinit(); }, 1, 0x74, {}},
      {"serial", [](auto& c) { (void)c.Serial(); }, 0, 0xFB, {}},
      {"firmware", [](auto& c) { (void)c.FirmwareVersion(); }, 0, 0xFD, {}},
  };
  for (const auto& c : cases) {
    // Without this the frames of earlier rows would still be in the list and the size check below
    // would fail from the second row on.
    sim_->ClearReceived();
    c.op(*client_);
    auto got = sim_->Received();
    // Must be fatal, since got[0] is read next. It also catches an operation that sends a second
    // frame, such as a repeat.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].Flag, c.flag) << c.name;
    EXPECT_EQ(got[0].Cmd, c.cmd) << c.name;
    EXPECT_EQ(got[0].Payload, c.payload) << c.name;
  }
}

TEST_F(Commands, RepliesFromTheSimulatorDecoded) {
  sim_->SetUnitState(2, 100, true);
  // 0x0009 has bits 0 and 3 set, which puts unit 2 in groups 0 and 3 and reads back as "9".
  sim_->SetUnitGroups(2, 0x0009);
  EXPECT_EQ(show<std::uint8_t>(client_->UnitLevel(2), num<std::uint8_t>), "100");
  EXPECT_EQ(show<bool>(client_->UnitEna(2), boolText), "true");
  EXPECT_EQ(show<std::uint16_t>(client_->UnitGroups(2), num<std::uint16_t>), "9");
  EXPECT_EQ(show<std::uint8_t>(client_->UnitRealLevel(2), num<std::uint8_t>), "100");
  EXPECT_EQ(show<bool>(client_->UnitRealOn(3), boolText), "false");
  // Unit 2 is a member of group 3, so this write stays below the reads that expect its level to be
  // 100.
  ASSERT_TRUE(client_->SetGroupLevel(3, 77));
  EXPECT_EQ(show<std::uint8_t>(client_->GroupLevel(3), num<std::uint8_t>), "77");
  EXPECT_EQ(show<bool>(client_->GroupEna(3), boolText), "true");
  // The text is built from separate number bytes; the hand-made firmware reply in the next test
  // shows them.
  EXPECT_EQ(show<sqi::Firmware>(client_->FirmwareVersion(), [](auto& f) { return f.String(); }), "1.12 от 05.03.2024");
  EXPECT_EQ(show<std::string>(client_->Serial(), [](auto& s) { return s; }), "52 55 58 00 10 24");
  EXPECT_EQ(show<int>(client_->DaliCount(), num<int>), "8");
  ASSERT_TRUE(client_->SetSwitchBinding(4, 2, 5));
  // The binding comes back with the same zero-based numbers that were written, with no shift to
  // the 1-based numbering of the error messages.
  EXPECT_EQ(
      show<sqi::Client::SwitchBinding>(client_->GetSwitchBinding(4),
                                       [](auto& b) { return fmt::format("{} {} {}", b.first, b.object, b.channel); }),
      "4 2 5");
  EXPECT_EQ(show<std::uint8_t>(client_->PortMode(4), num<std::uint8_t>), "9");
  // Index 15 is input 16, the one the argument checks refuse because the DALI RX line occupies it.
  EXPECT_EQ(show<std::uint8_t>(client_->PortMode(15), num<std::uint8_t>), "8");
  auto noAnswer = client_->UnitRealLevel(40);  // no unit at 40
  ASSERT_FALSE(noAnswer);
  EXPECT_TRUE(sqi::IsNoAnswer(noAnswer.error()));
}

TEST_F(Commands, RepliesAnsweredByHandDecodedOrShort) {
  using Op = std::function<std::string(sqi::Client&)>;
  // Each row pairs one canned reply with the text the decoder must make of it, covering values at
  // the edge of their type and replies that are too short.
  struct Case {
    Op op;
    // Payload only; HandAnswers adds the request's own flag, id and command. Data follows a
    // leading 0x00, high byte first: in 00 00 00 0E 10 the last four bytes are 0x0E10, or 3600
    // seconds of uptime. The second byte of a unit reply is not compared with the unit asked for:
    // UnitGroups(0) accepts 05 there and still yields 9.
    sqi::Bytes reply;
    // A short reply is reported with the command code and the whole payload in hex, leading 0x00
    // included. The firmware reply needs nine bytes even though the version and date end at the
    // eighth, while a serial with no data is a valid empty string.
    std::string want;
  } cases[] = {
      {[](auto& c) { return show<std::uint16_t>(c.UnitGroups(0), num<std::uint16_t>); }, B({0x00, 0x05, 0x00, 0x09}),
       "9"},
      {[](auto& c) { return show<std::uint16_t>(c.UnitGroups(0), num<std::uint16_t>); }, B({0x00, 0x05, 0x80, 0x01}),
       "32769"},
      {[](auto& c) { return show<std::uint16_t>(c.UnitGroups(0), num<std::uint16_t>); }, B({0x00, 0x05, 0x00}),
       "ошибка: короткий ответ 0x79: 00 05 00"},
      {[](auto& c) { return show<sqi::Firmware>(c.FirmwareVersion(), [](auto& f) { return f.String(); }); },
       B({0x00, 0x00, 0x01, 0x00, 0x0C, 0x05, 0x03, 0x18, 0x00}), "1.12 от 05.03.2024"},
      {[](auto& c) { return show<sqi::Firmware>(c.FirmwareVersion(), [](auto& f) { return f.String(); }); },
       B({0x00, 0x00, 0x01, 0x00, 0x0C, 0x05, 0x03, 0x18}), "ошибка: короткий ответ 0xFD: 00 00 01 00 0C 05 03 18"},
      {[](auto& c) { return show<std::string>(c.Serial(), [](auto& s) { return "[" + s + "]"; }); }, B({0x00}), "[]"},
      {[](auto& c) { return show<std::uint32_t>(c.Uptime(), num<std::uint32_t>); }, B({0x00, 0x00, 0x00, 0x0E, 0x10}),
       "3600"},
      {[](auto& c) { return show<std::uint32_t>(c.Uptime(), num<std::uint32_t>); }, B({0x00, 0xFF, 0xFF, 0xFF, 0xFF}),
       "4294967295"},
      {[](auto& c) { return show<std::uint32_t>(c.Uptime(), num<std::uint32_t>); }, B({0x00, 0x00, 0x0E, 0x10}),
       "ошибка: короткий ответ 0xFE: 00 00 0E 10"},
      {[](auto& c) { return show<int>(c.DaliCount(), num<int>); }, B({0x00, 0xC8}), "200"},
      {[](auto& c) { return show<int>(c.DaliCount(), num<int>); }, B({0x00}), "ошибка: короткий ответ 0x74: 00"},
      {[](auto& c) { return show<bool>(c.UnitEna(1), boolText); }, B({0x00, 0x01, 0x02}), "true"},
      {[](auto& c) { return show<bool>(c.UnitEna(1), boolText); }, B({0x00, 0x01}),
       "ошибка: короткий ответ 0x75: 00 01"},
      {[](auto& c) { return show<std::uint8_t>(c.UnitLevel(1), num<std::uint8_t>); }, B({0x00, 0x01}),
       "ошибка: короткий ответ 0x76: 00 01"},
      {[](auto& c) { return show<bool>(c.GroupEna(1), boolText); }, B({0x00}), "ошибка: короткий ответ 0x7A: 00"},
      {[](auto& c) { return show<std::uint8_t>(c.GroupLevel(1), num<std::uint8_t>); }, B({0x00, 0x01}),
       "ошибка: короткий ответ 0x7B: 00 01"},
      {[](auto& c) { return show<std::uint8_t>(c.UnitRealLevel(1), num<std::uint8_t>); }, B({0x00, 0x01}),
       "ошибка: короткий ответ 0x7C: 00 01"},
      {[](auto& c) { return show<bool>(c.UnitRealOn(1), boolText); }, B({0x00, 0x01}),
       "ошибка: короткий ответ 0x7D: 00 01"},
      {[](auto& c) { return showMixed(c.GroupRealLevel(1)); }, B({0x00, 0x01, 0x33}), "51"},
      {[](auto& c) { return showMixed(c.GroupRealLevel(1)); }, B({0x00, 0x01}), "ошибка: короткий ответ 0x7E: 00 01"},
      {[](auto& c) { return showMixed(c.GroupRealOn(1)); }, B({0x00, 0x01}), "ошибка: короткий ответ 0x7F: 00 01"},
      {[](auto& c) { return show<std::uint8_t>(c.PortMode(1), num<std::uint8_t>); }, B({0x00, 0x01}),
       "ошибка: короткий ответ 0xF6: 00 01"},
      {[](auto& c) {
         return show<sqi::Client::SwitchBinding>(
             c.GetSwitchBinding(1), [](auto& b) { return fmt::format("{} {} {}", b.first, b.object, b.channel); });
       },
       B({0x00, 0x01, 0x03}), "ошибка: короткий ответ 0x09: 00 01 03"},
      // A setting operation does not look at the reply data.
      {[](auto& c) { return show(c.SetUnitLevel(1, 10)); }, B({0x00}), "ok"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so its destructor ends the hold on replies before the next row
    // sends. Exactly one reply is held back, which fits operations that send a single request.
    HandAnswers answers(*sim_, {c.reply});
    EXPECT_EQ(c.op(*client_), c.want);
  }
}

TEST_F(Commands, FailedArgumentChecksSendNothing) {
  using Op = std::function<std::string(sqi::Client&)>;
  // Arguments are zero-based but messages count from 1, so unit 64 is reported as 65 and group -3
  // as -2. When both arguments are bad, as in RemoveFromGroup(64, 16), the unit is the one named.
  // For SetSwitchBinding the second argument decides the range of the third: 0 and 1 take channels
  // 1..5, 2 takes units, 3 takes groups.
  struct Case {
    Op op;
    // Holds the message without the failure prefix, which the loop adds.
    std::string want;
  } cases[] = {
      {[](auto& c) { return show(c.SetUnitEna(64, true)); }, "номер светильника 65 вне диапазона 1..64"},
      {[](auto& c) { return show<std::uint8_t>(c.UnitLevel(-1), num<std::uint8_t>); },
       "номер светильника 0 вне диапазона 1..64"},
      {[](auto& c) { return show(c.AddToGroup(0, 16)); }, "номер группы 17 вне диапазона 1..16"},
      {[](auto& c) { return show(c.RemoveFromGroup(64, 16)); }, "номер светильника 65 вне диапазона 1..64"},
      {[](auto& c) { return show(c.SetGroupLevel(-3, 10)); }, "номер группы -2 вне диапазона 1..16"},
      {[](auto& c) { return showMixed(c.GroupRealLevel(16)); }, "номер группы 17 вне диапазона 1..16"},
      {[](auto& c) {
         // The success value is a struct with no formatter here, so "ok" merely stands for a check
         // that let the call through and makes the comparison fail.
         auto r = c.UnitGroupsStable(70, 3);
         return r ? std::string("ok") : "ошибка: " + r.error().Message();
       },
       "номер светильника 71 вне диапазона 1..64"},
      {[](auto& c) { return show<std::uint8_t>(c.PortMode(35), num<std::uint8_t>); }, "вход 36 вне диапазона 1..35"},
      {[](auto& c) { return show(c.SetPortDiscrete(-1)); }, "вход 0 вне диапазона 1..35"},
      {[](auto& c) { return show(c.SetPortDiscrete(15)); },
       "вход 16 занят линией RX шины DALI — в дискретный режим его не перевести"},
      {[](auto& c) { return show(c.SetSwitchBinding(15, 2, 0)); },
       "вход 16 занят линией RX шины DALI — кнопку на него повесить нельзя"},
      {[](auto& c) { return show(c.SetSwitchBinding(3, 1, 0)); }, "ШИМ-канал 1 занят линией TX шины DALI"},
      {[](auto& c) { return show(c.SetSwitchBinding(3, 1, 5)); }, "канал 6 вне диапазона 1..5"},
      {[](auto& c) { return show(c.SetSwitchBinding(3, 0, 5)); }, "канал 6 вне диапазона 1..5"},
      {[](auto& c) { return show(c.SetSwitchBinding(3, 2, 64)); }, "светильник 65 вне диапазона 1..64"},
      {[](auto& c) { return show(c.SetSwitchBinding(3, 3, 16)); }, "группа 17 вне диапазона 1..16"},
      {[](auto& c) { return show(c.SetSwitchBinding(3, 4, 0)); }, "неизвестный объект управления 4"},
      {[](auto& c) { return show(c.SetSwitchBinding(35, 2, 0)); }, "вход 36 вне диапазона 1..35"},
      {[](auto& c) { return show(c.SetSwitchBinding(-1, 2, 0)); }, "вход 0 вне диапазона 1..35"},
  };
  sim_->ClearReceived();
  // Connecting has already written to the log, so only entries after this point count. The probe's
  // 15 s period keeps background traffic out of a run this short.
  const auto mark = LastSeq();
  for (const auto& c : cases) {
    EXPECT_EQ(c.op(*client_), "ошибка: " + c.want);
  }
  // Checked once for the whole table, so a stray frame from any row fails the test without telling
  // which row sent it.
  EXPECT_TRUE(sim_->Received().empty());
  EXPECT_TRUE(EntriesAfter(mark).empty());
}

TEST_F(Commands, UnitGroupsStable) {
  // Reading stops as soon as some mask has been seen twice, and the two need not be adjacent: 7,
  // 8, 9, 8 settles on 8 after four of five permitted reads. If no mask repeats, the call still
  // succeeds, with stable false and the first reading as the mask, as 1, 2, 4 gives 1.
  struct Case {
    std::vector<std::uint16_t> script;
    // The upper limit on reads, raised to two when smaller, since a single reading cannot confirm
    // itself: the row with 0 still sends two requests.
    int reads;
    std::uint16_t mask;
    bool stable;
    std::size_t requests;
  } cases[] = {
      {{0x0001, 0x0003, 0x0003}, 3, 0x0003, true, 3}, {{0x0001, 0x0001}, 3, 0x0001, true, 2},
      {{0x0001, 0x0002, 0x0001}, 3, 0x0001, true, 3}, {{0x0001, 0x0002, 0x0004}, 3, 0x0001, false, 3},
      {{0x0005, 0x0005}, 1, 0x0005, true, 2},  // at least two reads
      {{0x0001, 0x0002}, 0, 0x0001, false, 2},        {{0x0007, 0x0008, 0x0009, 0x0008}, 5, 0x0008, true, 4},
  };
  for (const auto& c : cases) {
    sim_->SetGroupReadScript(6, c.script);
    sim_->ClearReceived();
    auto r = client_->UnitGroupsStable(6, c.reads);
    // An unstable series is not an error, so this must hold for every row before r is
    // dereferenced.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->mask, c.mask) << c.script.size();
    EXPECT_EQ(r->stable, c.stable) << c.script.size();
    EXPECT_EQ(ReceivedCmd(0x79).size(), c.requests) << c.script.size();
    // Clears unit 6's script so that nothing scripted carries over into the next row or the
    // hand-answered part.
    sim_->SetGroupReadScript(6, {});
  }

  // A failing read ends the series with its error.
  HandAnswers answers(*sim_, {B({0x00, 0x06, 0x00, 0x01}), B({0xFE, 0xF1})});
  // The first reply decodes to mask 1, the second is a refusal that IsNoAnswer recognises. The
  // earlier good reading is not returned in its place.
  auto r = client_->UnitGroupsStable(6, 3);
  ASSERT_FALSE(r);
  EXPECT_TRUE(sqi::IsNoAnswer(r.error()));
  // Three reads were allowed, so two requests prove the series stopped at the failure. HandAnswers
  // cleared the received list when it was built, so the loop's frames are not counted.
  EXPECT_EQ(ReceivedCmd(0x79).size(), 2u);
}

TEST_F(Commands, GroupRealReadsReportMixed) {
  // 0x0004 is bit 2, so units 0 and 1 form group 2.
  for (int u : {0, 1}) sim_->SetUnitGroups(u, 0x0004);
  sim_->SetUnitState(0, 120, true);
  sim_->SetUnitState(1, 120, true);
  EXPECT_EQ(showMixed(client_->GroupRealLevel(2)), "120");
  EXPECT_EQ(showMixed(client_->GroupRealOn(2)), "1");

  // Only the level now differs, 120 against 60, while both units stay on; this separates the two
  // group reads.
  sim_->SetUnitState(1, 60, true);
  auto level = client_->GroupRealLevel(2);
  EXPECT_TRUE(level.mixed);
  // A mixed level arrives as a refusal, so the flag and the error are both set and value holds no
  // level to use.
  ASSERT_TRUE(level.error);
  EXPECT_TRUE(sqi::IsMixed(*level.error));
  // The message treats 0xF2 as an undeciphered code, so callers have to detect this case through
  // the flag or IsMixed, not through the text.
  EXPECT_EQ(level.error->Message(), "ПЛК отклонил команду 0x7E: код ошибки не расшифрован (errNum 0xF2)");
  EXPECT_EQ(showMixed(client_->GroupRealOn(2)), "1");  // both on: not mixed for the on state

  // Now unit 0 is on and unit 1 off, so the on state disagrees as well.
  sim_->SetUnitState(1, 60, false);
  EXPECT_TRUE(client_->GroupRealOn(2).mixed);

  // An empty group: nobody answers, which is not mixed.
  auto empty = client_->GroupRealLevel(9);
  // Callers can tell the two failures apart: members that disagree set mixed, while a group
  // without members gives only a no-answer error.
  EXPECT_FALSE(empty.mixed);
  ASSERT_TRUE(empty.error);
  EXPECT_TRUE(sqi::IsNoAnswer(*empty.error));
}
