// The units waiting to blink for identification and the one blinking now,
// for the one task that blinks them one after another. Asking again for a
// unit that waits or blinks joins that blink: a second read of its level
// mid-blink would leave the lamp dark. So the bus carries one blink at a
// time and one task does it, however many are asked for.
//
// Thread-safety: every operation takes mu_ for its whole run and calls
// nothing else while holding it.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace web {

class IdentifyQueue {
 public:
  // A unit of the controller at a link address.
  struct Entry {
    int unit = 0;
    std::string addr;
    bool operator==(const Entry&) const = default;
  };

  // Queues e unless it waits or blinks already; true when no task blinks
  // and the caller must start one.
  bool add(Entry e);
  // For the blinking task: the blink before is over; the next entry, or
  // none when the queue is empty, and the task then counts as ended.
  std::optional<Entry> next();

 private:
  std::mutex mu_;
  std::deque<Entry> waiting_;      // guarded by mu_
  std::optional<Entry> blinking_;  // guarded by mu_
  bool working_ = false;           // guarded by mu_: a task blinks or is being started
};

}  // namespace web
