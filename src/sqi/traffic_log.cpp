// The traffic log: a ring of the last kLogSize entries and the fan-out to
// log, event and connection subscribers.
#include <chrono>

#include "sqi/client.h"
#include "util/clock.h"
#include "util/json.h"

namespace sqi {

// Sequence number, time, kind and text are written every time; the date, the hex dump and the
// command only when set. Command 0 counts as not set, which is what Info and Error pass.
std::string EncodeLogEntry(const LogEntry& entry) {
  util::JsonWriter w(false, 128 + entry.Text.size() + entry.Hex.size());
  w.BeginObject();
  w.Key("seq").Uint(entry.Seq);
  if (!entry.Date.empty()) w.Key("date").String(entry.Date);
  w.Key("time").String(entry.Time);
  w.Key("kind").String(entry.Kind);
  w.Key("text").String(entry.Text);
  if (!entry.Hex.empty()) w.Key("hex").String(entry.Hex);
  if (entry.Cmd != 0) w.Key("cmd").Int(entry.Cmd);
  w.EndObject();
  return w.Take();
}

// The zero and the empty braces for number, time and date are placeholders that push fills in.
void Client::Info(std::string text) { push(LogEntry{0, {}, "info", std::move(text), {}, 0, {}}); }

void Client::Error(std::string text) { push(LogEntry{0, {}, "error", std::move(text), {}, 0, {}}); }

void Client::logFrame(std::string_view kind, std::string text, const Frame& frame) {
  logRaw(kind, std::move(text), frame.Raw, frame.Cmd);
}

void Client::logRaw(std::string_view kind, std::string text, std::span<const std::uint8_t> bytes, std::uint8_t cmd) {
  push(LogEntry{0, {}, std::string(kind), std::move(text), Hex(bytes), cmd, {}});
}

void Client::push(LogEntry entry) {
  {
    // Numbering, stamping and appending share one lock, so the ring stays in Seq order.
    std::lock_guard lock(logMu_);
    entry.Seq = ++logSeq_;
    const auto now = std::chrono::system_clock::now();
    entry.Time = util::ClockMillis(now);
    entry.Date = util::Day(now);
    logBuf_.push_back(entry);
    if (logBuf_.size() > kLogSize) logBuf_.pop_front();
  }
  // Sent after logMu_ is released, so fanning out does not hold up Log or another push.
  subs_.send(entry);
}

// Returns the newest n entries, oldest first. An n below 1 or beyond what is held gives them all:
// with 10 entries, Log(3) returns the last three and Log(0) all ten.
std::vector<LogEntry> Client::Log(int n) const {
  std::lock_guard lock(logMu_);
  std::size_t count = logBuf_.size();
  if (n >= 1 && static_cast<std::size_t>(n) < count) count = static_cast<std::size_t>(n);
  return {logBuf_.end() - static_cast<std::ptrdiff_t>(count), logBuf_.end()};
}

template <class Q>
std::pair<std::shared_ptr<Q>, CancelFunc> Client::subscribe(Subscribers<Q> Client::* table) {
  auto q = std::make_shared<Q>(kSubscriberQueue);
  int id;
  {
    auto& t = this->*table;
    std::lock_guard lock(t.mu);
    id = ++t.lastID;
    t.queues.emplace(id, q);
  }
  // A weak reference, so a kept cancel function does not keep the Client alive. The Client must be
  // owned by a shared_ptr, or cancelling could not find the table.
  std::weak_ptr<Client> self = weak_from_this();
  return {q, [self, table, id, q] {
            // Takes the queue out of the table before closing it. Once the Client is gone, only
            // the closing remains.
            if (auto c = self.lock()) {
              auto& t = (*c).*table;
              std::lock_guard lock(t.mu);
              t.queues.erase(id);
            }
            q->Close();
          }};
}

std::pair<std::shared_ptr<LogQueue>, CancelFunc> Client::Subscribe() { return subscribe(&Client::subs_); }

std::pair<std::shared_ptr<EventQueue>, CancelFunc> Client::SubscribeEvents() { return subscribe(&Client::evSubs_); }

std::pair<std::shared_ptr<ConnQueue>, CancelFunc> Client::SubscribeConnections() {
  return subscribe(&Client::connSubs_);
}

}  // namespace sqi
