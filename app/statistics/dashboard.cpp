/*
 * Builds the JSON content of the dashboard in two parts. dashboard_view_model makes the upper part
 * in one pass: it looks up the latest batch of each dashboard source, condenses the open findings
 * into counts and a top list, and derives the health label, next step and state from both.
 * dashboard_lower_overview runs the card builders one after another and wraps each result in a
 * status, so a builder that throws a standard exception costs only its own card. Builders share
 * nothing but the session and the time passed in.
 */
#include "app/statistics/dashboard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <tuple>

#include "app/core/logging.h"
#include "app/core/product_metadata.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_display.h"
#include "app/findings/finding_reads.h"
#include "app/importers/source_queries.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/models/import_catalogue.h"
#include "app/models/kir_columns.h"
#include "app/models/source_rows.h"
#include "app/services/import_registry/import_history.h"
#include "app/services/setup/setup_state.h"
#include "app/services/timetable/cards/card_counts.h"
#include "app/services/timetable/projects/recent_projects.h"

namespace dorvas {

namespace {

constexpr std::string_view kCardError = "Az adatok betöltése nem sikerült.";
constexpr std::string_view kNoData = "Nincs adat";

// Times as the page script reads them: ISO 8601 without zone, the stored naive UTC value.
nlohmann::json iso_time(const std::optional<DateTime>& time) {
  // A missing time becomes an empty JSON string, not null, so the field keeps its string type.
  if (!time) return "";
  std::string text = stored_datetime_text(*time);
  // Index 10 is the separator after the ten characters of YYYY-MM-DD, so "2024-09-01 08:00:00"
  // becomes "2024-09-01T08:00:00". This depends on the text layout of stored_datetime_text.
  text[10] = 'T';
  return text;
}

// A strict order: the later creation time wins, and the higher id decides between equal times. A
// batch is never newer than itself, so the choice does not depend on the order batches are visited
// in.
bool newer(const ImportBatch& a, const ImportBatch& b) {
  return std::tie(a.created_at, a.id) > std::tie(b.created_at, b.id);
}

// One dashboard source with its latest successful batch. The item pointer refers to the constant
// DASHBOARD_IMPORT_ITEMS and so stays valid for the whole run; batch is empty when nothing was
// found for the key.
struct SourceState {
  const DashboardImportItem* item;
  std::optional<ImportBatch> batch;
};

// Returns one entry per dashboard item, in their listed order, even for sources without a batch.
// The result is therefore never empty, which dashboard_view_model needs when it divides by its
// size.
std::vector<SourceState> source_states(Session& session) {
  std::vector<SourceState> out;
  for (const DashboardImportItem& item : DASHBOARD_IMPORT_ITEMS)
    out.push_back({&item, _latest_successful_recorded_batch(session, item.key)});
  return out;
}

// Picks the single most urgent step, or null when there is none. Missing basic data comes before
// critical findings: with "student" loaded, "employee" missing and 3 critical findings, the answer
// is still the import step.
nlohmann::json next_step(const std::vector<SourceState>& sources, std::int64_t critical) {
  // Only "student" and "employee" can make this false; the other items pass whether or not they
  // have a batch.
  const bool basic_ready = std::all_of(sources.begin(), sources.end(), [](const SourceState& s) {
    return (s.item->key != "student" && s.item->key != "employee") || s.batch.has_value();
  });
  if (!basic_ready) {
    return {
        {"title", "Alap KIR import szükséges"},
        {"text", "A tanulói és alkalmazotti alapnyilvántartáshoz töltsd be a hiányzó KIR Excel exportot."},
        {"href", "/imports"},
        {"buttons", nlohmann::json::array({{{"text", "Importközpont megnyitása"}, {"href", "/imports"}}})}};
  }
  if (critical > 0) {
    return {{"title", "Kritikus eltérés található"},
            {"text", "Az adatok javítása előtt nézd meg az ellenőrzési eredményeket."},
            {"href", "/checks"},
            {"buttons", nlohmann::json::array({{{"text", "Ellenőrzések megnyitása"}, {"href", "/checks"}}})}};
  }
  return nullptr;
}

// Groups the findings and returns the summary, and hands the two severity totals back through the
// reference parameters for the health label and next step. The groups hold pointers into findings,
// so they must not outlive this call; the returned JSON holds copies.
nlohmann::json issue_summary(const std::vector<OpenFindingHead>& findings, std::int64_t& critical,
                             std::int64_t& warnings) {
  // The first finding stands for the whole group, since the fields shown below are part of the
  // group key. A Group made by the map's operator[] is value-initialised, so first starts as null
  // and marks a new group.
  struct Group {
    const OpenFindingHead* first;
    std::int64_t count = 0;
  };
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Group> groups;
  std::int64_t missing = 0;
  // Both totals are reset here, so values the caller left in them do not add up.
  critical = warnings = 0;
  for (const OpenFindingHead& f : findings) {
    Group& group = groups[{f.entity_type, f.check_key, f.severity, f.title}];
    if (group.first == nullptr) group.first = &f;
    ++group.count;
    if (f.severity == "Kritikus") ++critical;
    if (f.severity == "Figyelmeztetés" || f.severity == "Gyanús adat") ++warnings;
    // This count is independent of severity: a critical finding whose title contains "hiány"
    // raises both critical and missing. A finding that matches by title and by check key still
    // counts once.
    if (lower_case(f.title).find("hiány") != std::string::npos ||
        ascii_lower(f.check_key).find("missing") != std::string::npos)
      ++missing;
  }
  std::vector<const Group*> ordered;
  for (const auto& [key, group] : groups) ordered.push_back(&group);
  // Lower severity rank first, then the larger group, then the title. Of two groups with equal
  // rank, one with 12 findings comes before one with 3. Groups equal in all three keep the map's
  // key order, so the list is the same on every call.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Group* a, const Group* b) {
    const int rank_a = severity_rank(a->first->severity), rank_b = severity_rank(b->first->severity);
    if (rank_a != rank_b) return rank_a < rank_b;
    if (a->count != b->count) return a->count > b->count;
    return a->first->title < b->first->title;
  });
  nlohmann::json top = nlohmann::json::array();
  // Only the list is cut to five groups; critical, warnings and missing cover all findings.
  for (std::size_t i = 0; i < ordered.size() && i < 5; ++i) {
    const OpenFindingHead& f = *ordered[i]->first;
    // display_issue_title takes a DataQualityIssue, so the group's identifying fields are put into
    // a temporary one. It is never stored.
    DataQualityIssue probe;
    probe.entity_type = f.entity_type;
    probe.check_key = f.check_key;
    probe.title = f.title;
    top.push_back({{"entity_type", f.entity_type},
                   {"check_key", f.check_key},
                   {"severity", f.severity},
                   {"title", display_issue_title(probe)},
                   {"affected_count", ordered[i]->count},
                   {"href", "/checks?check_key=" + f.check_key}});
  }
  return {
      {"top_items", std::move(top)}, {"critical", critical}, {"warnings", warnings}, {"missing", missing}};
}

// A key that is absent and a value of blanks only both give the "no data" text. Trimming serves
// the test alone; a filled value is returned with its blanks.
std::string setting_or_no_data(const std::map<std::string, std::string>& settings, const std::string& key) {
  const auto found = settings.find(key);
  if (found == settings.end() || trim_space(found->second).empty()) return std::string(kNoData);
  return found->second;
}

nlohmann::json batch_json(const ImportBatch& batch) {
  return {{"id", batch.id},
          {"export_type", batch.export_type},
          {"filename", batch.filename},
          {"imported_count", batch.imported_count},
          {"created_at", iso_time(batch.created_at)}};
}

// ---- The lower cards ----

std::string import_label(std::string_view key) {
  // The first lookup that knows the key wins: KIR kind, then import card, then timetable import.
  // An unknown key is shown as it is, so an entry never lacks a title.
  if (const std::optional<KirKind> kind = parse_kind_key(key)) return std::string(kind_label(*kind));
  if (const ImportCard* card = import_card(key)) return std::string(card->name);
  if (const std::optional<std::string_view> label = timetable_import_label(key)) return std::string(*label);
  return std::string(key);
}

// Merges landed imports with created or changed timetable projects into one list, newest first,
// cut to five. The time parameter is unnamed because the entries carry absolute times; it is there
// to fit the builder signature of DashboardCard.
nlohmann::json recent_activity(Session& session, const DateTime&) {
  // The dashboard's registry sources and the timetable projects' import kinds.
  std::vector<Value> kinds;
  for (const DashboardImportItem& item : DASHBOARD_IMPORT_ITEMS) kinds.emplace_back(std::string(item.key));
  for (const std::string_view kind : TIMETABLE_PROJECT_IMPORT_TYPES) kinds.emplace_back(std::string(kind));
  // Names by project id for the batch details below. The limit is far above the 5 projects listed
  // later, because a batch may belong to a project that was not changed lately.
  std::map<std::int64_t, std::string> project_names;
  for (const TimetableWorkspace& project : recently_updated_projects(session, 1000000))
    project_names[project.id] = project.name;

  // The time is kept beside the finished JSON so that sorting need not parse it back out of the
  // text.
  struct Entry {
    DateTime at;
    nlohmann::json item;
  };
  std::vector<Entry> entries;
  for (const ImportBatch& batch : landed_batches(session, std::move(kinds))) {
    // Entries that were skipped do not count towards the ten. Batches are taken in the order
    // landed_batches returns them, and the sort below cannot bring back one that was cut off here.
    if (entries.size() == 10) break;
    const bool global = !batch.workspace_id;
    const bool dashboard_key =
        std::any_of(DASHBOARD_IMPORT_ITEMS.begin(), DASHBOARD_IMPORT_ITEMS.end(),
                    [&](const DashboardImportItem& item) { return item.key == batch.export_type; });
    // The query asked for both sets of kinds at once, so each batch is checked against the set for
    // its side: a batch without a project must have a dashboard key, one with a project must have
    // a project import kind.
    if (global ? !dashboard_key : !is_project_import_kind(batch.export_type)) continue;
    if (global) {
      entries.push_back({batch.created_at,
                         {{"kind", "import"},
                          {"title", import_label(batch.export_type) + " importálva"},
                          {"detail", std::to_string(batch.imported_count) + " sor feldolgozva"},
                          {"created_at", iso_time(batch.created_at)},
                          {"href", "/imports"}}});
    } else {
      // The id is present here, since global is false. A project that is not in the map, or has an
      // empty name, is shown as "Órarend".
      const auto name = project_names.find(*batch.workspace_id);
      const std::string project =
          name == project_names.end() || name->second.empty() ? "Órarend" : name->second;
      const std::optional<std::string_view> label = timetable_import_label(batch.export_type);
      entries.push_back({batch.created_at,
                         {{"kind", "timetable"},
                          {"title", "Órarendi adatforrás importálva"},
                          {"detail", project + " · " + std::string(label.value_or("Órarendi adatforrás")) +
                                         " · " + std::to_string(batch.imported_count) + " sor"},
                          {"created_at", iso_time(batch.created_at)},
                          {"href", "/timetable"}}});
    }
  }
  for (const TimetableWorkspace& project : recently_updated_projects(session, 5)) {
    // A project counts as modified only when its update time is later than its creation time;
    // equal times mean it was just created. Each project gives one entry, so a modified one no
    // longer shows its creation.
    const bool changed = project.updated_at > project.created_at;
    const DateTime at = changed ? project.updated_at : project.created_at;
    entries.push_back({at,
                       {{"kind", "timetable"},
                        {"title", changed ? "Órarend módosítva" : "Órarend létrehozva"},
                        {"detail", project.name},
                        {"created_at", iso_time(at)},
                        {"href", "/timetable"}}});
  }
  // Stable, so with equal times imports stay ahead of projects, in the order they were added.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.at > b.at; });
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < entries.size() && i < 5; ++i) out.push_back(std::move(entries[i].item));
  return out;
}

// Needs neither the session nor the time; the parameters only match the builder signature.
nlohmann::json system_status(Session&, const DateTime&) {
  return {{"storage", "Helyi adatbázis"}, {"version", APP_VERSION}};
}

// Lists up to three recently updated projects with their card counts, and offers the creation link
// only while the list is empty.
nlohmann::json timetable_projects(Session& session, const DateTime&) {
  const std::vector<TimetableWorkspace> projects = recently_updated_projects(session, 3);
  std::vector<std::int64_t> ids;
  for (const TimetableWorkspace& project : projects) ids.push_back(project.id);
  // The counts for all listed projects come from one call instead of one per project. The map is
  // not const because operator[] below adds a default count for a project it does not hold.
  std::map<std::int64_t, ProjectCardCount> counts = card_counts_of(session, ids);
  nlohmann::json list = nlohmann::json::array();
  for (const TimetableWorkspace& project : projects) {
    list.push_back({{"name", project.name},
                    {"type_label", creation_mode_label(project.creation_mode)},
                    {"card_count", counts[project.id].cards},
                    {"placement_count", counts[project.id].placed},
                    {"updated_at", iso_time(project.updated_at)},
                    {"open_action", "/timetable/workspaces/" + std::to_string(project.id) + "/activate"}});
  }
  // Creation needs a year without projects, a selected school year and no outstanding setup. The
  // tests stop at the first that fails, so _require_setup is asked only when the other two hold.
  // Otherwise creation_href is empty.
  const bool can_create =
      projects.empty() && selected_school_year_workspace(session).has_value() && !_require_setup(session);
  return {{"projects", std::move(list)},
          {"overview_href", "/timetable"},
          {"creation_href", can_create ? "/timetable/editor" : ""}};
}

// Shows the four sources most in need of attention: missing required ones, other missing ones,
// then the present ones with the oldest import first.
nlohmann::json source_freshness(Session& session, const DateTime& now) {
  struct Entry {
    int order;  // 0 missing required, 1 other missing, 2 present
    std::optional<DateTime> at;
    std::size_t position;
    nlohmann::json item;
  };
  // Every landed global source of the year and its batch, read once; the newest pair per key wins.
  std::map<std::int64_t, ImportBatch> landed;
  for (ImportBatch& batch : landed_global_batches(session)) landed.emplace(batch.id, std::move(batch));
  std::map<std::string, ImportBatch> newest;
  for (const ImportSource& source : landed_global_sources(session)) {
    // Joins the source to its batch by id. The dereference relies on landed_global_sources
    // returning only sources that have a batch id; a source whose batch is not among the landed
    // ones is passed over.
    const auto found = landed.find(*source.import_batch_id);
    if (found == landed.end()) continue;
    const auto current = newest.find(source.source_key);
    // Copied, not moved: several sources may point to the same batch, and a later one must still
    // find it intact in landed.
    if (current == newest.end() || newer(found->second, current->second))
      newest[source.source_key] = found->second;
  }

  std::vector<Entry> entries;
  std::size_t position = 0;
  for (const std::string_view key : supported_import_keys()) {
    const ImportCard* card = import_card(key);
    // A supported key without a catalogue card has no name or importance to show and is left out.
    if (card == nullptr) continue;
    const auto found = newest.find(std::string(key));
    const std::optional<ImportBatch> batch =
        found == newest.end() ? std::nullopt : std::optional<ImportBatch>(found->second);
    // An optional source appears only once it has been imported; its absence is not reported. The
    // test looks for a part of the word in lower case, so "Opcionális" matches.
    const bool optional = lower_case(card->importance).find("opcion") != std::string::npos;
    if (!batch && optional) continue;
    nlohmann::json item = {{"key", key},
                           {"name", card->name},
                           {"importance", card->importance},
                           {"ready", batch.has_value()},
                           {"last_import_at", batch ? iso_time(batch->created_at) : nlohmann::json("")},
                           {"row_count", batch ? batch->imported_count : 0},
                           {"badge", batch ? freshness_label(batch->created_at, now) : "Hiányzik"},
                           {"tone", batch ? "success" : "danger"}};
    // Only the exact text "Kötelező" puts a missing source in the first group; any other
    // importance that got this far goes to the second.
    const int order = batch ? 2 : (card->importance == "Kötelező" ? 0 : 1);
    entries.push_back({order, batch ? std::optional<DateTime>(batch->created_at) : std::nullopt, position++,
                       std::move(item)});
  }
  // Missing sources compare equal within their group, and the stable sort keeps them in supported
  // key order. Present ones are ordered by import time, oldest first.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.order == 2) return a.at < b.at;
    return false;
  });
  nlohmann::json out = nlohmann::json::array();
  // With one required source missing and five present, the list holds the missing one and the
  // three oldest imports.
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) out.push_back(std::move(entries[i].item));
  return out;
}

}  // namespace

std::string creation_mode_label(std::string_view mode) {
  if (mode == "manual_empty") return "Üres órarend";
  if (mode == "kreta_imports") return "TTF import";
  if (mode == "existing_export" || mode == "legacy") return "Meglévő órarend";
  if (mode == "copy") return "Másolt órarend";
  return std::string(mode);
}

std::string freshness_label(const DateTime& imported_at, const DateTime& now) {
  // Turns the Budapest date into a running day number, so that differences across month and year
  // ends are plain subtraction.
  const auto day_number = [](const DateTime& utc) {
    const Date local = utc_to_budapest(utc).date;
    return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(local.year),
                                                             std::chrono::month(local.month),
                                                             std::chrono::day(local.day)))
        .time_since_epoch()
        .count();
  };
  // Dates are compared, not elapsed hours. In summer, 21:30 UTC is 23:30 in Budapest and 22:30 UTC
  // is 00:30 the next day, so an import one hour old can already read "Tegnap frissítve". An
  // import dated after now is raised to 0 and reads "Ma frissítve".
  const long long days = std::max<long long>(0, day_number(now) - day_number(imported_at));
  if (days == 0) return "Ma frissítve";
  if (days == 1) return "Tegnap frissítve";
  return std::to_string(days) + " napja frissítve";
}

nlohmann::json dashboard_view_model(Session& session, const std::map<std::string, std::string>& settings) {
  const std::vector<SourceState> sources = source_states(session);
  std::int64_t critical = 0, warnings = 0;
  // Must run before the health label and next_step, because it fills critical and warnings.
  nlohmann::json issues = issue_summary(open_finding_heads(session), critical, warnings);

  nlohmann::json import_status = nlohmann::json::array(), missing = nlohmann::json::array();
  std::int64_t ready = 0;
  // Points into sources, which must stay unchanged until batch_json has read it at the end.
  const ImportBatch* last = nullptr;
  for (const SourceState& source : sources) {
    nlohmann::json entry = {
        {"key", source.item->key},
        {"name", source.item->name},
        {"group", source.item->group},
        {"importance", source.item->importance},
        {"ready", source.batch.has_value()},
        {"status", source.batch ? "Kész" : "Hiányzik"},
        {"last_import_at", source.batch ? iso_time(source.batch->created_at) : nlohmann::json("")},
        {"imported_count", source.batch ? source.batch->imported_count : 0}};
    if (source.batch) {
      ++ready;
      if (last == nullptr || newer(*source.batch, *last)) last = &*source.batch;
    } else {
      // Copied here because the same entry is moved into import_status just below; the order of
      // the two must stay.
      missing.push_back(entry);
    }
    import_status.push_back(std::move(entry));
  }
  const std::int64_t total = static_cast<std::int64_t>(sources.size());
  // Whole-number division rounds down: 3 of 5 gives 60. The value is 100 only when every source
  // has a batch.
  const std::int64_t readiness = ready * 100 / total;
  std::string label, tone, text;
  // The first condition that holds decides. With no critical finding, 2 warnings and all sources
  // loaded, the label is "Ellenőrzendő", not "Rendezett".
  if (critical > 0) {
    label = "Azonnali ellenőrzés", tone = "danger",
    text = "Van kritikus adatminőségi ügy, ezt érdemes először rendezni.";
  } else if (warnings > 0) {
    label = "Ellenőrzendő", tone = "warning",
    text = "Kritikus hiba nincs, de vannak figyelmeztetések vagy gyanús adatok.";
  } else if (readiness < 100) {
    label = "Feltöltés alatt", tone = "info",
    text = "Az alap működés rendben lehet, de több kiegészítő export még hiányzik.";
  } else {
    label = "Rendezett", tone = "success",
    text = "A fő adatforrások betöltve, kritikus ellenőrzési ügy nélkül.";
  }
  nlohmann::json step = next_step(sources, critical);
  // "Importálás alatt" stands for any open next step, so a critical finding gives it too. Missing
  // recommended sources do not: with only the two basic sources loaded and nothing critical, the
  // state is "Adatok feldolgozva" at a readiness of 40.
  const std::string state =
      last == nullptr ? "Előkészítés" : (step.is_null() ? "Adatok feldolgozva" : "Importálás alatt");
  return {{"next_step", step},
          {"overview",
           {{"ready_count", ready},
            {"total_count", total},
            {"readiness", readiness},
            {"health_label", label},
            {"health_tone", tone},
            {"health_text", text}}},
          {"import_status", std::move(import_status)},
          {"missing_imports", std::move(missing)},
          {"issue_summary", std::move(issues)},
          {"year_info",
           {{"institution_name", setting_or_no_data(settings, "institution_name")},
            {"om_identifier", setting_or_no_data(settings, "om_identifier")},
            {"school_year", setting_or_no_data(settings, "school_year")},
            {"last_import", last ? batch_json(*last) : nlohmann::json(nullptr)},
            {"state", state}}}};
}

std::vector<DashboardCard> dashboard_lower_cards() {
  return {{"recent_activity", recent_activity},
          {"system_status", system_status},
          {"timetables", timetable_projects},
          {"source_freshness", source_freshness}};
}

nlohmann::ordered_json dashboard_lower_overview(Session& session, const DateTime& now) {
  return dashboard_lower_overview(session, now, dashboard_lower_cards());
}

nlohmann::ordered_json dashboard_lower_overview(Session& session, const DateTime& now,
                                                const std::vector<DashboardCard>& cards) {
  nlohmann::ordered_json out_cards = nlohmann::ordered_json::object();
  // Cards run in the given order, and ordered_json keeps that order in the output.
  for (const DashboardCard& card : cards) {
    try {
      out_cards[std::string(card.key)] = {{"status", "ready"}, {"data", card.build(session, now)}};
    } catch (const std::exception& error) {
      module_logger("dashboard")
          ->error("Dashboard lower card could not be loaded: {}: {}", card.key, error.what());
      // Comes before the next builder, which uses the same session and must not inherit a failed
      // transaction. It also drops uncommitted work the caller had in this session.
      session.rollback();
      out_cards[std::string(card.key)] = {{"status", "error"}, {"message", kCardError}};
    }
  }
  // Read outside the try block, so a failure here reaches the caller instead of becoming a card
  // error.
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  nlohmann::ordered_json out;
  out["workspace_id"] = year ? nlohmann::ordered_json(*year) : nlohmann::ordered_json(nullptr);
  out["cards"] = std::move(out_cards);
  return out;
}

}  // namespace dorvas
