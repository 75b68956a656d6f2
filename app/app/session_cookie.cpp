/*
 * Builds the Set-Cookie values that start and end a login. Both use the same name and Path,
 * because a browser replaces or deletes only a cookie matching in both.
 */
#include "app/app/session_cookie.h"

#include <string>

namespace dorvas {

void _set_session_cookie(Response& response, std::string_view token) {
  std::string cookie(SESSION_COOKIE);
  cookie += '=';
  cookie += token;
  cookie += "; HttpOnly; Path=/; SameSite=Strict";
  response.add_header("Set-Cookie", cookie);
}

void _clear_session_cookie(Response& response) {
  std::string cookie(SESSION_COOKIE);
  cookie += "=; expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; Max-Age=0; Path=/; SameSite=Strict";
  response.add_header("Set-Cookie", cookie);
}

}  // namespace dorvas
