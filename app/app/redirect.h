#pragma once
// Redirects and one-off notices. Every HTML form action answers with a 303 redirect (post/redirect/get);
// a notice for the next page travels in that page's address as `toast` and `toast_type` and is stored
// nowhere, so reloading the page shows it again.

#include <string>
#include <string_view>

namespace dorvas {

inline constexpr int SEE_OTHER = 303;

// The answer of a redirect; the HTTP assembly turns it into the response.
struct Redirect {
  int status = SEE_OTHER;
  std::string location;
  bool operator==(const Redirect&) const = default;
};

// `address` (a path with optional query and fragment) with every byte outside the URL-safe set written as
// %XX (UTF-8, upper-case hexadecimal). The safe set is the ASCII letters and digits and
//   _ . - ~ : / % # ? = @ [ ] ! $ & ' ( ) * + , ;
// so an already form-encoded address passes unchanged ("%" is safe) and "törlése" becomes
// "t%C3%B6rl%C3%A9se".
std::string encode_location(std::string_view address);

// `_redirect`: status 303 to encode_location(address).
Redirect _redirect(std::string_view address);

// The notice types a page shows; any other type shows as "info".
inline constexpr std::string_view TOAST_TYPES[] = {"info", "error", "danger", "success", "warning"};

// `target` with "toast=<text>&toast_type=<type>" appended, joined by "?" when the target has no query yet
// and by "&" otherwise, the text and type form-encoded. A fragment of the target stays last
// ("/a#x" gives "/a?toast=...&toast_type=...#x") so the browser still sends the notice.
std::string with_toast(std::string_view target, std::string_view text, std::string_view type = "info");

// `target` with "<key>=<value>" appended the same way (error codes and status flags: `workspace_error`,
// `error`, `site_error`, ...).
std::string with_query_param(std::string_view target, std::string_view key, std::string_view value);

// A return address taken from a request (`return_to` and the like) when it is a local path: it begins
// with exactly one "/", holds no backslash, no control character and no ":" before its query or fragment
// (so no scheme and no "//host"). Anything else gives `fallback`.
std::string safe_return_address(std::string_view candidate, std::string_view fallback);

}  // namespace dorvas
