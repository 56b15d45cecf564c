/*
 * Tries the host as an address literal first and only then hands the blocking lookup to a detached
 * thread. Caller and thread share one Lookup, and whoever takes its mutex first settles who owns
 * the address list: the thread publishes it with done, or frees it itself when abandoned was set
 * before.
 */
#include "sqi/resolve.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace sqi::detail {
namespace {

// What the helper thread and the waiting dial share.
struct Lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;         // guarded by mu
  bool abandoned = false;    // guarded by mu: the dial no longer waits
  int rc = 0;                // guarded by mu
  addrinfo* list = nullptr;  // guarded by mu
};

util::Error lookupError(const std::string& host, std::string_view why) {
  return util::Error(fmt::format("не удалось найти узел {}: {}", host, why));
}

addrinfo tcpHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  return hints;
}

}  // namespace

util::Result<AddrList> Resolve(const std::string& host, const std::string& port,
                               std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  addrinfo* list = nullptr;
  addrinfo literal = tcpHints(AI_NUMERICHOST);
  int numeric = ::getaddrinfo(host.c_str(), port.c_str(), &literal, &list);
  if (numeric == 0) return AddrList(list);
  // EAI_NONAME is how AI_NUMERICHOST reports text that is not a literal, so it alone leads on to
  // the real lookup.
  if (numeric != EAI_NONAME) return util::Fail(lookupError(host, ::gai_strerror(numeric)));

  auto state = std::make_shared<Lookup>();
  try {
    // Everything is captured by value because the thread can outlive this call and the caller's
    // strings.
    std::thread([state, host, port] {
      addrinfo hints = tcpHints(0);
      addrinfo* found = nullptr;
      int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
      std::lock_guard lock(state->mu);
      if (state->abandoned) {
        if (rc == 0) ::freeaddrinfo(found);
        return;
      }
      state->done = true;
      state->rc = rc;
      state->list = found;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return util::Fail(lookupError(host, e.what()));
  }

  std::unique_lock lock(state->mu);
  // wait_until returns the predicate's value, so a result that is ready when the deadline or stop
  // hits is still used.
  if (!state->cv.wait_until(lock, stop, deadline, [&] { return state->done; })) {
    state->abandoned = true;
    if (stop.stop_requested()) return util::Fail("подключение отменено");
    return util::Fail(lookupError(host, "время ожидания истекло"));
  }
  if (state->rc != 0) return util::Fail(lookupError(host, ::gai_strerror(state->rc)));
  // Leaves null in the shared record, so the list has a single owner.
  return AddrList(std::exchange(state->list, nullptr));
}

}  // namespace sqi::detail
