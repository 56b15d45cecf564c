// Reply recognition for the discovery scan: what a datagram that answered a
// probe says about its sender. Two kinds of device answer: the lighting
// controller, with a JSON object describing itself, and Ebyte network
// modules, with FD 06 and their MAC; anything else is kept with whatever
// printable text it sent.
//
// The controller's self-description carries its password. It is checked
// for its type like every other member and then dropped: ControllerInfo has
// no place for it, and a reply that reads as a JSON object keeps no raw
// bytes, so no Device can carry it out of the scan.
//
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discover {

// The probe the controller answers with its JSON self-description.
inline constexpr std::string_view kControllerProbe = "ZIVEDEVEZ";
// The probe Ebyte modules answer: the vendor's web host name written twice.
inline constexpr std::string_view kEbyteProbe = "www.cdebyte.comwww.cdebyte.com";
static_assert(kEbyteProbe.size() == 30);
// The second-level label of that host name, which marks the Ebyte probe.
inline constexpr std::string_view kEbyteLabel = "cdebyte";

// What a record keeps of one reply, however big the datagram: Raw holds at
// most its first kKeptReplyBytes (RawHex and Extra are made from those), and
// each text of a self-description at most kKeptTextBytes. A real reply is
// well under both; a hostile one of 64 KiB then costs a few KiB at most.
inline constexpr std::size_t kKeptReplyBytes = 512;
inline constexpr std::size_t kKeptTextBytes = 128;

// The payloads a scan sends unless told otherwise, in this order.
std::vector<std::string> DefaultPayloads();

// The controller's JSON answer, without its password.
struct ControllerInfo {
  std::string SerialNumber;
  std::string FirmwareVersion;
  std::string ServerVersion;
  std::string MosquittoStatus;
  std::string DotNetVersion;
  std::string NodeJsVersion;
  double Temperature = 0;
  std::int64_t Uptime = 0;
  std::int64_t FreeRam = 0;
  std::int64_t TotalRam = 0;
  std::int64_t TotalSwap = 0;
  std::int64_t FreeSwap = 0;
  int NumberCurrentProcesses = 0;
  std::string SysName;
  std::string NodeName;
  std::string ReleaseOS;
  std::string VersionOS;
  std::string Machine;
  std::string OsDistribName;
  std::string WLANInterface;
  std::string WLANAddress;
  std::string ETHInterface;
  std::string ETHAddress;
  std::string ZTInterface;
  std::string ZTAddress;

  bool operator==(const ControllerInfo&) const = default;
};

// One answering address.
struct Device {
  std::string IP;       // source address of the reply, dotted
  int Port = 0;         // source UDP port of the reply
  std::string Via;      // local interface it was found through, or "—"
  std::string ViaIP;    // that interface's address, or empty
  std::string Payload;  // the probe the reply is taken to answer
  std::string MAC;      // an Ebyte module's MAC, else empty
  std::string Extra;    // an Ebyte reply's kept bytes after the MAC, as hexDump text
  std::string Raw;      // the reply's kept bytes; empty for a reply that reads as a JSON object
  std::string RawHex;   // hexDump of Raw
  std::optional<ControllerInfo> Info;
  std::chrono::nanoseconds RTT{};  // from the scan's start to the handling of the reply

  // The display name: the controller's node name, serial or distribution,
  // "сетевой модуль EBYTE", the reply's longest printable text (its first
  // kKeptTextBytes), or "неизвестное устройство".
  std::string Name() const;
  // Display values, "—" when there is none.
  std::string MACOrDash() const;
  std::string Serial() const;
  std::string Firmware() const;
};

// The record of one datagram as far as its content tells: MAC, Extra, Raw,
// RawHex, Info and Payload, within the bounds above; the texts of Info as
// util::CleanName leaves them. The scan adds the addresses and RTT.
Device ReadReply(std::string_view datagram, const std::vector<std::string>& payloads);

// The controller's self-description: after white space is trimmed, one
// JSON object and nothing else; keys match without regard to letter case,
// unknown ones are ignored, and a value of the wrong type for its member
// (a text for a number, a fraction for an integer, a number out of range)
// refuses the whole reply.
std::optional<ControllerInfo> parseInfo(std::string_view reply);

// An Ebyte module's record: at least 8 bytes starting FD 06.
struct EbyteRecord {
  std::string MAC;    // bytes 2..7 as 01:02:03:04:05:06
  std::string Extra;  // hexDump of the bytes after the MAC
};
std::optional<EbyteRecord> parseEbyte(std::string_view reply);

// The probe a reply is taken to answer: the only payload sent; for an
// Ebyte record the Ebyte probe; for a JSON object the controller probe;
// else all payloads joined with " | ".
std::string guessPayload(std::string_view reply, const std::vector<std::string>& payloads, bool ebyte);

// Each byte as two lower-case hex digits, separated by single spaces.
std::string hexDump(std::string_view bytes);

// The longest run of printable ASCII (the earliest of equal ones), trimmed
// of spaces; empty when fewer than 3 characters remain.
std::string printableRuns(std::string_view text);

// The self-description as a controller sends it, members in their order and
// the password second. For the simulator and for checking that what
// parseInfo accepts reads back the same.
std::string EncodeInfo(const ControllerInfo& info, std::string_view password);

}  // namespace discover
