/*
 * Answers lookups on a request that is already filled in: headers, cookies, query and form values,
 * path parameters and uploaded files. The Request methods are const and search the stored lists on
 * each call, caching nothing; cookie() relies on cookie_value and id_param() on
 * parse_whole_number. An absent value comes back as an empty optional or empty text, except that
 * required_form_value throws.
 */
#include "app/app/request.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

#include "app/app/parameter_error.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool UploadedFile::truncated() const {
  std::error_code ignored;
  // With an error code passed in, file_size reports failure as the largest uintmax_t value instead
  // of throwing. An empty spool path counts as zero stored bytes.
  const std::uintmax_t stored = spool.empty() ? 0 : std::filesystem::file_size(spool, ignored);
  // A file whose size cannot be read counts as truncated; without the first test the huge failure
  // value would look like a complete file.
  return stored == static_cast<std::uintmax_t>(-1) || stored < size;
}

std::string UploadedFile::read(std::size_t limit) const {
  if (spool.empty() || limit == 0) return {};
  std::ifstream in(spool, std::ios::binary);
  if (!in) {
    // A failed stream open need not set errno, and code 0 would mean success, hence EIO.
    throw std::filesystem::filesystem_error("cannot read the uploaded file", spool,
                                            std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  // Bounded by the sent size, so a generous limit costs no memory: limit 1000 with size 10
  // allocates 10 bytes.
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(limit, size)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Fewer bytes may be stored than were sent; this drops the unread zero padding.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!equals_ignoring_ascii_case(key, "Cookie")) continue;
    if (auto found = cookie_value(value, name)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view key) const {
  return query_value(query, key);
}

std::optional<std::string> Request::form_value(std::string_view key) const { return query_value(form, key); }

std::string required_form_value(const Request& request, std::string_view key) {
  std::optional<std::string> value = request.form_value(key);
  if (!value || value->empty()) throw ParameterError::missing(key);
  return std::move(*value);
}

std::string form_text(const Request& request, std::string_view key) {
  return request.form_value(key).value_or("");
}

std::string Request::path_param(std::string_view name) const {
  const auto found = path_params.find(name);
  return found == path_params.end() ? std::string() : found->second;
}

std::optional<std::int64_t> Request::id_param(std::string_view name) const {
  const auto found = path_params.find(name);
  if (found == path_params.end()) return std::nullopt;
  // Text that is not a whole number gives none, just like an absent parameter.
  return parse_whole_number(found->second);
}

std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
  std::size_t start = 0;
  while (start <= cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    const std::string_view pair = trim_blanks(cookie_header.substr(start, end - start));
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trim_blanks(pair.substr(0, equals)) == name) {
      std::string_view value = trim_blanks(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // Steps past the ";". After the last pair start becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Nineteen digits make at most 9999999999999999999, which fits 64 unsigned bits, so the loop
  // below cannot wrap. Leading zeros count towards the limit, the sign does not.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    // The smallest value, -9223372036854775808, has no positive counterpart in int64_t, so it is
    // returned directly rather than by negation.
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace dorvas
