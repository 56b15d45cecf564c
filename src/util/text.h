// Text helpers shared by every module: the compact duration form (3s,
// 1m30s, 2.5s), double-quoted text with escapes, hex rendering, decimal
// numbers, Russian plural forms and names fit to show to people.
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace util {

// Hours, minutes and seconds with the smallest units needed: 1s, 1m30s,
// 2.5s, 1h0m0s, 500ms, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

// Double quotes around the text; control characters, quotes, backslashes
// and invalid UTF-8 escaped; printable Unicode kept as it is.
std::string Quote(std::string_view text);

// Each byte as two upper-case hex digits, separated by single spaces.
std::string Hex(std::span<const std::uint8_t> bytes);

// A decimal integer: one optional sign, then digits and nothing else
// (no white space); nullopt when it does not fit 64 bits.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// Length of the valid UTF-8 sequence that starts at text[i], 0 when invalid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// Every letter in upper case by the Unicode simple case mapping (Cyrillic
// included); invalid UTF-8 is kept as it is.
std::string UpperCase(std::string_view text);

// The text without the Unicode white space around it.
std::string_view TrimSpace(std::string_view text);

// A name or note as people may see it in the page, a report or a CSV: the
// control characters (C0, DEL, C1) and the bidirectional embeddings,
// overrides, isolates and marks removed, since they can make one name read
// as another; a run of line breaks and tabs becomes one space, so that two
// lines stay two words. Invalid UTF-8 becomes U+FFFD. Nothing is trimmed.
std::string CleanName(std::string_view text);

// The Russian form of a noun after the count n: one for 1, 21, 101…; few
// for 2–4, 22–24…; many for 0, 5–20, 25–30… ("1 адрес", "3 адреса",
// "11 адресов").
std::string_view PluralForm(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);

}  // namespace util
