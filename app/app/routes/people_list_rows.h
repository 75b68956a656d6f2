#pragma once
// The rows of the student and employee lists as one trusted markup text (html_rows.h). The list of all
// 5,000 students of a school has some 100,000 cells, and handing each to the renderer as a record of its
// own costs several times more than the rest of the page. A row is
//   <tr data-id="12"><td>...<td class="name"><a href="/students/12"><bdi>Kiss Anna</bdi></a><td>...
//   [<td>class] <td>badge <td><button>Gyors nézet</button><button>Törlés</button>
// (the name isolated, so that a direction mark in it turns nothing around it),
// with the cells' and the row's end tags left to the parser (the text of a whole list is some 300 bytes a
// row, and its bytes and elements are what the browser spends its time on), and with a cell for every column
// shown by default only. The texts of the optional columns come after the rows in one inert block,
//   <script type="application/json" data-people-optional>{"guest_student": {"texts": ["Nem", "Igen"],
//   "rows": [0, 0, 1, ...]}, ...}</script>
// each column's distinct texts once and, per row in the page's order, the place of its text; the page
// script makes a column's cells from it only when the user shows the column. The browser takes the block
// as one text, far cheaper than a hidden cell in every row. The page script opens the quick view and asks
// before deleting.
//
// Only the first screen of a long list is in the table when the page arrives. The rows after it come in an
// inert template after the table, in bodies of kPeopleGroupRows rows,
//   <template data-people-rows><tbody>(100 rows)</tbody><tbody>...</tbody></template>
// which the browser parses without laying anything out: the page is shown and usable first, and the page
// script then moves the bodies into the table in one step. The style sheet draws the table as blocks whose
// bodies are laid out only while in view (people.css), so the browser does not measure the cells of every
// row; the rows are all in the page, so find-in-page finds every person. Escaping makes "<" of every value
// "&lt;", so no value can end the template early.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app/list_display_texts.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"

namespace dorvas {

struct PeopleListRowsContext {
  std::string_view list_path;  // the name links to "{list_path}/{id}"
  bool class_column = false;   // a class cell after the columns (students)
  const std::map<std::int64_t, std::int64_t>* issue_counts = nullptr;  // open findings by person id
  const std::map<std::int64_t, std::string>* class_names = nullptr;    // by person id
  ListDisplayTexts* display_texts = nullptr;  // the texts kept between requests; none: worked out each time
};

// Some 1,600 px of rows: more than the table's box shows in a tall window, so the first screen never waits
// for the template.
inline constexpr std::size_t kPeopleFirstScreenRows = 40;

// The rows of a body after the first screen: the browser skips a body out of view as a whole, so a body is a
// few screens of rows (bodies of 50 and 200 rows measured alike).
inline constexpr std::size_t kPeopleGroupRows = 100;

// The persons as template data: [{"id", "full_name" (null when none)}].
template <class Person>
nlohmann::json people_list_rows_view(std::span<const Person> people);

// The style element of a list page's head (the layout's head_styles) that gives its rows their columns:
//   <style data-people-columns>.people-table { --people-units: calc(var(--u-education_id, 7.5) + ...);
//   --people-tracks: calc(var(--u-education_id, 7.5) * var(--people-unit)) ...; }</style>
// The tracks are the shown columns' in order (those shown by default, then the class column when
// `class_column`, the error count and the actions), each as wide as its --u-<key> of people.css. The page
// script writes the same text again from the headings when the user changes the columns.
std::string people_list_style(std::span<const ListColumnChoice> columns, bool class_column);

// The list page with its rows: `page` is the rendered page holding kRowsMarker in the table's body and
// kLaterRowsMarker after the table (html_rows.h). The first kPeopleFirstScreenRows rows take the place of
// the first, the template of the rest (none for a short list) the place of the second; the page around them
// is copied once and the rows are written straight into the answer, the block of the optional columns'
// texts after the template. One cell per column shown by default in `columns` order (a column whose field
// the row type lacks gets an empty cell or text; a person without a name is "Névtelen"). A page missing a
// marker is answered as it is. Defined for Student and Employee.
template <class Person>
std::string people_list_page(std::string_view page, std::span<const Person> people,
                             std::span<const ListColumnChoice> columns, const PeopleListRowsContext& context);

}  // namespace dorvas
