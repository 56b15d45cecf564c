// rux-dali entry point: parse the options, open the settings, assemble the
// link and the web service, serve until SIGINT or SIGTERM (reading the
// settings file again at each SIGHUP), then stop in order and save the
// settings.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "cli/cli.h"
#include "sqi/client.h"
#include "store/store.h"
#include "util/password.h"
#include "web/core/core.h"
#include "web/web.h"

#ifndef RUX_BUILD_TIME
#define RUX_BUILD_TIME ""
#endif

namespace {

constexpr std::string_view kBuildTime = RUX_BUILD_TIME;
constexpr const char* kDefaultListen = ":8912";
constexpr auto kHttpStopDeadline = std::chrono::seconds(5);

template <class... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "Ошибка: {}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
  std::exit(1);
}

// Blocks SIGINT, SIGTERM and SIGHUP in every thread started from here on,
// so the main thread alone receives them through sigwait; later ones stay pending.
sigset_t blockServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// The settings file, with the controller from the command line saved into it.
std::shared_ptr<store::Store> openSettings(const cli::Options& opt) {
  auto opened = store::Store::Open(opt.config);
  if (!opened) fatal("{}", opened.error().Message());
  std::shared_ptr<store::Store> st = *opened;
  st->RemoveLeftovers();
  if (!opt.controller.empty()) {
    auto hp = cli::splitAddr(opt.controller);
    if (!hp) fatal("{}", hp.error().Message());
    if (auto saved = st->SetController(hp->host, hp->port, true); !saved) {
      fatal("не удалось сохранить настройки: {}", saved.error().Message());
    }
  }
  return st;
}

// -set-password or -clear-password: the settings file changes and the
// process ends; a running service reads the change at its next start.
int changePassword(const cli::Options& opt, store::Store& st) {
  std::string hash;
  if (opt.setPassword) {
    auto password = cli::ReadNewPassword(STDIN_FILENO, stderr);
    if (!password) fatal("{}", password.error().Message());
    auto hashed = util::HashPassword(*password);
    if (!hashed) fatal("{}", hashed.error().Message());
    hash = std::move(*hashed);
  }
  if (auto saved = st.SetPasswordHash(hash); !saved) {
    fatal("не удалось сохранить настройки: {}", saved.error().Message());
  }
  if (opt.setPassword) {
    fmt::print("Пароль сохранён в {}; служба применит его при следующем запуске\n", st.Path());
  } else {
    fmt::print("Пароль удалён из {}; служба применит это при следующем запуске\n", st.Path());
  }
  return 0;
}

// The command line's address, else the settings file's, else the default.
std::string listenAddress(const cli::Options& opt, const store::Store& st) {
  if (!opt.listen.empty()) return opt.listen;
  if (auto saved = st.Config().Listen; !saved.empty()) return saved;
  return kDefaultListen;
}

// Port 0 lets the system choose one: the banner shows the port that was bound.
std::string boundAddress(const std::string& listen, int port) {
  auto parts = util::SplitHostPort(listen);
  if (!parts) return listen;
  return util::JoinHostPort(parts->first, port);
}

void printBanner(const store::Store& st, const std::string& listen) {
  fmt::print("{}\n", cli::banner(kBuildTime));
  fmt::print("Файл настроек: {}\n", st.Path());
  store::Controller ctrl = st.Controller();
  if (!ctrl.Addr().empty()) {
    fmt::print("Контроллер:    {} (автоподключение: {})\n", ctrl.Addr(), ctrl.AutoConnect);
  }
  for (const auto& url : cli::urls(listen)) fmt::print("Веб-интерфейс: {}\n", url);
  std::fflush(stdout);
}

// Serves on a thread of its own until SIGINT or SIGTERM arrives, or serving
// fails, which wakes the signal wait; each SIGHUP meanwhile calls reload.
// Returns serving's failure, if any.
std::optional<util::Error> serveUntilSignal(web::HttpService& http, sigset_t signals, std::jthread& serving,
                                            const std::function<void()>& reload) {
  std::promise<util::Status> servedPromise;
  std::future<util::Status> served = servedPromise.get_future();
  pthread_t mainThread = pthread_self();
  serving = std::jthread([&http, servedPromise = std::move(servedPromise), mainThread]() mutable {
    util::Status result;
    try {
      result = http.Serve();
    } catch (const std::exception& e) {
      result = util::Fail(e.what());
    } catch (...) {
      result = util::Fail("неизвестное исключение");
    }
    bool failed = !result;
    servedPromise.set_value(std::move(result));
    // Wakes the main thread's sigwait as a stop request would; nothing is killed.
    if (failed) pthread_kill(mainThread, SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  });
  int received = 0;
  while (sigwait(&signals, &received) == 0 && received == SIGHUP) reload();
  if (served.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  if (auto result = served.get(); !result) return result.error();
  return std::nullopt;
}

int run(int argc, char** argv) {
  auto parsed = cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.exit) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.status;
  }
  const cli::Options& opt = parsed.options;
  if (opt.version) {
    fmt::print("{}\n", cli::banner(kBuildTime));
    return 0;
  }

  auto st = openSettings(opt);
  if (opt.setPassword || opt.clearPassword) return changePassword(opt, *st);
  const std::string listen = listenAddress(opt, *st);
  sigset_t signals = blockServiceSignals();

  auto link = sqi::Client::New();
  auto server = web::Server::NewServer(link, st, std::string(cli::version), std::string(kBuildTime));
  web::HttpOptions httpOptions;
  httpOptions.allowHosts = opt.allowHosts;
  web::HttpService http(server->routes(), httpOptions);
  // Bound before any thread starts, so a port in use ends the process with nothing running.
  if (auto bound = http.Listen(listen); !bound) {
    fatal("не удалось запустить веб-сервер на {}: {}", listen, bound.error().Message());
  }
  server->Start();
  printBanner(*st, boundAddress(listen, http.Port()));

  std::jthread serving;
  auto servingFailed = serveUntilSignal(http, signals, serving, [&server] { server->core().saves().reloadSettings(); });
  if (!servingFailed) {
    fmt::print("\nЗавершение работы…\n");
    std::fflush(stdout);
  }
  // Dropping the link first ends any request that waits for the controller,
  // so neither a handler nor a job holds up the stop; jobs then save what
  // they confirmed before the final save.
  link->Disconnect();
  http.Shutdown(kHttpStopDeadline);
  serving.join();
  server->stop();
  // A failed last save is told to the journal; the process still ends with status 0.
  if (auto saved = st->Save(); !saved) {
    fmt::print(stderr, "Ошибка: не удалось сохранить настройки: {}\n", saved.error().Message());
  }
  if (servingFailed) {
    fmt::print(stderr, "Ошибка: не удалось запустить веб-сервер на {}: {}\n", listen, servingFailed->Message());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "Ошибка: {}\n", e.what());
    return 1;
  }
}
