// Connecting to a controller and probing its bus.
#include <fmt/format.h>

#include "sqi/errors.h"
#include "sqi/protocol.h"
#include "util/clock.h"
#include "util/task_group.h"
#include "web/server.h"

namespace web {

void Server::connectTo(const std::string& addr) {
  model_.reset();
  cli_->Connect(addr);
  markDirty();
  tasks_.Spawn("afterConnect", [this, addr](std::stop_token stop) { afterConnect(stop, addr); });
}

void Server::afterConnect(std::stop_token stop, const std::string& addr) {
  auto deadline = std::chrono::steady_clock::now() + opts_.connectWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto st = cli_->Status();
    // A connect to another address replaced this one and waits and probes itself.
    if (st.Addr != addr) return;
    if (st.Connected) break;
    if (!st.Enabled) return;  // Disconnect; only it clears the flag
    if (!util::SleepFor(opts_.connectPoll, stop)) return;
  }
  // The wait may have ended at the deadline just as another connect came up.
  if (auto st = cli_->Status(); !st.Connected || st.Addr != addr) return;
  probeBus(false);
  markDirty();
}

void Server::probeBus(bool withCount) {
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
  model_.setBus(std::move(bus));
  markDirty();
}

}  // namespace web
