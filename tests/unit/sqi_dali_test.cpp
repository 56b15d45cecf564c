/*
 * Checks the text shown for protocol traffic and the limit on brightness levels. Tables of
 * commands and hand-built frames go through sqi::CmdName and sqi::describe, where the name of the
 * command opens each line and the frame's flag, status byte and data decide the rest. The expected
 * strings are compared in full, so a changed word or space fails a row. No client or connection is
 * needed.
 */
#include <gtest/gtest.h>

#include "sqi/client.h"

namespace {

// Raw and ID stay at their defaults, so the descriptions below rest on flag, command and payload
// alone.
sqi::Frame frame(std::uint8_t flag, std::uint8_t cmd, sqi::Bytes payload) {
  sqi::Frame f;
  f.Flag = flag;
  f.Cmd = cmd;
  f.Payload = std::move(payload);
  return f;
}

}  // namespace

// A command without a name gives just its two-digit upper-case hex code, so the result is never
// empty.
TEST(CmdName, NamedCommandsAndHexFallback) {
  struct Case {
    std::uint8_t cmd;
    const char* want;
  } cases[] = {
      {0x01, "0x01 дискретный вход"},
      {0x08, "0x08 режим входа DALI"},
      {0x09, "0x09 привязка выключателя"},
      {0x14, "0x14 Config ID"},
      {0x74, "0x74 шина DALI"},
      {0x75, "0x75 светильник вкл/выкл"},
      {0x76, "0x76 яркость светильника"},
      {0x77, "0x77 добавить в группу"},
      {0x78, "0x78 убрать из группы"},
      {0x79, "0x79 группы светильника"},
      {0x7A, "0x7A группа вкл/выкл"},
      {0x7B, "0x7B яркость группы"},
      {0x7C, "0x7C уровень лампы с шины"},
      {0x7D, "0x7D лампа горит (с шины)"},
      {0x7E, "0x7E уровень группы с шины"},
      {0x7F, "0x7F группа горит (с шины)"},
      {0xF6, "0xF6 режим входа"},
      {0xFB, "0xFB серийный номер"},
      {0xFD, "0xFD версия прошивки"},
      {0xFE, "0xFE uptime"},
      {0x00, "0x00"},
      {0x0A, "0x0A"},
      {0x80, "0x80"},
      {0xFF, "0xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqi::CmdName(c.cmd), c.want);
}

TEST(Describe, RepliesAndEvents) {
  // Flag 2 marks an event; the other flags here are read as replies whose first byte is a status.
  // Status 0xFE means an error with its number in the next byte, taken as 0x00 when missing. Event
  // numbers are shown one higher than sent: 0x04 becomes №5, and 0xFF wraps within a byte to №0.
  // An event too short for its values shows just the command name.
  struct Case {
    sqi::Frame f;
    const char* want;
  } cases[] = {
      {frame(0, 0xFE, {0x00, 0x00, 0x00, 0x0E, 0x10}), "0xFE uptime → OK, данные 00 00 0E 10"},
      {frame(1, 0x75, {0xFE, 0xF1}), "0x75 светильник вкл/выкл → ОШИБКА светильник не ответил (0xF1)"},
      {frame(1, 0x7C, {0xFE, 0xF1}), "0x7C уровень лампы с шины → ОШИБКА код ошибки не расшифрован (0xF1)"},
      {frame(1, 0x09, {0xFE}), "0x09 привязка выключателя → ОШИБКА код ошибки не расшифрован (0x00)"},
      {frame(1, 0x75, {0x00}), "0x75 светильник вкл/выкл → OK"},
      {frame(0, 0xFB, {}), "0xFB серийный номер → OK, данные "},
      {frame(0x33, 0x42, {0x00, 0x01}), "0x42 → OK, данные 01"},
      {frame(2, 0x76, {0x04, 0xFE}), "0x76 яркость светильника: №5 = 254"},
      {frame(2, 0x7B, {0xFF, 0x10}), "0x7B яркость группы: №0 = 16"},
      {frame(2, 0x77, {0x00, 0x03, 0x09}), "0x77 добавить в группу: №1 = 3"},
      {frame(2, 0x75, {0x04}), "0x75 светильник вкл/выкл"},
      {frame(2, 0x79, {0x04, 0x01}), "0x79 группы светильника"},
      {frame(2, 0x74, {0x08}), "0x74 шина DALI: на шине 8 светильн."},
      {frame(2, 0x74, {}), "0x74 шина DALI"},
      {frame(2, 0x01, {0x05, 0x01}), "0x01 дискретный вход"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqi::describe(c.f), c.want);
}

TEST(ClampLevel, NeverSends255) {
  struct Case {
    // The level is a full int, so values outside a byte reach the clamp intact: 300 gives 254,
    // whereas cutting it to a byte first would give 44.
    int level;
    int want;
  } cases[] = {{-5, 0},    {0, 0},     {1, 1},         {128, 128},      {254, 254},
               {255, 254}, {300, 254}, {INT32_MIN, 0}, {INT32_MAX, 254}};
  for (const auto& c : cases) EXPECT_EQ(sqi::clampLevel(c.level), c.want) << c.level;
}
