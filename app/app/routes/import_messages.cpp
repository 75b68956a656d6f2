/*
 * Turns the outcome of an upload or import into the Hungarian text the user reads, working from
 * its arguments alone and storing nothing. import_run_message picks the text by run status,
 * handing a committed import to import_result_message and a refused one to import_refusal_text.
 * Uploads that fail take their text from upload_failure_message. import_message_is_failure later
 * judges such a text by its opening words, so the success wording and that test must change
 * together.
 */
#include "app/app/routes/import_messages.h"

#include <cstdint>

#include "app/app/filters.h"
#include "app/importers/source_queries.h"
#include "app/services/backups/backups.h"

namespace dorvas {
namespace {

constexpr std::string_view kWrongKindPrefix = "A feltöltött fájl inkább ehhez tartozik: ";
constexpr std::string_view kWrongKindSuffix = ". Import nem indult.";

}  // namespace

std::string import_backup_reason(std::string_view key) {
  return std::string(backup_reason::BEFORE_IMPORT) + source_key_label(key);
}

std::string import_refusal_text(const ImportRunOutcome& outcome) {
  // Only a wrong-kind outcome is worded here, around the recognised label; outcome.message is not
  // used for it.
  if (outcome.status == ImportRunStatus::wrong_kind) {
    return std::string(kWrongKindPrefix) + outcome.recognized_label + std::string(kWrongKindSuffix);
  }
  return outcome.message;
}

std::optional<std::string> import_run_message(const ImportRunOutcome& outcome, std::string_view key,
                                              const ImportRoad& road, ImportStrategy strategy) {
  switch (outcome.status) {
    case ImportRunStatus::imported:
      // An empty string is a message that clears the old one, while nullopt means there is no
      // message at all, so callers must keep the two apart.
      if (road.in_setup) return std::string();
      return import_result_message(key, outcome.batch, outcome.counts, strategy == ImportStrategy::replace,
                                   strategy == ImportStrategy::merge);
    case ImportRunStatus::no_pending_file:
      if (road.in_setup) return std::string(import_texts::NO_PENDING_FILE);
      return std::nullopt;
    case ImportRunStatus::wrong_kind:
    case ImportRunStatus::refused_file:
      // The replacement text hides the specific reason for the refusal. In setup the replacing
      // flag has no effect and the reason is shown.
      if (!road.in_setup && road.replacing) return std::string(import_texts::REPLACEMENT_FAILED);
      return import_refusal_text(outcome);
    case ImportRunStatus::failed:
      if (road.in_setup) return std::string(import_texts::IMPORT_FAILED_IN_SETUP);
      return std::string(road.replacing ? import_texts::REPLACEMENT_FAILED : import_texts::IMPORT_FAILED);
    case ImportRunStatus::workspace_refusal:
    case ImportRunStatus::disk_full:
      break;
  }
  return std::nullopt;
}

std::string import_result_message(std::string_view key, const ImportBatch& batch,
                                  const ImportRunCounts& counts, bool replacing, bool merging) {
  if (!status_begins_with_import(batch.status)) {
    return std::string(replacing ? import_texts::REPLACEMENT_FAILED : import_texts::PROCESSING_FAILED);
  }
  // Only an unset count takes the fallback; a reported 0 is printed as 0.
  const auto number = [](std::optional<std::int64_t> value, std::int64_t fallback) {
    return std::to_string(value.value_or(fallback));
  };
  // Here 0 counts as missing, and the two numbers are never added: skipped 2 with errors 3 gives
  // 2, skipped 0 with errors 3 gives 3.
  const std::int64_t invalid_fallback =
      batch.skipped_count ? batch.skipped_count : (batch.error_count ? batch.error_count : 0);
  const std::int64_t rows_fallback = batch.row_count ? batch.row_count : batch.imported_count;
  const std::string name = source_key_label(key);
  const std::string rows = number(counts.row_count, rows_fallback);
  const std::string fresh = number(counts.new_count, batch.imported_count);
  const std::string updated = number(counts.updated, 0);
  const std::string unchanged = number(counts.unchanged, 0);
  const std::string invalid = number(counts.invalid, invalid_fallback);
  // The retained count appears only in the merge text.
  if (merging) {
    return "Adatbővítés kész: " + name + ", " + rows + " feldolgozott sor. Új: " + fresh +
           " · Módosult: " + updated + " · Változatlan: " + unchanged +
           " · Korábbról megtartva: " + number(counts.retained, 0) + " · Hibás: " + invalid;
  }
  return "Import sikeres: " + name + ", " + rows + " sor. Új: " + fresh + " · Frissítve: " + updated +
         " · Változatlan: " + unchanged + " · Hibás: " + invalid;
}

std::string upload_failure_message(const Failure& failure, const ImportRoad& road) {
  const bool refused = failure.kind == FailureKind::refused_file;
  if (!road.in_setup && road.replacing) return std::string(import_texts::REPLACEMENT_FAILED);
  // Only a refused file's message reaches the user; other failures get the general text, so their
  // internal details stay out of the page.
  return refused ? failure.message : std::string(import_texts::PROCESSING_FAILED);
}

bool import_message_is_failure(std::string_view message) {
  // Success is matched by prefix because counts and names follow it. A new success text must be
  // added here, or it will be shown as a failure.
  return !message.empty() && !message.starts_with("Import sikeres") &&
         !message.starts_with("Adatbővítés kész") && message != import_texts::SOURCE_DELETED;
}

}  // namespace dorvas
