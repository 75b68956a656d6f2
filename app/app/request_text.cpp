/*
 * Checks a request's text and then brings it into one Unicode form. check_request_text changes
 * nothing and throws at the first fault, while compose_request_text edits in place and expects a
 * request that has passed the check. The path and the raw body are checked but not composed, so
 * they keep the bytes that were sent.
 */
#include "app/app/request_text.h"

#include <array>

#include "app/app/parameter_error.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

constexpr std::array<std::string_view, 5> kLongFormFields = {"response_code", "preview_token", "return_to",
                                                             "return_url", "path"};

// Query parameters and form fields alike: names and values UTF-8; form values within their bound.
void check_fields(const QueryParams& fields, bool bounded) {
  for (const auto& [name, value] : fields) {
    // The name is checked before the value because the later errors carry it in their message.
    if (!is_valid_utf8(name)) throw ParameterError::part_not_utf8("Egy paraméter neve");
    if (!is_valid_utf8(value)) throw ParameterError::not_utf8(name);
    if (!bounded) continue;
    // Counted in characters, not bytes: an ordinary field of 1000 two-byte letters passes with
    // 2000 bytes, and one of 1001 is refused.
    const std::size_t limit = form_field_max_characters(name);
    if (utf8_longer_than(value, limit)) throw ParameterError::too_long(name, limit);
  }
}

}  // namespace

std::size_t form_field_max_characters(std::string_view name) {
  for (const std::string_view long_field : kLongFormFields) {
    if (name == long_field) return LONG_FORM_FIELD_MAX_CHARACTERS;
  }
  return FORM_FIELD_MAX_CHARACTERS;
}

bool path_holds_nul(const Request& request) { return request.path.find('\0') != std::string::npos; }

void check_request_text(const Request& request) {
  if (!is_valid_utf8(request.path)) throw ParameterError::part_not_utf8("A kérés címe");
  // Query values have no length bound here; only form fields do.
  check_fields(request.query, false);
  check_fields(request.form, true);
  for (const UploadedFile& file : request.files) {
    if (!is_valid_utf8(file.field)) throw ParameterError::part_not_utf8("Egy paraméter neve");
    if (!is_valid_utf8(file.filename)) throw ParameterError::part_not_utf8("A feltöltött fájl neve");
  }
  if (!is_valid_utf8(request.body)) throw ParameterError::part_not_utf8("A kérés törzse");
}

void compose_request_text(Request& request) {
  // Loops over pointers because a braced list of the containers themselves would hold copies, and
  // the request would stay unchanged.
  for (QueryParams* fields : {&request.query, &request.form}) {
    for (auto& [name, value] : *fields) {
      to_nfc(name);
      to_nfc(value);
    }
  }
  for (UploadedFile& file : request.files) to_nfc(file.filename);
}

}  // namespace dorvas
