#include "discover/device.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

#include "util/json.h"
#include "util/text.h"

namespace discover {
namespace {

// A member that is checked for its type and not kept: the password.
struct Dropped {};

using Member = std::variant<std::string ControllerInfo::*, double ControllerInfo::*, std::int64_t ControllerInfo::*,
                            int ControllerInfo::*, Dropped>;

// The pointer type held in member selects both the type check on reading and the writer call on
// encoding, so a new member of an existing type needs just a table row.
struct Field {
  std::string_view key;
  Member member;
};

// The members of the controller's answer in the order it sends them.
const std::array<Field, 26> kFields = {{
    {"SerialNumber", &ControllerInfo::SerialNumber},
    {"Password", Dropped{}},
    {"FirmwareVersion", &ControllerInfo::FirmwareVersion},
    {"ServerVersion", &ControllerInfo::ServerVersion},
    {"MosquittoStatus", &ControllerInfo::MosquittoStatus},
    {"DotNetVersion", &ControllerInfo::DotNetVersion},
    {"NodeJsVersion", &ControllerInfo::NodeJsVersion},
    {"Temperature", &ControllerInfo::Temperature},
    {"Uptime", &ControllerInfo::Uptime},
    {"FreeRam", &ControllerInfo::FreeRam},
    {"TotalRam", &ControllerInfo::TotalRam},
    {"TotalSwap", &ControllerInfo::TotalSwap},
    {"FreeSwap", &ControllerInfo::FreeSwap},
    {"NumberCurrentProcesses", &ControllerInfo::NumberCurrentProcesses},
    {"SysName", &ControllerInfo::SysName},
    {"NodeName", &ControllerInfo::NodeName},
    {"ReleaseOS", &ControllerInfo::ReleaseOS},
    {"VersionOS", &ControllerInfo::VersionOS},
    {"Machine", &ControllerInfo::Machine},
    {"OsDistribName", &ControllerInfo::OsDistribName},
    {"WLANInterface", &ControllerInfo::WLANInterface},
    {"WLANAddress", &ControllerInfo::WLANAddress},
    {"ETHInterface", &ControllerInfo::ETHInterface},
    {"ETHAddress", &ControllerInfo::ETHAddress},
    {"ZTInterface", &ControllerInfo::ZTInterface},
    {"ZTAddress", &ControllerInfo::ZTAddress},
}};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return lowerAscii(c); });
  return out;
}

// Compares whole keys without regard to ASCII case, so "serialnumber" finds "SerialNumber".
const Field* fieldFor(std::string_view key) {
  for (const auto& f : kFields) {
    if (std::ranges::equal(f.key, key, [](char a, char b) { return lowerAscii(a) == lowerAscii(b); })) return &f;
  }
  return nullptr;
}

// Reads one value into its member; false when its type does not fit. A
// null leaves the member as it is, like an absent key.
bool readField(const nlohmann::json& value, const Field& field, ControllerInfo& info) {
  if (value.is_null()) return true;
  return std::visit(
      Overloaded{
          [&](std::string ControllerInfo::* m) {
            if (!value.is_string()) return false;
            info.*m = value.get<std::string>();
            return true;
          },
          [&](double ControllerInfo::* m) {
            if (!value.is_number()) return false;
            info.*m = value.get<double>();
            return true;
          },
          [&](std::int64_t ControllerInfo::* m) { return util::ReadIntValue(value, field.key, info.*m).has_value(); },
          [&](int ControllerInfo::* m) { return util::ReadIntValue(value, field.key, info.*m).has_value(); },
          [&](Dropped) { return value.is_string(); },
      },
      field.member);
}

// Looks at the first character after white space and nothing more, so a broken or cut-off object
// counts as well. ReadReply relies on this to keep such text, which may hold a password, out of
// Raw.
bool readsAsObject(std::string_view reply) { return util::TrimSpace(reply).starts_with('{'); }

// The first payload whose lower-case text contains needle, or nothing.
std::optional<std::string> payloadWith(const std::vector<std::string>& payloads, std::string_view needle) {
  // The needle must already be in lower case, since only the payload is converted.
  for (const auto& p : payloads) {
    if (lowerAscii(p).find(needle) != std::string::npos) return p;
  }
  return std::nullopt;
}

// Bytes 32..126 never occur inside a multi-byte UTF-8 sequence, so runs of
// them are the same whether the text is walked by bytes or by code points.
bool printable(char c) { return c >= 32 && c <= 126; }

// The longest start of text within atMost bytes that cuts no UTF-8 sequence.
std::string_view headOf(std::string_view text, std::size_t atMost) {
  if (text.size() <= atMost) return text;
  std::size_t end = atMost;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Every text of the self-description fit to show and within kKeptTextBytes.
void keepShort(ControllerInfo& info) {
  for (const auto& f : kFields) {
    if (auto* m = std::get_if<std::string ControllerInfo::*>(&f.member)) {
      std::string& text = info.**m;
      text = std::string(headOf(util::CleanName(text), kKeptTextBytes));
    }
  }
}

}  // namespace

std::vector<std::string> DefaultPayloads() { return {std::string(kControllerProbe), std::string(kEbyteProbe)}; }

std::string Device::Name() const {
  if (Info) {
    for (const std::string* s : {&Info->NodeName, &Info->SerialNumber, &Info->OsDistribName}) {
      if (!s->empty()) return *s;
    }
  }
  if (!MAC.empty()) return "сетевой модуль EBYTE";
  if (!readsAsObject(Raw)) {
    if (auto text = printableRuns(Raw); !text.empty()) return text.substr(0, kKeptTextBytes);
  }
  return "неизвестное устройство";
}

std::string Device::MACOrDash() const { return MAC.empty() ? "—" : MAC; }

std::string Device::Serial() const { return Info && !Info->SerialNumber.empty() ? Info->SerialNumber : "—"; }

std::string Device::Firmware() const { return Info && !Info->FirmwareVersion.empty() ? Info->FirmwareVersion : "—"; }

Device ReadReply(std::string_view datagram, const std::vector<std::string>& payloads) {
  Device d;
  const std::string_view kept = datagram.substr(0, kKeptReplyBytes);
  auto ebyte = parseEbyte(kept);
  if (ebyte) {
    d.MAC = std::move(ebyte->MAC);
    d.Extra = std::move(ebyte->Extra);
  }
  // A JSON object may be the controller's self-description with its password.
  if (!readsAsObject(datagram)) {
    d.Raw = std::string(kept);
    d.RawHex = hexDump(kept);
  }
  d.Info = parseInfo(datagram);
  if (d.Info) keepShort(*d.Info);
  d.Payload = guessPayload(datagram, payloads, ebyte.has_value());
  return d;
}

// Unknown keys are skipped, but one known key with a value of the wrong type rejects the whole
// description, so a caller never gets a half-filled one.
std::optional<ControllerInfo> parseInfo(std::string_view reply) {
  std::string_view text = util::TrimSpace(reply);
  if (!text.starts_with('{')) return std::nullopt;
  auto doc = util::ParseJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ControllerInfo info;
  for (const auto& [key, value] : doc->items()) {
    const Field* field = fieldFor(key);
    if (field != nullptr && !readField(value, *field, info)) return std::nullopt;
  }
  return info;
}

std::optional<EbyteRecord> parseEbyte(std::string_view reply) {
  // Two marker bytes and six address bytes make the minimum of 8. An 11-byte reply leaves three
  // bytes for Extra, and one of exactly 8 leaves it empty.
  if (reply.size() < 8 || reply[0] != '\xFD' || reply[1] != '\x06') return std::nullopt;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(reply[i]); };
  return EbyteRecord{fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b(2), b(3), b(4), b(5), b(6), b(7)),
                     hexDump(reply.substr(8))};
}

// A single payload is the answer without looking at the reply. Otherwise the kind of reply selects
// a payload by a text it contains, and if none fits, all are joined: "a" and "b" give "a | b".
std::string guessPayload(std::string_view reply, const std::vector<std::string>& payloads, bool ebyte) {
  if (payloads.size() == 1) return payloads.front();
  if (ebyte) {
    if (auto p = payloadWith(payloads, kEbyteLabel)) return *p;
  }
  if (readsAsObject(reply)) {
    if (auto p = payloadWith(payloads, "zivedevez")) return *p;
  }
  std::string all;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i > 0) all += " | ";
    all += payloads[i];
  }
  return all;
}

std::string hexDump(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast a byte above 0x7F could be negative and index outside the digits.
    // 0xFD becomes 15 and 13, written "fd".
    auto b = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Returns the longest printable run without its outer spaces, or nothing if fewer than three
// characters remain. The view points into text until the final copy.
std::string printableRuns(std::string_view text) {
  std::string_view best;
  for (std::size_t i = 0; i < text.size();) {
    if (!printable(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && printable(text[end])) ++end;
    // The strict comparison keeps the earliest of equally long runs. Length is compared before
    // trimming, so outer spaces count here.
    if (end - i > best.size()) best = text.substr(i, end - i);
    i = end;
  }
  while (best.starts_with(' ')) best.remove_prefix(1);
  while (best.ends_with(' ')) best.remove_suffix(1);
  return best.size() >= 3 ? std::string(best) : std::string();
}

std::string EncodeInfo(const ControllerInfo& info, std::string_view password) {
  util::JsonWriter w;
  w.BeginObject();
  for (const auto& f : kFields) {
    w.Key(f.key);
    std::visit(Overloaded{
                   [&](std::string ControllerInfo::* m) { w.String(info.*m); },
                   [&](double ControllerInfo::* m) { w.Double(info.*m); },
                   [&](std::int64_t ControllerInfo::* m) { w.Int(info.*m); },
                   [&](int ControllerInfo::* m) { w.Int(info.*m); },
                   [&](Dropped) { w.String(password); },
               },
               f.member);
  }
  w.EndObject();
  return w.Take();
}

}  // namespace discover
