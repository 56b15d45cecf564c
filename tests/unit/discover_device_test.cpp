/*
 * Checks how a discovery reply, arbitrary bytes from the network, is turned into a device record.
 * The first tests take the parts one at a time: the strict JSON parser, the binary EBYTE record,
 * the guess at which probe was answered, and the text forms used for display. The ReadReply tests
 * then run whole replies through all of them and look at the names and values shown. The last two
 * guard rules on what a record may hold: the controller's password must not survive in it, and its
 * size stays bounded however long the reply is.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "discover/device.h"

using namespace std::string_literals;

namespace {

const std::vector<std::string> kDefaults = discover::DefaultPayloads();

// A password no other field or text of these tests contains.
constexpr const char* kPassword = "Pw-7f3c-секрет";

}  // namespace

// The order matters as well as the content: when the probe cannot be told from the reply, the
// expected texts below join both in this order.
TEST(DiscoverProbes, DefaultPayloadsAreTheControllerProbeThenTheEbyteProbe) {
  EXPECT_EQ(kDefaults, (std::vector<std::string>{"ZIVEDEVEZ", "www.cdebyte.comwww.cdebyte.com"}));
}

// The object may have white space around it but nothing else, and one wrongly typed member refuses
// the whole reply. The range rows lie one past the limit: 2147483648 is 2^31 for an int and
// 9223372036854775808 is 2^63 for a 64-bit integer, while 1e400 exceeds what a double can hold.
// The password's type is checked too, although the value is not kept.
TEST(ParseInfo, StrictObjectWithCaseInsensitiveKeys) {
  struct Case {
    const char* name;
    std::string reply;
    bool accepted;
  } cases[] = {
      {"empty object", "{}", true},
      {"white space around", " \r\n\t{\"NodeName\":\"щит-1\"}\n \n", true},
      {"unknown members, nested too", R"({"Extra":{"a":[1,2,{"b":null}]},"NodeName":"x"})", true},
      {"null keeps the default", R"({"Uptime":null,"NodeName":null})", true},
      {"an integer where a float belongs", R"({"Temperature":40})", true},
      {"text after the object", R"({"NodeName":"x"} trailing)", false},
      {"a second object", R"({"NodeName":"x"}{})", false},
      {"no brace at the start", R"(x{"NodeName":"x"})", false},
      {"an array", R"([{"NodeName":"x"}])", false},
      {"the probe itself", "ZIVEDEVEZ", false},
      {"malformed", R"({"NodeName":"x",})", false},
      {"cut short", R"({"NodeName":"x")", false},
      {"text for a float", R"({"Temperature":"41.5"})", false},
      {"fraction for an integer", R"({"Uptime":1.5})", false},
      {"exponent for an integer", R"({"FreeRam":1e3})", false},
      {"int out of range", R"({"NumberCurrentProcesses":2147483648})", false},
      {"int64 out of range", R"({"TotalRam":9223372036854775808})", false},
      {"number for a text", R"({"SerialNumber":123})", false},
      {"bool for a text, key in other case", R"({"nodename":true})", false},
      {"password of the wrong type", R"({"Password":1})", false},
      {"float too large", R"({"Temperature":1e400})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discover::parseInfo(c.reply).has_value(), c.accepted) << c.name;
  }

  // The keys are in mixed case on purpose, and FreeRam holds the largest 64-bit value, which would
  // lose digits if it were read by way of a double.
  auto info = discover::parseInfo(
      R"({"nodename":"щит-1","SERIALNUMBER":"S-0042","firmwareVersion":"1.12","Temperature":41.5,)"
      R"("UPTIME":-12,"FreeRam":9223372036854775807,"NumberCurrentProcesses":-17,"OsDistribName":"Debian",)"
      R"("ztaddress":"10.147.17.3","Password":"x"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->NodeName, "щит-1");
  EXPECT_EQ(info->SerialNumber, "S-0042");
  EXPECT_EQ(info->FirmwareVersion, "1.12");
  // 41.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(info->Temperature, 41.5);
  EXPECT_EQ(info->Uptime, -12);
  EXPECT_EQ(info->FreeRam, 9223372036854775807);
  EXPECT_EQ(info->NumberCurrentProcesses, -17);
  EXPECT_EQ(info->OsDistribName, "Debian");
  EXPECT_EQ(info->ZTAddress, "10.147.17.3");
  EXPECT_EQ(info->SysName, "");
}

// The values are picked to strain the encoder: a tiny negative temperature that must come back bit
// for bit, and a node name with quotes, a line break and angle brackets.
TEST(ParseInfo, WhatItAcceptsReadsBackTheSame) {
  discover::ControllerInfo info{
      .SerialNumber = "S-1",
      .FirmwareVersion = "1.12",
      .ServerVersion = "s",
      .MosquittoStatus = "active",
      .DotNetVersion = "8.0",
      .NodeJsVersion = "20",
      .Temperature = -3.25e-7,
      .Uptime = 1,
      .FreeRam = 2,
      .TotalRam = 3,
      .TotalSwap = 4,
      .FreeSwap = 5,
      .NumberCurrentProcesses = 6,
      .SysName = "Linux",
      .NodeName = "щит \"A\"\n<1>",
      .ReleaseOS = "6.1",
      .VersionOS = "#1",
      .Machine = "armv7l",
      .OsDistribName = "Debian",
      .WLANInterface = "wlan0",
      .WLANAddress = "192.0.2.7",
      .ETHInterface = "eth0",
      .ETHAddress = "192.0.2.8",
      .ZTInterface = "zt0",
      .ZTAddress = "192.0.2.9",
  };
  // The password is a separate argument, not a field of the record, so the text can contain it and
  // still parse back to an equal record.
  const std::string text = discover::EncodeInfo(info, kPassword);
  EXPECT_TRUE(text.starts_with(R"({"SerialNumber":"S-1","Password":"Pw-7f3c-секрет","FirmwareVersion":"1.12",)"))
      << text;
  EXPECT_EQ(discover::parseInfo(text), info);
}

// A record is the bytes FD 06, six bytes of MAC and an optional tail. In the second row AB CD EF
// 00 7F 80 becomes the MAC, in capitals with colons, and the remaining 0A FF becomes Extra, in
// small letters with a space. The refused rows are one byte short or differ in one of the two
// leading bytes.
TEST(ParseEbyte, FdZeroSixAndTheMac) {
  struct Case {
    std::string reply;
    std::optional<std::pair<std::string, std::string>> want;  // MAC, Extra
  } cases[] = {
      {"\xFD\x06\x01\x02\x03\x04\x05\x06"s, {{"01:02:03:04:05:06", ""}}},
      {"\xFD\x06\xAB\xCD\xEF\x00\x7F\x80\x0A\xFF"s, {{"AB:CD:EF:00:7F:80", "0a ff"}}},
      {"\xFD\x06\x01\x02\x03\x04\x05"s, std::nullopt},
      {"\xFD\x07\x01\x02\x03\x04\x05\x06"s, std::nullopt},
      {"\xFE\x06\x01\x02\x03\x04\x05\x06"s, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = discover::parseEbyte(c.reply);
    // Compared first and fatally, so that the dereferences below happen only when both sides have
    // a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << discover::hexDump(c.reply);
    if (got) {
      EXPECT_EQ(got->MAC, c.want->first);
      EXPECT_EQ(got->Extra, c.want->second);
    }
  }
}

// A single payload is returned whatever the reply is. Otherwise an EBYTE record picks the payload
// containing the EBYTE label, and a reply starting with a brace picks the controller's probe, both
// regardless of letter case. With no match, all payloads are joined with " | ". The row "{" plus
// FD shows the order: the EBYTE label is looked for first, finds nothing, and the brace then
// decides.
TEST(GuessPayload, TheProbeAReplyAnswers) {
  const std::string both = "ZIVEDEVEZ | www.cdebyte.comwww.cdebyte.com";
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> payloads;
    bool ebyte;
    std::string want;
  } cases[] = {
      {"Ebyte record", "\xFD\x06......"s, kDefaults, true, "www.cdebyte.comwww.cdebyte.com"},
      {"JSON object", "  {\"a\":1}", kDefaults, false, "ZIVEDEVEZ"},
      {"anything else", "hello", kDefaults, false, both},
      {"only one payload sent", "{}", {"PING"}, false, "PING"},
      {"label in another case", "\xFD\x06......"s, {"x", "WWW.CDEBYTE.COM"}, true, "WWW.CDEBYTE.COM"},
      {"no payload with the label", "\xFD\x06......"s, {"a", "b"}, true, "a | b"},
      {"Ebyte record with no Ebyte probe but JSON-looking", "{\xFD"s, {"zivedevez!", "b"}, true, "zivedevez!"},
      {"no controller probe", "{}", {"a", "b", "c"}, false, "a | b | c"},
  };
  for (const auto& c : cases) EXPECT_EQ(discover::guessPayload(c.reply, c.payloads, c.ebyte), c.want) << c.name;
}

TEST(TextForms, HexDumpAndPrintableRuns) {
  EXPECT_EQ(discover::hexDump(""), "");
  EXPECT_EQ(discover::hexDump("\x0a"), "0a");
  EXPECT_EQ(discover::hexDump("\xFD\x06"), "fd 06");
  // The s suffix keeps the zero byte; as a plain C string the text would end before it.
  EXPECT_EQ(discover::hexDump("\x00\x7F\x80"s), "00 7f 80");

  // Only printable ASCII counts, so tabs, control bytes and Cyrillic letters end a run. The length
  // is judged after trimming: the six characters of "  ab  " win over "xy", shrink to two and are
  // then too short, while "ok!" with three is enough. Some literals are split in two because a hex
  // escape would otherwise swallow the letters a, b and c that follow it.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"\x01"
       "abc\x00hello world\x02"s,
       "hello world"},
      {"ab", ""},
      {"  ab  \x01xy", ""},   // the longest run is picked first, then trimmed
      {"abc\x01xyz", "abc"},  // the earliest of equal runs
      {"щит-1 abcd", "-1 abcd"},
      {"\xFF\xFEok!\xC0", "ok!"},
      {"tab\tstops run", "stops run"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(discover::printableRuns(c.text), c.want) << discover::hexDump(c.text);
}

// A controller is named by its node name, then its serial number, then its distribution, and an
// empty field passes the choice on. Text that is no JSON object is named by its longest printable
// run. The malformed row shows that a reply starting with a brace gets no such name, even though
// it holds enough text, while its probe is still recognised.
TEST(ReadReply, NamesAndDisplayValues) {
  struct Case {
    const char* what;
    std::string reply;
    std::string name, mac, serial, firmware, payload;
  } cases[] = {
      {"Ebyte module", "\xFD\x06\x01\x02\x03\x04\x05\x06"s, "сетевой модуль EBYTE", "01:02:03:04:05:06", "—", "—",
       "www.cdebyte.comwww.cdebyte.com"},
      {"controller by node name", R"({"NodeName":"щит-1","SerialNumber":"S-9","FirmwareVersion":"1.12"})", "щит-1", "—",
       "S-9", "1.12", "ZIVEDEVEZ"},
      {"controller by serial", R"({"NodeName":"","SerialNumber":"S-9","OsDistribName":"Debian"})", "S-9", "—", "S-9",
       "—", "ZIVEDEVEZ"},
      {"controller by distribution", R"({"OsDistribName":"Debian"})", "Debian", "—", "—", "—", "ZIVEDEVEZ"},
      {"controller without a name", R"({"FirmwareVersion":"2.0"})", "неизвестное устройство", "—", "—", "2.0",
       "ZIVEDEVEZ"},
      {"plain text",
       "\x01"
       "abc\x00hello world\x02"s,
       "hello world", "—", "—", "—", "ZIVEDEVEZ | www.cdebyte.comwww.cdebyte.com"},
      {"too little text",
       "\x01"
       "ab\x02 c",
       "неизвестное устройство", "—", "—", "—", "ZIVEDEVEZ | www.cdebyte.comwww.cdebyte.com"},
      {"malformed JSON", R"({"NodeName":"long enough")", "неизвестное устройство", "—", "—", "—", "ZIVEDEVEZ"},
  };
  for (const auto& c : cases) {
    discover::Device d = discover::ReadReply(c.reply, kDefaults);
    EXPECT_EQ(d.Name(), c.name) << c.what;
    EXPECT_EQ(d.MACOrDash(), c.mac) << c.what;
    EXPECT_EQ(d.Serial(), c.serial) << c.what;
    EXPECT_EQ(d.Firmware(), c.firmware) << c.what;
    EXPECT_EQ(d.Payload, c.payload) << c.what;
  }

  // The ninth byte lies beyond the MAC and so goes to Extra, while Raw and RawHex hold the reply
  // from its first byte.
  discover::Device module = discover::ReadReply("\xFD\x06\x01\x02\x03\x04\x05\x06\xAA"s, kDefaults);
  EXPECT_EQ(module.Extra, "aa");
  EXPECT_EQ(module.RawHex, "fd 06 01 02 03 04 05 06 aa");
  EXPECT_EQ(module.Raw.size(), 9u);
  EXPECT_FALSE(module.Info);
}

// The first reply parses; the second has text where a number belongs and the third lacks its
// closing brace. A parser that refuses them cannot point to the password, yet it must not remain
// in the kept bytes.
TEST(ReadReply, TheControllersPasswordIsNotKept) {
  const std::string password = kPassword;
  discover::ControllerInfo info;
  info.NodeName = "щит-1";
  const std::string replies[] = {
      discover::EncodeInfo(info, password),
      // Refused as a whole, but it still holds the password.
      R"( {"Password":")" + password + R"(","Uptime":"soon"} )",
      R"({"Password":")" + password + R"(")",
  };
  for (const auto& reply : replies) {
    discover::Device d = discover::ReadReply(reply, kDefaults);
    const std::string texts[] = {d.Name(), d.Payload, d.MAC, d.Extra, d.Raw, d.RawHex};
    for (const auto& t : texts) {
      EXPECT_EQ(t.find(password), std::string::npos) << reply;
      // RawHex would show the password as hex digits, which a search for the plain text would
      // miss.
      EXPECT_EQ(t.find(discover::hexDump(password)), std::string::npos) << reply;
    }
    if (d.Info) {
      // Encoding the record again gathers its fields into one text, so a single search covers
      // them.
      EXPECT_EQ(discover::EncodeInfo(*d.Info, "").find(password), std::string::npos) << reply;
    }
  }
  // Removing the password must not cost the rest of the reply.
  EXPECT_EQ(discover::ReadReply(replies[0], kDefaults).Name(), "щит-1");
}

TEST(ReadReply, AHostileReplyOfAnySizeLeavesASmallRecord) {
  const std::size_t huge = 60 * 1024;
  // The direction override takes three bytes in UTF-8 and each letter added below takes two, so
  // the name ends at 61441 bytes, just over the 61440 of huge.
  std::string longNode = "\u202E";
  while (longNode.size() < huge) longNode += "щ";
  discover::ControllerInfo info;
  info.NodeName = longNode;
  info.SerialNumber = std::string(huge, 'S');
  // The escape byte must go, but the printable rest of the terminal sequence stays, which gives
  // "1.[2J12" below.
  info.FirmwareVersion = "1.\x1b[2J12";
  struct Case {
    const char* what;
    std::string reply;
    std::string name;
  } cases[] = {
      {"printable text", std::string(huge, 'x'), std::string(discover::kKeptTextBytes, 'x')},
      {"binary", std::string(huge, '\x01'), "неизвестное устройство"},
      {"an Ebyte record with a long tail", "\xFD\x06\x01\x02\x03\x04\x05\x06"s + std::string(huge, '\xAA'),
       "сетевой модуль EBYTE"},
      // The node name cut whole at its last character that fits, without the override.
      {"a self-description with long texts", discover::EncodeInfo(info, kPassword),
       longNode.substr(3, discover::kKeptTextBytes - discover::kKeptTextBytes % 2)},
  };
  // The limits are checked for each kind of reply, because the long part ends up in a different
  // field each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    discover::Device d = discover::ReadReply(c.reply, kDefaults);
    EXPECT_EQ(d.Name(), c.name);
    EXPECT_LE(d.Raw.size(), discover::kKeptReplyBytes);
    // Each byte takes two hex digits and a separating space, so three characters per kept byte is
    // the upper bound.
    EXPECT_LE(d.RawHex.size(), 3 * discover::kKeptReplyBytes);
    EXPECT_LE(d.Extra.size(), 3 * discover::kKeptReplyBytes);
    // Only the self-description fills Info; the other rows have no firmware or serial number to
    // compare.
    if (!d.Info) continue;
    EXPECT_EQ(d.Firmware(), "1.[2J12");
    EXPECT_EQ(d.Serial(), std::string(discover::kKeptTextBytes, 'S'));
  }
}
