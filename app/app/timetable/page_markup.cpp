#include "app/app/timetable/page_markup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/app/page_request.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

// Appends markup: tags as written, every value escaped.
class Html {
 public:
  explicit Html(std::string& out) : out_(out) {}

  Html& raw(std::string_view markup) {
    out_.append(markup);
    return *this;
  }
  Html& text(std::string_view text) {
    append_escaped_html(out_, text);
    return *this;
  }
  // ` name="value"`
  Html& attr(std::string_view name, std::string_view value) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    append_escaped_html(out_, value);
    out_.push_back('"');
    return *this;
  }
  Html& attr(std::string_view name, std::int64_t value) { return attr(name, std::to_string(value)); }
  Html& attr(std::string_view name, const std::optional<std::int64_t>& value) {
    return attr(name, value ? std::to_string(*value) : std::string());
  }
  // <tag class="css">text</tag>
  Html& element(std::string_view tag, std::string_view css, std::string_view content) {
    raw("<").raw(tag);
    if (!css.empty()) attr("class", css);
    raw(">").text(content).raw("</").raw(tag).raw(">");
    return *this;
  }

 private:
  std::string& out_;
};

// _teacher_color_style once per teacher name of a page: a thousand cards name a few dozen teachers, and
// the style normalises its name each time.
const std::string& teacher_style(std::string_view teacher) {
  thread_local std::unordered_map<std::string, std::string> styles;
  if (styles.size() > 4096) styles.clear();
  auto found = styles.find(std::string(teacher));
  if (found == styles.end())
    found = styles.emplace(std::string(teacher), _teacher_color_style(Value(std::string(teacher)))).first;
  return found->second;
}

// The card's colour: its class added to `css` when the page names colours by class (the style returned
// empty), else its style.
std::string_view colour_of_card(const CardMarks& marks, std::string& css, std::string_view teacher) {
  if (marks.colours == nullptr) return teacher_style(teacher);
  if (const std::string& name = marks.colours->of(teacher); !name.empty()) css.append(" ").append(name);
  return {};
}

std::string target_name_of(const TimetableLessonCard& card,
                           const std::map<std::int64_t, ScheduleTarget>& targets) {
  if (card.schedule_target_id) {
    if (const auto found = targets.find(card.id); found != targets.end()) return found->second.kreta_name;
  }
  return lesson_target_name(&card);
}

std::string week_modifier(std::string_view week_type) {
  if (week_type == week_types::WEEK_A) return " tt-card--week-a";
  if (week_type == week_types::WEEK_B) return " tt-card--week-b";
  if (week_type == week_types::BREAK) return " tt-card--break";
  return "";
}

std::string_view week_short(std::string_view week_type) {
  if (week_type == week_types::WEEK_A) return "A";
  if (week_type == week_types::WEEK_B) return "B";
  if (week_type == week_types::BREAK) return "Szünet";
  return "";
}

std::string editor_link(std::string_view view, std::string_view name, std::string_view highlight) {
  std::string href = "/timetable/editor?view=" + form_encode(view) + "&name=" + form_encode(name);
  if (!highlight.empty()) href += "&highlight_cards=" + form_encode(highlight);
  return href;
}

bool contains(const std::set<std::int64_t>* ids, std::int64_t id) {
  return ids != nullptr && ids->contains(id);
}

std::string card_classes(const CardMarks& marks, std::int64_t card_id, std::string_view week_type, bool half,
                         bool conflict_too) {
  std::string css = "tt-card tt-card--" + marks.density;
  if (conflict_too || contains(marks.conflict, card_id)) css += " tt-card--conflict";
  if (contains(marks.highlight, card_id)) css += " tt-card--highlight";
  if (half) css += " tt-card--half";
  css += week_modifier(week_type);
  return css;
}

// The lines of a card: subject first, then what the view does not already say.
void write_card_body(Html& html, std::string_view subject, const std::vector<std::string>& meta,
                     std::string_view week_type, std::string_view density) {
  html.element("span", "tt-card-subject", subject.empty() ? "Tantárgy nélkül" : subject);
  std::string line;
  for (const std::string& part : meta) {
    if (part.empty()) continue;
    if (!line.empty()) line += " · ";
    line += isolated_text(part);
  }
  if (!line.empty() && density != "compact") html.element("span", "tt-card-meta", line);
  if (const std::string_view mark = week_short(week_type); !mark.empty())
    html.element("span", "tt-card-week", mark);
}

void write_placed_card(Html& html, const PlacedLesson& lesson, const std::string& view,
                       const std::map<std::int64_t, ScheduleTarget>& targets, const CardMarks& marks) {
  const TimetableLessonCard& card = lesson.card;
  const TimetablePlacement& placement = lesson.placement;
  const std::string week_type = _effective_card_week_type(card, &placement);
  const bool half = card.weekly_weight < 1.0;
  html.raw("<div")
      .attr("class", card_classes(marks, card.id, week_type, half, false))
      .attr("data-card-id", card.id)
      .attr("data-placement-id", placement.id)
      .attr("data-week-type", week_type)
      .attr("data-target-id", card.schedule_target_id)
      .attr("data-teacher-id", card.teacher_id);
  const std::string& style = teacher_style(card.teacher_name);
  if (!style.empty()) html.attr("style", style);
  html.attr("title", isolated_text(card.subject_name) + " – " + isolated_text(card.teacher_name));
  html.raw(">");
  std::vector<std::string> meta;
  if (view != "teacher") meta.push_back(card.teacher_name);
  if (view != "class") meta.push_back(target_name_of(card, targets));
  if (view != "room") meta.push_back(placement.room_name.value_or(""));
  write_card_body(html, card.subject_name, meta, week_type, marks.density);
  html.raw("</div>");
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.append(separator);
    out += part;
  }
  return out;
}

template <class Item>
void write_overview_item(Html& html, const Item& item, const std::vector<std::string>& lines,
                         const CardMarks& marks) {
  std::string css = card_classes(marks, item.card_id, item.week_type, item.is_half, item.is_conflict);
  const std::string_view style = colour_of_card(marks, css, item.teacher_name);
  html.raw("<div")
      .attr("class", css)
      .attr("data-projection-id", item.projection_id)
      .attr("data-card-id", item.card_id)
      .attr("data-placement-id", item.placement_id)
      .attr("data-week-type", item.week_type)
      .attr("data-target-id", item.target_id)
      .attr("data-teacher-id", item.teacher_id);
  if (!style.empty()) html.attr("style", style);
  std::string title = item.full_label;
  if (!item.conflict_titles.empty()) title += " – " + joined(item.conflict_titles, ", ");
  html.attr("title", title).raw(">");
  std::vector<std::string> meta(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  write_card_body(html, lines.empty() ? item.subject_name : lines.front(), meta, item.week_type,
                  marks.density);
  html.raw("</div>");
}

// The corner header over the rows' names says, to a screen reader only, what the rows are; the rows'
// names show it to the eye.
void write_rows_corner(Html& html, std::string_view mode, std::string_view extra) {
  std::string_view what = "Osztály vagy csoport";
  if (mode == "teacher") what = "Tanár";
  if (mode == "room") what = "Helyiség";
  if (mode == "subject") what = "Tantárgy";
  html.raw("<th scope=\"col\"").raw(extra).raw(" class=\"tt-ov-head\"><span class=\"visually-hidden\">");
  html.text(what).raw("</span></th>");
}

// What a drop onto the row needs besides its key: the room of a room row and the teacher of a teacher row.
void write_row_context(Html& html, const OverviewRow& row) {
  if (row.room_name) html.attr("data-room-name", *row.room_name);
  if (row.teacher_id) html.attr("data-teacher-id", *row.teacher_id);
}

void write_row_head(Html& html, const OverviewRow& row) {
  html.raw("<th scope=\"row\" class=\"tt-ov-head\">");
  if (!row.editor_view.empty()) {
    html.raw("<a").attr("href", editor_link(row.editor_view, row.editor_name, ""));
    html.raw(">").text(row.name).raw("</a>");
  } else {
    html.text(row.name);
  }
  if (!row.subtitle.empty()) html.element("span", "tt-ov-sub", row.subtitle);
  html.raw("</th>");
}

template <class Cell>
void open_overview_cell(Html& html, const Cell& cell) {
  std::string css = "tt-ov-cell";
  if (cell.has_conflict) css += " has-conflict";
  if (cell.items.empty()) css += " is-empty";
  html.raw("<td")
      .attr("class", css)
      .attr("data-cell-id", cell.cell_id)
      .attr("data-row-id", cell.row_id)
      .attr("data-day", cell.day_key)
      .attr("data-period", cell.period_id)
      .raw(">");
}

}  // namespace

const std::string& CardColours::of(std::string_view teacher) {
  const std::string& style = teacher_style(teacher);
  if (style.empty()) return style;
  auto found = classes_.find(style);
  if (found == classes_.end()) {
    std::uint32_t hash = 2166136261u;
    for (const char c : style) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
    char name[16];
    std::snprintf(name, sizeof name, "tc%08x", static_cast<unsigned>(hash));
    found = classes_.emplace(style, name).first;
  }
  return found->second;
}

std::string CardColours::style_element() const {
  std::string out = "<style id=\"timetable-colours\">";
  for (const auto& [style, name] : classes_) {
    out.append(".").append(name).append("{");
    // The colours themselves rather than the custom properties the stylesheet reads: a thousand cards each
    // setting three inherited properties, which every line inside them carried along, were a fifth of the
    // page's style work. Only the card's own background and border are set here (the chip's colour is the
    // card table's, which keeps the style attribute); the clash and week rules outrank these classes.
    std::string_view rest = style;
    bool first = true;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      const std::string_view declaration = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t colon = declaration.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view property = declaration.substr(0, colon);
      std::string_view plain;
      if (property == "--teacher-card-bg") plain = "background-color";
      if (property == "--teacher-card-border") plain = "border-color";
      if (plain.empty()) continue;
      if (!first) out.push_back(';');
      first = false;
      out.append(plain).push_back(':');
      // Our own hsl() values; escaped all the same, they cannot end the element.
      append_escaped_html(out, declaration.substr(colon + 1));
    }
    out.append("}");
  }
  out.append("</style>");
  return out;
}

std::string script_json(std::string_view json_text) {
  // "<" appears in a JSON text only inside strings, where \u003c means the same.
  std::string out;
  out.reserve(json_text.size() + 16);
  for (const char c : json_text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void write_editor_grid(std::string& out, const std::vector<GridRow>& grid, const EditorGridHead& head,
                       const std::map<std::int64_t, ScheduleTarget>& targets, const CardMarks& marks) {
  Html html(out);
  const std::string row_id = grid.empty() || grid.front().cells.empty()
                                 ? editor_row_id(head.view, head.view_name)
                                 : grid.front().cells.front().row_id;
  html.raw("<table class=\"tt-grid\" id=\"timetable-grid\"")
      .attr("data-grid-row-id", row_id)
      .attr("data-view", head.view)
      .attr("data-view-name", head.view_name)
      .attr("data-week-type", head.week_type)
      .attr("data-valid-on", head.valid_on)
      .raw("><thead><tr><th scope=\"col\" class=\"tt-period-head\">Óra</th>");
  if (!grid.empty()) {
    for (const GridCell& cell : grid.front().cells)
      html.raw("<th scope=\"col\">").text(cell.day).raw("</th>");
  }
  html.raw("</tr></thead><tbody>");
  for (const GridRow& row : grid) {
    html.raw("<tr").attr("data-period", row.period).raw("><th scope=\"row\" class=\"tt-period-head\">");
    html.text(std::to_string(row.period) + ".").raw("</th>");
    for (const GridCell& cell : row.cells) {
      html.raw("<td")
          .attr("class", cell.items.empty() ? "tt-cell is-empty" : "tt-cell")
          .attr("data-cell-id", cell.cell_id)
          .attr("data-row-id", cell.row_id)
          .attr("data-day", cell.day)
          .attr("data-period", cell.period)
          .raw(">");
      for (const PlacedLesson& lesson : cell.items)
        write_placed_card(html, lesson, head.view, targets, marks);
      html.raw("</td>");
    }
    html.raw("</tr>");
  }
  html.raw("</tbody></table>");
}

void write_unplaced_panel(std::string& out, const UnplacedPanelData& data, const CardMarks& marks) {
  Html html(out);
  std::size_t listed = 0;
  for (const UnplacedGroup& group : data.groups) listed += group.cards == nullptr ? 0 : group.cards->size();
  // An empty panel says so (and what to do) before its empty sections, where it is read first.
  if (listed == 0) html.element("p", "tt-empty-note", data.empty_text);
  std::size_t shown = 0;
  for (const UnplacedGroup& group : data.groups) {
    if (group.cards == nullptr) continue;
    html.raw("<section class=\"tt-card-section\"").attr("data-section-key", group.key).raw(">");
    if (!group.title.empty()) {
      html.raw("<h3 class=\"tt-card-section-title\">").text(group.title);
      html.element("span", "badge", std::to_string(group.cards->size())).raw("</h3>");
    }
    html.raw("<div class=\"tt-card-list\">");
    bool later = false;
    for (const TimetableLessonCard& card : *group.cards) {
      const std::string week_type = _effective_card_week_type(card);
      BundleProjection bundle{1, true};
      if (data.bundles != nullptr) {
        if (const auto found = data.bundles->find(card.id); found != data.bundles->end())
          bundle = found->second;
      }
      std::string bundle_key;
      if (data.bundle_keys != nullptr) {
        if (const auto found = data.bundle_keys->find(card.id); found != data.bundle_keys->end())
          bundle_key = found->second;
      }
      if (!later && shown >= data.shown_at_once) {
        html.raw("<template data-later-cards>");
        later = true;
      }
      if (bundle.primary) ++shown;
      std::string css = card_classes(marks, card.id, week_type, card.weekly_weight < 1.0, false);
      const std::string_view style = colour_of_card(marks, css, card.teacher_name);
      html.raw("<div")
          .attr("class", css + " tt-card--unplaced")
          .raw(" draggable=\"true\"")
          .attr("data-card-id", card.id)
          .attr("data-bundle-key", bundle_key)
          .attr("data-bundle-count", bundle.count)
          .attr("data-bundle-primary", bundle.primary ? "1" : "0")
          .attr("data-section-key", group.key)
          .attr("data-week-type", week_type)
          .attr("data-target-id", card.schedule_target_id)
          .attr("data-teacher-id", card.teacher_id);
      if (data.compatibility != nullptr) {
        const auto found = data.compatibility->find(card.id);
        html.attr("data-compatible-rows",
                  found == data.compatibility->end() ? std::string() : joined(found->second, " "));
      }
      if (!style.empty()) html.attr("style", style);
      if (!bundle.primary) html.raw(" hidden");
      html.raw(">");
      const std::string target =
          data.targets ? target_name_of(card, *data.targets) : lesson_target_name(&card);
      write_card_body(html, card.subject_name, {card.teacher_name, target}, week_type, marks.density);
      if (bundle.count > 1) html.element("span", "tt-card-count", "×" + std::to_string(bundle.count));
      html.raw("</div>");
    }
    if (later) html.raw("</template>");
    html.raw("</div></section>");
  }
}

void write_daily_overview(std::string& out, const DailyOverview& overview, const CardMarks& marks) {
  Html html(out);
  html.raw("<table class=\"tt-overview tt-overview--day\" id=\"timetable-overview\"")
      .attr("data-mode", overview.mode)
      .attr("data-day", overview.day)
      .attr("data-week-type", overview.week_type)
      .attr("data-valid-on", overview.valid_on)
      .raw("><thead><tr>");
  write_rows_corner(html, overview.mode, "");
  for (const std::int64_t period : overview.periods)
    html.raw("<th scope=\"col\">").text(std::to_string(period) + ". óra").raw("</th>");
  html.raw("</tr></thead><tbody>");
  for (const DailyOverviewRow& row : overview.rows) {
    html.raw("<tr class=\"tt-ov-row\"").attr("data-row-key", row.key).attr("data-row-id", row.key);
    write_row_context(html, row);
    html.raw(">");
    write_row_head(html, row);
    for (const std::int64_t period : overview.periods) {
      const auto found = row.cells.find(period);
      if (found == row.cells.end()) {
        html.raw("<td class=\"tt-ov-cell is-empty\"></td>");
        continue;
      }
      const DailyOverviewCell& cell = found->second;
      open_overview_cell(html, cell);
      for (const DailyOverviewItem& item : cell.items)
        write_overview_item(html, item, {item.primary, item.secondary, item.tertiary}, marks);
      html.raw("</td>");
    }
    html.raw("</tr>");
  }
  html.raw("</tbody></table>");
}

namespace {

// The width of a line of a card in ems of the card's type, roughly as a sans-serif font sets it: only to
// tell a column's widest cards from the narrow ones, never to size anything.
double line_width_estimate(std::string_view text) {
  // In tenths of an em, by ASCII letter; an accented letter counts 6.
  static const std::array<std::uint8_t, 128> tenths = [] {
    std::array<std::uint8_t, 128> table{};
    table.fill(6);
    for (const char narrow : std::string_view("fijlrtI.,:;'!|()[]-/ "))
      table[static_cast<unsigned char>(narrow)] = 3;
    for (char upper = 'A'; upper <= 'Z'; ++upper) table[static_cast<unsigned char>(upper)] = 7;
    for (const char wide : std::string_view("mwMW")) table[static_cast<unsigned char>(wide)] = 9;
    table['I'] = 3;
    return table;
  }();
  int width = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a later byte of a letter already counted
    width += byte < 0x80 ? tenths[byte] : 6;
  }
  return width / 10.0;
}

// A card's own width in the same ems: its longest line, and the room for the corner mark of a card of one
// week or of the break.
double card_width_estimate(const WeeklyOverviewItem& item, bool compact) {
  double width = line_width_estimate(item.compact_primary) * 1.05;  // the subject is set semibold
  if (!compact) width = std::max(width, line_width_estimate(item.compact_secondary));
  if (!week_short(item.week_type).empty()) width += 0.7;
  return width;
}

}  // namespace

LaterCells later_cells(const WeeklyOverview& overview, bool compact, std::string_view density) {
  LaterCells result;
  result.later.resize(overview.rows.size());
  result.lines.assign(overview.rows.size(), 0);
  result.first_later_row = overview.rows.size();
  // A detailed card wraps its lines: its height is not known before it is laid out.
  if (density == "detailed") return result;
  // The grid's scrolling part is at most a screen less the page's head: rows of this many card lines
  // fill it on a large screen.
  const int first_screen_lines = compact ? 32 : 20;
  const std::size_t columns = overview.days.size() * overview.periods.size();
  std::vector<double> widest(columns, 0);
  for (const WeeklyOverviewRow& row : overview.rows) {
    std::size_t column = 0;
    for (const WeeklyDayCells& day : row.day_cells) {
      for (const WeeklyOverviewCell& cell : day.cells) {
        for (const WeeklyOverviewItem& item : cell.items)
          if (column < columns) widest[column] = std::max(widest[column], card_width_estimate(item, compact));
        ++column;
      }
    }
  }
  // Cards of the same lines and week are as wide as one another.
  using Shape = std::tuple<std::string_view, std::string_view, std::string_view>;
  const auto shape_of = [compact](const WeeklyOverviewItem& item) {
    return Shape(item.week_type, item.compact_primary, compact ? std::string_view() : item.compact_secondary);
  };
  std::vector<std::set<Shape>> drawn(columns);  // the shapes of the cards drawn at once, by column
  int lines_above = 0;
  std::size_t with_lessons = 0;
  std::size_t waiting = 0;
  for (std::size_t r = 0; r < overview.rows.size(); ++r) {
    const WeeklyOverviewRow& row = overview.rows[r];
    const bool first_screen = lines_above < first_screen_lines;
    if (!first_screen) result.first_later_row = std::min(result.first_later_row, r);
    int row_lines = 1;
    bool any_later = false;
    std::size_t column = 0;
    for (std::size_t d = 0; d < row.day_cells.size(); ++d) {
      for (const WeeklyOverviewCell& cell : row.day_cells[d].cells) {
        row_lines = std::max(row_lines, static_cast<int>(cell.items.size()));
        bool later = !cell.items.empty() && (!first_screen || d > 0) && column < columns;
        // A column's widest cards are drawn at once wherever they are, one of each shape: they set the
        // column's width, which then stays when the other cells are drawn.
        if (later) {
          later = std::none_of(cell.items.begin(), cell.items.end(), [&](const WeeklyOverviewItem& item) {
            return card_width_estimate(item, compact) >= 0.85 * widest[column] &&
                   !drawn[column].contains(shape_of(item));
          });
        }
        if (!later && column < columns) {
          for (const WeeklyOverviewItem& item : cell.items) drawn[column].insert(shape_of(item));
        }
        result.later[r].push_back(later);
        any_later = any_later || later;
        with_lessons += cell.items.empty() ? 0 : 1;
        waiting += later ? 1 : 0;
        ++column;
      }
    }
    if (any_later) result.lines[r] = row_lines;
    lines_above += row_lines;
  }
  // A grid whose cards are drawn at once but for a few (a column's widest lines, the three days' second
  // line, are mostly different) saves less than drawing the few later costs.
  if (waiting * 4 < with_lessons)
    return LaterCells{std::vector<std::vector<bool>>(overview.rows.size()),
                      std::vector<int>(overview.rows.size(), 0), overview.rows.size()};
  return result;
}

void write_weekly_overview(std::string& out, const WeeklyOverview& overview, bool compact,
                           const CardMarks& marks) {
  Html html(out);
  out.reserve(out.size() + 4096 + 48 * overview.rows.size() * overview.days.size() * overview.periods.size() +
              220 * static_cast<std::size_t>(std::max<std::int64_t>(overview.visible_lesson_count, 0)));
  html.raw("<table")
      .attr("class", compact ? "tt-overview tt-overview--week" : "tt-overview tt-overview--three")
      .raw(" id=\"timetable-overview\"")
      .attr("data-mode", overview.mode)
      .attr("data-week-type", overview.week_type)
      .attr("data-valid-on", overview.valid_on)
      .attr("data-density", marks.density)
      .raw("><thead><tr>");
  write_rows_corner(html, overview.mode, " rowspan=\"2\"");
  for (const std::string& day : overview.days) {
    html.raw("<th scope=\"colgroup\" class=\"tt-ov-day\"")
        .attr("colspan", static_cast<std::int64_t>(overview.periods.size()))
        .attr("data-day", day)
        .raw(">")
        .text(day)
        .raw("</th>");
  }
  html.raw("</tr><tr>");
  for (std::size_t d = 0; d < overview.days.size(); ++d) {
    for (const std::int64_t period : overview.periods) {
      html.raw("<th scope=\"col\" class=\"tt-ov-period\"")
          .attr("data-period", period)
          .raw(">")
          .text(std::to_string(period))
          .raw("</th>");
    }
  }
  html.raw("</tr></thead><tbody>");
  // A cell carries only its identity: its row, day and period are those of its row and its columns, which
  // the page script reads from there (overview.js); a thousand cells said them again. A lesson carries its
  // card and placement (what the scripts read on it), and the whole week, whose style hides the line under
  // the subject, gets none.
  // Rows below the first screen and the other days of the rows on it wait (hidden="until-found", drawn by
  // overview.js as the grid scrolls near them): the first frame styles, lays
  // out and paints a screenful instead of the whole week, and the browser's find-in-page still finds and
  // shows what a waiting cell holds. A waiting row keeps its height from its most cards in one cell.
  const LaterCells waiting = later_cells(overview, compact, marks.density);
  const auto write_card = [&](const WeeklyOverviewItem& item, bool copy) {
    std::string css = card_classes(marks, item.card_id, item.week_type, item.is_half, item.is_conflict);
    html.raw("<div");
    if (copy) {
      html.attr("class", css).raw(">");
    } else {
      const std::string_view style = colour_of_card(marks, css, item.teacher_name);
      html.attr("class", css).attr("data-card-id", item.card_id).attr("data-placement-id", item.placement_id);
      if (!style.empty()) html.attr("style", style);
      std::string title = item.full_label;
      if (!item.conflict_titles.empty()) title += " – " + joined(item.conflict_titles, ", ");
      html.attr("title", title).raw(">");
    }
    std::vector<std::string> meta;
    if (!compact) meta.push_back(item.compact_secondary);
    write_card_body(html, item.compact_primary, meta, item.week_type, marks.density);
    html.raw("</div>");
  };
  // The collapsed row that holds the columns' widths for the rows drawn later: per column the cards of
  // those rows that are drawn at once (its widest), without what makes them lessons (no identity, title or
  // colour), hidden from assistive technology. Neither find-in-page nor the page scripts see it.
  const auto write_sizer_row = [&] {
    const std::size_t columns = overview.days.size() * overview.periods.size();
    std::vector<std::vector<const WeeklyOverviewItem*>> copies(columns);
    for (std::size_t r = waiting.first_later_row; r < overview.rows.size(); ++r) {
      std::size_t column = 0;
      for (const WeeklyDayCells& day : overview.rows[r].day_cells) {
        for (const WeeklyOverviewCell& cell : day.cells) {
          if (column < columns && !waiting.later[r][column])
            for (const WeeklyOverviewItem& item : cell.items) copies[column].push_back(&item);
          ++column;
        }
      }
    }
    html.raw("<tr class=\"tt-ov-sizer\" aria-hidden=\"true\"><td></td>");
    for (const std::vector<const WeeklyOverviewItem*>& cards : copies) {
      html.raw("<td>");
      for (const WeeklyOverviewItem* item : cards) write_card(*item, true);
      html.raw("</td>");
    }
    html.raw("</tr>");
  };
  for (std::size_t r = 0; r < overview.rows.size(); ++r) {
    if (r == waiting.first_later_row) {
      write_sizer_row();
      html.raw("</tbody><tbody class=\"tt-ov-later\" hidden>");
    }
    const WeeklyOverviewRow& row = overview.rows[r];
    html.raw("<tr class=\"tt-ov-row\"").attr("data-row-key", row.key).attr("data-row-id", row.key);
    write_row_context(html, row);
    if (waiting.lines[r] > 0) html.attr("style", "--tt-ov-lines:" + std::to_string(waiting.lines[r]));
    html.raw(">");
    write_row_head(html, row);
    std::size_t column = 0;
    for (const WeeklyDayCells& day : row.day_cells) {
      for (const WeeklyOverviewCell& cell : day.cells) {
        const bool later = column < waiting.later[r].size() && waiting.later[r][column];
        ++column;
        html.raw("<td");
        if (cell.has_conflict) html.raw(" class=\"has-conflict\"");
        if (later) html.raw(" hidden=\"until-found\"");
        html.attr("data-cell-id", cell.cell_id).raw(">");
        for (const WeeklyOverviewItem& item : cell.items) write_card(item, false);
        html.raw("</td>");
      }
    }
    html.raw("</tr>");
  }
  html.raw("</tbody></table>");
}

void write_card_table_rows(std::string& out, std::span<const LessonCardTableRow> rows) {
  Html html(out);
  out.reserve(out.size() + rows.size() * 700);
  for (const LessonCardTableRow& row : rows) {
    html.raw("<tr")
        .attr("data-card-id", row.id)
        .attr("data-placement-id",
              row.placement ? std::optional<std::int64_t>(row.placement->id) : std::nullopt)
        .raw(">");
    html.raw("<td><span class=\"tt-chip\"");
    const std::string& style = teacher_style(row.teacher_name);
    if (!style.empty()) html.attr("style", style);
    html.raw(">").text(row.teacher_name.empty() ? "Nincs tanár" : row.teacher_name).raw("</span></td>");
    html.element("td", "", row.subject_name);
    html.raw("<td>").text(row.target_name);
    if (!row.linked_class_names.empty())
      html.element("span", "tt-muted", " (" + joined(row.linked_class_names, ", ") + ")");
    html.raw("</td>");
    std::string week_css = "tt-week";
    if (row.week_type == week_types::WEEK_A) week_css += " tt-week--a";
    if (row.week_type == week_types::WEEK_B) week_css += " tt-week--b";
    if (row.week_type == week_types::BREAK) week_css += " tt-week--break";
    html.raw("<td>").raw("<span").attr("class", week_css).raw(">");
    html.text(row.week_type).raw("</span></td>");
    html.raw("<td>");
    if (row.placed) {
      html.text(row.day + " " + (row.period ? std::to_string(*row.period) + ". óra" : std::string()));
      if (!row.room_name.empty()) html.element("span", "tt-muted", " · " + row.room_name);
    } else if (row.placement) {
      html.element("span", "badge badge-warning", "Nem megjeleníthető");
    } else {
      html.element("span", "badge", "Elhelyezetlen");
    }
    html.raw("</td><td>");
    if (row.conflict_count > 0) {
      // The card's own problems on the checks page, whose review buttons come back here.
      html.raw("<a class=\"badge badge-danger\"");
      html.attr("href",
                "/timetable/conflicts?card_id=" + std::to_string(row.id) + "&from=cards#conflict-details");
      if (row.primary_issue) html.attr("title", row.primary_issue->conflict.title);
      html.raw(">").text(std::to_string(row.conflict_count) + " probléma").raw("</a>");
    } else if (row.reviewed_issue_count > 0) {
      html.element("span", "badge badge-info", "Átnézve");
    } else if (row.unclassified) {
      html.element("span", "badge badge-warning", "Besorolatlan");
    } else {
      html.element("span", "badge badge-success", "Rendben");
    }
    html.raw("</td><td class=\"tt-actions\"><a class=\"btn btn-ghost btn-sm\"");
    if (row.placed && row.target_type == "class") {
      html.attr("href", editor_link("class", row.target_name, std::to_string(row.id)));
    } else {
      html.attr("href", editor_link("teacher", row.teacher_name, std::to_string(row.id)));
    }
    html.raw(">Szerkesztőben</a>");
    for (const auto& [action, label] :
         {std::pair{"data-card-edit", "Szerkesztés"}, std::pair{"data-card-duplicate", "Másolat"},
          std::pair{"data-card-delete", "Törlés"}}) {
      html.raw("<button type=\"button\" class=\"btn btn-ghost btn-sm\" ")
          .raw(action)
          .attr("data-card-id", row.id);
      html.raw(">").text(label).raw("</button>");
    }
    html.raw("</td></tr>");
  }
}

void write_print_sheets(std::string& out, const std::vector<PrintPage>& pages, const PrintHeading& heading,
                        const std::vector<std::string>& days, std::string_view week_label,
                        std::string_view valid_on) {
  Html html(out);
  std::vector<std::string> school_line;
  if (!heading.school.empty()) school_line.push_back(heading.school);
  if (!heading.school_year.empty()) school_line.push_back(heading.school_year + " tanév");
  for (const PrintPage& page : pages) {
    html.raw("<section class=\"tt-print-sheet\"").attr("data-print-name", page.name).raw(">");
    html.raw("<header class=\"tt-print-head\"><div><h2>").text(page.title).raw("</h2>");
    if (!school_line.empty()) html.element("p", "tt-print-school", joined(school_line, " · "));
    html.raw("</div><p>");
    html.text(std::string(week_label));
    if (!valid_on.empty()) html.text(" · érvényes: " + std::string(valid_on));
    html.text(" · heti óraszám: " + page.lesson_count_label).raw("</p></header>");
    html.raw(
        "<table class=\"tt-print-grid\"><thead><tr><th scope=\"col\"><span "
        "class=\"visually-hidden\">Óra</span></th>");
    for (const std::string& day : days) html.raw("<th scope=\"col\">").text(day).raw("</th>");
    html.raw("</tr></thead><tbody>");
    for (const std::int64_t period : page.periods) {
      html.raw("<tr><th scope=\"row\">").text(std::to_string(period) + ".").raw("</th>");
      for (const std::string& day : days) {
        html.raw("<td>");
        const auto by_day = page.slots.find(day);
        if (by_day != page.slots.end()) {
          const auto lessons = by_day->second.find(period);
          if (lessons != by_day->second.end()) {
            for (const PrintLesson& lesson : lessons->second) {
              std::string css = "tt-print-lesson";
              if (lesson.is_group) css += " is-group";
              css += week_modifier(lesson.week_type);
              html.raw("<div").attr("class", css).attr("data-card-id", lesson.card_id);
              html.attr("data-placement-id", lesson.placement_id).raw(">");
              html.element("strong", "", lesson.main_line);
              html.element("span", "", lesson.secondary_line);
              std::vector<std::string> extra;
              if (lesson.show_target) extra.push_back(lesson.target);
              if (!lesson.room.empty()) extra.push_back(lesson.room);
              if (const std::string_view mark = week_short(lesson.week_type); !mark.empty())
                extra.emplace_back(mark);
              if (!extra.empty()) html.element("small", "", joined(extra, " · "));
              html.raw("</div>");
            }
          }
        }
        html.raw("</td>");
      }
      html.raw("</tr>");
    }
    html.raw("</tbody></table></section>");
  }
}

}  // namespace dorvas
