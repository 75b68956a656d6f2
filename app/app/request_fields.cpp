/*
 * Turns the name and value pairs of a form or query into typed fields, following a route's rule
 * list, and parses JSON bodies. read_fields walks the rules in order and fills a slot for each;
 * the RequestFields accessors then find slots by name, and those that return a value check the
 * kind. Unacceptable input throws ParameterError during reading, while asking for an undeclared
 * name throws std::logic_error. Nothing is returned until the whole rule list has passed, so a
 * route gets no half-read set.
 */
#include "app/app/request_fields.h"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/app/parameter_error.h"
#include "app/core/bounded_json.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Only A to Z change; the bytes of accented UTF-8 letters stay as they are, whatever the
    // locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// None means the text is no known word, which read_fields turns into a refusal rather than into
// false.
std::optional<bool> boolean_word(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kTrue = {"1", "true", "on", "yes"};
  static constexpr std::array<std::string_view, 4> kFalse = {"0", "false", "off", "no"};
  const std::string lowered = lower_ascii(text);
  for (std::string_view word : kTrue) {
    if (lowered == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (lowered == word) return false;
  }
  return std::nullopt;
}

std::int64_t whole_number(std::string_view name, std::string_view text) {
  if (const std::optional<std::int64_t> number = parse_whole_number(text)) return *number;
  throw ParameterError::not_whole_number(name);
}

// The last non-empty value of `name`; none when every value sent was empty or none was sent.
std::optional<std::string> last_value(const QueryParams& sent, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : sent) {
    // An empty entry does not clear an earlier one: "a=1&a=" still gives "1".
    if (key == name && !value.empty()) found = value;
  }
  return found;
}

}  // namespace

const RequestFields::Slot& RequestFields::slot(std::string_view name,
                                               std::initializer_list<RequestFieldKind> kinds) const {
  const auto found = slots_.find(name);
  if (found == slots_.end()) throw std::logic_error("request field not declared: " + std::string(name));
  for (RequestFieldKind kind : kinds) {
    if (found->second.kind == kind) return found->second;
  }
  throw std::logic_error("request field read as another kind: " + std::string(name));
}

const std::string& RequestFields::text(std::string_view name) const {
  // Static, so the returned reference outlives the call when the field is absent. A reference to a
  // present text is valid only as long as this RequestFields.
  static const std::string kEmpty;
  const Slot& found = slot(name, {RequestFieldKind::text});
  return found.text ? *found.text : kEmpty;
}

std::optional<std::string> RequestFields::optional_text(std::string_view name) const {
  return slot(name, {RequestFieldKind::text}).text;
}

std::optional<std::int64_t> RequestFields::integer(std::string_view name) const {
  return slot(name, {RequestFieldKind::integer}).integer;
}

const std::vector<std::int64_t>& RequestFields::integers(std::string_view name) const {
  return slot(name, {RequestFieldKind::integers}).integers;
}

bool RequestFields::flag(std::string_view name) const {
  // The three flag kinds differ only in how they are read; each leaves its result in the same
  // member.
  return slot(name, {RequestFieldKind::flag, RequestFieldKind::flag_unless_zero, RequestFieldKind::boolean})
      .flag;
}

bool RequestFields::sent(std::string_view name) const {
  const auto found = slots_.find(name);
  if (found == slots_.end()) throw std::logic_error("request field not declared: " + std::string(name));
  // The kind is not checked here, so this works for every declared field.
  return found->second.sent;
}

RequestFields read_fields(const QueryParams& sent, std::span<const FieldRule> rules) {
  RequestFields fields;
  for (const FieldRule& rule : rules) {
    RequestFields::Slot slot;
    slot.kind = rule.kind;
    // This kind gathers all values instead of the last one, so it is finished here and skips the
    // single-value path.
    if (rule.kind == RequestFieldKind::integers) {
      for (const auto& [key, value] : sent) {
        // One bad entry refuses the whole field: "3" followed by "x" throws, and the 3 is not
        // kept.
        if (key == rule.name && !value.empty()) slot.integers.push_back(whole_number(rule.name, value));
      }
      slot.sent = !slot.integers.empty();
      if (!slot.sent && rule.presence == Presence::required) throw ParameterError::missing(rule.name);
      fields.slots_.insert_or_assign(std::string(rule.name), std::move(slot));
      continue;
    }

    std::optional<std::string> value = last_value(sent, rule.name);
    // Set before the default is applied, so sent() can tell a value from the caller apart from a
    // fallback.
    slot.sent = value.has_value();
    // Presence is checked before the kind, so a required flag that is absent is refused instead of
    // read as false.
    if (!value && rule.presence == Presence::required) throw ParameterError::missing(rule.name);
    switch (rule.kind) {
      case RequestFieldKind::text:
        if (!value && !rule.fallback.empty()) value = std::string(rule.fallback);
        slot.text = std::move(value);
        break;
      case RequestFieldKind::integer:
        if (value) {
          slot.integer = whole_number(rule.name, *value);
        } else if (!rule.fallback.empty()) {
          // The default goes through the same parser, so a rule's fallback must itself be a whole
          // number.
          slot.integer = whole_number(rule.name, rule.fallback);
        }
        break;
      case RequestFieldKind::flag:
        // Other texts are not refused: "true" and "01" simply read as false.
        slot.flag = value && *value == "1";
        break;
      case RequestFieldKind::flag_unless_zero:
        slot.flag = !(value && *value == "0");
        break;
      case RequestFieldKind::boolean:
        // When nothing was sent the slot keeps its initial false.
        if (value) {
          const std::optional<bool> word = boolean_word(*value);
          if (!word) throw ParameterError::not_boolean(rule.name);
          slot.flag = *word;
        }
        break;
      // Handled before the switch; listed so that each kind has a case.
      case RequestFieldKind::integers:
        break;
    }
    // The name is copied because a rule holds only a view. If a rule list repeats a name, the
    // later rule's slot replaces the earlier one.
    fields.slots_.insert_or_assign(std::string(rule.name), std::move(slot));
  }
  return fields;
}

RequestFields read_form_fields(const Request& request, std::span<const FieldRule> rules) {
  return read_fields(request.form, rules);
}

RequestFields read_query_fields(const Request& request, std::span<const FieldRule> rules) {
  return read_fields(request.query, rules);
}

namespace {

// Every text of a JSON value, names of members included, in Unicode composition (nfc), as form fields are.
nlohmann::json composed_json(nlohmann::json value) {
  if (value.is_string()) {
    to_nfc(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) item = composed_json(std::move(item));
  } else if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // Member names cannot be changed in place, so the object is rebuilt. Two names that compose to
    // the same text end up as one member, holding the value visited last.
    for (auto& [name, member] : value.items()) out[nfc(name)] = composed_json(std::move(member));
    return out;
  }
  return value;
}

}  // namespace

nlohmann::json read_json_object(const Request& request) {
  nlohmann::json body;
  try {
    body = parse_bounded_json(request.body);
  } catch (const JsonDepthError&) {
    throw ParameterError::body_nested_too_deep();
  } catch (const nlohmann::json::exception&) {
    throw ParameterError::body_not_json_object();
  }
  // Valid JSON that is not an object, such as "[1]" or "5", parses without an exception and is
  // refused here.
  if (!body.is_object()) throw ParameterError::body_not_json_object();
  return composed_json(std::move(body));
}

}  // namespace dorvas
