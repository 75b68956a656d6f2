/*
 * Fills in the protective headers a response still lacks, so a handler that set its own value
 * earlier keeps it. It must therefore run after the handler.
 */
#include "app/app/security_headers.h"

#include "app/app/static_files.h"

namespace dorvas {
namespace {

void add_missing(Response& response, std::string_view name, std::string_view value) {
  if (!response.header(name)) response.add_header(name, value);
}

}  // namespace

void add_security_headers(Response& response, std::string_view path) {
  add_missing(response, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
  add_missing(response, "X-Content-Type-Options", "nosniff");
  add_missing(response, "Referrer-Policy", "same-origin");
  // `/static/css/a.css` is skipped here and keeps the caching rule its own handler chose.
  if (!path.starts_with(STATIC_PREFIX)) add_missing(response, "Cache-Control", "no-store");
}

}  // namespace dorvas
