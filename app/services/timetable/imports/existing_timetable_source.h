#pragma once
// Reading an existing KRÉTA timetable ("Órarend érvényességi idővel", kreta_workbook_layout.h) and the
// pure decisions that its review and its commit share: the one-off event rows a user may leave out, the
// one coherent timetable state taken from the file's history, the states offered to choose from, and the
// mapping of a row's validity into the project's school year.
//
// Tolerance of the reader: the main sheet is found by its canonical name (else the first sheet), columns by
// the canonical form of their header (the later of two equal headers wins, a missing one reads empty,
// extras are ignored), every text cell is cleaned by clean_text. A validity cell that holds a date (with or
// without a time of day) gives its day, as a text one would. The optional "Osztály" and "Csoport" lookup
// sheets are the authoritative class and group names: a name they lack is dropped.
//
// Validity of a row: when both of its dates read, the half-open range [start, end), an end not after the
// start giving the start day alone; otherwise the row has no range and is valid on every day.
//
// Pure functions over the file and over rows; any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/services/timetable/vocabulary/validity.h"

namespace dorvas {

// One readable lesson row.
struct ExistingTimetableRow {
  std::int64_t source_row = 0;  // worksheet row number; the header is row 1
  std::optional<std::string> teacher;
  std::optional<std::string> subject;
  std::optional<std::string> class_name;
  std::optional<std::string> group_name;
  std::optional<std::string> day;
  std::optional<std::string> room_name;
  std::optional<std::string> validity_start;
  std::optional<std::string> validity_end;
  int period = 0;                          // 0..12
  std::string week_type = "Minden héten";  // never empty
  bool target_full_year_validity = false;  // set on the rows of the effective snapshot

  bool operator==(const ExistingTimetableRow&) const = default;
};

// A row that cannot become a lesson.
struct ExistingTimetableSkippedRow {
  std::int64_t row_number = 0;
  std::string reason;          // "Hiányzó vagy hibás mező: " + the missing-field words
  std::string source_summary;  // "Tantárgy: … · Tanár: … · Cél: … · Nap: … · Óra: …"
  std::string explanation;     // the failures' explanations joined by blanks

  bool operator==(const ExistingTimetableSkippedRow&) const = default;
};

struct ExistingTimetableSource {
  std::vector<std::string> headers;      // row 1 as texts, "" for an empty cell
  std::vector<std::string> sheet_names;  // every sheet, in workbook order
  std::vector<ExistingTimetableRow> rows;
  std::vector<ExistingTimetableSkippedRow> skipped_rows;  // in worksheet order
};

// `_parse_existing_timetable_source`: reads `path` (the workbook is closed on every path). Rows whose every
// cell is empty or a missing-data marker are passed over without a trace. Throws xlsx::WorkbookReadError
// for a file that is not a readable workbook.
ExistingTimetableSource _parse_existing_timetable_source(const std::filesystem::path& path);

// `_existing_timetable_schedule_identity`: canonical teacher, subject, class, group, week type, day and the
// period. Two rows with one identity are the same lesson in different validity periods.
using ExistingTimetableIdentity =
    std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, int>;
ExistingTimetableIdentity _existing_timetable_schedule_identity(const ExistingTimetableRow& row);

// The row's validity range, or none when either date does not read.
std::optional<ValidityInterval> existing_row_interval(const ExistingTimetableRow& row);

// The row's name of a master-data item type (master_item_types, master_data.h): its teacher, subject, room
// or class, and its group for any other type.
const std::optional<std::string>& existing_row_name(const ExistingTimetableRow& row,
                                                    std::string_view item_type);

// ---- One-off event rows ----

struct ExistingTimetableEventTerm {
  std::string_view key;  // looked for inside the canonical subject
  std::string_view title;
};
// `_NON_SUBJECT_EVENT_TERMS`, in the order they are tried.
inline constexpr std::array<ExistingTimetableEventTerm, 11> _NON_SUBJECT_EVENT_TERMS = {{
    {"erdei iskola", "Erdei iskola"},
    {"zanka", "Zánka"},
    {"osztalyprogram", "Osztályprogram"},
    {"hatartalanul", "Határtalanul"},
    {"lazar ervin", "Lázár Ervin Program"},
    {"kompetencia meres", "Kompetenciamérés"},
    {"kirandulas", "Kirándulás"},
    {"sportnap", "Sportnap"},
    {"boldog iskolak talalkozoja", "Boldog Iskolák Találkozója"},
    {"buvosvolgy", "Bűvösvölgy"},
    {"csodaszarvas", "Csodaszarvas"},
}};
inline constexpr std::string_view FIRST_DAY_CLASS_TEACHER_DECISION = "first-day-class-teacher";
inline constexpr std::string_view FIRST_DAY_CLASS_TEACHER_TITLE = "Első napi osztályfőnöki blokk";

// A group of one-off rows the user may include; off by default.
struct ExistingTimetableRowDecision {
  std::string key;  // "first-day-class-teacher" or "event-<canonical title>"
  std::string title;
  std::vector<std::int64_t> row_numbers;  // in reading order
  std::vector<std::string> targets;       // group, else class, else "—"; distinct, Hungarian order
  std::vector<std::string> dates;         // distinct readable starts, "YYYY.MM.DD", ascending
  bool default_include = false;
  std::int64_t row_count = 0;

  bool operator==(const ExistingTimetableRowDecision&) const = default;
};

// `_existing_timetable_row_decisions`: the first-day class-teacher block (a subject of canonical form
// "osztalyfonoki" starting on the earliest readable start of all rows and ending at most 3 days later)
// first, then the event decisions by title in Hungarian order.
std::vector<ExistingTimetableRowDecision> _existing_timetable_row_decisions(
    const std::vector<ExistingTimetableRow>& rows);

// ---- Timetable states ----

inline constexpr std::string_view SNAPSHOT_NOT_FOUND_MESSAGE =
    "A kiválasztott órarendi állapot nem található a forrásfájlban.";

struct ExistingTimetableSnapshot {
  std::optional<Date> day;
  std::vector<ExistingTimetableRow> rows;  // one per identity, ascending source row, full-year marked
};

// `_existing_timetable_effective_snapshot`: the rows valid on `snapshot_date` when it reads as a date
// (TimetableError SNAPSHOT_NOT_FOUND_MESSAGE when none is); else on the candidate day (a range's first or
// last day) whose rows name the most distinct classes and groups, the latest on a tie; else, when no row
// has a range, all rows. Of one identity the row with the latest readable start remains (the higher row
// number on equal starts).
ExistingTimetableSnapshot _existing_timetable_effective_snapshot(
    const std::vector<ExistingTimetableRow>& rows, const std::optional<Value>& snapshot_date = std::nullopt);

inline constexpr std::string_view LATEST_SNAPSHOT_LABEL = "Legutolsó teljes órarend";
inline constexpr std::string_view EARLIER_SNAPSHOT_LABEL = "Korábbi órarendi állapot";

struct ExistingTimetableSnapshotOption {
  std::int64_t row_count = 0;     // distinct identities valid in the state
  std::int64_t target_count = 0;  // distinct canonical group-or-class names of its rows
  std::string date;               // the state's last day, "YYYY.MM.DD"
  std::string valid_from;
  std::string valid_until;  // = date
  bool recommended = false;
  std::string label;

  bool operator==(const ExistingTimetableSnapshotOption&) const = default;
};

// `_existing_timetable_snapshot_options`: the distinct states between consecutive range boundaries, latest
// first; the one with most targets (the latest on a tie) recommended.
std::vector<ExistingTimetableSnapshotOption> _existing_timetable_snapshot_options(
    const std::vector<ExistingTimetableRow>& rows);

// ---- Validity in the project's school year ----

inline constexpr std::string_view TARGET_VALIDITY_INVALID_MESSAGE =
    "A célórarend érvényességi időszaka hibás.";

// `_target_validity_for_row` over the project's default range `target` (start, end as stored): TimetableError
// TARGET_VALIDITY_INVALID_MESSAGE when it does not read as a range. A full-year row, a row without a
// readable range and a row whose moved range misses the target get the defaults as given; otherwise the
// row's dates moved by whole school years (a school year begins in July; 29 February becomes 28 February in
// a common year) and clamped into the target range.
std::pair<std::string, std::string> _target_validity_for_row(
    const std::pair<std::string, std::string>& target, const ExistingTimetableRow& row);
// The same for stored validity texts (the repair of hidden placements maps a placement's own dates).
std::pair<std::string, std::string> map_validity_into_target(
    const std::pair<std::string, std::string>& target, const std::optional<std::string>& start,
    const std::optional<std::string>& end);

}  // namespace dorvas
