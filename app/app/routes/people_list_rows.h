#pragma once
// The rows of the student and employee lists as one trusted markup text (html_rows.h). The list of all
// 5,000 students of a school has some 90,000 cells, and handing each to the renderer as a record of its
// own costs several times more than the rest of the page. A row is
//   <tr data-id="12" data-name="Kiss Anna"><td class="name">...</td><td>...</td>...
//   [<td>class</td>] <td class="num">badge</td> <td class="actions">buttons</td></tr>
// with the optional columns' cells hidden; the page script opens the quick view and asks before deleting.
//
// Only the first screen of a long list is table markup when the page arrives. The rows after it come as
// one block of the same markup in an inert script element,
//   <script type="text/html" data-people-rows>(every later row)</script>
// which the browser only scans as text: the page script puts the whole block into the table in one step
// after the page has loaded. The page is shown and usable first; then the table, whose columns have set
// widths (table-layout: fixed), is laid out once more with all rows. Putting the rows in a piece at a time
// laid the whole table out again after every piece, so the time grew with the square of the rows.
// Escaping makes "<" of every value "&lt;", so no value can end the block early.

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
// for the block.
inline constexpr std::size_t kPeopleFirstScreenRows = 40;

// The persons as template data: [{"id", "full_name" (null when none)}].
template <class Person>
nlohmann::json people_list_rows_view(std::span<const Person> people);

// The list page with its rows: `page` is the rendered page holding kRowsMarker in the table's body and
// kLaterRowsMarker after the table (html_rows.h). The first kPeopleFirstScreenRows rows take the place of
// the first, the block of the rest (none for a short list) the place of the second; the page around them is
// copied once and the rows are written straight into the answer. One cell per column in `columns` order
// (a column whose field the row type lacks gets an empty cell; a person without a name is "Névtelen").
// A page missing a marker is answered as it is. Defined for Student and Employee.
template <class Person>
std::string people_list_page(std::string_view page, std::span<const Person> people,
                             std::span<const ListColumnChoice> columns, const PeopleListRowsContext& context);

}  // namespace dorvas
