/*
 * Keeps a link to the controller up and carries one request at a time over it. Connect starts a
 * supervision task that dials, publishes the connection, reads frames until a read fails and then
 * retries, while a second thread probes the link when it is idle. A request registers a waiter
 * under its frame ID, writes, and blocks until dispatch, on the supervision task, hands it the
 * matching reply; event frames go to subscribers instead. Other threads end the read loop by
 * closing the connection. Where both are held, reqMu_ is taken before mu_; waitMu_ guards the
 * waiters.
 */
#include "sqi/client.h"

#include <algorithm>
#include <array>
#include <exception>

#include "sqi/frame_reader.h"
#include "sqi/protocol.h"
#include "util/text.h"

namespace sqi {
namespace {

// Sent with kCmdDaliInputMode when a DALI command is refused because the bus is down.
constexpr std::array<std::uint8_t, 2> kEnableBusPayload = {static_cast<std::uint8_t>(kDaliInput), 1};
constexpr auto kDefaultTimeout = 3s;
constexpr auto kEnableBusTimeout = 3s;
constexpr std::size_t kReadBlock = 2048;

// The innermost pin of this thread.
thread_local const Client::Pin* innermostPin = nullptr;

}  // namespace

// Pins form a stack per thread, linked through outer_. They must be destroyed on the same thread
// in reverse order of creation, as nested scopes do, or innermostPin would point at a dead pin.
Client::Pin::Pin(const Client* client, std::string addr)
    : client_(client), addr_(std::move(addr)), outer_(innermostPin) {
  innermostPin = this;
}

Client::Pin::~Pin() { innermostPin = outer_; }

const std::string* Client::pinnedAddr() const {
  // Walks from the innermost pin outwards, passing over pins of other clients, so the nearest pin
  // of this client wins.
  for (const Pin* p = innermostPin; p != nullptr; p = p->outer_) {
    if (p->client_ == this) return &p->addr_;
  }
  return nullptr;
}

// The count says whether a pause is to be short, the generation tells a waiter that something
// changed. The destructor lowers only the count, so it wakes nobody.
Client::Hurry::Hurry(Client* client) : client_(client) {
  {
    std::lock_guard lock(client_->retryMu_);
    ++client_->hurries_;
    ++client_->hurryGen_;
  }
  client_->retryWake_.notify_all();
}

Client::Hurry::~Hurry() {
  std::lock_guard lock(client_->retryMu_);
  --client_->hurries_;
}

bool Client::waitRetry(std::chrono::milliseconds delay, std::stop_token stop) {
  const auto began = std::chrono::steady_clock::now();
  std::unique_lock lock(retryMu_);
  std::uint64_t seen = hurryGen_;
  while (!stop.stop_requested()) {
    // Measured from the start of the pause, not from the wake-up: with a delay of 8 s and a
    // hurried pause of 1 s, a Hurry that comes after 3 s finds its deadline already past and the
    // retry starts at once. If the Hurry has gone by the time this is recomputed, the full delay
    // applies again.
    const auto until = began + (hurries_ > 0 ? std::min(delay, timing_.hurriedRetry) : delay);
    if (std::chrono::steady_clock::now() >= until) return true;
    // A new Hurry shortens the pause under way.
    retryWake_.wait_until(lock, stop, until, [&] { return hurryGen_ != seen; });
    seen = hurryGen_;
  }
  return false;
}

std::shared_ptr<Client> Client::New(Timing timing) { return std::shared_ptr<Client>(new Client(timing)); }

Client::Client(Timing timing) : timing_(timing) {}

Client::~Client() {
  Disconnect();
  // Joined before the subscriber lists close, because the supervision task still sends to them.
  tasks_.StopAndJoin();  // the tasks were cancelled by Disconnect
  subs_.CloseAll();
  evSubs_.CloseAll();
  connSubs_.CloseAll();
}

void Client::Connect(const std::string& addr) {
  std::stop_source stop;
  std::optional<std::stop_source> oldCancel;
  ConnPtr oldConn;
  std::uint64_t gen;
  {
    // Retiring the previous supervision under the same lock that installs
    // the new one keeps two concurrent Connects from leaving two tasks.
    std::unique_lock lock(mu_);
    oldCancel = std::exchange(cancel_, stop);
    oldConn = std::exchange(conn_, nullptr);
    connected_ = false;
    addr_ = addr;
    enabled_ = true;
    lastErr_.clear();
    // The generation marks which Connect or Disconnect came last; a task that carries an older
    // number may no longer change the link's state.
    gen = ++gen_;
  }
  // The stop comes before the close, so the old task, woken by its failing read, sees the request
  // and ends instead of reporting a broken link and dialling again. Both run outside mu_, which
  // that task needs for its own cleanup.
  if (oldCancel) oldCancel->request_stop();
  if (oldConn) oldConn->Close();

  logf("info", "Подключение к {}", addr);
  // The task ends on the Connect's own stop source, which Disconnect and the
  // next Connect cancel.
  tasks_.Spawn("supervise", [this, token = stop.get_token(), addr, gen](std::stop_token) {
    try {
      supervise(token, addr, gen);
    } catch (const std::exception& e) {
      logf("error", "Сбой задачи связи с {}: {}", addr, e.what());
    } catch (...) {
      logf("error", "Сбой задачи связи с {}", addr);
    }
  });
}

void Client::Disconnect() {
  std::optional<std::stop_source> cancel;
  ConnPtr conn;
  {
    std::unique_lock lock(mu_);
    cancel = std::exchange(cancel_, std::nullopt);
    conn = std::exchange(conn_, nullptr);
    enabled_ = false;
    connected_ = false;
    ++gen_;
  }
  if (cancel) cancel->request_stop();
  if (conn) {
    conn->Close();
    // Requests in flight are woken here rather than when the supervision task gets round to it. A
    // second Disconnect finds neither a source nor a connection and only raises the generation.
    failWaiters(conn.get());
  }
}

std::string Client::Addr() const {
  std::shared_lock lock(mu_);
  return addr_;
}

Status Client::Status() const {
  std::shared_lock lock(mu_);
  sqi::Status s;
  s.Enabled = enabled_;
  s.Connected = connected_;
  s.Addr = addr_;
  // since_ keeps the start of the last connection after it ends, so it is reported only while
  // connected.
  if (connected_) s.Since = util::Rfc3339(since_);
  s.LastError = lastErr_;
  return s;
}

void Client::setErr(std::uint64_t gen, std::string text) {
  std::unique_lock lock(mu_);
  // Drops the text of a task that a newer Connect or a Disconnect has replaced, so it cannot
  // overwrite the current status.
  if (gen == gen_) lastErr_ = std::move(text);
}

void Client::supervise(std::stop_token stop, std::string addr, std::uint64_t gen) {
  auto delay = timing_.firstRetry;
  while (!stop.stop_requested()) {
    auto dialed = Conn::Dial(addr, timing_.dialTimeout, stop);
    if (stop.stop_requested()) return;
    if (!dialed) {
      const std::string& why = dialed.error().Message();
      setErr(gen, fmt::format("не удалось подключиться: {}", why));
      logf("error", "Не удалось подключиться к {}: {} (повтор через {})", addr, why, util::FormatDuration(delay));
      if (!waitRetry(delay, stop)) return;
      // Doubles up to the cap: with a first pause of 1 s and a cap of 5 s the pauses are 1, 2, 4,
      // 5, 5 s. A connection that was established and then lost starts again from the first pause.
      delay = std::min(delay * 2, timing_.maxRetry);
      continue;
    }
    ConnPtr conn = std::move(*dialed);
    conn->SetKeepAliveNoDelay(timing_.keepAlive);
    {
      // Requests queue behind the announcement, so the log shows the
      // connection before any frame it carries.
      std::lock_guard announcing(reqMu_);
      std::unique_lock lock(mu_);
      if (gen != gen_) {
        // Cancelled between dialling and here: the fields belong to a newer Connect.
        lock.unlock();
        conn->Close();
        return;
      }
      conn_ = conn;
      connected_ = true;
      since_ = std::chrono::system_clock::now();
      lastErr_.clear();
      lock.unlock();
      logf("info", "Соединение с {} установлено", addr);
    }
    // Sent after both locks are released and conn_ is set, so a subscriber that reacts with a
    // request finds the connection in place.
    connSubs_.send(addr);

    util::Error readErr("");
    {
      std::jthread ping([this, conn](std::stop_token pingStop) {
        try {
          pingLoop(pingStop, conn);
        } catch (const std::exception& e) {
          logf("error", "Сбой проверки связи: {}", e.what());
        } catch (...) {
          logf("error", "Сбой проверки связи");
        }
      });
      // The probe thread has a stop source of its own, so a stop of the supervision is passed on
      // to it. Declared after ping, the callback is removed before ping is destroyed.
      std::stop_callback stopPing(stop, [&ping] { ping.request_stop(); });
      readErr = readLoop(*conn);
      ping.request_stop();
    }  // joins the probe task

    {
      std::unique_lock lock(mu_);
      // A Connect or Disconnect may have replaced conn_ meanwhile; only this task's own connection
      // is cleared.
      if (conn_ == conn) {
        conn_.reset();
        connected_ = false;
      }
    }
    failWaiters(conn.get());
    conn->Close();
    if (stop.stop_requested()) {
      logf("info", "Отключено от {}", addr);
      return;
    }
    setErr(gen, fmt::format("соединение разорвано: {}", readErr.Message()));
    logf("error", "Соединение с {} разорвано: {} (повтор через {})", addr, readErr.Message(),
         util::FormatDuration(timing_.firstRetry));
    if (!waitRetry(timing_.firstRetry, stop)) return;
    delay = timing_.firstRetry;
  }
}

// Returns only when a read fails, which is also how a close by Connect, Disconnect, a failed write
// or the probe gets here. The reader is new for each connection, so nothing it holds from a broken
// one reaches the next.
util::Error Client::readLoop(Conn& conn) {
  FrameReader reader;
  std::array<std::uint8_t, kReadBlock> block;
  const std::function<void(Frame)> onFrame = [this](Frame frame) { dispatch(std::move(frame)); };
  while (true) {
    auto n = conn.Read(block);
    if (!n) return n.error();
    reader.Feed(std::span<const std::uint8_t>(block).first(*n), onFrame);
  }
}

void Client::dispatch(Frame frame) {
  if (frame.Flag == kFlagEvent) {
    logFrame("event", "СОБЫТИЕ " + describe(frame), frame);
    evSubs_.send(EventFrame{frame.Cmd, frame.Payload, std::chrono::steady_clock::now()});
    return;
  }
  std::optional<waiter> w;
  {
    std::lock_guard lock(waitMu_);
    if (auto it = waiters_.find(frame.ID); it != waiters_.end()) {
      w = std::move(it->second);
      // Taken out at the first match, so a second frame with the same ID, like a reply that comes
      // after its request timed out, is logged and goes no further.
      waiters_.erase(it);
    }
  }
  // Logged before the requester is woken, so the reply's line precedes whatever the requester logs
  // next.
  logFrame("rx", describe(frame), frame);
  if (w) w->ch->TrySend(std::move(frame));
}

// The connection pointer serves only as a key and is not dereferenced. The channels are closed
// after waitMu_ is released, since a woken request takes that lock to remove its waiter.
void Client::failWaiters(const Conn* conn) {
  std::vector<std::shared_ptr<util::Channel<Frame>>> woken;
  {
    std::lock_guard lock(waitMu_);
    std::erase_if(waiters_, [&](const auto& entry) {
      if (entry.second.conn != conn) return false;
      woken.push_back(entry.second.ch);
      return true;
    });
  }
  for (auto& ch : woken) ch->Close();
}

Client::Reply Client::request(std::uint8_t flag, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                              std::chrono::nanoseconds timeout, bool quiet) {
  // Held through the whole exchange, including the wait for the reply, so a slow answer delays the
  // requests behind it.
  std::lock_guard lock(reqMu_);
  const std::string* pinned = pinnedAddr();
  ConnPtr conn;
  {
    std::shared_lock state(mu_);
    // The address is compared under the same lock that copies conn_, so the connection used
    // belongs to the pinned address. The shared pointer keeps it alive if the link is dropped
    // meanwhile.
    if (pinned != nullptr && addr_ != *pinned) return {{}, LinkMoved::ToError()};
    conn = conn_;
  }
  if (!conn) return {{}, util::Error("нет соединения с контроллером")};
  Reply r = exchange(conn, flag, cmd, payload, timeout, quiet, {});
  // A Connect elsewhere closes the connection under a request in flight.
  if (r.error && pinned != nullptr && Addr() != *pinned) r.error = LinkMoved::ToError();
  return r;
}

Client::Reply Client::exchange(const ConnPtr& conn, std::uint8_t flag, std::uint8_t cmd,
                               std::span<const std::uint8_t> payload, std::chrono::nanoseconds timeout, bool quiet,
                               std::stop_token stop) {
  const std::uint32_t id = nextID_.fetch_add(1) + 1;  // wraps to 0 after 2^32 - 1
  Bytes raw = Encode(flag, id, cmd, payload);
  auto ch = std::make_shared<util::Channel<Frame>>(1);
  {
    std::lock_guard lock(waitMu_);
    // Registered before the write, because the reply may be read on the supervision task before
    // WriteAll returns.
    waiters_[id] = waiter{ch, conn.get()};
  }
  // Removes the waiter on each way out, exceptions included; after a delivered reply the entry is
  // already gone and the erase does nothing.
  struct Forget {
    Client* c;
    std::uint32_t id;
    ~Forget() {
      std::lock_guard lock(c->waitMu_);
      c->waiters_.erase(id);
    }
  } forget{this, id};

  if (!quiet) logRaw("tx", fmt::format("{} {}", FlagName(flag), CmdName(cmd)), raw, cmd);
  if (auto written = conn->WriteAll(raw, timing_.writeTimeout); !written) {
    conn->Close();  // the supervision task sees the read fail and reconnects
    const util::Error& cause = written.error();
    return {{}, util::Error::Wrap(fmt::format("не удалось отправить команду: {}", cause.Message()), cause)};
  }
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultTimeout;
  std::optional<Frame> reply = ch->ReceiveFor(timeout, stop);
  // An empty result can mean a closed channel or a missing answer; Closed tells a lost connection
  // from a silent controller.
  if (!reply && ch->Closed()) {
    return {{}, util::Error(fmt::format("соединение с контроллером закрыто до ответа на команду 0x{:02X}", cmd))};
  }
  if (!reply) {
    return {{},
            util::Error(
                fmt::format("контроллер не ответил на команду 0x{:02X} за {}", cmd, util::FormatDuration(timeout)))};
  }
  if (reply->IsErr()) {
    // Built before the frame is moved out; the caller gets the refusing frame as well as the
    // error.
    util::Error refused = PLCError(cmd, reply->ErrNum()).ToError();
    return {std::move(*reply), std::move(refused)};
  }
  return {std::move(*reply), std::nullopt};
}

Client::Reply Client::Request(std::uint8_t flag, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                              std::chrono::nanoseconds timeout) {
  Reply r = request(flag, cmd, payload, timeout, false);
  // Only DALI commands refused for a bus that is down go on to the repeat. It calls request, not
  // Request, so there is a single repeat; if raising the bus fails, the first refusal is returned.
  // The request lock is free between the steps, so another thread's request may run in between.
  if (!r.error || cmd < kCmdDaliFirst || cmd > kCmdDaliLast || !IsBusDown(*r.error)) return r;
  logf("info", "Шина DALI не поднята (0x46) — поднимаю и повторяю {}", CmdName(cmd));
  Reply enabled = request(kFlagSet, kCmdDaliInputMode, kEnableBusPayload, kEnableBusTimeout, false);
  if (enabled.error) return r;
  return request(flag, cmd, payload, timeout, false);
}

// A momentary answer: the lock may be taken as soon as this returns. It is also true during a
// probe or while a new connection is being announced.
bool Client::busy() {
  if (!reqMu_.try_lock()) return true;
  reqMu_.unlock();
  return false;
}

void Client::pingLoop(std::stop_token stop, ConnPtr conn) {
  while (util::SleepFor(timing_.pingPeriod, stop)) {
    // Taking the request lock without waiting is the busy test: a request
    // in progress is left alone and this tick skipped.
    std::unique_lock lock(reqMu_, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    Reply r = exchange(conn, kFlagGet, kCmdUptime, {}, timing_.pingTimeout, true, stop);
    lock.unlock();
    // Checked before the reply is judged, so a wait cut short by a stop is not taken for a dead
    // link.
    if (stop.stop_requested()) return;
    // A refusal is still an answer: the link is alive.
    if (r.error && r.error->Find<PLCError>() == nullptr) {
      // Makes the blocked read in readLoop fail, after which the supervision task reconnects.
      conn->Close();
      return;
    }
  }
}

}  // namespace sqi
