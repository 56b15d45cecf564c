// GET /: the embedded page files, with their content types and no caching,
// gzip-encoded when asked.
#include <map>
#include <string>

#include "web/api/handlers.h"
#include "web/api/static_files.h"
#include "web/http/gzip.h"
#include "web/http/respond.h"

namespace web {
namespace {

struct PageFile {
  std::string_view plain;
  std::string gzipped;
};

// Every file in both forms; compressed once, on the first request for the page.
const std::map<std::string_view, PageFile>& pageFiles() {
  static const auto files = [] {
    std::map<std::string_view, PageFile> out;
    for (const auto& f : embeddedFiles()) out.emplace(f.name, PageFile{f.data, Gzip(f.data)});
    return out;
  }();
  return files;
}

}  // namespace

void hPage(Services&, httplib::Response& w, const Request& r) {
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
  const auto& files = pageFiles();
  auto file = files.find(path == "/" ? std::string_view("index.html") : path.substr(1));
  if (file == files.end()) {
    w.status = 404;
    w.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  if (type.empty()) type = "application/octet-stream";
  std::string_view body = NegotiateGzip(w, r) ? file->second.gzipped : file->second.plain;
  w.set_content(body.data(), body.size(), type);
}

}  // namespace web
