#pragma once
// What a route handler answers. The HTTP assembly writes it out through the server; nothing here knows
// the HTTP library.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app/redirect.h"
#include "app/app/request.h"

namespace dorvas {

struct Response {
  int status = 200;
  std::string content_type;  // "" sends no Content-Type
  std::string body;
  // Further headers in the order given (Location, Set-Cookie, Content-Disposition, ...). Content-Type
  // and Content-Length are not set here.
  HeaderList headers;

  // Replaces every header of that name (compared without letter case) by one with `value`.
  void set_header(std::string_view name, std::string_view value);
  // Adds a header even when one of that name exists (Set-Cookie).
  void add_header(std::string_view name, std::string_view value);
  // The first header of that name, none when absent.
  std::optional<std::string> header(std::string_view name) const;

  // text/html; charset=utf-8.
  static Response html(std::string body, int status = 200);
  // application/json, written with non-ASCII characters as they are (bytes that are not UTF-8 as U+FFFD,
  // display_json.h); an ordered_json keeps its member order.
  static Response json(const nlohmann::json& body, int status = 200);
  static Response json(const nlohmann::ordered_json& body, int status = 200);
  // text/plain; charset=utf-8.
  static Response text(std::string body, int status = 200);
  // `_redirect`: 303 See Other to encode_location(address).
  static Response redirect(std::string_view address);
  static Response from(const Redirect& redirect);
};

}  // namespace dorvas
