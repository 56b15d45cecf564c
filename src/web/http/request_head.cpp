/*
 * Turns the raw bytes of a request head into checked fields and decodes chunked bodies, giving
 * either a value or a Refusal with the status to answer. ParseRequestHead cuts the head into
 * lines, checks the request line, then every header line, then Host, and last lets parseFraming
 * settle how the body is delimited, since that needs the version and the complete set of headers.
 * ReadChunkedBody stands apart: it pulls bytes from a source and shares only the character tests
 * and limits with the head parser.
 */
#include "web/http/request_head.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <vector>

namespace web {
namespace {

constexpr std::size_t kMaxChunkLine = 4096;

Refusal bad(std::string text) { return Refusal{400, std::move(text)}; }
Refusal tooLarge() { return Refusal{413, "тело запроса больше 1 МиБ"}; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Neither a space nor the empty string is a token, so a header line such as "Host : a" or one that
// starts with white space fails on its name.
bool isToken(std::string_view s) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return isDigit(c) || isAlpha(c) || extra.find(c) != std::string_view::npos;
  });
}

// Visible characters, spaces and tabs; no control character.
bool isFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Compared unsigned: where char is signed, bytes from 0x80 up would be negative and UTF-8
    // values would be refused.
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The comma-separated elements of every value of one header.
std::vector<std::string_view> elements(const httplib::Headers& headers, const std::string& name) {
  // The views point into headers, which must outlive them. Empty elements are kept, so "5," yields
  // "5" and "", and the caller can refuse the second.
  std::vector<std::string_view> out;
  auto [from, to] = headers.equal_range(name);
  for (auto it = from; it != to; ++it) {
    std::string_view v = it->second;
    while (true) {
      auto comma = v.find(',');
      out.push_back(trim(v.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return out;
}

// uri-host [ ":" port ], the host a bracketed IPv6 address or a registered name.
bool isHostField(std::string_view v) {
  std::string_view host = v, port;
  if (!v.empty() && v.front() == '[') {
    auto close = v.find(']');
    // The shortest form let through is "[::]", whose bracket closes at index 3.
    if (close == std::string_view::npos || close < 3) return false;
    auto inside = v.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
      return false;
    }
    auto rest = v.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    // The address was checked above; an empty host passes the name check below.
    host = {};
  } else if (auto colon = v.find(':'); colon != std::string_view::npos) {
    // Cut at the first colon, so an IPv6 address without brackets fails: "fe80::1" leaves ":1" as
    // the port, which is not all digits.
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
    if (host.empty()) return false;
  } else if (v.empty()) {
    return false;
  }
  constexpr std::string_view nameChars = "-._~!$&'()*+,;=%";
  bool hostOk = std::all_of(host.begin(), host.end(), [&](char c) {
    return isDigit(c) || isAlpha(c) || nameChars.find(c) != std::string_view::npos;
  });
  // An empty port, as in "localhost:", is accepted.
  return hostOk && port.size() <= 5 && std::all_of(port.begin(), port.end(), isDigit);
}

// A decimal length; UINT64_MAX when it does not fit.
std::optional<std::uint64_t> parseLength(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), isDigit)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether value * 10 + digit would overflow. A length too big for 64
    // bits thus counts as huge, not malformed, and the gate answers it with 413 rather than 400.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

std::expected<void, Refusal> parseFraming(RequestHead& h) {
  bool hasLength = h.headers.count("Content-Length") > 0;
  bool hasCoding = h.headers.count("Transfer-Encoding") > 0;
  // Two framings could disagree on where the body ends, so neither is preferred.
  if (hasLength && hasCoding) return std::unexpected(bad("заданы и Content-Length, и Transfer-Encoding"));
  if (hasCoding) {
    auto codings = elements(h.headers, "Transfer-Encoding");
    // Only plain chunked is decoded here, so "gzip, chunked" is refused, as is any coding under
    // HTTP/1.0.
    if (h.version != "HTTP/1.1" || codings.size() != 1 || lower(codings[0]) != "chunked") {
      return std::unexpected(bad("неверный заголовок Transfer-Encoding"));
    }
    h.body = RequestHead::Body::Chunked;
  } else if (hasLength) {
    std::optional<std::uint64_t> length;
    for (auto e : elements(h.headers, "Content-Length")) {
      auto v = parseLength(e);
      // Repeated lengths must agree: "5, 5" is read as 5, "5, 6" is refused.
      if (!v || (length && *length != *v)) return std::unexpected(bad("неверный заголовок Content-Length"));
      length = v;
    }
    h.body = RequestHead::Body::Length;
    // A header that is present yields at least one element, so length is set here.
    h.length = *length;
  }
  return {};
}

}  // namespace

std::string RequestHead::Host() const {
  auto it = headers.find("Host");
  return it == headers.end() ? std::string() : it->second;
}

std::expected<RequestHead, Refusal> ParseRequestHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto crlf = head.find("\r\n");
    if (crlf == std::string_view::npos) return std::unexpected(bad("неверная строка заголовка"));
    lines.push_back(head.substr(0, crlf));
    head.remove_prefix(crlf + 2);
  }
  // The head must include its closing empty line: a request line without headers gives two
  // entries, the second empty and dropped next.
  if (lines.size() < 2 || !lines.back().empty()) return std::unexpected(bad("неверная строка заголовка"));
  lines.pop_back();

  RequestHead h;
  std::string_view line = lines[0];
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::unexpected(bad("неверная строка запроса"));
  h.method = line.substr(0, sp1);
  h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Takes everything after the second space, so a surplus space lands in the version and fails the
  // comparison below.
  h.version = line.substr(sp2 + 1);
  bool targetOk =
      !h.target.empty() && std::all_of(h.target.begin(), h.target.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  // Comes before the syntax check, so an overlong line is answered 414 even if it is also
  // malformed.
  if (line.size() > kMaxLine) return std::unexpected(Refusal{414, "слишком длинная строка запроса"});
  if (!isToken(h.method) || !targetOk || (h.version != "HTTP/1.1" && h.version != "HTTP/1.0")) {
    return std::unexpected(bad("неверная строка запроса"));
  }

  // The extra one is the request line, which is still in lines.
  if (lines.size() > kMaxHeaderLines + 1) return std::unexpected(Refusal{431, "слишком много строк заголовка"});
  for (std::size_t i = 1; i < lines.size(); ++i) {
    line = lines[i];
    if (line.size() > kMaxLine) return std::unexpected(Refusal{431, "слишком длинная строка заголовка"});
    // A line that starts with white space would continue the previous one (obsolete folding).
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)) || !isFieldValue(line.substr(colon + 1))) {
      return std::unexpected(bad("неверная строка заголовка"));
    }
    // Headers is a multimap: repeated names are all kept, which lets the checks below count and
    // compare them.
    h.headers.emplace(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  auto hosts = h.headers.count("Host");
  if (hosts > 1 || (hosts == 0 && h.version == "HTTP/1.1") || (hosts == 1 && !isHostField(h.Host()))) {
    return std::unexpected(bad("неверный заголовок Host"));
  }
  if (auto framing = parseFraming(h); !framing) return std::unexpected(framing.error());
  return h;
}

// Reads size line, data and CRLF in turn until a size of zero, then trailers up to an empty line.
// It asks for no byte past that line, so what follows on the connection stays in the source.
std::expected<std::string, Refusal> ReadChunkedBody(const ByteSource& in, std::size_t limit) {
  auto readLine = [&]() -> std::optional<std::string> {
    std::string line;
    char c = 0;
    // One byte at a time, so that no data after the line is taken. The longest line accepted is
    // kMaxChunkLine bytes, its CR included.
    while (line.size() <= kMaxChunkLine && in(&c, 1) == 1) {
      if (c == '\n') {
        if (line.empty() || line.back() != '\r') return std::nullopt;
        line.pop_back();
        return line;
      }
      line.push_back(c);
    }
    return std::nullopt;
  };
  const Refusal malformed = bad("неверная разбивка тела на части");
  std::string body;
  while (true) {
    auto line = readLine();
    if (!line) return std::unexpected(malformed);
    std::string_view sizeText = *line;
    auto ext = sizeText.find(';');
    if (ext != std::string_view::npos && !isFieldValue(sizeText.substr(ext))) return std::unexpected(malformed);
    sizeText = trim(sizeText.substr(0, ext));
    if (sizeText.empty() || !std::all_of(sizeText.begin(), sizeText.end(), isHex)) return std::unexpected(malformed);
    // Leading zeros must not count as size: "0000000010" becomes "10", which is 16 bytes. A size
    // of zeros alone becomes empty and is read as "0" below.
    sizeText.remove_prefix(std::min(sizeText.find_first_not_of('0'), sizeText.size()));
    // Nine significant hex digits mean at least 4 GiB; refusing them here also keeps stoul from
    // throwing on a number out of range.
    if (sizeText.size() > 8) return std::unexpected(tooLarge());
    std::size_t size = std::stoul(std::string(sizeText.empty() ? "0" : sizeText), nullptr, 16);
    if (size == 0) break;
    // Checked before the resize, so a declared size cannot make the body grow past limit.
    if (body.size() + size > limit) return std::unexpected(tooLarge());
    std::size_t at = body.size();
    body.resize(at + size);
    while (at < body.size()) {
      long n = in(body.data() + at, body.size() - at);
      if (n <= 0) return std::unexpected(malformed);
      at += static_cast<std::size_t>(n);
    }
    // The CRLF after the data proves that the chunk was as long as its size line said.
    char end[2] = {};
    if (in(&end[0], 1) != 1 || in(&end[1], 1) != 1 || end[0] != '\r' || end[1] != '\n') {
      return std::unexpected(malformed);
    }
  }
  // Trailer fields are checked like header lines and dropped.
  for (std::size_t count = 0;; ++count) {
    auto line = readLine();
    // count fields came before this line, so the closing empty line may follow at most
    // kMaxHeaderLines of them.
    if (!line || count > kMaxHeaderLines) return std::unexpected(malformed);
    if (line->empty()) return body;
    auto colon = line->find(':');
    if (colon == std::string::npos || !isToken(std::string_view(*line).substr(0, colon)) ||
        !isFieldValue(std::string_view(*line).substr(colon + 1))) {
      return std::unexpected(malformed);
    }
  }
}

}  // namespace web
