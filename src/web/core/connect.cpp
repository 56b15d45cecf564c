// Connecting to a controller and probing its bus.
#include <fmt/format.h>

#include "sqi/errors.h"
#include "sqi/protocol.h"
#include "util/clock.h"
#include "web/core/core.h"

namespace web {
namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Core::connectTo(const std::string& addr) {
  model_.reset();
  cli_->Connect(addr);
  live_.markDirty();
}

void Core::chooseController(const store::Controller& ctrl) {
  saves_.noteSave(st_->SetController(ctrl.Host, ctrl.Port, ctrl.AutoConnect));
  connectTo(ctrl.Addr());
}

void Core::disconnect() {
  cli_->Disconnect();
  cli_->Info("Отключено по команде пользователя");
  live_.markDirty();
}

// A controller that restarted may come back with its bus down, so every
// connection is probed, not only the first after a connect request.
void Core::probeConnections(std::stop_token stop, std::shared_ptr<sqi::ConnQueue> queue, sqi::CancelFunc cancel) {
  while (auto addr = queue->Receive(stop)) {
    // Connections that came up during the last probe need one probe, of the latest.
    while (auto later = queue->TryReceive()) addr = std::move(later);
    // A connect to another address since: its own connection is probed.
    if (cli_->Addr() != *addr) continue;
    // Lamps a job left changed go back first: the building's light matters more than the probe.
    putBacks_.onConnection(*addr);
    probeBus(false);
  }
  cancel();
}

void Core::countBus() {
  // A count can take the controller a minute and more; the caller does not
  // wait. One asked for while a count runs joins it: that count's record and
  // toast serve both, and the bus is not walked again.
  if (counting_.exchange(true)) return;
  model_.setCountingSince(nowMs());
  live_.markDirty();
  bool spawned = tasks_.Spawn("busProbe", [this](std::stop_token) {
    probeBus(true);
    model_.setCountingSince(0);
    live_.markDirty();
    counting_.store(false);
    live_.toast("info", "Опрос шины выполнен");
  });
  if (!spawned) {
    counting_.store(false);
    model_.setCountingSince(0);
  }
}

util::Status Core::enableBus() {
  if (auto enabled = cli_->EnableDaliBus(true); !enabled) return enabled;
  cli_->Info("Вход 16 переведён в режим DALI, ШИМ-канал 1 ушёл под линию TX");
  tasks_.Spawn("busProbe", [this](std::stop_token) { probeBus(false); });
  return {};
}

void Core::probeBus(bool withCount) {
  // The record is of the controller the probe started on, or of none.
  const std::string addr = cli_->Addr();
  auto pin = cli_->PinTo(addr);
  BusState bus;
  bus.CheckedAt = util::DayClock(std::chrono::system_clock::now());
  if (auto fw = cli_->FirmwareVersion()) bus.Firmware = fw->String();
  if (auto serial = cli_->Serial()) bus.Serial = *serial;
  if (auto uptime = cli_->Uptime()) bus.Uptime = *uptime;
  if (auto mode = cli_->PortMode(kDaliInput)) {
    bus.ModeKnown = true;
    bus.Mode = *mode;
    bus.IsDali = *mode == sqi::kModeDali;
  }
  // A probe without a count keeps the last one.
  auto last = model_.bus();
  bus.Count = last.Count;
  bus.CountKnown = last.CountKnown;
  bus.CountingSince = last.CountingSince;
  if (bus.IsDali) {
    auto ready = cli_->GroupEna(0);
    bus.ReadyKnown = true;
    bus.Ready = ready.has_value();
    if (!ready) cli_->Info(fmt::format("Шина DALI не отвечает: {}", ready.error().Message()));
  }
  bool counted = false;
  if (bus.IsDali && withCount) {
    cli_->Info(fmt::format("Опрос шины: ПЛК обойдёт все {} адреса, светильники мигнут и погаснут", kUnits));
    if (auto count = cli_->DaliCount()) {
      bus.Count = *count;
      bus.CountKnown = true;
      counted = true;
      cli_->Info(fmt::format("На шине DALI отвечает светильников: {}", *count));
    } else {
      cli_->Info(fmt::format("Не удалось опросить шину: {}", count.error().Message()));
    }
  } else if (bus.ModeKnown && !bus.IsDali) {
    cli_->Info(fmt::format("Вход {} в режиме «{}» — шина DALI не поднята", kDaliInput + 1,
                           sqi::PortModeName(static_cast<std::uint8_t>(bus.Mode))));
  }
  if (cli_->Addr() != addr) return;
  // The units of a count, and those of a bus first seen, are found without a second request.
  const bool find = opts_.findLamps && (counted || (!withCount && bus.Ready && facts_.presentUnits(addr).empty()));
  // A search of its own says it runs as a count does; one beside a running count leaves the count's mark.
  const bool ownMark = find && !withCount && bus.CountingSince == 0;
  model_.setBus(std::move(bus));
  live_.markDirty();
  if (ownMark) model_.setCountingSince(nowMs());
  if (find) findLamps(addr);
  if (ownMark) model_.setCountingSince(0);
  live_.markDirty();
}

void Core::findLamps(const std::string& addr) {
  cli_->Info(fmt::format("Ищем, какие из {} адресов отвечают: по запросу на адрес, около 3 с", kUnits));
  int found = 0;
  for (int unit = 0; unit < kUnits; ++unit) {
    if (cli_->Addr() != addr) return;
    auto level = cli_->UnitRealLevel(unit);
    if (level || sqi::IsNoAnswer(level.error())) {
      model_.setUnitPresence(unit, level.has_value());
      found += level.has_value();
      // The level a lamp reports is what it shows: a lamp at 0 is dark. 255 says nothing.
      if (level && *level != 255) model_.setUnitReal(unit, *level, *level > 0, false);
    } else if (sqi::IsBusDown(level.error()) || !cli_->Status().Connected) {
      return;
    }
    // The page sees the lamps appear as the search goes.
    if (unit % 16 == 15) live_.markDirty();
  }
  cli_->Info(fmt::format("Ответили на шине: {} из {} адресов", found, kUnits));
}

}  // namespace web
