// The one reading of a request target. The gate, the Host guard, the router
// and the handlers all see what this reads; the HTTP library's own reading
// is replaced by it, so no part of the service can judge a request by one
// path and serve it by another.
//
// Pure functions; safe from any thread.
#pragma once

#include <httplib.h>

#include <expected>
#include <string>
#include <string_view>

#include "web/http/request_head.h"

namespace web {

struct RequestTarget {
  std::string path;       // percent-decoded: "/" first, or "*" for OPTIONS *
  std::string rawPath;    // the path as sent, without query
  httplib::Params query;  // decoded names and values, "+" read as a space
};

// Reads a request line's target. Taken: the origin form ("/" first), "*"
// for OPTIONS, and the absolute form "http://" + the Host header's
// authority + an origin form. Refused with 400: any other form, a
// fragment, a malformed percent-encoding, and a decoded path with a
// control character or a "." or ".." segment. hostField: the Host header.
std::expected<RequestTarget, Refusal> ParseRequestTarget(std::string_view method, std::string_view target,
                                                         std::string_view hostField);

// Gives the library's request the one reading: its path and query.
void InstallTarget(httplib::Request& req, const RequestTarget& target);

}  // namespace web
