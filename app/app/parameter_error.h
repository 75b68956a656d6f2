#pragma once
// ParameterError: a request whose required parameter is missing, whose whole-number or boolean parameter
// does not hold one, whose JSON body is not an object or nests too deep, or whose text is not UTF-8 or too
// long (request_text.h). Thrown while a handler reads its parameters, before any of its work, or before the
// route runs, so nothing is written; the HTTP layer's error handler (error_responses.h) answers it with
// 422: a JSON caller with the message as {"detail": message}, a page with the message page.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/core/bounded_json.h"
#include "app/core/errors.h"

namespace dorvas {

inline constexpr std::string_view PARAMETER_ERROR_CODE = "request_validation";

class ParameterError : public DorvasError {
 public:
  // "A(z) {name} paraméter hiányzik."
  static ParameterError missing(std::string_view name) {
    return ParameterError("A(z) " + std::string(name) + " paraméter hiányzik.");
  }
  // "A(z) {name} paraméter nem egész szám."
  static ParameterError not_whole_number(std::string_view name) {
    return ParameterError("A(z) " + std::string(name) + " paraméter nem egész szám.");
  }
  // "A(z) {name} paraméter nem logikai érték."
  static ParameterError not_boolean(std::string_view name) {
    return ParameterError("A(z) " + std::string(name) + " paraméter nem logikai érték.");
  }
  // "A kérés törzse nem JSON objektum."
  static ParameterError body_not_json_object() { return ParameterError("A kérés törzse nem JSON objektum."); }
  // "A(z) {name} paraméter érvénytelen karaktert tartalmaz.": its value is not UTF-8.
  static ParameterError not_utf8(std::string_view name) {
    return ParameterError("A(z) " + std::string(name) + " paraméter érvénytelen karaktert tartalmaz.");
  }
  // "{part} érvénytelen karaktert tartalmaz.": a part of the request that is no parameter's value (its
  // address, its body, a file name, a parameter's name) is not UTF-8.
  static ParameterError part_not_utf8(std::string_view part) {
    return ParameterError(std::string(part) + " érvénytelen karaktert tartalmaz.");
  }
  // "A(z) {name} paraméter túl hosszú: legfeljebb {limit} karakter lehet."
  static ParameterError too_long(std::string_view name, std::size_t limit) {
    return ParameterError("A(z) " + std::string(name) + " paraméter túl hosszú: legfeljebb " +
                          std::to_string(limit) + " karakter lehet.");
  }
  // JSON_TOO_DEEP_MESSAGE (app/core/bounded_json.h)
  static ParameterError body_nested_too_deep() { return ParameterError(std::string(JSON_TOO_DEEP_MESSAGE)); }

 private:
  explicit ParameterError(std::string message)
      : DorvasError(std::move(message), std::string(PARAMETER_ERROR_CODE)) {}
};

}  // namespace dorvas
