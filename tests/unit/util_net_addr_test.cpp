/*
 * Checks the address helpers mostly through tables: splitting and joining "host:port", judging a
 * host alone, and reading decimal numbers. Splitting and joining must agree, which the join test
 * shows by parsing its own results. Only the BoundPort test touches the system, with a real
 * loopback socket. Error texts are compared in full, so their wording is fixed here too.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>

#include "util/net_addr.h"
#include "util/text.h"

TEST(ParseHostPort, OneSetOfRules) {
  struct Case {
    std::string in;
    // The smallest port accepted: 0 suits a listener that lets the system choose, 1 an address to
    // connect to. The same port 0 is refused with 1 and accepted with 0.
    int lowest;
    std::string want;  // "host|port", or the error text
  } cases[] = {
      {"10.0.0.5:1824", 1, "10.0.0.5|1824"},
      {"plc.local:65535", 1, "plc.local|65535"},
      {"10.0.0.5:01824", 1, "10.0.0.5|1824"},
      {"10.0.0.5:+1824", 1, "10.0.0.5|1824"},
      // IPv6 stands in brackets, which are not part of the host.
      {"[fe80::1]:1824", 1, "fe80::1|1824"},
      {"[fe80::1%eth0]:1824", 1, "fe80::1%eth0|1824"},
      {"[::]:0", 0, "::|0"},
      // A bare IPv6 address is not split at a guess.
      {"fe80::1:1824", 1, "адрес \"fe80::1:1824\": слишком много двоеточий"},
      {"fe80::1", 1, "адрес \"fe80::1\": слишком много двоеточий"},
      {"[fe80::1:1824", 1, "адрес \"[fe80::1:1824\": нет закрывающей скобки ]"},
      {"[fe80::1]x:1824", 1, "адрес \"[fe80::1]x:1824\": лишние символы после ]"},
      {"fe80]:1824", 1, "адрес \"fe80]:1824\": лишняя квадратная скобка"},
      // Empty host: every address to a listener; callers that need one check.
      {":8912", 1, "|8912"},
      // No default port.
      {"10.0.0.5", 1, "адрес \"10.0.0.5\": не указан порт"},
      {"[fe80::1]", 1, "адрес \"[fe80::1]\": не указан порт"},
      {"", 1, "адрес \"\": не указан порт"},
      {"10.0.0.5:", 1, "неверный порт в адресе \"10.0.0.5:\""},
      // Port range: 0 only where a listener may take any free port.
      {"10.0.0.5:0", 1, "неверный порт в адресе \"10.0.0.5:0\""},
      {"127.0.0.1:0", 0, "127.0.0.1|0"},
      {"10.0.0.5:65536", 0, "неверный порт в адресе \"10.0.0.5:65536\""},
      {"10.0.0.5:-1", 0, "неверный порт в адресе \"10.0.0.5:-1\""},
      {"10.0.0.5:http", 1, "неверный порт в адресе \"10.0.0.5:http\""},
      // No white space anywhere.
      {" 10.0.0.5:1824", 1, "адрес \" 10.0.0.5:1824\": пробел в адресе"},
      {"10.0.0.5:1824\n", 1, "адрес \"10.0.0.5:1824\\n\": пробел в адресе"},
      {"10.0.0.5 :1824", 1, "адрес \"10.0.0.5 :1824\": пробел в адресе"},
      {"10.0.0.5: 1824", 1, "адрес \"10.0.0.5: 1824\": пробел в адресе"},
  };
  for (const auto& c : cases) {
    auto r = util::ParseHostPort(c.in, c.lowest);
    // Folds both outcomes into one string, so the table needs a single column. The bar cannot be
    // mistaken for the colon of an address: "[::]:0" becomes "::|0".
    EXPECT_EQ(r ? r->host + "|" + std::to_string(r->port) : r.error().Message(), c.want) << c.in;
  }
}

TEST(ValidHost, AddressesAndHostNamesOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string host;
    bool valid;
  } cases[] = {
      {"10.0.0.5", true},
      {"127.0.0.1", true},
      {"fe80::1", true},
      {"::1", true},
      {"fe80::1%eth0", true},
      {"plc", true},
      {"plc-2.hall.example", true},
      {"plc.hall.example.", true},
      {"1plc.example", true},
      {std::string(63, 'a') + ".example", true},
      {"", false},
      {"127.0.0.1\0evil"s, false},
      {"127.0.0.1:34101", false},
      {"[::1]", false},
      {"fe80::1%", false},
      {"fe80::1%eth 0", false},
      {"ctl host", false},
      {" plc", false},
      {"plc	", false},
      {"256.1.1.1", false},
      {"127.1", false},
      {"1824", false},
      {"-plc.example", false},
      {"plc-.example", false},
      {"plc..example", false},
      {".plc", false},
      {"plc.example..", false},
      {"plc_1.example", false},
      {"контроллер.example", false},
      {std::string(64, 'a') + ".example", false},
      {std::string(250, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".") + ".abcd", false},
  };
  // Quote makes the zero byte, tab and spaces of a failing host visible in the output.
  for (const auto& c : cases) EXPECT_EQ(util::ValidHost(c.host), c.valid) << util::Quote(c.host);
}

TEST(JoinHostPort, BracketsIPv6AndRoundTrips) {
  struct Case {
    std::string host;
    int port;
    std::string want;
  } cases[] = {
      {"10.0.0.5", 1824, "10.0.0.5:1824"},
      {"plc.local", 1, "plc.local:1"},
      {"fe80::1", 1824, "[fe80::1]:1824"},
      {"", 8912, ":8912"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::JoinHostPort(c.host, c.port), c.want);
    // Parsing must give back the bare host, so the brackets added for IPv6 are taken off again.
    // The empty host makes the round trip as well.
    EXPECT_EQ(util::ParseHostPort(c.want), (util::HostPort{c.host, c.port})) << c.want;
  }
  // A host already written with brackets (a hand-edited settings file) gets no second pair.
  EXPECT_EQ(util::JoinHostPort("[fe80::1]", 1824), "[fe80::1]:1824");
}

TEST(BoundPort, PortOfABoundSocket) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An unbound socket is a valid descriptor without a port, and the answer is 0 rather than an
  // error.
  EXPECT_EQ(util::BoundPort(fd), 0);  // not bound yet
  // sin_port is still 0 from the braces above, so the system picks a free port and the test cannot
  // collide with a port in use.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // Overwrites addr with the chosen port, in network byte order, as an independent source for the
  // comparison below.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_NE(util::BoundPort(fd), 0);
  EXPECT_EQ(util::BoundPort(fd), ntohs(addr.sin_port));
  ::close(fd);
  // A failing query also gives 0, so callers cannot tell a bad descriptor from an unbound socket.
  EXPECT_EQ(util::BoundPort(-1), 0);
}

TEST(ParseDecimal, OneSignThenDigits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string in;
    // Empty means refused, which keeps a valid 0 apart from text that is no number.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"+-5", {}},
      {"-+5", {}},
      {"--5", {}},
      {"++5", {}},
      {" 5", {}},
      {"5 ", {}},
      {"5x", {}},
      {"0x10", {}},
      {"1e3", {}},
      {"1.0", {}},
  };
  // The whole text must be used up, so "5x" and "5 " fail instead of giving 5. The lowest value is
  // one further from zero than the highest, so it cannot be read as a positive number and then
  // negated: 9223372036854775808 alone is refused.
  for (const auto& c : cases) EXPECT_EQ(util::ParseDecimal(c.in), c.want) << c.in;
}
