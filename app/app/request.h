#pragma once
// What a route handler sees of an HTTP request. The HTTP assembly fills it from the server's own request
// type, so handlers, guards and tests never include the HTTP library.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app/page_request.h"

namespace dorvas {

// One part of a multipart form that carried a file. Its bytes wait in a spool file that the server
// removes once the request is answered; a handler that keeps the file copies or moves it.
struct UploadedFile {
  std::string field;            // the form field's name
  std::string filename;         // as the browser sent it (not sanitised)
  std::string content_type;     // "" when the part named none
  std::filesystem::path spool;  // the stored bytes: at most the route's file limit of them
  std::uint64_t size = 0;       // the part's size as sent, counted also beyond the stored bytes

  // True when bytes were sent beyond those stored.
  bool truncated() const;
  // The stored bytes, at most `limit` of them. Throws std::filesystem::filesystem_error when the spool
  // file cannot be read.
  std::string read(std::size_t limit) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // upper case, as sent ("GET", "POST", "HEAD", ...)
  std::string path;    // the decoded path part, without scheme, host or query
  std::string target;  // the request target as sent ("/students?q=kiss")
  QueryParams query;   // the target's query parameters, in address order
  HeaderList headers;  // names as sent; look them up with header()
  std::string body;    // the raw body ("" for multipart forms, whose parts are in form and files)
  // The form fields: an application/x-www-form-urlencoded body, or the multipart parts without a file
  // name, in the order sent.
  QueryParams form;
  std::vector<UploadedFile> files;  // the multipart parts with a file name, in the order sent
  // Set when the server could not store a multipart file part (the disk is full, say): the rest of the
  // body was read and thrown away, no spool file is left, and the pipeline answers this failure instead
  // of running the route.
  std::error_code spool_error;
  // Path parameters of the matched route by name ("student_id" -> "12"). A parameter whose name ends in
  // "_id" always holds a whole number (the route table refuses anything else before the handler runs).
  std::map<std::string, std::string, std::less<>> path_params;

  // The value of the header `name` (compared without letter case); the first one when it was sent
  // several times; none when absent.
  std::optional<std::string> header(std::string_view name) const;

  // The value of the cookie `name` from the Cookie header(s); none when absent.
  std::optional<std::string> cookie(std::string_view name) const;

  // The last value of a query parameter / form field; none when absent.
  std::optional<std::string> query_param(std::string_view key) const;
  std::optional<std::string> form_value(std::string_view key) const;

  // A path parameter as text ("" when the route has none of that name), and an "*_id" parameter as a
  // whole number (none when the route has no such parameter).
  std::string path_param(std::string_view name) const;
  std::optional<std::int64_t> id_param(std::string_view name) const;

  // The page frame's view of the request (path and query).
  PageRequest page() const { return PageRequest{path, query}; }
};

// A required form field's last value. A field sent empty counts as not sent: both are refused with
// ParameterError::missing (parameter_error.h), which the error handler answers with 422 {"detail": ...}.
std::string required_form_value(const Request& request, std::string_view key);

// A form field's last value; the empty text when it was not sent.
std::string form_text(const Request& request, std::string_view key);

// The value of `name` in a Cookie header value ("a=1; dorvas_session=xyz"); surrounding blanks are
// dropped and a value in double quotes loses its quotes. None when the cookie is absent.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

// Whole numbers as a path parameter may write them: an optional "-" or "+" and 1 to 19 decimal digits
// that fit a signed 64-bit integer. None for anything else (blanks, "1.0", "1e3", "", overflow).
std::optional<std::int64_t> parse_whole_number(std::string_view text);

}  // namespace dorvas
