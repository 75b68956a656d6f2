/*
 * Keeps a run's progress on disk as one small JSON object and judges what an earlier run left
 * there. MigrationJournal holds just the path and the source version; the state lives in the file,
 * so record_failure reads it back through read_journal before it decides whether to overwrite.
 * Each write goes through write_content, which builds the whole object anew, and failure_category
 * supplies the short text stored after an error.
 */
#include "app/db/migrations/migration_journal.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/core/bounded_json.h"
#include "app/core/logging.h"
#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_files.h"
#include "app/db/migrations/migration_plan.h"
#include "app/db/migrations/migration_sqlite.h"

namespace dorvas::migration_detail {

namespace fs = std::filesystem;

std::optional<JournalContent> read_journal(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as an existing journal instead
  // of being mistaken for none.
  if (!fs::exists(fs::symlink_status(path, error))) {
    if (error && error != std::errc::no_such_file_or_directory) {
      throw DatabaseMigrationError("migration_journal_ambiguous");
    }
    return std::nullopt;
  }
  std::string text;
  if (!read_whole_file(path, text)) throw DatabaseMigrationError("migration_journal_ambiguous");
  const nlohmann::json journal = parse_bounded_json(text, OnBadJson::discard);
  if (!journal.is_object()) throw DatabaseMigrationError("migration_journal_ambiguous");
  const auto state = journal.find("state");
  if (state == journal.end() || !state->is_string())
    throw DatabaseMigrationError("migration_journal_ambiguous");

  JournalContent content;
  content.state = state->get<std::string>();
  // nlohmann::json counts unsigned numbers as integers too and parses non-negative ones as
  // unsigned. This branch therefore takes negative values such as -1, while 3 goes to the next
  // one. A value above INT64_MAX, or a float such as 3.0, leaves the version at nullopt.
  if (const auto source = journal.find("source_version");
      source != journal.end() && source->is_number_integer() && !source->is_number_unsigned()) {
    content.source_version = source->get<std::int64_t>();
  } else if (source != journal.end() && source->is_number_unsigned() &&
             source->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    content.source_version = static_cast<std::int64_t>(source->get<std::uint64_t>());
  }
  // Only `state` is mandatory: a missing or non-text category stays empty and does not make the
  // journal ambiguous.
  if (const auto category = journal.find("category"); category != journal.end() && category->is_string()) {
    content.category = category->get<std::string>();
  }
  return content;
}

MigrationJournal::MigrationJournal(fs::path path, int source_version)
    : path_(std::move(path)), source_version_(source_version) {}

void MigrationJournal::write(std::string_view state) { write_content(state, ""); }

void MigrationJournal::write_content(std::string_view state, std::string_view category) {
  // nlohmann::json keeps object members in key order, which is the sorted-keys form.
  nlohmann::json journal = {
      {"journal_version", 1},
      {"state", state},
      {"source_version", source_version_},
      {"target_version", CURRENT_SCHEMA_VERSION},
      {"category", category},
      {"updated_at_utc", utc_iso_text(std::chrono::system_clock::now())},
  };
  atomic_write_file(path_, journal.dump());
}

void MigrationJournal::record_failure(const std::exception_ptr& failure) noexcept {
  try {
    std::optional<JournalContent> current;
    try {
      // The file decides, not the last state passed to write(), because that write may itself have
      // failed.
      current = read_journal(path_);
    } catch (const DatabaseMigrationError&) {
      current.reset();  // unreadable: counts as failed
    }
    // Overwriting these two states would erase the fact that the run had reached activation. A
    // missing journal does not stop here and is written as "failed".
    if (current && (current->state == "activating" || current->state == "activated")) return;
    write_content("failed", failure_category(failure));
  } catch (const std::exception& error) {
    module_logger("migrations")->error("could not journal the failed run: {}", error.what());
  }
}

// A journal that is already gone is no error; other file-system failures throw.
void MigrationJournal::remove() { fs::remove(path_); }

// Rethrows the stored exception to recover its type, so `failure` must not be null. Handlers are
// tried from top to bottom, which puts the types that carry their own category first.
std::string failure_category(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseMigrationError& error) {
    return error.category();
  } catch (const ForeignKeyEnforcementError& error) {
    return error.code();
  } catch (const DatabaseError&) {
    return "DatabaseError";
  } catch (const fs::filesystem_error&) {
    return "filesystem_error";
  } catch (...) {
    return "unexpected_error";
  }
}

}  // namespace dorvas::migration_detail
