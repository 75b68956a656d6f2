#pragma once
// What the page frame reads of an HTTP request: the decoded path and the query parameters in address
// order. The HTTP assembly builds one per request; the frame never sees the server's own request type.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvas {

// Query parameters as (key, value) pairs in the order of the address; a repeated key occurs repeatedly.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct PageRequest {
  std::string path;   // decoded path part, without scheme, host or query ("/students")
  QueryParams query;  // parsed query string
};

// Parses a query string (without the leading "?") as a form: pairs separated by "&", key and value by
// the first "=", "+" as a blank, %XX escapes decoded (a malformed escape stays as written). Blank values
// are kept ("a=&b" gives a="" and b=""); empty pairs ("&&") are skipped.
QueryParams parse_query_string(std::string_view query);

// The path part of a request target ("/caf%C3%A9/list" of "/caf%C3%A9/list?a=1", up to the first "?"),
// %XX escapes decoded and nothing else: "+" stays as it is, a malformed escape stays as written, and "%00"
// gives a NUL, which the caller must refuse rather than cut the path at.
std::string decode_target_path(std::string_view target);

// The request of `path` with the query part of the request target `target` ("/students?q=kiss": the part
// after the first "?", up to a "#"); a target without "?" has no parameters.
PageRequest make_page_request(std::string path, std::string_view target);

// The value of `key` as the page frame reads it: the last occurrence wins; none when absent.
std::optional<std::string> query_value(const QueryParams& query, std::string_view key);

// The request's query parameters with each key once, at the place of its first occurrence, with its
// last value: the filter set that list pages and exports pass on.
QueryParams _params_dict(const PageRequest& request);

// A text encoded as a form query value: UTF-8, a blank as "+", every byte other than ASCII letters,
// digits, "_", ".", "-" and "~" as %XX (upper-case hexadecimal), so "/" becomes "%2F".
std::string form_encode(std::string_view text);

// "k1=v1&k2=v2" with keys and values form-encoded; the empty text for no parameters.
std::string encode_query(const QueryParams& query);

}  // namespace dorvas
