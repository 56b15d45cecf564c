// The one link to the controller: a supervised TCP connection with
// serialised request/response matched by id, automatic bus enabling for
// DALI commands, a traffic log of the last 1000 entries with live
// subscribers, and event-frame subscribers. Every typed controller
// operation is one Request.
//
// Thread-safety: every public operation may be called from any thread.
// Lock order: reqMu_ is outermost and held for a whole request; inside it
// mu_ and waitMu_ are taken briefly, one at a time. logMu_ is released
// before subs_.mu is taken; evSubs_.mu, connSubs_.mu and retryMu_ nest with nothing. mu_ is never
// held while a cancel function runs, a connection is closed or a log line
// is written.
//
// Tasks: one supervision task per Connect (dialling, reading, dispatching)
// and per connection one probe task; the destructor stops and joins them all.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqi/errors.h"
#include "sqi/frame.h"
#include "sqi/socket.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/task_group.h"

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
  std::string Date;  // DD.MM.YYYY local, of the same moment as Time
};

// JSON object with keys seq, date, time, kind, text[, hex][, cmd].
std::string EncodeLogEntry(const LogEntry& entry);

// Entries kept in the traffic log; room in each subscriber queue.
inline constexpr std::size_t kLogSize = 1000;
inline constexpr std::size_t kSubscriberQueue = 256;

using LogQueue = util::Channel<LogEntry>;
using EventQueue = util::Channel<EventFrame>;
using ConnQueue = util::Channel<std::string>;
using CancelFunc = std::function<void()>;

// Periods that tests shorten; production uses the defaults.
struct Timing {
  std::chrono::milliseconds dialTimeout = 5s;
  std::chrono::milliseconds keepAlive = 10s;
  std::chrono::milliseconds writeTimeout = 5s;
  std::chrono::milliseconds pingPeriod = 15s;
  std::chrono::milliseconds pingTimeout = 3s;
  std::chrono::milliseconds firstRetry = 1s;  // also the pause after a lost connection
  std::chrono::milliseconds maxRetry = 15s;
  std::chrono::milliseconds hurriedRetry = 2s;  // the longest pause while someone waits for the link
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> New(Timing timing = {});
  ~Client();  // disconnects and joins the link's tasks

  // Stops any previous supervision and supervises addr ("host:port"); returns at once.
  void Connect(const std::string& addr);
  // Stops supervision and closes the connection; returns at once.
  void Disconnect();
  std::string Addr() const;
  sqi::Status Status() const;

  // Pins the requests that the calling thread makes while the guard lives
  // to the controller at addr: they go out only while the link is pointed
  // at addr. One made after a Connect to another address is not sent, and
  // one whose connection such a Connect closed fails as well; both fail
  // with an error that IsLinkMoved finds. Work that belongs to one
  // controller (a job, a read-back pass, a probe) holds a pin, so nothing
  // of it reaches the next controller. Guards nest; the innermost counts.
  class Pin {
   public:
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin();

   private:
    friend class Client;
    Pin(const Client* client, std::string addr);
    const Client* client_;
    std::string addr_;
    const Pin* outer_;
  };
  [[nodiscard]] Pin PinTo(std::string addr) const { return Pin(this, std::move(addr)); }

  // While a Hurry lives, the link tries a lost controller again at least
  // every hurriedRetry however far its back-off has grown; taking one cuts
  // a longer pause under way. For work that waits for the link to return.
  // The guard must not outlive the Client.
  class Hurry {
   public:
    Hurry(const Hurry&) = delete;
    Hurry& operator=(const Hurry&) = delete;
    ~Hurry();

   private:
    friend class Client;
    explicit Hurry(Client* client);
    Client* client_;
  };
  [[nodiscard]] Hurry HurryRetries() { return Hurry(this); }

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
  void Error(std::string text);
  std::vector<LogEntry> Log(int n) const;
  // The cancel functions may outlive the Client; they then only close the queue.
  std::pair<std::shared_ptr<LogQueue>, CancelFunc> Subscribe();
  std::pair<std::shared_ptr<EventQueue>, CancelFunc> SubscribeEvents();
  // Every connection the link establishes sends its address, after the log
  // line that announces it: the first one after a Connect and each one the
  // link makes again on its own.
  std::pair<std::shared_ptr<ConnQueue>, CancelFunc> SubscribeConnections();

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
  using Conn = detail::Conn;
  using ConnPtr = std::shared_ptr<Conn>;

  // One outstanding request. Replies are matched by id alone; conn is the
  // connection the request went out on, so that the end of one connection
  // forgets only its own waiters.
  struct waiter {
    std::shared_ptr<util::Channel<Frame>> ch;
    const Conn* conn = nullptr;
  };

  explicit Client(Timing timing);

  // Link (client.cpp).
  Reply request(std::uint8_t flag, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                std::chrono::nanoseconds timeout, bool quiet);
  // The request proper; the caller holds reqMu_. Waiting also ends when stop
  // is requested (the probe of a connection being torn down).
  Reply exchange(const ConnPtr& conn, std::uint8_t flag, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                 std::chrono::nanoseconds timeout, bool quiet, std::stop_token stop);
  void supervise(std::stop_token stop, std::string addr, std::uint64_t gen);
  util::Error readLoop(Conn& conn);
  void dispatch(Frame frame);
  // Forgets the waiters of conn and wakes them: no reply can reach them any
  // more, so a request ends when its connection does, not at its time-out.
  void failWaiters(const Conn* conn);
  void pingLoop(std::stop_token stop, ConnPtr conn);
  // The address the calling thread's requests are pinned to, if any.
  const std::string* pinnedAddr() const;
  // The pause before the next dial: delay, or less while a Hurry lives;
  // false when stop came first.
  bool waitRetry(std::chrono::milliseconds delay, std::stop_token stop);
  // Sets lastErr_ unless a newer Connect or a Disconnect came since gen.
  void setErr(std::uint64_t gen, std::string text);

  // Traffic log (traffic_log.cpp).
  template <class... Args>
  void logf(std::string_view kind, fmt::format_string<Args...> format, Args&&... args) {
    push(LogEntry{0, {}, std::string(kind), fmt::format(format, std::forward<Args>(args)...), {}, 0, {}});
  }
  void logFrame(std::string_view kind, std::string text, const Frame& frame);
  void logRaw(std::string_view kind, std::string text, std::span<const std::uint8_t> bytes, std::uint8_t cmd);
  void push(LogEntry entry);
  // One subscriber table: its lock, its queues by number, the last number.
  template <class Q>
  struct Subscribers {
    std::mutex mu;
    std::map<int, std::shared_ptr<Q>> queues;  // guarded by mu
    int lastID = 0;                            // guarded by mu

    // Offers a copy to every queue without waiting: a full queue misses it.
    template <class T>
    void send(const T& item) {
      std::lock_guard lock(mu);
      for (auto& [id, q] : queues) q->TrySend(item);
    }
    // The readers see their end: nobody will feed the queues any more.
    void CloseAll() {
      std::lock_guard lock(mu);
      for (auto& [id, q] : queues) q->Close();
    }
  };
  // A new queue in table; its cancel function takes it out again.
  template <class Q>
  std::pair<std::shared_ptr<Q>, CancelFunc> subscribe(Subscribers<Q> Client::* table);

  // Typed operations (dali.cpp, switchdev.cpp): a GET whose reply data must
  // hold at least minData bytes, and a SET whose reply data is not examined.
  util::Result<Frame> get(std::uint8_t cmd, std::span<const std::uint8_t> payload, std::chrono::nanoseconds timeout,
                          std::size_t minData);
  util::Status set(std::uint8_t cmd, std::span<const std::uint8_t> payload, std::chrono::nanoseconds timeout);
  // A group read-back from the bus with the mixed flag of refusal 0xF2.
  MaybeMixed<std::uint8_t> groupReal(std::uint8_t cmd, int group);

  // Constant after construction.
  const Timing timing_;

  mutable std::shared_mutex mu_;
  std::string addr_;                        // guarded by mu_
  bool enabled_ = false;                    // guarded by mu_
  ConnPtr conn_;                            // guarded by mu_
  bool connected_ = false;                  // guarded by mu_
  util::SystemTime since_{};                // guarded by mu_
  std::string lastErr_;                     // guarded by mu_
  std::optional<std::stop_source> cancel_;  // guarded by mu_
  // Bumped by every Connect and Disconnect; a supervision task changes the
  // fields above only while its own generation is current.
  std::uint64_t gen_ = 0;  // guarded by mu_

  std::mutex retryMu_;
  std::condition_variable_any retryWake_;
  int hurries_ = 0;             // guarded by retryMu_: Hurry guards alive
  std::uint64_t hurryGen_ = 0;  // guarded by retryMu_: bumped by every new Hurry

  std::mutex reqMu_;  // held for a whole request
  std::atomic<std::uint32_t> nextID_{1};

  std::mutex waitMu_;
  std::unordered_map<std::uint32_t, waiter> waiters_;  // guarded by waitMu_

  Subscribers<LogQueue> subs_;

  mutable std::mutex logMu_;
  std::deque<LogEntry> logBuf_;  // guarded by logMu_; the last kLogSize entries
  std::uint64_t logSeq_ = 0;     // guarded by logMu_

  Subscribers<EventQueue> evSubs_;
  Subscribers<ConnQueue> connSubs_;

  util::TaskGroup tasks_;  // the supervision tasks
};

// Display name of a command byte, such as "0xFE uptime".
std::string CmdName(std::uint8_t cmd);
// Description of a reply or event frame for the traffic log.
std::string describe(const Frame& frame);
// Maps a requested level to the byte sent: 0..254.
std::uint8_t clampLevel(int level);

}  // namespace sqi
