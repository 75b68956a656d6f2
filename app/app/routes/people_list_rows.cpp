#include "app/app/routes/people_list_rows.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/models/row_mapping.h"

namespace dorvas {
namespace {

// The size of a row as the lists write them, for reserving the text once.
constexpr std::size_t kBytesPerRow = 400;

constexpr std::string_view kBlockOpen = "<template data-people-rows>";
constexpr std::string_view kBlockClose = "</template>";
constexpr std::string_view kGroupOpen = "<tbody>";
constexpr std::string_view kGroupClose = "</tbody>";

// The buttons need no type: the table is in no form. The page script tells them apart by their place.
constexpr std::string_view kActions = "<td><button>Gyors nézet</button><button>Törlés</button>";

// Writes the rows of one list, one at a time, with what all of them share worked out once. A row is what the
// browser parses tens of thousands of times for the whole list, so it holds only what the page cannot give
// otherwise: the cells' end tags are left to the parser (a cell ends where the next begins, a row where the
// next row or its body begins), and the name link carries only the person's address. The person's name is
// the link's text, the list's return address is the table's (the page script adds it to a link as it is
// used), and the error count's and the actions' cells are found by their place.
template <class Person>
class PeopleRowWriter {
 public:
  PeopleRowWriter(std::span<const ListColumnChoice> columns, const PeopleListRowsContext& context)
      : columns_(columns), context_(context), link_open_("<td class=\"name\"><a href=\"") {
    append_escaped_html(link_open_, context.list_path);
    link_open_ += '/';
    // Each column's getter, looked up once rather than once per cell.
    for (const ListColumnChoice& column : columns) {
      Value (*getter)(const Person&) = nullptr;
      for (const RowField<Person>& field : row_mapping<Person>().fields) {
        if (field.name == column.field) getter = field.get;
      }
      getters_.push_back(getter);
    }
    display_cache_.resize(columns.size());
  }

  void write(std::string& out, const Person& person) {
    const std::string id = std::to_string(person.id);
    out.append("<tr data-id=\"").append(id).append("\">");
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // The name cell is marked: the style sheet keeps it in view while the table scrolls sideways.
      if (columns_[c].field == "full_name") {
        out.append(link_open_).append(id).append("\">");
        append_escaped_html(
            out, _format_missing(person.full_name ? Value(*person.full_name) : Value(), "Névtelen"));
        out += "</a>";
      } else {
        out += "<td>";
        if (getters_[c]) append_escaped_html(out, display_text(c, getters_[c](person)));
      }
    }
    if (context_.class_column) {
      out += "<td>";
      if (context_.class_names) {
        if (const auto found = context_.class_names->find(person.id); found != context_.class_names->end())
          append_escaped_html(out, found->second);
      }
    }
    out += "<td>";
    if (context_.issue_counts) {
      if (const auto count = context_.issue_counts->find(person.id); count != context_.issue_counts->end())
        out.append("<span class=\"badge badge-danger\">")
            .append(std::to_string(count->second))
            .append("</span>");
    }
    out += kActions;
  }

 private:
  // The cell text of column `c` for `value`. A text's display form is worked out once per list and column:
  // most cells of a school's list repeat a few values (statuses, sites, genders), and the cleaning of a
  // text costs several times a lookup.
  const std::string& display_text(std::size_t c, const Value& value) {
    const std::string_view field = columns_[c].field;
    const std::string* raw = std::get_if<std::string>(&value);
    if (!raw) return scratch_ = _field_value(value, field);
    auto& cache = display_cache_[c];
    if (const auto found = cache.find(*raw); found != cache.end()) return found->second;
    return cache.emplace(*raw, _field_value(value, field)).first->second;
  }

  std::span<const ListColumnChoice> columns_;
  const PeopleListRowsContext& context_;
  std::vector<Value (*)(const Person&)> getters_;
  std::string link_open_;  // up to the person's id
  std::string scratch_;
  std::vector<std::unordered_map<std::string, std::string>> display_cache_;
};

}  // namespace

std::string people_list_style(std::span<const ListColumnChoice> columns, bool class_column) {
  std::vector<std::string_view> shown;
  std::vector<std::size_t> hidden;  // places counted from 1, as nth-child counts
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].shown_by_default)
      shown.push_back(columns[c].field);
    else
      hidden.push_back(c + 1);
  }
  if (class_column) shown.emplace_back("class");
  shown.emplace_back("num");
  shown.emplace_back("actions");
  std::string units;
  std::string tracks;
  for (const std::string_view key : shown) {
    if (!units.empty()) units += " + ";
    units.append("var(--u-").append(key).append(", 7.5)");
    if (!tracks.empty()) tracks += ' ';
    tracks.append("calc(var(--u-").append(key).append(", 7.5) * var(--people-unit))");
  }
  std::string out = "<style data-people-columns>.people-table { --people-units: calc(" + units +
                    "); --people-tracks: " + tracks + "; }";
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    out.append(i == 0 ? "\n" : ", ").append(".people-table td:nth-child(").append(std::to_string(hidden[i]));
    out += ')';
  }
  if (!hidden.empty()) out += " { display: none; }";
  out += "</style>";
  return out;
}

template <class Person>
nlohmann::json people_list_rows_view(std::span<const Person> people) {
  nlohmann::json rows = nlohmann::json::array();
  for (const Person& person : people) {
    rows.push_back(
        {{"id", person.id},
         {"full_name", person.full_name ? nlohmann::json(*person.full_name) : nlohmann::json(nullptr)}});
  }
  return rows;
}

template <class Person>
std::string people_list_page(std::string_view page, std::span<const Person> people,
                             std::span<const ListColumnChoice> columns,
                             const PeopleListRowsContext& context) {
  const std::optional<RowsMarkerParts> parts = split_at_rows_markers(page);
  if (!parts) return std::string(page);
  const std::size_t first_screen = std::min(people.size(), kPeopleFirstScreenRows);
  const std::size_t later = people.size() - first_screen;
  const std::size_t groups = (later + kPeopleGroupRows - 1) / kPeopleGroupRows;
  std::string out;
  out.reserve(page.size() + people.size() * kBytesPerRow + kBlockOpen.size() + kBlockClose.size() +
              groups * (kGroupOpen.size() + kGroupClose.size()));
  PeopleRowWriter<Person> rows(columns, context);
  out.append(parts->before);
  for (std::size_t index = 0; index < first_screen; ++index) rows.write(out, people[index]);
  out.append(parts->between);
  if (later > 0) {
    out.append(kBlockOpen);
    for (std::size_t index = first_screen; index < people.size(); ++index) {
      const std::size_t in_group = (index - first_screen) % kPeopleGroupRows;
      if (in_group == 0) out.append(kGroupOpen);
      rows.write(out, people[index]);
      if (in_group + 1 == kPeopleGroupRows || index + 1 == people.size()) out.append(kGroupClose);
    }
    out.append(kBlockClose);
  }
  out.append(parts->after);
  return out;
}

template nlohmann::json people_list_rows_view<Student>(std::span<const Student>);
template nlohmann::json people_list_rows_view<Employee>(std::span<const Employee>);
template std::string people_list_page<Student>(std::string_view, std::span<const Student>,
                                               std::span<const ListColumnChoice>,
                                               const PeopleListRowsContext&);
template std::string people_list_page<Employee>(std::string_view, std::span<const Employee>,
                                                std::span<const ListColumnChoice>,
                                                const PeopleListRowsContext&);

}  // namespace dorvas
