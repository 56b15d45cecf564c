/*
 * Splits a controller address typed by the user into host and port, wrapping each failure in a
 * message that quotes the input.
 */
#include <fmt/format.h>

#include "cli/cli.h"
#include "sqi/protocol.h"
#include "util/text.h"

namespace cli {
util::Result<util::HostPort> splitAddr(std::string_view text) {
  std::string_view s = util::TrimSpace(text);
  // An empty or blank text also ends here and gives an empty host, not an error.
  if (s.find(':') == std::string_view::npos) return util::HostPort{std::string(s), sqi::kDefaultPort};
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
