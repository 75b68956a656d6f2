#include "app/app/routes/people_list_rows.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/core/canonical_json.h"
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

// The kind of the name cell's texts among the kept ones (no column is named so).
constexpr std::string_view kNameCellKind = "name cell";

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
    optional_place_.resize(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].shown_by_default) continue;
      optional_place_[c] = optional_.size();
      optional_.push_back({c, {}, {}, {}});
    }
  }

  void write(std::string& out, const Person& person) {
    const std::string id = std::to_string(person.id);
    out.append("<tr data-id=\"").append(id).append("\">");
    ++rows_;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (!columns_[c].shown_by_default) {
        note_optional(c, person);
        continue;
      }
      // The name cell is marked: the style sheet keeps it in view while the table scrolls sideways.
      if (columns_[c].field == "full_name") {
        out.append(link_open_).append(id).append("\"><bdi>");
        if (person.full_name) {
          append_escaped_html(out, kept_text(kNameCellKind, *person.full_name, [&] {
                                return _format_missing(Value(*person.full_name), "Névtelen");
                              }));
        } else {
          append_escaped_html(out, _format_missing(Value(), "Névtelen"));
        }
        out += "</bdi></a>";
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

  // <script type="application/json" data-people-optional>{"<field>": {"texts": [...], "rows": [...]}, ...}
  // </script>: for each column not shown by default, its distinct cell texts and, for every row written so
  // far in order, the place of its text among them ("rows" is left out when all rows hold the same text).
  // Nothing for a list without such columns or rows.
  void write_optional(std::string& out) const {
    if (optional_.empty() || rows_ == 0) return;
    out += "<script type=\"application/json\" data-people-optional>{";
    for (std::size_t o = 0; o < optional_.size(); ++o) {
      const OptionalColumn& column = optional_[o];
      if (o > 0) out += ',';
      append_script_json_string(out, columns_[column.column].field);
      out += ":{\"texts\":[";
      for (std::size_t t = 0; t < column.texts.size(); ++t) {
        if (t > 0) out += ',';
        append_script_json_string(out, *column.texts[t]);
      }
      out += ']';
      if (column.texts.size() > 1) {
        out += ",\"rows\":[";
        for (std::size_t r = 0; r < column.rows.size(); ++r) {
          if (r > 0) out += ',';
          out += std::to_string(column.rows[r]);
        }
        out += ']';
      }
      out += '}';
    }
    out += "}</script>";
  }

 private:
  // A column not shown by default: its cells are left out of the rows, as the page shows them only when
  // the user asks, and a cell per row of each is as much for the browser to parse and hold as several
  // shown ones. Its texts come in one inert block instead (write_optional), each distinct text once.
  struct OptionalColumn {
    std::size_t column;  // in columns_
    std::unordered_map<std::string, std::uint32_t> places;
    std::vector<const std::string*> texts;  // the keys of `places` by place
    std::vector<std::uint32_t> rows;
  };

  void note_optional(std::size_t c, const Person& person) {
    OptionalColumn& column = optional_[optional_place_[c]];
    const std::string& text = getters_[c] ? display_text(c, getters_[c](person)) : kNoText;
    auto [found, added] = column.places.try_emplace(text, static_cast<std::uint32_t>(column.texts.size()));
    if (added) column.texts.push_back(&found->first);
    column.rows.push_back(found->second);
  }

  // `text` as a JSON string fit for a script element: "<" as \u003c, so that no text ends the element or
  // opens a comment in it.
  static void append_script_json_string(std::string& out, std::string_view text) {
    std::string literal;
    append_json_string(literal, text);
    for (const char ch : literal) {
      if (ch == '<')
        out += "\\u003c";
      else
        out += ch;
    }
  }

  static inline const std::string kNoText;

  // The cell text of column `c` for `value`. A value's display form is worked out once per list and
  // column: most cells of a school's list repeat a few values (statuses, sites, genders, dates, ages), and
  // the cleaning of a text or the writing of a date costs several times a lookup. A column whose values
  // hardly repeat (an identifier, a mother's name) stops keeping them for the list after its first rows,
  // and finds its texts among those kept between requests (ListDisplayTexts).
  const std::string& display_text(std::size_t c, const Value& value) {
    const std::string_view field = columns_[c].field;
    DisplayCache& cache = display_cache_[c];
    const std::string* raw = std::get_if<std::string>(&value);
    auto& texts = raw ? cache.of_texts : cache.of_other_values;
    const std::string& key = raw ? *raw : value_key(value);
    ++cache.looked_up;
    if (const auto found = texts.find(key); found != texts.end()) return found->second;
    ++cache.missed;
    std::string shown =
        raw ? kept_text(field, *raw, [&] { return _field_value(value, field); }) : _field_value(value, field);
    if (!cache.keeps()) return scratch_ = std::move(shown);
    return texts.emplace(key, std::move(shown)).first->second;
  }

  // The display text of `text` in a column of `kind`: the one kept between requests when the list is
  // handed a keeper, else `work()`'s.
  template <class Work>
  std::string kept_text(std::string_view kind, std::string_view text, const Work& work) {
    return context_.display_texts ? context_.display_texts->of(kind, text, work) : work();
  }

  // A key of a value that is no text: its alternative and the bytes of each of its fields.
  const std::string& value_key(const Value& value) {
    key_.assign(1, static_cast<char>(value.index()));
    const auto add = [this](auto field) { key_.append(reinterpret_cast<const char*>(&field), sizeof field); };
    std::visit(
        [&](const auto& held) {
          using Held = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<Held, Date>) {
            add(held.year), add(held.month), add(held.day);
          } else if constexpr (std::is_same_v<Held, DateTime>) {
            add(held.date.year), add(held.date.month), add(held.date.day);
            add(held.hour), add(held.minute), add(held.second), add(held.microsecond);
          } else if constexpr (std::is_same_v<Held, bool> || std::is_same_v<Held, std::int64_t> ||
                               std::is_same_v<Held, double>) {
            add(held);
          }
        },
        value);
    return key_;
  }

  // The display texts of one column's values so far, texts and other values (dates, numbers, flags)
  // apart. After its first kTrialRows values a column keeps new ones only while at most half of its
  // values were new.
  struct DisplayCache {
    static constexpr std::size_t kTrialRows = 64;
    std::unordered_map<std::string, std::string> of_texts;
    std::unordered_map<std::string, std::string> of_other_values;
    std::size_t looked_up = 0;
    std::size_t missed = 0;
    bool keeps() const { return looked_up <= kTrialRows || missed * 2 <= looked_up; }
  };

  std::span<const ListColumnChoice> columns_;
  const PeopleListRowsContext& context_;
  std::vector<Value (*)(const Person&)> getters_;
  std::string link_open_;  // up to the person's id
  std::string scratch_;
  std::string key_;
  std::vector<DisplayCache> display_cache_;
  std::vector<OptionalColumn> optional_;
  std::vector<std::size_t> optional_place_;  // by place in columns_, for the optional ones
  std::size_t rows_ = 0;
};

}  // namespace

std::string people_list_style(std::span<const ListColumnChoice> columns, bool class_column) {
  std::vector<std::string_view> shown;
  for (const ListColumnChoice& column : columns) {
    if (column.shown_by_default) shown.push_back(column.field);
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
                    "); --people-tracks: " + tracks + "; }</style>";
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
  rows.write_optional(out);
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
