/*
 * Checks the text and JSON helpers through tables of input and wanted output, with ill-formed
 * UTF-8 as a recurring theme. The helpers treat it differently: Quote shows bad bytes as escapes,
 * TrimSpace and UpperCase keep them, and CleanName, ParseJson and JsonWriter put U+FFFD in their
 * place. On the JSON side the tests cover the depth limit, the layout of the writer and the strict
 * typed reads.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json.h"
#include "util/text.h"

using namespace std::chrono_literals;

// Once a larger unit appears, the smaller ones follow even when zero: 3600s is "1h0m0s", and 3723s
// = 3600 + 120 + 3 is "1h2m3s". Below a second the unit shrinks instead, so 1500us reads "1.5ms".
TEST(FormatDuration, CompactForms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0s, "0s"},        {1s, "1s"},       {15s, "15s"},      {90s, "1m30s"}, {2500ms, "2.5s"},  {150s, "2m30s"},
      {3600s, "1h0m0s"}, {500ms, "500ms"}, {1500us, "1.5ms"}, {-2s, "-2s"},   {3723s, "1h2m3s"}, {7ns, "7ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::FormatDuration(c.d), c.want) << c.want;
}

TEST(Quote, EscapesControlsAndKeepsUnicode) {
  EXPECT_EQ(util::Quote("10.0.0.5:abc"), "\"10.0.0.5:abc\"");
  EXPECT_EQ(util::Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(util::Quote("свет"), "\"свет\"");
  // The explicit length gives exactly two bytes. \xff can never occur in UTF-8, so it is escaped
  // like a control character, while valid Cyrillic above stays readable.
  EXPECT_EQ(util::Quote(std::string("\x01\xff", 2)), "\"\\x01\\xff\"");
}

// The cut sequences are the risky ones: \xc2 starts a no-break space and \xe3\x80 starts U+3000,
// so trimming by single bytes would eat half a character. White space between words stays, of
// whatever kind.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceAroundOnly) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"  a b\t\n", "a b"},
      {"\u3000Зал\u00a0", "Зал"},
      {"\u2003 \u2028", ""},
      {"", ""},
      {"\u00a0x\u00a0y\u00a0", "x\u00a0y"},
      {"ё", "ё"},
      {"a\xc2", "a\xc2"},    // a cut sequence is not white space
      {"\x80 a", "\x80 a"},  // nor is a stray continuation byte
      {"x\xe3\x80", "x\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::TrimSpace(c.text), c.want) << util::Quote(c.text);
}

// Three things happen: line breaks and tabs become a space, one for each unbroken run, other
// controls and direction marks disappear, and bad bytes become U+FFFD. In "a\r\0\nb" the zero is
// dropped without splitting the run, so one space remains. In "a\n \nb" a real space splits it,
// and three remain.
TEST(CleanName, DropsControlsAndReorderingMarksKeepsEveryOtherCharacter) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"Кухня, стол 3", "Кухня, стол 3"},
      {"a\0b"s, "ab"},
      {"\x1b[31mкрасный\x1b[0m", "[31mкрасный[0m"},
      {"\x01\x07\x08\x1f\x7f", ""},
      {"a\u0080b\u009fc", "abc"},              // C1
      {"\u0085", " "},                         // NEL is a line break
      {"a\u00a0b\u00adc", "a\u00a0b\u00adc"},  // first printable after C1
      {"file\u202Etxt.exe", "filetxt.exe"},    // right-to-left override
      {"\u202A\u202B\u202C\u202D", ""},
      {"\u2066a\u2067b\u2068c\u2069", "abc"},        // isolates
      {"\u200Ea\u200Fb\u061C", "ab"},                // marks
      {"\u200D\u2065\u206A", "\u200D\u2065\u206A"},  // neighbours of the ranges stay
      {"строка 1\nстрока 2", "строка 1 строка 2"},
      {"a\r\n\tb", "a b"},   // one run, one space
      {"a\r\0\nb"s, "a b"},  // a removed control does not end the run
      {"a\n \nb", "a   b"},  // spaces are the caller's to trim
      {"a\u2028b\u2029", "a b "},
      {"\n a \n", "  a  "},
      {"a\xff\xc3", "a\uFFFD\uFFFD"},
      {"😀 ё", "😀 ё"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::CleanName(c.text), c.want) << util::Quote(c.text);
    // Cleaning a clean name must change nothing; otherwise a name could drift a little further
    // each time it is saved and read again.
    EXPECT_EQ(util::CleanName(util::CleanName(c.text)), util::CleanName(c.text)) << util::Quote(c.text);
  }
}

// The last two digits decide before the last one: 11 to 14 take the third form, so 111 and 1011 do
// too although they end in 1. Otherwise 1 takes the first form, 2 to 4 the second and the rest the
// third, as with 21 and 1024.
TEST(PluralForm, RussianFormsOfACount) {
  struct Case {
    std::uint64_t n;
    std::string_view want;
  } cases[] = {
      {0, "адресов"},  {1, "адрес"},     {2, "адреса"},     {4, "адреса"},   {5, "адресов"},   {10, "адресов"},
      {11, "адресов"}, {12, "адресов"},  {14, "адресов"},   {15, "адресов"}, {20, "адресов"},  {21, "адрес"},
      {22, "адреса"},  {25, "адресов"},  {100, "адресов"},  {101, "адрес"},  {111, "адресов"}, {112, "адресов"},
      {121, "адрес"},  {1024, "адреса"}, {1011, "адресов"}, {1001, "адрес"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::PluralForm(c.n, "адрес", "адреса", "адресов"), c.want) << c.n;
}

TEST(ParseJson, ReadsIllFormedUtf8AsReplacementCharacters) {
  // A literal is split after \xff where the next letter is a hex digit: "\xffb" would be read as
  // one escape, not as a byte followed by b.
  struct Case {
    std::string text;
    std::string want;  // the value of "s"
  } cases[] = {
      {"{\"s\":\"a\xff"
       "b\"}",
       "a\uFFFDb"},
      {"{\"s\":\"\xd0\"}", "\uFFFD"},                      // a sequence cut short
      {"{\"s\":\"\xed\xa0\x80\"}", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"{\"s\":\"\xc0\xaf\"}", "\uFFFD\uFFFD"},            // an overlong slash
      {"{\"s\":\"ёлка\"}", "ёлка"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::Quote(c.text));
    auto doc = util::ParseJson(c.text);
    ASSERT_TRUE(doc) << doc.error().Message();
    // The number of marks matters too: an encoded surrogate gives three, one for each byte, and a
    // sequence cut short gives one. The quote after the cut byte must still close the string.
    EXPECT_EQ((*doc)["s"], c.want);
  }
  // Outside a string a bad byte is still a syntax error.
  EXPECT_FALSE(util::ParseJson("{\"s\":1}\xff"));
}

namespace {

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

}  // namespace

TEST(ParseJson, RefusesNestingDeeperThanTheLimitBeforeBuildingIt) {
  constexpr int kLimit = util::kMaxJsonDepth;
  const std::string tooDeep = fmt::format("вложенность глубже {} уровней", kLimit);
  struct Case {
    const char* what;
    std::string text;
    // Positions count from 1, which leaves 0 free for "accepted". In the mixed case each piece is
    // 6 characters and adds 2 levels, so with an even limit of 64, for example, 32 pieces fill it
    // and the next brace is refused at 6 * 32 + 1 = 193. In the last case 6 characters come first
    // and one of them opens level 1, so the refusal falls on 6 + kLimit.
    std::size_t refusedAt;  // 0: accepted
  } cases[] = {
      {"arrays at the limit", repeat("[", kLimit) + repeat("]", kLimit), 0},
      {"objects at the limit", repeat("{\"a\":", kLimit - 1) + "{}" + repeat("}", kLimit - 1), 0},
      {"arrays one deeper", repeat("[", kLimit + 1) + repeat("]", kLimit + 1), kLimit + 1},
      {"objects and arrays one deeper", repeat("{\"a\":[", kLimit / 2) + "{}" + repeat("]}", kLimit / 2),
       6 * (kLimit / 2) + 1},
      {"a long run of openers", repeat("[", 100000), kLimit + 1},
      {"brackets inside a string", "[\"" + repeat("[{", 100) + "\"]", 0},
      {"an escaped quote keeps the string open", "[\"\\\"" + repeat("[", 100) + "\"]", 0},
      {"an escaped backslash lets it end", "[\"\\\\\"," + repeat("[", kLimit) + repeat("]", kLimit) + "]", 6 + kLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = util::ParseJson(c.text);
    if (c.refusedAt == 0) {
      EXPECT_TRUE(doc) << doc.error().Message();
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().Message(), fmt::format("неверный JSON в позиции {}: {}", c.refusedAt, tooDeep));
    }
  }
}

TEST(JsonWriter, EscapesHtmlAndReplacesInvalidUtf8) {
  util::JsonWriter w;
  w.BeginObject()
      .Key("a<b>")
      .String(
          "x&y\xff"
          "ё\x01")
      .Key("n")
      .Int(-3)
      .EndObject();
  EXPECT_EQ(w.View(), "{\"a\\u003cb\\u003e\":\"x\\u0026y\\ufffdё\\u0001\",\"n\":-3}");
}

TEST(JsonWriter, WritesNumbersThatJsonCanHoldAndNullForTheRest) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    util::JsonWriter w;
    w.BeginArray().Double(c.value).EndArray();
    EXPECT_EQ(w.View(), std::string("[") + c.want + "]") << c.want;
    // A second parser judges the result, so the test does not rest only on the text expected
    // above.
    EXPECT_TRUE(nlohmann::json::accept(w.View())) << w.View();
  }
}

// Each statement runs in a child process that must die with this text on its error output. The
// second one closes a proper pair first, so the check has to follow the current depth, not just
// whether anything was ever opened.
TEST(JsonWriterDeathTest, EndWithoutBeginAborts) {
  EXPECT_DEATH(util::JsonWriter().EndObject(), "без его начала");
  EXPECT_DEATH(util::JsonWriter().BeginArray().EndArray().EndArray(), "без его начала");
}

TEST(JsonWriter, IndentsWithTwoSpacesAndKeepsEmptyContainersShort) {
  // The argument turns the indented layout on; the writers above use the compact form. The empty
  // object stays "{}" on one line.
  util::JsonWriter w(true);
  w.BeginObject().Key("a").BeginObject().EndObject().Key("b").BeginArray().Int(1).Int(2).EndArray().EndObject();
  EXPECT_EQ(w.View(), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

// A read fails on the wrong type or range: 3.0 is whole but written as a fraction, and 70000 and
// -1 do not fit 16 unsigned bits. Null and absent keys count as success and leave the variable as
// it was, which is how defaults survive.
TEST(JsonRead, StrictTypesAndRanges) {
  auto doc = util::ParseJson(R"({"b":"yes","i":3.0,"big":70000,"neg":-1,"ok":7,"nul":null})");
  ASSERT_TRUE(doc);
  bool b = false;
  EXPECT_FALSE(util::ReadBool(*doc, "b", b));
  int i = 0;
  EXPECT_FALSE(util::ReadInt(*doc, "i", i));
  std::uint16_t u16 = 0;
  EXPECT_FALSE(util::ReadInt(*doc, "big", u16));
  EXPECT_FALSE(util::ReadInt(*doc, "neg", u16));
  EXPECT_TRUE(util::ReadInt(*doc, "ok", u16));
  EXPECT_EQ(u16, 7);
  // Starts with a value that is not zero, so that an untouched variable can be told from one reset
  // to 0.
  int keep = 5;
  EXPECT_TRUE(util::ReadInt(*doc, "nul", keep));
  EXPECT_TRUE(util::ReadInt(*doc, "absent", keep));
  EXPECT_EQ(keep, 5);
  EXPECT_FALSE(util::ParseJson(""));
  EXPECT_FALSE(util::ParseJson("{"));
}

// The offset is kept in minutes, so +03:00 gives 3 * 60 = 180. A fraction of a second is allowed,
// but the T and the zone are required and a month 13 is refused.
TEST(Rfc3339, ParsesOffsetsAndRejectsOtherText) {
  auto m = util::ParseRfc3339("2026-08-30T12:34:13+03:00");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->day, 30);
  EXPECT_EQ(m->minute, 34);
  EXPECT_EQ(m->offsetMinutes, 180);
  EXPECT_TRUE(util::ParseRfc3339("2026-08-30T12:34:13.5Z"));
  for (const char* bad : {"", "2026-08-30", "2026-08-30 12:34:13Z", "2026-13-01T00:00:00Z", "2026-08-30T12:34:13"})
    EXPECT_FALSE(util::ParseRfc3339(bad)) << bad;
}

TEST(TextCase, UnicodeUpperCase) {
  struct Case {
    std::string in, upper;
  } cases[] = {
      {"  wyiusvmddhdldd\t", "  WYIUSVMDDHDLDD\t"},
      {"привет, мир", "ПРИВЕТ, МИР"},
      {"ёжик Ѣ ђ", "ЁЖИК Ѣ Ђ"},
      {"straße ÿ", "STRAßE Ÿ"},  // no single-letter upper case of ß
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // invalid bytes kept
      {"", ""},
  };
  // Some letters need more than a fixed distance between cases: ÿ is U+00FF and its capital Ÿ is
  // U+0178. Letters already upper case and bytes that are not UTF-8 pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(util::UpperCase(c.in), c.upper) << util::Quote(c.in);
}
