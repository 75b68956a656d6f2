#pragma once
// Where a person's values came from: the KIR import that created the person, the source rows linked to
// it, the value each source gives per field and the fields on which the sources disagree; the guardian
// contacts of a student and the contact details of an employee read from the linked contact-list rows;
// and the four counts of the import registry.
//
// Every call only reads, through the session's query builder, so it sees the session's school year only.
// The contact readers and the registry summary in addition keep to the global source files of the
// school year (school-year predicate of importers/source_queries.h, no timetable project).
// Unreadable stored JSON never fails a call (see each call); database errors pass through
// (DatabaseError). Calls run on the session's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/source_rows.h"

namespace dorvas {

// The KIR import entry of a person (`primary_source`).
struct KirImportEntry {
  std::string source_key;  // the person kind: "student" or "employee"
  std::string filename;
  std::optional<std::int64_t> row_index;  // always none: the KIR import keeps no row numbers
  std::string match_type = "primary_import";
  std::optional<std::string> education_id;
  std::optional<std::string> display_name;
  bool operator==(const KirImportEntry&) const = default;
};

// One link of the person to a source row, with that row and its source file. The link members are the
// ones both link tables share (student_source_links / employee_source_links).
struct LinkedSourceRow {
  std::int64_t link_id = 0;
  std::string match_type;
  double confidence = 1.0;
  bool uncertain = false;
  DateTime linked_at;
  SourceRecord record;
  ImportSource source;
};

struct SourceContext {
  std::optional<KirImportEntry> primary_source;
  std::vector<LinkedSourceRow> links;    // newest source file first (ties in no particular order)
  std::vector<FieldValue> field_values;  // by field name, then source key
  std::vector<FieldConflict> conflicts;  // by field name
};

// `source_context_for_entity`: "student" reads a student, any other `entity_type` an employee. The KIR
// import entry exists only when the person exists, has an import batch, no linked source file carries the
// person kind as its source key, and a file name is known (the batch's recorded source file first, else
// the batch's own). Links, values and conflicts stored under the id are returned even for a person that
// does not exist.
SourceContext source_context_for_entity(Session& session, std::string_view entity_type,
                                        std::int64_t entity_id);

struct LabelledValue {
  std::string label;
  std::string value;
  bool operator==(const LabelledValue&) const = default;
};

struct GuardianContact {
  std::string name;
  std::string relationship;
  std::string phone;
  std::string email;
  std::vector<LabelledValue> addresses;  // permanent, temporary, residence, unknown; only those given
  std::string source_filename;
  std::optional<std::int64_t> source_row;
  bool operator==(const GuardianContact&) const = default;
};

// `guardian_contacts_for_student`: one contact per linked row of a "guardian_contacts" source file, by
// row number then row id. A row whose JSON cannot be parsed gives a contact with empty fields; a row whose
// JSON is not an object is skipped. Contacts are never merged.
std::vector<GuardianContact> guardian_contacts_for_student(Session& session, std::int64_t student_id);

struct EmployeeContactDetails {
  std::int64_t record_count = 0;  // every linked contact row read, skipped ones included
  std::vector<LabelledValue> addresses;
  std::vector<LabelledValue> emails;
  std::vector<LabelledValue> phones;
  std::vector<std::string> academic_years;  // distinct "Tanév" texts, first seen first
  std::vector<std::string> sites;           // distinct "Feladatellátási hely" texts
  std::vector<std::string> source_files;    // distinct file names
  bool operator==(const EmployeeContactDetails&) const = default;
};

// `employee_contact_details_for_employee`: the linked rows of "employee_contacts" source files, read as
// for guardians; a (label, value) pair is listed once however many rows give it.
EmployeeContactDetails employee_contact_details_for_employee(Session& session, std::int64_t employee_id);

struct RegistrySummary {
  std::int64_t sources = 0;          // global source files of the school year
  std::int64_t records = 0;          // their rows
  std::int64_t field_values = 0;     // field values the session sees
  std::int64_t field_conflicts = 0;  // field conflicts the session sees
  bool operator==(const RegistrySummary&) const = default;
};

// `import_registry_summary`.
RegistrySummary import_registry_summary(Session& session);

// `_guardian_address`: one address from the eight columns "<prefix> ország", "... irányítószám",
// "... város", "... közterület neve", "... közterület jellege", "... házszám", "... emelet", "... ajtó" of
// a stored row (a JSON object text), each matched by its canonical form and cleaned:
//   "[country, ]<postal code city>, <street name type number>, <floor>. emelet <door>. ajtó"
// with empty parts left out; none when locality, street and unit are all empty (a country alone gives
// none). Unreadable JSON, or JSON that is not an object, gives none.
std::optional<std::string> _guardian_address(std::string_view row_json, std::string_view prefix);

}  // namespace dorvas
