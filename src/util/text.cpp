/*
 * Formats, parses and cleans text, most of it by walking UTF-8 one code point at a time. The
 * walkers ask Utf8SequenceLength for the length at the current byte and, except for ValidUtf8,
 * decode the sequence with decodeCodePoint to decide what becomes of it. A length of 0 means an
 * invalid byte: the loops that build a string then handle that one byte and step by one, so they
 * always advance and pick up the next valid sequence. Nothing here depends on the process locale
 * for non-ASCII text.
 */
#include "util/text.h"

#include <fmt/format.h>
#include <locale.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cwctype>

namespace util {
namespace {

// Writes v / 10^prec with the trailing zeros of the fraction removed.
std::string fixedFraction(std::uint64_t v, int prec) {
  // With v = 1500 and prec = 3 the divisor is 1000, the whole part 1 and the fraction 500, which
  // is trimmed to give "1.5".
  std::uint64_t div = 1;
  for (int i = 0; i < prec; ++i) div *= 10;
  std::string s = std::to_string(v / div);
  std::uint64_t frac = v % div;
  if (frac == 0) return s;
  // Padding to prec digits keeps the leading zeros of the fraction: 1050 with prec 3 leaves 50,
  // written "050" and trimmed to "1.05", not "1.5".
  std::string f = fmt::format("{:0{}}", frac, prec);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return s + "." + f;
}

// Expects one whole sequence already accepted by Utf8SequenceLength and checks nothing itself. The
// shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
// four. For D0 96 that is 0x10, then 0x10 << 6 | 0x16 = 0x416.
std::uint32_t decodeCodePoint(std::string_view seq) {
  auto c0 = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return c0;
  std::uint32_t cp = c0 & (0xFF >> (seq.size() + 1));
  for (std::size_t k = 1; k < seq.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
  return cp;
}

// The inverse of decodeCodePoint. It does not test for surrogates or values above 0x10FFFF, so the
// caller must pass a valid code point.
void appendUtf8(std::string& out, std::uint32_t cp) {
  auto byte = [&](std::uint32_t b) { out += static_cast<char>(b); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    byte(0xC0 | (cp >> 6));
    byte(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    byte(0xE0 | (cp >> 12));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  } else {
    byte(0xF0 | (cp >> 18));
    byte(0x80 | ((cp >> 12) & 0x3F));
    byte(0x80 | ((cp >> 6) & 0x3F));
    byte(0x80 | (cp & 0x3F));
  }
}

// The Unicode White_Space property.
bool whiteSpace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Line breaks and tabs: each run of them stands for one space in a name.
bool lineBreakOrTab(std::uint32_t cp) {
  return cp == '\t' || (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Controls and the invisible characters that reorder the text around them:
// the Arabic letter mark, LRM/RLM, LRE…RLO and LRI…PDI.
bool unfitForNames(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// The caller must keep i below text.size(), since the lead byte is read before any bounds check.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this test keeps the loop below from
  // reading past it.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by length and refuses overlong forms: C0 80 decodes to 0, below the 0x80 that
  // two bytes must reach. Surrogates are refused too.
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // The most negative count has no positive counterpart in 64 signed bits, so one is added before
  // negating and given back in unsigned arithmetic.
  std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) return sign + std::to_string(u) + "ns";
    if (u < 1'000'000ULL) return sign + fixedFraction(u, 3) + "µs";
    return sign + fixedFraction(u, 6) + "ms";
  }
  std::uint64_t totalSec = u / 1'000'000'000ULL;
  std::uint64_t fracNs = u % 1'000'000'000ULL;
  std::uint64_t hours = totalSec / 3600, minutes = (totalSec / 60) % 60, secs = totalSec % 60;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  // Whole seconds and the rest are joined into one nanosecond count so that they share a fraction:
  // 90.5 s gives 1 minute and 30,500,000,000 ns, hence "1m30.5s".
  out += fixedFraction(secs * 1'000'000'000ULL + fracNs, 9) + "s";
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::string_view seq = text.substr(i, n);
    std::uint32_t cp = decodeCodePoint(seq);
    i += n;
    // Each continue here goes on with the outer loop, so a character with a short escape skips the
    // numeric escapes below.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", cp);
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out += seq;
    }
  }
  out += '"';
  return out;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  // Two digits per byte and a space between bytes make 3n - 1 characters; the empty case has
  // returned already, as the subtraction would wrap around.
  out.reserve(bytes.size() * 3 - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  std::size_t first = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
  // Demanding a digit right after the sign refuses "+-5", which would otherwise lose its plus and
  // be read as -5.
  if (text.size() == first || text[first] < '0' || text[first] > '9') return std::nullopt;
  // from_chars reads a minus but not a plus.
  if (text[0] == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows up in ec, while trailing characters leave end short of the text's end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      // One mark per bad byte: a three-byte sequence cut to E2 82 yields two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  auto spaceAt = [&](std::size_t i) {
    std::size_t n = Utf8SequenceLength(text, i);
    return n != 0 && whiteSpace(decodeCodePoint(text.substr(i, n))) ? n : 0;
  };
  while (!text.empty()) {
    std::size_t n = spaceAt(0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The sequence must be white space and reach exactly to the end. Invalid bytes give 0, which
    // never equals the remaining length, so trimming stops there.
    if (spaceAt(start) != text.size() - start) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string CleanName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inBreak = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      inBreak = false;
      ++i;
      continue;
    }
    std::string_view seq = text.substr(i, n);
    std::uint32_t cp = decodeCodePoint(seq);
    i += n;
    // Tested before unfitForNames, which also matches tabs and most line breaks and would drop
    // them, running two words together.
    if (lineBreakOrTab(cp)) {
      if (!inBreak) out += ' ';
      inBreak = true;
    } else if (!unfitForNames(cp)) {
      out += seq;
      inBreak = false;
    }
  }
  return out;
}

std::string_view PluralForm(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
  const std::uint64_t tens = n % 100, units = n % 10;
  // The teens go first because their last digit misleads: 111 ends in 1 but takes many, while 121
  // takes one.
  if (tens >= 11 && tens <= 14) return many;
  if (units == 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

std::string UpperCase(std::string_view text) {
  // The C.UTF-8 locale carries the Unicode case table; made once, never freed.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    std::uint32_t cp = decodeCodePoint(text.substr(i, n));
    i += n;
    // Without the locale only ASCII letters are raised, and other code points pass through
    // unchanged.
    if (utf8 != nullptr) {
      cp = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
    } else if (cp < 0x80) {
      cp = static_cast<std::uint32_t>(std::toupper(static_cast<int>(cp)));
    }
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace util
