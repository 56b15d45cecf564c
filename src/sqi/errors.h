// The controller's refusals and display names: PLCError with its text, the
// predicates that find a refusal anywhere in a cause chain, input mode and
// control object names, and the firmware record. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "sqi/protocol.h"
#include "util/error.h"

namespace sqi {

// A command refused by the controller (reply status 0xFE).
struct PLCError : util::ErrorDetail {
  std::uint8_t Cmd = 0;     // from the request
  std::uint8_t ErrNum = 0;  // second payload byte of the reply

  PLCError(std::uint8_t cmd, std::uint8_t errNum) : Cmd(cmd), ErrNum(errNum) {}
  // "ПЛК отклонил команду 0x%02X: %s (errNum 0x%02X)"
  std::string Error() const;
  // The error value carrying this refusal.
  util::Error ToError() const;
};

std::string errText(std::uint8_t cmd, std::uint8_t errNum);

// A request of work pinned to one controller (Client::PinTo) after the link
// was pointed at another one: it was not sent, or its connection was closed
// under it.
struct LinkMoved : util::ErrorDetail {
  // The error value carrying this detail.
  static util::Error ToError();
};
inline bool IsLinkMoved(const util::Error& err) { return err.Find<LinkMoved>() != nullptr; }

bool errNumIs(const util::Error& err, std::uint8_t errNum);
inline bool IsBusDown(const util::Error& err) { return errNumIs(err, kErrBusDown); }
inline bool IsNoAnswer(const util::Error& err) { return errNumIs(err, kErrNoAnswer); }
inline bool IsMixed(const util::Error& err) { return errNumIs(err, kErrMixed); }

std::string PortModeName(std::uint8_t mode);
std::string CtrlObjName(std::uint8_t object);

struct Firmware {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint8_t Day = 0;
  std::uint8_t Month = 0;
  std::uint8_t Year = 0;  // minus 2000

  // "1.12 от 05.03.2024", or the version alone when the date is implausible.
  std::string String() const;
};

}  // namespace sqi
