// The rux-dali executable as a user starts it: options, start-up lines,
// fatal start-up errors and the shutdown on a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "testkit/free_port.h"
#include "testkit/loopback_conn.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"

namespace {

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a child process can read it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Takes args by value so the program path can go in front of a copy; the caller's list stays as it
// was.
std::vector<std::string> ruxDali(std::vector<std::string> args) {
  args.insert(args.begin(), testkit::BinaryPath("rux-dali"));
  return args;
}

}  // namespace

TEST(Startup, VersionPrintsOnlyTheBanner) {
  auto r = testkit::RunProcess(ruxDali({"-version"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "RUX DALI 1.7.0 (сборка из исходников)\n");
  EXPECT_EQ(r.err, "");
}

TEST(Startup, OptionErrorsExitTwoWithUsage) {
  // The first entry names its type so that the compiler can deduce the list's element type; the
  // others convert to it. The cases are an unknown option, an option without its value and a
  // malformed boolean.
  for (std::vector<std::string> args : {std::vector<std::string>{"-bogus"}, {"-listen"}, {"-version=maybe"}}) {
    auto r = testkit::RunProcess(ruxDali(args));
    EXPECT_EQ(r.status, 2) << args[0];
    // None of the bad arguments contains this option name, so finding it shows that the usage text
    // was printed, not just the argument echoed.
    EXPECT_NE(r.err.find("-controller"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto help = testkit::RunProcess(ruxDali({"-h"}));
  EXPECT_EQ(help.status, 0);
}

TEST(Startup, FatalStartupErrorsExitOne) {
  testkit::TempDir dir;
  // Only this settings file exists beforehand. ok.json and blocked.json are never created here, so
  // those cases start without a file.
  writeFile(dir.File("empty.json"), "");
  struct Case {
    std::vector<std::string> args;
    std::string errPrefix;
    bool fullDisk = false;  // no file it writes can grow
  } cases[] = {
      {{"-config", dir.File("empty.json")}, "Ошибка: не удалось разобрать " + dir.File("empty.json")},
      {{"-config", dir.File("ok.json"), "-controller", "10.0.0.5:0"}, "Ошибка: неверный порт в адресе \"10.0.0.5:0\""},
      {{"-config", dir.File("ok.json"), "-controller", "fe80::1:1824"},
       "Ошибка: неверный адрес контроллера \"fe80::1:1824\": "},
      {{"-config", dir.File("blocked.json"), "-controller", "127.0.0.1:1"},
       "Ошибка: не удалось сохранить настройки: не удалось записать " + dir.File("blocked.json") + ": ",
       true},
  };
  for (const auto& c : cases) {
    // For the full-disk case the shell takes the program path as $0 and its options as "$@". Since
    // exec replaces the shell, the status and error text checked below come from rux-dali itself;
    // the ignored signal and the size limit survive the exec.
    std::vector<std::string> argv = ruxDali(c.args);
    // A write past the shell's file size limit fails with EFBIG instead of the signal ending the process.
    if (c.fullDisk) argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""});
    auto r = testkit::RunProcess(argv);
    EXPECT_EQ(r.status, 1) << c.errPrefix;
    // Only the start is compared: the prefixes ending in ": " leave open the detail that follows.
    EXPECT_TRUE(r.err.starts_with(c.errPrefix)) << r.err;
  }
}

// Port 0 lets the system choose: the banner names the port it can be reached on.
TEST(Startup, PrintsWhereItRunsAndSavesOnSigterm) {
  testkit::TempDir dir;
  std::string config = dir.File("config.json");
  testkit::ChildProcess child(ruxDali({"-config", config, "-listen", "127.0.0.1:0", "-controller", ":1824"}));
  // Signalling before start-up is done could hit the default action of SIGTERM, which kills the
  // process instead of giving status 0.
  ASSERT_TRUE(child.WaitForOutput("Веб-интерфейс:"));
  std::string out = child.Output();
  constexpr std::string_view kUrl = "Веб-интерфейс: http://127.0.0.1:";
  size_t at = out.find(kUrl);
  ASSERT_NE(at, std::string::npos) << out;
  // Both the find and size() count bytes, so the Cyrillic text does not shift the offset. Parsing
  // stops at the first non-digit: ":40123\n" gives 40123, and no digits give 0, which the next
  // check rejects.
  int port = std::atoi(out.c_str() + at + kUrl.size());
  ASSERT_GT(port, 0) << out;
  int conn = testkit::ConnectLoopback(port);
  EXPECT_GE(conn, 0) << "nothing listens on the port the banner names";
  if (conn >= 0) ::close(conn);
  child.Signal(SIGTERM);
  auto r = child.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so an extra line fails too. The address ":1824" has no host, and
  // no controller line is expected for it.
  EXPECT_EQ(r.out,
            "RUX DALI 1.7.0 (сборка из исходников)\n"
            "Файл настроек: " +
                config +
                "\n"
                "Веб-интерфейс: http://127.0.0.1:" +
                std::to_string(port) +
                "\n"
                "\nЗавершение работы…\n");
  std::string saved = testkit::ReadFile(config);
  EXPECT_NE(saved.find("\"auto_connect\": true"), std::string::npos) << saved;
}

// A hand-edited settings file with stray bytes in a name still starts the
// tool, and the next save writes the name repaired.
TEST(Startup, IllFormedUtf8InTheSettingsFileIsReadAsReplacementCharacters) {
  testkit::TempDir dir;
  std::string listen = "127.0.0.1:" + std::to_string(testkit::FreePort());
  std::string config = dir.File("config.json");
  // Each stray byte is a UTF-8 lead byte without a valid continuation: CF is followed by F0, F0 by
  // E8, and E8 by the closing quote. That makes three separate errors, hence three replacement
  // characters below.
  writeFile(config, "{\"devices\":{\"10.0.0.5:1824\":{\"lamps\":{\"1\":{\"name\":\"\xcf\xf0\xe8\"}}}}}");
  testkit::ChildProcess child(ruxDali({"-config", config, "-listen", listen}));
  ASSERT_TRUE(child.WaitForOutput("Веб-интерфейс:"));
  child.Signal(SIGTERM);
  auto r = child.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  std::string saved = testkit::ReadFile(config);
  // The input has no space after the colon, so this match also shows that the file was written
  // anew.
  EXPECT_NE(saved.find("\"name\": \"\uFFFD\uFFFD\uFFFD\""), std::string::npos) << saved;
}

TEST(Startup, ControllerLineAndSecondInstanceOnSameAddressFails) {
  testkit::TempDir dir;
  int port = testkit::FreePort();
  std::string listen = "127.0.0.1:" + std::to_string(port);
  // Port 9 on loopback has no listener: the link keeps retrying, start-up goes on.
  testkit::ChildProcess first(
      ruxDali({"-config", dir.File("a.json"), "-listen", listen, "-controller", "127.0.0.1:9"}));
  // The first instance must hold the port before the second starts, or the second could win it.
  ASSERT_TRUE(first.WaitForOutput("Веб-интерфейс:"));
  // Its own settings file leaves the listen address as the only thing the two instances share.
  auto second = testkit::RunProcess(ruxDali({"-config", dir.File("b.json"), "-listen", listen}));
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.starts_with("Ошибка: не удалось запустить веб-сервер на " + listen + ": ")) << second.err;
  // SIGINT must end in the same clean exit as SIGTERM does in the tests above, and the first
  // instance must have outlived the second's failure.
  first.Signal(SIGINT);
  auto r = first.Wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Контроллер:    127.0.0.1:9 (автоподключение: true)\n"), std::string::npos) << r.out;
}
