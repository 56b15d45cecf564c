/*
 * Frames a message once and offers the shared string to each subscriber's bounded queue without
 * waiting. A subscriber that cannot take it is marked, and its next write appends a whole state
 * after the queued messages. Ordered sends and that catch-up both hold the order lock, so reading
 * a state and placing it in the stream is one step.
 */
#include "web/state/hub.h"

#include "util/json.h"

namespace web {

std::string encodeMessage(std::string_view type, std::string_view dataJson) {
  util::JsonWriter w(false, dataJson.size() + 32);
  w.BeginObject().Key("type").String(type).Key("data").Raw(dataJson).EndObject();
  return w.Take();
}

Encoded frameMessage(std::string_view type, std::string_view dataJson) {
  return std::make_shared<const std::string>(sseEvent(encodeMessage(type, dataJson)));
}

std::string sseEvent(std::string_view messageJson) {
  std::string out;
  // The 8 extra bytes are the six of the prefix and the two newlines.
  out.reserve(messageJson.size() + 8);
  out += "data: ";
  out += messageJson;
  out += "\n\n";
  return out;
}

std::optional<std::string> hub::Subscriber::nextWrite(std::chrono::nanoseconds timeout, std::stop_token stop,
                                                      const std::function<std::string()>& catchUp) {
  auto first = queue_.ReceiveFor(timeout, std::move(stop));
  if (!first) return std::nullopt;
  taken(*first);
  std::string out = **first;
  takeQueued(out);
  // The mark is cleared before the state is read, so an overflow during catchUp sets it again for
  // the next call.
  if (missed_.exchange(false)) {
    // What was queued before the catch-up is read is older than it, so it goes first.
    std::lock_guard inOrder(*order_);
    takeQueued(out);
    out += catchUp();
  }
  return out;
}

void hub::Subscriber::takeQueued(std::string& out) {
  while (auto next = queue_.TryReceive()) {
    taken(*next);
    out += **next;
  }
}

// Only send offers, under the hub's mutex, so the check and the count agree.
bool hub::Subscriber::offer(const Encoded& event, bool reserved) {
  auto size = event->size();
  auto held = bytes_.load();
  bool room = reserved || queue_.Size() < kStreamQueue - kStreamQueueReserved;
  // An unreserved message needs fewer than 48 queued (64 - 16). With 2,000,000 bytes held, one of
  // 200,000 is refused, as the sum passes 2,097,152.
  if (room && (held == 0 || held + size <= kStreamQueueBytes)) {
    // Counted before sending, because the reader may take the message and subtract its size at
    // once, which would wrap the unsigned total.
    bytes_ += size;
    if (queue_.TrySend(event)) return true;
    bytes_ -= size;
  }
  missed_ = true;
  return false;
}

std::pair<std::shared_ptr<hub::Subscriber>, std::function<void()>> hub::subscribe() {
  auto q = std::make_shared<Subscriber>(order_);
  int id;
  {
    std::lock_guard lock(t_->mu);
    id = ++t_->next;
    t_->subs.emplace(id, q);
  }
  std::weak_ptr<Table> weak = t_;
  auto unsubscribe = [weak, id] {
    auto t = weak.lock();
    if (!t) return;
    std::lock_guard lock(t->mu);
    auto it = t->subs.find(id);
    if (it == t->subs.end()) return;
    // The stream may still own the Subscriber, so erasing the table entry alone would not close
    // its queue.
    it->second->queue_.Close();
    t->subs.erase(it);
  };
  return {q, unsubscribe};
}

void hub::send(Encoded event, bool reserved) {
  std::lock_guard lock(t_->mu);
  for (auto& [id, q] : t_->subs) q->offer(event, reserved);
}

void hub::send(std::string_view type, std::string_view dataJson) {
  send(frameMessage(type, dataJson), type == "job" || type == "toast");
}

void hub::sendInOrder(const std::function<Encoded()>& read, bool reserved) {
  std::lock_guard inOrder(*order_);
  // read runs with the order lock held, so it must not call sendInOrder itself: the mutex is not
  // recursive.
  send(read(), reserved);
}

std::size_t hub::count() const {
  std::lock_guard lock(t_->mu);
  return t_->subs.size();
}

}  // namespace web
