// GET /: the embedded page files, with their content types and no caching.
#include "web/api/handlers.h"
#include "web/api/static_files.h"

namespace web {
namespace {

const EmbeddedFile* findFile(std::string_view name) {
  for (const auto& f : embeddedFiles()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

void hPage(Core&, httplib::Response& w, const Request& r) {
  std::string_view path = r.http.path;
  std::string type;
  if (path.ends_with(".js")) {
    type = "text/javascript; charset=utf-8";
  } else if (path.ends_with(".css")) {
    type = "text/css; charset=utf-8";
  } else if (path == "/" || path.ends_with(".html")) {
    type = "text/html; charset=utf-8";
  }
  w.set_header("Cache-Control", "no-cache");
  const EmbeddedFile* file = findFile(path == "/" ? std::string_view("index.html") : path.substr(1));
  if (!file) {
    w.status = 404;
    w.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  if (type.empty()) type = "application/octet-stream";
  w.set_content(file->data.data(), file->data.size(), type.c_str());
}

}  // namespace web
