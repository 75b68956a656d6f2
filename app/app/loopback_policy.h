#pragma once
// Who may talk to the local server. It listens on 127.0.0.1 only, but any web page the user opens could
// still make the browser send requests to it:
//   - a page of another site whose host name resolves to 127.0.0.1 (DNS rebinding) sends its own host
//     name in Host, so a Host other than our own address and port is refused;
//   - a page of another site may post a form or a script request to us (cross-site request forgery):
//     a state-changing request whose Origin names another site is refused, and so is one the browser
//     itself marks as sent from another site (Sec-Fetch-Site), whatever its Origin says. A request
//     with neither header (the launcher's probe, tools, older browsers on same-origin GET-only paths)
//     is not: the Host check still holds for it.
// Refusals answer 403 before the guards and the routes run. Pure; any thread.

#include <optional>
#include <string_view>

namespace dorvas {

enum class LoopbackVerdict { allowed, foreign_host, foreign_origin, foreign_fetch_site };

// `port` is the port the server is bound to.
//   Host: "127.0.0.1:<port>" or "localhost:<port>" (host name in any letter case); without ":<port>" only
//   when the port is 80. A missing or empty Host is foreign.
//   Origin (methods other than GET, HEAD and OPTIONS): absent, or "http://127.0.0.1:<port>" /
//   "http://localhost:<port>" (the same rules); "null" and every other origin are foreign.
//   Sec-Fetch-Site (the same methods): absent, "same-origin" or "none" (the user's own navigation); any
//   other value, "same-site" included (a page of another port of this computer is the same site), is
//   foreign. Checked after Host and before Origin, so a forged Origin cannot cover it.
LoopbackVerdict check_loopback_request(std::string_view method, std::optional<std::string_view> host,
                                       std::optional<std::string_view> origin,
                                       std::optional<std::string_view> fetch_site, int port);

// "allowed", "foreign host", "foreign origin", "foreign fetch site": for the log.
std::string_view loopback_verdict_name(LoopbackVerdict verdict);

// The Hungarian text of a refusal (the body of the 403).
std::string_view loopback_refusal_text(LoopbackVerdict verdict);

}  // namespace dorvas
