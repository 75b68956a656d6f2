/*
 * Builds the answers that handlers and the pipeline return. The factories set status, content type
 * and body, and redirects go through from, which adds a Location header. Headers form an ordered
 * list that may hold a name more than once, so replacing and adding are separate operations.
 */
#include "app/app/response.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/app/display_json.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

constexpr const char* kJsonType = "application/json";

}  // namespace

void Response::set_header(std::string_view name, std::string_view value) {
  // Removes all headers of that name before appending, so the new one moves to the end. Used for
  // Set-Cookie, this would drop the cookies set earlier.
  std::erase_if(headers, [&](const auto& header) { return equals_ignoring_ascii_case(header.first, name); });
  headers.emplace_back(name, value);
}

void Response::add_header(std::string_view name, std::string_view value) {
  headers.emplace_back(name, value);
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Response Response::html(std::string body, int status) {
  return Response{status, "text/html; charset=utf-8", std::move(body), {}};
}

Response Response::json(const nlohmann::json& body, int status) {
  return Response{status, kJsonType, display_json(body), {}};
}

// A separate overload because converting to plain json would sort the members by key.
Response Response::json(const nlohmann::ordered_json& body, int status) {
  return Response{status, kJsonType, display_json(body), {}};
}

Response Response::text(std::string body, int status) {
  return Response{status, "text/plain; charset=utf-8", std::move(body), {}};
}

Response Response::redirect(std::string_view address) { return from(_redirect(address)); }

Response Response::from(const Redirect& redirect) {
  // The location is written as it stands, so it must be encoded already; redirect gets that from
  // _redirect.
  Response response{redirect.status, "", "", {}};
  response.set_header("Location", redirect.location);
  return response;
}

}  // namespace dorvas
