#include "app/services/import_registry/kir_import.h"

#include "app/core/canonical_json.h"
#include "app/db/id_chunks.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/checks/cross_source_findings.h"
#include "app/checks/person_quality_rules.h"
#include "app/core/logging.h"
#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/db/connection.h"
#include "app/db/rollback_on_failure.h"
#include "app/findings/finding_lifecycle.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/kir_row_json.h"
#include "app/importers/source_linking.h"
#include "app/models/schema.h"
#include "app/services/import_registry/source_import.h"

namespace dorvas {

namespace {

constexpr std::string_view kCritical = "Kritikus";
constexpr std::string_view kWarning = "Figyelmeztetés";
constexpr std::string_view kSuspicious = "Gyanús adat";

const TableDef& person_table(KirKind kind) {
  return require_table(kind == KirKind::student ? "students" : "employees");
}

// The person values a row gives, one per entry of prepared_fields(kind), in that order: the fields of the
// kind's column map, then `age` and `raw_data_json`.
std::vector<std::string> prepared_fields(KirKind kind) {
  std::vector<std::string> fields;
  for (const KirColumn& column : column_map(kind)) fields.emplace_back(column.field);
  fields.emplace_back("age");
  fields.emplace_back("raw_data_json");
  return fields;
}

Value normalized_cell(const KirColumn& column, const Value& cell) {
  switch (column.kind) {
    case ValueKind::identifier: {
      const auto width = column.width > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(column.width))
                                          : std::nullopt;
      auto id = normalize_identifier(cell, width);
      return id ? Value(std::move(*id)) : Value();
    }
    case ValueKind::date: {
      const auto date = normalize_date(cell);
      return date ? Value(*date) : Value();
    }
    case ValueKind::yes_no:
      return Value(normalize_bool(cell));
    case ValueKind::number: {
      const auto number = normalize_number(cell);
      return number ? Value(*number) : Value();
    }
    case ValueKind::open_ended_label: {
      auto label = clean_open_ended_label(cell);
      return label ? Value(std::move(*label)) : Value();
    }
    case ValueKind::text:
      break;
  }
  auto text = clean_domain_text(cell);
  return text ? Value(std::move(*text)) : Value();
}

// normalized_cell of one column's text cells, remembered by text: a KIR export repeats few values in
// most columns (statuses, service types, sites, yes/no), and cleaning a text (white space, missing
// markers, the canonical form of accented letters) costs far more than finding it again. A column whose
// texts keep differing (names, identifiers) stops being remembered once that shows.
class CellMemo {
 public:
  explicit CellMemo(const KirColumn& column) : column_(column) {}

  Value normalized(const Value& cell) {
    const auto* text = std::get_if<std::string>(&cell);
    if (text == nullptr || !remembering_) return normalized_cell(column_, cell);
    if (const auto found = values_.find(*text); found != values_.end()) {
      ++hits_;
      return found->second;
    }
    Value value = normalized_cell(column_, cell);
    if (values_.size() < kLimit) {
      values_.emplace(*text, value);
    } else if (hits_ < values_.size()) {
      remembering_ = false;
      values_.clear();
    }
    return value;
  }

 private:
  static constexpr std::size_t kLimit = 256;
  const KirColumn& column_;
  std::unordered_map<std::string, Value> values_;
  std::size_t hits_ = 0;
  bool remembering_ = true;
};

std::string education_key(const std::string& cleaned_id) { return "education:" + cleaned_id; }

// Where a stored person's values hold the parts of its stable key: indexes into prepared_fields(kind).
struct KeyFields {
  std::size_t education_id = 0;
  std::vector<std::size_t> fallback;  // full name, mother's name, birth date (employees: job title)
};

KeyFields key_fields(const std::vector<std::string>& fields, KirKind kind) {
  const auto index_of = [&](std::string_view field) {
    return static_cast<std::size_t>(std::find(fields.begin(), fields.end(), field) - fields.begin());
  };
  KeyFields out;
  out.education_id = index_of("education_id");
  for (std::string_view field : {"full_name", "mother_name", "birth_date"})
    out.fallback.push_back(index_of(field));
  if (kind == KirKind::employee) out.fallback.push_back(index_of("job_title"));
  return out;
}

// The stable key of a stored person (see kir_import.h), of its values aligned with prepared_fields(kind).
std::string stored_person_key(const std::vector<Value>& values, const KeyFields& where) {
  if (auto id = clean_text(values[where.education_id])) return education_key(*id);
  std::vector<std::string> parts;
  for (std::size_t index : where.fallback) parts.push_back(clean_text(values[index]).value_or(""));
  if (std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) return {};
  std::string key = "fallback:";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '|';
    key += parts[i];
  }
  return key;
}

// The preparation shared by the import and the pre-flight, from one reading of the file: the preview, the
// recognition check, the rows and the person values of every row; refuses the file when a row has no
// usable education identifier. Each row becomes its person values as it is read, so the sheet's cells are
// never all held at once.
KirPreparedImport prepare(KirExportReading reading, KirKind kind) {
  KirPreparedImport out;
  out.path = reading.path();
  out.kind = kind;
  const std::span<const KirColumn> columns = column_map(kind);
  // Where each field's cell is found: the header as the file writes it, else the map's own header (then
  // the row has no such key and the value is empty).
  const KirRecognition& recognition = reading.recognition();
  std::vector<std::string> headers;
  for (const KirColumn& column : columns) {
    const auto found = recognition.header_map.find(column.field);
    headers.emplace_back(found != recognition.header_map.end() ? found->second : std::string(column.header));
  }
  constexpr std::size_t education_index = 0;
  static_assert(STUDENT_COLUMN_MAP[education_index].field == "education_id" &&
                EMPLOYEE_COLUMN_MAP[education_index].field == "education_id");
  const Date today = local_today();
  const int header_row = recognition.header_row.value_or(1);

  std::vector<CellMemo> memos(columns.begin(), columns.end());
  KirRowJson row_json;
  // Where each field's cell was in the last row: rows of one sheet put them in the same places.
  std::vector<std::size_t> places(columns.size(), 0);

  std::vector<std::int64_t> invalid_rows;
  std::size_t invalid_count = 0;
  std::int64_t row_number = header_row;
  const auto prepare_row = [&](KirRow&& row) {
    ++row_number;
    KirPreparedRow prepared;
    prepared.values.reserve(columns.size() + 2);
    std::optional<Date> birth_date;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Value* cell = find_from(row, headers[c], places[c]);
      prepared.values.push_back(cell ? memos[c].normalized(*cell) : normalized_cell(columns[c], Value()));
      if (columns[c].field == "birth_date") {
        if (const auto* date = std::get_if<Date>(&prepared.values.back())) birth_date = *date;
      }
    }
    const auto age = calculate_age(birth_date, today);
    prepared.values.push_back(age ? Value(std::int64_t{*age}) : Value());
    prepared.values.push_back(Value(row_json(row)));

    const auto id = clean_text(prepared.values[education_index]);
    if (!id) {
      ++invalid_count;
      if (invalid_rows.size() < ROW_VALIDATION_MAX_ROW_NUMBERS) invalid_rows.push_back(row_number);
      return;
    }
    prepared.key = education_key(*id);
    out.rows.push_back(std::move(prepared));
  };
  // Refuses the preview's faults, then the kind's recognition check, then too many built cells; the row
  // check below comes after them all.
  KirExportContents read = std::move(reading).contents(kind, prepare_row);
  out.sheet_names = std::move(read.preview.sheet_names);
  out.columns = std::move(read.preview.columns);
  if (invalid_count > 0) {
    throw ImportValidationError(std::string(ROW_VALIDATION_MESSAGE), std::string(ROW_VALIDATION_CODE),
                                {{"row_numbers", std::move(invalid_rows)}});
  }
  return out;
}

ImportBatch open_batch(Session& session, const KirPreparedImport& prep) {
  const std::filesystem::path& path = prep.path;
  ImportBatch batch;
  batch.export_type = std::string(kind_key(prep.kind));
  batch.filename = path.filename().string();
  batch.original_path = path.string();
  batch.stored_path = path.string();
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  batch.file_size = error ? 0 : static_cast<std::int64_t>(size);
  batch.sheet_names_json = canonical_json_text_list(prep.sheet_names);
  batch.columns_json = canonical_json_text_list(prep.columns);
  batch.row_count = static_cast<std::int64_t>(prep.rows.size());
  batch.status = std::string(BATCH_STATUS_PROCESSING);
  ColumnValues values = to_insert_values(batch);
  // The school year is the session's to stamp.
  std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
  batch.id = session.insert(require_table("import_batches"), values);
  return batch;
}

// A stored or new person the rows meet, by stable key.
struct KnownPerson {
  std::int64_t id = 0;
  // What the person holds as the rows go: the values of the last row that met it; none before the first
  // row, which was compared with the stored values while they were read.
  const std::vector<Value>* values = nullptr;
  bool stored_as_first_row = false;
};

Assignments assignments(const std::vector<std::string>& fields, const std::vector<Value>& values,
                        std::int64_t batch_id) {
  Assignments out;
  out.reserve(fields.size() + 1);
  out.emplace_back("import_batch_id", batch_id);
  for (std::size_t i = 0; i < fields.size(); ++i) out.emplace_back(fields[i], values[i]);
  return out;
}

// Steps 4-5: the stored persons by stable key (later duplicates deleted), then every row merged in. Each
// stored person is compared with the first row of its key as it is read, so no stored values are kept: a
// large school's persons would otherwise be held twice, once as the rows and once as stored.
KirImportSummary merge_persons(Session& session, const KirPreparedImport& prep, std::int64_t batch_id) {
  const KirKind kind = prep.kind;
  const TableDef& table = person_table(kind);
  const std::vector<std::string> fields = prepared_fields(kind);
  const KeyFields key_parts = key_fields(fields, kind);
  // The id, then the prepared fields, which hold every part of the stable key.
  std::vector<std::string> columns = fields;
  columns.insert(columns.begin(), "id");

  std::unordered_map<std::string_view, const KirPreparedRow*> first_rows;
  first_rows.reserve(prep.rows.size());
  for (const KirPreparedRow& row : prep.rows) first_rows.try_emplace(row.key, &row);

  std::unordered_map<std::string, KnownPerson> known;
  known.reserve(prep.rows.size());
  std::vector<std::int64_t> duplicates;
  std::vector<Value> stored(fields.size());
  session.select_each(Query(table).select_columns(columns).order_by("id"), [&](const RowView& row) {
    for (std::size_t i = 0; i < fields.size(); ++i) stored[i] = row.value(i + 1);
    std::string key = stored_person_key(stored, key_parts);
    if (key.empty()) return;
    const std::int64_t id = std::get<std::int64_t>(row.value(0));
    const auto [it, added] = known.try_emplace(std::move(key), KnownPerson{id});
    if (!added) {
      duplicates.push_back(id);
      return;
    }
    if (const auto first = first_rows.find(it->first); first != first_rows.end()) {
      it->second.stored_as_first_row = stored == first->second->values;
    }
  });
  for (const std::int64_t id : duplicates) session.delete_row(table, id);

  KirImportSummary summary;
  summary.row_count = static_cast<std::int64_t>(prep.rows.size());
  std::vector<std::int64_t> confirmed;
  // New persons go in together through one many-row insert, in the order of their rows (so they get the
  // ids one insert each would give); a row that meets a person still waiting there sends the waiting
  // ones in first, so it is compared with what is stored, as when each went in at once.
  // The rows' values go in where they are: a copy of each would cost as much as its insert.
  const Assignments batch_reference = {{"import_batch_id", batch_id}};
  std::vector<const std::vector<Value>*> waiting;
  std::vector<const KirPreparedRow*> waiting_rows;
  std::unordered_set<std::string_view> waiting_keys;
  const auto insert_waiting = [&] {
    const std::vector<std::int64_t> ids = session.insert_many(table, batch_reference, fields, waiting);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      known.emplace(waiting_rows[i]->key, KnownPerson{ids[i], &waiting_rows[i]->values});
    }
    waiting.clear();
    waiting_rows.clear();
    waiting_keys.clear();
  };
  for (const KirPreparedRow& row : prep.rows) {
    auto it = known.find(row.key);
    if (it == known.end() && waiting_keys.contains(row.key)) {
      insert_waiting();
      it = known.find(row.key);
    }
    if (it == known.end()) {
      waiting.push_back(&row.values);
      waiting_rows.push_back(&row);
      waiting_keys.insert(row.key);
      ++summary.new_count;
      continue;
    }
    KnownPerson& person = it->second;
    const bool same = person.values ? *person.values == row.values : person.stored_as_first_row;
    person.values = &row.values;
    if (same) {
      confirmed.push_back(person.id);
      ++summary.unchanged;
    } else {
      session.update_row(table, person.id, assignments(fields, row.values, batch_id));
      ++summary.updated;
    }
  }
  insert_waiting();
  for_each_id_chunk(confirmed, [&](std::vector<Value> chunk) {
    session.update_where(Query(table).where_in("id", std::move(chunk)), {{"import_batch_id", batch_id}});
  });
  return summary;
}

std::int64_t count_findings(Session& session, KirKind kind, std::vector<Value> severities) {
  return session.count(Query(require_table("data_quality_issues"))
                           .where_eq("entity_type", std::string(kind_key(kind)))
                           .where_in("severity", std::move(severities)));
}

// The page cache of the import's connection, in kibibytes: the whole database file and half as much again
// (within bounds). The import rewrites the kind's persons, their findings and the indexes of both, in a
// large school most of the file; with SQLite's default cache of 8 MB those changed pages would go to the
// file long before the commit, each time after another sync of the journal, and that grows faster than
// the rows. Only the pages the import touches are ever held, and the connection's own size returns
// with the commit.
std::int64_t import_page_cache_kib(Session& session) {
  constexpr std::int64_t kFloorKib = 64 * 1024;
  constexpr std::int64_t kCeilingKib = 512 * 1024;
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(session.engine()->path(), error);
  const std::int64_t file_kib = error ? 0 : static_cast<std::int64_t>(bytes / 1024);
  return std::clamp(file_kib + file_kib / 2, kFloorKib, kCeilingKib);
}

KirImportResult run_import(Session& session, const KirPreparedImport& prep, Commit commit, Replace replace) {
  const KirKind kind = prep.kind;
  session.widen_page_cache(import_page_cache_kib(session));
  FindingDecisionScope scope = preserve_finding_decisions(session);
  if (replace == Replace::yes) clear_global_source_data(session, kind_key(kind), Commit::no);
  const ImportBatch opened = open_batch(session, prep);
  const KirImportSummary summary = merge_persons(session, prep, opened.id);

  if (kind == KirKind::student) {
    generate_student_issues(session, Commit::no);
  } else {
    generate_employee_issues(session, Commit::no);
  }
  // Counted over every person of the kind, before the cross-source findings are recomputed.
  const std::int64_t warnings =
      count_findings(session, kind, {std::string(kWarning), std::string(kSuspicious)});
  const std::int64_t errors = count_findings(session, kind, {std::string(kCritical)});
  session.update_row(
      require_table("import_batches"), opened.id,
      {{"imported_count", summary.new_count + summary.updated + summary.unchanged},
       {"skipped_count", std::int64_t{0}},
       {"warning_count", warnings},
       {"error_count", errors},
       {"status", std::string(errors == 0 ? BATCH_STATUS_IMPORTED : BATCH_STATUS_IMPORTED_WITH_ERRORS)}});

  record_import_source_metadata(session, reload_batch(session, opened.id), kind_key(kind), Commit::no);
  generate_source_discrepancy_issues(session, Commit::no);

  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
  return KirImportResult{reload_batch(session, opened.id), summary};
}

// Every failure rolls the session back; a constraint violation becomes the import's own refusal.
template <class F>
KirImportResult guarded_import(Session& session, F&& import) {
  RollbackOnFailure undo(session);
  try {
    return import();
  } catch (const DatabaseError& error) {
    if (error.code() != SQLITE_CONSTRAINT) throw;
    module_logger("kir_import")->warn("KIR import refused by a database constraint: {}", error.what());
    throw ImportValidationError(std::string(DATABASE_CONSTRAINT_MESSAGE),
                                std::string(DATABASE_CONSTRAINT_CODE));
  }
}

}  // namespace

void validate_kir_import_authorization([[maybe_unused]] Session& session, const std::filesystem::path& path,
                                       KirKind kind) {
  (void)prepare(KirExportReading(path, kind), kind);
}

KirPreparedImport prepare_kir_import(KirExportReading reading, KirKind kind) {
  return prepare(std::move(reading), kind);
}

KirImportResult import_kir_export(Session& session, const std::filesystem::path& path, KirKind kind,
                                  Commit commit, Replace replace) {
  return guarded_import(session, [&] {
    return run_import(session, prepare(KirExportReading(path, kind), kind), commit, replace);
  });
}

KirImportResult import_kir_export(Session& session, const KirPreparedImport& prepared, Commit commit,
                                  Replace replace) {
  return guarded_import(session, [&] { return run_import(session, prepared, commit, replace); });
}

}  // namespace dorvas
