// The page files, embedded in the executable at build time from
// src/web/static (index.html, app.js, style.css). Read-only; any thread.
#pragma once

#include <span>
#include <string_view>

namespace web {

struct EmbeddedFile {
  std::string_view name;  // file name within the folder, "app.js"
  std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();

}  // namespace web
