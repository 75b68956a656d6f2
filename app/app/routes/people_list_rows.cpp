#include "app/app/routes/people_list_rows.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/app/page_request.h"
#include "app/models/row_mapping.h"

namespace dorvas {
namespace {

// The size of a row as the lists write them, for reserving the text once.
constexpr std::size_t kBytesPerRow = 720;

// Values longer than this (in bytes) may wrap in the list; about twenty letters.
constexpr std::size_t kLongCellBytes = 24;

constexpr std::string_view kBlockOpen = "<script type=\"text/html\" data-people-rows>";
constexpr std::string_view kBlockClose = "</script>";

constexpr std::string_view kActions =
    "<button type=\"button\" data-person-modal>Gyors nézet</button>"
    "<button type=\"button\" data-person-delete>Törlés</button>";

}  // namespace

template <class Person>
nlohmann::json people_list_rows(std::span<const Person> people, std::span<const ListColumnChoice> columns,
                                const PeopleListRowsContext& context, PeopleListMarkup& markup) {
  nlohmann::json rows = nlohmann::json::array();
  const std::string encoded_return = form_encode(context.return_to);
  HtmlRowWriter table_html(markup.table_rows);
  HtmlRowWriter later_html(markup.later_blocks);
  const std::size_t first_screen = std::min(people.size(), kPeopleFirstScreenRows);
  table_html.reserve(first_screen, kBytesPerRow);
  later_html.reserve(people.size() - first_screen, kBytesPerRow);
  // Each column's getter, looked up once rather than once per cell.
  std::vector<Value (*)(const Person&)> getters;
  for (const ListColumnChoice& column : columns) {
    Value (*getter)(const Person&) = nullptr;
    for (const RowField<Person>& field : row_mapping<Person>().fields) {
      if (field.name == column.field) getter = field.get;
    }
    getters.push_back(getter);
  }
  for (std::size_t index = 0; index < people.size(); ++index) {
    const Person& person = people[index];
    const bool later = index >= first_screen;
    if (later && (index - first_screen) % kPeopleRowsPerBlock == 0) {
      if (index > first_screen) markup.later_blocks += kBlockClose;
      markup.later_blocks += kBlockOpen;
    }
    HtmlRowWriter& html = later ? later_html : table_html;
    const std::string id = std::to_string(person.id);
    const std::string name =
        _format_missing(person.full_name ? Value(*person.full_name) : Value(), "Névtelen");
    html.open_row({{"data-id", id}, {"data-name", name}});
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const ListColumnChoice& column = columns[c];
      const CellVisibility visibility =
          column.shown_by_default ? CellVisibility::shown : CellVisibility::hidden;
      // The name cell is marked: the style sheet keeps it in view while the table scrolls sideways. A long
      // value (an address, a job title) is marked to wrap; short ones (dates, codes) stay on one line.
      if (column.field == "full_name") {
        html.open_cell(visibility, "name");
        html.link(std::string(context.list_path) + "/" + id + "?return_to=" + encoded_return, name);
      } else {
        const std::string text = getters[c] ? _field_value(getters[c](person), column.field) : std::string();
        html.open_cell(visibility, text.size() > kLongCellBytes ? "long" : "");
        html.text(text);
      }
      html.close_cell();
    }
    if (context.class_column) {
      html.open_cell();
      if (context.class_names) {
        if (const auto found = context.class_names->find(person.id); found != context.class_names->end())
          html.text(found->second);
      }
      html.close_cell();
    }
    html.open_cell(CellVisibility::shown, "num");
    if (context.issue_counts) {
      if (const auto count = context.issue_counts->find(person.id); count != context.issue_counts->end()) {
        html.markup("<span class=\"badge badge-danger\" title=\"Nyitott ellenőrzési tételek\">" +
                    std::to_string(count->second) + "</span>");
      }
    }
    html.close_cell();
    // The buttons take their looks from the table's style sheet: the markup of 5,000 rows stays small.
    html.open_cell(CellVisibility::shown, "actions");
    html.markup(kActions);
    html.close_cell();
    html.close_row();
    rows.push_back(
        {{"id", person.id},
         {"full_name", person.full_name ? nlohmann::json(*person.full_name) : nlohmann::json(nullptr)}});
  }
  if (people.size() > first_screen) markup.later_blocks += kBlockClose;
  return rows;
}

template nlohmann::json people_list_rows<Student>(std::span<const Student>, std::span<const ListColumnChoice>,
                                                  const PeopleListRowsContext&, PeopleListMarkup&);
template nlohmann::json people_list_rows<Employee>(std::span<const Employee>,
                                                   std::span<const ListColumnChoice>,
                                                   const PeopleListRowsContext&, PeopleListMarkup&);

}  // namespace dorvas
