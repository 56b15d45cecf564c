#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "cli/cli.h"
#include "util/text.h"

namespace cli {
namespace {

constexpr int kDefaultControllerPort = 1824;

util::Error addrError(std::string_view addr, std::string_view why) {
  return util::Error(fmt::format("адрес {}: {}", addr, why));
}

// Decimal integer with an optional sign, nothing else.
std::optional<long long> parseDecimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

util::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return util::Fail(addrError(addr, "не указан порт"));
  std::string_view host, port = addr.substr(colon + 1);
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return util::Fail(addrError(addr, "нет закрывающей скобки ]"));
    if (close + 1 != colon) {
      return util::Fail(addrError(addr, close + 1 == addr.size() ? "не указан порт" : "лишние символы после ]"));
    }
    host = addr.substr(1, close - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return util::Fail(addrError(addr, "слишком много двоеточий"));
  }
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return util::Fail(addrError(addr, "лишняя квадратная скобка"));
  }
  return std::pair{std::string(host), std::string(port)};
}

util::Result<HostPort> splitAddr(std::string_view text) {
  std::string_view s = util::TrimSpace(text);
  if (s.find(':') == std::string_view::npos) return HostPort{std::string(s), kDefaultControllerPort};
  auto parts = SplitHostPort(s);
  if (!parts) {
    return util::Fail(util::Error::Wrap(
        fmt::format("неверный адрес контроллера {}: {}", util::Quote(s), parts.error().Message()), parts.error()));
  }
  auto port = parseDecimal(parts->second);
  if (!port || *port < 1 || *port > 65535) {
    return util::Fail(fmt::format("неверный порт в адресе {}", util::Quote(s)));
  }
  return HostPort{parts->first, static_cast<int>(*port)};
}

}  // namespace cli
