#include "web/server.h"

#include <algorithm>
#include <limits>

#include "util/json.h"
#include "util/text.h"
#include "web/http/respond.h"

namespace web {

std::shared_ptr<Server> Server::NewServer(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st,
                                          std::string ver, std::string built, Options options) {
  return std::shared_ptr<Server>(new Server(std::move(cli), std::move(st), std::move(ver), std::move(built), options));
}

Server::Server(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver, std::string built,
               Options options)
    : cli_(std::move(cli)), st_(std::move(st)), ver_(std::move(ver)), built_(std::move(built)), opts_(options) {
  routes();
}

Server::~Server() { Stop(); }

void Server::Stop() { tasks_.StopAndJoin(); }

void Server::route(std::string_view pattern, method handler) {
  mux_.Handle(pattern, [this, handler](httplib::Response& w, const Request& r) { (this->*handler)(w, r); });
}

void Server::routes() {
  route("GET /", &Server::hPage);
  route("GET /api/state", &Server::hState);
  route("GET /api/log", &Server::hLog);
  route("GET /api/stream", &Server::hStream);
  route("POST /api/connect", &Server::hConnect);
  route("POST /api/disconnect", &Server::hDisconnect);
  route("POST /api/bus/probe", &Server::hBusProbe);
  route("POST /api/bus/enable", &Server::hBusEnable);
  route("POST /api/unit/{n}/power", &Server::hUnitPower);
  route("POST /api/unit/{n}/level", &Server::hUnitLevel);
  route("POST /api/unit/{n}/identify", &Server::hUnitIdentify);
  route("POST /api/unit/{n}/name", &Server::hUnitName);
  route("POST /api/names", &Server::hNames);
  route("POST /api/group/{n}/power", &Server::hGroupPower);
  route("POST /api/group/{n}/level", &Server::hGroupLevel);
  route("POST /api/group/{n}/name", &Server::hGroupName);
  route("POST /api/switch/{n}/bind", &Server::hSwitchBind);
  route("POST /api/switch/{n}/unbind", &Server::hSwitchUnbind);
  route("POST /api/switch/{n}/name", &Server::hSwitchName);
  route("POST /api/job/cancel", &Server::hJobCancel);
  route("POST /api/scan", &Server::hScan);
  route("POST /api/unit/{n}/read", &Server::hUnitRead);
  route("POST /api/apply", &Server::hApply);
  route("POST /api/unit/{n}/group", &Server::hUnitGroup);
  route("POST /api/bus/reinit", &Server::hBusReinit);
  route("POST /api/switches/scan", &Server::hSwitchScan);
  route("POST /api/refresh", &Server::hRefresh);
  route("POST /api/all", &Server::hAll);
}

void Server::Start() {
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

bool Server::requireConn(httplib::Response& w) {
  if (cli_->Status().Connected) return true;
  fail(w, 409, "нет соединения с контроллером");
  return false;
}

void Server::ok(httplib::Response& w, const util::Status& result) {
  if (!result) {
    fail(w, 502, "{}", result.error().Message());
    return;
  }
  markDirty();
  writeOk(w);
}

Snapshot Server::snapshot() const {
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

std::string Server::encodeSnapshot(const Snapshot& s) const {
  util::JsonWriter w(false, kSnapshotReserve);
  encoder_.write(w, s);
  return w.Take();
}

std::string Server::encodeStateEvent(const Snapshot& s) const {
  util::JsonWriter w(false, kSnapshotReserve);
  w.BeginObject().Key("type").String("state").Key("data");
  encoder_.write(w, s);
  w.EndObject();
  return sseEvent(w.View());
}

void Server::pushState() { hub_.send(std::make_shared<const std::string>(encodeStateEvent(snapshot()))); }

void Server::pushJob() {
  util::JsonWriter w;
  if (auto job = jobs_.snapshot()) {
    writeJobState(w, *job);
  } else {
    w.Null();
  }
  hub_.send("job", w.View());
}

void Server::toast(std::string_view kind, std::string_view text) {
  util::JsonWriter w;
  w.BeginObject().Key("kind").String(kind).Key("text").String(text).EndObject();
  hub_.send("toast", w.View());
}

void Server::hState(httplib::Response& w, const Request&) { writeJSON(w, encodeSnapshot(snapshot())); }

void Server::hLog(httplib::Response& w, const Request& r) {
  constexpr int kDefaultLog = 300;
  int n = kDefaultLog;
  std::string text = r.http.get_param_value("n");
  // The query decoding reads "+" as a space; at the front it can only be the sign.
  if (text.starts_with(' ')) text[0] = '+';
  if (auto parsed = util::ParseDecimal(text); parsed && *parsed > 0) {
    n = static_cast<int>(std::min<std::int64_t>(*parsed, std::numeric_limits<int>::max()));
  }
  auto entries = cli_->Log(n);
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += sqi::EncodeLogEntry(entries[i]);
  }
  out += ']';
  writeJSON(w, std::move(out));
}

void Server::hJobCancel(httplib::Response& w, const Request&) {
  if (!jobs_.stop()) {
    fail(w, 409, "нечего отменять");
    return;
  }
  cli_->Info("Операция отменена пользователем");
  writeOk(w);
}

// The address is taken here, on the event pump: the verification loop may
// only get to a request after the link was pointed elsewhere.
void Server::scheduleVerifyUnit(int unit) {
  if (unit >= 0 && unit < kUnits) verify_.TrySend(verifyReq{-1, unit, -1, cli_->Addr()});
}

void Server::scheduleVerifyGroup(int group) {
  if (group >= 0 && group < kGroups) verify_.TrySend(verifyReq{group, -1, -1, cli_->Addr()});
}

void Server::scheduleGroupsRead(int unit) {
  if (unit >= 0 && unit < kUnits) verify_.TrySend(verifyReq{-1, -1, unit, cli_->Addr()});
}

}  // namespace web
