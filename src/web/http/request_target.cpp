/*
 * Turns the target of a request line into a decoded path and decoded query parameters, or into a
 * 400 refusal. ParseRequestTarget reduces the target to its origin form, splits it at the first
 * "?" and only then decodes the parts, so an encoded "%3F" or "%26" stays data and never acts as a
 * separator. The path is checked after decoding, so "%2e%2e" is caught as "..". InstallTarget then
 * puts the result over the library request's own path and parameters.
 */
#include "web/http/request_target.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace web {
namespace {

Refusal bad(std::string text) { return Refusal{400, std::move(text)}; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded text; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside s: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it,
      // while "%41" passes and gives 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Decoding runs once over the input: "%2541" becomes "%41" and is not decoded again to "A".
      i += 2;
    } else {
      out.push_back(plusIsSpace && s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A decoded path the router could read as something else than it says.
bool strangePath(std::string_view path) {
  // Without the cast, bytes of UTF-8 text would be negative where char is signed and would count
  // as control characters.
  if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return true;
  }
  // Skips the leading "/"; path must not be empty, or substr(1) would throw.
  for (std::string_view rest = path.substr(1);;) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

// The origin form the target stands for, or why there is none.
std::expected<std::string_view, Refusal> originForm(std::string_view method, std::string_view target,
                                                    std::string_view hostField) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() >= kScheme.size() && iequal(target.substr(0, kScheme.size()), kScheme)) {
    auto rest = target.substr(kScheme.size());
    // A missing delimiter gives npos, the largest value, so the minimum is the first delimiter
    // present, or npos when the authority ends the target.
    auto authorityEnd = std::min(rest.find('/'), rest.find('?'));
    // Two names for the host would be two readings of the request.
    if (hostField.empty() || !iequal(rest.substr(0, authorityEnd), hostField)) {
      return std::unexpected(bad("адрес в строке запроса не совпадает с заголовком Host"));
    }
    // What follows the authority: a path, a query with the path "/" left out, or nothing.
    return authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  }
  if (target == "*" && method == "OPTIONS") return target;
  if (!target.starts_with('/')) return std::unexpected(bad("адрес запроса должен начинаться с \"/\""));
  return target;
}

}  // namespace

std::expected<RequestTarget, Refusal> ParseRequestTarget(std::string_view method, std::string_view target,
                                                         std::string_view hostField) {
  if (target.find('#') != std::string_view::npos) {
    return std::unexpected(bad("адрес запроса не может содержать фрагмент \"#\""));
  }
  auto origin = originForm(method, target, hostField);
  if (!origin) return std::unexpected(origin.error());
  std::string_view text = *origin;
  auto question = text.find('?');
  std::string_view rawPath = text.substr(0, question);
  std::string_view rawQuery = question == std::string_view::npos ? std::string_view() : text.substr(question + 1);

  RequestTarget out;
  out.rawPath = rawPath.empty() ? "/" : std::string(rawPath);
  auto path = percentDecoded(out.rawPath, false);
  if (!path) return std::unexpected(bad("неверная %-последовательность в адресе запроса"));
  // Only OPTIONS can bring "*" this far: originForm refuses it for other methods.
  if (*path != "*" && strangePath(*path)) return std::unexpected(bad("недопустимый адрес запроса"));
  out.path = std::move(*path);
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    auto pair = rawQuery.substr(0, amp);
    // Cut before pair is looked at, so skipping an empty pair still advances: "a=1&&b" gives a =
    // "1" and b = "".
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c".
    auto eq = pair.find('=');
    auto name = percentDecoded(pair.substr(0, eq), true);
    auto value = percentDecoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) return std::unexpected(bad("неверная %-последовательность в параметрах запроса"));
    out.query.emplace(std::move(*name), std::move(*value));
  }
  return out;
}

void InstallTarget(httplib::Request& req, const RequestTarget& target) {
  req.path = target.path;
  req.params = target.query;
}

}  // namespace web
