// rux-dali-sim: the controller simulator as a process, for the demo and for
// tests in other languages. Parse, start, print where it listens, wait for
// SIGINT or SIGTERM, stop.
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"
#include "util/text.h"

namespace {

// Printed to stdout for -h and to stderr after a bad command line. The defaults quoted for
// -listen, -count-time and -reinit-time are set in parse, so change both together.
constexpr const char* kUsage = R"(Использование: rux-dali-sim [параметры]
Симулятор контроллера DALI для демонстрации и тестов.

  -listen АДРЕС       адрес протокола контроллера (по умолчанию 127.0.0.1:1824)
  -control АДРЕС      адрес управляющего интерфейса (по умолчанию выключен)
  -units СПИСОК       светильники на шине: число N (адреса 0..N-1) или
                      список адресов 0..63 вида 0,3,5-9 (по умолчанию 8)
  -seed N             порядок раздачи адресов при переадресации (по умолчанию 1)
  -readdress-to СПИСОК
                      адреса, которые раздаёт переадресация, по порядку, вида
                      0-2,5 (по умолчанию 0..N-1)
  -count-time ВРЕМЯ   длительность опроса шины, например 3s или 500ms (по умолчанию 3s)
  -reinit-time ВРЕМЯ  длительность переадресации (по умолчанию 8s)
  -bus-up             вход 16 сразу в режиме DALI
  -bus-timing         каждая команда DALI занимает шину на время линии 1200 бод,
                      по одной команде за раз от всех клиентов
  -discovery АДРЕС    отвечать на UDP-поиск на этом адресе, например 0.0.0.0:1901
                      (по умолчанию выключено)
  -discovery-reply-to КУДА
                      куда слать ответы на поиск: source — на порт отправителя
                      запроса (по умолчанию) или номер порта, например 1902
  -ebyte MAC          отвечать на поиск как сетевой модуль Ebyte с этим MAC
                      (вида 01:02:03:04:05:06), а не как контроллер
  -h                  эта справка
)";

struct Config {
  sim::Options options;
  bool help = false;
};

// A unit is required: "500ms" gives 500, "3s" gives 3000 and "2m" gives 120000 milliseconds, while
// a bare "3" leaves scale at 0 and is refused. "ms" has to be tested before "s", since it ends in
// "s" too.
std::optional<std::chrono::milliseconds> duration(std::string_view text) {
  long long scale = 0;
  if (text.ends_with("ms")) {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    scale = 1000;
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    scale = 60'000;
    text.remove_suffix(1);
  }
  auto v = util::ParseDecimal(text);
  if (scale == 0 || !v || *v < 0) return std::nullopt;
  return std::chrono::milliseconds(*v * scale);
}

// "8" is units 0..7; "0,3,5-9" names the addresses.
std::optional<std::vector<int>> units(std::string_view text) {
  std::vector<int> out;
  // Without a comma or dash the number is a count, so "5" means addresses 0 to 4; the single
  // address 5 is written "5-5". A count of 0 gives an empty list.
  if (text.find_first_of(",-") == std::string_view::npos) {
    auto n = util::ParseDecimal(text);
    // A count may equal kUnits, whereas an address in a list must stay below it.
    if (!n || *n < 0 || *n > sim::kUnits) return std::nullopt;
    for (int u = 0; u < *n; ++u) out.push_back(u);
    return out;
  }
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    auto dash = item.find('-');
    auto lo = util::ParseDecimal(item.substr(0, dash));
    auto hi = dash == std::string_view::npos ? lo : util::ParseDecimal(item.substr(dash + 1));
    if (!lo || !hi || *lo < 0 || *hi >= sim::kUnits || *lo > *hi) return std::nullopt;
    // Order and repeats are kept as written: "3,0-1" gives 3, 0, 1. The order matters to
    // -readdress-to, which shares this parser.
    for (auto u = *lo; u <= *hi; ++u) out.push_back(static_cast<int>(u));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Options as -name value or -name=value (one or two dashes).
std::optional<Config> parse(const std::vector<std::string>& args, std::string& err) {
  Config c;
  c.options.listen = "127.0.0.1:1824";
  c.options.countTime = std::chrono::seconds(3);
  c.options.reinitTime = std::chrono::seconds(8);
  // Options apply from left to right, so a repeated one overrides the earlier value. Each nullopt
  // return sets err first, and run prints it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (!name.starts_with("-")) {
      err = fmt::format("лишний аргумент {}", name);
      return std::nullopt;
    }
    name.erase(0, name.starts_with("--") ? 2 : 1);
    std::optional<std::string> value;
    // Splits at the first '=', so the value may itself contain one. "-control=" counts as an empty
    // value and does not take the next argument.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") {
      // Parsing goes on after -h, so a bad option later on the line still ends in an error instead
      // of the help.
      c.help = true;
      continue;
    }
    if (name == "bus-up") {
      c.options.busUp = true;
      continue;
    }
    if (name == "bus-timing") {
      c.options.busTiming = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        err = fmt::format("у параметра -{} нет значения", name);
        return std::nullopt;
      }
      // Advancing i keeps the loop from reading the value as an option. The argument is taken as
      // it stands, even if it starts with a dash.
      value = args[++i];
    }
    bool good = true;
    if (name == "listen") {
      c.options.listen = *value;
    } else if (name == "control") {
      c.options.control = *value;
    } else if (name == "discovery") {
      c.options.discovery.listen = *value;
    } else if (name == "discovery-reply-to") {
      auto port = util::ParseDecimal(*value);
      // Port 0 is refused here because replyPort uses 0 to mean the sender's own port, which is
      // spelled "source" on the command line.
      good = *value == "source" || (port && *port >= 1 && *port <= 65535);
      if (good) c.options.discovery.replyPort = *value == "source" ? 0 : static_cast<int>(*port);
    } else if (name == "ebyte") {
      auto mac = sim::ParseMAC(*value);
      good = mac.has_value();
      // A module's MAC replaces the controller role, so the controller probe then gets no answer.
      c.options.discovery.controller = !good;
      c.options.discovery.ebyte = mac;
    } else if (name == "units") {
      auto list = units(*value);
      good = list.has_value();
      if (good) c.options.present = *list;
    } else if (name == "readdress-to") {
      auto list = units(*value);
      good = list.has_value();
      if (good) c.options.readdressTo = *list;
    } else if (name == "seed") {
      auto n = util::ParseDecimal(*value);
      // The range check comes before the cast, which would otherwise wrap a larger number to a
      // different seed.
      good = n && *n >= 0 && *n <= 0xFFFFFFFFLL;
      if (good) c.options.seed = static_cast<std::uint32_t>(*n);
    } else if (name == "count-time" || name == "reinit-time") {
      auto d = duration(*value);
      good = d.has_value();
      if (good) (name == "count-time" ? c.options.countTime : c.options.reinitTime) = *d;
    } else {
      err = fmt::format("неизвестный параметр -{}", name);
      return std::nullopt;
    }
    // Shared by the branches above that check their value: they only clear good, and the option
    // and its value are reported here.
    if (!good) {
      err = fmt::format("неверное значение параметра -{}: {}", name, *value);
      return std::nullopt;
    }
  }
  return c;
}

// Returns the exit status: 2 for a bad command line, 1 when the simulator cannot start, 0 after
// the help or a stop by signal.
int run(int argc, char** argv) {
  std::string err;
  auto config = parse(std::vector<std::string>(argv + 1, argv + argc), err);
  if (!config) {
    fmt::print(stderr, "Ошибка: {}\n{}", err, kUsage);
    return 2;
  }
  if (config->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Only the main thread takes the termination signals, through sigwait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before Start: new threads inherit the signal mask, so a thread started earlier could
  // take SIGINT or SIGTERM with the default action and kill the process. A signal that arrives
  // during startup stays pending until sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto sim = sim::Simulator::Start(config->options);
  if (!sim) {
    fmt::print(stderr, "Ошибка: {}\n", sim.error().Message());
    return 1;
  }
  std::string where = fmt::format("контроллер {}", (*sim)->Addr());
  // Control and discovery are optional; port 0 or a null pointer leaves that part out of the line.
  if ((*sim)->ControlPort() != 0) where += fmt::format(", управление {}", (*sim)->ControlAddr());
  if (auto* d = (*sim)->Discovery()) where += fmt::format(", обнаружение UDP {}", d->Port());
  fmt::print("rux-dali-sim: {}\n", where);
  // Into a pipe stdout is fully buffered, so without the flush a parent process waiting for this
  // line would not see it while the simulator runs.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  (*sim)->Stop();
  return 0;
}

}  // namespace

// Turns an escaped exception into a message and status 1, the same status as a failed start.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "Ошибка: {}\n", e.what());
    return 1;
  }
}
