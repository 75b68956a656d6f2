// The KIR-STAT preparation pages, GET /kirstat: the overview, the five preparation pages and the
// official-forms workspace ("adatlapok"). The module stays behind the deferred-module rule of the login
// guard; the handler runs only when that rule is lifted.
//
// The items of a page and the grid of a form table are written here as escaped markup that joins the
// rendered page once (html_rows.h): a grouped count can hold hundreds of values, and the renderer slows
// down with every value it is handed. The field details reach the page script as JSON inside the page,
// with "<", ">" and "&" written as \u escapes so that no value can close the script element.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app/display_json.h"
#include "app/app/html_rows.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/statistics/kirstat_forms.h"
#include "app/statistics/kirstat_overview.h"
#include "app/statistics/kirstat_pages.h"

namespace dorvas {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kOverviewKey = "overview";
constexpr std::string_view kFormsKey = "adatlapok";
constexpr std::string_view kScript = "js/kirstat.js";

// The colour family of an item status and of a form or cell state (components.css badges).
std::string_view status_tone(std::string_view status) {
  if (status == KIRSTAT_CALCULABLE) return "success";
  if (status == KIRSTAT_PARTLY_CALCULABLE) return "warning";
  if (status == KIRSTAT_MANUAL_CHECK) return "info";
  if (status == KIRSTAT_MISSING_EXPORT) return "danger";
  return "neutral";
}

std::string_view state_tone(std::string_view state) {
  if (state == "ready") return "success";
  if (state == "warning" || state == "attention") return "warning";
  if (state == "missing" || state == "error") return "danger";
  if (state == "manual") return "info";
  return "neutral";
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_escaped_html(out, value);
  out += '"';
}

void append_badge(std::string& out, std::string_view tone, std::string_view text) {
  out += "<span class=\"badge badge-";
  out += tone;
  out += "\">";
  append_escaped_html(out, text);
  out += "</span>";
}

// ---- A preparation page's items -------------------------------------------------------------------------

// Grouped counts as small bars, each as long against its track as its count against the largest.
void append_grouped(std::string& out, const std::vector<GroupingRow>& rows) {
  if (rows.empty()) {
    out += "<span class=\"kirstat-empty\">Nincs adat</span>";
    return;
  }
  std::int64_t largest = 0;
  for (const GroupingRow& row : rows) largest = std::max(largest, row.count);
  out += "<ul class=\"kirstat-bars\">";
  for (const GroupingRow& row : rows) {
    const std::int64_t width = largest == 0 ? 0 : row.count * 100 / largest;
    out += "<li class=\"kirstat-bar\"><span class=\"kirstat-bar-label\"";
    append_attribute(out, "title", row.label);
    out += '>';
    append_escaped_html(out, row.label);
    out += "</span><span class=\"kirstat-bar-track\"><span class=\"kirstat-bar-fill\" style=\"width: " +
           std::to_string(width) + "%\"></span></span><span class=\"kirstat-bar-count\">" +
           std::to_string(row.count) + "</span></li>";
  }
  out += "</ul>";
}

void append_value(std::string& out, const KirstatValue& value) {
  if (const auto* count = std::get_if<std::int64_t>(&value)) {
    out += "<span class=\"kirstat-count\">" + std::to_string(*count) + "</span>";
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    out += "<span class=\"kirstat-text\">";
    append_escaped_html(out, *text);
    out += "</span>";
  } else {
    append_grouped(out, std::get<std::vector<GroupingRow>>(value));
  }
}

std::string items_markup(const KirstatPage& page) {
  std::string out;
  out.reserve(4096 + page.items.size() * 1024);
  out +=
      "<div class=\"table-wrap\"><table class=\"table kirstat-items\"><thead><tr><th scope=\"col\">Kód</th>"
      "<th scope=\"col\">Megnevezés</th><th scope=\"col\">Érték</th><th scope=\"col\">Állapot</th>"
      "<th scope=\"col\">Forrás és magyarázat</th></tr></thead><tbody>";
  for (const KirstatItem& item : page.items) {
    out += "<tr><td class=\"kirstat-code\">";
    append_escaped_html(out, item.code);
    out += "</td><td><a class=\"cell-main\"";
    append_attribute(out, "href", item.url);
    out += '>';
    append_escaped_html(out, item.title);
    out += "</a></td><td class=\"kirstat-value\">";
    append_value(out, item.value);
    out += "</td><td>";
    append_badge(out, status_tone(item.status), item.status);
    out += "</td><td><span class=\"cell-sub\">";
    std::string fields;
    for (const std::string& field : item.source_fields) fields += (fields.empty() ? "" : ", ") + field;
    append_escaped_html(out, fields);
    out += "</span><p class=\"kirstat-explanation\">";
    append_escaped_html(out, item.explanation);
    out += "</p>";
    if (!item.missing_export.empty()) {
      out += "<p class=\"kirstat-missing-export\">Szükséges export: ";
      append_escaped_html(out, item.missing_export);
      out += "</p>";
    }
    out += "</td></tr>";
  }
  out += "</tbody></table></div>";
  return out;
}

// ---- The form table grid --------------------------------------------------------------------------------

// Every cell with a field can take the focus; the first of them is the one Tab reaches (roving tabindex,
// kirstat.js moves it with the arrow keys).
std::string grid_markup(const ojson& table) {
  std::string out;
  if (!table.value("available", false)) return out;
  out.reserve(4096 + table["rows"].size() * 1024);
  out += "<div class=\"table-wrap\"><table class=\"kirstat-grid\" role=\"grid\" data-kirstat-grid";
  append_attribute(out, "aria-label", table.value("title", ""));
  out += "><thead><tr><th scope=\"col\">Sor</th>";
  for (const ojson& column : table["columns"]) {
    out += "<th scope=\"col\">";
    append_escaped_html(out, column.value("label", ""));
    out += "<span class=\"kirstat-grid-code\">";
    append_escaped_html(out, column.value("code", ""));
    out += "</span></th>";
  }
  out += "</tr></thead><tbody>";
  bool first_focusable = true;
  for (const ojson& row : table["rows"]) {
    out += row.value("is_total", false) ? "<tr class=\"is-total\">" : "<tr>";
    out += "<th scope=\"row\">";
    append_escaped_html(out, row.value("label", ""));
    out += "<span class=\"kirstat-grid-code\">";
    append_escaped_html(out, row.value("code", ""));
    out += "</span></th>";
    for (const ojson& cell : row["cells"]) {
      const bool focusable = cell.value("focusable", false);
      const std::string state = cell.value("state", "");
      out += "<td role=\"gridcell\" class=\"kirstat-cell state-";
      append_escaped_html(out, state);
      out += '"';
      append_attribute(out, "data-cell", cell.value("cell_id", ""));
      append_attribute(out, "data-state", state);
      append_attribute(out, "title", cell.value("state_label", ""));
      if (focusable) {
        append_attribute(out, "data-field", cell.value("id", ""));
        out += first_focusable ? " tabindex=\"0\"" : " tabindex=\"-1\"";
        first_focusable = false;
      } else {
        out += " aria-disabled=\"true\"";
      }
      out += '>';
      append_escaped_html(out, cell.value("value", ""));
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table></div>";
  return out;
}

// JSON that may stand inside a script element: the only places "<", ">" and "&" can occur in dumped JSON
// are strings, where their \u escapes mean the same.
std::string script_safe_json(const ojson& value) {
  const std::string text = display_json(value);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string workspace_markup(const ojson& workspace) {
  const ojson& table = workspace["table"];
  std::string out = grid_markup(table);
  out += "<script type=\"application/json\" id=\"kirstat-details\">";
  out += script_safe_json(table.value("details", ojson::object()));
  out += "</script>";
  return out;
}

// ---- The page's view model ------------------------------------------------------------------------------

// The tab label of a page: its form code or short name, the title before the first " - ".
std::string tab_label(const KirstatPage& page) {
  const std::size_t split = page.title.find(" - ");
  return split == std::string::npos ? page.title : page.title.substr(0, split);
}

json tabs_view(const std::vector<KirstatPage>& pages, std::string_view selected_key) {
  json tabs = json::array();
  const auto tab = [&](std::string_view key, std::string label) {
    tabs.push_back({{"key", key},
                    {"label", std::move(label)},
                    {"href", "/kirstat?page=" + std::string(key)},
                    {"selected", key == selected_key}});
  };
  tab(kOverviewKey, "Áttekintés");
  for (const KirstatPage& page : pages) tab(page.key, tab_label(page));
  tab(kFormsKey, "Hivatalos adatlapok");
  return tabs;
}

json status_view(const ojson& counts) {
  json list = json::array();
  for (const auto& [status, count] : counts.items())
    list.push_back({{"label", status}, {"count", count}, {"tone", status_tone(status)}});
  return list;
}

// Tones for the states the template shows as badges.
void add_tones(ojson& records) {
  for (ojson& record : records) record["tone"] = state_tone(record.value("state", ""));
}

Response kirstat(const Request& request, RequestContext& context) {
  const std::string asked = request.query_param("page").value_or(std::string(kOverviewKey));
  Session& db = context.db();
  const std::vector<KirstatPage> pages = kirstat_pages(db);

  const KirstatPage* selected = &pages.front();
  for (const KirstatPage& page : pages)
    if (page.key == asked) selected = &page;
  const std::string selected_key = asked == kOverviewKey || asked == kFormsKey ? asked : selected->key;

  ojson status_counts = ojson::object();
  for (std::string_view status : KIRSTAT_ITEM_STATUSES) status_counts[std::string(status)] = 0;
  for (const KirstatItem& item : selected->items)
    if (status_counts.contains(item.status))
      status_counts[item.status] = status_counts[item.status].get<int>() + 1;

  ojson overview = kirstat_overview(db, pages);
  add_tones(overview["sources"]);
  add_tones(overview["form_groups"]);
  for (ojson& group : overview["form_groups"]) {
    const std::string state = group.value("state", "");
    group["state_label"] = state == "ready" ? "Kész" : state == "attention" ? "Részben kész" : "Hiányos";
  }
  ojson workspace = nullptr;
  std::string later_markup;
  if (selected_key == kFormsKey) {
    const KirstatPdfSource source{context.resources().kirstat_pdf_dir, context.resources().pdf_engine};
    workspace = kirstat_forms_workspace(db, source, pages, request.query_param("form").value_or(""),
                                        request.query_param("table").value_or(""));
    later_markup = workspace_markup(workspace);
    add_tones(workspace["forms"]);
    for (ojson& form : workspace["forms"]) {
      form["selected"] = form["code"] == workspace["selected_form"]["code"];
      add_tones(form["tables"]);
      for (ojson& table : form["tables"])
        table["selected"] =
            !workspace["selected_table"].is_null() && table["code"] == workspace["selected_table"]["code"];
    }
    workspace["selected_form"] = workspace["forms"][0];
    for (const ojson& form : workspace["forms"])
      if (form["selected"].get<bool>()) workspace["selected_form"] = form;
    // The grid and the details travel as markup; the template needs only the table's frame and checks.
    ojson& table = workspace["table"];
    table.erase("rows");
    table.erase("details");
    table.erase("fields");
    table["has_checks"] = !table["checks"].empty();
  }

  const bool is_item_page = selected_key != kOverviewKey && selected_key != kFormsKey;
  ojson extra = {
      {"pages", tabs_view(pages, selected_key)},
      {"selected_page",
       {{"key", selected->key},
        {"title", selected->title},
        {"pdf_pages", selected->pdf_pages},
        {"description", selected->description}}},
      {"selected_page_key", selected_key},
      {"is_overview", selected_key == kOverviewKey},
      {"is_item_page", is_item_page},
      {"is_forms", selected_key == kFormsKey},
      {"status_counts", status_view(status_counts)},
      {"overview", std::move(overview)},
      {"forms_workspace", std::move(workspace)},
      {"rows_marker", kRowsMarker},
      {"later_rows_marker", kLaterRowsMarker},
      {"page_scripts", ojson::array({ojson{{"src", kScript}}})},
  };
  Response response = context.page(request, "kirstat.html", "kirstat", "KIR-STAT", json(extra));
  insert_rows_markup(response.body, is_item_page ? items_markup(*selected) : std::string(), later_markup);
  return response;
}

}  // namespace

void register_kirstat_routes(RouteTable& table) { table.add(Method::get, "/kirstat", kirstat); }

}  // namespace dorvas
