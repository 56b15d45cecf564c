#include <gtest/gtest.h>

#include "cli/cli.h"

TEST(Banner, BuildTimeOrSourceBuild) {
  EXPECT_EQ(cli::banner(""), "RUX DALI 1.6.0 (сборка из исходников)");
  EXPECT_EQ(cli::banner("вчера"), "RUX DALI 1.6.0 (сборка из исходников)");
  EXPECT_EQ(cli::banner("2026-08-30T12:34:13+03:00"), "RUX DALI 1.6.0, сборка от 30.08.2026 12:34");
  EXPECT_EQ(cli::banner("2026-01-02T03:04:05Z"), "RUX DALI 1.6.0, сборка от 02.01.2026 03:04");
}

TEST(SplitAddr, AcceptedValues) {
  struct Case {
    const char* in;
    const char* host;
    int port;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5", 1824},
      {"  10.0.0.5:1900 ", "10.0.0.5", 1900},
      {":1824", "", 1824},
      {"[fe80::1]:1824", "fe80::1", 1824},
      {"plc.local:65535", "plc.local", 65535},
  };
  for (const auto& c : cases) {
    auto r = cli::splitAddr(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->host, c.host) << c.in;
    EXPECT_EQ(r->port, c.port) << c.in;
  }
}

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
      const std::string& text = c.status == 0 ? r.out : r.err;
      EXPECT_NE(text.find("показать версию и выйти"), std::string::npos) << label;
      continue;
    }
    EXPECT_EQ(r.options.listen, c.listen) << label;
    EXPECT_EQ(r.options.controller, c.controller) << label;
    EXPECT_EQ(r.options.version, c.version) << label;
  }
}

TEST(Options, AllowHostRepeats) {
  auto r = cli::ParseOptions({"-allow-host", "lights.lan", "--allow-host=Box.Example", "-listen", ":1"});
  ASSERT_FALSE(r.exit) << r.err;
  EXPECT_EQ(r.options.allowHosts, (std::vector<std::string>{"lights.lan", "Box.Example"}));
  EXPECT_NE(cli::usage().find("-allow-host"), std::string::npos);
}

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
    EXPECT_NE(cli::usage().find(flag), std::string::npos) << flag;
  }
}
