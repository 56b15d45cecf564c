// Whole-file helpers shared by the store tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace storetest {

// Binary mode keeps the bytes as stored; a path that cannot be opened gives an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the old content whole; a failed write goes unreported.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace storetest
