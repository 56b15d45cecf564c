// The page files, embedded in the executable at build time from
// src/web/static (index.html, style.css and the page's modules in js/).
// Read-only; any thread.
#pragma once

#include <span>
#include <string_view>

namespace web {

struct EmbeddedFile {
  std::string_view name;  // path within the folder, "js/app.js"
  std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();

}  // namespace web
