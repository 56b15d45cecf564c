// Internal to the store: the settings file text and the Config record.
// Writing keeps the fixed key order of the records, sorted index tables,
// two-space indent and no final newline; keys that are empty by nature are
// left out. Reading is strict about types and ranges, ignores unknown keys
// and decodes over the defaults. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"
#include "util/error.h"

namespace store::detail {

std::string EncodeConfig(const Config& cfg);
// As above with passwordHash in place of the record's own.
std::string EncodeConfig(const Config& cfg, std::string_view passwordHash);

// The password hash of a settings file's text: empty when it has none,
// nullopt when the text is no settings document.
std::optional<std::string> PasswordHashOf(std::string_view text);

// Decodes text over the defaults already in cfg, then fills the values
// that must never stay empty (listen, port). cfg is unspecified on failure.
util::Status DecodeConfig(std::string_view text, Config& cfg);

}  // namespace store::detail
