#pragma once
// The migration journal: how far a start-up run got, so that the next start can clean up after a crash.
//
// <db>.migration-journal.json holds one JSON object with sorted keys:
//   {"category": "", "journal_version": 1, "source_version": 3, "state": "migrating",
//    "target_version": 5, "updated_at_utc": "2026-01-31T14:25:01Z"}
// `category` is empty, or after a failure the failure's category. States of a run, in order:
//   new database: started, working_created, validated, activating, activated
//   migration:    started, backup_created, working_created, migrating, validated, activating, activated
// and any of them may end in "failed". A successful run deletes the journal. Every write replaces the
// file atomically (atomic_write_file).

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvas::migration_detail {

// A journal as read back from disk.
struct JournalContent {
  std::string state;
  std::optional<std::int64_t> source_version;  // nullopt when missing or not an integer
  std::string category;
};

// The journal at `path`: nullopt when there is none. Throws DatabaseMigrationError
// "migration_journal_ambiguous" when it exists but cannot be read, is not a JSON object, or has no
// text `state`.
std::optional<JournalContent> read_journal(const std::filesystem::path& path);

// The journal of one run.
class MigrationJournal {
 public:
  MigrationJournal(std::filesystem::path path, int source_version);

  // Writes `state` with an empty category. Throws std::filesystem::filesystem_error.
  void write(std::string_view state);

  // After a failure: rewrites the journal as "failed" with the failure's category and the same source
  // version, unless the journal on disk already says "activating" or "activated" (an unreadable journal
  // counts as failed). Never throws: a journal that cannot be written is left for the next start's
  // recovery, and the original failure is what the caller passes on.
  void record_failure(const std::exception_ptr& failure) noexcept;

  // Deletes the journal after a successful run.
  void remove();

 private:
  void write_content(std::string_view state, std::string_view category);

  std::filesystem::path path_;
  int source_version_;
};

// The category a failure is journalled with: the category of a DatabaseMigrationError or a
// ForeignKeyEnforcementError; otherwise the name of the error's type ("DatabaseError",
// "filesystem_error"), "unexpected_error" for any other.
std::string failure_category(const std::exception_ptr& failure);

}  // namespace dorvas::migration_detail
