// Connecting to a controller and probing its bus.
#include <fmt/format.h>

#include "sqi/errors.h"
#include "sqi/protocol.h"
#include "util/clock.h"
#include "web/core/core.h"

namespace web {

void Core::connectTo(const std::string& addr) {
  model_.reset();
  cli_->Connect(addr);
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
  bool spawned = tasks_.Spawn("busProbe", [this](std::stop_token) {
    probeBus(true);
    counting_.store(false);
    live_.toast("info", "Опрос шины выполнен");
  });
  if (!spawned) counting_.store(false);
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
  bus.CheckedAt = util::Clock(std::chrono::system_clock::now());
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
  if (bus.IsDali) {
    auto ready = cli_->GroupEna(0);
    bus.ReadyKnown = true;
    bus.Ready = ready.has_value();
    if (!ready) cli_->Info(fmt::format("Шина DALI не отвечает: {}", ready.error().Message()));
  }
  if (bus.IsDali && withCount) {
    cli_->Info(fmt::format("Опрос шины: ПЛК обойдёт все {} адреса, светильники мигнут и погаснут", kUnits));
    if (auto count = cli_->DaliCount()) {
      bus.Count = *count;
      bus.CountKnown = true;
      cli_->Info(fmt::format("На шине DALI отвечает светильников: {}", *count));
    } else {
      cli_->Info(fmt::format("Не удалось опросить шину: {}", count.error().Message()));
    }
  } else if (bus.ModeKnown && !bus.IsDali) {
    cli_->Info(fmt::format("Вход {} в режиме «{}» — шина DALI не поднята", kDaliInput + 1,
                           sqi::PortModeName(static_cast<std::uint8_t>(bus.Mode))));
  }
  if (cli_->Addr() != addr) return;
  model_.setBus(std::move(bus));
  live_.markDirty();
}

}  // namespace web
