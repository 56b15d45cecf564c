// The one link to the controller: a supervised TCP connection with
// serialised request/response matched by id, automatic bus enabling for
// DALI commands, a traffic log of the last 1000 entries with live
// subscribers, and event-frame subscribers. Every typed controller
// operation is one Request.
//
// Thread-safety: every public operation may be called from any thread.
// Lock order: reqMu_ is outermost and held for a whole request; inside it
// mu_ and waitMu_ are taken briefly, one at a time. logMu_ is released
// before subMu_ is taken. mu_ is never held while a cancel function runs, a
// connection is closed or a log line is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "sqi/errors.h"
#include "sqi/frame.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"

namespace sqi {

using namespace std::chrono_literals;

// The link status record written into the state document.
struct Status {
  bool Enabled = false;
  bool Connected = false;
  std::string Addr;
  std::string Since;      // RFC 3339 when connected, otherwise empty
  std::string LastError;  // last connection failure
};

// One traffic-log entry.
struct LogEntry {
  std::uint64_t Seq = 0;
  std::string Time;  // HH:MM:SS.mmm local
  std::string Kind;  // "tx", "rx", "event", "info", "error"
  std::string Text;
  std::string Hex;   // left out of JSON when empty
  int Cmd = 0;       // left out of JSON when 0
};

// JSON object with keys seq, time, kind, text[, hex][, cmd].
std::string EncodeLogEntry(const LogEntry& entry);

using LogQueue = util::Channel<LogEntry>;
using EventQueue = util::Channel<EventFrame>;
using CancelFunc = std::function<void()>;

// Periods that tests shorten; production uses the defaults.
struct Timing {
  std::chrono::milliseconds dialTimeout = 5s;
  std::chrono::milliseconds keepAlive = 10s;
  std::chrono::milliseconds writeTimeout = 5s;
  std::chrono::milliseconds pingPeriod = 15s;
  std::chrono::milliseconds pingTimeout = 3s;
  std::chrono::milliseconds firstRetry = 1s;   // also the pause after a lost connection
  std::chrono::milliseconds maxRetry = 15s;
};

class Client {
 public:
  static std::shared_ptr<Client> New(Timing timing = {});
  ~Client();  // disconnects and joins the link's tasks

  // Stops any previous supervision and supervises addr ("host:port"); returns at once.
  void Connect(const std::string& addr);
  // Stops supervision and closes the connection; returns at once.
  void Disconnect();
  std::string Addr() const;
  sqi::Status Status() const;

  // One request with the bus-down recovery of DALI commands (0x74..0x7F).
  // timeout <= 0 means 3 s. On a refusal the reply comes with the error.
  struct Reply {
    Frame frame;
    std::optional<util::Error> error;
  };
  Reply Request(std::uint8_t flag, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                std::chrono::nanoseconds timeout);

  // Traffic log.
  void Info(std::string text);
  std::vector<LogEntry> Log(int n) const;
  std::pair<std::shared_ptr<LogQueue>, CancelFunc> Subscribe();
  std::pair<std::shared_ptr<EventQueue>, CancelFunc> SubscribeEvents();

  // Bus and controller.
  util::Status EnableDaliBus(bool on);
  util::Result<int> DaliCount();
  util::Status DaliReinit();
  util::Result<std::uint8_t> PortMode(int input);
  util::Result<Firmware> FirmwareVersion();
  util::Result<std::string> Serial();
  util::Result<std::uint32_t> Uptime();

  // Units.
  util::Status SetUnitEna(int unit, bool on);
  util::Result<bool> UnitEna(int unit);
  util::Status SetUnitLevel(int unit, int level);
  util::Result<std::uint8_t> UnitLevel(int unit);
  util::Status AddToGroup(int unit, int group);
  util::Status RemoveFromGroup(int unit, int group);
  util::Result<std::uint16_t> UnitGroups(int unit);
  struct StableMask {
    std::uint16_t mask = 0;
    bool stable = false;
  };
  util::Result<StableMask> UnitGroupsStable(int unit, int reads);
  util::Result<std::uint8_t> UnitRealLevel(int unit);
  util::Result<bool> UnitRealOn(int unit);

  // Groups. The Real reads report mixed (0xF2) beside their error.
  util::Status SetGroupEna(int group, bool on);
  util::Result<bool> GroupEna(int group);
  util::Status SetGroupLevel(int group, int level);
  util::Result<std::uint8_t> GroupLevel(int group);
  template <class T>
  struct MaybeMixed {
    T value{};
    bool mixed = false;
    std::optional<util::Error> error;
  };
  MaybeMixed<std::uint8_t> GroupRealLevel(int group);
  MaybeMixed<bool> GroupRealOn(int group);

  // Inputs and switches.
  struct SwitchBinding {
    int first = 0;
    std::uint8_t object = 0;
    std::uint8_t channel = 0;
  };
  util::Result<SwitchBinding> GetSwitchBinding(int input);
  util::Status SetSwitchBinding(int input, std::uint8_t object, std::uint8_t channel);
  util::Status SetPortDiscrete(int input);

  // True while a request holds the request lock.
  bool busy();

 private:
  explicit Client(Timing timing);
  // ... implementation detail declared by the implementation
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Display name of a command byte, such as "0xFE uptime".
std::string CmdName(std::uint8_t cmd);
// Description of a reply or event frame for the traffic log.
std::string describe(const Frame& frame);
// Maps a requested level to the byte sent: 0..254.
std::uint8_t clampLevel(int level);

}  // namespace sqi
