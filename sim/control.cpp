// The line-based control interface: one command per line, one answer line
// ("ok", a JSON document or "error: ..."). Numbers are decimal or 0x-hex,
// units, groups and inputs 0-based as on the wire.
#include <fmt/format.h>

#include <charconv>
#include <sstream>

#include "sim/simulator.h"
#include "util/json.h"
#include "util/text.h"

namespace sim {

namespace {

// Garbage for "fault garbage" without bytes: no start byte, so it cannot
// hold a reader back waiting for a frame that never comes.
const std::vector<std::uint8_t> kDefaultGarbage = {0x00, 0x55, 0xAA, 0xFF};

constexpr const char* kOk = "ok";

std::string errorLine(std::string_view text) { return fmt::format("error: {}", text); }

// The text has to be a number from its first character to its last: 0x1F gives 31, while 12ab, an
// empty text and a bare 0x give nothing, and so does a value too big for long long. A minus sign
// is accepted, so callers that want no negatives set a lower bound.
std::optional<long long> parseNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // from_chars knows no 0x prefix: left in place, it would read the 0 and stop at the x.
    text.remove_prefix(2);
    base = 16;
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The words of one command line, word 0 being the command. Indexing with [] does no range check,
// so callers test Size first; Number and Bytes cope with a position past the end themselves.
class Args {
 public:
  explicit Args(std::string_view line) {
    std::istringstream in{std::string(line)};
    // Reading by >> splits on runs of whitespace and drops a trailing carriage return, so no word
    // is ever empty.
    for (std::string word; in >> word;) words_.push_back(word);
  }
  std::size_t Size() const { return words_.size(); }
  const std::string& operator[](std::size_t i) const { return words_[i]; }
  // Word i as a number within [lo, hi].
  std::optional<long long> Number(std::size_t i, long long lo, long long hi) const {
    // A missing word fails like a malformed one, so callers may ask for a number before they test
    // Size, and that test is left to catch surplus words.
    if (i >= words_.size()) return std::nullopt;
    auto v = parseNumber(words_[i]);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
  }
  // Words from i on as bytes.
  std::optional<std::vector<std::uint8_t>> Bytes(std::size_t from) const {
    // With no words from that position on, the result is an empty list, not a failure. Callers
    // tell the two apart: raw refuses an empty list, fault garbage takes its default, event sends
    // no payload.
    std::vector<std::uint8_t> out;
    for (std::size_t i = from; i < words_.size(); ++i) {
      auto v = Number(i, 0, 255);
      if (!v) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(*v));
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
};

std::string receivedJson(const std::vector<sqi::Frame>& frames) {
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& f : frames) {
    w.BeginObject().Key("flag").Uint(f.Flag).Key("id").Uint(f.ID).Key("cmd").Uint(f.Cmd);
    w.Key("payload").String(util::Hex(f.Payload)).EndObject();
  }
  w.EndArray();
  return w.Take();
}

std::string countsJson(const std::map<std::string, int>& counts) {
  util::JsonWriter w;
  w.BeginObject();
  for (const auto& [kind, n] : counts) w.Key(kind).Int(n);
  w.EndObject();
  return w.Take();
}

// Takes the masks one comma at a time: 0x3,0,0xFFFF gives 3, 0 and 65535. A single bad item
// refuses the whole list, as does an empty one in front or in the middle; after a final comma
// nothing is left to read, so "1,2," gives 1 and 2.
std::optional<std::vector<std::uint16_t>> parseMasks(std::string_view list) {
  std::vector<std::uint16_t> masks;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto v = parseNumber(list.substr(0, comma));
    if (!v || *v < 0 || *v > 0xFFFF) return std::nullopt;
    masks.push_back(static_cast<std::uint16_t>(*v));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (masks.empty()) return std::nullopt;
  return masks;
}

std::string heardJson(const std::vector<HeardDatagram>& heard) {
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& h : heard) {
    w.BeginObject().Key("from").String(h.from).Key("to").String(h.to);
    w.Key("payload").String(util::Hex({reinterpret_cast<const std::uint8_t*>(h.payload.data()), h.payload.size()}));
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

// "discovery reply-to source|PORT", "discovery ebyte MAC|off",
// "discovery reply B…|off", "discovery heard".
std::string discoveryControl(DiscoveryResponder* d, const Args& a, const std::string& badArgs) {
  if (d == nullptr) return errorLine("ответчик обнаружения не запущен (-discovery)");
  if (a.Size() == 2 && a[1] == "heard") return heardJson(d->Heard());
  // From here on a[2] exists: two words are enough only for heard, and more than three are allowed
  // only for reply, whose bytes are separate words.
  if (a.Size() != 3 && !(a.Size() > 3 && a[1] == "reply")) return badArgs;
  if (a[1] == "reply-to") {
    auto port = a.Number(2, 1, 65535);
    // The word source fails as a number and is let through by name, ending up as port 0 below; a 0
    // typed as a number is refused.
    if (a[2] != "source" && !port) return badArgs;
    d->SetReplyPort(port ? static_cast<int>(*port) : 0);
    return kOk;
  }
  if (a[1] == "ebyte") {
    auto mac = ParseMAC(a[2]);
    if (a[2] != "off" && !mac) return badArgs;
    d->AnswerAs(mac);
    return kOk;
  }
  if (a[1] == "reply") {
    // Only a lone off clears the reply. In a longer list it is read as a byte, and the command
    // fails.
    if (a.Size() == 3 && a[2] == "off") {
      d->SetFixedReply(std::nullopt);
      return kOk;
    }
    auto bytes = a.Bytes(2);
    if (!bytes) return badArgs;
    d->SetFixedReply(std::string(bytes->begin(), bytes->end()));
    return kOk;
  }
  return badArgs;
}

}  // namespace

// Tries the commands in turn and returns at the first that matches. Where the word count is part
// of the match, as in state or bus-time, a wrong count runs on to the unknown-command answer at
// the end; elsewhere it gives the bad-arguments answer. The bounds given to Number also keep the
// casts to narrower types below from cutting a value.
std::string Simulator::Control(std::string_view line) {
  const Args a(line);
  const std::string badArgs = errorLine(fmt::format("неверные аргументы: {}", line));
  if (a.Size() == 0) return errorLine("пустая команда");
  const std::string& cmd = a[0];

  if (cmd == "state" && a.Size() == 1) return StateJson();
  if (cmd == "received" && a.Size() == 1) return receivedJson(Received());
  if (cmd == "clear-received" && a.Size() == 1) {
    ClearReceived();
    return kOk;
  }
  if (cmd == "bus-time" && a.Size() == 1) {
    // Doubled braces stand for literal ones in a fmt format, so 120 ms gives {"charged_ms":120}.
    return fmt::format(R"({{"charged_ms":{}}})", ChargedBusTime().count());
  }
  if (cmd == "bus-time" && a.Size() == 2 && a[1] == "reset") {
    ResetChargedBusTime();
    return kOk;
  }
  if (cmd == "press") {
    auto input = a.Number(1, 0, kPorts - 1);
    if (!input || a.Size() != 2) return badArgs;
    return PressSwitch(static_cast<int>(*input))
               ? kOk
               : errorLine("вход не привязан к светильнику или группе, либо шина не поднята");
  }
  if (cmd == "dim") {
    auto input = a.Number(1, 0, kPorts - 1);
    auto level = a.Number(2, 0, 255);
    if (!input || !level || a.Size() != 3) return badArgs;
    return DimSwitch(static_cast<int>(*input), static_cast<std::uint8_t>(*level))
               ? kOk
               : errorLine("вход не привязан к светильнику или группе, либо шина не поднята");
  }
  if (cmd == "present") {
    auto unit = a.Number(1, 0, kUnits - 1);
    auto on = a.Number(2, 0, 1);
    if (!unit || !on || a.Size() != 3) return badArgs;
    SetUnitPresent(static_cast<int>(*unit), *on == 1);
    return kOk;
  }
  if (cmd == "unit") {
    auto unit = a.Number(1, 0, kUnits - 1);
    // Ends at 254, unlike dim: 255 tells a lamp to keep its level, so it is no state to store.
    auto level = a.Number(2, 0, 254);
    auto on = a.Number(3, 0, 1);
    if (!unit || !level || !on || a.Size() != 4) return badArgs;
    SetUnitState(static_cast<int>(*unit), static_cast<std::uint8_t>(*level), *on == 1);
    return kOk;
  }
  if (cmd == "unit-groups") {
    auto unit = a.Number(1, 0, kUnits - 1);
    // Bit g stands for group g, so 0x5 puts the unit in groups 0 and 2.
    auto mask = a.Number(2, 0, 0xFFFF);
    if (!unit || !mask || a.Size() != 3) return badArgs;
    SetUnitGroups(static_cast<int>(*unit), static_cast<std::uint16_t>(*mask));
    return kOk;
  }
  if (cmd == "port-mode") {
    auto input = a.Number(1, 0, kPorts - 1);
    auto mode = a.Number(2, 0, 255);
    if (!input || !mode || a.Size() != 3) return badArgs;
    SetPortMode(static_cast<int>(*input), static_cast<std::uint8_t>(*mode));
    return kOk;
  }
  if (cmd == "groups-script") {
    auto unit = a.Number(1, 0, kUnits - 1);
    if (!unit || a.Size() != 3) return badArgs;
    if (a[2] == "off") {
      SetGroupReadScript(static_cast<int>(*unit), {});
      return kOk;
    }
    auto masks = parseMasks(a[2]);
    if (!masks) return badArgs;
    SetGroupReadScript(static_cast<int>(*unit), std::move(*masks));
    return kOk;
  }
  if (cmd == "ignore-writes") {
    auto unit = a.Number(1, 0, kUnits - 1);
    auto n = a.Number(2, 0, 1'000'000);
    if (!unit || !n || a.Size() != 3) return badArgs;
    IgnoreGroupWrites(static_cast<int>(*unit), static_cast<int>(*n));
    return kOk;
  }
  if (cmd == "event") {
    auto code = a.Number(1, 0, 255);
    // All remaining words are the payload, so no word count is checked, and event 0x74 alone sends
    // an event without payload.
    auto payload = a.Bytes(2);
    if (!code || !payload) return badArgs;
    SendEvent(static_cast<std::uint8_t>(*code), std::move(*payload));
    return kOk;
  }
  if (cmd == "raw") {
    auto bytes = a.Bytes(1);
    if (!bytes || bytes->empty()) return badArgs;
    SendRaw(std::move(*bytes));
    return kOk;
  }
  if (cmd == "chaos") {
    if (a.Size() == 2 && a[1] == "off") return countsJson(StopChaos());
    // The seed may fill the whole uint32_t it is cast to. ms is the middle of the pause between
    // faults: the driver draws 50 to 150 percent of it, so 1000 gives 500 to 1500 ms.
    auto seed = a.Number(1, 0, 0xFFFFFFFFLL);
    auto ms = a.Number(2, 1, 3'600'000);
    if (!seed || !ms || a.Size() != 3) return badArgs;
    StartChaos(ChaosOptions{static_cast<std::uint32_t>(*seed), std::chrono::milliseconds(*ms)});
    return kOk;
  }
  if (cmd == "discovery") return discoveryControl(Discovery(), a, badArgs);
  if (cmd == "fault" && a.Size() >= 2) {
    const std::string& what = a[1];
    if (what == "delay") {
      auto ms = a.Number(2, 0, 3'600'000);
      if (!ms || a.Size() != 3) return badArgs;
      SetReplyDelay(std::chrono::milliseconds(*ms));
      return kOk;
    }
    if (what == "drop") {
      auto n = a.Number(2, 0, 1'000'000);
      if (!n || a.Size() != 3) return badArgs;
      DropReplies(static_cast<int>(*n));
      return kOk;
    }
    if (what == "garbage") {
      if (a.Size() == 3 && a[2] == "off") {
        SetReplyGarbage({});
        return kOk;
      }
      auto bytes = a.Bytes(2);
      if (!bytes) return badArgs;
      // The list is empty only when no word followed garbage, which asks for the default;
      // switching the garbage off has its own word above.
      SetReplyGarbage(bytes->empty() ? kDefaultGarbage : *bytes);
      return kOk;
    }
    if (what == "nocrc") {
      auto on = a.Number(2, 0, 1);
      if (!on || a.Size() != 3) return badArgs;
      ReplyWithoutChecksum(*on == 1);
      return kOk;
    }
    if (what == "refuse") {
      auto code = a.Number(2, 0, 255);
      if (!code || a.Size() != 4) return badArgs;
      if (a[3] == "off") {
        SetRefusal(static_cast<std::uint8_t>(*code), std::nullopt);
        return kOk;
      }
      auto err = a.Number(3, 0, 255);
      if (!err) return badArgs;
      SetRefusal(static_cast<std::uint8_t>(*code), static_cast<std::uint8_t>(*err));
      return kOk;
    }
    if (what == "restart") {
      auto ms = a.Number(2, 0, 3'600'000);
      if (!ms || a.Size() != 3) return badArgs;
      Restart(std::chrono::milliseconds(*ms));
      return kOk;
    }
    if (what == "close" && a.Size() == 2) {
      CloseConnections();
      return kOk;
    }
    if (what == "clear" && a.Size() == 2) {
      ClearFaults();
      return kOk;
    }
  }
  return errorLine(fmt::format("неизвестная команда: {}", line));
}

}  // namespace sim
