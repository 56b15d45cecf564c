// The command line of rux-dali: option parsing, the version banner, the
// -controller address splitter, the web addresses printed at start-up and
// the new password read for -set-password. Pure functions apart from urls,
// which reads the network interfaces, and ReadNewPassword.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/net_addr.h"

namespace cli {

inline constexpr std::string_view version = RUX_VERSION;

struct Options {
  std::string listen;
  std::string config;
  std::string controller;
  std::vector<std::string> allowHosts;  // -allow-host, repeatable
  bool setPassword = false;
  bool clearPassword = false;
  bool version = false;
};

// Outcome of parsing: run with the options, or end the process with the
// given status after printing the text (usage on -h to stdout, errors to stderr).
struct ParseOutcome {
  Options options;
  bool exit = false;
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Go-flag-like parsing: one or two dashes, "-name value" or "-name=value",
// the boolean alone or with =true/=false, parsing stops at the first
// non-option argument or after "--"; what remains is ignored.
ParseOutcome ParseOptions(const std::vector<std::string>& args);

std::string Usage();

// "RUX DALI 1.7.0, сборка от 30.08.2026 12:34" or "… (сборка из исходников)".
std::string banner(std::string_view buildTime);

// Turns a -controller value into host and port: surrounding white space is
// removed, and a text without a colon is a host with port 1824.
util::Result<util::HostPort> splitAddr(std::string_view text);

// The web addresses at which the page can be reached for a listen address.
std::vector<std::string> urls(std::string_view listenAddr);

// A new password from in: from a terminal twice, without echo, with the
// prompts on prompts; from anything else one line. The line end is not
// part of it; an empty password, one that is not UTF-8 or two that differ
// is an error.
util::Result<std::string> ReadNewPassword(int in, std::FILE* prompts);

}  // namespace cli
