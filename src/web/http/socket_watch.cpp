/*
 * Runs one thread that sleeps in epoll_wait over watched streams, lingering sockets and an
 * eventfd. Watch and Linger store an entry under a fresh id and give epoll the same id, by which
 * run finds the entry of an event. For a stream the thread only requests a stop and the descriptor
 * stays with the caller; a lingering socket is drained and closed here. A write to the eventfd
 * wakes the thread for a new deadline or for shutdown.
 */
#include "web/http/socket_watch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/would_block.h"

namespace web {
namespace {

// Refused sockets drained at once; beyond this a refused socket is closed
// right after its answer, as a flood must not grow the table without end.
constexpr std::size_t kMaxLingering = 1024;

}  // namespace

SocketWatch::SocketWatch() {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd_ >= 0 && wakeFd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // ids start at 1
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  }
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SocketWatch::~SocketWatch() {
  // The stop is requested before the wake-up, so the loop sees it once the wait returns. The join
  // comes before the closes, as run uses the entries and both descriptors until it ends.
  thread_.request_stop();
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  for (auto& [id, e] : entries_) {
    if (e.closeBy) ::close(e.fd);
  }
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::uint64_t SocketWatch::Watch(int fd, std::stop_source ended) {
  // Held across both the epoll registration and the insert, so run cannot look up the id of an
  // early event before its entry exists.
  std::lock_guard lock(mu_);
  // Ids are not reused as descriptor numbers are, so a late event of a removed entry cannot hit a
  // newer socket.
  auto id = ++next_;
  epoll_event ev{};
  ev.events = EPOLLRDHUP;  // hang-up and errors are always reported
  ev.data.u64 = id;
  // Without the watch the stream still ends at its next write.
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0) entries_.emplace(id, Entry{fd, std::move(ended), {}});
  // Returned even when registration failed; Unwatch then finds no entry and does nothing.
  return id;
}

void SocketWatch::Unwatch(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  entries_.erase(it);
}

void SocketWatch::Linger(int fd, std::chrono::milliseconds atMost) {
  {
    std::lock_guard lock(mu_);
    auto id = ++next_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    if (lingering_ < kMaxLingering && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0) {
      entries_.emplace(id, Entry{fd, std::nullopt, Clock::now() + atMost});
      ++lingering_;
      // Marks that the table now owns the socket; otherwise it is closed below, outside the lock.
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // The thread may sleep without a deadline; this one is new.
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

// The id must name a lingering entry: the lookup is not checked, and the count drops by one.
void SocketWatch::closeLingering(std::uint64_t id) {
  auto it = entries_.find(id);
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  ::close(it->second.fd);
  entries_.erase(it);
  --lingering_;
}

int SocketWatch::timeoutMs() {
  std::optional<Clock::time_point> first;
  for (const auto& [id, e] : entries_) {
    if (e.closeBy && (!first || *e.closeBy < *first)) first = e.closeBy;
  }
  if (!first) return -1;
  // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline. A passed
  // deadline gives 0, as -1 would mean waiting without limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

void SocketWatch::run(std::stop_token stop) {
  std::vector<epoll_event> events(64);
  int timeout = -1;
  while (!stop.stop_requested()) {
    int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeout);
    // After an interrupted wait n is -1, so the event loop is skipped but the deadlines are still
    // checked.
    if (n < 0 && errno != EINTR) return;
    std::vector<std::stop_source> hungUp;
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; ++i) {
        auto id = events[i].data.u64;
        if (id == 0) {
          // Reading resets the eventfd's counter; left unread, it would make every later wait
          // return at once.
          std::uint64_t count;
          (void)!::read(wakeFd_, &count, sizeof count);
          continue;
        }
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;  // unwatched after the wait returned
        if (it->second.ended) {
          // The copy shares its stop state with the entry's source, so it still works after the
          // entry is erased. The socket leaves epoll because a hang-up would be reported again on
          // each wait.
          hungUp.push_back(*it->second.ended);
          ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
          entries_.erase(it);
          continue;
        }
        char sink[4096];
        ssize_t got;
        while ((got = ::recv(it->second.fd, sink, sizeof sink, 0)) > 0) {
        }
        // A result of 0 is the peer's close. Would-block only means that nothing is waiting now,
        // so the socket stays until more comes or its time is up.
        bool open = got < 0 && (util::WouldBlock(errno) || errno == EINTR);
        if (!open || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) closeLingering(id);
      }
      auto now = Clock::now();
      // Collected first, because closeLingering erases from the map this loop walks.
      std::vector<std::uint64_t> due;
      for (const auto& [id, e] : entries_) {
        if (e.closeBy && *e.closeBy <= now) due.push_back(id);
      }
      for (auto id : due) closeLingering(id);
      // Computed anew each round, so an entry that Linger just added is counted after its wake-up.
      timeout = timeoutMs();
    }
    // Outside the lock: a stop wakes the stream's thread, which may Unwatch.
    for (auto& ended : hungUp) ended.request_stop();
  }
}

}  // namespace web
