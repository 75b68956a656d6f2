/*
 * Turns stored cells into the texts that pages show. Each cell is a variant, so a filter picks its
 * treatment by the type held and hands what it does not treat specially to a general text
 * conversion or cleaner. The date filters share one layout, the JSON filters one tolerant parser,
 * and the job filters one routine that cuts a bracketed tail. The teacher colour is derived from
 * the name alone, so a name gets the same colours on every page without anything being stored.
 */
#include "app/app/filters.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/app/display_json.h"
#include "app/app/page_request.h"
#include "app/core/bounded_json.h"
#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

using ordered_json = nlohmann::ordered_json;

// Pads with zeros, so year 2024, month 3, day 5 gives "2024. 03. 05.".
std::string date_display(const Date& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d. %02u. %02u.", date.year, date.month, date.day);
  return buffer;
}

// Whether a cell counts as given: a missing value, false, zero (0 and 0.0) and the empty text do not;
// every other value, dates included, does.
bool is_truthy(const Value& value) {
  if (is_null(value)) return false;
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return *i != 0;
  if (const double* d = std::get_if<double>(&value)) return *d != 0.0;
  if (const std::string* s = std::get_if<std::string>(&value)) return !s->empty();
  return true;
}

// Everything before the first " (", without blanks, hyphens and semicolons at either end.
std::string cut_parenthesised_tail(std::string text) {
  // Only a bracket after a blank starts the tail: "A(b)" stays whole, while "- Tanár; (x)" is cut
  // to "- Tanár;" and then trimmed to "Tanár".
  const std::size_t paren = text.find(" (");
  if (paren != std::string::npos) text.resize(paren);
  const std::size_t first = text.find_first_not_of(" -;");
  // Text made up of nothing but blanks, hyphens and semicolons ends here; past this point both
  // searches must succeed for the length to be right. The trimmed characters are ASCII, so no
  // multi-byte UTF-8 letter is split.
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" -;");
  return text.substr(first, last - first + 1);
}

std::string json_scalar_text(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return "";
    case ordered_json::value_t::string:
      return value.get<std::string>();
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case ordered_json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so 12 comes here and -12 takes the
    // signed case. Reading both as signed would spoil values above the int64 maximum.
    case ordered_json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
      return python_float_text(value.get<double>());
    default:
      return display_json(value);
  }
}

std::optional<ordered_json> parse_json(const std::string& text) {
  // Bad input comes back as a discarded value instead of an exception. It is turned into nullopt,
  // which keeps it apart from the valid JSON text null.
  ordered_json parsed = parse_bounded_ordered_json(text, OnBadJson::discard);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::vector<utf8proc_int32_t> lower_code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> points;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &cp);
    // On a malformed sequence utf8proc_iterate gives a negative count. Moving on by one byte keeps
    // the loop going forward, so it ends for any input.
    if (used <= 0) {
      cp = bytes[0];  // an invalid byte hashes as itself
      used = 1;
    }
    points.push_back(utf8proc_tolower(cp));
    bytes += used;
    remaining -= used;
  }
  return points;
}

}  // namespace

std::string _format_date(const Value& value) {
  if (is_null(value)) return "";
  if (const Date* date = std::get_if<Date>(&value)) return date_display(*date);
  if (const DateTime* stamp = std::get_if<DateTime>(&value)) return date_display(stamp->date);
  return value_text(value);
}

std::string _format_datetime(const Value& value) {
  const DateTime* stamp = std::get_if<DateTime>(&value);
  if (!stamp) return _format_date(value);
  // The zone is converted before the date is taken, because the day can change: 2026-06-30 22:30
  // UTC is shown as "2026. 07. 01. 00:30".
  const DateTime local = utc_to_budapest(*stamp);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, " %02u:%02u", local.hour, local.minute);
  return date_display(local.date) + buffer;
}

std::string local_stamp_display(std::string_view text) {
  // YYYY-MM-DD?HH:MM, then nothing or ":SS" and anything after it.
  const auto digits = [&](std::size_t from, std::size_t count) {
    // Reads without a bounds check. That holds because the size test stands first in the condition
    // below and && stops there for shorter text.
    for (std::size_t i = from; i < from + count; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  const bool shaped = text.size() >= 16 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' &&
                      digits(8, 2) && (text[10] == 'T' || text[10] == ' ') && digits(11, 2) &&
                      text[13] == ':' && digits(14, 2) && (text.size() == 16 || text[16] == ':');
  // Only the shape has been checked, not the ranges: a month of 13 would be shown as it stands.
  if (!shaped) return std::string(text);
  std::string shown;
  shown.append(text.substr(0, 4)).append(". ").append(text.substr(5, 2)).append(". ");
  shown.append(text.substr(8, 2)).append(". ").append(text.substr(11, 5));
  return shown;
}

std::string _format_missing(const Value& value, std::string_view fallback) {
  if (is_null(value)) return std::string(fallback);
  if (std::holds_alternative<std::string>(value)) {
    const auto cleaned = clean_domain_text(value);
    if (!cleaned || cleaned->empty()) return std::string(fallback);
    return *cleaned;
  }
  return value_text(value);
}

std::string _format_bool(const Value& value) {
  if (is_null(value)) return "";
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "Igen" : "Nem";
  return value_text(value);
}

std::string _json_pretty(const Value& value) {
  if (!is_truthy(value)) return "{}";
  const std::string text = value_text(value);
  // A number, date or true has no JSON text to lay out, so its text form is returned without
  // parsing.
  if (!std::holds_alternative<std::string>(value)) return text;
  const auto parsed = parse_json(text);
  if (!parsed) return text;
  return display_json(*parsed, 2);
}

std::vector<JsonRow> _json_rows(const Value& value) {
  const std::string* text = std::get_if<std::string>(&value);
  if (!text || text->empty()) return {};
  const auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return {};
  std::vector<JsonRow> rows;
  for (const auto& [key, member] : parsed->items()) rows.push_back({key, json_scalar_text(member)});
  return rows;
}

std::string _domain_text(const Value& value) { return clean_domain_text(value).value_or(""); }

std::string _urlencode(const Value& value) {
  if (!is_truthy(value)) return "";
  return form_encode(value_text(value));
}

std::string _match_label(const Value& match_type) {
  if (is_null(match_type)) return "";
  const std::string text = value_text(match_type);
  if (text == "education_id") return "oktatási azonosító alapján";
  if (text == "name_birth") return "név és születési dátum alapján";
  if (text == "manual") return "kézi kapcsolás";
  if (text == "primary_import") return "KIR alapimport";
  return text;
}

std::string _field_value(const Value& value, std::string_view field) {
  // Tested before the types, so a job category goes through its own label cleaner whatever type
  // the cell holds.
  if (field == "job_category") return cut_parenthesised_tail(clean_open_ended_label(value).value_or(""));
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "Igen" : "Nem";
  if (std::holds_alternative<Date>(value) || std::holds_alternative<DateTime>(value))
    return _format_date(value);
  return clean_domain_text(value).value_or("");
}

std::string _job_title_display(const Value& value) {
  const auto cleaned = clean_text(value);
  if (!cleaned || cleaned->empty()) return "";
  return cut_parenthesised_tail(*cleaned);
}

std::string _teacher_color_style(const Value& teacher_name) {
  // NFKC makes an accented letter and its base-plus-combining-mark spelling the same, so both
  // spellings of a name get one colour.
  const std::string name = clean_text(nfkc(value_text(teacher_name)), MissingAsNone::no)
                               .value_or("");  // trimmed, runs of blanks as one
  const std::vector<utf8proc_int32_t> points = lower_code_points(name);
  if (points.empty()) return "";
  // The lowered name is rebuilt as UTF-8 just for the comparison below; the hash runs on the code
  // points. Four bytes hold the longest UTF-8 character.
  std::string lowered;
  for (const utf8proc_int32_t cp : points) {
    utf8proc_uint8_t buffer[4];
    lowered.append(reinterpret_cast<const char*>(buffer),
                   static_cast<std::size_t>(utf8proc_encode_char(cp, buffer)));
  }
  if (lowered == "nincs tanár" || lowered == "nincs tanar") return "";

  // FNV-1a, with the XOR before the multiplication and wrapping at 32 bits. Each step takes a
  // whole code point, so names with accents hash differently than they would byte by byte.
  // Changing the order, the constants or the normalising above would recolour the teachers.
  std::uint32_t hash = 2166136261u;
  for (const utf8proc_int32_t cp : points) {
    hash ^= static_cast<std::uint32_t>(cp);
    hash *= 16777619u;
  }
  // Different shifts let the values vary apart from each other. Hue is 0 to 359, saturation 34 to
  // 42, and lightness 95 to 96 for the card, 73 to 78 for the border and 89 to 91 for the chip.
  // The name "a" hashes to 3826002220, giving hue 340, saturation 39 and lightness 95, 76 and 89.
  const unsigned hue = hash % 360;
  const unsigned saturation = 34 + ((hash >> 9) % 9);
  const unsigned background = 95 + ((hash >> 14) % 2);
  const unsigned border = 73 + ((hash >> 18) % 6);
  const unsigned chip = 89 + ((hash >> 22) % 3);
  // From a saturation of 34 to 42 these give 38 to 46 and 32 to 40, so the limits take effect only
  // if that range is widened.
  const unsigned border_saturation = std::min(48u, saturation + 4);
  const unsigned chip_saturation = std::max(28u, saturation - 2);
  // The longest result, with a three-digit hue, is 108 characters, so it fits with its terminator.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer,
                "--teacher-card-bg:hsl(%u %u%% %u%%);--teacher-card-border:hsl(%u %u%% %u%%);"
                "--teacher-chip-bg:hsl(%u %u%% %u%%)",
                hue, saturation, background, hue, border_saturation, border, hue, chip_saturation, chip);
  return buffer;
}

}  // namespace dorvas
