/*
 * Checks how error numbers, port modes, control objects and firmware versions turn into text, and
 * how a refusal is recognised in code. An error number is looked up together with its command, and
 * the text ends up in the message of PLCError. ToError() turns that into a util::Error, which can
 * be wrapped further while the predicates still find the number inside.
 */
#include <gtest/gtest.h>

#include "sqi/errors.h"

// The same number can mean different things: 0x08 is explained for command 0x01 but not for 0x08,
// and 0x12 for 0xF6 but not for 0xFD. A pair without an entry gets a fixed "not deciphered" text
// instead of an empty string.
TEST(ErrText, TableOrder) {
  struct Case {
    std::uint8_t cmd, errNum;
    const char* want;
  } cases[] = {
      // Same meaning for every command, including those with their own table.
      {0x09, 0xEA, "не сошлась CRC"},
      {0x75, 0xBB, "неизвестная команда"},
      {0xFE, 0xE9, "неверная версия протокола"},
      {0x01, 0xEB, "длина кадра не совпадает с полем len"},
      // DALI commands up to 0x7B only.
      {0x74, 0x46, "шина DALI не поднята — вход 16 не в режиме DALI"},
      {0x7B, 0xF0, "номер светильника ≥ 64 или номер группы ≥ 16"},
      {0x75, 0xF1, "светильник не ответил"},
      {0x7A, 0xF2, "светильники группы ответили по-разному"},
      {0x76, 0xFE, "неподдерживаемое сочетание команды и флага"},
      {0x7C, 0xF1, "код ошибки не расшифрован"},
      {0x7F, 0xF2, "код ошибки не расшифрован"},
      {0x01, 0x46, "код ошибки не расшифрован"},
      {0x01, 0x07, "номер входа вне диапазона"},
      {0x01, 0x08, "вход не в дискретном режиме"},
      {0x01, 0x09, "не удалось задать режим входа"},
      {0x01, 0x10, "неверная длина команды"},
      {0x08, 0x07, "номер входа вне диапазона"},
      {0x08, 0x09, "не удалось перевести вход в режим DALI"},
      {0x08, 0x08, "код ошибки не расшифрован"},
      {0x09, 0xA1, "номер входа вне диапазона"},
      {0x09, 0xA2, "вход не в режиме «выключатель» либо неверный объект управления"},
      {0x09, 0xA3, "номер канала вне диапазона"},
      {0x09, 0xA4, "не удалось применить привязку"},
      {0x09, 0xA6, "не удалось применить привязку"},
      {0xF6, 0x11, "команда доступна только на чтение"},
      {0xF6, 0x12, "номер входа вне диапазона"},
      {0xFD, 0x12, "код ошибки не расшифрован"},
  };
  // The casts to int make a failure print numbers; a std::uint8_t would be streamed as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(sqi::errText(c.cmd, c.errNum), c.want) << int(c.cmd) << " " << int(c.errNum);
}

TEST(PLCError, TextAndPredicatesThroughWrapping) {
  sqi::PLCError refused(0x75, 0xF1);
  EXPECT_EQ(refused.Error(), "ПЛК отклонил команду 0x75: светильник не ответил (errNum 0xF1)");
  util::Error err = refused.ToError();
  EXPECT_EQ(err.Message(), refused.Error());
  EXPECT_TRUE(sqi::IsNoAnswer(err));
  EXPECT_FALSE(sqi::IsBusDown(err));
  EXPECT_FALSE(sqi::IsMixed(err));

  // The predicates look at the number only, whatever the command.
  EXPECT_TRUE(sqi::IsNoAnswer(sqi::PLCError(0x7C, 0xF1).ToError()));
  // errText has no meaning for 0x46 under command 0x01, yet the predicate still accepts it.
  EXPECT_TRUE(sqi::IsBusDown(sqi::PLCError(0x01, 0x46).ToError()));
  // The outer text quotes the 0xF1 refusal while the wrapped cause is 0xF2. IsMixed follows the
  // cause through two layers and does not search the text.
  util::Error wrapped = util::Error::Wrap("группа 3: " + err.Message(), sqi::PLCError(0x7E, 0xF2).ToError());
  EXPECT_TRUE(sqi::IsMixed(util::Error::Wrap("снаружи", wrapped)));

  // An error that began as plain text matches no predicate, even when it mentions a command code.
  for (const char* plain : {"нет соединения с контроллером", "контроллер не ответил на команду 0x75 за 3s"}) {
    util::Error e(plain);
    EXPECT_FALSE(sqi::IsBusDown(e) || sqi::IsNoAnswer(e) || sqi::IsMixed(e)) << plain;
  }
}

TEST(Names, PortModesAndControlObjects) {
  // Values without a name keep their decimal number in the text, so 5 reads "режим 5" and stays
  // identifiable.
  struct Case {
    std::uint8_t value;
    const char* want;
  } modes[] = {{0, "дискретный вход"}, {1, "DS18B20"},     {2, "iButton"}, {3, "DHT/AM2320"}, {4, "аналоговый вход"},
               {8, "шина DALI"},       {9, "выключатель"}, {5, "режим 5"}, {255, "режим 255"}},
    objects[] = {{0, "диммер TRIAC"}, {1, "ШИМ"}, {2, "светильник DALI"}, {3, "группа DALI"}, {7, "объект 7"}};
  for (const auto& c : modes) EXPECT_EQ(sqi::PortModeName(c.value), c.want);
  for (const auto& c : objects) EXPECT_EQ(sqi::CtrlObjName(c.value), c.want);
}

TEST(Firmware, VersionWithPlausibleDateOnly) {
  // The fields are major, minor, day, month and two-digit year, so 24 is printed as 2024. Year 40
  // is still accepted and 41 is not. One implausible part drops the whole date but leaves the
  // version. Major 300 shows that the fields are wider than a byte.
  struct Case {
    sqi::Firmware fw;
    const char* want;
  } cases[] = {
      {{1, 12, 5, 3, 24}, "1.12 от 05.03.2024"},
      {{2, 0, 31, 12, 40}, "2.0 от 31.12.2040"},
      {{1, 12, 0, 3, 24}, "1.12"},
      {{1, 12, 5, 13, 24}, "1.12"},
      {{1, 12, 5, 3, 41}, "1.12"},
      {{300, 7, 32, 1, 0}, "300.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fw.String(), c.want);
}
