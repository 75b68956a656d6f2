/*
 * Connects imported source rows to students and employees and derives the field values kept from
 * them. plan_source_links takes the entries in order, finds or creates the person, fills gaps in
 * it and collects links and field values in a PlannedLinks. For a new batch write_planned_links
 * inserts that plan; _rebuild_source_links computes it again from the stored records and lets
 * sync_rows write the differences. Persons are inserted and updated during planning already, only
 * links and field values wait. The entries of a batch share the person maps and the header memo,
 * so a later row finds the person an earlier one created.
 */
#include "app/importers/source_linking.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "app/core/canonical_json.h"
#include "app/core/json_cell.h"
#include "app/core/normalize.h"
#include "app/core/ordered_json_parse.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/importers/row_sync.h"
#include "app/importers/source_queries.h"
#include "app/models/import_catalogue.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

// Returns the value of the first candidate, in the given order, that has a filled cell; headers
// are compared by canonical form. With the candidates "Neve" and "Név" and a row whose "Neve" is
// blank, the value under "Név" is returned. Whether a cell is filled is judged by its cleaned
// text, but the value comes back as it stands, so callers clean or parse it themselves.
std::optional<Value> pick_with(const SheetRow& row, std::span<const std::string_view> candidates,
                               HeaderForms& memo) {
  for (const std::string_view candidate : candidates) {
    // This reference is held across the memo calls of the loop below, so HeaderForms must not move
    // a stored form when it adds another.
    const std::string& wanted = memo(candidate);
    // The later of two columns with the same canonical header wins: search from the right.
    for (std::size_t i = row.size(); i-- > 0;) {
      if (memo(row.key(i)) != wanted) continue;
      if (clean_text(row.value(i))) return row.value(i);
      // A blank cell in the rightmost matching column ends this candidate: an earlier column with
      // the same header is not consulted, the search goes on with the next candidate.
      break;
    }
  }
  return std::nullopt;
}

// The cleaned text of the picked cell, or an empty string when no candidate has a filled one;
// callers treat empty as missing.
std::string picked_text(const SheetRow& row, std::span<const std::string_view> candidates,
                        HeaderForms& memo) {
  const auto value = pick_with(row, candidates, memo);
  return value ? clean_text(*value).value_or("") : std::string();
}

// In this list and those below the order is a preference, since pick_with stops at the first
// filled cell. Reordering a list changes which column wins when a sheet has several of them.
constexpr std::array<std::string_view, 3> kEmployeeIdHeaders = {"Pedagógus oktatási azonosító",
                                                                "Oktatási azonosító", "Oktatási azonosítója"};
constexpr std::array<std::string_view, 5> kEmployeeNameHeaders = {
    "Alkalmazott teljes neve", "Alkalmazott neve", "Név", "Neve", "Teljes név"};
constexpr std::array<std::string_view, 2> kStudentIdHeaders = {"Oktatási azonosítója", "Oktatási azonosító"};
// "Neve" stands before "Születési neve", so the birth name is not used when both are filled.
constexpr std::array<std::string_view, 5> kStudentNameHeaders = {"Neve", "Születési neve", "Tanuló neve",
                                                                 "Név", "Teljes név"};
constexpr std::array<std::string_view, 3> kSurnameHeaders = {"Vezetékneve", "Vezetéknév",
                                                             "Tanuló vezetékneve"};
constexpr std::array<std::string_view, 3> kGivenNameHeaders = {"Utóneve", "Utónév", "Tanuló utóneve"};
constexpr std::array<std::string_view, 1> kGuardianNameHeaders = {"Szülő, törvényes képviselő neve"};
constexpr std::array<std::string_view, 1> kRelationshipHeaders = {"Rokonság foka"};
constexpr std::array<std::string_view, 2> kMotherNameHeaders = {"Anyja születési neve", "Anyja neve"};

// An entity type other than kEmployee is read with the student headers. Both members can come back
// empty; match_or_create deals with that.
SourceIdentity identity_with(const SheetRow& row, std::string_view entity_type, HeaderForms& memo) {
  const bool employee = entity_type == kEmployee;
  SourceIdentity identity;
  identity.education_id =
      employee ? picked_text(row, kEmployeeIdHeaders, memo) : picked_text(row, kStudentIdHeaders, memo);
  identity.display_name =
      employee ? picked_text(row, kEmployeeNameHeaders, memo) : picked_text(row, kStudentNameHeaders, memo);
  // Sheets that split the name have no full name column, so it is put together from surname and
  // given name, in Hungarian order.
  if (identity.display_name.empty()) {
    const std::string surname = picked_text(row, kSurnameHeaders, memo);
    const std::string given = picked_text(row, kGivenNameHeaders, memo);
    // With one part alone the display name stays empty, so a bare surname from these columns
    // cannot match or create a person.
    if (!surname.empty() && !given.empty()) identity.display_name = surname + " " + given;
  }
  return identity;
}

// Derives the key of a row from its contents. For guardian contacts the education id alone would
// not do, since one student can have several guardians, so the guardian's name and the
// relationship are joined to it. The other sources take the education id as given, else the
// display name, else no key.
std::optional<std::string> record_key_with(std::string_view source_key, const SheetRow& row,
                                           std::string_view education_id, std::string_view display_name,
                                           HeaderForms& memo) {
  if (source_key == "guardian_contacts") {
    const std::array<std::string, 3> parts = {std::string(education_id),
                                              picked_text(row, kGuardianNameHeaders, memo),
                                              picked_text(row, kRelationshipHeaders, memo)};
    std::string key;
    bool first = true;
    for (const std::string& part : parts) {
      // A missing part leaves no empty slot: id "7", no guardian name and the relationship "Anya"
      // give "7|anya".
      if (part.empty()) continue;
      if (!first) key += '|';
      // The canonical form makes the key independent of letter case and accents, so such a
      // difference between two exports does not make another key.
      key += canonical(part);
      first = false;
    }
    // The flag is still set only if all three parts were empty, and such a row has no key.
    if (first) return std::nullopt;
    return key;
  }
  if (!education_id.empty()) return std::string(education_id);
  if (!display_name.empty()) return std::string(display_name);
  return std::nullopt;
}

// A text that cleans to nothing counts as empty too, so a blank stored value can be filled.
bool text_empty(const std::optional<std::string>& text) { return !text || !clean_text(*text); }

// Fills a gap and leaves a value already present alone, so the person's own data wins over the
// row. `field` must be the name the field has in the row mapping, because write_filled finds the
// column to write by it.
void fill_text(std::optional<std::string>& member, std::string_view field,
               std::span<const std::string_view> candidates, const SheetRow& row, HeaderForms& memo,
               std::vector<std::string>& filled) {
  if (!text_empty(member)) return;
  const std::string value = picked_text(row, candidates, memo);
  if (value.empty()) return;
  member = value;
  filled.emplace_back(field);
}

// Works as fill_text does for texts. A filled cell that is no readable date leaves the member open
// and unnoted, without trying the next header; a later row of the batch can still fill it.
void fill_date(std::optional<Date>& member, std::string_view field,
               std::span<const std::string_view> candidates, const SheetRow& row, HeaderForms& memo,
               std::vector<std::string>& filled) {
  if (member) return;
  const auto value = pick_with(row, candidates, memo);
  if (!value) return;
  const auto date = normalize_date(*value);
  if (!date) return;
  member = *date;
  filled.emplace_back(field);
}

// Changes the employee in memory and returns the names of the fields it set. plan_source_links
// passes these to note_filled; without that the changes would not reach the database.
std::vector<std::string> populate_employee_with(Employee& employee, const SheetRow& row, HeaderForms& memo) {
  static constexpr std::array<std::string_view, 4> full_name = {"Alkalmazott teljes neve", "Alkalmazott neve",
                                                                "Név", "Neve"};
  static constexpr std::array<std::string_view, 2> gender = {"Neme", "Nem"};
  static constexpr std::array<std::string_view, 2> job_title = {"Munkakör", "Munkakor"};
  static constexpr std::array<std::string_view, 2> employment_type = {"Foglalkoztatási jogviszony",
                                                                      "Jogviszony"};
  static constexpr std::array<std::string_view, 1> work_time_type = {"Foglalkoztatás jellege"};
  static constexpr std::array<std::string_view, 2> qualification = {"Képesítés", "Pedagógus fokozat"};
  static constexpr std::array<std::string_view, 1> mother_family = {"Anyja születési családi neve"};
  static constexpr std::array<std::string_view, 1> mother_given = {"Anyja születési utóneve"};
  static constexpr std::array<std::string_view, 2> birth_date = {"Születési idő", "Születési dátum"};
  static constexpr std::array<std::string_view, 2> weekly_hours = {"Pedagógus heti óraszáma", "Óraszám"};
  static constexpr std::array<std::string_view, 1> start = {"Alkalmazás kezdete"};
  static constexpr std::array<std::string_view, 1> end = {"Alkalmazás vége"};

  std::vector<std::string> filled;
  fill_text(employee.full_name, "full_name", full_name, row, memo, filled);
  fill_text(employee.gender, "gender", gender, row, memo, filled);
  fill_text(employee.job_title, "job_title", job_title, row, memo, filled);
  fill_text(employee.employment_type, "employment_type", employment_type, row, memo, filled);
  fill_text(employee.work_time_type, "work_time_type", work_time_type, row, memo, filled);
  fill_text(employee.qualification_level, "qualification_level", qualification, row, memo, filled);
  // A column with the mother's whole name is preferred. Failing that, the name is joined from the
  // family and given name columns, and if one of these is empty the other stands alone.
  if (text_empty(employee.mother_name)) {
    std::string mother = picked_text(row, kMotherNameHeaders, memo);
    if (mother.empty()) {
      const std::string family = picked_text(row, mother_family, memo);
      const std::string given = picked_text(row, mother_given, memo);
      mother = family.empty() ? given : given.empty() ? family : family + " " + given;
      if (!mother.empty()) mother = clean_text(mother).value_or("");
    }
    if (!mother.empty()) {
      employee.mother_name = std::move(mother);
      filled.emplace_back("mother_name");
    }
  }
  fill_date(employee.birth_date, "birth_date", birth_date, row, memo, filled);
  if (!employee.weekly_hours) {
    if (const auto value = pick_with(row, weekly_hours, memo)) {
      // A cell that does not read as a number leaves the field open, so it is not noted as filled.
      if (const auto hours = normalize_number(*value)) {
        employee.weekly_hours = *hours;
        filled.emplace_back("weekly_hours");
      }
    }
  }
  fill_date(employee.employment_start_date, "employment_start_date", start, row, memo, filled);
  fill_date(employee.employment_end_date, "employment_end_date", end, row, memo, filled);
  return filled;
}

// Meant for Student and Employee: a type other than Student gets the employees table.
template <class Person>
const TableDef& person_table() {
  return require_table(std::is_same_v<Person, Student> ? "students" : "employees");
}

// The persons of one type with the batch's maps: first person per cleaned education id and per canonical
// full name; fields filled during the batch are noted per person and written at the end.
template <class Person>
class EntityLookup {
 public:
  // Loads the persons the session can see with one query, in id order. As add keeps the first
  // entry for a key, the person with the lowest id wins when two share an education id or a name.
  explicit EntityLookup(Session& session) {
    // Only the columns that matching and filling read; the others stay at their initial values and are
    // never written back (write_filled writes the filled fields only).
    static const std::vector<std::string> columns =
        std::is_same_v<Person, Student>
            ? std::vector<std::string>{"id", "education_id", "full_name", "mother_name"}
            : std::vector<std::string>{"id",
                                       "education_id",
                                       "full_name",
                                       "gender",
                                       "job_title",
                                       "employment_type",
                                       "work_time_type",
                                       "qualification_level",
                                       "mother_name",
                                       "birth_date",
                                       "weekly_hours",
                                       "employment_start_date",
                                       "employment_end_date"};
    for (const Row& row :
         session.select(Query(person_table<Person>()).select_columns(columns).order_by("id"))) {
      ColumnValues values;
      values.reserve(columns.size());
      // Values are paired with names by position, which works because the same list was given to
      // select_columns.
      for (std::size_t i = 0; i < columns.size(); ++i) values.emplace_back(columns[i], row.at(i));
      add(from_values<Person>(values));
    }
  }

  // The map holds cleaned ids, so the caller must pass a cleaned one. An empty id finds nobody,
  // which keeps rows without an id from meeting each other here.
  std::optional<std::size_t> by_education_id(const std::string& id) const {
    if (id.empty()) return std::nullopt;
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? std::nullopt : std::optional(it->second);
  }
  // Takes the name in any spelling, since it is made canonical here as in add; case and accents do
  // not matter. A name whose canonical form is empty finds nobody.
  std::optional<std::size_t> by_name(const std::string& name) const {
    const std::string key = canonical(name);
    if (key.empty()) return std::nullopt;
    const auto it = by_name_.find(key);
    return it == by_name_.end() ? std::nullopt : std::optional(it->second);
  }

  // Inserts at once, because the links need the new person's id. The person also enters the maps,
  // so the next row of the batch with the same id or name matches it and no second person is
  // created.
  std::size_t create(Session& session, const std::string& education_id, const std::string& display_name) {
    Person person;
    if (!education_id.empty()) person.education_id = education_id;
    if (!display_name.empty()) person.full_name = display_name;
    person.id = insert_stamped(session, person_table<Person>(), person);
    return add(std::move(person));
  }

  // The reference points into a vector that create can reallocate; do not keep it across the next
  // match_or_create.
  Person& person(std::size_t index) { return persons_[index]; }

  // Several rows can fill different fields of one person, so names are added to those noted
  // before.
  void note_filled(std::size_t index, const std::vector<std::string>& fields) {
    if (fields.empty()) return;
    auto& noted = filled_[index];
    noted.insert(noted.end(), fields.begin(), fields.end());
  }

  // Sends one update for each person with noted fields, in the order of their indexes.
  void write_filled(Session& session) {
    const RowMapping<Person>& mapping = row_mapping<Person>();
    for (const auto& [index, fields] : filled_) {
      Assignments values;
      for (const RowField<Person>& field : mapping.fields) {
        // Going through the mapping rather than the noted names writes a field once even if it was
        // noted twice. A name the mapping does not know is dropped without an error.
        if (std::find(fields.begin(), fields.end(), field.name) != fields.end()) {
          values.emplace_back(std::string(field.name), field.get(persons_[index]));
        }
      }
      session.update_row(person_table<Person>(), persons_[index].id, values);
    }
    // Emptied so that another call does not write the same fields again.
    filled_.clear();
  }

 private:
  // Registers a loaded or a new person under both keys. try_emplace leaves an existing entry
  // alone, so a later person with the same key is stored but not found by it.
  std::size_t add(Person person) {
    const std::size_t index = persons_.size();
    if (const auto id = clean_text(person.education_id.value_or(""))) by_id_.try_emplace(*id, index);
    if (person.full_name) {
      std::string name = canonical(*person.full_name);
      if (!name.empty()) by_name_.try_emplace(std::move(name), index);
    }
    persons_.push_back(std::move(person));
    return index;
  }

  // The maps below hold positions in this vector instead of pointers, since it grows while the
  // batch runs.
  std::vector<Person> persons_;
  std::unordered_map<std::string, std::size_t> by_id_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::map<std::size_t, std::vector<std::string>> filled_;
};

// The index is a position in the EntityLookup, not a database id. match_type is a view, so it must
// refer to one of the MATCH_ constants and not to a temporary text.
struct Match {
  std::size_t index = 0;
  std::string_view match_type;
};

// Tries the education id, then the name, then creates a person. A row whose id is unknown can thus
// still be linked by name, which make_link marks as uncertain. Link-only sources match by id alone
// and create nobody; without a match they yield std::nullopt and the caller passes the entry over.
template <class Person>
std::optional<Match> match_or_create(Session& session, EntityLookup<Person>& lookup, const LinkEntry& entry) {
  const std::string id = clean_text(entry.record.education_id.value_or("")).value_or("");
  const std::string name = clean_text(entry.record.display_name.value_or("")).value_or("");
  if (const auto found = lookup.by_education_id(id)) return Match{*found, MATCH_EDUCATION_ID};
  const bool link_only = is_link_only_source_type(entry.source_key);
  if (!name.empty() && !link_only) {
    if (const auto found = lookup.by_name(name)) return Match{*found, MATCH_NAME};
  }
  // A row with neither id nor name could not be found again, so no person is created for it.
  if (link_only || (id.empty() && name.empty())) return std::nullopt;
  return Match{lookup.create(session, id, name), MATCH_NEW};
}

// Only a match by name is uncertain and gets NAME_MATCH_CONFIDENCE; a match by id and a new person
// get 1.0. The caller sets the person's id, because that member is named differently in the two
// link types.
template <class Link>
Link make_link(std::int64_t record_id, std::string_view match_type) {
  Link link;
  link.source_record_id = record_id;
  link.match_type = std::string(match_type);
  link.confidence = match_type == MATCH_NAME ? NAME_MATCH_CONFIDENCE : 1.0;
  link.uncertain = match_type == MATCH_NAME;
  return link;
}

// Adds one value for each kept field with a filled cell; a blank cell adds nothing. Both the text
// as read and the normalised one are kept, so a birth date that cannot be parsed still shows its
// raw text while its normalised value is missing.
void add_field_values(PlannedLinks& plan, const LinkEntry& entry, std::string_view entity_type,
                      std::int64_t person_id, HeaderForms& memo) {
  for (const KeptField& kept : source_field_map(entry.source_key)) {
    const auto value = pick_with(entry.values, kept.headers, memo);
    if (!value) continue;
    FieldValue field;
    field.entity_type = std::string(entity_type);
    field.entity_id = person_id;
    field.field_name = std::string(kept.field);
    field.source_key = entry.source_key;
    field.source_record_id = entry.record.id;
    field.raw_value = value_text(*value);
    field.normalized_value = _normalize_for_field(kept.field, *value);
    plan.field_values.push_back(std::move(field));
  }
}

}  // namespace

// A memo in two steps. The address of the text gives a quick answer for headers that stay in place
// from row to row; otherwise forms_ is searched by the text itself, and canonical runs only for a
// text not met before.
const std::string& HeaderForms::operator()(std::string_view text) {
  Seen& seen = by_address_[text.data()];
  // An address can come to hold another text once the first is gone, so the text is compared too:
  // where "Neve" stood and now "Neme" stands, the stored form is not used.
  if (seen.form != nullptr && seen.text == text) return *seen.form;
  auto it = forms_.find(std::string(text));
  if (it == forms_.end()) it = forms_.emplace(std::string(text), canonical(text)).first;
  seen.text.assign(text);
  // Points into forms_, so entries there must keep their address as the map grows and must not be
  // erased.
  seen.form = &it->second;
  return it->second;
}

// With the caller's memo the canonical forms carry over from row to row; the overload without one
// works them out again at each call.
std::optional<Value> _pick(const SheetRow& row, std::span<const std::string_view> candidates,
                           HeaderForms& forms) {
  return pick_with(row, candidates, forms);
}

SourceIdentity _generic_source_identity(const SheetRow& row, std::string_view entity_type,
                                        HeaderForms& forms) {
  return identity_with(row, entity_type, forms);
}

std::optional<std::string> _generic_source_record_key(std::string_view source_key, const SheetRow& row,
                                                      std::string_view education_id,
                                                      std::string_view display_name, HeaderForms& forms) {
  return record_key_with(source_key, row, education_id, display_name, forms);
}

std::optional<Value> _pick(const SheetRow& row, std::span<const std::string_view> candidates) {
  HeaderForms memo;
  return pick_with(row, candidates, memo);
}

// The span refers to the list's own array, which lasts until the calling expression ends; that is
// enough, as the span is not kept.
std::optional<Value> _pick(const SheetRow& row, std::initializer_list<std::string_view> candidates) {
  return _pick(row, std::span<const std::string_view>(candidates.begin(), candidates.size()));
}

// Gives the text form in which values of different sources can be compared: dates through
// date_text, flags as "igen" or "nem", the rest as cleaned text. A birth date that cannot be read
// gives std::nullopt.
std::optional<std::string> _normalize_for_field(std::string_view field, const Value& value) {
  if (field == "birth_date") {
    const auto date = normalize_date(value);
    if (!date) return std::nullopt;
    return date_text(*date);
  }
  // A flag listed here gets one of two texts and is not left without a value. A new yes/no field
  // must be added to this list, or its cell text is kept merely cleaned.
  if (field == "is_sni" || field == "is_btmn" || field == "guest_student" ||
      field == "compulsory_education" || field == "individual_work_schedule") {
    return std::string(normalize_bool(value) ? "igen" : "nem");
  }
  return clean_text(value);
}

// There is no third answer: a key that is_employee_source_type denies counts as a student source.
std::string_view _source_entity_type(std::string_view source_key) {
  return is_employee_source_type(source_key) ? kEmployee : kStudent;
}

SourceIdentity _generic_source_identity(const SheetRow& row, std::string_view entity_type) {
  HeaderForms memo;
  return identity_with(row, entity_type, memo);
}

std::optional<std::string> _generic_source_record_key(std::string_view source_key, const SheetRow& row,
                                                      std::string_view education_id,
                                                      std::string_view display_name) {
  HeaderForms memo;
  return record_key_with(source_key, row, education_id, display_name, memo);
}

// For a single row outside a batch; storing the fields it names is left to the caller.
std::vector<std::string> _populate_employee_from_kreta(Employee& employee, const SheetRow& row) {
  HeaderForms memo;
  return populate_employee_with(employee, row, memo);
}

// The order of the entries matters: an earlier row can create the person, or fill the field, that
// a later row then meets. New persons and filled fields go to the session here, without a commit;
// links and field values are only returned.
PlannedLinks plan_source_links(Session& session, const std::vector<LinkEntry>& entries) {
  PlannedLinks plan;
  HeaderForms memo;
  // Each lookup is loaded at the first entry that needs it, so a batch of student rows does not
  // read the employees.
  std::optional<EntityLookup<Student>> students;
  std::optional<EntityLookup<Employee>> employees;
  for (const LinkEntry& entry : entries) {
    const std::string_view entity_type = _source_entity_type(entry.source_key);
    if (entity_type == kEmployee) {
      if (!employees) employees.emplace(session);
      const auto match = match_or_create(session, *employees, entry);
      if (!match) continue;
      Employee& employee = employees->person(match->index);
      // Other employee sources add a link and field values but leave the employee's own fields as
      // they are.
      if (entry.source_key == "kreta_employees") {
        employees->note_filled(match->index, populate_employee_with(employee, entry.values, memo));
      }
      EmployeeSourceLink link = make_link<EmployeeSourceLink>(entry.record.id, match->match_type);
      link.employee_id = employee.id;
      plan.employee_links.push_back(std::move(link));
      add_field_values(plan, entry, entity_type, employee.id, memo);
    } else {
      if (!students) students.emplace(session);
      const auto match = match_or_create(session, *students, entry);
      if (!match) continue;
      Student& student = students->person(match->index);
      // The mother's name is the one student field filled from a row, and only when it is blank;
      // other contents of the row go into field values.
      if (text_empty(student.mother_name)) {
        if (const auto mother = pick_with(entry.values, kMotherNameHeaders, memo)) {
          student.mother_name = value_text(*mother);
          students->note_filled(match->index, {"mother_name"});
        }
      }
      StudentSourceLink link = make_link<StudentSourceLink>(entry.record.id, match->match_type);
      link.student_id = student.id;
      plan.student_links.push_back(std::move(link));
      add_field_values(plan, entry, entity_type, student.id, memo);
    }
    // Reached only by entries that got a person, so those passed over above are not counted.
    ++plan.linked;
  }
  // Written after the loop, so a person met by several rows gets a single update holding the final
  // values.
  if (students) students->write_filled(session);
  if (employees) employees->write_filled(session);
  return plan;
}

// Inserts without looking for links stored before, so it suits records that have none yet;
// rebuild_links uses sync_rows instead. The persons must exist already, which plan_source_links
// has seen to.
void write_planned_links(Session& session, const PlannedLinks& plan) {
  const TableDef& student_links = require_table("student_source_links");
  const TableDef& employee_links = require_table("employee_source_links");
  const TableDef& field_values = require_table("field_values");
  for (const StudentSourceLink& link : plan.student_links) insert_stamped(session, student_links, link);
  for (const EmployeeSourceLink& link : plan.employee_links) insert_stamped(session, employee_links, link);
  for (const FieldValue& value : plan.field_values) insert_stamped(session, field_values, value);
}

// The flags tell three cases apart: text that is no JSON leaves `readable` unset, JSON other than
// an object sets `readable` alone, and an object sets both and fills the values in the order of
// the text. rebuild_links treats these cases differently.
StoredRowValues read_stored_row(std::string_view raw_data_json) {
  StoredRowValues out;
  // A stored row may hold thousands of columns: parsed in the time of its text.
  std::optional<nlohmann::ordered_json> read = parse_ordered_json(raw_data_json);
  if (!read) return out;
  const nlohmann::ordered_json parsed = std::move(*read);
  out.readable = true;
  if (!parsed.is_object()) return out;
  out.object = true;
  std::vector<std::pair<std::string, Value>> cells;
  cells.reserve(parsed.size());
  for (const auto& [key, item] : parsed.items()) {
    // Stays empty for a JSON null, which none of the branches below handles.
    Value value;
    if (item.is_string()) {
      value = item.get<std::string>();
    } else if (item.is_boolean()) {
      value = item.get<bool>();
    } else if (item.is_number_integer()) {
      // An unsigned number above 9223372036854775807 does not fit std::int64_t and would turn
      // negative; it becomes a double, which may lose its last digits. A value such as 42 stays an
      // integer.
      if (item.is_number_unsigned() &&
          item.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        value = item.get<double>();
      } else {
        value = item.get<std::int64_t>();
      }
    } else if (item.is_number_float()) {
      value = item.get<double>();
    } else if (!item.is_null()) {
      value = item.dump();  // nested values never come from an import; kept as their JSON text
    }
    cells.emplace_back(key, std::move(value));
  }
  out.values = SheetRow(std::move(cells));
  return out;
}

// Returns a copy in which dates and times are texts; the other cells are taken over, apart from
// numbers that are not finite. read_stored_row yields no date cells either, so values have the
// same form before and after storage.
SheetRow json_safe_row(const SheetRow& row) {
  std::vector<std::pair<std::string, Value>> cells;
  cells.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Value& value = row.value(i);
    Value safe = value;
    if (const auto* date = std::get_if<Date>(&value)) {
      safe = date_text(*date);
    } else if (const auto* stamp = std::get_if<DateTime>(&value)) {
      safe = datetime_text(*stamp);
    } else if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number)) {
      // JSON has no notation for infinity or NaN, so such a cell becomes empty.
      safe = Value();
    }
    cells.emplace_back(row.key(i), std::move(safe));
  }
  return SheetRow(std::move(cells));
}

// Writes the object by hand to keep the columns in row order: the cells a = 1 and b = 2 give
// {"a":1,"b":2}, and a row without cells gives {}.
std::string source_row_json(const SheetRow& row) {
  std::string out = "{";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, row.key(i));
    out += ':';
    append_json_cell(out, row.value(i));
  }
  return out + "}";
}

// Returns how many entries got a person, which can be fewer than were passed. Committing is left
// to the caller.
std::int64_t _batch_link_source_records(Session& session, const std::vector<LinkEntry>& entries) {
  const PlannedLinks plan = plan_source_links(session, entries);
  write_planned_links(session, plan);
  return plan.linked;
}

namespace {

// Runs a batch of one. A source of the other entity type is refused before the database is
// touched; false otherwise means that the row got no person. Each call loads the persons anew, so
// many rows belong in one batch.
bool link_single(Session& session, std::string_view entity_type, std::string_view source_key,
                 const SourceRecord& record, const SheetRow& values) {
  if (_source_entity_type(source_key) != entity_type) return false;
  return _batch_link_source_records(session, {LinkEntry{std::string(source_key), record, values}}) > 0;
}

}  // namespace

bool _link_student_source_record(Session& session, std::string_view source_key, const SourceRecord& record,
                                 const SheetRow& values) {
  return link_single(session, kStudent, source_key, record, values);
}

bool _link_employee_source_record(Session& session, std::string_view source_key, const SourceRecord& record,
                                  const SheetRow& values) {
  return link_single(session, kEmployee, source_key, record, values);
}

namespace {

// Covers what the link says, without its own id. If the match type or the confidence changes, the
// key changes too, and sync_rows replaces the stored row. The person's id is a parameter because
// its member differs between the link types.
template <class Link>
std::string link_key(const Link& link, std::int64_t person_id) {
  std::string key;
  append_key_field(key, person_id);
  append_key_field(key, link.source_record_id);
  append_key_field(key, link.match_type);
  append_key_field(key, python_float_text(link.confidence));
  // The explicit view picks the overload: a plain literal would convert equally well to several of
  // them and not compile.
  append_key_field(key, std::string_view(link.uncertain ? "1" : "0"));
  return key;
}

// A member added to FieldValue belongs here as well; otherwise a change in it alone would leave
// the old row in place.
std::string field_value_key(const FieldValue& value) {
  std::string key;
  append_key_field(key, value.entity_type);
  append_key_field(key, value.entity_id);
  append_key_field(key, value.field_name);
  append_key_field(key, value.source_key);
  append_key_field(key, value.source_record_id);
  append_key_field(key, value.raw_value);
  append_key_field(key, value.normalized_value);
  return key;
}

// Reads the generic sources' records with their present links and field values, plans everything
// again from the stored row texts, and writes the differences. Records are limited to those
// sources, so links of other records are neither compared nor deleted.
void rebuild_links(Session& session) {
  const std::vector<KeyedSourceRecord> rows = records_of_sources(session, generic_sources(session));
  std::vector<std::int64_t> row_ids;
  row_ids.reserve(rows.size());
  for (const KeyedSourceRecord& row : rows) row_ids.push_back(row.record.id);

  const TableDef& student_links_table = require_table("student_source_links");
  const TableDef& employee_links_table = require_table("employee_source_links");
  const TableDef& field_values_table = require_table("field_values");
  const auto student_links =
      rows_where_in<StudentSourceLink>(session, student_links_table, "source_record_id", row_ids);
  const auto employee_links =
      rows_where_in<EmployeeSourceLink>(session, employee_links_table, "source_record_id", row_ids);
  auto field_values = rows_where_in<FieldValue>(session, field_values_table, "source_record_id", row_ids);
  // The plan makes values for students and employees only. Values of another entity type would be
  // left over in sync_rows and deleted, so they are taken out beforehand.
  std::erase_if(field_values, [](const FieldValue& value) {
    return value.entity_type != kStudent && value.entity_type != kEmployee;
  });

  // A person once created from a row is stored by now, so the new plan finds it by id or name and
  // would no longer call the match new. The records concerned are noted here and get their mark
  // back after planning.
  std::unordered_set<std::int64_t> new_students, new_employees;
  for (const auto& link : student_links) {
    if (link.match_type == MATCH_NEW) new_students.insert(link.source_record_id);
  }
  for (const auto& link : employee_links) {
    if (link.match_type == MATCH_NEW) new_employees.insert(link.source_record_id);
  }

  std::vector<LinkEntry> entries;
  entries.reserve(rows.size());
  for (const KeyedSourceRecord& row : rows) {
    StoredRowValues stored = read_stored_row(row.record.raw_data_json);
    // JSON that is not an object gets no entry, so its links and field values are deleted below.
    // Text that cannot be parsed still gets one with empty values: the record's own education id
    // and name can link it, though it yields no field values.
    if (stored.readable && !stored.object) continue;
    entries.push_back(LinkEntry{row.source_key, row.record, std::move(stored.values)});
  }
  PlannedLinks plan = plan_source_links(session, entries);
  for (StudentSourceLink& link : plan.student_links) {
    // Decided by the record's id alone, whichever person the plan has chosen. Match type,
    // confidence and the uncertain mark are set together, as make_link would for a new person.
    if (!new_students.contains(link.source_record_id)) continue;
    link.match_type = std::string(MATCH_NEW);
    link.confidence = 1.0;
    link.uncertain = false;
  }
  for (EmployeeSourceLink& link : plan.employee_links) {
    if (!new_employees.contains(link.source_record_id)) continue;
    link.match_type = std::string(MATCH_NEW);
    link.confidence = 1.0;
    link.uncertain = false;
  }

  // Must follow the loops above: the restored members are part of link_key, and with the planned
  // ones a link marked as new would be deleted and inserted again at each rebuild.
  sync_rows(session, student_links_table, student_links, plan.student_links,
            [](const StudentSourceLink& link) { return link_key(link, link.student_id); });
  sync_rows(session, employee_links_table, employee_links, plan.employee_links,
            [](const EmployeeSourceLink& link) { return link_key(link, link.employee_id); });
  sync_rows(session, field_values_table, field_values, plan.field_values, field_value_key);
}

}  // namespace

// Without Commit::yes the changes are flushed but stay in the caller's transaction, which can
// still take them back.
void _rebuild_source_links(Session& session, Commit commit) {
  rebuild_links(session);
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

}  // namespace dorvas
