#include <fmt/format.h>

#include <optional>

#include "cli/cli.h"
#include "util/text.h"

namespace cli {
namespace {

enum class Kind { Text, Bool };

struct Flag {
  Kind kind;
  const char* help;
};

// Listed in the usage in this order.
const std::vector<std::pair<std::string, Flag>>& flags() {
  // Static storage keeps the pointers that findFlag returns valid after the call.
  static const std::vector<std::pair<std::string, Flag>> kFlags = {
      {"listen", {Kind::Text, "адрес и порт веб-интерфейса, по умолчанию :8912"}},
      {"config", {Kind::Text, "путь к файлу настроек (по умолчанию — системный)"}},
      {"controller", {Kind::Text, "адрес контроллера host:port, подключиться при старте"}},
      {"allow-host", {Kind::Text, "разрешить управление по этому имени узла (можно повторять)"}},
      {"set-password", {Kind::Bool, "задать пароль веб-интерфейса (спросит его дважды) и выйти"}},
      {"clear-password", {Kind::Bool, "убрать пароль веб-интерфейса и выйти"}},
      {"version", {Kind::Bool, "показать версию и выйти"}},
  };
  return kFlags;
}

const Flag* findFlag(const std::string& name) {
  for (const auto& [n, f] : flags())
    if (n == name) return &f;
  return nullptr;
}

// Just these spellings count: "True" is accepted, while "tRue" or "yes" gives nullopt and becomes
// an error in ParseOptions.
std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return false;
  return std::nullopt;
}

void assignBool(Options& o, const std::string& name, bool on) {
  if (name == "set-password") o.setPassword = on;
  if (name == "clear-password") o.clearPassword = on;
  if (name == "version") o.version = on;
}

// A repeated option replaces the earlier value, except allow-host, which collects them in order.
void assign(Options& o, const std::string& name, const std::string& value) {
  if (name == "listen") o.listen = value;
  if (name == "config") o.config = value;
  if (name == "controller") o.controller = value;
  if (name == "allow-host") o.allowHosts.push_back(value);
}

ParseOutcome failure(std::string message) {
  ParseOutcome r;
  r.exit = true;
  r.status = 2;
  r.err = message + "\n" + Usage();
  return r;
}

}  // namespace

std::string Usage() {
  std::string out = "Использование: rux-dali [параметры]\n";
  for (const auto& [name, f] : flags()) {
    out += "  -" + name + (f.kind == Kind::Text ? " текст" : "") + "\n    \t" + f.help + "\n";
  }
  return out;
}

ParseOutcome ParseOptions(const std::vector<std::string>& args) {
  ParseOutcome r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (a.size() == 2 && dashes == 2) break;  // "--" ends the options
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return failure(fmt::format("неверный синтаксис параметра: {}", a));
    std::string name = body;
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") {
      r.exit = true;
      r.status = 0;
      r.out = Usage();
      return r;
    }
    const Flag* f = findFlag(name);
    if (f == nullptr) return failure(fmt::format("параметр не определён: -{}", name));
    if (f->kind == Kind::Bool) {
      bool on = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b)
          return failure(fmt::format("неверное значение {} для -{}: нужно true или false", util::Quote(*value), name));
        on = *b;
      }
      assignBool(r.options, name, on);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failure(fmt::format("параметру нужно значение: -{}", name));
      value = args[++i];
    }
    assign(r.options, name, *value);
  }
  if (r.options.setPassword && r.options.clearPassword) {
    return failure("параметры -set-password и -clear-password исключают друг друга");
  }
  return r;
}

}  // namespace cli
