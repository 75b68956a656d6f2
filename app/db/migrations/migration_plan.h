#pragma once
// Schema versions, the migration steps as one ordered table, and the history every database must carry
// in its `schema_migrations` table.
//
// Versions: 0 is a file without tables; 1 a recognised schema from before bookkeeping (it gets the
// baseline record when migrated); 2 to 5 the schema after the steps 0002 to 0005.
//
// Checksums are the lower-case hex SHA-256 of a UTF-8 text:
//   baseline   "<id>:1:<implementation version>"
//   migration  "<id>:<source version>:<target version>:<implementation version>"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

class Engine;

inline constexpr int CURRENT_SCHEMA_VERSION = 5;
inline constexpr int MINIMUM_SUPPORTED_SCHEMA_VERSION = 1;

inline constexpr std::string_view SCHEMA_MIGRATIONS_TABLE = "schema_migrations";
inline constexpr std::string_view BASELINE_MIGRATION_ID = "0001_legacy_baseline";
inline constexpr std::string_view BASELINE_IMPLEMENTATION_VERSION = "recognized-ad-hoc-schema-v1";

// One row of `schema_migrations` as the engine compares it (`applied_at_utc` is not compared).
struct MigrationRecord {
  std::string migration_id;
  int schema_version = 0;
  std::string checksum;
  bool operator==(const MigrationRecord&) const = default;
};

// What a step receives. The working copy is a private copy of the database that nothing else opens.
// `engine` is an engine on it whose connections leave foreign-key enforcement off; the migration engine
// disposes it after the step. A step that opens connections of its own (the foreign-key reconciliation
// switches enforcement on for its verification connection) closes them before it returns.
struct MigrationStepContext {
  std::filesystem::path working_copy;
  std::shared_ptr<Engine> engine;
};

// Runs one step on the working copy; returns normally or throws (DatabaseMigrationError for the step's
// own refusals; database errors pass through). The engine records the step after it returned.
using MigrationStep = std::function<void(const MigrationStepContext&)>;

struct Migration {
  std::string migration_id;
  int source_version = 0;
  int target_version = 0;
  std::string implementation_version;
  // Empty while this build has no implementation of the step: a run that needs it fails with
  // "migration_step_unavailable" before touching anything but the working copy.
  MigrationStep step;
  // The engine validates the working copy as `source_version` with the foreign-key checks demanded
  // after this step and before its record is written (the foreign-key reconciliation step).
  bool validate_foreign_keys_before_recording = false;

  std::string checksum() const;
};

// The four migrations 0002 to 0005 in order; each one's source version is the target of the one before.
// This is the one place where a step is registered.
const std::vector<Migration>& registered_migrations();

// sha256_hex("0001_legacy_baseline:1:recognized-ad-hoc-schema-v1").
std::string baseline_checksum();

// The history a database at the current version carries, in order: the baseline record followed by one
// record per migration of `migrations`.
std::vector<MigrationRecord> expected_history(std::span<const Migration> migrations);

}  // namespace dorvas
