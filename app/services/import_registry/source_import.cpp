/*
 * Turns one spreadsheet file into stored source rows linked to persons, and removes such rows
 * again. An import reads the file, inserts a batch, takes what it needs from the key's earlier
 * rows, deletes them, inserts the new rows, links them in one batch and finally writes the counts.
 * Replacing and merging share that path and differ in how earlier rows are removed and whether
 * their JSON is read back for comparison. The deletions build on each other: remove_sources clears
 * source rows and their dependants, clear_global_source_data adds imported persons, and
 * delete_global_source adds setup flags and recomputed findings.
 */
#include "app/services/import_registry/source_import.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/checks/cross_source_findings.h"
#include "app/checks/person_quality_rules.h"
#include "app/core/bounded_json.h"
#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/id_chunks.h"
#include "app/db/rollback_on_failure.h"
#include "app/db/school_year_workspaces.h"
#include "app/findings/finding_lifecycle.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/source_linking.h"
#include "app/importers/source_queries.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/models/import_catalogue.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

// The import source copies this status from the batch when it is created in mid-run, so the end of
// a successful run has to overwrite it in both tables.
constexpr std::string_view kProcessing = "Feldolgozás alatt";
constexpr std::string_view kImported = "Importálva";

// Narrows the query to one column and collects its integers. A cell holding another type, such as
// a null person reference, is skipped, so the result can be shorter than the row set.
std::vector<std::int64_t> ids_of(Session& session, Query query, const std::string& column = "id") {
  std::vector<std::int64_t> ids;
  for (const Row& row : session.select(query.select_columns({column}))) {
    if (const auto* id = std::get_if<std::int64_t>(&row.at(0))) ids.push_back(*id);
  }
  return ids;
}

// Collects `wanted` from the rows whose `column` is in `values`, one chunk at a time. Results are
// appended without removing duplicates: a person with three links appears three times when
// `wanted` is the person column, which is why callers put such results into a set.
std::vector<std::int64_t> ids_where_in(Session& session, const TableDef& table, const std::string& column,
                                       const std::vector<std::int64_t>& values,
                                       const std::string& wanted = "id") {
  std::vector<std::int64_t> out;
  for_each_id_chunk(values, [&](std::vector<Value> chunk) {
    Query query(table);
    query.where(_global_school_year_scope(session, table)).where_in(column, std::move(chunk));
    for (std::int64_t id : ids_of(session, std::move(query), wanted)) out.push_back(id);
  });
  return out;
}

// Deletes in chunks within the school year. Pass `entity_type` for tables whose entity_id is
// shared by several kinds of row: without it, deleting findings for source row 7 would also delete
// those of student 7.
void delete_where_in(Session& session, const TableDef& table, const std::string& column,
                     const std::vector<std::int64_t>& ids, std::optional<std::string> entity_type = {}) {
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    Query query(table);
    query.where(_global_school_year_scope(session, table));
    if (entity_type) query.where_eq("entity_type", *entity_type);
    session.delete_where(query.where_in(column, std::move(chunk)));
  });
}

// The key's global rows of `table` in the school year (any status), in id order.
std::vector<std::int64_t> global_ids(Session& session, std::string_view table_name,
                                     std::string_view key_column, std::string_view key) {
  const TableDef& table = require_table(table_name);
  Query query(table);
  query.where(_global_school_year_scope(session, table))
      .where_null("workspace_id")
      .where_eq(std::string(key_column), std::string(key))
      .order_by("id");
  return ids_of(session, std::move(query));
}

// Keeps empty text out of the record's optional fields, so that "no value" has one form there.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The comparison key of a row: the canonical record key, else the education id, else the display name.
std::string comparison_key(const std::optional<std::string>& record_key, const std::optional<std::string>& id,
                           const std::optional<std::string>& name) {
  // A record key that canonicalises to nothing falls through to the next candidate instead of
  // making unrelated rows equal. The education id and the name are used as they stand. An empty
  // result means the row cannot be compared.
  if (record_key) {
    std::string key = canonical(*record_key);
    if (!key.empty()) return key;
  }
  if (id && !id->empty()) return *id;
  if (name && !name->empty()) return *name;
  return {};
}

// A row's JSON with its members in sorted order: what "the same headers with the same values" compares.
std::string sorted_json(std::string_view text) {
  // Member order drops out of the comparison: {"b":1,"a":2} and {"a":2,"b":1} both dump as
  // {"a":2,"b":1}. Text that does not parse is returned as it is, so two such rows are equal only
  // when their text is identical.
  const nlohmann::json parsed = parse_bounded_json(text, OnBadJson::discard);
  return parsed.is_discarded() ? std::string(text) : parsed.dump();
}

// A source row of `source` built from a row map, not yet stored.
SourceRecord source_record_for(std::int64_t source_id, std::string_view key, std::string_view entity_type,
                               const SheetRow& values, HeaderForms& forms) {
  // Fresh rows and retained rows both pass through here, so their identity and external key are
  // derived by the same rules. The row index, the raw JSON and the id are left for the caller to
  // set.
  const SourceIdentity identity = _generic_source_identity(values, entity_type, forms);
  SourceRecord record;
  record.import_source_id = source_id;
  record.entity_type = std::string(entity_type);
  record.external_key =
      _generic_source_record_key(key, values, identity.education_id, identity.display_name, forms);
  record.education_id = non_empty(identity.education_id);
  record.display_name = non_empty(identity.display_name);
  return record;
}

std::int64_t insert_record(Session& session, const SourceRecord& record) {
  // The school-year column is taken out of the insert because stamping it belongs to the session;
  // the record's own value must not compete with that.
  ColumnValues values = to_insert_values(record);
  std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
  return session.insert(require_table("source_records"), values);
}

// Both members hold the same set of keys: a key enters `order` exactly when it is first put into
// `json`. The retained-row loop depends on this when it calls json.at for a key from `order`.
struct PreviousRows {
  std::vector<std::string> order;                     // comparison keys in first-seen order
  std::unordered_map<std::string, std::string> json;  // comparison key -> stored JSON of the last row
};

// Loads the earlier rows into memory, which has to happen before their sources are removed. With
// rows A, B and a second A, `order` becomes A, B while `json` holds the second A's text: the later
// row wins but the key keeps its first position.
PreviousRows read_previous_rows(Session& session, const std::vector<std::int64_t>& sources) {
  PreviousRows previous;
  const TableDef& rows = require_table("source_records");
  for_each_id_chunk(sources, [&](std::vector<Value> chunk) {
    Query query(rows);
    query.where(_global_school_year_scope(session, rows))
        .where_in("import_source_id", std::move(chunk))
        .select_columns({"external_key", "education_id", "display_name", "raw_data_json"})
        .order_by("id");
    for (const Row& row : session.select(query)) {
      const std::string key =
          comparison_key(row.get<std::string>("external_key"), row.get<std::string>("education_id"),
                         row.get<std::string>("display_name"));
      // Without a key the row can be neither matched with a row of the file nor carried over as a
      // retained one.
      if (key.empty()) continue;
      auto [it, inserted] =
          previous.json.insert_or_assign(key, row.get<std::string>("raw_data_json").value_or(""));
      if (inserted) previous.order.push_back(key);
    }
  });
  return previous;
}

// The persons that rows of the key's earlier sources created (a "new" link).
std::unordered_set<std::int64_t> persons_created_by(Session& session, std::string_view key,
                                                    const std::vector<std::int64_t>& sources) {
  // The key's entity type picks one link table and its person column; the ids returned are
  // therefore student ids or employee ids, never a mix.
  const bool employees = _source_entity_type(key) == "employee";
  const TableDef& links = require_table(employees ? "employee_source_links" : "student_source_links");
  const std::string person = employees ? "employee_id" : "student_id";
  // The links are reached through the source rows, so this has to run while the earlier sources
  // still exist.
  const std::vector<std::int64_t> rows =
      ids_where_in(session, require_table("source_records"), "import_source_id", sources);
  std::unordered_set<std::int64_t> out;
  for_each_id_chunk(rows, [&](std::vector<Value> chunk) {
    Query query(links);
    query.where(_global_school_year_scope(session, links))
        .where_in("source_record_id", std::move(chunk))
        .where_eq("match_type", std::string(MATCH_NEW));
    for (std::int64_t id : ids_of(session, std::move(query), person)) out.insert(id);
  });
  return out;
}

// Consumes `created` while walking the links: erase returns 1 the first time a person is met and 0
// afterwards. With created = {5} and links to 5, 5 and 8, the first link becomes "new" with full
// confidence, the second keeps its planned match type, and 8 is untouched. Ids left in the set
// remain available to a later call.
template <class Link>
void keep_creator_mark(std::vector<Link>& links, std::unordered_set<std::int64_t>& created,
                       std::int64_t Link::*person) {
  for (Link& link : links) {
    if (created.erase(link.*person) == 0) continue;
    link.match_type = std::string(MATCH_NEW);
    link.confidence = 1.0;
    link.uncertain = false;
  }
}

// Links the entries in one batch. A person that a row of the key's earlier import created stays marked
// as created by a source row: the first new row that links it takes over the "new" match type. Without
// this a re-import would turn every such shadow person into a KIR person of earlier data.
std::int64_t link_keeping_creators(Session& session, const std::vector<LinkEntry>& entries,
                                   std::unordered_set<std::int64_t>& created) {
  // Planning and writing are separate steps so that the match types can be changed in the plan
  // before the links are stored.
  PlannedLinks plan = plan_source_links(session, entries);
  keep_creator_mark(plan.student_links, created, &StudentSourceLink::student_id);
  keep_creator_mark(plan.employee_links, created, &EmployeeSourceLink::employee_id);
  write_planned_links(session, plan);
  return plan.linked;
}

// Does the whole import but has no rollback of its own: from the batch insert onwards a throw
// leaves partial work in the transaction, so it must be called under a RollbackOnFailure, as
// import_generic_source does.
SourceImportResult run_import(Session& session, const std::filesystem::path& path, std::string_view key,
                              Commit commit, Merge merge, std::optional<std::string_view> upload_name) {
  // An empty upload name counts as none; otherwise the batch would get a blank file name instead
  // of falling back to the stored file's name.
  if (upload_name && upload_name->empty()) upload_name.reset();
  if (!is_generic_source_type(key)) {
    throw SourceImportError(std::string(UNSUPPORTED_SOURCE_MESSAGE) + std::string(key));
  }
  // Opened before any finding is deleted and held until the function returns, so it spans both the
  // removal of the earlier rows' findings and the reconciliation that generates findings again.
  FindingDecisionScope scope = preserve_finding_decisions(session);
  const ImportPreview preview = preview_import_file(path, key, upload_name);
  const ExtractedRows extracted = _extract_rows(path, preview.header_row, preview.sheet_name);
  if (extracted.rows.empty()) {
    throw ImportValidationError(std::string(EMPTY_WORKBOOK_MESSAGE), std::string(EMPTY_WORKBOOK_CODE));
  }
  const auto data_rows = static_cast<std::int64_t>(extracted.rows.size());

  ImportBatch batch;
  batch.export_type = std::string(key);
  batch.filename = upload_name ? std::string(*upload_name) : path.filename().string();
  batch.original_path = path.string();
  batch.stored_path = path.string();
  std::error_code error;
  // The overload with an error code does not throw when the size cannot be read; the batch then
  // records 0 and the import goes on.
  const auto size = std::filesystem::file_size(path, error);
  batch.file_size = error ? 0 : static_cast<std::int64_t>(size);
  batch.sheet_names_json = canonical_json_text_list(extracted.sheet_names);
  batch.columns_json = canonical_json_text_list(extracted.headers);
  batch.row_count = data_rows;
  batch.status = std::string(kProcessing);
  {
    ColumnValues values = to_insert_values(batch);
    std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
    batch.id = session.insert(require_table("import_batches"), values);
  }
  const TableDef& batches = require_table("import_batches");

  SourceImportResult result;
  result.dorvas_import_summary.row_count = data_rows;

  // Either sign is enough: the preview's status, or a recognised type other than the requested
  // key. Returning here, ahead of the first deletion, is what keeps the earlier rows. For a file
  // of 40 rows the batch gets skipped 40 and error count 1, while the new, updated, unchanged and
  // retained counters stay 0.
  if (preview.import_status == BATCH_STATUS_UNRECOGNIZED || preview.recognized_type != key) {
    session.update_row(batches, batch.id,
                       {{"status", std::string(BATCH_STATUS_UNRECOGNIZED)},
                        {"skipped_count", data_rows},
                        {"error_count", std::int64_t{1}}});
    result.dorvas_import_summary.invalid = data_rows;
    if (commit == Commit::yes) {
      session.commit();
    } else {
      session.flush();
    }
    result.batch = reload_batch(session, batch.id);
    return result;
  }

  const std::vector<std::int64_t> earlier_sources = global_ids(session, "import_sources", "source_key", key);
  // Must precede both branches below: each of them deletes the links that tell which persons the
  // earlier rows created.
  std::unordered_set<std::int64_t> created = persons_created_by(session, key, earlier_sources);
  PreviousRows previous;
  // A merge copies the earlier JSON into memory first and then removes the old rows, because rows
  // worth keeping are inserted again under the new source. Both branches leave the commit to the
  // end of the run, so a later failure can still bring the old rows back.
  if (merge == Merge::yes) {
    previous = read_previous_rows(session, earlier_sources);
    remove_sources(session, earlier_sources);
  } else {
    clear_global_source_data(session, key, Commit::no);
  }

  // Created after the earlier sources are gone, which leaves one global source for the key. It is
  // given the reloaded batch, so it copies the values as stored.
  const ImportSource source =
      record_import_source_metadata(session, reload_batch(session, batch.id), key, Commit::no);
  const std::string entity_type(_source_entity_type(key));
  const int header_row = preview.header_row;
  HeaderForms forms;
  std::unordered_set<std::string> seen;
  SourceImportSummary& summary = result.dorvas_import_summary;

  // Rows are gathered here and linked together after the loop, when every record already has its
  // database id.
  std::vector<LinkEntry> entries;
  entries.reserve(extracted.rows.size());
  for (std::size_t r = 0; r < extracted.rows.size(); ++r) {
    SheetRow values = json_safe_row(extracted.rows[r]);
    SourceRecord record = source_record_for(source.id, key, entity_type, values, forms);
    // Continues the count from the header row: with header_row 3, the first data row (r = 0) gets
    // index 4 and the next one 5.
    record.row_index = static_cast<std::int64_t>(header_row) + 1 + static_cast<std::int64_t>(r);
    record.raw_data_json = source_row_json(values);
    const std::string compared =
        comparison_key(record.external_key, record.education_id, record.display_name);
    // Remembers the keys the file contains, so that the earlier rows missing from it can be found
    // afterwards.
    if (!compared.empty()) seen.insert(compared);
    // In a replace import, or for a row without a key, the lookup is skipped and the row counts as
    // new. Earlier rows are not used up by a match: two file rows with the same key are both
    // compared with the same earlier row. Each row raises exactly one counter, so new + updated +
    // unchanged equals the row count.
    const auto earlier =
        merge == Merge::yes && !compared.empty() ? previous.json.find(compared) : previous.json.end();
    if (earlier == previous.json.end()) {
      ++summary.new_count;
    } else if (sorted_json(earlier->second) == sorted_json(record.raw_data_json)) {
      ++summary.unchanged;
    } else {
      ++summary.updated;
    }
    // The id has to be set before the record is moved into the entry, since the entry is what the
    // linking step works from.
    record.id = insert_record(session, record);
    entries.push_back(LinkEntry{std::string(key), std::move(record), std::move(values)});
  }
  // File rows are linked ahead of retained ones and so have first claim on the creator marks;
  // persons still in `created` afterwards can be claimed by a retained row.
  const std::int64_t linked = link_keeping_creators(session, entries, created);

  std::vector<LinkEntry> retained;
  // Walks the ordered list rather than the hash map, so retained rows are inserted in a repeatable
  // order. In a replace import the list is empty and nothing is retained.
  for (const std::string& compared : previous.order) {
    if (seen.contains(compared)) continue;
    const std::string& stored = previous.json.at(compared);
    StoredRowValues values = read_stored_row(stored);
    // Stored text that does not yield an object gives no values to rebuild a row from, so that
    // earlier row is not carried over.
    if (!values.object) continue;
    SourceRecord record = source_record_for(source.id, key, entity_type, values.values, forms);
    // The earlier JSON is stored again word for word rather than rebuilt from the parsed values,
    // so repeated merges do not alter it.
    record.raw_data_json = stored;
    record.id = insert_record(session, record);
    retained.push_back(LinkEntry{std::string(key), std::move(record), std::move(values.values)});
  }
  if (!retained.empty()) link_keeping_creators(session, retained, created);
  summary.retained = static_cast<std::int64_t>(retained.size());
  // Counts file rows alone; the number of links made for retained rows is not used. With 10 rows
  // in the file, 8 of them linked, and 3 retained, the batch gets imported 8 and skipped 2,
  // `invalid` is 2, and the source's row count is 13.
  summary.invalid = data_rows - linked;

  session.update_row(batches, batch.id,
                     {{"imported_count", linked},
                      {"skipped_count", data_rows - linked},
                      {"status", std::string(kImported)}});
  session.update_row(require_table("import_sources"), source.id,
                     {{"row_count", data_rows + summary.retained}, {"status", std::string(kImported)}});

  // Runs once the new links are written and within the same transaction, so the findings and the
  // rows they are based on are committed or rolled back together.
  generate_source_discrepancy_issues(session, Commit::no);

  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
  // The local `batch` still holds the values from before the updates, so the result is read back
  // from the database.
  result.batch = reload_batch(session, batch.id);
  return result;
}

// Meant for the two keys "student" and "employee"; any other key would be answered with the
// employees table, so callers check the key first.
std::string_view person_table_name(std::string_view key) {
  return key == "student" ? "students" : "employees";
}

}  // namespace

// Collects the row ids first, because they can no longer be found once the sources are gone, then
// deletes from the outside in: dependants, source rows, sources. A new table that refers to source
// rows needs its own line before the source_records deletion.
std::vector<std::int64_t> remove_sources(Session& session, const std::vector<std::int64_t>& sources) {
  if (sources.empty()) return {};
  const std::vector<std::int64_t> rows =
      ids_where_in(session, require_table("source_records"), "import_source_id", sources);
  delete_where_in(session, require_table("field_values"), "source_record_id", rows);
  delete_where_in(session, require_table("student_source_links"), "source_record_id", rows);
  delete_where_in(session, require_table("employee_source_links"), "source_record_id", rows);
  delete_where_in(session, require_table("entity_merge_suggestions"), "source_record_id", rows);
  // entity_id alone does not identify a source row in this table, hence the entity type.
  delete_where_in(session, require_table("data_quality_issues"), "entity_id", rows, "source_record");
  delete_where_in(session, require_table("source_records"), "id", rows);
  delete_where_in(session, require_table("import_sources"), "id", sources);
  return rows;
}

SourceImportResult import_generic_source(Session& session, const std::filesystem::path& path,
                                         std::string_view key, Commit commit, Merge merge,
                                         std::optional<std::string_view> upload_name) {
  // Declared before the work starts, so a throw from any step of the import, validation included,
  // leaves through this guard.
  RollbackOnFailure undo(session);
  return run_import(session, path, key, commit, merge, upload_name);
}

void clear_global_source_data(Session& session, std::string_view key, Commit commit) {
  const std::vector<std::int64_t> sources = global_ids(session, "import_sources", "source_key", key);
  const std::vector<std::int64_t> batches = global_ids(session, "import_batches", "export_type", key);
  const bool kir_kind = key == "student" || key == "employee";
  // With no sources, a generic key is finished even if it has batches, since those are history.
  // For "student" or "employee", batches alone are reason to go on, because persons may still hang
  // on them. The early exit still honours Commit::yes, so the caller's pending work is committed
  // either way.
  if (sources.empty() && (is_generic_source_type(key) || batches.empty())) {
    if (commit == Commit::yes) session.commit();
    return;
  }
  remove_sources(session, sources);

  if (kir_kind && !batches.empty()) {
    const std::string entity(key);
    const TableDef& persons = require_table(person_table_name(key));
    const TableDef& links =
        require_table(key == "student" ? "student_source_links" : "employee_source_links");
    const std::string link_column = key == "student" ? "student_id" : "employee_id";
    // Candidates are found by their import_batch_id; a person without one of these batches is not
    // considered for deletion.
    const std::vector<std::int64_t> imported = ids_where_in(session, persons, "import_batch_id", batches);
    // The rows just removed took their links with them, so every link left is to a remaining row.
    const std::vector<std::int64_t> linked_list =
        ids_where_in(session, links, link_column, imported, link_column);
    const std::unordered_set<std::int64_t> linked(linked_list.begin(), linked_list.end());
    // For example, with imported persons 1, 2 and 3 and a remaining link to 2, `keep` is {2} and
    // `drop` is {1, 3}.
    std::vector<std::int64_t> keep, drop;
    for (std::int64_t id : imported) (linked.contains(id) ? keep : drop).push_back(id);

    // Clearing the batch reference also takes these persons out of reach of a later clear, which
    // looks persons up by batch.
    for_each_id_chunk(keep, [&](std::vector<Value> chunk) {
      session.update_where(
          Query(persons).where(_global_school_year_scope(session, persons)).where_in("id", std::move(chunk)),
          {{"import_batch_id", Value()}});
    });
    delete_where_in(session, links, link_column, drop);
    delete_where_in(session, require_table("field_values"), "entity_id", drop, entity);
    delete_where_in(session, require_table("data_quality_issues"), "entity_id", drop, entity);
    if (key == "student") {
      delete_where_in(session, require_table("field_conflicts"), "entity_id", drop, entity);
      // A replace import recreates every student, and the timetable finds members by education id
      // first: a membership that has one stays with its student reference cleared, only the others go.
      // Touched only when there are any, so a removal without memberships never needs timetable access.
      const TableDef& memberships = require_table("target_memberships");
      // Sorted by whether clean_text finds anything in the education id; a null id, or one it
      // returns nothing for, sends the membership to `remove`.
      std::vector<std::int64_t> detach, remove;
      for_each_id_chunk(drop, [&](std::vector<Value> chunk) {
        Query query(memberships);
        query.where(_global_school_year_scope(session, memberships))
            .where_in("student_id", std::move(chunk))
            .select_columns({"id", "education_id"});
        for (const Row& row : session.select(query)) {
          const auto* education_id = std::get_if<std::string>(&row.at(1));
          const bool identified = education_id != nullptr && clean_text(*education_id).has_value();
          (identified ? detach : remove).push_back(std::get<std::int64_t>(row.at(0)));
        }
      });
      // Done before the students are deleted below, so no surviving membership still points at a
      // dropped student.
      for_each_id_chunk(detach, [&](std::vector<Value> chunk) {
        session.update_where(Query(memberships)
                                 .where(_global_school_year_scope(session, memberships))
                                 .where_in("id", std::move(chunk)),
                             {{"student_id", Value()}});
      });
      delete_where_in(session, memberships, "id", remove);
    }
    // The persons go last, after the rows that refer to them by id.
    delete_where_in(session, persons, "id", drop);
  }
  if (commit == Commit::yes) session.commit();
}

// The card check comes before the guard and the scope, so a refused key leaves the session and the
// caller's pending work alone. All steps after it run with Commit::no and are settled together at
// the end.
void delete_global_source(Session& session, std::string_view key, Commit commit) {
  const ImportCard* card = import_card(key);
  if (card == nullptr || !card->implemented) {
    throw SourceImportError(std::string(UNDELETABLE_SOURCE_MESSAGE));
  }
  RollbackOnFailure undo(session);
  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_global_source_data(session, key, Commit::no);
  if (key == "student" || key == "employee") {
    std::optional<SchoolYearWorkspace> year;
    // If the lookup throws, `year` stays empty: the completion flags are left as they are and the
    // deletion carries on.
    try {
      year = selected_school_year_workspace(session);
    } catch (const std::exception&) {
      year.reset();
    }
    if (year) {
      session.update_row(require_table("school_year_workspaces"), year->id,
                         {{key == "student" ? "ktan_import_completed" : "kped_import_completed", false},
                          {"setup_completed", false}});
    }
  }
  // Recomputed after the clearing, so that the findings reflect the persons who are left.
  if (key == "student") generate_student_issues(session, Commit::no);
  if (key == "employee") generate_employee_issues(session, Commit::no);
  generate_source_discrepancy_issues(session, Commit::no);
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

ImportSource record_import_source_metadata(Session& session, const ImportBatch& batch,
                                           std::optional<std::string_view> source_key, Commit commit) {
  const TableDef& sources = require_table("import_sources");
  // An explicit key takes precedence over the batch's export type and then serves as source key,
  // recognised type and catalogue lookup alike.
  const std::string key = source_key ? std::string(*source_key) : batch.export_type;
  Query existing(sources);
  existing.where(_global_school_year_scope(session, sources))
      .where_eq("import_batch_id", batch.id)
      .order_by("id");
  // Makes repeated calls for one batch harmless: the lowest-id source is returned and `source_key`
  // is ignored. Commit::yes still commits here, including whatever else the caller has pending.
  if (const auto row = session.select_first(existing)) {
    if (commit == Commit::yes) session.commit();
    return from_row<ImportSource>(row->values());
  }

  ImportSource source;
  // Taking the project from the batch decides the source's reach: a batch without one yields a
  // global source, the kind that global_ids finds and the clearing functions remove.
  source.workspace_id = batch.workspace_id;
  source.import_batch_id = batch.id;
  source.source_key = key;
  if (const ImportCard* card = import_card(key)) {
    source.source_name = std::string(card->name);
    source.source_group = std::string(card->group);
  } else {
    // A key without a catalogue card is a timetable kind: its label, else the key itself.
    source.source_name = std::string(timetable_import_label(key).value_or(key));
  }
  source.filename = batch.filename;
  source.stored_path = batch.stored_path;
  source.recognized_type = key;
  source.sheet_names_json = batch.sheet_names_json;
  source.columns_json = batch.columns_json;
  source.row_count = batch.row_count;
  source.status = batch.status;
  ColumnValues values = to_insert_values(source);
  std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
  const std::int64_t id = session.insert(sources, values);
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
  // Read back by id so that the caller gets the row as stored, with its id, rather than the struct
  // filled above.
  const auto row = session.get(sources, id);
  if (!row) throw std::logic_error("import source " + std::to_string(id) + " vanished");
  return from_row<ImportSource>(row->values());
}

// Use this after update_row calls, which change the stored row but not an ImportBatch already held
// in memory.
ImportBatch reload_batch(Session& session, std::int64_t id) {
  const auto row = session.get(require_table("import_batches"), id);
  if (!row) throw std::logic_error("import batch " + std::to_string(id) + " vanished");
  return from_row<ImportBatch>(row->values());
}

// Matches on the exact path text, so `stored` must be spelled as it was at import: "data/a.xlsx"
// does not match "./data/a.xlsx". Both tables are updated because the source holds its own copy of
// the batch's file name.
void name_batches_after_upload(Session& session, const std::filesystem::path& stored, std::string_view name) {
  if (name.empty()) return;
  for (const char* table : {"import_batches", "import_sources"}) {
    Query query(require_table(table));
    query.where_eq("stored_path", stored.string());
    session.update_where(query, {{"filename", std::string(name)}});
  }
}

}  // namespace dorvas
