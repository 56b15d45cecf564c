// The discovery scan over real interfaces: every test makes its own network
// namespaces joined by veth pairs (TEST-NET-1 addresses), runs the
// simulator's discovery responders in some and the scan in another, and
// removes them at the end. Nothing is ever sent in the machine's own
// namespace; without root or `ip` the tests say why they skip.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "discover/scan.h"
#include "discover/sockopt.h"
#include "sim/discovery.h"
#include "testkit/netns.h"

using namespace std::chrono_literals;
using testkit::NetNamespace;

namespace {

// Long enough for the three passes and their answers on a busy machine.
constexpr auto kScanTime = 2s;
// A password that no other text of these tests contains.
constexpr const char* kPassword = "Pw-91c4-секрет";

// One scan's result with the lines it logged and warned. devices holds either the found list or
// the error, and the failure tests read its error.
struct ScanOutcome {
  util::Result<std::vector<discover::Device>> devices;
  std::vector<std::string> log;
  std::vector<std::string> warn;

  // Dereferences the result without a check, so a test must assert devices first.
  const std::vector<discover::Device>& Devices() const { return *devices; }
  // Log lines that start with prefix.
  std::vector<std::string> LogStarting(std::string_view prefix) const {
    // Returns copies of the matching lines, so a test can check how often a line was logged, not
    // just that it was.
    std::vector<std::string> out;
    for (const auto& l : log) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
};

// Options that differ from the defaults in one member.
template <class T>
discover::Options with(T discover::Options::* member, T value) {
  // T is deduced from both arguments unless the value is a braced list. A literal such as "SA" or
  // 300ms would deduce a type other than the member's, so those calls name T themselves.
  discover::Options o;
  o.*member = std::move(value);
  return o;
}

// One verbose scan in ns; the lines are collected on the scan's thread.
ScanOutcome scanIn(const NetNamespace& ns, discover::Options o, std::stop_token stop = {}) {
  // The whole scan runs inside Run, because a socket belongs to the network namespace in which it
  // is created.
  return ns.Run([&] {
    // The empty list only gives devices a value until Scan's result replaces it.
    ScanOutcome out{.devices = std::vector<discover::Device>{}, .log = {}, .warn = {}};
    o.Verbose = true;
    // A Timeout of zero counts as not set and becomes kScanTime; a nonzero one, such as the 300 ms
    // of the stopped scan, is kept.
    o.Timeout = o.Timeout.count() != 0 ? o.Timeout : kScanTime;
    // Both callbacks write into out by reference, so out must outlive the Scan call below; it is
    // returned after that call.
    o.Log = [&](const std::string& line) { out.log.push_back(line); };
    o.Warn = [&](const std::string& line) { out.warn.push_back(line); };
    out.devices = discover::Scan(stop, o);
    return out;
  });
}

// Starts a responder inside ns and hands it to the caller, which keeps it for the length of the
// scan. A failed start throws, which fails the test with the responder's own message.
std::unique_ptr<sim::DiscoveryResponder> responderIn(const NetNamespace& ns, sim::DiscoveryOptions o) {
  // The wildcard address is needed to hear broadcast probes: on Linux a socket bound to one
  // unicast address receives none. It replaces any listen address in o.
  o.listen = "0.0.0.0:1901";
  auto r = ns.Run([&] { return sim::DiscoveryResponder::Start(o); });
  if (!r) throw std::runtime_error(r.error().Message());
  return std::move(*r);
}

// Options of a controller with a fixed serial number and firmware version, which the address-order
// test expects back. The password is set so that the same test can prove that it appears in no
// result or log line.
sim::DiscoveryOptions controller(std::string node) {
  sim::DiscoveryOptions o;
  o.info = {};
  o.info.SerialNumber = "S-0042";
  o.info.FirmwareVersion = "1.12";
  o.info.NodeName = std::move(node);
  o.password = kPassword;
  return o;
}

// Options of a responder that has the controller part switched off and identifies itself by its
// MAC alone; the scan is expected to show a dash for its serial number and firmware.
sim::DiscoveryOptions module(sim::MAC mac) {
  sim::DiscoveryOptions o;
  o.controller = false;
  o.ebyte = mac;
  return o;
}

// Matches text anywhere in a line, unlike LogStarting, which matches the start.
bool contains(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Skips the test, giving the reason, where namespaces can't be made; an empty reason means they
// can. A skip in SetUp keeps the test body from running.
class DiscoverScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testkit::NetNamespacesUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

}  // namespace

// Three kinds of answer arrive through three interfaces and must come out sorted by numeric
// address: .2, .18, .130. Sorting as text would give .130, .18, .2, since "13" sorts before "18"
// and "1" before "2".
TEST_F(DiscoverScan, FindsAndNamesEveryKindOfDeviceInAddressOrder) {
  NetNamespace scanner("scan"), plc("plc"), mod("mod"), odd("odd");
  // Interface order (sa, sb, sc) and text order both put .130 first.
  testkit::LinkVeth(scanner, "sa", "192.0.2.129/28", plc, "p0", "192.0.2.130/28");
  // A /28 spans 16 addresses, so the three links cover .128 to .143, .16 to .31 and .0 to .15.
  // They don't overlap, so each device address belongs to one interface.
  testkit::LinkVeth(scanner, "sb", "192.0.2.17/28", mod, "m0", "192.0.2.18/28");
  testkit::LinkVeth(scanner, "sc", "192.0.2.1/28", odd, "o0", "192.0.2.2/28");
  // The controller also answers the Ebyte probe, which goes out first: its
  // JSON answer must take the place of the module record.
  auto plcOptions = controller("щит-1");
  plcOptions.ebyte = sim::MAC{0x02, 0, 0, 0, 0, 0x99};
  auto plcResponder = responderIn(plc, plcOptions);
  auto modResponder = responderIn(mod, module({0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}));
  auto oddOptions = controller("unused");
  // The length is explicit because the zero byte would end the string early: 1 + 3 + 1 + 11 + 1 =
  // 17 bytes. The literal is split after \x01 because a, b and c are hex digits and would be read
  // as part of the escape.
  oddOptions.fixedReply = std::string(
      "\x01"
      "abc\x00hello world\x02",
      17);
  auto oddResponder = responderIn(odd, oddOptions);

  ScanOutcome got = scanIn(scanner, with(&discover::Options::Payloads, {std::string(discover::kEbyteProbe),
                                                                        std::string(discover::kControllerProbe)}));
  ASSERT_TRUE(got.devices) << got.devices.error().Message();
  ASSERT_EQ(got.Devices().size(), 3u);
  // The rows are in the expected output order and are compared by index, so a wrong order fails as
  // well as a wrong field.
  struct Want {
    std::string ip, name, mac, serial, firmware, via, viaIP;
  } want[] = {
      {"192.0.2.2", "hello world", "—", "—", "—", "sc", "192.0.2.1"},
      {"192.0.2.18", "сетевой модуль EBYTE", "02:00:5E:10:00:01", "—", "—", "sb", "192.0.2.17"},
      {"192.0.2.130", "щит-1", "—", "S-0042", "1.12", "sa", "192.0.2.129"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const discover::Device& d = got.Devices()[i];
    EXPECT_EQ(d.IP, want[i].ip);
    EXPECT_EQ(d.Name(), want[i].name) << d.IP;
    EXPECT_EQ(d.MACOrDash(), want[i].mac) << d.IP;
    EXPECT_EQ(d.Serial(), want[i].serial) << d.IP;
    EXPECT_EQ(d.Firmware(), want[i].firmware) << d.IP;
    EXPECT_EQ(d.Via, want[i].via) << d.IP;
    EXPECT_EQ(d.ViaIP, want[i].viaIP) << d.IP;
    EXPECT_EQ(d.Port, 1901) << d.IP;
    EXPECT_GT(d.RTT.count(), 0) << d.IP;
    // Exactly one answer line per device, although the scan sends its probes in several passes.
    EXPECT_EQ(got.LogStarting("  ← ответ от " + d.IP + " (через " + want[i].via + ")").size(), 1u) << d.IP;
  }
  // Payload tells which probe the kept record answered. The device at .130 answers both probes, so
  // the controller probe here shows that its JSON answer won.
  EXPECT_EQ(got.Devices()[1].Payload, discover::kEbyteProbe);
  EXPECT_EQ(got.Devices()[2].Payload, discover::kControllerProbe);
  EXPECT_TRUE(got.warn.empty());

  // The password reached the scanner (the responder sends it) and went no further.
  const discover::Device& plcDevice = got.Devices()[2];
  // Without Info the loop below would skip the encoded settings, the likeliest place for a
  // password, and pass without having looked there.
  ASSERT_TRUE(plcDevice.Info);
  for (const auto& d : got.Devices()) {
    std::string all = d.IP + d.Via + d.ViaIP + d.Payload + d.MAC + d.Extra + d.Raw + d.RawHex + d.Name();
    if (d.Info) all += discover::EncodeInfo(*d.Info, "");
    EXPECT_EQ(all.find(kPassword), std::string::npos) << d.IP;
    // A password left in the raw bytes would show up in RawHex as hex digits, which the plain text
    // search above can't find.
    EXPECT_EQ(all.find(discover::hexDump(kPassword)), std::string::npos) << d.IP;
  }
  for (const auto& lines : {got.log, got.warn}) EXPECT_FALSE(contains(lines, kPassword));
}

// Runs the same scan against a controller that answers to the probe's source port (replyPort 0)
// and against one that answers to port 1902. The device must look the same both times; the log
// tells which socket read the reply.
TEST_F(DiscoverScan, RepliesArriveOnTheSendingSocketAndOnTheSharedReceiver) {
  struct Case {
    int replyPort;
    std::string receivedOn, notOn;  // notOn: empty for none
  } cases[] = {
      {0, "принят на sa 192.0.2.1:", ""},
      {1902, "принят на 0.0.0.0:1902,", "принят на sa "},
  };
  // The namespaces are local to the loop body, so each case starts with a fresh network and can
  // use the same names and addresses again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replyPort);
    NetNamespace scanner("scan"), plc("plc");
    testkit::LinkVeth(scanner, "sa", "192.0.2.1/28", plc, "p0", "192.0.2.2/28");
    auto options = controller("щит-1");
    options.replyPort = c.replyPort;
    auto responder = responderIn(plc, options);

    ScanOutcome got = scanIn(scanner, {});
    ASSERT_TRUE(got.devices) << got.devices.error().Message();
    ASSERT_EQ(got.Devices().size(), 1u);
    EXPECT_EQ(got.Devices()[0].Name(), "щит-1");
    // Attributed by network when the shared receiver read it.
    EXPECT_EQ(got.Devices()[0].Via, "sa");
    EXPECT_EQ(got.Devices()[0].ViaIP, "192.0.2.1");
    EXPECT_TRUE(contains(got.log, c.receivedOn));
    if (!c.notOn.empty()) {
      EXPECT_FALSE(contains(got.log, c.notOn));
    }
  }
}

// With port 1902 taken, the scan must go on with one warning. The controller answers to the
// sending socket and is found; the module answers to 1902 and is lost.
TEST_F(DiscoverScan, ABusyReceiverPortWarnsAndRepliesToTheSenderStillArrive) {
  NetNamespace scanner("scan"), plc("plc"), mod("mod");
  testkit::LinkVeth(scanner, "sa", "192.0.2.1/28", plc, "p0", "192.0.2.2/28");
  testkit::LinkVeth(scanner, "sb", "192.0.2.17/28", mod, "m0", "192.0.2.18/28");
  auto plcResponder = responderIn(plc, controller("щит-1"));
  auto moduleOptions = module({0x02, 0, 0, 0, 0, 0x01});
  moduleOptions.replyPort = 1902;  // lost to the program that holds the port
  auto modResponder = responderIn(mod, moduleOptions);
  // Another program on 1902, without SO_REUSEADDR.
  discover::UdpSocket holder = scanner.Run([] {
    // A socket stays in the namespace where it was created, so it still holds the scanner's port
    // after Run returns. The holder variable keeps it open until the test ends.
    discover::UdpSocket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1902);
    // The zeroed address means 0.0.0.0. Linux lets UDP sockets share a port through SO_REUSEADDR
    // only when both set it, so the scan's own bind fails whatever options it uses.
    if (bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind 1902");
    return s;
  });

  ScanOutcome got = scanIn(scanner, {});
  ASSERT_TRUE(got.devices) << got.devices.error().Message();
  ASSERT_EQ(got.warn.size(), 1u);
  EXPECT_EQ(got.warn[0],
            "не удалось занять порт 1902 — его держит другая программа (например, фирменная утилита настройки). "
            "Она перехватит ответы устройств. Закройте её и повторите поиск. Подробности: не удалось открыть "
            "UDP-сокет 0.0.0.0:1902: адрес уже используется");
  ASSERT_EQ(got.Devices().size(), 1u);
  EXPECT_EQ(got.Devices()[0].IP, "192.0.2.2");
  EXPECT_FALSE(modResponder->Heard().empty());  // it did answer, to 1902
}

// A /31 or /32 has no broadcast address of its own, so the probes can go only to 255.255.255.255.
TEST_F(DiscoverScan, PointToPointAndHostAddressesSendOnlyToTheLimitedBroadcast) {
  for (const char* prefix : {"/31", "/32"}) {
    SCOPED_TRACE(prefix);
    NetNamespace scanner("scan"), plc("plc");
    testkit::LinkVeth(scanner, "sa", std::string("192.0.2.3") + prefix, plc, "p0", "192.0.2.2/24");
    scanner.Ip({"route", "replace", "192.0.2.2/32", "dev", "sa"});
    auto responder = responderIn(plc, controller("щит-1"));

    ScanOutcome got = scanIn(scanner, {});
    ASSERT_TRUE(got.devices) << got.devices.error().Message();
    ASSERT_EQ(got.Devices().size(), 1u);
    EXPECT_EQ(got.Devices()[0].Via, "sa");
    EXPECT_TRUE(contains(got.log, "  [sa] 192.0.2.3:"));
    EXPECT_TRUE(contains(got.log, " → broadcast 255.255.255.255:1901"));
    const auto heard = responder->Heard();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(heard.empty());
    for (const auto& h : heard) EXPECT_EQ(h.to, "255.255.255.255") << h.from;
  }
}

// Three responders answer, but the one behind sb alone counts as a device.
TEST_F(DiscoverScan, EchoesAndTheHostsOwnAddressesAreNoAnswer) {
  NetNamespace scanner("scan"), echo("echo"), plc("plc");
  testkit::LinkVeth(scanner, "sa", "192.0.2.1/28", echo, "e0", "192.0.2.2/28");
  testkit::LinkVeth(scanner, "sb", "192.0.2.17/28", plc, "p0", "192.0.2.18/28");
  auto echoOptions = controller("echo");
  // The reply is the probe's own bytes, as a device that echoes its input would send them.
  echoOptions.fixedReply = std::string(discover::kControllerProbe);
  auto echoResponder = responderIn(echo, echoOptions);
  auto plcResponder = responderIn(plc, controller("щит-1"));
  // A controller answering on the scanning host itself.
  auto ownResponder = responderIn(scanner, controller("свой"));

  ScanOutcome got = scanIn(scanner, {});
  ASSERT_TRUE(got.devices) << got.devices.error().Message();
  ASSERT_EQ(got.Devices().size(), 1u);
  EXPECT_EQ(got.Devices()[0].IP, "192.0.2.18");
  // Both heard the probes, so both answered.
  EXPECT_FALSE(echoResponder->Heard().empty());
  // Without these two checks, a responder that never got a probe would also give the single result
  // expected above.
  EXPECT_FALSE(ownResponder->Heard().empty());
}

TEST_F(DiscoverScan, InterfaceFilterNoInterfaceAndAStoppedCaller) {
  NetNamespace scanner("scan"), plc("plc"), empty("empty");
  testkit::LinkVeth(scanner, "sa", "192.0.2.1/28", plc, "p0", "192.0.2.2/28");
  auto responder = responderIn(plc, controller("щит-1"));

  // The interface is named sa, so finding the device also shows that the filter ignores case.
  ScanOutcome byName = scanIn(scanner, with<std::string>(&discover::Options::Iface, "SA"));
  ASSERT_TRUE(byName.devices) << byName.devices.error().Message();
  EXPECT_EQ(byName.Devices().size(), 1u);

  ScanOutcome missing = scanIn(scanner, with<std::string>(&discover::Options::Iface, "eth9"));
  ASSERT_FALSE(missing.devices);
  EXPECT_EQ(missing.devices.error().Message(), "интерфейс \"eth9\" не найден или не имеет IPv4-адреса");

  // No veth was linked into this namespace, so the scan must fail with an error rather than return
  // an empty list.
  ScanOutcome none = scanIn(empty, {});
  ASSERT_FALSE(none.devices);
  EXPECT_EQ(none.devices.error().Message(), "не найдено ни одного активного IPv4-интерфейса");

  // Stopped before it starts: nothing is sent, and it still listens to its deadline.
  std::stop_source stopped;
  stopped.request_stop();
  // The scan by name above has already reached this responder, so the count is compared with its
  // value before the stopped scan, not with zero.
  const std::size_t heardBefore = responder->Heard().size();
  const auto start = std::chrono::steady_clock::now();
  ScanOutcome quiet =
      scanIn(scanner, with<std::chrono::nanoseconds>(&discover::Options::Timeout, 300ms), stopped.get_token());
  // scanIn returns when the scan ends, so the elapsed time shows that the stop request didn't cut
  // the 300 ms short.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_TRUE(quiet.devices);
  EXPECT_TRUE(quiet.Devices().empty());
  EXPECT_EQ(responder->Heard().size(), heardBefore);
}
