#include "app/services/people/people_lists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "app/core/bounded_json.h"
#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/findings/finding_status.h"
#include "app/findings/open_findings.h"
#include "app/models/source_rows.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

template <class RowT>
std::vector<RowT> rows_of(Session& session, const Query& query) {
  std::vector<RowT> out;
  const std::vector<Row> rows = session.select(query);
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(from_row<RowT>(row.values()));
  return out;
}

// A digits-only value as a bound parameter: a whole number, or (beyond 64 bits) a real number, which the
// database compares with whole numbers by value.
Value digits_value(const std::string& digits) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc() && end == digits.data() + digits.size()) return number;
  return std::strtod(digits.c_str(), nullptr);
}

// A decimal number, a decimal comma read as a point ("22,5"); none for anything else, NaN included.
std::optional<double> decimal_value(std::string text) {
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  if (*begin == '+') ++begin;
  double number = 0;
  const auto [end, error] = std::from_chars(begin, text.c_str() + text.size(), number);
  if (error != std::errc() || end != text.c_str() + text.size() || std::isnan(number)) return std::nullopt;
  return number;
}

// The flag values of a yes/no filter, compared exactly after trimming.
std::optional<bool> flag_value(const std::string& text) {
  if (text == "1" || text == "on" || text == "igen" || text == "true") return true;
  if (text == "0" || text == "nem" || text == "false") return false;
  return std::nullopt;
}

Condition contains(std::string column, std::string value) {
  return Condition::compare(std::move(column), Op::contains, std::move(value));
}

void add_contains(Query& query, const PersonFilters& filters, std::string_view key, std::string_view column) {
  if (const auto value = filter_value(filters, key)) query.where(contains(std::string(column), *value));
}

void add_common_conditions(Query& query, const PersonFilters& filters) {
  if (const auto id = filter_value(filters, "id"); id && all_ascii_digits(*id))
    query.where_eq("id", digits_value(*id));
  if (const auto q = filter_value(filters, "q")) {
    query.where(Condition::any_of(
        {contains("full_name", *q), contains("education_id", *q), contains("mother_name", *q)}));
  }
  add_contains(query, filters, "name", "full_name");
}

void add_flag(Query& query, const PersonFilters& filters, std::string_view flag) {
  const auto value = filter_value(filters, flag);
  if (!value) return;
  if (const auto wanted = flag_value(*value)) query.where_eq(std::string(flag), *wanted);
}

// The order `sort` and `dir` ask for: the sort column is looked up in the table's description, never
// written from the request; none when `sort` names no column.
struct ListOrder {
  const ColumnDef* column = nullptr;
  Direction direction = Direction::asc;
  bool by_name() const { return column->name == "full_name"; }
};

std::optional<ListOrder> list_order(const TableDef& table, const PersonFilters& filters) {
  const auto raw_sort = filters.find("sort");
  const std::string sort(
      raw_sort == filters.end() || raw_sort->second.empty() ? "full_name" : trim_space(raw_sort->second));
  const ColumnDef* column = table.column(sort);
  if (!column) return std::nullopt;
  return ListOrder{column, filter_value(filters, "dir") == "desc" ? Direction::desc : Direction::asc};
}

// full_name orders in the Hungarian collation.
void add_order(Query& query, const ListOrder& order) {
  query.order_by(order.column->name, order.direction,
                 order.by_name() ? Collation::hungarian : Collation::none);
}

void add_order(Query& query, const PersonFilters& filters) {
  if (const std::optional<ListOrder> order = list_order(query.table(), filters)) add_order(query, *order);
}

// The persons in the order the database gives ORDER BY full_name COLLATE HUNGARIAN: a missing name first
// (last when descending), and persons whose names compare equal in the order they were read, both ways
// (the database's sort keeps that order as well). The database asks the collation for both keys of
// every comparison and carries every column of every row through its sorter, most of the time a list of
// thousands takes; here each distinct name's key is worked out once.
template <class Person>
void sort_by_name(std::vector<Person>& people, Direction direction) {
  struct Entry {
    const HungarianSortKey* key;  // none for a missing name
    std::size_t index;
  };
  HungarianKeys keys;
  std::vector<Entry> entries;
  entries.reserve(people.size());
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (!people[i].full_name) {
      entries.push_back({nullptr, i});
      continue;
    }
    entries.push_back({&keys.of(*people[i].full_name), i});
  }
  const auto before = [](const Entry& left, const Entry& right) {
    if (!left.key || !right.key) return !left.key && right.key;
    return compare_hungarian_keys(*left.key, *right.key) < 0;
  };
  if (direction == Direction::asc) {
    std::stable_sort(entries.begin(), entries.end(), before);
  } else {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& left, const Entry& right) { return before(right, left); });
  }
  std::vector<Person> sorted;
  sorted.reserve(people.size());
  for (const Entry& entry : entries) sorted.push_back(std::move(people[entry.index]));
  people = std::move(sorted);
}

// The rows of `query` as persons, the stored registry row left out when asked: the columns are read by
// name once and set by position.
template <class Person>
std::vector<Person> people_of(Session& session, Query query, StoredRow stored_row) {
  const RowMapping<Person>& mapping = row_mapping<Person>();
  std::vector<std::string> columns;
  std::vector<const RowField<Person>*> fields;
  for (const RowField<Person>& field : mapping.fields) {
    if (stored_row == StoredRow::left_out && field.name == "raw_data_json") continue;
    columns.emplace_back(field.name);
    fields.push_back(&field);
  }
  query.select_columns(std::move(columns));
  // Each person is set straight from the statement: five thousand rows held as values first would be read
  // twice and allocated twice.
  std::vector<Person> people;
  session.select_each(query, [&](const RowView& row) {
    if (people.empty()) people.reserve(row.expected_rows());
    Person& person = people.emplace_back();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i]->fill(person, row.view(i)))
        throw RowMappingError(std::string(mapping.table) + ": column " + std::string(fields[i]->name) +
                              " does not fit");
    }
  });
  if (people.size() < people.capacity() / 2) people.shrink_to_fit();
  return people;
}

// The entity ids that have at least one finding of `entity_type`, whatever its status.
std::set<std::int64_t> ids_with_findings(Session& session, std::string_view entity_type) {
  Query query(require_table("data_quality_issues"));
  query.where_eq("entity_type", std::string(entity_type))
      .where_not_null("entity_id")
      .select_columns({"entity_id"});
  std::set<std::int64_t> ids;
  for (const Row& row : session.select(query)) ids.insert(std::get<std::int64_t>(row.at(0)));
  return ids;
}

template <class Person>
void keep_by_findings(Session& session, std::string_view entity_type, const std::optional<std::string>& issue,
                      std::vector<Person>& people) {
  if (issue != "yes" && issue != "no") return;
  const std::set<std::int64_t> with = ids_with_findings(session, entity_type);
  const bool wanted = issue == "yes";
  std::erase_if(people, [&](const Person& person) { return with.contains(person.id) != wanted; });
}

std::vector<Value> id_values(std::span<const std::int64_t> ids) {
  std::vector<Value> values;
  values.reserve(ids.size());
  for (const std::int64_t id : ids) values.emplace_back(id);
  return values;
}

// The persons of one page, for reading what belongs to them in one statement. Up to kSpelledOutIds
// travel as the statement's id list; a longer page (the whole list of a school) reads the rows of every
// person and keeps the page's here: SQLite parses an id list one parameter at a time, and for the 5,000
// students of a large school that cost several times reading all their findings.
class PageIds {
 public:
  static constexpr std::size_t kSpelledOutIds = 500;

  explicit PageIds(std::span<const std::int64_t> ids) : sorted_(ids.begin(), ids.end()) {
    std::sort(sorted_.begin(), sorted_.end());
  }

  bool empty() const { return sorted_.empty(); }
  // Confines `query` to the page's ids in `column` when they are few enough to spell out.
  void confine(Query& query, std::string column) const {
    if (sorted_.size() <= kSpelledOutIds) query.where_in(std::move(column), id_values(sorted_));
  }
  bool contains(std::int64_t id) const { return std::binary_search(sorted_.begin(), sorted_.end(), id); }

 private:
  std::vector<std::int64_t> sorted_;
};

template <class T>
std::int64_t delete_matching(Session& session, std::string_view table, T&& add_conditions) {
  Query query(require_table(table));
  add_conditions(query);
  return session.delete_where(query);
}

}  // namespace

PersonFilters person_filters(const std::vector<std::pair<std::string, std::string>>& params) {
  PersonFilters filters;
  for (const auto& [key, value] : params) filters[key] = value;
  return filters;
}

std::optional<std::string> filter_value(const PersonFilters& filters, std::string_view key) {
  const auto found = filters.find(key);
  if (found == filters.end()) return std::nullopt;
  std::string value(trim_space(found->second));
  if (value.empty()) return std::nullopt;
  return value;
}

namespace {

// The conditions of the lists (`student_query`, `employee_query`) without their order.
Query student_conditions(const PersonFilters& filters) {
  Query query(require_table("students"));
  add_common_conditions(query, filters);
  for (std::string_view column :
       {"education_id", "mother_name", "gender", "relationship_status", "relationship_type", "service_type",
        "administrative_site_id", "service_site_id"}) {
    add_contains(query, filters, column, column);
  }
  if (const auto year = filter_value(filters, "birth_year"); year && all_ascii_digits(*year)) {
    query.where("birth_date", Op::ge, *year + "-01-01").where("birth_date", Op::le, *year + "-12-31");
  }
  if (const auto age = filter_value(filters, "age_min"); age && all_ascii_digits(*age))
    query.where("age", Op::ge, digits_value(*age));
  if (const auto age = filter_value(filters, "age_max"); age && all_ascii_digits(*age))
    query.where("age", Op::le, digits_value(*age));
  for (std::string_view flag :
       {"is_sni", "is_btmn", "individual_work_schedule", "guest_student", "temporary_relationship"})
    add_flag(query, filters, flag);

  const std::string quick = filter_value(filters, "quick").value_or("");
  static constexpr std::pair<std::string_view, std::string_view> kQuickFlags[] = {
      {"sni", "is_sni"},
      {"btmn", "is_btmn"},
      {"individual", "individual_work_schedule"},
      {"guest", "guest_student"},
      {"temporary", "temporary_relationship"},
  };
  for (const auto& [name, flag] : kQuickFlags) {
    if (quick == name) query.where_eq(std::string(flag), true);
  }
  if (quick == "lower") query.where("age", Op::ge, std::int64_t{6}).where("age", Op::le, std::int64_t{10});
  if (quick == "upper") query.where("age", Op::ge, std::int64_t{10}).where("age", Op::le, std::int64_t{15});
  if (quick == "hh") {
    query.where(Condition::any_of(
        {Condition::is_not_null("hh_hhh_start_date"), Condition::is_not_null("hh_hhh_end_date")}));
  }
  if (quick == "missing") {
    query.where(Condition::any_of({Condition::is_null("education_id"), Condition::is_null("full_name"),
                                   Condition::is_null("birth_date"), Condition::is_null("gender")}));
  }
  return query;
}

Query employee_conditions(const PersonFilters& filters) {
  Query query(require_table("employees"));
  add_common_conditions(query, filters);
  for (std::string_view column :
       {"education_id", "mother_name", "gender", "employment_status", "employment_type", "job_category",
        "job_title", "classification_category", "qualification_level"}) {
    add_contains(query, filters, column, column);
  }
  for (std::string_view flag : {"is_leader", "is_deputy_leader"}) add_flag(query, filters, flag);
  if (const auto raw = filter_value(filters, "weekly_hours_min")) {
    if (const auto bound = decimal_value(*raw)) query.where("weekly_hours", Op::ge, *bound);
  }
  if (const auto raw = filter_value(filters, "weekly_hours_max")) {
    if (const auto bound = decimal_value(*raw)) query.where("weekly_hours", Op::le, *bound);
  }

  const std::string quick = filter_value(filters, "quick").value_or("");
  if (quick == "leader") query.where_eq("is_leader", true);
  if (quick == "deputy") query.where_eq("is_deputy_leader", true);
  if (quick == "teacher") query.where(contains("job_category", "pedagóg"));
  // "noks" (no category, or one without "pedagóg") needs a negated "contains", which the query builder
  // does not have: get_employees tests it on the rows read, with the same fold.
  if (quick == "full_time") {
    query.where(Condition::any_of(
        {Condition::compare("weekly_hours", Op::ge, 40.0), contains("work_time_type", "teljes")}));
  }
  if (quick == "part_time") {
    query.where(Condition::any_of(
        {Condition::compare("weekly_hours", Op::lt, 40.0), contains("work_time_type", "rész")}));
  }
  if (quick == "fixed_term") query.where(contains("employment_duration_type", "határozott"));
  if (quick == "indefinite") query.where(contains("employment_duration_type", "határozatlan"));
  if (quick == "expiring") query.where_not_null("employment_expiry_date");
  if (quick == "missing_hr") {
    query.where(
        Condition::any_of({Condition::is_null("job_category"), Condition::is_null("classification_category"),
                           Condition::is_null("qualification_level")}));
  }
  if (quick == "absent") {
    query.where(
        Condition::any_of({contains("employment_status", "távol"), contains("employment_status", "tartós")}));
  }
  return query;
}

// The rows of `conditions` (a list query without its order) in the order of `filters`. The name order is
// sorted here (sort_by_name); any other column's order is the database's.
template <class Person>
std::vector<Person> ordered_people(Session& session, Query conditions, const PersonFilters& filters,
                                   StoredRow stored_row) {
  const std::optional<ListOrder> order = list_order(conditions.table(), filters);
  if (order && !order->by_name()) add_order(conditions, *order);
  std::vector<Person> people = people_of<Person>(session, std::move(conditions), stored_row);
  if (order && order->by_name()) sort_by_name(people, order->direction);
  return people;
}

}  // namespace

Query student_query(const PersonFilters& filters) {
  Query query = student_conditions(filters);
  add_order(query, filters);
  return query;
}

Query employee_query(const PersonFilters& filters) {
  Query query = employee_conditions(filters);
  add_order(query, filters);
  return query;
}

std::vector<Student> get_students(Session& session, const PersonFilters& filters, StoredRow stored_row) {
  std::vector<Student> students =
      ordered_people<Student>(session, student_conditions(filters), filters, stored_row);
  const std::string quick = filter_value(filters, "quick").value_or("");
  if (quick == "active") {
    std::erase_if(students,
                  [](const Student& s) { return !is_active_status(text_or_null(s.relationship_status)); });
  } else if (quick == "suspended") {
    std::erase_if(students, [](const Student& s) {
      if (s.relationship_pause_start) return false;
      return !s.relationship_status || lower_case(*s.relationship_status).find("szünet") == std::string::npos;
    });
  }
  keep_by_findings(session, "student", filter_value(filters, "issue"), students);
  return students;
}

std::vector<Employee> get_employees(Session& session, const PersonFilters& filters, StoredRow stored_row) {
  std::vector<Employee> employees =
      ordered_people<Employee>(session, employee_conditions(filters), filters, stored_row);
  const std::string quick = filter_value(filters, "quick").value_or("");
  if (quick == "noks") {
    std::erase_if(employees, [](const Employee& e) {
      return e.job_category && case_fold(*e.job_category).find("pedagóg") != std::string::npos;
    });
  }
  if (quick == "active") {
    std::erase_if(employees,
                  [](const Employee& e) { return !is_active_status(text_or_null(e.employment_status)); });
  }
  std::optional<std::string> issue = filter_value(filters, "issue");
  if (quick == "issue" && !issue) issue = "yes";
  keep_by_findings(session, "employee", issue, employees);
  return employees;
}

std::string_view entity_type_of(PersonKind kind) {
  return kind == PersonKind::student ? "student" : "employee";
}

bool _delete_person_record(Session& session, PersonKind kind, std::int64_t record_id) {
  require_workspace_access(session, AccessIntent::write);
  const bool student = kind == PersonKind::student;
  const TableDef& people = require_table(student ? "students" : "employees");
  if (!session.get(people, record_id)) return false;
  const std::string entity_type(entity_type_of(kind));

  delete_matching(session, student ? "student_source_links" : "employee_source_links",
                  [&](Query& q) { q.where_eq(student ? "student_id" : "employee_id", record_id); });
  for (std::string_view table : {"field_values", "field_conflicts", "data_quality_issues"}) {
    delete_matching(session, table, [&](Query& q) {
      q.where_eq("entity_type", entity_type).where_eq("entity_id", record_id);
    });
  }
  delete_matching(session, "entity_merge_suggestions", [&](Query& q) {
    q.where_eq("entity_type", entity_type).where_eq("candidate_entity_id", record_id);
  });
  if (student) {
    // Target memberships are timetable rows, whose writes need a finished setup; a student without any
    // is deleted without asking for one.
    Query memberships(require_table("target_memberships"));
    memberships.where_eq("student_id", record_id);
    if (session.count(memberships) > 0) session.delete_where(memberships);
  }
  session.delete_row(people, record_id);
  session.commit();
  return true;
}

std::map<std::int64_t, std::string> _class_names_for(Session& session,
                                                     std::span<const std::int64_t> student_ids) {
  std::map<std::int64_t, std::string> names;
  const PageIds page(student_ids);
  if (page.empty()) return names;
  Query links(require_table("student_source_links"));
  page.confine(links, "student_id");
  links.select_columns({"student_id", "source_record_id"});
  std::multimap<std::int64_t, std::int64_t> students_of_record;
  for (const Row& row : session.select(links)) {
    const std::int64_t student = std::get<std::int64_t>(row.at(0));
    if (page.contains(student)) students_of_record.emplace(std::get<std::int64_t>(row.at(1)), student);
  }
  if (students_of_record.empty()) return names;

  std::vector<std::int64_t> record_ids;
  for (auto it = students_of_record.begin(); it != students_of_record.end();
       it = students_of_record.upper_bound(it->first)) {
    record_ids.push_back(it->first);
  }
  const PageIds wanted_records(record_ids);
  Query records(require_table("source_records"));
  // Too many to spell out: the rows the links name, as a subquery of the links read above.
  if (record_ids.size() > PageIds::kSpelledOutIds) {
    records.where(Condition::in_query("id", links, "source_record_id"));
  } else {
    wanted_records.confine(records, "id");
  }
  records.where_eq("entity_type", std::string("student")).select_columns({"id", "raw_data_json"});
  // In id order, whichever statement read them: of several rows that give a student a class, the last
  // one wins.
  std::vector<Row> rows = session.select(records);
  std::erase_if(rows,
                [&](const Row& row) { return !wanted_records.contains(std::get<std::int64_t>(row.at(0))); });
  std::sort(rows.begin(), rows.end(), [](const Row& left, const Row& right) {
    return std::get<std::int64_t>(left.at(0)) < std::get<std::int64_t>(right.at(0));
  });
  for (const Row& row : rows) {
    const json parsed = parse_bounded_json(std::get<std::string>(row.at(1)), OnBadJson::discard);
    if (parsed.is_discarded() || !parsed.is_object()) continue;
    std::string class_name;
    for (const char* key : {"Osztály", "Osztaly", "osztály"}) {
      const auto cell = parsed.find(key);
      if (cell == parsed.end() || cell->is_null()) continue;
      const Value value = cell->is_string() ? Value(cell->get<std::string>()) : Value(cell->dump());
      class_name = clean_domain_text(value).value_or("");
      if (!class_name.empty()) break;
    }
    if (class_name.empty()) continue;
    const auto [first, last] = students_of_record.equal_range(std::get<std::int64_t>(row.at(0)));
    for (auto it = first; it != last; ++it) names[it->second] = class_name;
  }
  return names;
}

std::map<std::int64_t, std::int64_t> _issue_counts_for(Session& session, std::string_view entity_type,
                                                       std::span<const std::int64_t> ids) {
  std::map<std::int64_t, std::int64_t> counts;
  const PageIds page(ids);
  if (page.empty()) return counts;
  Query query(require_table("data_quality_issues"));
  query.where_eq("entity_type", std::string(entity_type)).where(open_finding_condition());
  page.confine(query, "entity_id");
  for (const GroupCount& group : session.count_by(query, "entity_id")) {
    const std::int64_t* id = std::get_if<std::int64_t>(&group.key);
    if (id && page.contains(*id)) counts.emplace_hint(counts.end(), *id, group.count);
  }
  return counts;
}

std::vector<DataQualityIssue> person_findings(Session& session, std::string_view entity_type,
                                              std::int64_t entity_id) {
  Query query(require_table("data_quality_issues"));
  query.where_eq("entity_type", std::string(entity_type)).where_eq("entity_id", entity_id).order_by("id");
  return rows_of<DataQualityIssue>(session, query);
}

std::pair<std::vector<DataQualityIssue>, std::vector<DataQualityIssue>> _split_finding_statuses(
    const std::vector<DataQualityIssue>& findings) {
  std::pair<std::vector<DataQualityIssue>, std::vector<DataQualityIssue>> split;
  for (const DataQualityIssue& finding : findings) {
    const std::string_view status = canonical_finding_status(std::string_view(finding.status));
    if (status == "Hiba") {
      split.first.push_back(finding);
    } else if (status == "Nem hiba") {
      split.second.push_back(finding);
    }
  }
  return split;
}

std::optional<ExportLog> _export_result_log(Session& session, std::string_view raw_log_id,
                                            std::string_view export_type) {
  if (!all_ascii_digits(raw_log_id)) return std::nullopt;
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(raw_log_id.data(), raw_log_id.data() + raw_log_id.size(), id);
  if (error != std::errc() || end != raw_log_id.data() + raw_log_id.size()) return std::nullopt;
  const std::optional<Row> row = session.get(require_table("export_logs"), id);
  if (!row) return std::nullopt;
  ExportLog log = from_row<ExportLog>(row->values());
  if (log.export_type != export_type) return std::nullopt;
  return log;
}

PeopleCounts people_counts(Session& session) {
  return {session.count(Query(require_table("students"))), session.count(Query(require_table("employees")))};
}

}  // namespace dorvas
