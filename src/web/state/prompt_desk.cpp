#include "web/state/prompt_desk.h"

namespace web {

std::stop_token PromptDesk::open(std::string_view kind, int item) {
  std::lock_guard lock(mu_);
  kind_ = kind;
  item_ = item;
  answer_.reset();
  answered_ = std::stop_source();
  return answered_.get_token();
}

std::optional<PromptAnswer> PromptDesk::close() {
  std::lock_guard lock(mu_);
  item_.reset();
  auto left = std::move(answer_);
  answer_.reset();
  return left;
}

PromptDesk::Outcome PromptDesk::answer(std::string_view kind, int item, PromptAnswer a,
                                       const std::function<bool()>& accept) {
  std::stop_source answered;
  {
    std::lock_guard lock(mu_);
    if (kind_ != kind || item_ != item || answer_) return Outcome::NotWaiting;
    if (accept && !accept()) return Outcome::Refused;
    answer_ = std::move(a);
    answered = answered_;
  }
  cv_.notify_all();
  // Raised outside the lock: its callbacks run here and may take other locks.
  answered.request_stop();
  return Outcome::Taken;
}

std::optional<PromptAnswer> PromptDesk::wait(std::chrono::milliseconds timeout, std::stop_token ends) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, ends, timeout, [&] { return answer_.has_value(); });
  auto taken = std::move(answer_);
  answer_.reset();
  // Taken once, or given up: the item waits no more for another answer.
  if (taken || ends.stop_requested()) item_.reset();
  return taken;
}

}  // namespace web
