/*
 * Imports one master-data sheet (teachers, classes, groups, subjects or rooms) into stored rows
 * and keeps the outcome on an import batch. The batch is committed first; the sheet's rows are
 * then matched by a stable key against an index of earlier imported rows and inserted, updated or
 * merely relinked. These row changes, the optional deactivation of absent rows and the batch's
 * final counts share one commit. Follow-up work on schedule targets and conflicts runs after that
 * commit, so its failure cannot undo the import. The writer's index has to be loaded before the
 * first write, and deactivation has to come after the last one.
 */
#include "app/services/timetable/imports/kreta_master_import.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/logging.h"
#include "app/core/normalize.h"
#include "app/core/on_failure.h"
#include "app/core/spaced_json.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/importers/source_linking.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/models/row_mapping.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/sheet_rows.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

using timetable_tables::rows;

// Candidate headers of each field, first present one wins; an empty list reads nothing.
struct FieldHeaders {
  std::vector<std::string_view> name;
  std::vector<std::string_view> external_id;
  std::vector<std::string_view> school_year;
  std::vector<std::string_view> category;
  std::vector<std::string_view> active;  // only rooms read one
};

// The map is static, so the returned reference outlives the call. An item type outside the five
// keys makes at() throw std::out_of_range.
const FieldHeaders& headers_of(std::string_view item_type) {
  static const std::map<std::string_view, FieldHeaders> kHeaders = {
      {master_item_types::TEACHER,
       {{"Név", "Alkalmazott neve"},
        {"Oktatási azonosító", "Pedagógus oktatási azonosító"},
        {"Tanév"},
        {"Neme"},
        {}}},
      {master_item_types::CLASS,
       {{"Osztály neve"}, {"Naplószám"}, {"Tanév"}, {"Évfolyam neve", "Képzés"}, {}}},
      {master_item_types::GROUP,
       {{"Csoport neve"}, {"Naplószám"}, {"Tanév"}, {"Csoporttípus", "Évfolyam neve"}, {}}},
      {master_item_types::SUBJECT, {{"Név", "Tantárgy neve"}, {}, {"Tanév"}, {"Tantárgy-kategória"}, {}}},
      {master_item_types::ROOM, {{"Helyiség név", "Helyiség"}, {}, {}, {"Helyiség jelleg"}, {"Aktív"}}},
  };
  return kHeaders.at(item_type);
}

// An empty candidate list means the kind has no such field, so the result is empty without a look
// at the row.
std::optional<std::string> picked_text(const SheetRow& row, std::span<const std::string_view> candidates,
                                       HeaderForms& forms) {
  if (candidates.empty()) return std::nullopt;
  const std::optional<Value> value = _pick(row, candidates, forms);
  return value ? clean_text(*value) : std::nullopt;
}

// Booleans, integers, doubles and strings keep their JSON type, so a number stored as text stays
// distinct from a number. What remains after them is a null cell, stored as JSON null, or a value
// such as a date, stored as its text.
nlohmann::ordered_json source_cell_json(const Value& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (!is_null(value)) return value_text(value);
  return nullptr;
}

// The source row as stored: header order, numbers as numbers, dates and times by their text form; the
// spaced form of an ordered object. Written member by member: a row's keys are distinct, and an ordered
// object looks each new key up among all before it, which over a header of thousands of columns costs
// millions of comparisons a row.
std::string raw_row_json(const SheetRow& row) {
  // A row with the cells Név = Anna and Aktív = true becomes {"Név": "Anna", "Aktív": true}, and a
  // row without cells becomes {}. The text is compared as a whole on the next import, so a change
  // in this layout would make unchanged rows count as updated.
  std::string out = "{";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ", ";
    write_spaced_json(nlohmann::ordered_json(row.key(i)), out);
    out += ": ";
    write_spaced_json(source_cell_json(row.value(i)), out);
  }
  return out + "}";
}

// The identity of a record across imports. The prefixes keep an identifier from colliding with an
// equal name. A record matched by its external id may change its name and stay the same row; one
// without an id is matched by name, so a new name, or an id gained later, gives a new key and a
// new row.
std::string stable_key(const std::optional<std::string>& external_id, const std::string& name) {
  if (external_id && !external_id->empty()) return "external:" + canonical(*external_id);
  return "name:" + canonical(name);
}

struct Fields {
  std::string name;
  std::optional<std::string> school_year;
  std::optional<std::string> external_id;
  std::optional<std::string> category;
  bool active = true;
  std::string raw_data_json;

  // The raw row takes part, so a change in a column that no field reads still counts as an update.
  // The batch link is left out, as it changes on every import.
  bool same_as(const KretaMasterData& row) const {
    return row.name == name && row.school_year == school_year && row.external_id == external_id &&
           row.category == category && row.active == active && row.raw_data_json == raw_data_json;
  }
};

class MasterRowWriter {
 public:
  MasterRowWriter(Session& session, std::string_view item_type, std::optional<std::int64_t> owner,
                  std::optional<std::int64_t> school_year_id, std::int64_t batch_id)
      : session_(session),
        item_type_(item_type),
        owner_(owner),
        school_year_id_(school_year_id),
        batch_id_(batch_id) {}

  // Step 5: the imported rows of the kind and owner, by stable key; a later duplicate is set inactive.
  void load() {
    Query query(table_of<KretaMasterData>());
    // Ordering by id makes the oldest row of a key the one that is kept and updated.
    query.where_eq("item_type", std::string(item_type_)).where_not_null("import_batch_id").order_by("id");
    // SQL equality does not match NULL, so rows without an owner need their own condition.
    if (owner_) {
      query.where_eq("workspace_id", *owner_);
    } else {
      query.where_null("workspace_id");
    }
    for (KretaMasterData& row : rows<KretaMasterData>(session_, query)) {
      if (_master_is_manual(row)) continue;
      const std::string key = stable_key(row.external_id, row.name);
      if (by_key_.contains(key)) {
        if (row.active) session_.update_row(table_of<KretaMasterData>(), row.id, {{"active", false}});
        continue;
      }
      // The key was computed before the move, since the row's strings are no longer usable
      // afterwards.
      by_key_.emplace(key, std::move(row));
    }
  }

  // Inserts, updates or relinks one record and counts it once in the summary. A key repeated
  // within one file finds the entry written by its earlier row, so the last row's values win, and
  // the repeat counts as updated or unchanged, not as new.
  void write(const Fields& fields, MasterImportSummary& summary) {
    const std::string key = stable_key(fields.external_id, fields.name);
    seen_.insert(key);
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) {
      KretaMasterData row;
      row.school_year_workspace_id = school_year_id_;
      row.workspace_id = owner_;
      row.import_batch_id = batch_id_;
      row.item_type = std::string(item_type_);
      assign(row, fields);
      // The id has to be set before the row enters the index, because later updates address the
      // stored row by it.
      row.id = session_.insert(table_of<KretaMasterData>(), to_insert_values(row));
      by_key_.emplace(key, std::move(row));
      ++summary.new_;
      return;
    }
    KretaMasterData& row = found->second;
    row.import_batch_id = batch_id_;
    if (fields.same_as(row)) {
      session_.update_row(table_of<KretaMasterData>(), row.id, {{"import_batch_id", batch_id_}});
      ++summary.unchanged;
      return;
    }
    // An inactive row that returns in a file with active set differs in that flag alone if nothing
    // else changed, so it lands here and becomes active again.
    assign(row, fields);
    session_.update_row(table_of<KretaMasterData>(), row.id,
                        {{"import_batch_id", batch_id_},
                         {"name", row.name},
                         {"school_year", text_or_null(row.school_year)},
                         {"external_id", text_or_null(row.external_id)},
                         {"category", text_or_null(row.category)},
                         {"active", row.active},
                         {"raw_data_json", row.raw_data_json}});
    ++summary.updated;
  }

  // Step 8 of "replace": every indexed row whose key this file did not have becomes inactive.
  void deactivate_unseen() {
    for (auto& [key, row] : by_key_) {
      // Rows already inactive are passed over, which saves a needless update.
      if (seen_.contains(key) || !row.active) continue;
      row.active = false;
      session_.update_row(table_of<KretaMasterData>(), row.id, {{"active", false}});
    }
  }

 private:
  static void assign(KretaMasterData& row, const Fields& fields) {
    row.name = fields.name;
    row.school_year = fields.school_year;
    row.external_id = fields.external_id;
    row.category = fields.category;
    row.active = fields.active;
    row.raw_data_json = fields.raw_data_json;
  }

  Session& session_;
  std::string_view item_type_;
  std::optional<std::int64_t> owner_;
  std::optional<std::int64_t> school_year_id_;
  std::int64_t batch_id_;
  // In-memory copies of the stored rows, kept in step with each insert and update, so that later
  // comparisons see the values written earlier in the same import.
  std::map<std::string, KretaMasterData> by_key_;
  std::set<std::string> seen_;
};

// A row without a usable name gives no fields, and the caller counts it as invalid.
std::optional<Fields> fields_of(const SheetRow& row, const FieldHeaders& headers, HeaderForms& forms) {
  std::optional<std::string> name = picked_text(row, headers.name, forms);
  if (!name || name->empty()) return std::nullopt;
  Fields fields;
  fields.name = std::move(*name);
  fields.external_id = picked_text(row, headers.external_id, forms);
  fields.school_year = picked_text(row, headers.school_year, forms);
  fields.category = picked_text(row, headers.category, forms);
  if (!headers.active.empty()) {
    // When the sheet has no such column, the flag keeps its default of true.
    if (const std::optional<Value> active = _pick(row, headers.active, forms))
      fields.active = normalize_bool(*active);
  }
  fields.raw_data_json = raw_row_json(row);
  return fields;
}

// Steps 11 and 12, after the import's commit: their failure is logged, the import stands.
void after_import(Session& session, std::string_view item_type, std::optional<std::int64_t> project) {
  // Only classes and groups feed the schedule targets, so the other kinds go straight to the
  // conflicts. Those are regenerated last, once the targets are up to date.
  try {
    if (item_type == master_item_types::CLASS || item_type == master_item_types::GROUP) {
      sync_schedule_targets_from_master_data(session, item_type, project, Commit::yes);
      migrate_legacy_timetable_targets(session, Commit::yes, project);
    }
    regenerate_timetable_conflicts(session, project, Commit::yes);
  } catch (const std::exception& e) {
    // Drops what the failed step left uncommitted, so the caller can go on using the session to
    // reload the batch.
    session.rollback();
    module_logger("timetable")
        ->error("after the {} master-data import of project {}: {}", item_type,
                project ? std::to_string(*project) : std::string("-"), e.what());
  }
}

}  // namespace

TimetableImportResult import_kreta_master_data(Session& session, const std::filesystem::path& path,
                                               std::string_view kind, std::optional<std::int64_t> project_id,
                                               std::string_view strategy) {
  // The kind, strategy and project checks all come before the batch is created, so a refused call
  // leaves no batch behind.
  const std::optional<std::string_view> item_type = master_type_for_import(kind);
  if (!item_type)
    throw TimetableError(std::string(master_import_messages::NOT_MASTER_KIND) + std::string(kind));
  if (strategy != "replace" && strategy != "merge")
    throw std::invalid_argument("unknown import strategy " + std::string(strategy));

  FirstSheetRows sheet = _first_sheet_rows(path);
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const bool per_project = is_project_import_kind(kind);
  if (per_project && !project) throw TimetableError(std::string(master_import_messages::PROJECT_REQUIRED));
  // A kind that is not bound to a project is stored without an owner, even when a project was
  // given; the project still reaches the follow-up work.
  const std::optional<std::int64_t> owner = per_project ? project : std::nullopt;

  const auto row_count = static_cast<std::int64_t>(sheet.rows.size());
  const ImportBatch created =
      _create_batch(session, path, kind, row_count, sheet.headers, sheet.sheet_names, owner, Commit::yes);

  MasterImportSummary summary;
  summary.row_count = row_count;
  {
    // The batch was committed before the rows: left as it was, it would read as still running.
    OnFailure fail_batch([&] {
      session.close();
      mark_batch_failed(session, created.id);
    });
    MasterRowWriter writer(session, *item_type, owner, created.school_year_workspace_id, created.id);
    writer.load();
    const FieldHeaders& headers = headers_of(*item_type);
    HeaderForms forms;
    for (const SheetRow& row : sheet.rows) {
      const std::optional<Fields> fields = fields_of(row, headers, forms);
      if (!fields) continue;
      writer.write(*fields, summary);
    }
    // Counts sheet rows, not distinct records. With 10 rows, 2 of them nameless and 2 sharing a
    // new key among otherwise new records, new is 7, updated or unchanged is 1, imported is 8 and
    // invalid is 2.
    const std::int64_t imported = summary.new_ + summary.updated + summary.unchanged;
    summary.invalid = row_count - imported;
    // Has to precede the deactivation: a sheet with no usable name has no seen keys, and "replace"
    // would otherwise switch off every indexed row.
    if (imported == 0) throw TimetableError(std::string(master_import_messages::NOTHING_IMPORTED));
    if (strategy == "replace") writer.deactivate_unseen();
    session.update_row(table_of<ImportBatch>(), created.id,
                       {{"imported_count", imported},
                        {"skipped_count", row_count - imported},
                        {"status", std::string(timetable_batch_statuses::IMPORTED)}});
    session.commit();
  }

  after_import(session, *item_type, project);
  // The batch is read again because the copy made at creation lacks the final counts and status.
  return {reload_batch(session, created.id), summary};
}

}  // namespace dorvas
