#pragma once
// Who may talk to the local server. It listens on 127.0.0.1 only, but any web page the user opens could
// still make the browser send requests to it:
//   - a page of another site whose host name resolves to 127.0.0.1 (DNS rebinding) sends its own host
//     name in Host, so a Host other than our own address and port is refused;
//   - a page of another site may post a form or a script request to us (cross-site request forgery):
//     a state-changing request whose Origin names another site is refused. A request without Origin
//     (the launcher's probe, tools, older browsers on same-origin GET-only paths) is not.
// Refusals answer 403 before the guards and the routes run. Pure; any thread.

#include <optional>
#include <string_view>

namespace dorvas {

enum class LoopbackVerdict { allowed, foreign_host, foreign_origin };

// `port` is the port the server is bound to.
//   Host: "127.0.0.1:<port>" or "localhost:<port>" (host name in any letter case); without ":<port>" only
//   when the port is 80. A missing or empty Host is foreign.
//   Origin (methods other than GET, HEAD and OPTIONS): absent, or "http://127.0.0.1:<port>" /
//   "http://localhost:<port>" (the same rules); "null" and every other origin are foreign.
LoopbackVerdict check_loopback_request(std::string_view method, std::optional<std::string_view> host,
                                       std::optional<std::string_view> origin, int port);

// The Hungarian text of a refusal (the body of the 403).
std::string_view loopback_refusal_text(LoopbackVerdict verdict);

}  // namespace dorvas
