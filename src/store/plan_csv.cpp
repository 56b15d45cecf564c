// The plan as a spreadsheet of Russian locale writes and reads it: ";"
// between fields, fields in double quotes with "" for a quote, CRLF or LF.
// The tables follow each other, each after an empty line, each opened by its
// header row: lamps, then switches and group names in any order.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "sqi/protocol.h"
#include "store/plan.h"
#include "util/text.h"

namespace store {
namespace {

// A written file opens with these bytes so that a spreadsheet takes it for UTF-8. On reading they
// have to go, or they would become part of the first header cell.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 4> kLampHeader = {"Помещение", "Светильник", "Группы", "Примечание"};
constexpr std::array<std::string_view, 3> kSwitchHeader = {"Вход", "Выключатель", "Цель"};
constexpr std::array<std::string_view, 2> kGroupHeader = {"Группа", "Название"};
// The trailing space belongs to the prefix, so what follows it in a target cell is the group
// number alone.
constexpr std::string_view kGroupTarget = "группа ";

// CP1251 bytes 0x80..0xBF as code points; 0xC0..0xFF are А..я in order. 0x98 has no character.
constexpr std::array<char32_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Writes one to three bytes, which covers code points up to U+FFFF and so all of CP1251. For
// U+0410, shifting right by six gives 0x10 and the byte 0xD0; the low six bits, 0x10 again, give
// 0x90.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = util::Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string fromCp1251(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xC0) {
      appendUtf8(out, kCp1251High[b - 0x80]);
    } else {
      // The last byte, 0xFF, gives 0x0410 + 0x3F = 0x044F, which is я.
      appendUtf8(out, static_cast<char32_t>(0x0410 + (b - 0xC0)));
    }
  }
  return out;
}

// The file's text as UTF-8, without the byte order mark.
std::string fileText(std::string_view bytes) {
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  // The encoding is settled for the text as a whole: Russian words in CP1251 hardly ever form
  // valid UTF-8, so a single malformed sequence makes every byte be read as CP1251. Pure ASCII
  // comes out the same either way.
  return validUtf8(bytes) ? std::string(bytes) : fromCp1251(bytes);
}

struct Row {
  int line = 0;  // the line the row starts on
  std::vector<std::string> cells;
  // A row of bare separators such as ";;;" is blank too, since a spreadsheet may save an empty
  // line that way. The reader closes the current table on it.
  bool blank() const {
    for (const auto& c : cells) {
      if (!util::TrimSpace(c).empty()) return false;
    }
    return true;
  }
  // A row may be shorter than its header: a missing cell reads as empty, so callers ask for any
  // index without checking the width.
  std::string cell(std::size_t i) const {
    return i < cells.size() ? std::string(util::TrimSpace(util::CleanName(cells[i]))) : std::string{};
  }
};

// Rows of the text; a quoted field may hold ";", quotes doubled and line breaks.
std::vector<Row> rowsOf(std::string_view text) {
  std::vector<Row> rows;
  // A row starts with one empty cell, so cells.back() exists before the first character arrives.
  Row row{1, {""}};
  int line = 1;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // The doubled quote must be tested before the single one, or the first of the pair would
      // close the field. The field "a""b" gives a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        row.cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // A break inside quotes stays in the cell but still counts, so the rows after it report
        // their true line in the file.
        if (c == '\n') ++line;
        row.cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      row.cells.emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      rows.push_back(std::move(row));
      row = Row{++line, {""}};
    } else {
      row.cells.back() += c;
    }
  }
  // Text that ends with a line break leaves one empty cell here, which is no row; a last line
  // without a break is kept.
  if (row.cells.size() > 1 || !row.cells.front().empty()) rows.push_back(std::move(row));
  return rows;
}

// Compares the first N cells without regard to case. Further cells are ignored, because a
// spreadsheet may pad each row to the width of the widest table.
template <std::size_t N>
bool isHeader(const Row& row, const std::array<std::string_view, N>& header) {
  for (std::size_t i = 0; i < N; ++i) {
    if (util::UpperCase(row.cell(i)) != util::UpperCase(header[i])) return false;
  }
  return true;
}

// The shown number 1..limit the text holds.
std::optional<int> shownNumber(std::string_view text, int limit) {
  auto n = util::ParseDecimal(util::TrimSpace(text));
  // Shown numbers start at 1, so 0 is refused. The range is tested before the cast, which
  // therefore cannot cut the value.
  if (!n || *n < 1 || *n > limit) return std::nullopt;
  return static_cast<int>(*n);
}

// The groups cell: shown numbers separated by commas or spaces.
util::Result<std::uint16_t> groupsOf(std::string_view text) {
  // Bit g - 1 stands for shown group g. In "1, 3" the word "1" sets bit 0, the empty word between
  // comma and space is skipped, and "3" sets bit 2, so the mask is 5. An empty cell gives 0, and a
  // repeated number changes nothing.
  std::uint16_t mask = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of(", ", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    if (!util::ParseDecimal(word)) return util::Fail(fmt::format("группа {} — не число", util::Quote(word)));
    auto g = shownNumber(word, sqi::kGroups);
    if (!g) return util::Fail(fmt::format("группа {} вне 1…{}", word, sqi::kGroups));
    mask = static_cast<std::uint16_t>(mask | (1u << (*g - 1)));
  }
  return mask;
}

// Fills the plan from the rows, one answer per row; ids made afresh unless
// was holds the same name.
class reader {
 public:
  explicit reader(const Plan& was) : was_(was) {}

  // Walks the rows as a state machine: a header opens a table, a blank row closes it, and a row in
  // between goes to that table's method. Headers are looked for only while no table is open, so
  // one that follows data without an empty line is read as data. A refused row does not stop the
  // rest.
  PlanImport read(const std::vector<Row>& rows) {
    enum class Table { None, Lamps, Switches, Groups } table = Table::None;
    bool sawLamps = false;
    for (const auto& row : rows) {
      if (row.blank()) {
        table = Table::None;
      } else if (table == Table::None && isHeader(row, kLampHeader)) {
        table = Table::Lamps;
        sawLamps = true;
      } else if (table == Table::None && isHeader(row, kSwitchHeader)) {
        table = Table::Switches;
      } else if (table == Table::None && isHeader(row, kGroupHeader)) {
        table = Table::Groups;
      } else if (table == Table::Lamps) {
        answer(row.line, lamp(row));
      } else if (table == Table::Switches) {
        answer(row.line, switchRow(row));
      } else if (table == Table::Groups) {
        answer(row.line, group(row));
      } else {
        answer(row.line, util::Fail("не относится ни к одной таблице: ожидался заголовок"));
      }
    }
    if (!sawLamps) {
      out_.Lines.insert(
          out_.Lines.begin(),
          ImportLine{0, false, "нет таблицы светильников: ожидалась строка «Помещение;Светильник;Группы;Примечание»"});
    }
    // The result is moved out, so one reader serves one call of read().
    return std::move(out_);
  }

 private:
  void answer(int line, const util::Result<std::string>& said) {
    out_.Lines.push_back(
        ImportLine{line, said.has_value(), fmt::format("строка {}: {}", line, said ? *said : said.error().Message())});
  }

  // The plan being built is searched first, so rows that share a room name share one room. Next
  // comes the former plan, whose id is kept, and last a fresh id. The room is added here, not by
  // the caller.
  std::string roomId(const std::string& name) {
    for (const auto& room : out_.Plan.Rooms) {
      if (room.Name == name) return room.Id;
    }
    std::string id;
    for (const auto& room : was_.Rooms) {
      if (room.Name == name) id = room.Id;
    }
    if (id.empty()) id = freshId("r", [&](const std::string& c) { return was_.FindRoom(c) != nullptr; });
    out_.Plan.Rooms.push_back(PlanRoom{id, name});
    return id;
  }

  // Keeping the id of a lamp with the same name matters beyond this file: Store::SetPlan carries
  // placements over by lamp id, so a new id would lose where the lamp was found.
  std::string lampId(const std::string& name) {
    for (const auto& lamp : was_.Lamps) {
      if (lamp.Name == name && out_.Plan.FindLamp(lamp.Id) == nullptr) return lamp.Id;
    }
    return freshId("l", [&](const std::string& c) { return was_.FindLamp(c) != nullptr; });
  }

  template <class TakenBefore>
  std::string freshId(std::string_view prefix, TakenBefore takenBefore) {
    for (int n = 1;; ++n) {
      std::string id = fmt::format("{}{}", prefix, n);
      // An id of the former plan is not given to another name, even if its owner is gone from the
      // file. If r1 was "Холл", a new "Кухня" gets r2.
      if (!takenBefore(id) && out_.Plan.FindRoom(id) == nullptr && out_.Plan.FindLamp(id) == nullptr) return id;
    }
  }

  util::Result<std::string> lamp(const Row& row) {
    std::string room = row.cell(0);
    std::string name = row.cell(1);
    if (room.empty()) return util::Fail("не указано помещение");
    if (name.empty()) return util::Fail("не указано имя светильника");
    TRY(fits(row));
    TRY_ASSIGN(std::uint16_t groups, groupsOf(row.cell(2)));
    for (const auto& other : out_.Plan.Lamps) {
      if (other.Name == name) return util::Fail(fmt::format("светильник {} уже есть выше", util::Quote(name)));
    }
    if (out_.Plan.Lamps.size() >= kMaxPlanLamps) {
      return util::Fail(fmt::format("светильников больше {}", kMaxPlanLamps));
    }
    // At the limit a row is still accepted when its room is already in the plan, as it adds none.
    if (out_.Plan.Rooms.size() >= kMaxPlanRooms && !hasRoom(room)) {
      return util::Fail(fmt::format("помещений больше {}", kMaxPlanRooms));
    }
    // roomId adds a room to the plan, so it runs after every check has passed; otherwise a refused
    // row would leave a room without lamps.
    PlanLamp lamp{lampId(name), roomId(room), name, groups, row.cell(3)};
    out_.Plan.Lamps.push_back(lamp);
    std::string said = fmt::format("{} — светильник {}", room, util::Quote(name));
    if (groups != 0) said += fmt::format(", группы {}", GroupsText(groups));
    return said;
  }

  bool hasRoom(const std::string& name) const {
    return std::ranges::any_of(out_.Plan.Rooms, [&](const auto& r) { return r.Name == name; });
  }

  // Every text of the row within the length a plan keeps.
  static util::Status fits(const Row& row) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if (PlanTextChars(row.cell(i)) > kMaxPlanText) {
        return util::Fail(fmt::format("поле {} длиннее {} символов", i + 1, kMaxPlanText));
      }
    }
    return {};
  }

  util::Result<std::string> switchRow(const Row& row) {
    TRY(fits(row));
    auto input = shownNumber(row.cell(0), sqi::kInputs);
    if (!input) return util::Fail(fmt::format("вход {} вне 1…{}", util::Quote(row.cell(0)), sqi::kInputs));
    for (const auto& other : out_.Plan.Switches) {
      if (other.Input == *input - 1) return util::Fail(fmt::format("вход {} уже есть выше", *input));
    }
    // Input and group are kept from 0 while the file shows them from 1. Group -1 and an empty lamp
    // id mean that no target is set yet; the code below sets one of the two or refuses the row.
    PlanSwitch sw{*input - 1, row.cell(1), -1, ""};
    // A planned lamp's name first: a lamp may be named like a group.
    std::string target = row.cell(2);
    for (const auto& lamp : out_.Plan.Lamps) {
      if (lamp.Name == target) sw.Lamp = lamp.Id;
    }
    if (sw.Lamp.empty() && util::UpperCase(target).starts_with(util::UpperCase(kGroupTarget))) {
      // The prefix is cut by its length in bytes, which works for either case because Cyrillic
      // capitals and small letters both take two bytes in UTF-8. In "Группа 2" the prefix is 13
      // bytes, the rest is "2", and the stored group is 1.
      auto g = shownNumber(std::string_view(target).substr(kGroupTarget.size()), sqi::kGroups);
      if (!g) return util::Fail(fmt::format("цель {}: группа вне 1…{}", util::Quote(target), sqi::kGroups));
      sw.Group = *g - 1;
    } else if (sw.Lamp.empty()) {
      return util::Fail(fmt::format("цель {}: ни группа («группа 2»), ни светильник плана", util::Quote(target)));
    }
    out_.Plan.Switches.push_back(sw);
    return fmt::format("выключатель входа {} → {}", *input, target);
  }

  util::Result<std::string> group(const Row& row) {
    TRY(fits(row));
    auto g = shownNumber(row.cell(0), sqi::kGroups);
    if (!g) return util::Fail(fmt::format("группа {} вне 1…{}", util::Quote(row.cell(0)), sqi::kGroups));
    for (const auto& other : out_.Plan.Groups) {
      if (other.Group == *g - 1) return util::Fail(fmt::format("группа {} уже есть выше", *g));
    }
    out_.Plan.Groups.push_back(PlanGroup{*g - 1, row.cell(1)});
    return fmt::format("группа {} — {}", *g, util::Quote(row.cell(1)));
  }

  const Plan& was_;
  PlanImport out_;
};

// A field as the spreadsheet expects it: quoted when it holds a separator,
// a quote, a line break or white space at its ends.
void appendField(std::string& out, std::string_view field) {
  // White space at the ends is quoted so that a program reading the file does not take it for
  // padding.
  bool quote = field.find_first_of(";\"\r\n") != std::string_view::npos || util::TrimSpace(field) != field;
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendRow(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (auto f : fields) {
    if (!first) out += ';';
    first = false;
    appendField(out, f);
  }
  out += "\r\n";
}

// Header names are joined as they are, without appendField, so they must hold no separator, quote
// or line break.
template <std::size_t N>
void appendHeader(std::string& out, const std::array<std::string_view, N>& header) {
  std::string line;
  for (std::size_t i = 0; i < N; ++i) line += fmt::format("{}{}", i == 0 ? "" : ";", header[i]);
  out += line + "\r\n";
}

}  // namespace

std::string EncodePlanCsv(const Plan& plan) {
  std::string out(kBom);
  appendHeader(out, kLampHeader);
  for (const auto& lamp : plan.Lamps) {
    const PlanRoom* room = plan.FindRoom(lamp.Room);
    // A room id that the plan does not know is written in place of the name, so the lamp keeps its
    // row.
    appendRow(out, {room != nullptr ? room->Name : lamp.Room, lamp.Name, GroupsText(lamp.Groups), lamp.Note});
  }
  // The lamp table is written even when empty, since the reader expects its header; the other two
  // are left out with their empty lines when they have no rows.
  if (!plan.Switches.empty()) {
    out += "\r\n";
    appendHeader(out, kSwitchHeader);
    for (const auto& sw : plan.Switches) {
      std::string target;
      if (sw.Group >= 0) {
        target = fmt::format("{}{}", kGroupTarget, sw.Group + 1);
      } else if (const PlanLamp* lamp = plan.FindLamp(sw.Lamp)) {
        target = lamp->Name;
      }
      appendRow(out, {std::to_string(sw.Input + 1), sw.Name, target});
    }
  }
  if (!plan.Groups.empty()) {
    out += "\r\n";
    appendHeader(out, kGroupHeader);
    for (const auto& group : plan.Groups) appendRow(out, {std::to_string(group.Group + 1), group.Name});
  }
  return out;
}

PlanImport DecodePlanCsv(std::string_view bytes, const Plan& was) { return reader(was).read(rowsOf(fileText(bytes))); }

}  // namespace store
