#include "app/services/timetable/imports/existing_timetable_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

namespace columns = timetable_export_columns;

constexpr std::string_view kNoTargetName = "—";

// canonical name -> the first written form met.
using NameLookup = std::unordered_map<std::string, std::string>;

std::optional<std::string> cleaned_cell(const Value& value) {
  std::optional<std::string> text = clean_text(value);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Date cells give their day in the written form, so they read like the texts KRÉTA writes.
std::optional<std::string> validity_text(const Value& value) {
  if (const auto* date = std::get_if<Date>(&value)) return _display_date(*date);
  if (const auto* stamp = std::get_if<DateTime>(&value)) return _display_date(stamp->date);
  return cleaned_cell(value);
}

std::optional<double> period_number(const Value& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (std::holds_alternative<std::string>(value)) {
    if (const std::optional<double> read = normalize_number(value); read && std::isfinite(*read)) return read;
  }
  return std::nullopt;
}

std::optional<NameLookup> read_lookup(xlsx::Workbook& workbook, std::size_t index) {
  NameLookup names;
  xlsx::SheetReader reader = workbook.open_sheet(index);
  while (xlsx::Row* row = reader.next()) {
    for (const xlsx::Cell& cell : row->cells) {
      if (std::optional<std::string> name = cleaned_cell(cell.value))
        names.try_emplace(canonical(*name), std::move(*name));
    }
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::optional<std::string> filtered(std::optional<std::string> name,
                                    const std::optional<NameLookup>& lookup) {
  if (!name || !lookup) return name;
  const auto found = lookup->find(canonical(*name));
  if (found == lookup->end()) return std::nullopt;
  return found->second;
}

bool is_school_day(const std::optional<std::string>& day) {
  return day && std::find(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end(), *day) != TIMETABLE_DAYS.end();
}

struct Failure {
  std::string_view word;
  std::string_view explanation;
};

constexpr Failure kNoTeacher{"tanár", "A Tanár mező üres, ezért az óra nem kapcsolható pedagógushoz."};
constexpr Failure kNoSubject{"tantárgy", "A Tantárgy mező üres, ezért nem hozható létre órakártya."};
constexpr Failure kNoTarget{"osztály/csoport",
                            "Nincs megadva osztály vagy csoport, ezért az óra célja nem azonosítható."};
constexpr Failure kBadDay{"érvényes nap",
                          "A Nap mező üres vagy nem támogatott értéket tartalmaz; csak a hét napjai "
                          "importálhatók."};
constexpr Failure kBadPeriod{"érvényes óraszám",
                             "Az óraszám hiányzik vagy kívül esik a támogatott 0–12. tartományon."};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string target_name_of(const ExistingTimetableRow& row) {
  if (row.group_name) return *row.group_name;
  if (row.class_name) return *row.class_name;
  return "";
}

std::optional<Date> start_of(const ExistingTimetableRow& row) { return _validity_date(row.validity_start); }

bool valid_on(const std::optional<ValidityInterval>& interval, const Date& day) {
  return !interval || (interval->start <= day && day < interval->end);
}

// A moved date keeps its month and day; 29 February falls back to the 28th in a common year.
Date moved_by_years(const Date& date, int years) {
  Date out{date.year + years, date.month, date.day};
  const bool leap = (out.year % 4 == 0 && out.year % 100 != 0) || out.year % 400 == 0;
  if (out.month == 2 && out.day == 29 && !leap) out.day = 28;
  return out;
}

std::string whole_text(double whole) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", whole);
  return text;
}

int school_year_of(const Date& date) { return date.month >= 7 ? date.year : date.year - 1; }

std::pair<Date, Date> target_range(const std::pair<std::string, std::string>& target) {
  const std::optional<Date> start = _validity_date(Value(target.first));
  const std::optional<Date> end = _validity_date(Value(target.second));
  if (!start || !end || *end < *start) throw TimetableError(std::string(TARGET_VALIDITY_INVALID_MESSAGE));
  return {*start, *end};
}

}  // namespace

ExistingTimetableSource _parse_existing_timetable_source(const std::filesystem::path& path) {
  xlsx::Workbook workbook(path);
  ExistingTimetableSource source;
  source.sheet_names = workbook.sheet_names();
  if (source.sheet_names.empty()) return source;

  const std::string main_key = canonical(TIMETABLE_EXPORT_SHEET);
  std::size_t main_sheet = 0;
  std::optional<std::size_t> class_sheet;
  std::optional<std::size_t> group_sheet;
  const std::string class_key = canonical(std::string_view("Osztály"));
  const std::string group_key = canonical(std::string_view("Csoport"));
  bool main_found = false;
  for (std::size_t i = 0; i < source.sheet_names.size(); ++i) {
    const std::string key = canonical(source.sheet_names[i]);
    if (!main_found && key == main_key) {
      main_sheet = i;
      main_found = true;
    }
    if (!class_sheet && key == class_key) class_sheet = i;
    if (!group_sheet && key == group_key) group_sheet = i;
  }
  const std::optional<NameLookup> classes = class_sheet ? read_lookup(workbook, *class_sheet) : std::nullopt;
  const std::optional<NameLookup> groups = group_sheet ? read_lookup(workbook, *group_sheet) : std::nullopt;

  // Field -> column index by canonical header; the later of equal headers wins.
  std::array<std::optional<std::size_t>, TIMETABLE_EXPORT_HEADERS.size()> field_column;
  std::array<std::string, TIMETABLE_EXPORT_HEADERS.size()> field_keys;
  for (std::size_t field = 0; field < field_keys.size(); ++field)
    field_keys[field] = canonical(TIMETABLE_EXPORT_HEADERS[field]);

  static const Value kMissing;
  xlsx::SheetReader reader = workbook.open_sheet(main_sheet);
  while (xlsx::Row* row = reader.next()) {
    if (row->number == 1) {
      // Every column up to the last header ("" where there is none); only the cells present can name a
      // field, so a header that claims 16384 columns costs its cells.
      source.headers.assign(row->width(), std::string());
      for (const xlsx::Cell& header : row->cells) {
        source.headers[header.column] = clean_text(header.value, MissingAsNone::no).value_or("");
        const std::string key = canonical(source.headers[header.column]);
        for (std::size_t field = 0; field < field_keys.size(); ++field) {
          if (field_keys[field] == key) field_column[field] = header.column;
        }
      }
      continue;
    }
    if (std::none_of(row->cells.begin(), row->cells.end(),
                     [](const xlsx::Cell& cell) { return cleaned_cell(cell.value).has_value(); }))
      continue;
    auto cell = [&](std::size_t field) -> const Value& {
      const std::optional<std::size_t> column = field_column[field];
      return column ? row->at(*column) : kMissing;
    };

    ExistingTimetableRow lesson;
    lesson.source_row = row->number;
    lesson.teacher = cleaned_cell(cell(columns::TEACHER));
    lesson.subject = cleaned_cell(cell(columns::SUBJECT));
    lesson.class_name = filtered(cleaned_cell(cell(columns::CLASS_NAME)), classes);
    lesson.group_name = filtered(cleaned_cell(cell(columns::GROUP_NAME)), groups);
    lesson.day = cleaned_cell(cell(columns::DAY));
    lesson.room_name = cleaned_cell(cell(columns::ROOM));
    lesson.validity_start = validity_text(cell(columns::VALIDITY_START));
    lesson.validity_end = validity_text(cell(columns::VALIDITY_END));
    const std::optional<double> period = period_number(cell(columns::PERIOD));
    // Whole periods only (3.7 is the third): a plain number, with `period` telling whether there is one.
    const double whole = period ? std::trunc(*period) : 0;

    std::vector<Failure> failures;
    if (!lesson.teacher) failures.push_back(kNoTeacher);
    if (!lesson.subject) failures.push_back(kNoSubject);
    if (!lesson.class_name && !lesson.group_name) failures.push_back(kNoTarget);
    if (!is_school_day(lesson.day)) failures.push_back(kBadDay);
    if (!period || whole < 0 || whole > 12) failures.push_back(kBadPeriod);

    if (failures.empty()) {
      lesson.period = static_cast<int>(whole);
      lesson.week_type = cleaned_cell(cell(columns::WEEK_TYPE)).value_or(std::string(week_types::EVERY_WEEK));
      source.rows.push_back(std::move(lesson));
      continue;
    }
    ExistingTimetableSkippedRow skipped;
    skipped.row_number = row->number;
    std::vector<std::string> words;
    std::vector<std::string> explanations;
    for (const Failure& failure : failures) {
      words.emplace_back(failure.word);
      explanations.emplace_back(failure.explanation);
    }
    skipped.reason = "Hiányzó vagy hibás mező: " + joined(words, ", ");
    std::vector<std::string> summary;
    if (lesson.subject) summary.push_back("Tantárgy: " + *lesson.subject);
    if (lesson.teacher) summary.push_back("Tanár: " + *lesson.teacher);
    if (lesson.group_name || lesson.class_name) summary.push_back("Cél: " + target_name_of(lesson));
    summary.push_back("Nap: " + lesson.day.value_or("üres"));
    summary.push_back("Óra: " + (period ? whole_text(whole) : std::string("üres")));
    skipped.source_summary = joined(summary, " · ");
    skipped.explanation = joined(explanations, " ");
    source.skipped_rows.push_back(std::move(skipped));
  }
  return source;
}

ExistingTimetableIdentity _existing_timetable_schedule_identity(const ExistingTimetableRow& row) {
  return {canonical(row.teacher.value_or("")),
          canonical(row.subject.value_or("")),
          canonical(row.class_name.value_or("")),
          canonical(row.group_name.value_or("")),
          canonical(row.week_type),
          canonical(row.day.value_or("")),
          row.period};
}

std::optional<ValidityInterval> existing_row_interval(const ExistingTimetableRow& row) {
  const std::optional<Date> start = _validity_date(row.validity_start);
  const std::optional<Date> end = _validity_date(row.validity_end);
  if (!start || !end) return std::nullopt;
  return _validity_interval(row.validity_start, row.validity_end);
}

const std::optional<std::string>& existing_row_name(const ExistingTimetableRow& row,
                                                    std::string_view item_type) {
  if (item_type == master_item_types::TEACHER) return row.teacher;
  if (item_type == master_item_types::SUBJECT) return row.subject;
  if (item_type == master_item_types::ROOM) return row.room_name;
  if (item_type == master_item_types::CLASS) return row.class_name;
  return row.group_name;
}

std::vector<ExistingTimetableRowDecision> _existing_timetable_row_decisions(
    const std::vector<ExistingTimetableRow>& rows) {
  std::optional<Date> first_day;
  for (const ExistingTimetableRow& row : rows) {
    const std::optional<Date> start = start_of(row);
    if (start && (!first_day || *start < *first_day)) first_day = start;
  }
  struct Building {
    ExistingTimetableRowDecision decision;
    std::set<std::string> targets;
    std::set<Date> dates;
  };
  std::vector<Building> decisions;
  std::map<std::string, std::size_t> index_of;
  for (const ExistingTimetableRow& row : rows) {
    const std::string subject = canonical(row.subject.value_or(""));
    std::string key;
    std::string title;
    const std::optional<Date> start = start_of(row);
    const std::optional<Date> end = _validity_date(row.validity_end);
    if (subject == "osztalyfonoki" && start && first_day && *start == *first_day && end &&
        !(add_days(*start, 3) < *end)) {
      key = FIRST_DAY_CLASS_TEACHER_DECISION;
      title = FIRST_DAY_CLASS_TEACHER_TITLE;
    } else {
      for (const ExistingTimetableEventTerm& term : _NON_SUBJECT_EVENT_TERMS) {
        if (subject.find(term.key) == std::string::npos) continue;
        key = canonical(term.title);
        std::replace(key.begin(), key.end(), ' ', '-');
        key = "event-" + key;
        title = term.title;
        break;
      }
    }
    if (key.empty()) continue;
    const auto [found, added] = index_of.try_emplace(key, decisions.size());
    if (added) {
      Building& fresh = decisions.emplace_back();
      fresh.decision.key = key;
      fresh.decision.title = title;
    }
    Building& decision = decisions[found->second];
    decision.decision.row_numbers.push_back(row.source_row);
    std::string target = target_name_of(row);
    decision.targets.insert(target.empty() ? std::string(kNoTargetName) : std::move(target));
    if (start) decision.dates.insert(*start);
  }

  std::vector<ExistingTimetableRowDecision> out;
  for (Building& building : decisions) {
    ExistingTimetableRowDecision decision = std::move(building.decision);
    decision.targets.assign(building.targets.begin(), building.targets.end());
    std::stable_sort(decision.targets.begin(), decision.targets.end(),
                     [](const std::string& a, const std::string& b) {
                       return hungarian_sort_key(a) < hungarian_sort_key(b);
                     });
    for (const Date& date : building.dates) decision.dates.push_back(_display_date(date));
    decision.row_count = static_cast<std::int64_t>(decision.row_numbers.size());
    out.push_back(std::move(decision));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ExistingTimetableRowDecision& a, const ExistingTimetableRowDecision& b) {
                     const bool a_first = a.key == FIRST_DAY_CLASS_TEACHER_DECISION;
                     const bool b_first = b.key == FIRST_DAY_CLASS_TEACHER_DECISION;
                     if (a_first != b_first) return a_first;
                     return hungarian_sort_key(a.title) < hungarian_sort_key(b.title);
                   });
  return out;
}

ExistingTimetableSnapshot _existing_timetable_effective_snapshot(
    const std::vector<ExistingTimetableRow>& rows, const std::optional<Value>& snapshot_date) {
  ExistingTimetableSnapshot snapshot;
  if (rows.empty()) return snapshot;
  std::vector<std::optional<ValidityInterval>> intervals;
  intervals.reserve(rows.size());
  std::set<Date> candidates;
  for (const ExistingTimetableRow& row : rows) {
    intervals.push_back(existing_row_interval(row));
    if (intervals.back()) {
      candidates.insert(intervals.back()->start);
      candidates.insert(add_days(intervals.back()->end, -1));
    }
  }
  std::vector<std::string> target_keys;
  target_keys.reserve(rows.size());
  for (const ExistingTimetableRow& row : rows) target_keys.push_back(canonical(target_name_of(row)));

  std::optional<Date> chosen;
  if (snapshot_date) chosen = normalize_date(*snapshot_date);
  if (chosen) {
    bool any = false;
    for (const auto& interval : intervals) any = any || valid_on(interval, *chosen);
    if (!any) throw TimetableError(std::string(SNAPSHOT_NOT_FOUND_MESSAGE));
  } else if (!candidates.empty()) {
    std::size_t best = 0;
    for (const Date& day : candidates) {  // ascending, so ">=" lets the latest of equal counts win
      std::set<std::string_view> names;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!target_keys[i].empty() && valid_on(intervals[i], day)) names.insert(target_keys[i]);
      }
      if (!chosen || names.size() >= best) {
        best = names.size();
        chosen = day;
      }
    }
  }
  snapshot.day = chosen;

  // identity -> index of the row kept for it
  std::map<ExistingTimetableIdentity, std::size_t> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (chosen && !valid_on(intervals[i], *chosen)) continue;
    const auto [found, added] = kept.try_emplace(_existing_timetable_schedule_identity(rows[i]), i);
    if (added) continue;
    const ExistingTimetableRow& held = rows[found->second];
    const Date held_start = start_of(held).value_or(EARLIEST_VALIDITY_DATE);
    const Date start = start_of(rows[i]).value_or(EARLIEST_VALIDITY_DATE);
    if (held_start < start || (held_start == start && held.source_row < rows[i].source_row))
      found->second = i;
  }
  std::vector<std::size_t> indexes;
  for (const auto& [identity, index] : kept) indexes.push_back(index);
  std::sort(indexes.begin(), indexes.end(),
            [&](std::size_t a, std::size_t b) { return rows[a].source_row < rows[b].source_row; });
  for (std::size_t index : indexes) {
    ExistingTimetableRow row = rows[index];
    row.target_full_year_validity = true;
    snapshot.rows.push_back(std::move(row));
  }
  return snapshot;
}

std::vector<ExistingTimetableSnapshotOption> _existing_timetable_snapshot_options(
    const std::vector<ExistingTimetableRow>& rows) {
  std::vector<ExistingTimetableSnapshotOption> options;
  if (rows.empty()) return options;
  std::vector<std::optional<ValidityInterval>> intervals;
  std::set<Date> boundary_set;
  for (const ExistingTimetableRow& row : rows) {
    intervals.push_back(existing_row_interval(row));
    if (intervals.back()) {
      boundary_set.insert(intervals.back()->start);
      boundary_set.insert(intervals.back()->end);
    }
  }
  if (boundary_set.size() < 2) return options;
  const std::vector<Date> boundaries(boundary_set.begin(), boundary_set.end());

  // Identities as small numbers, so a state is a sorted list of them.
  std::map<ExistingTimetableIdentity, int> identity_numbers;
  std::vector<int> identity_of;
  std::vector<std::string> target_keys;
  for (const ExistingTimetableRow& row : rows) {
    identity_of.push_back(
        identity_numbers.try_emplace(_existing_timetable_schedule_identity(row), identity_numbers.size())
            .first->second);
    target_keys.push_back(canonical(target_name_of(row)));
  }

  struct State {
    std::vector<int> identities;
    std::int64_t target_count = 0;
    Date from;
    Date end;  // exclusive
  };
  std::vector<State> states;
  for (std::size_t b = 0; b + 1 < boundaries.size(); ++b) {
    const Date& from = boundaries[b];
    std::set<int> identities;
    std::set<std::string_view> targets;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!valid_on(intervals[i], from)) continue;
      identities.insert(identity_of[i]);
      if (!target_keys[i].empty()) targets.insert(target_keys[i]);
    }
    if (identities.empty()) continue;
    std::vector<int> set(identities.begin(), identities.end());
    if (!states.empty() && states.back().identities == set && states.back().end == from) {
      states.back().end = boundaries[b + 1];
      continue;
    }
    states.push_back({std::move(set), static_cast<std::int64_t>(targets.size()), from, boundaries[b + 1]});
  }

  for (const State& state : states) {
    ExistingTimetableSnapshotOption option;
    option.row_count = static_cast<std::int64_t>(state.identities.size());
    option.target_count = state.target_count;
    option.valid_from = _display_date(state.from);
    option.date = _display_date(add_days(state.end, -1));
    option.valid_until = option.date;
    option.label = std::string(EARLIER_SNAPSHOT_LABEL);
    options.push_back(std::move(option));
  }
  // "YYYY.MM.DD" texts order as their dates.
  std::stable_sort(options.begin(), options.end(),
                   [](const auto& a, const auto& b) { return a.date > b.date; });
  ExistingTimetableSnapshotOption* best = nullptr;
  for (ExistingTimetableSnapshotOption& option : options) {  // latest first: the first of a count wins
    if (best == nullptr || option.target_count > best->target_count) best = &option;
  }
  if (best != nullptr) {
    best->recommended = true;
    best->label = std::string(LATEST_SNAPSHOT_LABEL);
  }
  return options;
}

std::pair<std::string, std::string> map_validity_into_target(
    const std::pair<std::string, std::string>& target, const std::optional<std::string>& start,
    const std::optional<std::string>& end) {
  const auto [target_start, target_end] = target_range(target);
  const std::optional<Date> source_start = _validity_date(start);
  const std::optional<Date> source_end = _validity_date(end);
  if (!source_start || !source_end || *source_end < *source_start) return target;
  const int shift = school_year_of(target_start) - school_year_of(*source_start);
  const Date mapped_start = std::max(target_start, moved_by_years(*source_start, shift));
  const Date mapped_end = std::min(target_end, moved_by_years(*source_end, shift));
  if (mapped_end < mapped_start) return target;
  return {_display_date(mapped_start), _display_date(mapped_end)};
}

std::pair<std::string, std::string> _target_validity_for_row(
    const std::pair<std::string, std::string>& target, const ExistingTimetableRow& row) {
  if (row.target_full_year_validity) {
    target_range(target);
    return target;
  }
  return map_validity_into_target(target, row.validity_start, row.validity_end);
}

}  // namespace dorvas
