/*
 * Judges a request by its method and the Host, Origin and Sec-Fetch-Site headers alone and names
 * the first check that fails. Host and Origin share one authority comparison, so both follow the
 * same port and name rules. The verdict then feeds two lookups, one for a short name and one for
 * the text shown to the user.
 */
#include "app/app/loopback_policy.h"

#include <algorithm>
#include <string>

#include "app/app/request.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

// "name[:port]" names this server.
bool is_own_authority(std::string_view authority, int port) {
  std::string_view name = authority;
  int given_port = 80;
  // Without a colon the port stays 80, so "localhost" matches only a server on port 80, while
  // "localhost:8080" splits into "localhost" and 8080.
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    // An empty port does not fall back to 80, and a sign is refused before the parser sees it:
    // "localhost:" and "localhost:+80" are both foreign.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return false;
    const auto parsed = parse_whole_number(digits);
    if (!parsed || *parsed > 65535) return false;
    given_port = static_cast<int>(*parsed);
  }
  return given_port == port && (name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost"));
}

// The comparison is exact, so "get" or an unknown method counts as changing state and gets the
// stricter checks.
bool changes_state(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// What the browser says of where a request comes from. Header values are compared in any letter case and
// without surrounding blanks; a value the browsers do not send counts as foreign.
bool fetched_by_own_page(std::string_view fetch_site) {
  const std::string_view value = trim_ascii_space(fetch_site);
  return equals_ignoring_ascii_case(value, "same-origin") || equals_ignoring_ascii_case(value, "none");
}

}  // namespace

LoopbackVerdict check_loopback_request(std::string_view method, std::optional<std::string_view> host,
                                       std::optional<std::string_view> origin,
                                       std::optional<std::string_view> fetch_site, int port) {
  if (!host || !is_own_authority(*host, port)) return LoopbackVerdict::foreign_host;
  if (fetch_site && changes_state(method) && !fetched_by_own_page(*fetch_site))
    return LoopbackVerdict::foreign_fetch_site;
  if (origin && changes_state(method)) {
    constexpr std::string_view scheme = "http://";
    const bool own = origin->size() > scheme.size() &&
                     equals_ignoring_ascii_case(origin->substr(0, scheme.size()), scheme) &&
                     is_own_authority(origin->substr(scheme.size()), port);
    if (!own) return LoopbackVerdict::foreign_origin;
  }
  return LoopbackVerdict::allowed;
}

std::string_view loopback_verdict_name(LoopbackVerdict verdict) {
  switch (verdict) {
    case LoopbackVerdict::allowed:
      return "allowed";
    case LoopbackVerdict::foreign_host:
      return "foreign host";
    case LoopbackVerdict::foreign_origin:
      return "foreign origin";
    case LoopbackVerdict::foreign_fetch_site:
      return "foreign fetch site";
  }
  return "";
}

std::string_view loopback_refusal_text(LoopbackVerdict verdict) {
  switch (verdict) {
    case LoopbackVerdict::foreign_host:
      return "A kérés elutasítva: nem a DORVAS helyi címére érkezett.";
    case LoopbackVerdict::foreign_origin:
    case LoopbackVerdict::foreign_fetch_site:
      return "A kérés elutasítva: egy másik webhelyről indított műveletet a DORVAS nem fogad el.";
    case LoopbackVerdict::allowed:
      break;
  }
  // Reached for `allowed`, which has no refusal to explain.
  return "";
}

}  // namespace dorvas
