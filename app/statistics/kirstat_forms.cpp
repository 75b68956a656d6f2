/*
 * Joins table geometries, calculated fields and preparation pages into the JSON of the forms
 * workspace. kirstat_forms_workspace loads them, has kirstat_official_forms build the form and
 * table records, picks one form and one table, and passes their codes to kirstat_table_layout,
 * which fills the grid and takes each field's detail from kirstat_field_detail. Fields are matched
 * to tables and cells by comparing code texts, so a field whose codes match nothing appears in no
 * table, though the summary still counts it. Table states rest on the stored calculation status
 * alone, while cells and details also look at whether a value is present.
 */
#include "app/statistics/kirstat_forms.h"

#include <cmath>
#include <map>
#include <string>

#include "app/statistics/kirstat_pdf_fields.h"
#include "app/statistics/kirstat_status.h"

namespace dorvas {
namespace {

using json = nlohmann::ordered_json;

// Changes only the letters a to z, whatever the locale, and leaves the bytes of accented UTF-8
// letters as they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A share as a whole percentage, an exact tie going to the even neighbour (nearbyint's default mode).
std::int64_t whole_percent(std::int64_t part, std::int64_t whole) {
  // Reached for a form without tables, where the division would have no meaning. Otherwise 1 of 8
  // is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38.
  if (whole == 0) return 0;
  return static_cast<std::int64_t>(
      std::nearbyint(static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

// Manual is left out, so a manual item table adds no warning to its form, and a manual field that
// has a value gets no entry among the checks.
bool needs_attention(KirstatState state) {
  return state == KirstatState::error || state == KirstatState::missing || state == KirstatState::warning;
}

std::string table_href(std::string_view form_code, std::string_view table_code) {
  return "/kirstat?page=adatlapok&form=" + std::string(form_code) + "&table=" + std::string(table_code);
}

// The state of a field in its cell and detail: an empty value is missing data unless it is to be checked.
KirstatState cell_state(const json& field) {
  // Every state other than warning, ready and error included, gives way to missing when the
  // display text is empty.
  const KirstatState state = _status_state(kirstat_record_text(field, "calculation_status"));
  if (kirstat_record_text(field, "display_value").empty() && state != KirstatState::warning)
    return KirstatState::missing;
  return state;
}

json table_record(std::string code, std::string title, KirstatState state, std::string status,
                  std::int64_t records, std::int64_t fields, std::int64_t warnings, bool implemented,
                  std::string_view form_code) {
  // Built before the record, because the initializer below moves `code` away.
  const std::string href = table_href(form_code, code);
  return {{"code", std::move(code)},     {"title", std::move(title)},  {"state", kirstat_state_name(state)},
          {"status", std::move(status)}, {"record_count", records},    {"field_count", fields},
          {"warning_count", warnings},   {"implemented", implemented}, {"href", href}};
}

// The order of the steps matters: mapped tables come first, page items second so that an item
// repeating a mapped code is dropped, and the form-level fallback last, since it applies only
// while the list is still empty.
json form_tables(const KirstatOfficialForm& form, const json& geometries, const json& fields,
                 const KirstatPage* page) {
  json tables = json::array();
  // Searches the list as it grows, so it finds mapped tables as well as items added earlier from
  // the same page.
  const auto has_table = [&](std::string_view code) {
    for (const json& table : tables)
      if (table["code"] == code) return true;
    return false;
  };
  // Only an object has table codes as its keys; items() on an array would hand out index numbers
  // instead.
  if (geometries.is_object()) {
    for (const auto& [code, geometry] : geometries.items()) {
      if (kirstat_record_text(geometry, "form_code") != form.code) continue;
      std::int64_t field_count = 0, warning = 0, missing = 0;
      for (const json& field : fields) {
        if (kirstat_record_text(field, "form_code") != form.code ||
            kirstat_record_text(field, "table_code") != code)
          continue;
        ++field_count;
        const KirstatState state = _status_state(kirstat_record_text(field, "calculation_status"));
        warning += state == KirstatState::warning ? 1 : 0;
        missing += state == KirstatState::missing ? 1 : 0;
      }
      // One missing field outranks any number of warnings: with 1 missing and 2 warning fields the
      // table is missing and its warning_count is 3. A geometry that no field belongs to is
      // manual.
      const KirstatState state = missing > 0       ? KirstatState::missing
                                 : warning > 0     ? KirstatState::warning
                                 : field_count > 0 ? KirstatState::ready
                                                   : KirstatState::manual;
      const json rows = geometry.value("rows", json::object());
      tables.push_back(table_record(code, code == "a01t01" ? std::string(KIRSTAT_TABLE_TITLE) : code, state,
                                    std::string(kirstat_state_label(state)),
                                    rows.is_object() ? static_cast<std::int64_t>(rows.size()) : 0,
                                    field_count, warning + missing, true, form.code));
    }
  }
  if (!page) return tables;
  for (const KirstatItem& item : page->items) {
    // Codes beginning with "OSA" are kept for the fallback below, which compares them with the
    // form's own code.
    if (item.code.empty() || has_table(item.code) || item.code.starts_with("OSA")) continue;
    const KirstatState folded = _status_state(item.status);
    // An item table therefore never counts as ready, and a form that has one cannot become ready.
    // With one ready mapped table and one such item the form stands at 50 percent.
    const KirstatState state = folded == KirstatState::ready ? KirstatState::manual : folded;
    tables.push_back(table_record(item.code, item.title, state, item.status, 0, 0,
                                  needs_attention(state) ? 1 : 0, false, form.code));
  }
  // Several forms share this page, so here the item's code decides which form it belongs to. The
  // fixed warning count of 1 makes the form's state warning, whatever the status of the item.
  if (tables.empty() && page->key == "hianyzo") {
    for (const KirstatItem& item : page->items) {
      if (ascii_upper(item.code) != form.code) continue;
      tables.push_back(table_record(std::string(form.code), item.title, _status_state(item.status),
                                    item.status, 0, 0, 1, false, form.code));
    }
  }
  return tables;
}

}  // namespace

json kirstat_official_forms(const json& geometries, const json& fields,
                            const std::vector<KirstatPage>& pages) {
  json forms = json::array();
  for (const KirstatOfficialForm& form : KIRSTAT_OFFICIAL_FORMS) {
    // Stays null when no page has the form's key, and form_tables then returns the mapped tables
    // alone. If a key occurs twice, the last page is used.
    const KirstatPage* page = nullptr;
    for (const KirstatPage& p : pages)
      if (p.key == form.page) page = &p;
    json tables = form_tables(form, geometries, fields, page);
    std::int64_t ready = 0, warnings = 0;
    bool any_implemented = false;
    for (const json& table : tables) {
      ready += table["state"] == "ready" ? 1 : 0;
      warnings += table["warning_count"].get<std::int64_t>();
      any_implemented = any_implemented || table["implemented"].get<bool>();
    }
    const auto count = static_cast<std::int64_t>(tables.size());
    // The test for count keeps a form without tables from passing as ready because 0 equals 0.
    KirstatState state = count > 0 && ready == count ? KirstatState::ready
                         : any_implemented           ? KirstatState::warning
                                                     : KirstatState::manual;
    // Overrides the choice above, so a form that has only item tables, one of them missing, shows
    // warning and not manual.
    if (warnings > 0) state = KirstatState::warning;
    std::string href = "/kirstat?page=adatlapok&form=" + std::string(form.code);
    // Links to the first table, and has to read its code before `tables` is moved into the record
    // below.
    if (count > 0) href += "&table=" + tables[0]["code"].get<std::string>();
    forms.push_back({{"code", form.code},
                     {"name", form.name},
                     {"state", kirstat_state_name(state)},
                     {"status", kirstat_state_label(state)},
                     {"completion", whole_percent(ready, count)},
                     {"table_count", count},
                     {"warning_count", warnings},
                     {"tables", std::move(tables)},
                     {"href", std::move(href)}});
  }
  return forms;
}

json kirstat_field_detail(const json& field) {
  // This state, with the empty-value rule applied, also decides manualEditable: a ready field
  // without a value turns missing and may be edited by hand, while one in warning may not.
  const KirstatState state = cell_state(field);
  const std::string value = kirstat_record_text(field, "display_value");
  std::string source;
  // Entries that are not texts are written as JSON, so "a" and 3 become "a, 3".
  for (const json& item : field.value("source_data", json::array())) {
    if (!source.empty()) source += ", ";
    source += item.is_string() ? item.get<std::string>() : item.dump();
  }
  const std::string calculation = kirstat_record_text(field, "explanation");
  return {{"id", kirstat_record_text(field, "id")},
          {"formCode", kirstat_record_text(field, "form_code")},
          {"tableCode", kirstat_record_text(field, "table_code")},
          {"rowCode", kirstat_record_text(field, "row_id")},
          {"columnCode", kirstat_record_text(field, "column_id")},
          {"fieldName", kirstat_record_text(field, "label")},
          {"rowLabel", kirstat_record_text(field, "row_label")},
          {"columnLabel", kirstat_record_text(field, "column_label")},
          {"value", value.empty() ? "üres" : value},
          {"state", kirstat_state_name(state)},
          {"stateLabel", kirstat_state_label(state)},
          {"source", source.empty() ? "Nincs megadott forrás" : source},
          {"sourceFields", field.value("source_fields", json::array())},
          {"calculation",
           calculation.empty() ? "Ehhez a mezőhöz még nincs részletes számítási leírás." : calculation},
          {"backgroundUrl", kirstat_record_text(field, "background_url")},
          {"manualEditable", state == KirstatState::manual || state == KirstatState::missing}};
}

json kirstat_table_layout(const json& geometries, const json& fields, std::string_view form_code,
                          std::string_view table_code) {
  const std::string code(table_code);
  // On a const json, operator[] requires the key to exist, so contains has to be asked before any
  // lookup. The reply has the same keys as the full layout, which lets a reader handle both alike.
  if (code.empty() || !geometries.is_object() || !geometries.contains(code) ||
      !geometries[code].is_object()) {
    return {{"available", false},      {"form_code", form_code},    {"table_code", code},
            {"title", code},           {"columns", json::array()},  {"rows", json::array()},
            {"fields", json::array()}, {"details", json::object()}, {"checks", json::array()}};
  }
  const json& geometry = geometries[code];
  // Both containers hold pointers into `fields`, which must stay unchanged while they are in use.
  // This list keeps every field of the table, so a field that lost its cell to a later one still
  // has its detail and its check.
  std::vector<const json*> table_fields;
  std::map<std::string, const json*> by_cell;  // the later of two fields on one cell wins
  for (const json& field : fields) {
    if (kirstat_record_text(field, "form_code") != form_code ||
        kirstat_record_text(field, "table_code") != code)
      continue;
    table_fields.push_back(&field);
    by_cell[kirstat_record_text(field, "row_id") + ":" + kirstat_record_text(field, "column_id")] = &field;
  }

  // Named copies, because items() only refers to the object it is called on, and value() returns a
  // temporary.
  const json geometry_rows = geometry.value("rows", json::object());
  const json geometry_columns = geometry.value("columns", json::object());
  json columns = json::array();
  if (geometry_columns.is_object()) {
    for (const auto& [column_code, column] : geometry_columns.items()) {
      const std::string label = kirstat_record_text(column, "label");
      columns.push_back({{"code", column_code}, {"label", label.empty() ? column_code : label}});
    }
  }
  json rows = json::array();
  if (geometry_rows.is_object()) {
    for (const auto& [row_code, row] : geometry_rows.items()) {
      json cells = json::array();
      // Going through the columns built above gives each row the same cells in the same order,
      // whether or not a field exists for them.
      for (const json& column : columns) {
        const std::string column_code = column["code"].get<std::string>();
        // Must be put together exactly like the keys of `by_cell`, or no field would be found.
        const std::string cell_id = row_code + ":" + column_code;
        const auto found = by_cell.find(cell_id);
        if (found == by_cell.end()) {
          // A placeholder keeps the grid rectangular. Its empty id and false focusable show that
          // there is no detail to open.
          cells.push_back({{"cell_id", cell_id},
                           {"column_code", column_code},
                           {"id", ""},
                           {"value", "—"},
                           {"state", kirstat_state_name(KirstatState::not_applicable)},
                           {"state_label", kirstat_state_label(KirstatState::not_applicable)},
                           {"focusable", false}});
          continue;
        }
        const KirstatState state = cell_state(*found->second);
        cells.push_back({{"cell_id", cell_id},
                         {"column_code", column_code},
                         {"id", kirstat_record_text(*found->second, "id")},
                         {"value", kirstat_record_text(*found->second, "display_value")},
                         {"state", kirstat_state_name(state)},
                         {"state_label", kirstat_state_label(state)},
                         {"focusable", true}});
      }
      const std::string label = kirstat_record_text(row, "label");
      // The total row is recognised by this one row code, whichever table is laid out.
      rows.push_back({{"code", row_code},
                      {"label", label.empty() ? row_code : label},
                      {"is_total", row_code == "s08"},
                      {"cells", std::move(cells)}});
    }
  }

  json details = json::object();
  json detail_list = json::array();
  json checks = json::array();
  for (const json* field : table_fields) {
    json detail = kirstat_field_detail(*field);
    const KirstatState state = cell_state(*field);
    // Uses the same state as the cell, so a ready field with an empty value is listed here as
    // well, as missing.
    if (needs_attention(state)) {
      checks.push_back(
          {{"severity", detail["stateLabel"]},
           {"field_id", detail["id"]},
           {"cell", kirstat_record_text(*field, "row_id") + " / " + kirstat_record_text(*field, "column_id")},
           {"title", detail["fieldName"]},
           {"description", "A mező ellenőrzést vagy kiegészítő adatforrást igényel."},
           {"action", "Mező kijelölése"}});
    }
    // Copied before the next line moves `detail` away. When an id repeats, the later detail
    // replaces the earlier one here, while the list keeps both.
    details[kirstat_record_text(*field, "id")] = detail;
    detail_list.push_back(std::move(detail));
  }
  return {{"available", true},
          {"form_code", form_code},
          {"table_code", code},
          {"title", KIRSTAT_TABLE_TITLE},
          {"columns", std::move(columns)},
          {"rows", std::move(rows)},
          {"fields", std::move(detail_list)},
          {"details", std::move(details)},
          {"checks", std::move(checks)}};
}

json kirstat_forms_workspace(Session& db, const KirstatPdfSource& source,
                             const std::vector<KirstatPage>& given, std::string_view form_code,
                             std::string_view table_code) {
  // `built` owns the pages made here and has to live as long as `pages`, which refers either to it
  // or to the caller's list without copying.
  const std::vector<KirstatPage> built = given.empty() ? kirstat_pages(db) : std::vector<KirstatPage>{};
  const std::vector<KirstatPage>& pages = given.empty() ? built : given;
  const json registry = read_kirstat_pdf_registry(source);
  const json geometries = registry.value("table_geometries", json::object());
  const json fields = resolved_kirstat_pdf_fields(db, source, "");
  json forms = kirstat_official_forms(geometries, fields, pages);

  const std::string asked_form = ascii_upper(form_code);
  // Index 0 is the answer for an empty or unknown code; it exists because the list of official
  // forms is a fixed, non-empty array.
  std::size_t selected = 0;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i]["code"] == asked_form) selected = i;
  const json& form = forms[selected];
  // Three choices in falling preference, each tried only while `table` is still null. The asked
  // code is looked for within the selected form alone, so a table code of another form drops to
  // the next choice.
  const json* table = nullptr;
  for (const json& t : form["tables"])
    if (!table && t["code"] == table_code) table = &t;
  for (const json& t : form["tables"])
    if (!table && t["implemented"].get<bool>()) table = &t;
  if (!table && !form["tables"].empty()) table = &form["tables"][0];
  // Left empty when the form has no table, which makes kirstat_table_layout answer with available
  // false. The code of an item table without a geometry leads to the same answer.
  const std::string selected_code = table ? (*table)["code"].get<std::string>() : "";

  // Warnings and missing count tables by their state, not by their warning_count, so a table with
  // three warning fields adds 1. An item table listed under several forms counts once for each of
  // them.
  std::int64_t completed = 0, auto_fields = 0, manual_fields = 0, warnings = 0, missing = 0;
  for (const json& f : forms) {
    completed += f["state"] == "ready" ? 1 : 0;
    for (const json& t : f["tables"]) {
      warnings += t["state"] == "warning" ? 1 : 0;
      missing += t["state"] == "missing" ? 1 : 0;
    }
  }
  for (const json& field : fields) {
    // Takes the stored status without the empty-value rule: a ready field with no value counts as
    // automatic here although its cell shows missing. Fields in error are in neither count.
    const KirstatState state = _status_state(kirstat_record_text(field, "calculation_status"));
    auto_fields += state == KirstatState::ready ? 1 : 0;
    manual_fields +=
        state == KirstatState::manual || state == KirstatState::missing || state == KirstatState::warning ? 1
                                                                                                          : 0;
  }

  json layout = kirstat_table_layout(geometries, fields, form["code"].get<std::string>(), selected_code);
  // Table and form are copied while `forms` still holds them; `form` and `table` point into it and
  // must not be read once it is moved below.
  json selected_table = table ? *table : json(nullptr);
  json selected_form = form;
  return {{"forms", std::move(forms)},
          {"selected_form", std::move(selected_form)},
          {"selected_table", std::move(selected_table)},
          {"table", std::move(layout)},
          {"summary",
           {{"relevant_forms", KIRSTAT_OFFICIAL_FORMS.size()},
            {"completed_forms", completed},
            {"auto_fields", auto_fields},
            {"manual_fields", manual_fields},
            {"warnings", warnings},
            {"missing", missing},
            {"errors", 0}}}};
}

}  // namespace dorvas
