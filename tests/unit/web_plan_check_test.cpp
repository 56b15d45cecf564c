// The plan against the bus as the page and the report show it: each planned
// lamp's place and groups as read back, each planned switch's binding and
// check, the bus lamps outside the plan, and the deviations in that order.
#include <gtest/gtest.h>

#include "sqi/protocol.h"
#include "web/state/plan_check.h"

namespace {

// Groups, inputs and addresses are stored from 0 and shown from 1, so mask 0b11 reads as groups 1
// and 2. Each switch has one kind of target: input 0 drives group 1, shown as 2, and input 4 has
// -1 for no group and names lamp l2.
store::Plan plan() {
  store::Plan p;
  p.Rooms = {{"r1", "Холл"}};
  p.Lamps = {{"l1", "r1", "Холл — 1", 0b11, ""}, {"l2", "r1", "Холл — 2", 0b10, ""}};
  p.Switches = {{0, "У двери", 1, ""}, {4, "", -1, "l2"}};
  return p;
}

// The two arrays checkPlan reads, with nothing on the bus until a case adds it. A unit that lamp()
// never touched counts as not answering, and an input that bind() never touched as not bound.
struct Bus {
  std::array<web::UnitState, web::kUnits> units{};
  std::array<web::SwitchState, web::kInputs> switches{};
  Bus() {
    for (int i = 0; i < web::kUnits; ++i) units[i].Index = i;
  }
  // known = false gives a lamp that is present but whose groups were not read. The default empty
  // name matters too: a planned lamp at a nameless address is a deviation even when its groups are
  // right.
  void lamp(int unit, std::uint16_t groups, bool known = true, std::string name = "") {
    units[unit].Name = std::move(name);
    units[unit].Present = true;
    units[unit].GroupsKnown = known;
    units[unit].Groups = groups;
  }
  // Target is filled in here because the check quotes it as it stands when a switch is bound
  // elsewhere: channel 7 becomes "светильник 8" in the expected text.
  void bind(int input, int object, int channel, web::SwitchCheck check = web::SwitchCheck::None) {
    switches[input].Bound = true;
    switches[input].CtrlObj = object;
    switches[input].CtrlCh = channel;
    switches[input].Target = "светильник " + std::to_string(channel + 1);
    switches[input].Check = check;
  }
};

// In the last case the placement's flag is true, which marks an address from before a
// re-addressing. The lamp's row still names that address, but the switch aimed at the lamp treats
// it as not placed.
TEST(PlanCheck, SaysForEachPlannedLampAndSwitchWhatTheBusHas) {
  struct Case {
    const char* name;
    std::map<std::string, store::Placement> placements;
    std::function<void(Bus&)> bus;
    std::vector<std::string> lampTexts;
    std::vector<std::string> switchTexts;
    int groupsOk;
    std::vector<int> unplanned;
  } cases[] = {
      {"nothing placed",
       {},
       [](Bus&) {},
       {"не найден на шине", "не найден на шине"},
       {"не привязан: группа 2", "светильник \"Холл — 2\" не размещён"},
       0,
       {}},
      {"placed, as planned, checked",
       {{"l1", {5, false}}, {"l2", {9, false}}},
       [](Bus& b) {
         // Names equal to the planned ones keep these lamps free of a name deviation, which the
         // count at the end of the loop relies on.
         b.lamp(5, 0b11, true, "Холл — 1");
         b.lamp(9, 0b10, true, "Холл — 2");
         b.bind(0, sqi::kObjGroup, 1, web::SwitchCheck::Works);
         // The binding is right: object unit, channel 9, where l2 is placed. With no check
         // recorded, though, the switch is reported as not checked.
         b.bind(4, sqi::kObjUnit, 9);
       },
       {"адрес 6, группы как по плану", "адрес 10, группы как по плану"},
       {"группа 2, проверен", "светильник \"Холл — 2\", не проверен"},
       2,
       {}},
      {"groups differ, unread, silent; another lamp on the bus; a switch bound elsewhere",
       {{"l1", {5, false}}, {"l2", {9, false}}},
       [](Bus& b) {
         // Mask 0b1 against the planned 0b11 gives "группы 1 вместо 1, 2". Unit 9 is left out, so
         // l2 has an address that does not answer.
         b.lamp(5, 0b1, true, "Холл — 1");
         b.lamp(7, 0);
         // A working check does not help a switch bound to the wrong lamp: unit 7 is not where l2
         // is placed.
         b.bind(4, sqi::kObjUnit, 7, web::SwitchCheck::Works);
       },
       {"адрес 6, группы 1 вместо 1, 2", "адрес 10 не отвечает"},
       {"не привязан: группа 2", "привязан: светильник 8, по плану: светильник \"Холл — 2\""},
       0,
       {7}},
      {"groups not read; a placement from before a re-addressing",
       {{"l1", {5, false}}, {"l2", {9, true}}},
       [](Bus& b) { b.lamp(5, 0, false, "Холл — 1"); },
       {"адрес 6, группы не прочитаны", "был на адресе 10 до переадресации, ждёт переназначения"},
       {"не привязан: группа 2", "светильник \"Холл — 2\" не размещён"},
       0,
       {}},
  };
  for (const auto& c : cases) {
    // Plan and bus are built anew for each case, so placements and lamps do not carry over.
    store::Plan p = plan();
    p.Placements = c.placements;
    Bus bus;
    c.bus(bus);
    web::PlanCheck check = web::checkPlan(p, bus.units, bus.switches);
    std::vector<std::string> lamps, switches;
    for (const auto& row : check.Lamps) lamps.push_back(row.Text);
    for (const auto& row : check.Switches) switches.push_back(row.Text);
    EXPECT_EQ(lamps, c.lampTexts) << c.name;
    EXPECT_EQ(switches, c.switchTexts) << c.name;
    EXPECT_EQ(check.GroupsOk, c.groupsOk) << c.name;
    EXPECT_EQ(check.Unplanned, c.unplanned) << c.name;
    // Each lamp without right groups, each switch not checked and each lamp outside the plan adds
    // one deviation. With both lamps right, one of two switches checked and nothing unplanned,
    // that is 0 + 1 + 0 = 1.
    const std::size_t wrong = 2 - c.groupsOk + 2 - check.SwitchesChecked + c.unplanned.size();
    EXPECT_EQ(check.Deviations.size(), wrong) << c.name;
  }
}

TEST(PlanCheck, DeviationsNameTheLampsFirstThenSwitchesThenTheBusLampsOutsideThePlan) {
  store::Plan p = plan();
  // Only l1 is placed. Leaving l2 out gives a deviation for the lamp and another for input 5,
  // whose target it is.
  p.Placements = {{"l1", {5, false}}};
  Bus bus;
  bus.lamp(5, 0b11);
  // Unit 2 has a lower address than unit 5 but comes last in the list, since the order goes by
  // kind of deviation and not by address.
  bus.lamp(2, 0, true, "Склад");
  web::PlanCheck check = web::checkPlan(p, bus.units, bus.switches);
  EXPECT_EQ(check.Placed, 1);
  EXPECT_EQ(check.Deviations, (std::vector<std::string>{
                                  "Холл — 1: адрес 6, группы как по плану, имя на адресе пусто",
                                  "Холл — 2: не найден на шине",
                                  "Выключатель входа 1 \"У двери\": не привязан: группа 2",
                                  "Выключатель входа 5: светильник \"Холл — 2\" не размещён",
                                  "Светильник 3 \"Склад\": на шине, нет в плане",
                              }));
}

}  // namespace
