/*
 * Answers one query with four lists. Students and employees go through the same template query,
 * import runs through a query of their own, and page shortcuts come from a fixed table without
 * touching the database. The database gets the trimmed query with its letter case intact; the
 * shortcut test gets a lower-case copy, because it compares bytes.
 */
#include "app/services/people/quick_search.h"

#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

struct ShortcutRule {
  std::string_view first_test;
  std::string_view second_test;  // "" for none
  SearchShortcut shortcut;
};

// Table order is result order, and the tests must be written in lower case to match. The query has
// to contain the test: "tanár" contains "tan" and "tanár", so it offers students, then employees,
// while "ta" offers nothing.
constexpr ShortcutRule kShortcuts[] = {
    {"imp", "", {"Importközpont megnyitása", "Gyors művelet", "/imports", "imports"}},
    {"tan", "", {"Tanulók megnyitása", "Adattár", "/students", "students"}},
    {"alk", "tanár", {"Alkalmazottak megnyitása", "Adattár", "/employees", "employees"}},
    {"ór", "", {"Órarend megnyitása", "Tervezés", "/timetable", "timetable"}},
    {"ell", "", {"Ellenőrzések megnyitása", "Karbantartás", "/checks", "checks"}},
    {"beá", "", {"Beállítások megnyitása", "Rendszer", "/settings", "settings"}},
};

// Person must be the row type of the named table. The limit applies after the Hungarian ordering,
// so the result is the first five matches by name.
template <class Person>
std::vector<Person> matching_people(Session& session, std::string_view table, const std::string& q) {
  Query query(require_table(table));
  query
      .where(Condition::any_of({Condition::compare("full_name", Op::contains, q),
                                Condition::compare("education_id", Op::contains, q)}))
      .order_by("full_name", Direction::asc, Collation::hungarian)
      .limit(QUICK_SEARCH_LIMIT);
  std::vector<Person> people;
  for (const Row& row : session.select(query)) people.push_back(from_row<Person>(row.values()));
  return people;
}

}  // namespace

std::vector<SearchShortcut> search_shortcuts(std::string_view lowered) {
  std::vector<SearchShortcut> shortcuts;
  for (const ShortcutRule& rule : kShortcuts) {
    // There are six rules for five places, so a query that hits all of them never reaches the
    // settings shortcut.
    if (shortcuts.size() == static_cast<std::size_t>(QUICK_SEARCH_LIMIT)) break;
    const bool hit = lowered.find(rule.first_test) != std::string_view::npos ||
                     (!rule.second_test.empty() && lowered.find(rule.second_test) != std::string_view::npos);
    if (hit) shortcuts.push_back(rule.shortcut);
  }
  return shortcuts;
}

QuickSearchResult quick_search(Session& session, std::string_view raw_q) {
  QuickSearchResult result;
  const std::string q(trim_space(raw_q));
  if (q.empty()) return result;
  result.students = matching_people<Student>(session, "students", q);
  result.employees = matching_people<Employee>(session, "employees", q);

  // The id settles the order of runs created at the same moment, which keeps the cut at five
  // repeatable.
  Query imports(require_table("import_batches"));
  imports
      .where(Condition::any_of({Condition::compare("export_type", Op::contains, q),
                                Condition::compare("status", Op::contains, q)}))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc)
      .limit(QUICK_SEARCH_LIMIT);
  for (const Row& row : session.select(imports))
    result.imports.push_back(from_row<ImportBatch>(row.values()));

  result.commands = search_shortcuts(lower_case(q));
  return result;
}

}  // namespace dorvas
