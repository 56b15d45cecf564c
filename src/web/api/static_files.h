// The page files, embedded in the executable at build time: src/web/static
// as the build leaves it (index.html, minified style sheets, and in js/ the
// page's and the report's bundled scripts with their chunks).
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
