/*
 * Checks the command line's helper functions: the banner, address splitting, the listed URLs,
 * option parsing and the password prompt. Most tests walk a table of inputs and name the failing
 * row in the message. The password test needs a real terminal, because it watches echo being
 * switched off and on; PseudoTerminal supplies one, with the test typing on the master side while
 * ReadNewPassword reads the slave side on another thread.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "testkit/wait.h"

// A text that is no timestamp gets the same banner as a build from source. The time is shown as
// written, without conversion to another zone: 12:34:13+03:00 stays 12:34, with the seconds
// dropped.
TEST(Banner, BuildTimeOrSourceBuild) {
  EXPECT_EQ(cli::banner(""), "RUX DALI 1.7.0 (сборка из исходников)");
  EXPECT_EQ(cli::banner("вчера"), "RUX DALI 1.7.0 (сборка из исходников)");
  EXPECT_EQ(cli::banner("2026-08-30T12:34:13+03:00"), "RUX DALI 1.7.0, сборка от 30.08.2026 12:34");
  EXPECT_EQ(cli::banner("2026-01-02T03:04:05Z"), "RUX DALI 1.7.0, сборка от 02.01.2026 03:04");
}

// A missing port becomes 1824, outer spaces are trimmed, and the brackets around an IPv6 host are
// removed. An empty host is accepted when a port follows, and 65535 is the highest port.
TEST(SplitAddr, AcceptedValues) {
  struct Case {
    const char* in;
    const char* host;
    int port;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5", 1824},      {"  10.0.0.5:1900 ", "10.0.0.5", 1900},  {":1824", "", 1824},
      {"[fe80::1]:1824", "fe80::1", 1824}, {"plc.local:65535", "plc.local", 65535},
  };
  for (const auto& c : cases) {
    auto r = cli::splitAddr(c.in);
    // Must be fatal: the lines below read the value, which a failed result does not have.
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->host, c.host) << c.in;
    EXPECT_EQ(r->port, c.port) << c.in;
  }
}

// The first four rows have a readable host and a bad port, with 0 and 65536 just outside the
// range. The others cannot be split at all: an IPv6 address needs both brackets and a port, and a
// space before the colon is not trimmed. Those messages go on after the colon with a detail that
// is not compared, hence the check of the prefix only.
TEST(SplitAddr, RejectedValues) {
  struct Case {
    const char* in;
    const char* prefix;
  } cases[] = {
      {"10.0.0.5:0", "неверный порт в адресе \"10.0.0.5:0\""},
      {"10.0.0.5:65536", "неверный порт в адресе \"10.0.0.5:65536\""},
      {"10.0.0.5:abc", "неверный порт в адресе \"10.0.0.5:abc\""},
      {"10.0.0.5:", "неверный порт в адресе \"10.0.0.5:\""},
      {"fe80::1:1824", "неверный адрес контроллера \"fe80::1:1824\": "},
      {"[fe80::1:1824", "неверный адрес контроллера \"[fe80::1:1824\": "},
      {"[fe80::1]", "неверный адрес контроллера \"[fe80::1]\": "},
      {"10.0.0.5 :1900", "неверный адрес контроллера \"10.0.0.5 :1900\": "},
  };
  for (const auto& c : cases) {
    auto r = cli::splitAddr(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_TRUE(r.error().Message().starts_with(c.prefix)) << r.error().Message();
  }
}

TEST(Urls, SpecificHostGivesOneAddress) {
  EXPECT_EQ(cli::urls("127.0.0.1:9000"), std::vector<std::string>{"http://127.0.0.1:9000"});
  EXPECT_EQ(cli::urls("[::1]:9000"), std::vector<std::string>{"http://[::1]:9000"});
  // Text that is no host and port is passed through behind the scheme rather than refused.
  EXPECT_EQ(cli::urls("nonsense"), std::vector<std::string>{"http://nonsense"});
}

TEST(Urls, AllAddressesStartWithLocalhostThenInterfaces) {
  for (const char* listen : {":8912", "0.0.0.0:8912", "[::]:8912"}) {
    auto list = cli::urls(listen);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], "http://localhost:8912");
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_TRUE(list[i].starts_with("http://")) << list[i];
      EXPECT_TRUE(list[i].ends_with(":8912")) << list[i];
      EXPECT_EQ(list[i].find("127.0.0.1"), std::string::npos) << "loopback listed: " << list[i];
    }
  }
}

// One or two dashes work alike, and a value may follow "=" or be the next argument; three dashes
// are refused. Parsing ends at "--" or at the first argument that is no option, so the "-bogus"
// after "rest" causes no error, while the one standing alone does. Asking for help exits with 0
// and misuse with 2.
TEST(Options, ParsingTable) {
  struct Case {
    std::vector<std::string> args;
    bool exit;
    int status;
    std::string listen, controller;
    bool version;
  } cases[] = {
      {{"-listen", ":9000", "--controller=10.0.0.5"}, false, 0, ":9000", "10.0.0.5", false},
      {{"--listen=a:1", "-version"}, false, 0, "a:1", "", true},
      {{"-version=false", "-listen", "x:2", "rest", "-bogus"}, false, 0, "x:2", "", false},
      {{"--", "-bogus"}, false, 0, "", "", false},
      {{"-h"}, true, 0, "", "", false},
      {{"--help"}, true, 0, "", "", false},
      {{"-bogus"}, true, 2, "", "", false},
      {{"-listen"}, true, 2, "", "", false},
      {{"-version=maybe"}, true, 2, "", "", false},
      {{"---listen=x"}, true, 2, "", "", false},
  };
  for (const auto& c : cases) {
    auto r = cli::ParseOptions(c.args);
    std::string label = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.exit, c.exit) << label;
    if (c.exit) {
      EXPECT_EQ(r.status, c.status) << label;
      // Help is printed to the normal output and misuse to the error output, but both include the
      // usage text, recognised here by one phrase from it.
      const std::string& text = c.status == 0 ? r.out : r.err;
      EXPECT_NE(text.find("показать версию и выйти"), std::string::npos) << label;
      // Options are compared only for rows that let the program go on.
      continue;
    }
    EXPECT_EQ(r.options.listen, c.listen) << label;
    EXPECT_EQ(r.options.controller, c.controller) << label;
    EXPECT_EQ(r.options.version, c.version) << label;
  }
}

// Each use of the flag adds a host, in the order given and with its letter case kept.
TEST(Options, AllowHostRepeats) {
  auto r = cli::ParseOptions({"-allow-host", "lights.lan", "--allow-host=Box.Example", "-listen", ":1"});
  ASSERT_FALSE(r.exit) << r.err;
  EXPECT_EQ(r.options.allowHosts, (std::vector<std::string>{"lights.lan", "Box.Example"}));
  EXPECT_NE(cli::Usage().find("-allow-host"), std::string::npos);
}

// Each flag sets only its own option; given together they are refused as misuse, because one sets
// what the other clears.
TEST(Options, PasswordFlags) {
  auto set = cli::ParseOptions({"-config", "c.json", "-set-password"});
  ASSERT_FALSE(set.exit) << set.err;
  EXPECT_TRUE(set.options.setPassword);
  EXPECT_FALSE(set.options.clearPassword);
  EXPECT_FALSE(set.options.version);
  auto clear = cli::ParseOptions({"--clear-password"});
  ASSERT_FALSE(clear.exit) << clear.err;
  EXPECT_TRUE(clear.options.clearPassword);
  EXPECT_FALSE(clear.options.setPassword);
  auto both = cli::ParseOptions({"-set-password", "-clear-password"});
  EXPECT_TRUE(both.exit);
  EXPECT_EQ(both.status, 2);
  EXPECT_TRUE(both.err.starts_with("параметры -set-password и -clear-password исключают друг друга")) << both.err;
  for (const char* flag : {"-set-password", "-clear-password"}) {
    EXPECT_NE(cli::Usage().find(flag), std::string::npos) << flag;
  }
}

// A terminal of the test's own: what is typed goes to the master side, and
// what the terminal echoes comes back from it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // A failure at any step leaves slave_ at -1, which Ok reports, and the destructor closes
    // whatever was opened.
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
      slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool Ok() const { return slave_ >= 0; }
  bool Echoes() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  int Slave() const { return slave_; }
  void Type(const std::string& text) const {
    // A fatal assertion leaves only this method; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
  // What the terminal sent back so far.
  std::string Shown() const {
    std::string out;
    char buf[256];
    pollfd p{master_, POLLIN, 0};
    // A zero timeout takes what has already arrived and never waits for more.
    while (::poll(&p, 1, 0) > 0) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Each row types both entries and expects either the password or one error message. Whatever the
// outcome, both prompts must appear and echo must be on again.
TEST(ReadNewPassword, FromATerminalTwiceWithoutEcho) {
  struct Case {
    std::string typed;
    std::string password;  // empty: refused with error
    std::string error;
  } cases[] = {
      {"ключ 1\nключ 1\n", "ключ 1", ""},
      {"ключ 1\nключ 2\n", "", "пароли не совпадают"},
      {"\n\n", "", "пароль не может быть пустым"},
      // "Пароль" from a terminal set to CP1251.
      {"\xCF\xE0\xF0\xEE\xEB\xFC\n\xCF\xE0\xF0\xEE\xEB\xFC\n", "",
       "пароль не в кодировке UTF-8; переключите терминал на UTF-8 и повторите"},
  };
  for (const auto& c : cases) {
    PseudoTerminal tty;
    ASSERT_TRUE(tty.Ok());
    char* promptText = nullptr;
    std::size_t promptSize = 0;
    std::FILE* prompts = ::open_memstream(&promptText, &promptSize);
    std::optional<util::Result<std::string>> got;
    // The call blocks until input comes, so it needs its own thread; got may be read only after
    // the join.
    std::thread reader([&] { got = cli::ReadNewPassword(tty.Slave(), prompts); });
    // Typed once echo is off, as a person types after the prompt.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !tty.Echoes(); }));
    // Both lines are sent in one write, so the second waits in the terminal's input queue.
    // Discarding pending input between the prompts would leave the reader waiting forever.
    tty.Type(c.typed);
    reader.join();
    EXPECT_TRUE(tty.Echoes()) << "echo is back on afterwards";
    // Closing the stream brings promptText and promptSize up to date, so it must come before they
    // are read; the buffer is then the test's to free.
    std::fclose(prompts);
    EXPECT_EQ(std::string(promptText, promptSize), "Новый пароль: Повторите пароль: ");
    std::free(promptText);
    ASSERT_TRUE(got);
    if (c.password.empty()) {
      ASSERT_FALSE(*got) << c.typed;
      EXPECT_EQ(got->error().Message(), c.error);
    } else {
      ASSERT_TRUE(*got) << got->error().Message();
      EXPECT_EQ(**got, c.password);
    }
    EXPECT_EQ(tty.Shown().find("ключ"), std::string::npos) << "the password was echoed";
  }
}
