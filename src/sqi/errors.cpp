/*
 * Turns the controller's refusal numbers into readable text and into error values that can be
 * recognised later. PLCError::Error builds its message from errText, and ToError attaches a copy
 * of the refusal to that message. errNumIs later finds the copy through the error's detail, so
 * callers test numbers and not text. The naming functions fall back to the raw number for values
 * they do not know.
 */
#include "sqi/errors.h"

#include <fmt/format.h>

#include <memory>

namespace sqi {

// For command 0x76 and number 0xF1 the middle part reads "светильник не ответил". The hex number
// is printed too, so an undeciphered refusal can still be identified.
std::string PLCError::Error() const {
  return fmt::format("ПЛК отклонил команду 0x{:02X}: {} (errNum 0x{:02X})", Cmd, errText(Cmd, ErrNum), ErrNum);
}

// The detail is a shared copy, so the error stays valid after this object is gone.
util::Error PLCError::ToError() const { return util::Error::WithDetail(Error(), std::make_shared<PLCError>(*this)); }

// The first switch holds numbers that mean the same for every command. The rest depend on the
// command: 0x12 is explained for kCmdPortMode but not for kCmdPortDiscrete.
std::string errText(std::uint8_t cmd, std::uint8_t errNum) {
  switch (errNum) {
    case 0xBB: return "неизвестная команда";
    case 0xE9: return "неверная версия протокола";
    case 0xEA: return "не сошлась CRC";
    case 0xEB: return "длина кадра не совпадает с полем len";
    default: break;
  }
  if (cmd >= kCmdBus && cmd <= kCmdGroupLevel) {
    switch (errNum) {
      case kErrBusDown: return "шина DALI не поднята — вход 16 не в режиме DALI";
      case 0xF0: return "номер светильника ≥ 64 или номер группы ≥ 16";
      case kErrNoAnswer: return "светильник не ответил";
      case kErrMixed: return "светильники группы ответили по-разному";
      case 0xFE: return "неподдерживаемое сочетание команды и флага";
      default: break;
    }
  } else if (cmd == kCmdPortDiscrete) {
    switch (errNum) {
      case 0x07: return "номер входа вне диапазона";
      case 0x08: return "вход не в дискретном режиме";
      case 0x09: return "не удалось задать режим входа";
      case 0x10: return "неверная длина команды";
      default: break;
    }
  } else if (cmd == kCmdDaliInputMode) {
    switch (errNum) {
      case 0x07: return "номер входа вне диапазона";
      case 0x09: return "не удалось перевести вход в режим DALI";
      default: break;
    }
  } else if (cmd == kCmdSwitchBinding) {
    switch (errNum) {
      case 0xA1: return "номер входа вне диапазона";
      case 0xA2: return "вход не в режиме «выключатель» либо неверный объект управления";
      case 0xA3: return "номер канала вне диапазона";
      case 0xA4:
      case 0xA5:
      case 0xA6: return "не удалось применить привязку";
      default: break;
    }
  } else if (cmd == kCmdPortMode) {
    switch (errNum) {
      case 0x11: return "команда доступна только на чтение";
      case 0x12: return "номер входа вне диапазона";
      default: break;
    }
  }
  // Reached both for an unlisted command and for an unlisted number of a listed one, because the
  // inner defaults only break.
  return "код ошибки не расшифрован";
}

util::Error LinkMoved::ToError() {
  // The detail carries no data; IsLinkMoved recognises it by its type alone.
  return util::Error::WithDetail("связь переведена на другой контроллер", std::make_shared<const LinkMoved>());
}

// Compares the number only, not the command. An error without a PLCError detail, such as a
// timeout, gives false.
bool errNumIs(const util::Error& err, std::uint8_t errNum) {
  const PLCError* plc = err.Find<PLCError>();
  return plc != nullptr && plc->ErrNum == errNum;
}

std::string PortModeName(std::uint8_t mode) {
  switch (mode) {
    case kModeDiscrete: return "дискретный вход";
    case kModeDS18B20: return "DS18B20";
    case kModeIButton: return "iButton";
    case kModeDHT: return "DHT/AM2320";
    case kModeAnalog: return "аналоговый вход";
    case kModeDali: return "шина DALI";
    case kModeSwitch: return "выключатель";
    // An unlisted mode keeps its number: 5 gives "режим 5".
    default: return fmt::format("режим {}", mode);
  }
}

std::string CtrlObjName(std::uint8_t object) {
  switch (object) {
    case kObjTriac: return "диммер TRIAC";
    case kObjPwm: return "ШИМ";
    case kObjUnit: return "светильник DALI";
    case kObjGroup: return "группа DALI";
    default: return fmt::format("объект {}", object);
  }
}

std::string Firmware::String() const {
  std::string s = fmt::format("{}.{}", Major, Minor);
  // An implausible date is left out, so day 0 or year 41 leaves just the version.
  if (Day >= 1 && Day <= 31 && Month >= 1 && Month <= 12 && Year <= 40) {
    s += fmt::format(" от {:02}.{:02}.20{:02}", Day, Month, Year);
  }
  return s;
}

}  // namespace sqi
