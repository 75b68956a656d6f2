#pragma once
// The headers every answer of the program carries, so a page cannot be framed by another site, a file
// cannot be taken for a script, no address leaks to another site and personal data stay out of caches.
// Pure; any thread.

#include <string_view>

#include "app/app/response.h"

namespace dorvas {

// Scripts, styles, images, fonts, connections and form targets from our own origin only; no plugins, no
// inline script (style attributes are allowed: the progress bars set their width so), never in a frame.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// Referrer-Policy is "same-origin", not "no-referrer": under "no-referrer" browsers send "Origin: null" with
// our own form posts, which the loopback policy must refuse as a foreign origin. "same-origin" still sends
// no address to any other site.
//
// Adds Content-Security-Policy, X-Content-Type-Options: nosniff and Referrer-Policy: same-origin to
// `response`, and Cache-Control: no-store unless `path` is below "/static/" (our own files, no personal
// data) or the response already says how it may be cached. Headers the response already has are kept.
void add_security_headers(Response& response, std::string_view path);

}  // namespace dorvas
