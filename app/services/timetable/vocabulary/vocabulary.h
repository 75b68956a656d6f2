#pragma once
// The timetable's shared vocabulary: school days and periods, week types with their week keys and
// weights, weekly hours and card weights, the validity defaults and the setting keys that hold them, the
// kinds of schedule targets with their labels, and the conflict types that mark a real clash.
//
// Weekly hours are read as exact decimals (never through binary floating point), so "4.25" is refused
// and "2.25" gives two whole weights, whatever rounding a double would bring.
//
// Pure functions and constant tables; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/value.h"

namespace dorvas {

inline constexpr std::array<std::string_view, 5> TIMETABLE_DAYS = {"Hétfő", "Kedd", "Szerda", "Csütörtök",
                                                                   "Péntek"};
inline constexpr std::array<std::string_view, 7> ALL_DAYS = {"Hétfő",  "Kedd",    "Szerda",  "Csütörtök",
                                                             "Péntek", "Szombat", "Vasárnap"};
inline constexpr int DEFAULT_FIRST_PERIOD = 1;
inline constexpr int DEFAULT_LAST_PERIOD = 8;

namespace week_types {
inline constexpr std::string_view EVERY_WEEK = "Minden héten";
inline constexpr std::string_view WEEK_A = "Hét A";
inline constexpr std::string_view WEEK_B = "Hét B";
inline constexpr std::string_view BREAK = "Szünet";
}  // namespace week_types
inline constexpr std::array<std::string_view, 4> WEEK_TYPES = {week_types::EVERY_WEEK, week_types::WEEK_A,
                                                               week_types::WEEK_B, week_types::BREAK};
inline constexpr std::array<std::string_view, 3> VIEW_WEEK_TYPES = {week_types::EVERY_WEEK,
                                                                    week_types::WEEK_A, week_types::WEEK_B};

// Validity ranges of the school year 2026/2027; other years take the same month and day in their own
// years (school_year_validity.h). The project pair is the last fallback of a project's range; the export
// pair serves only the KRÉTA export, whose end is one day later than the project's.
inline constexpr std::string_view DEFAULT_VALIDITY_START = "2026.09.01";
inline constexpr std::string_view DEFAULT_VALIDITY_END = "2027.06.18";
inline constexpr std::string_view DEFAULT_EXPORT_VALIDITY_START = "2026.09.01";
inline constexpr std::string_view DEFAULT_EXPORT_VALIDITY_END = "2027.06.19";

namespace timetable_settings {
inline constexpr std::string_view VALIDITY_START = "timetable_default_validity_start";
inline constexpr std::string_view VALIDITY_END = "timetable_default_validity_end";
inline constexpr std::string_view EXPORT_VALIDITY_START_SETTING = "timetable_export_validity_start";
inline constexpr std::string_view EXPORT_VALIDITY_END_SETTING = "timetable_export_validity_end";
inline constexpr std::string_view VIEW_DATE = "timetable_view_date";
inline constexpr std::string_view FIRST_PERIOD = "timetable_first_period";
inline constexpr std::string_view LAST_PERIOD = "timetable_last_period";
}  // namespace timetable_settings

// Schedule targets.
inline constexpr std::string_view CLASS_TARGET_TYPE = "class";
inline constexpr std::array<std::string_view, 6> GROUP_TARGET_TYPES = {
    "group", "club_group", "split_group", "unknown_group", "technical_group", "development_group"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TARGET_TYPE_LABELS = {{
    {"class", "Osztály"},
    {"group", "Csoport"},
    {"club_group", "Szakköri csoport"},
    {"split_group", "Bontott csoport"},
    {"technical_group", "Technikai csoport"},
    {"development_group", "Fejlesztő csoport"},
    {"unknown_group", "Csoport"},
}};
// In the order the pages offer them; the class key keeps its accent.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> TARGET_CATEGORY_LABELS = {{
    {"osztály", "Osztály"},
    {"idegen_nyelv_bontas", "Idegen nyelvi bontás"},
    {"testneveles_bontas", "Testnevelés bontás"},
    {"szakkor", "Szakkör"},
    {"napkozi", "Napközi"},
    {"fejlesztes", "Fejlesztés"},
    {"technikai", "Technikai"},
    {"egyeb", "Egyéb"},
}};
// The source_type of targets made from imported KRÉTA master data, by target kind.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> SCHEDULE_TARGET_SOURCE_TYPES = {
    {
        {"class", "kreta_classes_export"},
        {"group", "kreta_groups_export"},
    }};

// Stored conflict types that mark a real clash of a cell.
inline constexpr std::array<std::string_view, 8> OVERVIEW_ACTUAL_CONFLICT_TYPES = {
    "room_conflict",    "class_conflict",    "group_conflict",    "room_collision",
    "target_collision", "student_collision", "teacher_collision", "duplicate_placement"};

bool is_group_target_type(std::string_view target_type);
// The label of a target type or category; std::nullopt when the table has none.
std::optional<std::string_view> target_type_label_of(std::string_view target_type);
std::optional<std::string_view> target_category_label_of(std::string_view category);

// `_canonical_week_type`: one of WEEK_TYPES when the text's canonical form names it ("a", "het a",
// "a het", "weekly", "szunet", ...; an empty or missing text is every week), else the text cleaned by
// clean_text, or "Minden héten" when nothing remains.
std::string _canonical_week_type(const Value& value);
std::string _canonical_week_type(std::string_view text);

// `_week_keys`: the week keys ("A", "B") that a placement of the week type occupies: both for every week
// and any unknown type, one for "Hét A" / "Hét B", none for a break.
std::vector<std::string_view> _week_keys(std::string_view week_type);

// `_placement_weight`: 1, 0.5 or 0 by the same rule.
double _placement_weight(std::string_view week_type);

// The message of every refused weekly-hours value.
inline constexpr std::string_view WEEKLY_HOURS_MESSAGE =
    "Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5.";

// The message of weekly hours beyond what a week can hold (more whole hours than MAX_WEEKLY_WHOLE_HOURS).
inline constexpr std::size_t MAX_WEEKLY_WHOLE_HOURS = 168;
inline constexpr std::string_view WEEKLY_HOURS_LIMIT_MESSAGE = "A heti óraszám legfeljebb 168,5 lehet.";

// Weekly hours as a whole number of half hours: exact for every value parse_weekly_hours accepts.
struct WeeklyHours {
  std::int64_t halves = 0;
  double value() const noexcept { return static_cast<double>(halves) / 2.0; }
  bool operator==(const WeeklyHours&) const = default;
};

// `parse_weekly_hours`: the value's text, trimmed, a decimal comma read as a point, read as an exact
// decimal (optional sign, digits with at most one point, optional exponent). Throws TimetableError
// WEEKLY_HOURS_MESSAGE when it cannot be read, is not finite, is zero or negative, is not a whole multiple
// of one half, or is too large to count in half hours.
WeeklyHours parse_weekly_hours(const Value& value);

// `_card_weights`: one weight 1.0 per whole hour of the value, and one 0.5 more when its fractional part
// is exactly one half; any other fraction adds nothing ("2.25" -> 1.0, 1.0). Read exactly from the value's
// text (a double by its shortest decimal form). Unreadable, non-positive or absurdly large values (more
// whole hours than a week has) give no weights.
std::vector<double> _card_weights(const Value& weekly_hours);

// `_not_empty`: clean_text keeps the value (not missing, blank or a missing-data marker).
bool _not_empty(const Value& value);

}  // namespace dorvas
