#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli.h"
#include "util/text.h"

namespace cli {
namespace {

// One line without its line end; what is left after the line stays unread.
util::Result<std::string> readLine(int in) {
  std::string line;
  char c = 0;
  while (true) {
    // Reading byte by byte, without a buffer, is what leaves the input after the line end
    // untouched. End of input also finishes the line, so a last line without a newline is
    // accepted.
    ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Fail(fmt::format("не удалось прочитать пароль: {}", std::strerror(errno)));
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Echo is off while it lives and back on however the reading ends.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the Enter key's newline, so the second prompt starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

util::Result<std::string> prompted(int in, std::FILE* prompts, const char* prompt) {
  fmt::print(prompts, "{}", prompt);
  std::fflush(prompts);
  return readLine(in);
}

}  // namespace

util::Result<std::string> ReadNewPassword(int in, std::FILE* prompts) {
  std::string password;
  if (::isatty(in)) {
    NoEcho quiet(in);
    TRY_ASSIGN(password, prompted(in, prompts, "Новый пароль: "));
    TRY_ASSIGN(std::string again, prompted(in, prompts, "Повторите пароль: "));
    if (again != password) return util::Fail("пароли не совпадают");
  } else {
    TRY_ASSIGN(password, readLine(in));
  }
  if (password.empty()) return util::Fail("пароль не может быть пустым");
  // The login form sends UTF-8: bytes of another encoding could never be typed there again.
  if (util::ValidUtf8(password) != password)
    return util::Fail("пароль не в кодировке UTF-8; переключите терминал на UTF-8 и повторите");
  return password;
}

}  // namespace cli
