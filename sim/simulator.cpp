/*
 * Runs the simulator's sockets and threads around one shared controller model. A protocol
 * connection's reader cuts its byte stream into frames; each frame waits out the reply delay and
 * its bus time, and only then does the model handle it under mu. The reply and the events it
 * caused are queued under that same lock, so clients see them in the order of the changes. Control
 * connections pass text lines to Simulator::Control instead. The state accessors and fault setters
 * work on the same model under the same mutex, so a change made by a test applies to frames
 * handled after it.
 */
#include "sim/simulator.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "sim/chaos.h"
#include "sim/controller.h"
#include "sim/net.h"
#include "util/json.h"
#include "util/task_group.h"

namespace sim {

namespace {

// Bytes taken per recv; a longer frame or line simply builds up in the reader's pending buffer.
constexpr std::size_t kReadBlock = 2048;
// Limit on the bytes left over once everything complete has been handled: the protocol reader
// discards them and reads on, the control reader ends the connection.
constexpr std::size_t kMaxPending = 65536;
constexpr std::size_t kReceivedKept = 10000;

// A whole frame at the front of buf whose checksum is wrong: decoded as if
// it carried none, so the controller can refuse it by id.
std::optional<sqi::Frame> badChecksumFrame(std::span<const std::uint8_t> buf) {
  if (buf.size() < sqi::kHeaderSize || buf[0] != sqi::kStartByte) return std::nullopt;
  // The length field is big-endian: bytes 0x01 0x02 give 258.
  std::size_t len = (std::size_t{buf[7]} << 8) | buf[8];
  // Without a plausible length and all of its bytes the end of the frame is unknown, so the caller
  // falls back to skipping what extract reported.
  if (len == 0 || len > sqi::kMaxLen || buf.size() < len + sqi::kFrameOverhead) return std::nullopt;
  // Works on a copy because buf is a view of the reader's pending bytes, which must stay as
  // received.
  sqi::Bytes copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len + sqi::kFrameOverhead));
  copy[copy.size() - 2] = 0;
  copy[copy.size() - 1] = 0;
  auto r = sqi::extract(copy);
  if (r.status != sqi::ExtractStatus::Ok) return std::nullopt;
  return std::move(r.frame);
}

// The DALI line under timed DALI: one command at a time, whichever
// connection sent it.
class BusLine {
 public:
  // Waits until the line is free and takes it; false when stop came first.
  bool Acquire(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // The wait returns the predicate's value, so a free line is taken even if stop was already
    // requested. Whoever gets true must call Release.
    if (!cv_.wait(lock, stop, [&] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    // Notified after the lock has ended, so the woken thread need not wait for mu_. One wake-up is
    // enough, as only one waiter can take the line.
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool busy_ = false;  // guarded by mu_
};

// These range checks come before an index into the model's arrays; with kUnits at 64, unit 63
// passes and 64 does not.
bool validUnit(int u) { return u >= 0 && u < kUnits; }
bool validGroup(int g) { return g >= 0 && g < kGroups; }
bool validPort(int i) { return i >= 0 && i < kPorts; }

}  // namespace

// Connection threads and listener callbacks hold plain pointers to this object, so they must all
// have ended before it is destroyed; ~Simulator sees to that through Stop.
struct Simulator::Impl {
  using Connection = detail::Connection;

  // busTiming is kept apart from ctrl as a constant, so HandleFrame can read it without mu.
  explicit Impl(const Options& options) : busTiming(options.busTiming), ctrl(options) {}

  void AcceptProtocol(int fd);
  void AcceptControl(Simulator& owner, int fd);
  void ServeProtocol(Connection& self, std::stop_token stop);
  void ServeControl(Simulator& owner, Connection& self, std::stop_token stop);
  void HandleFrame(Connection& self, const sqi::Frame& frame, std::stop_token stop);
  // Waits out the command's bus time, then answers it (the caller holds the
  // bus line when DALI is timed).
  void HoldAndHandle(Connection& self, const sqi::Frame& frame, std::stop_token stop);
  // Require mu_: keeps replies and events in the order of the changes.
  void ReplyLocked(Connection& self, const sqi::Frame& request, const sqi::Bytes& payload);
  void BroadcastLocked(const std::vector<sqi::EventFrame>& events);
  // Needs mu from the caller but takes connsMu itself, so it must not be called with connsMu held.
  void SendAllLocked(const sqi::Bytes& bytes);
  void ClearFaults();
  // Requires chaosMu: ends a running fault driver and clears its faults.
  std::map<std::string, int> EndChaosLocked();

  // Constant after Start.
  std::string addr;
  int port = 0;
  std::string controlAddr;
  int controlPort = 0;
  const bool busTiming;

  std::mutex chaosMu;
  std::unique_ptr<detail::Chaos> chaos;  // guarded by chaosMu

  BusLine bus;  // the DALI line under timed DALI; taken before mu

  std::mutex stopMu;  // serialises Stop; guards the listeners
  // Null while the simulator is unreachable and after Stop; SetUnreachable tells the two apart by
  // stopped.
  std::unique_ptr<detail::Listener> listener;
  std::unique_ptr<detail::Listener> controlListener;
  std::unique_ptr<DiscoveryResponder> discovery;

  mutable std::mutex mu;
  detail::Controller ctrl;              // guarded by mu
  std::deque<sqi::Frame> received;      // guarded by mu
  std::chrono::milliseconds charged{};  // guarded by mu
  // The condition behind countsReleased: a bus count waits while this is true.
  bool countsHeld = false;              // guarded by mu
  std::condition_variable_any countsReleased;

  mutable std::mutex connsMu;
  std::vector<std::unique_ptr<Connection>> conns;     // guarded by connsMu
  std::vector<std::unique_ptr<Connection>> controls;  // guarded by connsMu
  // Set once by Stop and never cleared, so a late accept closes its socket instead of adding a
  // connection nobody would join.
  bool stopped = false;                               // guarded by connsMu
  std::chrono::steady_clock::time_point bootedAt;     // guarded by connsMu: a restart ends
};

// Every address is opened before the protocol and control listeners begin to serve, so a failure
// returns with no connection threads to end.
util::Result<std::unique_ptr<Simulator>> Simulator::Start(Options options) {
  auto impl = std::make_unique<Impl>(options);
  TRY_ASSIGN(impl->listener, detail::Listener::Open(options.listen));
  // Read back from the open listener, so a requested port 0 is stored as the port really bound;
  // SetUnreachable later reopens this address.
  impl->addr = impl->listener->Addr();
  impl->port = impl->listener->Port();
  if (!options.control.empty()) {
    TRY_ASSIGN(impl->controlListener, detail::Listener::Open(options.control));
    impl->controlAddr = impl->controlListener->Addr();
    impl->controlPort = impl->controlListener->Port();
  }
  if (!options.discovery.listen.empty()) {
    TRY_ASSIGN(impl->discovery, DiscoveryResponder::Start(options.discovery));
  }
  // The Simulator must exist before serving starts, since the control callback refers to it. Both
  // captured pointers stay valid when sim is returned, because moving the unique_ptr does not move
  // the objects.
  std::unique_ptr<Simulator> sim(new Simulator(std::move(impl)));
  Impl* p = sim->impl_.get();
  p->listener->Serve([p](int fd) { p->AcceptProtocol(fd); });
  if (p->controlListener) {
    Simulator* owner = sim.get();
    p->controlListener->Serve([p, owner](int fd) { p->AcceptControl(*owner, fd); });
  }
  return sim;
}

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Simulator::~Simulator() { Stop(); }

int Simulator::Port() const { return impl_->port; }
std::string Simulator::Addr() const { return impl_->addr; }
int Simulator::ControlPort() const { return impl_->controlPort; }
std::string Simulator::ControlAddr() const { return impl_->controlAddr; }
DiscoveryResponder* Simulator::Discovery() const { return impl_->discovery.get(); }

// Ends things in order of dependence: the fault driver, which works on this object, then the
// listeners, then the connections. A second call finds null pointers and empty lists and does
// nothing more.
void Simulator::Stop() {
  StopChaos();
  std::lock_guard stopLock(impl_->stopMu);
  impl_->listener.reset();
  impl_->controlListener.reset();
  // The connections are moved out and joined without connsMu, because their threads take that
  // mutex when they broadcast; joining under it could deadlock.
  std::vector<std::unique_ptr<Impl::Connection>> all;
  {
    std::lock_guard lock(impl_->connsMu);
    impl_->stopped = true;
    for (auto* list : {&impl_->conns, &impl_->controls}) {
      for (auto& c : *list) all.push_back(std::move(c));
      list->clear();
    }
  }
  // All are closed before the first join, so they wind down side by side rather than one after
  // another.
  for (auto& c : all) c->Close();
  all.clear();  // joins every connection's threads
  // After the control connections, which may still be using it.
  impl_->discovery.reset();
}

// Takes over fd: it is either closed here or handed to a new Connection.
void Simulator::Impl::AcceptProtocol(int fd) {
  std::vector<std::unique_ptr<Connection>> finished;  // destroyed after the lock
  std::lock_guard lock(connsMu);
  // While it boots after a restart the controller drops whoever connects.
  if (stopped || std::chrono::steady_clock::now() < bootedAt) {
    close(fd);
    return;
  }
  // Ended connections are collected here, at the next accept, not at the moment they end. Until
  // then they stay in conns, which is why Connections() checks Done().
  std::erase_if(conns, [&](std::unique_ptr<Connection>& c) {
    if (!c->Done()) return false;
    finished.push_back(std::move(c));
    return true;
  });
  // Registered under connsMu before its reader can broadcast anything.
  conns.push_back(
      std::make_unique<Connection>(fd, [this](Connection& self, std::stop_token stop) { ServeProtocol(self, stop); }));
}

// Unlike AcceptProtocol this ignores bootedAt, so the control interface still takes connections
// while the simulated controller boots. The captured owner outlives the connection because Stop
// joins it.
void Simulator::Impl::AcceptControl(Simulator& owner, int fd) {
  std::vector<std::unique_ptr<Connection>> finished;
  std::lock_guard lock(connsMu);
  if (stopped) {
    close(fd);
    return;
  }
  std::erase_if(controls, [&](std::unique_ptr<Connection>& c) {
    if (!c->Done()) return false;
    finished.push_back(std::move(c));
    return true;
  });
  controls.push_back(std::make_unique<Connection>(
      fd, [this, &owner](Connection& self, std::stop_token stop) { ServeControl(owner, self, stop); }));
}

// Turns the TCP stream back into frames. If a read brings one and a half frames, the first is
// handled and the half stays in pending for the next read. HandleFrame blocks this loop, so the
// requests of one connection are answered in the order they came.
void Simulator::Impl::ServeProtocol(Connection& self, std::stop_token stop) {
  sqi::Bytes pending;
  std::uint8_t block[kReadBlock];
  while (!stop.stop_requested()) {
    ssize_t n = recv(self.Fd(), block, sizeof block, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed, a negative value is an error; either ends this connection's
    // reader.
    if (n <= 0) return;
    pending.insert(pending.end(), block, block + n);
    std::size_t off = 0;
    while (off < pending.size() && !stop.stop_requested()) {
      auto rest = std::span<const std::uint8_t>(pending).subspan(off);
      auto r = sqi::extract(rest);
      // The front may still become a frame, so the bytes are kept and more are read.
      if (r.status == sqi::ExtractStatus::NeedMore) break;
      if (r.status == sqi::ExtractStatus::Ok) {
        off += r.consumed;
        HandleFrame(self, r.frame, stop);
        continue;
      }
      // Tried before skipping, so that a client whose frame is whole but has a wrong checksum gets
      // a refusal under its own id rather than silence.
      if (auto bad = badChecksumFrame(rest)) {
        off += bad->Raw.size();
        // This path goes straight to the reply: the frame is not added to received and waits for
        // neither the reply delay nor the bus.
        std::lock_guard lock(mu);
        ReplyLocked(self, *bad, detail::Controller::Refusal(0xEA));
        continue;
      }
      // Not a usable frame: skip the bytes extract gave up on and look again from there.
      off += r.consumed;
    }
    // Erased once per read rather than per frame, so the remaining bytes are moved only once.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(off));
    if (pending.size() > kMaxPending) pending.clear();
  }
}

// Logs the frame before any waiting, so Received() shows a request whose answer is still pending.
void Simulator::Impl::HandleFrame(Connection& self, const sqi::Frame& frame, std::stop_token stop) {
  std::chrono::milliseconds delay{};
  {
    std::lock_guard lock(mu);
    received.push_back(frame);
    if (received.size() > kReceivedKept) received.pop_front();
    // Copied so that the sleep runs without mu and other clients and setters are not held up. A
    // delay changed meanwhile counts from the next frame on.
    delay = ctrl.faults.replyDelay;
  }
  if (!util::SleepFor(delay, stop)) return;
  if (!busTiming || !detail::IsDali(frame.Cmd)) {
    HoldAndHandle(self, frame, stop);
    return;
  }
  // The line is held through both the bus time and the handling, so DALI commands from different
  // connections cannot overlap. Other commands never take it.
  if (!bus.Acquire(stop)) return;
  HoldAndHandle(self, frame, stop);
  bus.Release();
}

// The bus time is worked out under mu, slept without it, and the command then runs on the state as
// it is after the sleep, which other threads may have changed.
void Simulator::Impl::HoldAndHandle(Connection& self, const sqi::Frame& frame, std::stop_token stop) {
  std::chrono::milliseconds hold{};
  {
    std::lock_guard lock(mu);
    hold = ctrl.BusTime(frame);
  }
  if (!util::SleepFor(hold, stop)) return;
  std::unique_lock lock(mu);
  const bool count = frame.Cmd == 0x74 && frame.Flag == sqi::kFlagGet;  // the bus count
  // The wait gives up mu, so HoldBusCounts can lift the hold and other frames can run. A stop
  // during the hold leaves the count unanswered and uncharged.
  if (count && !countsReleased.wait(lock, stop, [&] { return !countsHeld; })) return;
  // Charged only here, so a command cut short by a stop adds nothing.
  charged += hold;
  detail::Outcome outcome = ctrl.Handle(frame);
  // The reply is queued before the events, so the requester sees its answer first; the events then
  // go to every connection, its own included.
  if (outcome.reply) ReplyLocked(self, frame, *outcome.reply);
  BroadcastLocked(outcome.events);
}

// Applies the reply faults in order: drop, garbage in front, blank checksum. By now a handled
// command has already taken effect, so a dropped reply loses only the answer. After
// DropReplies(2), two replies vanish and the third is sent.
void Simulator::Impl::ReplyLocked(Connection& self, const sqi::Frame& request, const sqi::Bytes& payload) {
  auto& f = ctrl.faults;
  if (f.dropReplies > 0) {
    --f.dropReplies;
    return;
  }
  // Garbage and frame go out in a single Send, so no event queued by another thread can fall
  // between them.
  sqi::Bytes out = f.replyGarbage;
  sqi::Bytes frame = sqi::Encode(request.Flag, request.ID, request.Cmd, payload);
  if (f.noChecksum) {
    frame[frame.size() - 2] = 0;
    frame[frame.size() - 1] = 0;
  }
  out.insert(out.end(), frame.begin(), frame.end());
  self.Send(std::move(out));
}

void Simulator::Impl::BroadcastLocked(const std::vector<sqi::EventFrame>& events) {
  for (const auto& ev : events) SendAllLocked(sqi::Encode(sqi::kFlagEvent, 0, ev.Cmd, ev.Payload));
}

// Takes connsMu while the caller holds mu, which fixes the order of the two: code holding connsMu
// must not ask for mu.
void Simulator::Impl::SendAllLocked(const sqi::Bytes& bytes) {
  std::lock_guard lock(connsMu);
  for (auto& c : conns) c->Send(bytes);
}

// Answers each complete line in turn, so a client may send several commands at once and read the
// answers in the same order.
void Simulator::Impl::ServeControl(Simulator& owner, Connection& self, std::stop_token stop) {
  std::string pending;
  char block[kReadBlock];
  while (!stop.stop_requested()) {
    ssize_t n = recv(self.Fd(), block, sizeof block, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(block, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Accepts lines ending in CR LF as well as LF alone.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Called with no lock held, since the simulator's public methods take the non-recursive
      // mutexes themselves.
      std::string answer = owner.Control(line) + "\n";
      self.Send(sqi::Bytes(answer.begin(), answer.end()));
    }
    // Checked after the complete lines are gone, so it limits a single unfinished line, not the
    // amount of input.
    if (pending.size() > kMaxPending) return;
  }
}

bool Simulator::UnitPresent(int unit) const {
  std::lock_guard lock(impl_->mu);
  return validUnit(unit) && impl_->ctrl.units[unit].present;
}

// An unknown unit reads as 0, which is also a possible level, so a caller who needs the difference
// must check the range itself.
std::uint8_t Simulator::UnitLevel(int unit) const {
  std::lock_guard lock(impl_->mu);
  return validUnit(unit) ? impl_->ctrl.units[unit].level : 0;
}

bool Simulator::UnitOn(int unit) const {
  std::lock_guard lock(impl_->mu);
  return validUnit(unit) && impl_->ctrl.units[unit].on;
}

std::uint16_t Simulator::UnitGroups(int unit) const {
  std::lock_guard lock(impl_->mu);
  return validUnit(unit) ? impl_->ctrl.units[unit].groups : 0;
}

bool Simulator::GroupOn(int group) const {
  std::lock_guard lock(impl_->mu);
  return validGroup(group) && impl_->ctrl.groups[group].on;
}

std::uint8_t Simulator::GroupLevel(int group) const {
  std::lock_guard lock(impl_->mu);
  return validGroup(group) ? impl_->ctrl.groups[group].level : 0;
}

std::uint8_t Simulator::PortMode(int input) const {
  std::lock_guard lock(impl_->mu);
  return validPort(input) ? impl_->ctrl.ports[input].mode : 0;
}

std::optional<Binding> Simulator::SwitchBinding(int input) const {
  std::lock_guard lock(impl_->mu);
  return validPort(input) ? impl_->ctrl.ports[input].binding : std::nullopt;
}

bool Simulator::BusEnabled() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ctrl.BusEnabled();
}

// Uses connsMu, not mu, and leaves out connections that have ended but are still in the list.
int Simulator::Connections() const {
  std::lock_guard lock(impl_->connsMu);
  return static_cast<int>(std::count_if(impl_->conns.begin(), impl_->conns.end(), [](auto& c) { return !c->Done(); }));
}

// Like the other state setters, this writes the model directly and sends no event frames, unlike
// PressSwitch and DimSwitch.
void Simulator::SetUnitPresent(int unit, bool present) {
  std::lock_guard lock(impl_->mu);
  if (validUnit(unit)) impl_->ctrl.units[unit].present = present;
}

// Level and on change under one lock, so no frame is handled between the two.
void Simulator::SetUnitState(int unit, std::uint8_t level, bool on) {
  std::lock_guard lock(impl_->mu);
  if (!validUnit(unit)) return;
  impl_->ctrl.units[unit].level = level;
  impl_->ctrl.units[unit].on = on;
}

void Simulator::SetUnitGroups(int unit, std::uint16_t mask) {
  std::lock_guard lock(impl_->mu);
  if (validUnit(unit)) impl_->ctrl.units[unit].groups = mask;
}

void Simulator::SetPortMode(int input, std::uint8_t mode) {
  std::lock_guard lock(impl_->mu);
  if (!validPort(input)) return;
  auto& port = impl_->ctrl.ports[input];
  port.mode = mode;
  if (mode != kModeSwitch) port.binding.reset();
}

std::chrono::milliseconds Simulator::ChargedBusTime() const {
  std::lock_guard lock(impl_->mu);
  return impl_->charged;
}

void Simulator::ResetChargedBusTime() {
  std::lock_guard lock(impl_->mu);
  impl_->charged = {};
}

std::vector<sqi::Frame> Simulator::Received() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->received.begin(), impl_->received.end()};
}

void Simulator::ClearReceived() {
  std::lock_guard lock(impl_->mu);
  impl_->received.clear();
}

// The events are broadcast under the lock that covered the change, so they cannot be overtaken by
// those of a later change. A null result means nothing was bound, and nothing is sent.
bool Simulator::PressSwitch(int input) {
  std::lock_guard lock(impl_->mu);
  auto events = impl_->ctrl.Press(input);
  if (!events) return false;
  impl_->BroadcastLocked(*events);
  return true;
}

bool Simulator::DimSwitch(int input, std::uint8_t level) {
  std::lock_guard lock(impl_->mu);
  auto events = impl_->ctrl.Dim(input, level);
  if (!events) return false;
  impl_->BroadcastLocked(*events);
  return true;
}

// Replaces the script already set for the unit rather than adding to it; an empty list removes it.
void Simulator::SetGroupReadScript(int unit, std::vector<std::uint16_t> masks) {
  std::lock_guard lock(impl_->mu);
  if (!validUnit(unit)) return;
  auto& scripts = impl_->ctrl.faults.groupScripts;
  if (masks.empty()) {
    scripts.erase(unit);
  } else {
    scripts[unit] = std::deque<std::uint16_t>(masks.begin(), masks.end());
  }
}

// n replaces the count still open for the unit; zero or less lifts the fault.
void Simulator::IgnoreGroupWrites(int unit, int n) {
  std::lock_guard lock(impl_->mu);
  if (!validUnit(unit)) return;
  auto& ignored = impl_->ctrl.faults.ignoredWrites;
  if (n <= 0) {
    ignored.erase(unit);
  } else {
    ignored[unit] = n;
  }
}

// A negative delay is stored as zero.
void Simulator::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->ctrl.faults.replyDelay = std::max(delay, std::chrono::milliseconds::zero());
}

// Wakes every waiter, because counts from several connections may be held at once. When held is
// true the woken threads find the condition unmet and wait on.
void Simulator::HoldBusCounts(bool held) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->countsHeld = held;
  }
  impl_->countsReleased.notify_all();
}

// Sets the count, it does not add: DropReplies(5) followed by DropReplies(1) drops one reply.
void Simulator::DropReplies(int n) {
  std::lock_guard lock(impl_->mu);
  impl_->ctrl.faults.dropReplies = std::max(n, 0);
}

void Simulator::SetReplyGarbage(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->ctrl.faults.replyGarbage = std::move(bytes);
}

void Simulator::ReplyWithoutChecksum(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->ctrl.faults.noChecksum = on;
}

void Simulator::SetRefusal(std::uint8_t cmd, std::optional<std::uint8_t> errNum) {
  std::lock_guard lock(impl_->mu);
  auto& refusals = impl_->ctrl.faults.refusals;
  if (errNum) {
    refusals[cmd] = *errNum;
  } else {
    refusals.erase(cmd);
  }
}

void Simulator::ClearFaults() { impl_->ClearFaults(); }

void Simulator::Impl::ClearFaults() {
  std::lock_guard lock(mu);
  ctrl.faults = detail::Faults{};
}

// Closes but does not remove: destroying a connection joins its threads, which may need connsMu,
// so the next accept or Stop does that.
void Simulator::CloseConnections() {
  std::lock_guard lock(impl_->connsMu);
  for (auto& c : impl_->conns) c->Close();
}

// stopMu keeps this from running alongside Stop, which also resets the listener.
util::Status Simulator::SetUnreachable(bool unreachable) {
  std::lock_guard stopLock(impl_->stopMu);
  Impl* p = impl_.get();
  if (!unreachable) {
    if (p->listener) return {};
    {
      // The listener is null after Stop too; without this check a stopped simulator would open its
      // port again.
      std::lock_guard lock(p->connsMu);
      if (p->stopped) return {};
    }
    TRY_ASSIGN(p->listener, detail::Listener::Open(p->addr));
    p->listener->Serve([p](int fd) { p->AcceptProtocol(fd); });
    return {};
  }
  // The listener goes first, so a client that is dropped cannot reconnect before the port is
  // closed.
  p->listener.reset();
  CloseConnections();
  return {};
}

// The model is reset before the connections drop, so a client that reconnects can only meet the
// restarted state.
void Simulator::Restart(std::chrono::milliseconds boot) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->ctrl.Restart();
  }
  std::lock_guard lock(impl_->connsMu);
  // Set under the same lock as the closing. A connection is therefore either in the list and
  // closed here, or arrives later and is turned away until boot has passed.
  impl_->bootedAt = std::chrono::steady_clock::now() + boot;
  for (auto& c : impl_->conns) c->Close();
}

// Ending the old driver also clears the faults in force and discards its counts. The new driver
// works on this object, so Stop must end it before the simulator goes away.
void Simulator::StartChaos(ChaosOptions options) {
  std::lock_guard lock(impl_->chaosMu);
  impl_->EndChaosLocked();
  impl_->chaos = std::make_unique<detail::Chaos>(*this, options);
}

std::map<std::string, int> Simulator::StopChaos() {
  std::lock_guard lock(impl_->chaosMu);
  return impl_->EndChaosLocked();
}

std::map<std::string, int> Simulator::Impl::EndChaosLocked() {
  // With no driver running the faults are left alone, so StopChaos does not undo those a test set
  // by hand.
  if (!chaos) return {};
  // Stopped before the faults are cleared; otherwise the driver could set another one afterwards.
  auto counts = chaos->Stop();
  chaos.reset();
  ClearFaults();  // the faults it left on, such as a reply delay in its window
  return counts;
}

// Takes mu although it reads no state, so the event keeps its place among replies and other
// events.
void Simulator::SendEvent(std::uint8_t cmd, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(impl_->mu);
  impl_->BroadcastLocked({sqi::EventFrame{cmd, std::move(payload)}});
}

// The bytes go out exactly as given: no frame is built around them and the reply faults do not
// apply.
void Simulator::SendRaw(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->SendAllLocked(bytes);
}

// Holds mu for the whole document, so units, groups, ports and faults all belong to the same
// moment.
std::string Simulator::StateJson() const {
  util::JsonWriter w(false, 8192);
  std::lock_guard lock(impl_->mu);
  const auto& c = impl_->ctrl;
  w.BeginObject();
  w.Key("bus_enabled").Bool(c.BusEnabled());
  w.Key("units").BeginArray();
  for (int u = 0; u < kUnits; ++u) {
    const auto& unit = c.units[u];
    w.BeginObject().Key("unit").Int(u).Key("present").Bool(unit.present).Key("level").Uint(unit.level);
    w.Key("on").Bool(unit.on).Key("groups").Uint(unit.groups).EndObject();
  }
  w.EndArray();
  w.Key("groups").BeginArray();
  for (int g = 0; g < kGroups; ++g) {
    w.BeginObject().Key("group").Int(g).Key("on").Bool(c.groups[g].on).Key("level").Uint(c.groups[g].level).EndObject();
  }
  w.EndArray();
  w.Key("ports").BeginArray();
  for (int i = 0; i < kPorts; ++i) {
    const auto& port = c.ports[i];
    w.BeginObject().Key("port").Int(i).Key("mode").Uint(port.mode);
    // Both keys are left out for an unbound port, so a reader must test for them rather than
    // expect zeros.
    if (port.binding) w.Key("object").Uint(port.binding->object).Key("channel").Uint(port.binding->channel);
    w.EndObject();
  }
  w.EndArray();
  const auto& f = c.faults;
  w.Key("faults").BeginObject();
  w.Key("delay_ms").Int(f.replyDelay.count());
  w.Key("drop").Int(f.dropReplies);
  w.Key("garbage").String(util::Hex(f.replyGarbage));
  w.Key("nocrc").Bool(f.noChecksum);
  w.Key("group_scripts").BeginObject();
  for (const auto& [unit, masks] : f.groupScripts) {
    // JSON keys must be strings, so the unit number is written as text.
    w.Key(std::to_string(unit)).BeginArray();
    for (auto m : masks) w.Uint(m);
    w.EndArray();
  }
  w.EndObject();
  w.Key("ignore_writes").BeginObject();
  for (const auto& [unit, n] : f.ignoredWrites) w.Key(std::to_string(unit)).Int(n);
  w.EndObject();
  w.Key("refusals").BeginObject();
  // Commands appear as two-digit upper-case hex keys, so 10 becomes "0x0A", while the error number
  // stays decimal.
  for (const auto& [cmd, err] : f.refusals) w.Key(fmt::format("0x{:02X}", cmd)).Uint(err);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return w.Take();
}

}  // namespace sim
