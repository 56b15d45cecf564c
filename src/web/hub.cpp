/*
 * Encodes a message once and offers the same shared string to each subscriber's queue in turn,
 * under one lock. The send that takes a type builds the envelope, frames it and passes it to the
 * other send; subscribe adds a queue, and the closure it returns closes that queue and takes it
 * out.
 */
#include "web/hub.h"

#include "util/json.h"

namespace web {

std::string encodeMessage(std::string_view type, std::string_view dataJson) {
  util::JsonWriter w(false, dataJson.size() + 32);
  w.BeginObject().Key("type").String(type).Key("data").Raw(dataJson).EndObject();
  return w.Take();
}

// messageJson must hold no raw line break, which would cut the data field short.
std::string sseEvent(std::string_view messageJson) {
  std::string out;
  out.reserve(messageJson.size() + 8);
  out += "data: ";
  out += messageJson;
  out += "\n\n";
  return out;
}

std::pair<std::shared_ptr<hub::Queue>, std::function<void()>> hub::subscribe() {
  auto q = std::make_shared<Queue>(kStreamQueue);
  int id;
  {
    std::lock_guard lock(t_->mu);
    id = ++t_->next;
    t_->subs.emplace(id, q);
  }
  std::weak_ptr<table> weak = t_;
  auto unsubscribe = [weak, id] {
    auto t = weak.lock();
    if (!t) return;
    std::lock_guard lock(t->mu);
    auto it = t->subs.find(id);
    if (it == t->subs.end()) return;
    it->second->Close();
    t->subs.erase(it);
  };
  return {q, unsubscribe};
}

void hub::send(Encoded event) {
  std::lock_guard lock(t_->mu);
  for (auto& [id, q] : t_->subs) q->TrySend(event);
}

void hub::send(std::string_view type, std::string_view dataJson) {
  send(std::make_shared<const std::string>(sseEvent(encodeMessage(type, dataJson))));
}

std::size_t hub::count() const {
  std::lock_guard lock(t_->mu);
  return t_->subs.size();
}

}  // namespace web
