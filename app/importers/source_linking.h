#pragma once
// Person linking of generic source rows: every stored source row is matched to the student or employee of
// the school year that it describes, a person is created where the source may create one, employee fields
// are back-filled from the KRÉTA employee export, and the values of the source's kept fields
// (SOURCE_FIELD_MAPS) are recorded as field values of the person.
//
// Matching, in order, for a row of entity type T (the source key's, _source_entity_type):
//   1. the row's cleaned education id equals a person's: match "education_id", confidence 1.0;
//   2. else, for a source that is not link-only, the canonical form of the row's display name equals
//      that of a person's full name: match "name", confidence 0.8, uncertain;
//   3. else a link-only source ("guardian_contacts", "employee_contacts") leaves the row unlinked;
//   4. else a new person of type T with the row's education id and display name as full name: match
//      "new", confidence 1.0 (a shadow person). A row with neither an education id nor a display name
//      never creates a person: it would match nothing at every later pass and create another empty person
//      each time, so it stays unlinked.
// Of persons sharing an education id or a canonical name, the one with the lowest id is found; a person
// created in a batch is found by the later rows of the same batch.
//
// Side effects on persons, only filling what is empty: a "kreta_employees" row back-fills its employee
// (_populate_employee_from_kreta); a row of a student source gives its student the mother's name
// ("Anyja születési neve", else "Anyja neve") when the student has none.
//
// Everything runs through the caller's Session (its scope policy stamps and confines the school year);
// nothing is committed here. Database failures (DatabaseError) pass through. Single-threaded like the
// session.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/value.h"
#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/importers/generic_workbook.h"
#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"

namespace dorvas {

inline constexpr std::string_view MATCH_EDUCATION_ID = "education_id";
inline constexpr std::string_view MATCH_NAME = "name";
inline constexpr std::string_view MATCH_NEW = "new";
inline constexpr double NAME_MATCH_CONFIDENCE = 0.8;

// The canonical forms of header texts, each computed once: the lookups below over many rows of one file
// share one. Not for concurrent use.
class HeaderForms {
 public:
  const std::string& operator()(std::string_view text);

 private:
  struct Seen {
    std::string text;
    const std::string* form = nullptr;
  };
  std::unordered_map<std::string, std::string> forms_;  // text -> canonical form
  // The rows of one file share their header texts, so a text is mostly met again at the same address:
  // found there (and still holding the same text) it needs no hashing of its characters.
  std::unordered_map<const char*, Seen> by_address_;
};

// The first value under one of `candidates` whose cleaned text (clean_text) is not empty, unchanged; a
// missing-data marker ("-", "nincs", ...) therefore counts as empty. Headers are compared in canonical
// form; of two row headers with the same canonical form the later column wins. std::nullopt when no
// candidate has a value.
std::optional<Value> _pick(const SheetRow& row, std::span<const std::string_view> candidates);
std::optional<Value> _pick(const SheetRow& row, std::initializer_list<std::string_view> candidates);
std::optional<Value> _pick(const SheetRow& row, std::span<const std::string_view> candidates,
                           HeaderForms& forms);

// The normalised text of a kept field's value: "birth_date" the ISO date read by normalize_date (or
// std::nullopt when none is read); "is_sni", "is_btmn", "guest_student", "compulsory_education",
// "individual_work_schedule" "igen" or "nem" by normalize_bool; any other field the cleaned text.
std::optional<std::string> _normalize_for_field(std::string_view field, const Value& value);

// "employee" for the keys of EMPLOYEE_SOURCE_TYPES, else "student".
std::string_view _source_entity_type(std::string_view source_key);

// The identity of a row, each part cleaned or empty.
//   employees: education id from "Pedagógus oktatási azonosító", "Oktatási azonosító", "Oktatási
//     azonosítója"; name from "Alkalmazott teljes neve", "Alkalmazott neve", "Név", "Neve", "Teljes név";
//   students: education id from "Oktatási azonosítója", "Oktatási azonosító"; name from "Neve", "Születési
//     neve", "Tanuló neve", "Név", "Teljes név";
//   without a name: surname ("Vezetékneve", "Vezetéknév", "Tanuló vezetékneve") + " " + given name
//     ("Utóneve", "Utónév", "Tanuló utóneve") when both exist.
struct SourceIdentity {
  std::string education_id;
  std::string display_name;
};
SourceIdentity _generic_source_identity(const SheetRow& row, std::string_view entity_type);
SourceIdentity _generic_source_identity(const SheetRow& row, std::string_view entity_type,
                                        HeaderForms& forms);

// The record key: for "guardian_contacts" the canonical forms of the non-empty ones of education id,
// guardian name ("Szülő, törvényes képviselő neve") and relationship ("Rokonság foka") joined by "|";
// for every other source the education id, else the display name. std::nullopt when empty.
std::optional<std::string> _generic_source_record_key(std::string_view source_key, const SheetRow& row,
                                                      std::string_view education_id,
                                                      std::string_view display_name);
std::optional<std::string> _generic_source_record_key(std::string_view source_key, const SheetRow& row,
                                                      std::string_view education_id,
                                                      std::string_view display_name, HeaderForms& forms);

// Fills the employee's empty fields from a KRÉTA employee row (full name, gender, job title, employment
// type, work-time type, qualification, mother's name, birth date, weekly hours, employment start and end);
// a text field counts as empty when its cleaned text is. Returns the names of the fields it filled.
std::vector<std::string> _populate_employee_from_kreta(Employee& employee, const SheetRow& row);

// One row to link: its source key, the stored row (its id, education id and display name are used) and
// the row's values by header.
struct LinkEntry {
  std::string source_key;
  SourceRecord record;
  SheetRow values;
};

// What linking a batch of entries decided, before any link or field value is written. Persons are
// created and back-filled while planning (they need their ids).
struct PlannedLinks {
  std::vector<StudentSourceLink> student_links;
  std::vector<EmployeeSourceLink> employee_links;
  std::vector<FieldValue> field_values;  // in entry order, each entry's fields in the map's order
  std::int64_t linked = 0;               // entries that got a link
};

// The matching, person creation and back-fill for `entries` (in order), with one person lookup per entity
// type; links and field values are returned, not written. REQUIRES: every entry's record is stored.
PlannedLinks plan_source_links(Session& session, const std::vector<LinkEntry>& entries);

// Writes every planned link and field value.
void write_planned_links(Session& session, const PlannedLinks& plan);

// A stored row text read back as a row map: `object` false when the text is not a JSON object (or not
// JSON at all: then `readable` is false too); values come back as JSON holds them (texts, whole numbers,
// floats, Booleans, null as a missing value), in the stored member order.
struct StoredRowValues {
  bool readable = false;
  bool object = false;
  SheetRow values;
};
StoredRowValues read_stored_row(std::string_view raw_data_json);

// The row as it is stored and read back: dates and date-times as their text form, numbers that JSON
// cannot hold (infinities, NaN) as missing values. Linking a row in this form gives the same links and
// field values as linking it after it was read back from its stored JSON.
SheetRow json_safe_row(const SheetRow& row);

// The JSON object text of a row as it is stored, by the source import and the registry import alike: its
// column keys in column order, each cell as append_json_cell writes it (app/core/json_cell.h), no blanks
// between members, non-ASCII characters as they are. Stored rows are compared by these bytes.
std::string source_row_json(const SheetRow& row);

// plan_source_links, then write_planned_links; the number of rows linked.
std::int64_t _batch_link_source_records(Session& session, const std::vector<LinkEntry>& entries);

// Single-row forms: link one stored row of a student (or employee) source the same way, looking the
// person up afresh, so a person created by one call is found by the next. False when no link was made
// (also for a row of a source of the other entity type).
bool _link_student_source_record(Session& session, std::string_view source_key, const SourceRecord& record,
                                 const SheetRow& values);
bool _link_employee_source_record(Session& session, std::string_view source_key, const SourceRecord& record,
                                  const SheetRow& values);

// The links of every global generic source row to its person, and the field values they carry, rebuilt
// from the stored rows (read_stored_row; a stored text that is JSON but no object is left out): rows
// imported before their person existed find it now, a missing person of a source that may create persons
// is created again, and a row whose link once said "new" keeps saying so (confidence 1.0, certain). Links
// and field values already as wanted stay untouched (ids and creation times too), others are deleted,
// missing ones added. Commits with Commit::yes, else flushes.
void _rebuild_source_links(Session& session, Commit commit = Commit::yes);

}  // namespace dorvas
