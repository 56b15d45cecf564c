// The parts of the scan that need no network: targets from an interface
// list, the address arithmetic, attribution, ordering, the reply book and
// the sockets (bound on loopback, nothing sent).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "discover/reply_book.h"
#include "discover/scan.h"
#include "discover/sockopt.h"

using discover::IPv4;
using discover::NetInterface;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The defaults describe an interface that is up and not loopback, so a call spells out a flag only
// where that flag is what should keep the interface out.
NetInterface iface(std::string name, std::vector<NetInterface::Address> addrs, bool up = true, bool loopback = false) {
  return {.Name = std::move(name), .Up = up, .Loopback = loopback, .Addresses = std::move(addrs)};
}

// An IPv4-mapped IPv6 address and a 16-byte mask of the given low bytes.
Bytes mapped(IPv4 ip) { return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, ip[0], ip[1], ip[2], ip[3]}; }
// The twelve leading 0xFF cover the mapped prefix, so {255, 255, 255, 0} becomes a prefix of 96 +
// 24 = 120 bits.
Bytes mask16(IPv4 low) {
  return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, low[0], low[1], low[2], low[3]};
}

// "iface ip bcast" per target, bcast "-" when absent.
std::vector<std::string> describe(const std::vector<discover::Target>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) {
    out.push_back(t.Iface + " " + discover::Dotted(t.LocalIP) + " " +
                  (t.Broadcast ? discover::Dotted(*t.Broadcast) : "-") + " " + t.BroadcastString());
  }
  return out;
}

discover::Device device(std::string ip, bool json) {
  discover::Device d;
  d.IP = std::move(ip);
  // The book tests need only the presence of Info to tell a JSON reply from a plain one, so an
  // empty ControllerInfo is enough.
  if (json) d.Info = discover::ControllerInfo{};
  return d;
}

}  // namespace

TEST(Targets, UpNonLoopbackIPv4AddressesWithTheirBroadcast) {
  // Each entry stands for one reason to keep or skip an address. "lo" carries the loopback flag
  // while "loaddr" has only a loopback address, so the two checks are exercised apart.
  const std::vector<NetInterface> system = {
      iface("lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}, true, true),
      iface("eth0",
            {
                {{192, 0, 2, 10}, {255, 255, 255, 0}},
                {Bytes(16, 0x20), Bytes(16, 0xFF)},  // IPv6: ignored
                {{192, 0, 2, 130}, {255, 255, 255, 252}},
            }),
      iface("down0", {{{192, 0, 2, 50}, {255, 255, 255, 0}}}, false),
      iface("p2p", {{{192, 0, 2, 200}, {255, 255, 255, 254}}}),   // /31
      iface("host", {{{192, 0, 2, 201}, {255, 255, 255, 255}}}),  // /32
      iface("odd", {{{192, 0, 2, 202}, {255, 0, 255, 0}}}),       // not contiguous
      iface("v4in6", {{mapped({192, 0, 2, 203}), mask16({255, 255, 255, 0})}}),
      iface("loaddr", {{{127, 0, 0, 2}, {255, 0, 0, 0}}}),  // a loopback address elsewhere
      iface("none", {}),
  };
  // An empty name selects every interface, and the targets come out in the order of the list.
  auto all = discover::TargetsFrom(system, "");
  ASSERT_TRUE(all) << all.error().Message();
  // There is one target per IPv4 address, not per interface, hence two for eth0. Its second
  // broadcast follows from the /30 mask: 130 | 3 = 131. An unusable mask costs an address its
  // broadcast, not its place in the list.
  EXPECT_EQ(describe(*all), (std::vector<std::string>{
                                "eth0 192.0.2.10 192.0.2.255 192.0.2.255",
                                "eth0 192.0.2.130 192.0.2.131 192.0.2.131",
                                "p2p 192.0.2.200 - 255.255.255.255",
                                "host 192.0.2.201 - 255.255.255.255",
                                "odd 192.0.2.202 - 255.255.255.255",
                                // a 16-byte mask is not 32 bits long
                                "v4in6 192.0.2.203 - 255.255.255.255",
                            }));
  // Index 5 is v4in6. Its mask stays 16 bytes long instead of being cut to four, so code that
  // reads Mask has to accept both lengths.
  EXPECT_EQ((*all)[5].Mask.size(), 16u);

  // The name matches regardless of case, and both IPv4 addresses of the interface come back.
  auto one = discover::TargetsFrom(system, "ETH0");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 2u);

  // down0 is in the list with an IPv4 address, but being down it gets the same error as an unknown
  // name.
  auto missing = discover::TargetsFrom(system, "down0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "интерфейс \"down0\" не найден или не имеет IPv4-адреса");
  // With no name given, a list of only the loopback and the downed interface gives a different
  // error, since there is no name to report.
  auto nothing = discover::TargetsFrom({system[0], system[2]}, "");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Message(), "не найдено ни одного активного IPv4-интерфейса");
}

TEST(Targets, BroadcastOfAndContains) {
  // The expected value is ip | ~mask on the low four bytes. For the /20 in the fourth case, 2 | 15
  // = 15 in the third byte and 255 in the last. A /32 yields the address itself here, although
  // TargetsFrom leaves the broadcast of such an address empty.
  struct Case {
    Bytes ip, mask;
    std::optional<IPv4> want;
  } cases[] = {
      {{192, 0, 2, 10}, {255, 255, 255, 0}, IPv4{192, 0, 2, 255}},
      {{192, 0, 2, 10}, {255, 255, 255, 255}, IPv4{192, 0, 2, 10}},
      {{192, 0, 2, 10}, {0, 0, 0, 0}, IPv4{255, 255, 255, 255}},
      {mapped({192, 0, 2, 10}), mask16({255, 255, 240, 0}), IPv4{192, 0, 15, 255}},
      {{192, 0, 2, 10}, mask16({255, 255, 255, 128}), IPv4{192, 0, 2, 127}},
      {Bytes(16, 0x20), Bytes(16, 0xFF), std::nullopt},  // not IPv4
      {{192, 0, 2, 10}, {255, 255, 255}, std::nullopt},  // mask of another length
      {{192, 0, 2}, {255, 255, 255, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discover::broadcastOf(c.ip, c.mask), c.want) << int(c.ip.size()) << "/" << int(c.mask.size());
  }

  // Mask 240 splits the last byte into blocks of 16: 17 & 240 = 16, so the target covers 16 to 31,
  // both ends included, and 32 falls into the next block.
  discover::Target t{.Iface = "s0", .LocalIP = {192, 0, 2, 17}, .Broadcast = {}, .Mask = {255, 255, 255, 240}};
  EXPECT_TRUE(t.Contains({192, 0, 2, 16}));
  EXPECT_TRUE(t.Contains({192, 0, 2, 31}));
  EXPECT_FALSE(t.Contains({192, 0, 2, 32}));
  EXPECT_FALSE(t.Contains({192, 0, 3, 17}));
  t.Mask = mask16({255, 255, 255, 240});
  EXPECT_TRUE(t.Contains({192, 0, 2, 18}));
  // A mask of neither 4 nor 16 bytes contains nothing, not even the target's own address.
  t.Mask = {255, 255, 255};
  EXPECT_FALSE(t.Contains({192, 0, 2, 17}));
}

TEST(Scan, AttributionAndOrder) {
  // The ranges overlap on purpose: a covers .0 to .15, b .16 to .31, and c the whole /24.
  const std::vector<discover::Target> targets = {
      {.Iface = "a", .LocalIP = {192, 0, 2, 1}, .Broadcast = {}, .Mask = {255, 255, 255, 240}},
      {.Iface = "b", .LocalIP = {192, 0, 2, 17}, .Broadcast = {}, .Mask = {255, 255, 255, 240}},
      {.Iface = "c", .LocalIP = {192, 0, 2, 18}, .Broadcast = {}, .Mask = {255, 255, 255, 0}},
  };
  using P = std::pair<std::string, std::string>;
  // .20 lies in both b and c; b is expected, being earlier in the list and also the narrower
  // network.
  EXPECT_EQ(discover::attribute({192, 0, 2, 20}, targets, nullptr), (P{"b", "192.0.2.17"}));
  EXPECT_EQ(discover::attribute({192, 0, 2, 100}, targets, nullptr), (P{"c", "192.0.2.18"}));
  // An address outside every target gets a dash for the interface and an empty local address.
  EXPECT_EQ(discover::attribute({198, 51, 100, 1}, targets, nullptr), (P{"—", ""}));
  // Read on a target's own socket: that target, wherever the reply came from.
  EXPECT_EQ(discover::attribute({198, 51, 100, 1}, targets, &targets[0]), (P{"a", "192.0.2.1"}));

  EXPECT_TRUE(discover::ipLess("192.0.2.9", "192.0.2.10"));
  EXPECT_FALSE(discover::ipLess("192.0.2.10", "192.0.2.9"));
  EXPECT_TRUE(discover::ipLess("9.0.0.0", "10.0.0.0"));
  EXPECT_TRUE(discover::ipLess("192.0.2.255", "192.0.3.0"));
  // Equal addresses are not less than each other, which the strict ordering of std::sort requires.
  EXPECT_FALSE(discover::ipLess("192.0.2.9", "192.0.2.9"));
  EXPECT_TRUE(discover::ipLess("192.0.2.10", "x"));  // texts compare byte by byte
  EXPECT_TRUE(discover::ipLess("abc", "abd"));
}

TEST(Scan, ZeroOptionsTakeTheDefaults) {
  discover::Options zero;
  const discover::Options o = discover::applyDefaults(zero);
  EXPECT_EQ(o.DstPort, 1901);
  EXPECT_EQ(o.SrcPort, 1902);
  EXPECT_EQ(o.Timeout, std::chrono::seconds(3));
  EXPECT_EQ(o.Repeats, 3);
  EXPECT_EQ(o.Payloads, discover::DefaultPayloads());

  discover::Options set;
  set.DstPort = 5;
  set.SrcPort = 6;
  // Negative durations and counts are treated like zero and replaced by the defaults, while the
  // ports and payloads set here stay.
  set.Timeout = std::chrono::milliseconds(-1);
  set.Repeats = -2;
  set.Payloads = {"p"};
  const discover::Options d = discover::applyDefaults(set);
  EXPECT_EQ(d.DstPort, 5);
  EXPECT_EQ(d.SrcPort, 6);
  EXPECT_EQ(d.Timeout, std::chrono::seconds(3));
  EXPECT_EQ(d.Repeats, 3);
  EXPECT_EQ(d.Payloads, std::vector<std::string>{"p"});
}

TEST(Scan, LogLinesGoToTheirCallbacks) {
  std::vector<std::string> logged, warned;
  discover::Options o;
  o.Log = [&](const std::string& l) { logged.push_back(l); };
  o.Warn = [&](const std::string& l) { warned.push_back(l); };
  o.logf("a {}", 1);
  // Verbose is still off, so this line is dropped, not held back: "b 2" is missing from the
  // expected log even after the flag goes on.
  o.vlogf("b {}", 2);
  o.warnf("c {}", 3);
  o.Verbose = true;
  o.vlogf("d {}", 4);
  EXPECT_EQ(logged, (std::vector<std::string>{"a 1", "d 4"}));
  EXPECT_EQ(warned, std::vector<std::string>{"c 3"});
  discover::Options silent;  // no callbacks: nothing happens
  // With Verbose on, vlogf is not stopped by the flag, so the missing callback is exercised for it
  // too.
  silent.Verbose = true;
  silent.logf("x");
  silent.warnf("x");
  silent.vlogf("x");
}

TEST(ReplyBook, FirstReplyWinsExceptJsonSupersedes) {
  using O = discover::ReplyBook::Outcome;
  discover::ReplyBook book;
  EXPECT_EQ(book.Offer(device("192.0.2.10", false)), O::New);
  EXPECT_EQ(book.Offer(device("192.0.2.10", false)), O::Kept);
  EXPECT_EQ(book.Offer(device("192.0.2.10", true)), O::Replaced);
  EXPECT_EQ(book.Offer(device("192.0.2.10", false)), O::Kept);  // never the reverse
  // A second JSON reply does not replace the first; only the step from plain to JSON does.
  EXPECT_EQ(book.Offer(device("192.0.2.10", true)), O::Kept);
  EXPECT_EQ(book.Offer(device("192.0.2.9", true)), O::New);
  EXPECT_EQ(book.Offer(device("192.0.2.100", false)), O::New);

  // The order is numeric, 9, 10, 100, where text order would give 10, 100, 9. Taking the devices
  // also empties the book, as the last check shows.
  auto sorted = book.TakeSorted();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].IP, "192.0.2.9");
  EXPECT_EQ(sorted[1].IP, "192.0.2.10");
  EXPECT_TRUE(sorted[1].Info);
  EXPECT_EQ(sorted[2].IP, "192.0.2.100");
  EXPECT_EQ(book.Devices(), 0u);
}

TEST(ReplyBook, BoundedInDevices) {
  using O = discover::ReplyBook::Outcome;
  discover::ReplyBook byCount;
  for (std::size_t i = 0; i < discover::kMaxDevices; ++i) {
    // Two bytes of the counter keep the addresses distinct, for example i = 300 gives 10.0.1.44. A
    // repeated address would return Kept and never fill the book.
    ASSERT_EQ(byCount.Offer(device("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), false)), O::New);
  }
  // Only the first refused device gets its own outcome, so a caller can report the limit once
  // instead of for each further reply.
  EXPECT_EQ(byCount.Offer(device("10.9.9.9", false)), O::FirstLeftOut);
  EXPECT_EQ(byCount.Offer(device("10.9.9.10", false)), O::LeftOut);
  EXPECT_EQ(byCount.Offer(device("10.0.0.1", true)), O::Replaced);  // a known address still upgrades
  EXPECT_EQ(byCount.Devices(), discover::kMaxDevices);
}

TEST(Sockets, ListenOnSetsBroadcastAndFallsBack) {
  // Port 0 lets the kernel choose a free port, so the test cannot collide with a port in use;
  // Port() then has to return the number actually bound.
  auto first = discover::listenOn("127.0.0.1", 0, false);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_GT(first->Port(), 0);
  int on = 0;
  socklen_t len = sizeof on;
  // Linux refuses a send to a broadcast address with EACCES unless this option is set.
  ASSERT_EQ(getsockopt(first->Fd(), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(getsockopt(first->Fd(), SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
  EXPECT_EQ(on, 1);

  // A socket without SO_REUSEADDR holds the port against every other.
  int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  discover::UdpSocket held(holder);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The port is read after bind, since sin_port was left at zero and the kernel assigns the number
  // only then.
  const int busy = held.Port();

  // The last argument decides what a busy port means: false makes it an error, true moves on to
  // another port.
  auto refused = discover::listenOn("127.0.0.1", busy, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "не удалось открыть UDP-сокет 127.0.0.1:" + std::to_string(busy) + ": адрес уже используется");
  auto fallback = discover::listenOn("127.0.0.1", busy, true);
  ASSERT_TRUE(fallback) << fallback.error().Message();
  EXPECT_NE(fallback->Port(), busy);

  // Fallback covers a busy port only; an address that does not parse fails even with it allowed.
  auto bad = discover::listenOn("not-an-address", 0, true);
  ASSERT_FALSE(bad);
}
