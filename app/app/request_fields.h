#pragma once
// Declared request fields: a route states once which form fields or query parameters it reads, of which
// kind, required or with which default, and reads them all in one call before it does any work.
//
//   constexpr FieldRule kPlaceFields[] = {
//       {"card_id", RequestFieldKind::integer, Presence::required},
//       {"day", RequestFieldKind::text, Presence::required},
//       {"week_type", RequestFieldKind::text, Presence::optional, "Minden héten"},
//       {"allow_conflicts", RequestFieldKind::flag},
//   };
//   const RequestFields fields = read_form_fields(request, kPlaceFields);
//   fields.integer("card_id"); fields.text("week_type"); fields.flag("allow_conflicts");
//
// Reading rules, the same for every route:
// - A field sent empty counts as not sent. A field sent several times gives its last value (a repeated
//   integer field gives all of them, in the order sent, its empty entries left out).
// - A required field not sent is refused; an optional one takes its default (the default text read as
//   the field's kind; an empty default leaves a text or integer field absent).
// - Integers are whole numbers as parse_whole_number (request.h) reads them; anything else is refused.
// - `flag` is true only for the exact text "1"; `flag_unless_zero` is false only for "0" (and true when
//   not sent); `boolean` takes "1"/"0", "true"/"false", "on"/"off", "yes"/"no" in any letter case
//   (false when not sent) and refuses any other text.
// Every refusal is a ParameterError (parameter_error.h), answered 422 ({"detail": ...} to a JSON caller) by
// the error handler, thrown before the route has read or written anything.
//
// Asking a RequestFields for a name that was not declared, or as another kind, is a programming fault
// (std::logic_error).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app/request.h"

namespace dorvas {

enum class RequestFieldKind { text, integer, integers, flag, flag_unless_zero, boolean };

enum class Presence { optional, required };

struct FieldRule {
  std::string_view name;
  RequestFieldKind kind = RequestFieldKind::text;
  Presence presence = Presence::optional;
  std::string_view fallback = "";  // the default of an optional text or integer field, as sent text
};

// The values of the declared fields of one request.
class RequestFields {
 public:
  // A text field's value, "" when absent without a default.
  const std::string& text(std::string_view name) const;
  // A text field's value; none when it was not sent and has no default.
  std::optional<std::string> optional_text(std::string_view name) const;
  // An integer field's value; none when it was not sent and has no default.
  std::optional<std::int64_t> integer(std::string_view name) const;
  // A repeated integer field's values in the order sent; empty when none was sent.
  const std::vector<std::int64_t>& integers(std::string_view name) const;
  // A flag, flag_unless_zero or boolean field's value.
  bool flag(std::string_view name) const;
  // True when the request carried a non-empty value for the field.
  bool sent(std::string_view name) const;

 private:
  struct Slot {
    RequestFieldKind kind = RequestFieldKind::text;
    bool sent = false;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
    std::vector<std::int64_t> integers;
    bool flag = false;
  };
  const Slot& slot(std::string_view name, std::initializer_list<RequestFieldKind> kinds) const;

  std::map<std::string, Slot, std::less<>> slots_;

  friend RequestFields read_fields(const QueryParams& sent, std::span<const FieldRule> rules);
};

// The declared fields read from `sent` (form fields or query parameters, in the order sent). Throws
// ParameterError for the first field, in declaration order, that is refused.
RequestFields read_fields(const QueryParams& sent, std::span<const FieldRule> rules);

// The same over the request's form fields or query parameters.
RequestFields read_form_fields(const Request& request, std::span<const FieldRule> rules);
RequestFields read_query_fields(const Request& request, std::span<const FieldRule> rules);

// The request body parsed as JSON; ParameterError::body_not_json_object for a body that does not parse
// or is not a JSON object, ParameterError::body_nested_too_deep for one nested deeper than JSON_MAX_DEPTH
// (app/core/bounded_json.h).
nlohmann::json read_json_object(const Request& request);

}  // namespace dorvas
