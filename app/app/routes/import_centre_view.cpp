/*
 * Turns the state of sources, import batches and file previews into the JSON that the import
 * centre and datastore pages hand to their templates. The routes call one builder per page
 * section, and the builders share the small conversions for cards, batches, dates and importance.
 * Those that need stored data take the session and read through it, while the rest work only on
 * the values passed in. Absent values are settled here as null or an empty string, and several
 * conditions are worked out as ready-made booleans. The JSON keys are the contract with the page,
 * and the import centre route also reads or adds some of them after the builders have run.
 */
#include "app/app/routes/import_centre_view.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/db/settings.h"
#include "app/importers/catalogue_state.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/source_queries.h"
#include "app/models/import_catalogue.h"
#include "app/models/kir_columns.h"
#include "app/services/people/source_context.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// The web address of the registry's personal-records service in the KIR cards' download hints.
constexpr std::string_view kKirAddressSetting = "kir_personal_records_url";
// Handed to get_setting as the fallback for the address setting, so the download hints have an
// address to show without a configured one.
constexpr std::string_view kKirAddressDefault = "https://www.kir.hu/";

// A key counts as KIR exactly when parse_kind_key finds a kind for it, the same test the upload
// route uses to choose its validation.
bool is_kir_key(std::string_view key) { return parse_kind_key(key).has_value(); }

// A missing time becomes an empty string rather than null, so the page can print the field without
// testing it first.
std::string display_datetime(const std::optional<DateTime>& value) {
  return value ? _format_datetime(Value(*value)) : std::string();
}

// Starting from an explicit array makes an empty span come out as [] and not null. Each text is
// copied into the JSON, so the result does not depend on the lifetime of the views.
json text_list(std::span<const std::string_view> texts) {
  json list = json::array();
  for (const std::string_view text : texts) list.push_back(text);
  return list;
}

// A card during the ordering of one group. The state pointer borrows from that group's cards, so a
// PlacedCard must not outlive the loop pass that created it. The source order is the card's
// position among the implemented cards of the group.
struct PlacedCard {
  const ImportCardState* state;
  std::size_t source_order;
  ImportCardImportance importance;
};

// `_order_import_cards` for the open list: required 0, recommended 1, a failed latest attempt 2 whatever
// the importance, all others 3; then the position in the group.
int open_card_priority(const PlacedCard& card) {
  // The error test has to come first: a required card whose latest attempt failed gets 2 instead
  // of 0, and so falls behind the recommended cards but stays ahead of the optional ones.
  if (card.state->has_error) return 2;
  if (card.importance.type == "required") return 0;
  if (card.importance.type == "recommended") return 1;
  return 3;
}

// Needs state.card to be set, as it is dereferenced unchecked. The raw importance text goes out
// beside the type and label derived from it. Deletion is offered for a card with an active source
// and also for one that has only an attempt on record. The import centre route finds a card by its
// "key" when it attaches a message to it.
json card_view(const PlacedCard& placed, std::string_view preview_type) {
  const ImportCardState& state = *placed.state;
  const ImportCard& card = *state.card;
  return {{"key", card.key},
          {"name", card.name},
          {"group", card.group},
          {"importance", card.importance},
          {"importance_type", placed.importance.type},
          {"importance_label", placed.importance.label},
          {"source_order", placed.source_order},
          {"implemented", card.implemented},
          {"is_kir", is_kir_key(card.key)},
          {"modules", text_list(card.modules)},
          {"fields", text_list(card.fields)},
          {"checks", text_list(card.checks)},
          {"download", card.download},
          {"usage", card.usage},
          {"batch", import_batch_view(state.batch)},
          {"latest_attempt", import_batch_view(state.latest_attempt)},
          {"has_active_source", state.active_source.has_value()},
          {"can_delete", state.active_source.has_value() || state.latest_attempt.has_value()},
          {"current_status", state.current_status},
          {"last_import_at", display_datetime(state.last_import_at)},
          {"imported_count", state.imported_count},
          {"row_count", state.row_count},
          {"is_done", state.is_done},
          {"has_error", state.has_error},
          {"is_previewed", card.key == preview_type}};
}

std::string cell_text(const Value& value) { return _field_value(value); }

}  // namespace

// An absent class average is sent as an empty string, which keeps it distinct from a real average
// of 0. The two flags follow their counts: 3 critical issues give has_critical_issues true, 0
// gives false.
json dashboard_counts_view(const DashboardCounts& counts) {
  return {{"students", counts.students},
          {"employees", counts.employees},
          {"classes", counts.classes},
          {"groups", counts.groups},
          {"class_average_size", counts.class_average_size ? json(*counts.class_average_size) : json("")},
          {"group_type_count", counts.group_type_count},
          {"pedagogues", counts.pedagogues},
          {"noks", counts.noks},
          {"other_employees", counts.other_employees},
          {"timetable_assignments", counts.timetable_assignments},
          {"timetable_export_status", counts.timetable_export_status},
          {"timetable_export_hint", counts.timetable_export_hint},
          {"active_students", counts.active_students},
          {"active_employees", counts.active_employees},
          {"sni", counts.sni},
          {"btmn", counts.btmn},
          {"individual_work_schedule", counts.individual_work_schedule},
          {"guest_students", counts.guest_students},
          {"leaders", counts.leaders},
          {"deputy_leaders", counts.deputy_leaders},
          {"part_time_employees", counts.part_time_employees},
          {"critical_issues", counts.critical_issues},
          {"has_critical_issues", counts.critical_issues > 0},
          {"warnings", counts.warnings},
          {"has_warnings", counts.warnings > 0},
          {"last_import", import_batch_view(counts.last_import)}};
}

// No batch gives JSON null, so the page has to test the value before reading its fields. Callers
// holding a plain ImportBatch, such as the datastore route, can pass it directly because it
// converts to the optional.
json import_batch_view(const std::optional<ImportBatch>& batch) {
  if (!batch) return nullptr;
  return {{"id", batch->id},
          {"export_type", batch->export_type},
          {"source_label", source_key_label(batch->export_type)},
          {"filename", batch->filename},
          {"status", batch->status},
          {"is_success", is_successful_import(*batch)},
          {"row_count", batch->row_count},
          {"imported_count", batch->imported_count},
          {"skipped_count", batch->skipped_count},
          {"warning_count", batch->warning_count},
          {"error_count", batch->error_count},
          {"created_at", display_datetime(batch->created_at)}};
}

// Classifies the free importance text by a fragment of it: "Kötelező" contains "telez" and becomes
// required, "Opcionális" contains "opcion" and becomes optional. Everything else is recommended
// but keeps its own wording as the label, and only an empty text gets the label "Ajánlott". A text
// holding both fragments counts as required, since that test runs first.
ImportCardImportance import_card_importance(std::string_view importance) {
  std::string lowered(importance);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of accented UTF-8 letters can be as plain char. The fragments searched for below are
  // pure ASCII, so they match whatever the case of the accented letters around them.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered.find("telez") != std::string::npos) return {"required", "Kötelező"};
  if (lowered.find("opcion") != std::string::npos) return {"optional", "Opcionális"};
  return {"recommended", importance.empty() ? std::string("Ajánlott") : std::string(importance)};
}

// Splits the implemented cards of each group into open and done. Open cards are sorted by
// priority, done cards keep the order of the group. The preview type only marks the matching card
// as previewed and does not affect the order.
json import_center_groups_view(Session& session, std::string_view preview_type) {
  json groups = json::array();
  for (const ImportGroupState& group : registry_groups(session)) {
    std::vector<PlacedCard> open;
    std::vector<PlacedCard> done;
    std::size_t order = 0;
    for (const ImportCardState& state : group.cards) {
      // Skipped before order++ runs, so cards that are not implemented leave no gaps in the
      // numbering.
      if (!state.card->implemented) continue;
      PlacedCard placed{&state, order++, import_card_importance(state.card->importance)};
      (state.is_done ? done : open).push_back(placed);
    }
    // A group without a single implemented card is left off the page.
    if (open.empty() && done.empty()) continue;
    // Required, failed, recommended and optional cards at positions 3, 0, 1 and 2 get the
    // priorities 0, 2, 1 and 3, so they are listed as 3, 1, 0, 2. Equal priorities fall back to
    // the position, which is unique within the group.
    std::stable_sort(open.begin(), open.end(), [](const PlacedCard& a, const PlacedCard& b) {
      const int pa = open_card_priority(a);
      const int pb = open_card_priority(b);
      return pa != pb ? pa < pb : a.source_order < b.source_order;
    });
    json todo = json::array();
    json uploaded = json::array();
    for (const PlacedCard& card : open) todo.push_back(card_view(card, preview_type));
    for (const PlacedCard& card : done) uploaded.push_back(card_view(card, preview_type));
    json cards = todo;
    for (const json& card : uploaded) cards.push_back(card);
    groups.push_back({{"name", group.name},
                      {"description", group.description},
                      {"cards", cards},
                      {"todo_cards", todo},
                      {"uploaded_cards", uploaded},
                      {"future_cards", json::array()},
                      {"has_todo", !todo.empty()},
                      {"has_uploaded", !uploaded.empty()},
                      {"collapsed", false}});
  }
  return groups;
}

// Rows may carry different keys, so the header is the union of them all. Rows with the keys A, B
// and then B, C give the header A, B, C, and each row is filled out to three cells. The import
// centre route later overwrites "filename" and adds the key and source label.
json import_preview_view(const ImportPreview& preview) {
  // The first rows as a table: the keys in their first order of appearance as the header. Looked up by
  // hash, so a header of thousands of columns costs thousands of steps, not millions.
  std::vector<std::string> headers;
  std::unordered_set<std::string_view> seen;  // views of the rows' own keys
  for (const SheetRow& row : preview.first_rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      if (seen.insert(row.key(i)).second) headers.push_back(row.key(i));
  json rows = json::array();
  for (const SheetRow& row : preview.first_rows) {
    std::unordered_map<std::string_view, const Value*> values;  // a row holds each key once
    for (std::size_t i = 0; i < row.size(); ++i) values.emplace(row.key(i), &row.value(i));
    json cells = json::array();
    for (const std::string& header : headers) {
      const auto found = values.find(header);
      // A key the row lacks gives an empty cell, not a skipped one, otherwise the later cells
      // would slide under the wrong header.
      cells.push_back(found != values.end() ? cell_text(*found->second) : std::string());
    }
    rows.push_back({{"cells", cells}});
  }
  json view = {{"filename", preview.filename},
               {"stored_path", preview.stored_path},
               {"recognized_export_type", preview.recognized_export_type},
               {"recognized_type", preview.recognized_type ? json(*preview.recognized_type) : json(nullptr)},
               {"number_of_sheets", preview.number_of_sheets},
               {"sheet_names", preview.sheet_names},
               {"number_of_columns", preview.number_of_columns},
               {"number_of_rows", preview.number_of_rows},
               {"first_rows", {{"headers", headers}, {"rows", rows}}},
               {"has_first_rows", !rows.empty()},
               {"import_status", preview.import_status},
               {"is_importable", preview.import_status == RECOGNITION_IMPORTABLE},
               {"matched_columns", preview.matched_columns},
               {"header_row", preview.header_row},
               {"sheet_name", preview.sheet_name},
               {"columns", preview.columns}};
  // Only previews with KIR details get this object. For the others the key is still present but
  // null, and undetected identifiers inside the object are empty strings.
  if (preview.kir) {
    view["kir"] = {{"matched_required_headers", preview.kir->matched_required_headers},
                   {"missing_required_headers", preview.kir->missing_required_headers},
                   {"has_missing_required", !preview.kir->missing_required_headers.empty()},
                   {"detected_om_identifier", preview.kir->detected_om_identifier.value_or("")},
                   {"detected_site_identifier", preview.kir->detected_site_identifier.value_or("")}};
  } else {
    view["kir"] = nullptr;
  }
  return view;
}

// The address is read from the settings on every call, so a changed setting shows at the next page
// load. Both cards share the hint's opening and differ in the export they name.
json kir_cards_view(Session& session) {
  const std::string address = get_setting(session, kKirAddressSetting, kKirAddressDefault);
  const std::string prefix = "KIR személyi nyilvántartó: " + address +
                             " → Exportok → Exportálás aktuális vagy korábbi állapot szerint. ";
  return json::array(
      {{{"key", "student"},
        {"name", "KIR tanuló export"},
        {"badge", "Kötelező"},
        {"download", prefix + "Innen töltsd le a tanulói aktuális teljes Excel exportot."},
        {"usage",
         "Alap tanulói lista, KIR-STAT előkészítés, SNI/BTMN érintettségi listák és adatminőségi "
         "ellenőrzések."}},
       {{"key", "employee"},
        {"name", "KIR alkalmazott/pedagógus export"},
        {"badge", "Kötelező"},
        {"download", prefix + "Innen töltsd le az alkalmazotti/pedagógus aktuális teljes Excel exportot."},
        {"usage", "Alkalmazotti lista, munkaügyi bontások, vezetői adatok és adatminőségi ellenőrzések."}}});
}

// A fixed list that needs no session. The array size must be kept in step with the entries: with
// fewer entries than the size, the rest would show as cards with empty title and note.
json future_cards_view() {
  json cards = json::array();
  const std::array<std::pair<std::string_view, std::string_view>, 5> entries = {{
      {"KRÉTA KirStatTeljesExport", "Ajánlott később"},
      {"KRÉTA Osztályba járó tanulók", "Ajánlott később"},
      {"KRÉTA Csoportba járó tanulók", "Ajánlott később"},
      {"KRÉTA alkalmazott munkaügyi adatok", "Ajánlott később"},
      {"Órarend modul: osztályok, csoportok, alkalmazottak, tantárgyak, termek, TTF",
       "Elérhető az Órarend menüben"},
  }};
  for (const auto& [title, note] : entries) cards.push_back({{"title", title}, {"note", note}});
  return cards;
}

// Passes the registry totals through and adds the conflict flag, true from the first conflict on.
json registry_summary_view(Session& session) {
  const RegistrySummary summary = import_registry_summary(session);
  return {{"sources", summary.sources},
          {"records", summary.records},
          {"field_values", summary.field_values},
          {"field_conflicts", summary.field_conflicts},
          {"has_field_conflicts", summary.field_conflicts > 0}};
}

}  // namespace dorvas
