#pragma once
// The login session cookie. Its value is a token of the login session store; the browser keeps it for
// its own session only (no expiry), sends it to every path, never to another site's requests, and never
// hands it to page scripts. Not Secure: the server speaks plain HTTP on the loopback address.

#include <string_view>

#include "app/app/response.h"

namespace dorvas {

inline constexpr std::string_view SESSION_COOKIE = "dorvas_session";

// Adds the header "Set-Cookie: dorvas_session=<token>; HttpOnly; Path=/; SameSite=Strict".
void _set_session_cookie(Response& response, std::string_view token);

// Adds a Set-Cookie header that deletes the cookie for path "/": empty value, Max-Age=0 and an expiry
// in the past, HttpOnly and SameSite=Strict.
void _clear_session_cookie(Response& response);

}  // namespace dorvas
