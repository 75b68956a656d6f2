/*
 * Collects what the source registry knows about one person, and reads contact details out of
 * stored source rows. The context call gathers links, the import entry, field values and conflicts
 * with separate queries and joins the links to their rows and files in memory. The two contact
 * readers share one path: linked rows of a given source key are fetched, their JSON is parsed, and
 * cells are picked by canonical header. Guardians stay one contact per row, while an employee's
 * rows are folded into one set of distinct values.
 */
#include "app/services/people/source_context.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/core/bounded_json.h"
#include "app/core/json_cell.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/importers/source_queries.h"
#include "app/models/registry_rows.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// RowT has to be the row type of the table the query reads; the query's order is kept.
template <class RowT>
std::vector<RowT> context_rows(Session& session, const Query& query) {
  std::vector<RowT> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<RowT>(row.values()));
  return out;
}

// A stored source row keyed by the canonical form of its headers; of two headers with one canonical form
// the later column wins.
class PickedRow {
 public:
  // Expects a JSON object; the callers check that first. nlohmann::json walks its keys in sorted
  // order, so the text of the keys decides which of two colliding headers is the later one.
  explicit PickedRow(const json& object) {
    for (const auto& [key, cell] : object.items()) cells_[canonical(key)] = json_cell_value(cell);
  }

  // The cleaned value under `header`, "" when absent or when it cleans to nothing.
  std::string pick(std::string_view header) const {
    // The header goes through the same canonical form as the stored keys, so callers can write it
    // as the registry spells it.
    const auto found = cells_.find(canonical(header));
    if (found == cells_.end()) return "";
    return clean_text(found->second).value_or("");
  }

 private:
  std::map<std::string, Value, std::less<>> cells_;
};

// Separators go only between parts that have text: "", "1234" and "Mintaváros" with a blank give
// "1234 Mintaváros". The result is a copy, so the parts may be temporaries that live just for the
// call.
std::string join_non_empty(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Each part is read from the column "<prefix> <part>". Postal code 1234, city Mintaváros, street
// Fő, type utca, number 3, floor 2 and door 5 give "1234 Mintaváros, Fő utca 3, 2. emelet 5.
// ajtó"; a country, when present, goes in front.
std::optional<std::string> compose_address(const PickedRow& row, std::string_view prefix) {
  const std::string base = std::string(prefix) + " ";
  const std::string country = row.pick(base + "ország");
  const std::string locality =
      join_non_empty({row.pick(base + "irányítószám"), row.pick(base + "város")}, " ");
  const std::string street = join_non_empty(
      {row.pick(base + "közterület neve"), row.pick(base + "közterület jellege"), row.pick(base + "házszám")},
      " ");
  const std::string floor = row.pick(base + "emelet");
  const std::string door = row.pick(base + "ajtó");
  const std::string unit =
      join_non_empty({floor.empty() ? "" : floor + ". emelet", door.empty() ? "" : door + ". ajtó"}, " ");
  // One filled part besides the country is enough: a floor of 2 alone still gives "2. emelet".
  if (locality.empty() && street.empty() && unit.empty()) return std::nullopt;
  return join_non_empty({country, locality, street, unit}, ", ");
}

// The stored row of a source record: parsed, an empty object when it cannot be parsed, none when it is
// JSON but not an object.
std::optional<json> stored_object(const std::string& text) {
  json parsed = parse_bounded_json(text, OnBadJson::discard);
  if (parsed.is_discarded()) return json::object();
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// The global source files of the school year (school-year predicate, no timetable project).
Query global_sources(Session& session) {
  // Returns an unexecuted query, so callers can add conditions, count it or use it as a subquery.
  const TableDef& sources = require_table("import_sources");
  Query query(sources);
  query.where_null("workspace_id").where(_global_school_year_scope(session, sources));
  return query;
}

// The record holds just the id of its file, so the file name travels beside it.
struct ContactRow {
  SourceRecord record;
  std::string filename;
};

// The rows of `source_key` files linked to the person through `link_table`.`person_column`, by row
// number, then id.
std::vector<ContactRow> linked_contact_rows(Session& session, std::string_view link_table,
                                            std::string_view person_column, std::int64_t person_id,
                                            std::string_view source_key) {
  // The links serve as a subquery, so a source row linked to the person twice still comes back
  // once.
  Query links(require_table(link_table));
  links.where_eq(std::string(person_column), person_id);
  Query files = global_sources(session);
  files.where_eq("source_key", std::string(source_key));
  // This map does two jobs: its keys restrict the record query below, and its values supply the
  // file names afterwards.
  std::map<std::int64_t, std::string> filenames;
  for (const ImportSource& source : context_rows<ImportSource>(session, files))
    filenames[source.id] = source.filename;
  // Without a matching file no row can qualify, so the record query is not run with an empty id
  // list.
  if (filenames.empty()) return {};

  std::vector<Value> file_ids;
  for (const auto& [id, name] : filenames) file_ids.emplace_back(id);
  Query records(require_table("source_records"));
  records.where(Condition::in_query("id", std::move(links), "source_record_id"))
      .where_in("import_source_id", std::move(file_ids))
      .order_by("row_index")
      .order_by("id");
  std::vector<ContactRow> out;
  for (SourceRecord& record : context_rows<SourceRecord>(session, records)) {
    // The record query admits only ids from this map, so the lookup finds an entry. The name is
    // copied because several rows can share one file.
    std::string filename = filenames[record.import_source_id];
    out.push_back({std::move(record), std::move(filename)});
  }
  return out;
}

// Label and value are compared together, so one number given as both work and mobile phone is
// listed under both labels. Values keep the order in which they were first seen.
void add_unique(std::vector<LabelledValue>& list, std::string_view label, std::string value) {
  if (value.empty()) return;
  LabelledValue entry{std::string(label), std::move(value)};
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

void add_unique(std::vector<std::string>& list, std::string value) {
  if (value.empty()) return;
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Keeps the text shown apart from the text looked up, because they differ in places: "Egyéb /
// ismeretlen lakcím" is read from columns starting with "Ismeretlen lakcím".
struct LabelSource {
  std::string_view label;
  std::string_view source;  // an address prefix or a column header
};

// The sources are address prefixes for compose_address, and the order here is the order of a
// contact's addresses.
constexpr LabelSource kGuardianAddresses[] = {
    {"Állandó lakcím", "Állandó lakcím"},
    {"Ideiglenes lakcím", "Ideiglenes lakcím"},
    {"Tartózkodási hely", "Tartózkodási hely"},
    {"Egyéb / ismeretlen lakcím", "Ismeretlen lakcím"},
};

// Prefixes again, with the institution's address added; its label and its column prefix are
// spelled differently.
constexpr LabelSource kEmployeeAddresses[] = {
    {"Állandó lakcím", "Állandó lakcím"},
    {"Ideiglenes lakcím", "Ideiglenes lakcím"},
    {"Tartózkodási hely", "Tartózkodási hely"},
    {"Intézményi cím", "Intézménycím"},
    {"Egyéb / ismeretlen lakcím", "Ismeretlen lakcím"},
};

// The labels write "e-mail-cím" with a hyphen, the registry's columns "e-mail cím" with a blank.
constexpr LabelSource kEmployeeEmails[] = {
    {"Hivatalos e-mail-cím", "Hivatalos e-mail cím"},
    {"Magán e-mail-cím", "Magán e-mail cím"},
    {"Egyéb / ismeretlen e-mail-cím", "Ismeretlen e-mail cím"},
};

// Each source here is a complete column header for a single cell, not a prefix.
constexpr LabelSource kEmployeePhones[] = {
    {"Munkahelyi telefonszám", "Munkahelyi telefonszám"},
    {"Vezetékes telefonszám", "Vezetékes telefonszám"},
    {"Mobil telefonszám", "Mobil telefonszám"},
    {"Fax telefonszám", "Fax telefonszám"},
    {"Egyéb / ismeretlen telefonszám", "Ismeretlen telefonszám"},
};

// Reads links, then their rows, then the files of those rows, and joins the three by id in memory.
// Unlike the contact readers it sets no global-file condition, so links to project files are not
// filtered out here.
template <class LinkRow>
std::vector<LinkedSourceRow> person_links(Session& session, std::string_view link_table,
                                          std::string_view person_column, std::int64_t person_id) {
  Query links_query(require_table(link_table));
  links_query.where_eq(std::string(person_column), person_id);
  const std::vector<LinkRow> links = context_rows<LinkRow>(session, links_query);
  if (links.empty()) return {};

  std::vector<Value> record_ids;
  for (const LinkRow& link : links) record_ids.emplace_back(link.source_record_id);
  Query records_query(require_table("source_records"));
  records_query.where_in("id", std::move(record_ids));
  std::map<std::int64_t, SourceRecord> records;
  for (SourceRecord& record : context_rows<SourceRecord>(session, records_query)) records[record.id] = record;

  std::vector<Value> source_ids;
  for (const auto& [id, record] : records) source_ids.emplace_back(record.import_source_id);
  Query sources_query(require_table("import_sources"));
  sources_query.where_in("id", std::move(source_ids));
  std::map<std::int64_t, ImportSource> sources;
  for (ImportSource& source : context_rows<ImportSource>(session, sources_query)) sources[source.id] = source;

  std::vector<LinkedSourceRow> out;
  // Going through the links rather than the records gives two entries when two links name the same
  // row. A link whose row or file was not read is dropped instead of being returned half filled.
  for (const LinkRow& link : links) {
    const auto record = records.find(link.source_record_id);
    if (record == records.end()) continue;
    const auto source = sources.find(record->second.import_source_id);
    if (source == sources.end()) continue;
    out.push_back({link.id, link.match_type, link.confidence, link.uncertain, link.created_at, record->second,
                   source->second});
  }
  // The operands are swapped to put the newest file first. Links with equal file times keep the
  // order of the link query, which asks for none.
  std::stable_sort(out.begin(), out.end(), [](const LinkedSourceRow& a, const LinkedSourceRow& b) {
    return b.source.created_at < a.source.created_at;
  });
  return out;
}

// The kind is both the source key looked for among the links and the source key of the entry. The
// links must therefore belong to the same person.
template <class Person>
std::optional<KirImportEntry> kir_import_entry(Session& session, std::string_view table,
                                               std::string_view kind, std::int64_t id,
                                               const std::vector<LinkedSourceRow>& links) {
  const std::optional<Row> row = session.get(require_table(table), id);
  if (!row) return std::nullopt;
  const Person person = from_row<Person>(row->values());
  if (!person.import_batch_id) return std::nullopt;
  // When a linked file already carries the kind as its source key, the import is visible among the
  // links and gets no separate entry.
  for (const LinkedSourceRow& link : links) {
    if (link.source.source_key == kind) return std::nullopt;
  }
  std::string filename;
  Query recorded(require_table("import_sources"));
  recorded.where_eq("import_batch_id", *person.import_batch_id);
  // The batch is consulted only when it has no recorded source file. A recorded file with an empty
  // name does not fall back to the batch; the test below then gives none.
  if (const std::optional<Row> source = session.select_first(recorded)) {
    filename = from_row<ImportSource>(source->values()).filename;
  } else if (const std::optional<Row> batch =
                 session.get(require_table("import_batches"), *person.import_batch_id)) {
    filename = from_row<ImportBatch>(batch->values()).filename;
  }
  if (filename.empty()) return std::nullopt;
  // The values are given by position and must follow the member order of KirImportEntry.
  return KirImportEntry{std::string(kind),   filename,        std::nullopt, "primary_import",
                        person.education_id, person.full_name};
}

}  // namespace

// Works on the text alone, without a session, and shares compose_address with the contact readers,
// so the format is the same in both.
std::optional<std::string> _guardian_address(std::string_view row_json, std::string_view prefix) {
  const json parsed = parse_bounded_json(row_json, OnBadJson::discard);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return compose_address(PickedRow(parsed), prefix);
}

SourceContext source_context_for_entity(Session& session, std::string_view entity_type,
                                        std::int64_t entity_id) {
  // The kind, not the raw argument, goes into the value and conflict queries. An unknown type such
  // as "teacher" is thus read as "employee" throughout.
  const bool student = entity_type == "student";
  const std::string kind = student ? "student" : "employee";
  SourceContext context;
  if (student) {
    // The links have to be loaded before the import entry, which searches them for the person
    // kind.
    context.links = person_links<StudentSourceLink>(session, "student_source_links", "student_id", entity_id);
    context.primary_source = kir_import_entry<Student>(session, "students", kind, entity_id, context.links);
  } else {
    context.links =
        person_links<EmployeeSourceLink>(session, "employee_source_links", "employee_id", entity_id);
    context.primary_source = kir_import_entry<Employee>(session, "employees", kind, entity_id, context.links);
  }

  Query values(require_table("field_values"));
  values.where_eq("entity_type", kind)
      .where_eq("entity_id", entity_id)
      .order_by("field_name")
      .order_by("source_key");
  context.field_values = context_rows<FieldValue>(session, values);

  Query conflicts(require_table("field_conflicts"));
  conflicts.where_eq("entity_type", kind).where_eq("entity_id", entity_id).order_by("field_name");
  context.conflicts = context_rows<FieldConflict>(session, conflicts);
  return context;
}

std::vector<GuardianContact> guardian_contacts_for_student(Session& session, std::int64_t student_id) {
  std::vector<GuardianContact> contacts;
  for (const ContactRow& row :
       linked_contact_rows(session, "student_source_links", "student_id", student_id, "guardian_contacts")) {
    // Text that cannot be parsed arrives as an empty object and still yields a contact with its
    // file name and row number; only JSON of another type is skipped.
    const std::optional<json> object = stored_object(row.record.raw_data_json);
    if (!object) continue;
    const PickedRow picked(*object);
    GuardianContact contact;
    contact.name = picked.pick("Szülő, törvényes képviselő neve");
    contact.relationship = picked.pick("Rokonság foka");
    contact.phone = picked.pick("Értesítési telefonszám");
    contact.email = picked.pick("Értesítési e-mail cím");
    // An address without usable parts adds no entry, so the list can be shorter than the table of
    // prefixes.
    for (const LabelSource& address : kGuardianAddresses) {
      if (auto text = compose_address(picked, address.source))
        contact.addresses.push_back({std::string(address.label), std::move(*text)});
    }
    contact.source_filename = row.filename;
    contact.source_row = row.record.row_index;
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

// Folds all linked rows into one result. Two rows with the same mobile number give a record count
// of 2 but one phone entry.
EmployeeContactDetails employee_contact_details_for_employee(Session& session, std::int64_t employee_id) {
  EmployeeContactDetails details;
  for (const ContactRow& row : linked_contact_rows(session, "employee_source_links", "employee_id",
                                                   employee_id, "employee_contacts")) {
    // Counted before parsing, so the total also covers rows that contribute nothing below.
    ++details.record_count;
    const std::optional<json> object = stored_object(row.record.raw_data_json);
    // A row that is not an object adds nothing more, not even its file name. A row that cannot be
    // parsed goes on as an empty object and adds just the file name.
    if (!object) continue;
    const PickedRow picked(*object);
    // A missing address becomes an empty text, which add_unique discards.
    for (const LabelSource& address : kEmployeeAddresses)
      add_unique(details.addresses, address.label, compose_address(picked, address.source).value_or(""));
    for (const LabelSource& email : kEmployeeEmails)
      add_unique(details.emails, email.label, picked.pick(email.source));
    for (const LabelSource& phone : kEmployeePhones)
      add_unique(details.phones, phone.label, picked.pick(phone.source));
    add_unique(details.academic_years, picked.pick("Tanév"));
    add_unique(details.sites, picked.pick("Feladatellátási hely"));
    add_unique(details.source_files, row.filename);
  }
  return details;
}

// The first two counts use the same file query, once directly and once as a subquery, so the rows
// counted belong to the files counted. The last two carry no global-file condition.
RegistrySummary import_registry_summary(Session& session) {
  RegistrySummary summary;
  summary.sources = session.count(global_sources(session));
  Query records(require_table("source_records"));
  records.where(Condition::in_query("import_source_id", global_sources(session), "id"));
  summary.records = session.count(records);
  summary.field_values = session.count(Query(require_table("field_values")));
  summary.field_conflicts = session.count(Query(require_table("field_conflicts")));
  return summary;
}

}  // namespace dorvas
