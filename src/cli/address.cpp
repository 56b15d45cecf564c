#include <fmt/format.h>

#include <cctype>

#include "cli/cli.h"
#include "util/text.h"

namespace cli {
namespace {

constexpr int kDefaultControllerPort = 1824;

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

util::Result<util::HostPort> splitAddr(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.find(':') == std::string_view::npos) return util::HostPort{std::string(s), kDefaultControllerPort};
  auto parts = util::SplitHostPort(s);
  if (!parts) {
    return util::Fail(util::Error::Wrap(
        fmt::format("неверный адрес контроллера {}: {}", util::Quote(s), parts.error().Message()), parts.error()));
  }
  auto port = util::ParsePort(parts->second);
  if (!port) return util::Fail(fmt::format("неверный порт в адресе {}", util::Quote(s)));
  return util::HostPort{parts->first, *port};
}

}  // namespace cli
