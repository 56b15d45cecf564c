// The re-addressing safety net over HTTP against the simulator: the bus is
// kept in a snapshot before a re-addressing that reorders the units, and a
// remap that picks each blinking unit's old lamp brings the names back and
// writes the old groups, verified, onto the new addresses; a cancel keeps
// the snapshot and writes nothing; the refusals of the remap's routes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

constexpr int kLamps = 8;

// Each lamp's groups, name and stored level before the re-addressing: the
// level follows the physical lamp to its new address, so it tells the test
// which lamp each address now is.
std::uint16_t maskOf(int old) { return static_cast<std::uint16_t>(1u << old | 0x8000u); }
std::string nameOf(int old) { return "Лампа " + std::to_string(old + 1); }
std::uint8_t levelOf(int old) { return static_cast<std::uint8_t>(20 + old * 20); }

Config remapConfig() {
  Config c;
  c.options.walkBlink = 10ms;
  c.options.walkLinkWait = 5s;
  return c;
}

// The lamps at these addresses named, grouped and scanned; then the bus
// re-addressed. The old address of the lamp each new address holds.
std::map<int, int> readdressedLamps(Service& svc, webtest::StreamReader& stream, const std::vector<int>& lamps) {
  std::map<int, int> oldOf;
  EXPECT_TRUE(svc.WaitProbed());
  for (int u : lamps) {
    svc.sim->SetUnitGroups(u, maskOf(u));
    svc.sim->SetUnitState(u, levelOf(u), u % 2 == 0);
    EXPECT_TRUE(svc.st->SetLampName(svc.sim->Addr(), u, nameOf(u), u == 3 ? "у окна" : ""));
  }
  EXPECT_EQ(Post(svc, "/api/scan", fmt::format(R"({{"from":0,"to":{}}})", lamps.back())).body, kOkBody);
  EXPECT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  EXPECT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, kOkBody);
  EXPECT_TRUE(jobtest::WaitFinalRecords(stream, 2));
  EXPECT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().copy().bus.CountKnown; }));
  for (int now = 0; now < web::kUnits; ++now) {
    if (svc.sim->UnitPresent(now)) oldOf[now] = (svc.sim->UnitLevel(now) - 20) / 20;
  }
  return oldOf;
}

std::map<int, int> readdressed(Service& svc, webtest::StreamReader& stream) {
  return readdressedLamps(svc, stream, {0, 1, 2, 3, 4, 5, 6, 7});
}

// The settings file holds what the simulator's units hold: each unit's
// groups as read, and a name only where the lamp of that name is.
// The file is saved once the job is over, so it is waited for.
void expectFileMatchesBus(Service& svc, const std::map<int, int>& oldOf, const std::set<int>& placed) {
  auto matches = [&] {
    auto saved = jobtest::SavedLamps(svc);
    return std::ranges::all_of(oldOf, [&](const auto& unit) {
      const auto& [now, old] = unit;
      return saved[now].Name == (placed.contains(now) ? nameOf(old) : "") && saved[now].GroupsRead &&
             saved[now].Groups == svc.sim->UnitGroups(now);
    });
  };
  (void)WaitUntil(matches);
  auto saved = jobtest::SavedLamps(svc);
  for (const auto& [now, old] : oldOf) {
    EXPECT_EQ(saved[now].Name, placed.contains(now) ? nameOf(old) : "") << now;
    EXPECT_EQ(svc.sim->UnitGroups(now), placed.contains(now) ? maskOf(old) : 0) << now;
    EXPECT_EQ(saved[now].Groups, svc.sim->UnitGroups(now)) << now;
    EXPECT_TRUE(saved[now].GroupsRead) << now;
  }
}

jobtest::Answer answer(Service& svc, int unit, const std::string& action, int old = -1) {
  return Post(svc, "/api/remap/answer", nlohmann::json{{"unit", unit}, {"action", action}, {"old", old}}.dump());
}

nlohmann::json state(Service& svc) {
  auto res = svc.Http().Get("/api/state");
  return res ? nlohmann::json::parse(res->body) : nlohmann::json();
}

TEST(WebRemap, ChosenLampsGetTheirNamesAndGroupsBackOnTheNewAddresses) {
  Service svc(remapConfig());
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  const std::map<int, int> oldOf = readdressed(svc, stream);
  ASSERT_EQ(oldOf.size(), static_cast<std::size_t>(kLamps));
  int moved = 0;
  for (const auto& [now, old] : oldOf) moved += now != old;
  ASSERT_GT(moved, 0) << "the simulator's seed left every unit where it was";

  // Kept before the re-addressing, in the file and in the state document.
  auto kept = svc.st->ReaddressSnapshot(svc.sim->Addr());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Count, kLamps);
  EXPECT_EQ(kept->Lamps.at("3").Note, "у окна");
  EXPECT_TRUE(LogHas(*svc.cli, "Снимок шины до переадресации сохранён: светильников 8"));
  const auto doc = state(svc);
  ASSERT_EQ(doc["readdress"]["lamps"].size(), static_cast<std::size_t>(kLamps));
  EXPECT_EQ(
      doc["readdress"]["lamps"][2],
      (nlohmann::json{{"old", 2}, {"name", "Лампа 3"}, {"note", ""}, {"groups", maskOf(2)}, {"groups_known", true}}));
  EXPECT_EQ(
      doc["job"]["message"],
      "Шина переадресована. Группы в светильниках стёрты — сопоставьте светильники со снимком, чтобы вернуть имена "
      "и группы.");

  std::array<std::pair<int, bool>, kLamps> found;
  for (int now = 0; now < kLamps; ++now) found[now] = {svc.sim->UnitLevel(now), svc.sim->UnitOn(now)};

  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  const int skipped = kLamps - 1;
  for (int now = 0; now < kLamps; ++now) {
    ASSERT_TRUE(jobtest::WaitPromptShown(svc, now)) << now;
    if (now == 1) {
      // The lamp chosen for the first address is not offered twice.
      EXPECT_EQ(answer(svc, now, "pick", oldOf.at(0)).body,
                ErrorBody("светильник «" + nameOf(oldOf.at(0)) + "» (был " + std::to_string(oldOf.at(0) + 1) +
                          ") уже выбран для светильника 1"));
      EXPECT_EQ(state(svc)["readdress"]["lamps"][oldOf.at(0)]["now"], 0);
    }
    EXPECT_EQ(answer(svc, now, now == skipped ? "skip" : "pick", oldOf.at(now)).body, kOkBody) << now;
  }
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the remap did not end";
  EXPECT_EQ(job->Error, "");
  EXPECT_EQ(job->Failed, 0);
  EXPECT_EQ(job->Ok, kLamps - 1);
  EXPECT_EQ(
      job->Message,
      "Сопоставлено светильников: 7 из 8. Не размещены: 1 — они остаются в снимке, сопоставление можно повторить.");

  // The old groups on the new addresses; the skipped unit keeps none, and no
  // name: the one its address had before belonged to another lamp.
  auto saved = jobtest::SavedLamps(svc);
  for (const auto& [now, old] : oldOf) {
    EXPECT_EQ(svc.sim->UnitGroups(now), now == skipped ? 0 : maskOf(old)) << now;
    EXPECT_EQ(saved[now].Name, now == skipped ? "" : nameOf(old)) << now;
    EXPECT_EQ(std::make_pair(static_cast<int>(svc.sim->UnitLevel(now)), svc.sim->UnitOn(now)), found[now]) << now;
  }
  // The was/now table, by old address, then the unit that was none of them.
  ASSERT_EQ(job->Table.size(), static_cast<std::size_t>(kLamps + 2));
  EXPECT_EQ(job->Table[0], (std::vector<std::string>{"Было", "Имя", "Группы", "Стало", "Итог"}));
  const int lost = oldOf.at(skipped);
  EXPECT_EQ(job->Table[lost + 1], (std::vector<std::string>{std::to_string(lost + 1), nameOf(lost),
                                                            std::to_string(lost + 1) + ", 16", "—", "не размещён"}));
  const int first = oldOf.at(0);
  EXPECT_EQ(job->Table[first + 1],
            (std::vector<std::string>{std::to_string(first + 1), nameOf(first), std::to_string(first + 1) + ", 16", "1",
                                      "имя и группы возвращены"}));
  EXPECT_EQ(job->Table[kLamps + 1], (std::vector<std::string>{"—", "—", "—", std::to_string(skipped + 1), "новый"}));
  // The lamp not placed waits in the snapshot with its name and groups; the
  // written lamps are the new baseline, saved once the job is over.
  auto left = svc.st->ReaddressSnapshot(svc.sim->Addr());
  ASSERT_TRUE(left);
  for (const auto& [now, old] : oldOf) EXPECT_EQ(left->Lamps.at(std::to_string(old)).Placed, now == skipped ? -1 : now);
  EXPECT_EQ(left->Lamps.at(std::to_string(lost)).Name, nameOf(lost));
  EXPECT_EQ(state(svc)["readdress"]["lamps"][first]["placed"], 0);
  ASSERT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc)[0].InBaseline; })) << "the baseline is saved";
  EXPECT_EQ(jobtest::SavedLamps(svc)[0].BaselineGroups, maskOf(oldOf.at(0)));
  EXPECT_FALSE(jobtest::SavedLamps(svc)[skipped].InBaseline);

  // A later remap asks only about the unit not placed, and places the last lamp: the snapshot is used up.
  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, skipped));
  EXPECT_EQ(answer(svc, skipped, "pick", first).body,
            ErrorBody("светильник «" + nameOf(first) + "» (был " + std::to_string(first + 1) +
                      ") уже размещён на светильнике 1"));
  EXPECT_EQ(answer(svc, skipped, "pick", lost).body, kOkBody);
  job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the second remap did not end";
  EXPECT_EQ(job->Message, "Сопоставлено светильников: 1 из 8. Имена и группы возвращены.");
  EXPECT_EQ(job->Table[first + 1][4], "размещён раньше");
  EXPECT_EQ(svc.sim->UnitGroups(skipped), maskOf(lost));
  EXPECT_FALSE(svc.st->ReaddressSnapshot(svc.sim->Addr()));
  EXPECT_FALSE(state(svc).contains("readdress"));
  ASSERT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc)[skipped].Name == nameOf(lost); }));
}

TEST(WebRemap, CancelKeepsTheSnapshotAndWritesNothing) {
  Service svc(remapConfig());
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  const std::map<int, int> oldOf = readdressed(svc, stream);
  std::array<std::pair<int, bool>, kLamps> found;
  for (int now = 0; now < kLamps; ++now) found[now] = {svc.sim->UnitLevel(now), svc.sim->UnitOn(now)};
  ASSERT_EQ(Post(svc, "/api/remap", R"({"dark_others":true})").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 0));
  EXPECT_EQ(answer(svc, 0, "pick", oldOf.at(0)).body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 1));
  EXPECT_EQ(Post(svc, "/api/remap/discard").body, ErrorBody("идёт сопоставление — сначала отмените его"));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the remap did not end";
  EXPECT_EQ(job->Message, "Сопоставление отменено. Снимок сохранён — его можно повторить.");
  for (int now = 0; now < kLamps; ++now) {
    EXPECT_EQ(svc.sim->UnitGroups(now), 0) << now;
    // The others were dark for the remap: each is back as it was found.
    EXPECT_EQ(std::make_pair(static_cast<int>(svc.sim->UnitLevel(now)), svc.sim->UnitOn(now)), found[now]) << now;
  }
  auto kept = svc.st->ReaddressSnapshot(svc.sim->Addr());
  ASSERT_TRUE(kept);
  for (const auto& [old, lamp] : kept->Lamps) EXPECT_EQ(lamp.Now, -1) << old;
  // The names wait in the snapshot: the addresses they were stored under hold other lamps now.
  for (const auto& [index, lamp] : jobtest::SavedLamps(svc)) EXPECT_EQ(lamp.Name, "") << index;
}

Config remapConfig(std::vector<int> present, std::vector<int> readdressTo, std::uint32_t seed) {
  Config c = remapConfig();
  c.present = std::move(present);
  c.readdressTo = std::move(readdressTo);
  c.seed = seed;
  return c;
}

// The units the remap asked about, in order, each answered by pick(unit)
// (an old address) or, where it gives -1, "hidden".
template <class Pick>
std::vector<int> answerEach(Service& svc, Pick pick) {
  std::vector<int> asked;
  for (;;) {
    std::optional<int> shown;
    WaitUntil(
        [&] {
          auto job = svc.server->live().jobSlot().snapshot();
          if (job && job->Running && job->Unit) shown = job->Unit;
          return shown || !(job && job->Running);
        },
        jobtest::kJobDeadline);
    if (!shown) return asked;
    asked.push_back(*shown);
    const int old = pick(*shown);
    EXPECT_EQ(answer(svc, *shown, old < 0 ? "hidden" : "pick", old).body, kOkBody) << *shown;
    WaitUntil([&] {
      auto job = svc.server->live().jobSlot().snapshot();
      return !(job && job->Running && job->Unit == shown);
    });
  }
}

// Four named lamps, shuffled; only one is picked, the others "не видно".
// No address the remap did not place keeps a name or groups of before; the
// three lamps not placed wait in the snapshot, names and groups kept.
TEST(WebRemap, APartialRemapLeavesNoNameOnAnotherLamp) {
  for (std::uint32_t seed : {3u, 7u, 11u}) {
    SCOPED_TRACE(seed);
    Service svc(remapConfig({0, 1, 2, 3}, {}, seed));
    webtest::StreamReader stream(svc.port);
    ASSERT_TRUE(stream.WaitFirstState());
    const std::map<int, int> oldOf = readdressedLamps(svc, stream, {0, 1, 2, 3});
    ASSERT_EQ(oldOf.size(), 4u);
    // The name the state document shows for an address is never the one of another lamp.
    const auto doc = state(svc);
    for (const auto& unit : doc["units"]) EXPECT_EQ(unit["name"], "") << unit["index"];

    ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
    const int picked = 2;
    auto asked = answerEach(svc, [&](int now) { return now == picked ? oldOf.at(now) : -1; });
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));
    auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->Message,
              "Сопоставлено светильников: 1 из 4. Не размещены: 3 — они остаются в снимке, сопоставление можно "
              "повторить.");
    expectFileMatchesBus(svc, oldOf, {picked});
    auto left = svc.st->ReaddressSnapshot(svc.sim->Addr());
    ASSERT_TRUE(left);
    for (const auto& [now, old] : oldOf) {
      const auto& lamp = left->Lamps.at(std::to_string(old));
      EXPECT_EQ(lamp.Placed, now == picked ? picked : -1) << old;
      EXPECT_EQ(lamp.Name, nameOf(old));
      EXPECT_EQ(lamp.Groups, maskOf(old));
    }
    // The end table: the one placed, three not placed, three units new to it.
    std::map<std::string, int> outcomes;
    for (std::size_t i = 1; i < job->Table.size(); ++i) ++outcomes[job->Table[i][4]];
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"имя и группы возвращены", 1}, {"не размещён", 3}, {"новый", 3}}));
  }
}

// Re-addressing left a gap (new addresses 0, 1, 2, 5): the remap asks about
// the units that answer, never about the empty address 3, and each name
// lands on its own lamp.
TEST(WebRemap, AsksAboutTheUnitsThatAnswerAcrossAnAddressGap) {
  Service svc(remapConfig({0, 1, 2, 3}, {0, 1, 2, 5}, 5));
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  const std::map<int, int> oldOf = readdressedLamps(svc, stream, {0, 1, 2, 3});
  ASSERT_EQ(oldOf.size(), 4u);
  ASSERT_TRUE(oldOf.contains(5));
  svc.sim->ClearReceived();
  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  auto asked = answerEach(svc, [&](int now) { return oldOf.at(now); });
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 5}));
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Message, "Сопоставлено светильников: 4 из 4. Имена и группы возвращены.");
  expectFileMatchesBus(svc, oldOf, {0, 1, 2, 5});
  EXPECT_FALSE(svc.st->ReaddressSnapshot(svc.sim->Addr()));
  // The empty address was read for who is there, never blinked; unit 6 was.
  std::set<int> blinked;
  for (const auto& f : jobtest::DaliFrames(*svc.sim)) {
    if (f.flag == jobtest::kSet && (f.cmd == sqi::kCmdUnitEna || f.cmd == sqi::kCmdUnitLevel) && !f.payload.empty()) {
      blinked.insert(f.payload[0]);
    }
  }
  EXPECT_EQ(blinked, (std::set<int>{0, 1, 2, 5}));
}

// A wall switch on a lamp the remap places follows it to its new address,
// written and read back from the controller, and the end table lists it; a
// switch on a lamp not placed is flagged until it is bound anew or released.
TEST(WebRemap, BoundSwitchesFollowTheirLamps) {
  Service svc(remapConfig({0, 1, 2, 3}, {}, 5));
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  ASSERT_TRUE(svc.WaitProbed());
  ASSERT_EQ(Post(svc, "/api/switch/0/bind", R"({"ctrl_obj":2,"ctrl_ch":1})").body, kOkBody);
  ASSERT_EQ(Post(svc, "/api/switch/1/bind", R"({"ctrl_obj":2,"ctrl_ch":2})").body, kOkBody);
  ASSERT_EQ(Post(svc, "/api/switch/2/bind", R"({"ctrl_obj":3,"ctrl_ch":4})").body, kOkBody);
  const std::map<int, int> oldOf = readdressedLamps(svc, stream, {0, 1, 2, 3});
  std::map<int, int> nowOf;
  for (const auto& [now, old] : oldOf) nowOf[old] = now;
  ASSERT_NE(nowOf.at(1), 1) << "the seed left lamp 2 where it was";

  // Both switches on lamps are flagged from the re-addressing on; the one on a group is not.
  auto switches = svc.st->Switches(svc.sim->Addr());
  EXPECT_EQ(switches[0].BoundBefore, 1);
  EXPECT_EQ(switches[1].BoundBefore, 2);
  EXPECT_EQ(switches[2].BoundBefore, -1);
  EXPECT_EQ(state(svc)["switches"][1]["bound_before"], 2);

  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  (void)answerEach(svc, [&](int now) { return oldOf.at(now) == 2 ? -1 : oldOf.at(now); });
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Error, "");
  const std::string moved = fmt::format("выключатель 1: светильник 2 → {}", nowOf.at(1) + 1);
  EXPECT_EQ(job->Table.back(), (std::vector<std::string>{"—", "—", "—", std::to_string(nowOf.at(1) + 1), moved}));
  EXPECT_TRUE(LogHas(*svc.cli, fmt::format("Вход 1 привязан: светильник DALI № {}", nowOf.at(1) + 1)));
  // Read back from the simulator: the switch drives the lamp it drove before.
  EXPECT_EQ(svc.sim->SwitchBinding(0), (sim::Binding{sim::kObjUnit, static_cast<std::uint8_t>(nowOf.at(1))}));
  EXPECT_EQ(svc.sim->SwitchBinding(2), (sim::Binding{sim::kObjGroup, 4}));
  const bool wasOn = svc.sim->UnitOn(nowOf.at(1));
  ASSERT_TRUE(svc.sim->PressSwitch(0));
  EXPECT_NE(svc.sim->UnitOn(nowOf.at(1)), wasOn);

  // In the settings file (saved once the job is over): the switch moved
  // carries no flag, the other one does until released.
  auto savedMarks = [&] {
    auto reopened = store::Store::Open(svc.st->Path());
    auto sw = reopened ? (*reopened)->Switches(svc.sim->Addr()) : std::map<int, store::Switch>{};
    return std::make_pair(sw[0].BoundBefore, sw[1].BoundBefore);
  };
  EXPECT_TRUE(WaitUntil([&] { return savedMarks() == std::make_pair(-1, 2); }));
  auto doc = state(svc);
  EXPECT_FALSE(doc["switches"][0].contains("bound_before"));
  EXPECT_EQ(doc["switches"][1]["bound_before"], 2);
  ASSERT_EQ(Post(svc, "/api/switch/1/unbind").body, kOkBody);
  EXPECT_FALSE(state(svc)["switches"][1].contains("bound_before"));
  EXPECT_EQ(savedMarks(), std::make_pair(-1, -1));
  EXPECT_FALSE(svc.sim->SwitchBinding(1));
}

// A lamp the remap did not place is placed by the naming walk later: its
// name and groups, and the switch that drove it, follow it there.
TEST(WebRemap, TheWalkPlacesALampTheRemapLeft) {
  Service svc(remapConfig({0, 1, 2, 3}, {}, 5));
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  ASSERT_TRUE(svc.WaitProbed());
  ASSERT_EQ(Post(svc, "/api/switch/0/bind", R"({"ctrl_obj":2,"ctrl_ch":1})").body, kOkBody);
  const std::map<int, int> oldOf = readdressedLamps(svc, stream, {0, 1, 2, 3});
  std::map<int, int> nowOf;
  for (const auto& [now, old] : oldOf) nowOf[old] = now;
  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  (void)answerEach(svc, [&](int now) { return oldOf.at(now) == 1 ? -1 : oldOf.at(now); });
  ASSERT_TRUE(WaitJobEnded(svc));
  ASSERT_TRUE(svc.st->ReaddressSnapshot(svc.sim->Addr()));

  auto walkAnswer = [&](int unit, const std::string& action, int old) {
    return Post(svc, "/api/walk/answer", nlohmann::json{{"unit", unit}, {"action", action}, {"old", old}}.dump());
  };
  ASSERT_EQ(Post(svc, "/api/walk/names", "{}").body, kOkBody);
  for (int now = 0; now < 4; ++now) {
    ASSERT_TRUE(jobtest::WaitPromptShown(svc, now)) << now;
    if (oldOf.at(now) != 1) {
      EXPECT_EQ(walkAnswer(now, "pick", oldOf.at(now)).status, 409) << "placed by the remap already";
      EXPECT_EQ(walkAnswer(now, "skip", -1).body, kOkBody);
      continue;
    }
    EXPECT_EQ(walkAnswer(now, "pick", 1).body, kOkBody);
  }
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Message, "Названо: 0, пропущено: 3, из снимка до переадресации: 1");
  expectFileMatchesBus(svc, oldOf, {0, 1, 2, 3});
  EXPECT_FALSE(svc.st->ReaddressSnapshot(svc.sim->Addr()));
  EXPECT_EQ(svc.sim->SwitchBinding(0), (sim::Binding{sim::kObjUnit, static_cast<std::uint8_t>(nowOf.at(1))}));
  EXPECT_EQ(svc.st->Switches(svc.sim->Addr())[0].BoundBefore, -1);
  EXPECT_TRUE(LogHas(*svc.cli, fmt::format("Светильник {}: размещён как «{}» (был 2)", nowOf.at(1) + 1, nameOf(1))));
}

// Two picks for the blinking unit at once, many rounds: the one taken is
// the choice on file, the one refused is filed nowhere.
TEST(WebRemap, OfTwoPicksAtOnceOnlyTheOneTakenIsFiled) {
  Service svc(remapConfig());
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  const std::map<int, int> oldOf = readdressed(svc, stream);
  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  std::set<int> left;
  for (const auto& [now, old] : oldOf) left.insert(old);
  for (int now = 0; now + 1 < kLamps; ++now) {
    ASSERT_TRUE(jobtest::WaitPromptShown(svc, now)) << now;
    const int a = *left.begin(), b = *std::next(left.begin());
    auto [ra, rb] =
        jobtest::Together([&] { return answer(svc, now, "pick", a); }, [&] { return answer(svc, now, "pick", b); });
    ASSERT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body << rb.body;
    const int taken = ra.status == 200 ? a : b, refused = ra.status == 200 ? b : a;
    auto filed = svc.st->ReaddressSnapshot(svc.sim->Addr());
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->Lamps.at(std::to_string(taken)).Now, now);
    EXPECT_EQ(filed->Lamps.at(std::to_string(refused)).Now, -1);
    left.erase(taken);
  }
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, kLamps - 1));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));
}

TEST(WebRemap, Refusals) {
  Service svc(remapConfig());
  ASSERT_TRUE(svc.WaitProbed());
  EXPECT_EQ(Post(svc, "/api/remap", "{}").body, ErrorBody("снимка шины до переадресации нет — сопоставлять не с чем"));
  EXPECT_EQ(Post(svc, "/api/remap/discard").body, ErrorBody("снимка шины до переадресации нет"));
  EXPECT_EQ(answer(svc, 0, "skip").body, ErrorBody("сопоставление сейчас не ждёт ответа по светильнику 1"));

  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  (void)readdressed(svc, stream);
  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 0));
  auto bad = answer(svc, 0, "later");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, ErrorBody("неизвестный ответ сопоставления: \"later\""));
  EXPECT_EQ(answer(svc, 0, "pick", 40).body, ErrorBody("в снимке нет светильника 41"));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));

  EXPECT_EQ(Post(svc, "/api/remap/discard").body, kOkBody);
  EXPECT_FALSE(svc.st->ReaddressSnapshot(svc.sim->Addr()));
  EXPECT_TRUE(LogHas(*svc.cli, "Снимок шины до переадресации удалён"));
}

// A switch bound or released by hand drives what it now drives: the lamp it
// drove before a re-addressing is no longer its to follow, in memory and in
// the settings file. A bind the controller refused keeps the mark.
TEST(WebRemap, ASwitchBoundOrReleasedByHandForgetsTheLampItDroveBefore) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  for (int input : {4, 9, 20}) svc.st->SetSwitchBoundBefore(key, input, 2);
  EXPECT_EQ(Post(svc, "/api/switch/4/bind", R"({"ctrl_obj":2,"ctrl_ch":7})").body, kOkBody);
  EXPECT_EQ(Post(svc, "/api/switch/9/unbind").body, kOkBody);
  svc.sim->SetRefusal(sqi::kCmdSwitchBinding, 0xA2);
  EXPECT_EQ(Post(svc, "/api/switch/20/bind", R"({"ctrl_obj":2,"ctrl_ch":7})").status, 502);
  auto reopened = store::Store::Open(svc.st->Path());
  ASSERT_TRUE(reopened);
  for (const auto& switches : {svc.st->Switches(key), (*reopened)->Switches(key)}) {
    EXPECT_EQ(switches.at(4).BoundBefore, -1);
    EXPECT_EQ(switches.at(9).BoundBefore, -1);
    EXPECT_EQ(switches.at(20).BoundBefore, 2);
  }
}

}  // namespace
