// The simulator's discovery responder on 127.0.0.1, driven through bare UDP
// sockets: which probe gets which answer, where the answers go, and its
// control lines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "discover/device.h"
#include "discover/sockopt.h"
#include "sim/simulator.h"
#include "util/json.h"

namespace {

constexpr const char* kPassword = "Pw-5be0-секрет";

discover::UdpSocket loopbackSocket() {
  auto s = discover::listenOn("127.0.0.1", 0, false);
  if (!s) throw std::runtime_error(s.error().Message());
  return std::move(*s);
}

void sendTo(const discover::UdpSocket& from, int port, std::string_view payload) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(from.Fd(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(payload.size()));
}

// The next datagram on s within 5 s, nullopt when none comes.
std::optional<std::string> receive(const discover::UdpSocket& s) {
  pollfd p{s.Fd(), POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return std::nullopt;
  char buf[65536];
  ssize_t n = recv(s.Fd(), buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

TEST(SimDiscovery, AnswersTheProbesItKnowsWhereItIsTold) {
  sim::Options options;
  options.discovery.listen = "127.0.0.1:0";
  options.discovery.password = kPassword;
  auto started = sim::Simulator::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  sim::Simulator& s = **started;
  ASSERT_NE(s.Discovery(), nullptr);
  const int port = s.Discovery()->Port();
  discover::UdpSocket client = loopbackSocket(), elsewhere = loopbackSocket();

  // As the controller: the Ebyte probe goes unanswered, so the first answer
  // is the JSON one, password and all, as the real controller sends it.
  sendTo(client, port, discover::kEbyteProbe);
  sendTo(client, port, discover::kControllerProbe);
  auto json = receive(client);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(std::string("\"Password\":\"") + kPassword + "\""), std::string::npos) << *json;
  auto info = discover::parseInfo(*json);
  ASSERT_TRUE(info) << *json;
  EXPECT_EQ(*info, sim::DefaultControllerInfo());

  // As a module: only the Ebyte probe is answered.
  EXPECT_EQ(s.Control("discovery ebyte 02:00:5e:10:00:0A"), "ok");
  sendTo(client, port, discover::kControllerProbe);
  sendTo(client, port, discover::kEbyteProbe);
  EXPECT_EQ(receive(client), std::string("\xFD\x06\x02\x00\x5E\x10\x00\x0A", 8));

  // Replies to a fixed port of the sender instead of its source port.
  EXPECT_EQ(s.Control("discovery reply-to " + std::to_string(elsewhere.Port())), "ok");
  sendTo(client, port, discover::kEbyteProbe);
  EXPECT_EQ(receive(elsewhere), std::string("\xFD\x06\x02\x00\x5E\x10\x00\x0A", 8));
  EXPECT_EQ(s.Control("discovery reply-to source"), "ok");
  EXPECT_EQ(s.Control("discovery ebyte off"), "ok");

  // Fixed bytes for everything, then normal again.
  EXPECT_EQ(s.Control("discovery reply 0x68 0x69"), "ok");
  sendTo(client, port, "anything");
  EXPECT_EQ(receive(client), "hi");
  EXPECT_EQ(s.Control("discovery reply off"), "ok");
  sendTo(client, port, discover::kControllerProbe);
  auto again = receive(client);
  ASSERT_TRUE(again);
  EXPECT_TRUE(discover::parseInfo(*again));

  auto heard = util::ParseJson(s.Control("discovery heard"));
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->size(), 7u);
  EXPECT_EQ((*heard)[0]["from"], "127.0.0.1:" + std::to_string(client.Port()));
  EXPECT_EQ((*heard)[0]["to"], "127.0.0.1");
  EXPECT_EQ((*heard)[1]["payload"], "5A 49 56 45 44 45 56 45 5A");

  for (const char* bad : {"discovery ebyte 02:00:5e", "discovery ebyte 02:00:5e:10:00:0x", "discovery reply-to 0",
                          "discovery reply-to 65536", "discovery reply", "discovery"}) {
    EXPECT_TRUE(s.Control(bad).starts_with("error: ")) << bad;
  }
}

TEST(SimDiscovery, OffUnlessAsked) {
  auto started = sim::Simulator::Start(sim::Options{});
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ((*started)->Discovery(), nullptr);
  EXPECT_EQ((*started)->Control("discovery heard"), "error: ответчик обнаружения не запущен (-discovery)");
}
