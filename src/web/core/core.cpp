#include "web/core/core.h"

#include "util/json.h"

namespace web {

std::shared_ptr<Core> Core::New(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver,
                                std::string built, Options options) {
  return std::shared_ptr<Core>(new Core(std::move(cli), std::move(st), std::move(ver), std::move(built), options));
}

Core::Core(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver, std::string built,
           Options options)
    : cli_(std::move(cli)), st_(std::move(st)), ver_(std::move(ver)), built_(std::move(built)), opts_(options) {}

Core::~Core() { Stop(); }

void Core::Stop() { tasks_.StopAndJoin(); }

bool Core::spawn(std::string name, std::function<void(std::stop_token)> body) {
  return tasks_.Spawn(std::move(name), std::move(body));
}

void Core::Start() {
  if (started_.exchange(true)) return;
  // Subscribed here rather than in the tasks, so nothing logged or sent
  // after Start returns is missed.
  auto [logQueue, logCancel] = cli_->Subscribe();
  auto [eventQueue, eventCancel] = cli_->SubscribeEvents();
  auto [connQueue, connCancel] = cli_->SubscribeConnections();
  tasks_.Spawn("pumpLog", [this, q = logQueue, c = logCancel](std::stop_token s) { pumpLog(s, q, c); });
  tasks_.Spawn("pumpEvents", [this, q = eventQueue, c = eventCancel](std::stop_token s) { pumpEvents(s, q, c); });
  tasks_.Spawn("pumpState", [this](std::stop_token s) { pumpState(s); });
  tasks_.Spawn("verifyLoop", [this](std::stop_token s) { verifyLoop(s); });
  tasks_.Spawn("probeConnections",
               [this, q = connQueue, c = connCancel](std::stop_token s) { probeConnections(s, q, c); });
  tasks_.Spawn("retrySaves", [this](std::stop_token s) { retrySaves(s); });
  auto ctrl = st_->Controller();
  if (ctrl.AutoConnect && !ctrl.Addr().empty()) connectTo(ctrl.Addr());
}

Snapshot Core::snapshot() const {
  // The stored tables are read before the model lock is taken.
  std::string addr = cli_->Addr();
  auto lamps = st_->Lamps(addr);
  auto groups = st_->Groups(addr);
  auto switches = st_->Switches(addr);
  Snapshot s;
  s.SaveError = saveError();
  // Everything with a lock of its own is read before the model lock, so
  // the model lock stays innermost.
  s.Status = cli_->Status();
  s.Job = jobs_.snapshot();
  s.ConfigPath = st_->Path();
  s.Controller = st_->Controller();
  s.PasswordSet = !st_->PasswordHash().empty();
  s.Version = ver_;
  s.BuildTime = built_;
  model_.read([&](const model::Data& d) {
    s.Bus = d.bus;
    s.Units = d.units;
    s.Groups = d.groups;
    s.Switches = d.switches;
    return 0;
  });
  mergeStored(s, lamps, groups, switches);
  return s;
}

std::string Core::encodeSnapshot(const Snapshot& s) const {
  util::JsonWriter w(false, kSnapshotReserve);
  encoder_.write(w, s);
  return w.Take();
}

std::string Core::encodeStateEvent(const Snapshot& s) const {
  util::JsonWriter w(false, kSnapshotReserve);
  w.BeginObject().Key("type").String("state").Key("data");
  encoder_.write(w, s);
  w.EndObject();
  return sseEvent(w.View());
}

void Core::pushState() { hub_.send(std::make_shared<const std::string>(encodeStateEvent(snapshot()))); }

void Core::pushJob() {
  util::JsonWriter w;
  if (auto job = jobs_.snapshot()) {
    writeJobState(w, *job);
  } else {
    w.Null();
  }
  hub_.send("job", w.View());
}

void Core::toast(std::string_view kind, std::string_view text) {
  util::JsonWriter w;
  w.BeginObject().Key("kind").String(kind).Key("text").String(text).EndObject();
  hub_.send("toast", w.View());
}

// The address is taken here, on the event pump: the verification loop may
// only get to a request after the link was pointed elsewhere.
void Core::scheduleVerifyUnit(int unit) {
  if (unit >= 0 && unit < kUnits) verify_.TrySend(verifyReq{-1, unit, -1, cli_->Addr()});
}

void Core::scheduleVerifyGroup(int group) {
  if (group >= 0 && group < kGroups) verify_.TrySend(verifyReq{group, -1, -1, cli_->Addr()});
}

void Core::scheduleGroupsRead(int unit) {
  if (unit >= 0 && unit < kUnits) verify_.TrySend(verifyReq{-1, -1, unit, cli_->Addr()});
}

}  // namespace web
