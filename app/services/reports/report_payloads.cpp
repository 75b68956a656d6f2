/*
 * Turns a report definition into a table: headers_of gives the column titles for its kind and
 * rows_of the matching cells, and report_payload puts the two together with a time stamp and a row
 * count. The builders take their input from a ReportData, so several reports made from one object
 * share its reads, and they pass around pointers into its cached vectors instead of copies. Those
 * pointers hold only while the ReportData lives; the finished cells do not depend on it. The
 * headers and cells of a kind are written in separate functions and must keep the same number and
 * order of columns.
 */
#include "app/services/reports/report_payloads.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <unordered_map>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_scope.h"
#include "app/findings/finding_status.h"
#include "app/models/kir_columns.h"
#include "app/models/row_mapping.h"
#include "app/services/exports/issue_export.h"
#include "app/services/exports/person_export.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"

namespace dorvas {
namespace {

using Cells = std::vector<Value>;

// Pads the parts with zeros and ends with a dot: 5 March 2024 becomes "2024.03.05.". That is 11
// characters and a terminator, so it fits the buffer, and snprintf would cut a longer text instead
// of overrunning.
std::string dotted_date(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d.%02u.%02u.", date.year, date.month, date.day);
  return text;
}

// ---- Person lists -----------------------------------------------------------------------------------------

// The members behind a list's columns, looked up once.
template <class Person, std::size_t N>
std::vector<const RowField<Person>*> column_fields(const std::array<ListColumn, N>& columns) {
  const RowMapping<Person>& mapping = row_mapping<Person>();
  std::vector<const RowField<Person>*> fields;
  for (const ListColumn& column : columns) {
    const auto found =
        std::find_if(mapping.fields.begin(), mapping.fields.end(),
                     [&](const RowField<Person>& field) { return field.name == column.field; });
    // A column without a matching field gets a null pointer instead of being skipped, so position
    // i here still belongs to column i. person_rows relies on that.
    fields.push_back(found == mapping.fields.end() ? nullptr : &*found);
  }
  return fields;
}

// Gives one row per person in the order received, each with exactly N cells, so rows line up with
// the column list even where a value is missing. The fields are looked up once before the loop,
// not per person.
template <class Person, std::size_t N>
std::vector<Cells> person_rows(const std::vector<const Person*>& persons,
                               const std::array<ListColumn, N>& columns) {
  const std::vector<const RowField<Person>*> fields = column_fields<Person>(columns);
  std::vector<Cells> rows;
  rows.reserve(persons.size());
  for (const Person* person : persons) {
    Cells& row = rows.emplace_back();
    row.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
      // An unmapped column yields a null value, which report_cell_display turns into an empty text
      // below.
      Value value = fields[i] == nullptr ? Value() : fields[i]->get(*person);
      // Being if constexpr on the person type, this step is dropped for students, whose columns
      // may hold a field of the same name without being touched. For employees the job category is
      // cleaned first, and a label with nothing left after cleaning becomes an empty cell.
      if constexpr (std::is_same_v<Person, Employee>) {
        if (columns[i].field == "job_category") {
          std::optional<std::string> cleaned = clean_open_ended_label(value);
          value = cleaned ? Value(std::move(*cleaned)) : Value();
        }
      }
      row.push_back(report_cell_display(value));
    }
  }
  return rows;
}

// The pointers refer to the elements of the vector passed in, so it must outlive the result and
// must not be resized meanwhile. The callers here pass vectors held by ReportData, which meet both
// conditions.
template <class Person>
std::vector<const Person*> all_of(const std::vector<Person>& persons) {
  std::vector<const Person*> out;
  out.reserve(persons.size());
  for (const Person& person : persons) out.push_back(&person);
  return out;
}

// Filters the unfiltered student list in memory, so it shares that list's cache entry with the
// full student report and keeps its order. A student with both marks is listed once.
std::vector<const Student*> sni_btmn_students(ReportData& data) {
  std::vector<const Student*> out;
  for (const Student& student : data.students()) {
    if (student.is_sni || student.is_btmn) out.push_back(&student);
  }
  return out;
}

// ---- Findings ---------------------------------------------------------------------------------------------

bool is_open(const DataQualityIssue& finding) {
  // The stored status is brought to its canonical form before the comparison, so the result does
  // not depend on which spelling of a status a row holds.
  return canonical_finding_status(finding.status) == ERROR_STATUS;
}

// Supplies both the rows and the row count of the issue reports, so the two agree. The tests add
// up: a finding must be open, have the wanted severity if one is set, and lie in the wanted scope.
// With an empty severity and scope every open finding stays, in the reader's order.
std::vector<const DataQualityIssue*> filtered_findings(ReportData& data, const ReportDefinition& definition) {
  std::vector<const DataQualityIssue*> out;
  for (const DataQualityIssue& finding : data.findings()) {
    if (!is_open(finding)) continue;
    if (!definition.severity.empty() && finding.severity != definition.severity) continue;
    if (!report_finding_in_scope(finding, definition.issue_scope)) continue;
    out.push_back(&finding);
  }
  return out;
}

// The findings in id order (the reader holds them by severity and title).
std::vector<const DataQualityIssue*> findings_in_id_order(ReportData& data) {
  std::vector<const DataQualityIssue*> out;
  for (const DataQualityIssue& finding : data.findings()) out.push_back(&finding);
  // The tallies list labels by first occurrence, so this order decides the order of the rows in
  // the data quality report.
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  return out;
}

// Labels counted in the order of their first occurrence.
class FirstSeenTally {
 public:
  void add(const std::string& label) {
    // The current size is the position a new label will take; for a known label emplace changes
    // nothing and returns the old position. Adding A, B, A gives A position 0 and B position 1,
    // then raises entry 0, leaving (A, 2), (B, 1).
    const auto [it, fresh] = index_.emplace(label, entries_.size());
    if (fresh) {
      entries_.emplace_back(label, 1);
    } else {
      ++entries_[it->second].second;
    }
  }
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const { return entries_; }

 private:
  // The vector keeps the order and the counts, and the map holds positions in it. Positions stay
  // right because entries are appended and never removed or reordered.
  std::vector<std::pair<std::string, std::int64_t>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The two groups count different sets: severities cover open findings alone, statuses cover every
// finding. With 5 findings of which 3 are open, the severity rows add up to 3 and the status rows
// to 5. Labels that do not occur get no row, so a year without findings gives an empty table.
std::vector<Cells> data_quality_rows(ReportData& data) {
  FirstSeenTally severities;
  FirstSeenTally statuses;
  for (const DataQualityIssue* finding : findings_in_id_order(data)) {
    const std::string_view status = canonical_finding_status(finding->status);
    if (status == ERROR_STATUS) severities.add(finding->severity);
    statuses.add(std::string(status));
  }
  std::vector<Cells> rows;
  for (const auto& [label, count] : severities.entries())
    rows.push_back({std::string("Súlyosság"), label, count});
  for (const auto& [label, count] : statuses.entries())
    rows.push_back({std::string("Munkafolyamat státusz"), label, count});
  return rows;
}

// Gives a fixed set of rows whatever the data, with 0 where nothing is found. People are counted
// from the unfiltered lists, and active ones are found by their status here, not through the
// "active" quick filter.
std::vector<Cells> institution_rows(ReportData& data) {
  const auto count_active = [](const auto& persons, auto status_of) {
    return static_cast<std::int64_t>(std::count_if(persons.begin(), persons.end(), [&](const auto& person) {
      const auto& status = status_of(person);
      // A person without a recorded status is not counted as active; the check must come first,
      // since the value is read next.
      return status && is_active_status(*status);
    }));
  };
  const std::vector<Student>& students = data.students();
  const std::vector<Employee>& employees = data.employees();
  std::int64_t open = 0;
  std::int64_t open_critical = 0;
  for (const DataQualityIssue& finding : data.findings()) {
    if (!is_open(finding)) continue;
    ++open;
    // Placed after the open test, so critical findings are a subset of the open ones and their
    // count cannot exceed it.
    if (finding.severity == "Kritikus") ++open_critical;
  }
  const auto row = [](const char* label, std::int64_t value, const char* remark) {
    return Cells{std::string(label), value, std::string(remark)};
  };
  return {
      row("Tanulók", static_cast<std::int64_t>(students.size()), "KIR tanulói export alapján"),
      row("Aktív tanulók",
          count_active(
              students, [](const Student& s) -> const auto& { return s.relationship_status; }),
          "Jogviszony státusza alapján"),
      row("Alkalmazottak", static_cast<std::int64_t>(employees.size()), "KIR alkalmazotti export alapján"),
      row("Aktív alkalmazottak",
          count_active(
              employees, [](const Employee& e) -> const auto& { return e.employment_status; }),
          "Jogviszony státusza alapján"),
      row("Adatminőségi hibák", open, "Ellenőrzések modul"),
      row("Kritikus hibák", open_critical, "Azonnali figyelmet igényel"),
      row("Importok", data.import_batch_count(), "Importnapló"),
      row("Órarendi ütközések", static_cast<std::int64_t>(data.conflicts().size()), "Órarend modul"),
  };
}

// ---- Timetable --------------------------------------------------------------------------------------------

Value nullable_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Teacher name, then subject name, in Hungarian order; equal keys keep their id order.
template <class Item>
std::vector<const Item*> by_teacher_and_subject(const std::vector<const Item*>& items) {
  // Holds the sort keys beside the item, so each name is converted once and not again in every
  // comparison of the sort.
  struct Keyed {
    HungarianSortKey teacher;
    HungarianSortKey subject;
    const Item* item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (const Item* item : items)
    keyed.push_back({hungarian_sort_key(item->teacher_name), hungarian_sort_key(item->subject_name), item});
  // The sort must be stable: items with equal teacher and subject keep their incoming id order,
  // which the comparison itself does not look at.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (const int c = compare_hungarian_keys(a.teacher, b.teacher); c != 0) return c < 0;
    return compare_hungarian_keys(a.subject, b.subject) < 0;
  });
  std::vector<const Item*> out;
  out.reserve(keyed.size());
  for (const Keyed& entry : keyed) out.push_back(entry.item);
  return out;
}

// Supplies both the rows and the count of the card report. Any card state other than "unplaced"
// lets every card through.
std::vector<const TimetableLessonCard*> selected_cards(ReportData& data, const ReportDefinition& definition) {
  std::vector<const TimetableLessonCard*> out;
  for (const TimetableLessonCard& card : data.lesson_cards()) {
    if (definition.card_state == "unplaced" && card.is_placed) continue;
    out.push_back(&card);
  }
  return out;
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// Hours summed per label, most first; equal sums in the order the labels first occur in id order.
template <class LabelOf>
std::vector<Cells> hour_sums(const std::vector<TimetableTeachingAssignment>& assignments, LabelOf label_of) {
  std::vector<std::pair<std::string, double>> sums;
  std::unordered_map<std::string, std::size_t> index;
  for (const TimetableTeachingAssignment& assignment : assignments) {
    // Works on the derived label, not on a person or class id, so assignments that yield the same
    // text are summed together.
    const std::string label = label_of(assignment);
    const auto [it, fresh] = index.emplace(label, sums.size());
    // A new label starts at zero and the next line adds the hours in either case, so the first
    // assignment is not a special case. Hours of A 4, B 6, A 3 give A 7 and B 6, and A comes
    // first.
    if (fresh) sums.emplace_back(label, 0.0);
    sums[it->second].second += assignment.weekly_hours;
  }
  std::stable_sort(sums.begin(), sums.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<Cells> rows;
  rows.reserve(sums.size());
  // The labels may be moved out because sums is not used again; the index holds its own copies.
  for (auto& [label, hours] : sums) rows.push_back({std::move(label), hours});
  return rows;
}

// Assignments with an empty teacher name are gathered in one row, so their hours stay in the
// total.
std::string teacher_label(const TimetableTeachingAssignment& assignment) {
  return assignment.teacher_name.empty() ? "Nincs tanár" : assignment.teacher_name;
}

// The group comes before the class, so an assignment that names both counts for the group alone
// and its hours are not added twice. An empty text is treated like a missing one.
std::string target_label(const TimetableTeachingAssignment& assignment) {
  if (has_text(assignment.group_name)) return *assignment.group_name;
  if (has_text(assignment.class_name)) return *assignment.class_name;
  return "Nincs célcsoport";
}

// Stored severity, then title, by character codes; then id.
std::vector<const TimetableConflict*> ordered_conflicts(ReportData& data) {
  std::vector<const TimetableConflict*> out;
  for (const TimetableConflict& conflict : data.conflicts()) out.push_back(&conflict);
  // The conflicts arrive in id order, and the stable sort keeps that order among equal severities
  // and titles.
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    if (a->severity != b->severity) return a->severity < b->severity;
    return a->title < b->title;
  });
  return out;
}

Value optional_id(const std::optional<std::int64_t>& id) { return id ? Value(*id) : Value(); }

// ---- KIR-STAT ---------------------------------------------------------------------------------------------

// Grouped counts as one text: "Nő: 3, Férfi: 2".
Value kirstat_value(const KirstatValue& value) {
  // A count stays a number and a text stays a text; the grouped form alone is flattened. An empty
  // group list gives an empty text.
  if (const auto* count = std::get_if<std::int64_t>(&value)) return *count;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  std::string out;
  for (const GroupingRow& group : std::get<std::vector<GroupingRow>>(value)) {
    if (!out.empty()) out += ", ";
    out += group.label + ": " + std::to_string(group.count);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    // The separator depends on the text built so far, not on the position. A leading empty part
    // leaves no comma, but one in the middle does: "a", "", "b" becomes "a, , b".
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// One row per item of every page, in page and item order; `attention_only` keeps the items whose status
// is not exactly "Számolható".
std::vector<Cells> kirstat_rows(ReportData& data, bool attention_only) {
  std::vector<Cells> rows;
  for (const KirstatPage& page : data.kirstat_pages()) {
    for (const KirstatItem& item : page.items) {
      if (attention_only && item.status == KIRSTAT_CALCULABLE) continue;
      // The eight cells follow the eight titles that headers_of lists for both KIR-STAT kinds.
      rows.push_back({page.title, item.code, item.title, kirstat_value(item.value), item.status,
                      joined(item.source_fields), item.explanation, item.missing_export});
    }
  }
  return rows;
}

// ---- Headers ----------------------------------------------------------------------------------------------

std::vector<std::string> texts(std::initializer_list<std::string_view> list) {
  // A string is not implicitly constructible from a string_view, so the vector is built through
  // its range constructor, which converts each element explicitly.
  return std::vector<std::string>(list.begin(), list.end());
}

// Depends on the kind alone and reads no data, so a report without rows still has its column
// titles.
std::vector<std::string> headers_of(ReportKind kind) {
  switch (kind) {
    // Both student kinds use the default student columns in rows_of, so they share one header
    // list.
    case ReportKind::students:
    case ReportKind::sni_btmn:
      return student_export_headers();
    case ReportKind::employees:
      return employee_export_headers();
    case ReportKind::issues_filtered:
      return std::vector<std::string>(ISSUE_EXPORT_HEADERS.begin(), ISSUE_EXPORT_HEADERS.end());
    case ReportKind::kirstat:
    case ReportKind::kirstat_attention:
      return texts(
          {"Lap", "Kód", "Megnevezés", "Érték", "Státusz", "Forrásmezők", "Magyarázat", "Hiányzó export"});
    case ReportKind::institution_summary:
      return texts({"Mutató", "Érték", "Megjegyzés"});
    case ReportKind::data_quality_summary:
      return texts({"Csoport", "Megnevezés", "Darab"});
    case ReportKind::timetable_assignments:
      return texts({"Tanár", "Tantárgy", "Osztály", "Csoport", "Heti óraszám", "Forráslap", "Forráscella"});
    case ReportKind::teacher_hours:
      return texts({"Tanár", "Heti óraszám"});
    case ReportKind::target_hours:
      return texts({"Osztály / csoport", "Heti óraszám"});
    case ReportKind::timetable_cards:
      return texts(
          {"Tanár", "Tantárgy", "Osztály", "Csoport", "Elhelyezve", "Preferált terem", "Megjegyzés"});
    case ReportKind::timetable_conflicts:
      return texts({"Súlyosság", "Típus", "Cím", "Magyarázat", "Órakártya", "Elhelyezés", "Kapcsolódó kulcs",
                    "Dátum"});
    case ReportKind::not_available:
      break;
  }
  return {};
}

// The counterpart of headers_of: a change of columns for a kind has to be made in both. The cells
// outside the person lists mostly go in with their own types, so numbers stay numbers and missing
// texts stay null.
std::vector<Cells> rows_of(ReportData& data, const ReportDefinition& definition) {
  switch (definition.kind) {
    case ReportKind::students:
      return person_rows(all_of(data.students(definition.quick_filter)), STUDENT_DEFAULT_COLUMNS);
    case ReportKind::sni_btmn:
      return person_rows(sni_btmn_students(data), STUDENT_DEFAULT_COLUMNS);
    case ReportKind::employees:
      return person_rows(all_of(data.employees(definition.quick_filter)), EMPLOYEE_DEFAULT_COLUMNS);
    case ReportKind::issues_filtered: {
      std::vector<Cells> rows;
      for (const DataQualityIssue* finding : filtered_findings(data, definition))
        rows.push_back(issue_export_row(*finding));
      return rows;
    }
    case ReportKind::kirstat:
    case ReportKind::kirstat_attention:
      // One builder serves both kinds; the comparison yields the flag that leaves out the
      // calculable items.
      return kirstat_rows(data, definition.kind == ReportKind::kirstat_attention);
    case ReportKind::institution_summary:
      return institution_rows(data);
    case ReportKind::data_quality_summary:
      return data_quality_rows(data);
    case ReportKind::timetable_assignments: {
      std::vector<Cells> rows;
      for (const TimetableTeachingAssignment* a : by_teacher_and_subject(all_of(data.assignments()))) {
        rows.push_back({a->teacher_name, a->subject_name, nullable_text(a->class_name),
                        nullable_text(a->group_name), a->weekly_hours, nullable_text(a->source_sheet),
                        nullable_text(a->source_cell)});
      }
      return rows;
    }
    case ReportKind::teacher_hours:
      return hour_sums(data.assignments(), teacher_label);
    case ReportKind::target_hours:
      return hour_sums(data.assignments(), target_label);
    case ReportKind::timetable_cards: {
      std::vector<Cells> rows;
      for (const TimetableLessonCard* c : by_teacher_and_subject(selected_cards(data, definition))) {
        rows.push_back({c->teacher_name, c->subject_name, nullable_text(c->class_name),
                        nullable_text(c->group_name), c->is_placed, nullable_text(c->preferred_room_name),
                        nullable_text(c->note)});
      }
      return rows;
    }
    case ReportKind::timetable_conflicts: {
      std::vector<Cells> rows;
      // A row shows when its project's conflicts were last regenerated, which its own stamp may predate.
      const std::map<std::optional<std::int64_t>, DateTime> regenerated =
          newest_conflict_stamps(data.conflicts());
      // The map of stamps is built from the same cached conflicts as these rows, so its at()
      // lookup is made with a project id taken from that same set. The stamp is converted to
      // Budapest time before the day is taken, which can change the date: 23:30 UTC on 31 January
      // is 00:30 on 1 February there.
      for (const TimetableConflict* c : ordered_conflicts(data)) {
        rows.push_back({c->severity, c->conflict_type, c->title, c->description,
                        optional_id(c->lesson_card_id), optional_id(c->placement_id),
                        nullable_text(c->related_key),
                        report_cell_display(utc_to_budapest(regenerated.at(c->workspace_id)).date)});
      }
      return rows;
    }
    case ReportKind::not_available:
      break;
  }
  return {};
}

}  // namespace

// Null is handled before _display, which would hand it back unchanged; here it becomes an empty
// text.
Value report_cell_display(const Value& value) {
  if (is_null(value)) return std::string();
  return _display(value);
}

// Rewrites flags, dates and time stamps as text and drops the time of day from a stamp. Every
// other value, null included, is returned as it is.
Value _display(const Value& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return std::string(*flag ? "Igen" : "Nem");
  if (const Date* date = std::get_if<Date>(&value)) return dotted_date(*date);
  if (const DateTime* stamp = std::get_if<DateTime>(&value)) return dotted_date(stamp->date);
  return value;
}

bool report_finding_in_scope(const DataQualityIssue& finding, std::string_view scope) {
  if (scope == "discrepancies") return finding_in_scope(finding.entity_type, finding.check_key, scope);
  if (scope == "missing") {
    // The check key is searched as stored, while the title is lowered first so that a title
    // starting with "Hiányzó" also contains "hiány". Either match is enough.
    return finding.check_key.find("missing") != std::string::npos ||
           lower_case(finding.title).find("hiány") != std::string::npos;
  }
  if (scope == "suspicious")
    return finding.severity == "Gyanús adat" || finding.check_key.find("duplicate") != std::string::npos;
  // An empty or unknown scope excludes nothing, so reports without a scope can call this without a
  // test of their own.
  return true;
}

// Uses a ReportData of its own, so each call reads the database afresh. To build several reports
// from one set of reads, use the other overload with a shared ReportData.
ReportPayload report_payload(Session& db, std::string_view report_key) {
  ReportData data(db);
  return report_payload(data, report_definition(report_key));
}

ReportPayload report_payload(ReportData& data, const ReportDefinition& definition) {
  ReportPayload payload;
  payload.definition = definition;
  payload.generated_at = budapest_now();
  payload.headers = headers_of(definition.kind);
  payload.rows = rows_of(data, definition);
  // Taken from the finished rows, so the count cannot differ from the table.
  payload.row_count = payload.rows.size();
  return payload;
}

// Must give the same number as the row_count of report_payload for the same data. Kinds with one
// row per item are counted from the cached lists without building any cells; a filter added to one
// of their row builders has to be applied here too.
std::size_t report_row_count(ReportData& data, const ReportDefinition& definition) {
  switch (definition.kind) {
    case ReportKind::students:
      return data.students(definition.quick_filter).size();
    case ReportKind::sni_btmn:
      return sni_btmn_students(data).size();
    case ReportKind::employees:
      return data.employees(definition.quick_filter).size();
    case ReportKind::issues_filtered:
      return filtered_findings(data, definition).size();
    case ReportKind::timetable_assignments:
      return data.assignments().size();
    case ReportKind::timetable_cards:
      return selected_cards(data, definition).size();
    case ReportKind::timetable_conflicts:
      return data.conflicts().size();
    // For the remaining kinds the number of rows depends on grouping or on the layout of the
    // table, so the rows are built and counted. Three assignments of two teachers, for example,
    // make 2 rows in teacher_hours. A not_available report gives 0.
    default:
      return rows_of(data, definition).size();
  }
}

}  // namespace dorvas
