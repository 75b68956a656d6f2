// The statistics page, GET /statistics: the year's headline figures, focus cards, eight bar charts and
// the grouping views of students and employees. The charts are SVG drawn here, and they and the views'
// tables are written as escaped markup that joins the rendered page once (html_rows.h); the template
// renders only the handful of figures around them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app/html_rows.h"
#include "app/app/page_request.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/core/percentage.h"
#include "app/core/unicode_text.h"
#include "app/statistics/statistics.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// A count with its thousands apart by a thin no-break space (U+202F), as Hungarian writes them: "5 000".
std::string count_text(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  std::string out = count < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202F";
    out += digits[i];
  }
  return out;
}

// At most `limit` characters of `text` (code points), with "…" when it was longer: a chart's label line
// has room for about this many before it meets the figures at its end.
std::string shortened(std::string_view text, std::size_t limit) {
  const std::string_view kept = utf8_prefix(text, limit);
  return kept.size() < text.size() ? std::string(kept) + "…" : std::string(text);
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_escaped_html(out, value);
  out += '"';
}

// ---- Charts ---------------------------------------------------------------------------------------------
// One SVG per chart, in a coordinate space 500 wide (about the width a chart gets on the office's laptop
// screen, so its text is drawn near its own size): per row a label line with the count and share at
// its right end, and under it the bar, as long against the track as the row's count is against the
// chart's largest. The bars take their colour from the chart's tone (statistics.css). The chart is one
// group for assistive technology, named by its title and described by every row in words; each row is
// a link of its own within it, reached by the keyboard and named by its row. (Drawn as one picture, the
// rows' links would sit inside an image and a screen reader could not reach them.)

constexpr int kChartWidth = 500;
constexpr int kRowHeight = 38;
constexpr std::size_t kLabelRoom = 44;

std::string row_figures(const ChartRow& row) {
  return count_text(row.count) + " · " + share_text(row.percentage);
}

void append_chart(std::string& out, const Chart& chart, std::size_t index) {
  const std::string id = "stat-chart-" + std::to_string(index);
  out += "<section class=\"card stat-chart\"";
  append_attribute(out, "data-tone", chart.tone);
  out += "><div class=\"card-header\"><div><h3 class=\"card-title\"";
  append_attribute(out, "id", id + "-title");
  out += '>';
  append_escaped_html(out, chart.title);
  out += "</h3><p class=\"card-subtitle\">";
  append_escaped_html(out, chart.subtitle);
  out += "</p></div><a class=\"btn btn-ghost btn-sm\"";
  append_attribute(out, "href", chart.href);
  out += ">Megnyitás</a></div><div class=\"card-body\">";

  if (chart.rows.empty()) {
    out += "<p class=\"stat-chart-empty\">Nincs adat</p></div></section>";
    return;
  }
  std::int64_t largest = 0;
  for (const ChartRow& row : chart.rows) largest = std::max(largest, row.count);
  std::string description;
  for (const ChartRow& row : chart.rows) {
    if (!description.empty()) description += "; ";
    description += row.label + ": " + count_text(row.count) + " (" + share_text(row.percentage) + ")";
  }
  const int height = static_cast<int>(chart.rows.size()) * kRowHeight;
  out += "<svg class=\"stat-chart-svg\" role=\"group\" viewBox=\"0 0 " + std::to_string(kChartWidth) + " " +
         std::to_string(height) + "\" preserveAspectRatio=\"xMinYMin meet\"";
  append_attribute(out, "aria-labelledby", id + "-title");
  append_attribute(out, "aria-describedby", id + "-desc");
  out += "><desc";
  append_attribute(out, "id", id + "-desc");
  out += '>';
  append_escaped_html(out, description);
  out += "</desc>";
  for (std::size_t i = 0; i < chart.rows.size(); ++i) {
    const ChartRow& row = chart.rows[i];
    const int top = static_cast<int>(i) * kRowHeight;
    // Rows with a count get at least a sliver, so a small group still shows beside a large one.
    const int bar =
        largest == 0 || row.count == 0 ? 0 : std::max(2, static_cast<int>(kChartWidth * row.count / largest));
    out += "<a class=\"stat-chart-row\"";
    append_attribute(out, "href", row.href);
    out += "><title>";
    append_escaped_html(out, row.label + ": " + row_figures(row));
    out += "</title><text class=\"stat-chart-label\" x=\"0\" y=\"" + std::to_string(top + 14) + "\">";
    append_escaped_html(out, shortened(row.label, kLabelRoom));
    out += "</text><text class=\"stat-chart-value\" x=\"" + std::to_string(kChartWidth) + "\" y=\"" +
           std::to_string(top + 14) + "\" text-anchor=\"end\">";
    append_escaped_html(out, row_figures(row));
    out += "</text><rect class=\"stat-chart-track\" x=\"0\" y=\"" + std::to_string(top + 20) + "\" width=\"" +
           std::to_string(kChartWidth) + "\" height=\"10\" rx=\"3\"/>";
    out += "<rect class=\"stat-chart-bar\" x=\"0\" y=\"" + std::to_string(top + 20) + "\" width=\"" +
           std::to_string(bar) + "\" height=\"10\" rx=\"3\"/></a>";
  }
  out += "</svg></div></section>";
}

std::string charts_markup(const StatisticsDashboard& dashboard) {
  std::string out;
  out.reserve(dashboard.charts.size() * 3000);
  for (std::size_t i = 0; i < dashboard.charts.size(); ++i) append_chart(out, dashboard.charts[i], i + 1);
  return out;
}

// ---- Grouping views -------------------------------------------------------------------------------------

std::string view_anchor(std::string_view entity, std::size_t index) {
  return std::string(entity == "students" ? "tanulo" : "alkalmazott") + "-" + std::to_string(index + 1);
}

void append_view(std::string& out, const GroupingView& view, std::size_t index) {
  out += "<section class=\"card stat-view\"";
  append_attribute(out, "id", view_anchor(view.entity, index));
  out += "><div class=\"card-header\"><h3 class=\"card-title\">";
  append_escaped_html(out, view.title);
  out += "</h3></div><div class=\"card-body is-flush\">";
  if (view.rows.empty()) {
    out += "<p class=\"stat-view-empty\">Nincs adat</p></div></section>";
    return;
  }
  out +=
      "<div class=\"table-wrap\"><table class=\"table stat-view-table\"><thead><tr><th "
      "scope=\"col\">Érték</th>"
      "<th scope=\"col\" class=\"num\">Fő</th><th scope=\"col\" class=\"num\">Arány</th></tr></thead><tbody>";
  HtmlRowWriter rows(out);
  const std::string list_path = "/" + view.entity;
  for (const GroupingRow& row : view.rows) {
    rows.open_row();
    if (const auto filters = view_row_filters(view, row)) {
      rows.cell_link(list_path + "?" + encode_query(*filters), row.label);
    } else {
      rows.open_cell(CellVisibility::shown, row.label == NO_DATA_LABEL ? "stat-view-missing" : "");
      rows.text(row.label);
      rows.close_cell();
    }
    rows.open_cell(CellVisibility::shown, "num");
    rows.text(count_text(row.count));
    rows.close_cell();
    // Fixed rows count people; their percentage is no share.
    rows.open_cell(CellVisibility::shown, "num");
    rows.text(view.is_fixed ? "–" : share_text(row.percentage));
    rows.close_cell();
    rows.close_row();
  }
  out += "</tbody></table></div></div></section>";
}

std::string views_markup(const StatisticsViews& views) {
  std::string out;
  out.reserve(16384);
  const auto group = [&](std::string_view heading, const std::vector<GroupingView>& list) {
    out += "<section class=\"stat-view-group\"><h2 class=\"stat-section-title\">";
    append_escaped_html(out, heading);
    out += "</h2><div class=\"stat-view-grid\">";
    for (std::size_t i = 0; i < list.size(); ++i) append_view(out, list[i], i);
    out += "</div></section>";
  };
  group("Tanulói bontások", views.student);
  group("Alkalmazotti bontások", views.employee);
  return out;
}

// ---- The page
// ----------------------------------------------------------------------------------------------

json analytics_view(const StatisticsDashboard& dashboard) {
  const StatisticsHero& hero = dashboard.hero;
  json figures = json::array();
  const std::pair<std::string_view, std::int64_t> kHero[] = {
      {"Tanulók", hero.students},         {"Aktív tanulók", hero.active_students},
      {"Alkalmazottak", hero.employees},  {"Aktív alkalmazottak", hero.active_employees},
      {"Sikeres importok", hero.imports}, {"Ellenőrzési találatok", hero.issues}};
  for (const auto& [label, value] : kHero)
    figures.push_back({{"label", label}, {"value", count_text(value)}});
  json cards = json::array();
  for (const FocusCard& card : dashboard.focus_cards) {
    cards.push_back({{"title", card.title},
                     {"value", count_text(card.value)},
                     {"unit", card.unit},
                     {"hint", card.hint},
                     {"href", card.href},
                     {"tone", card.tone}});
  }
  return {
      {"hero", {{"figures", std::move(figures)}, {"students", hero.students}, {"employees", hero.employees}}},
      {"focus_cards", std::move(cards)}};
}

json groups_view(const StatisticsViews& views) {
  const auto contents = [](const std::vector<GroupingView>& list) {
    json out = json::array();
    for (std::size_t i = 0; i < list.size(); ++i)
      out.push_back({{"title", list[i].title}, {"anchor", view_anchor(list[i].entity, i)}});
    return out;
  };
  return {{"student", contents(views.student)}, {"employee", contents(views.employee)}};
}

Response statistics(const Request& request, RequestContext& context) {
  // One read of the year serves both builders.
  const StatisticsData data = read_statistics_data(context.db());
  const StatisticsDashboard dashboard = statistics_dashboard(data);
  const StatisticsViews views = statistics_views(data);
  const json extra = {{"groups", groups_view(views)},
                      {"analytics", analytics_view(dashboard)},
                      {"rows_marker", kRowsMarker},
                      {"later_rows_marker", kLaterRowsMarker}};
  Response response = context.page(request, "statistics.html", "statistics", "Kimutatások", extra);
  insert_rows_markup(response.body, charts_markup(dashboard), views_markup(views));
  return response;
}

}  // namespace

void register_statistics_routes(RouteTable& table) { table.add(Method::get, "/statistics", statistics); }

}  // namespace dorvas
