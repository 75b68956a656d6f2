#pragma once
// The rows of the student and employee lists as one trusted markup text (html_rows.h). The list of all
// 5,000 students of a school has some 90,000 cells, and handing each to the renderer as a record of its
// own costs several times more than the rest of the page. A row is
//   <tr data-id="12" data-name="Kiss Anna"><td class="name">...</td><td [class="long"]>...</td>...
//   [<td>class</td>] <td class="num">badge</td> <td class="actions">buttons</td></tr>
// with the optional columns' cells hidden; the page script opens the quick view and asks before deleting.
//
// Only the first screen of a long list is table markup when the page arrives. The rows after it come as
// blocks of the same markup in inert script elements,
//   <script type="text/html" data-people-rows>(up to kPeopleRowsPerBlock rows)</script>
// which the browser only scans as text: the page script puts one block into the table at a time after
// the page has loaded. Building and laying out 5,000 rows at once keeps the browser busy for seconds; a
// block at a time, the list can be scrolled and used while the rest arrives. Escaping makes "<" of every
// value "&lt;", so no value can end a block early.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"

namespace dorvas {

struct PeopleListRowsContext {
  std::string_view list_path;  // the name links to "{list_path}/{id}?return_to={return_to, form-encoded}"
  bool class_column = false;   // a class cell after the columns (students)
  const std::map<std::int64_t, std::int64_t>* issue_counts = nullptr;  // open findings by person id
  const std::map<std::int64_t, std::string>* class_names = nullptr;    // by person id
  std::string_view return_to;
};

// Some 1,600 px of rows: more than the table's box shows in a tall window, so the first screen never waits
// for a block.
inline constexpr std::size_t kPeopleFirstScreenRows = 40;
inline constexpr std::size_t kPeopleRowsPerBlock = 50;

// Where the rows of one list go: the first kPeopleFirstScreenRows into the table, the rest into blocks.
struct PeopleListMarkup {
  std::string table_rows;
  std::string later_blocks;
};

// Appends the rows of `people` to `markup`, one cell per column in `columns` order (a column whose
// field the row type lacks gets an empty cell; a person without a name is "Névtelen"), and gives the
// persons as template data: [{"id", "full_name" (null when none)}]. Defined for Student and Employee.
template <class Person>
nlohmann::json people_list_rows(std::span<const Person> people, std::span<const ListColumnChoice> columns,
                                const PeopleListRowsContext& context, PeopleListMarkup& markup);

}  // namespace dorvas
