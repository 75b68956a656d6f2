/*
 * Holds the table of migration steps and derives from it the checksums and the history a database
 * is compared with. registered_migrations supplies the table, and expected_history turns it into
 * records by way of checksum and baseline_checksum. An edit to a registered id, version or
 * implementation version therefore changes the expected records, and databases that carry the old
 * ones no longer match.
 */
#include "app/db/migrations/migration_plan.h"

#include "app/core/crypto.h"
#include "app/db/migrations/step_0002_explicit_schema_retrofits.h"
#include "app/db/migrations/step_0003_legacy_workspace_backfills.h"
#include "app/db/migrations/step_0004_foreign_key_reconciliation.h"
#include "app/db/migrations/step_0005_multiple_delivery_sites.h"

namespace dorvas {

namespace {

Migration migration(std::string id, int source, int target, std::string implementation_version,
                    MigrationStep step, bool validate_foreign_keys_before_recording = false) {
  Migration m;
  m.migration_id = std::move(id);
  m.source_version = source;
  m.target_version = target;
  m.implementation_version = std::move(implementation_version);
  m.step = std::move(step);
  m.validate_foreign_keys_before_recording = validate_foreign_keys_before_recording;
  return m;
}

// Order matters, since each entry starts at the version where the previous one ends: 1 to 2, 2 to
// 3, 3 to 4, 4 to 5.
std::vector<Migration> build_migrations() {
  return {
      migration("0002_explicit_schema_retrofits", 1, 2, "retrofit-columns-indexes-v1",
                run_explicit_schema_retrofits),
      migration("0003_legacy_workspace_backfills", 2, 3, "existing-backfill-policy-v1",
                run_legacy_workspace_backfills),
      migration("0004_foreign_key_reconciliation", 3, 4, "allowlisted-reconciliation-v1",
                run_foreign_key_reconciliation, true),
      migration("0005_multiple_delivery_sites", 4, 5, "workspace-sites-v1", run_multiple_delivery_sites),
  };
}

}  // namespace

// For the first step the hashed text is
// "0002_explicit_schema_retrofits:1:2:retrofit-columns-indexes-v1". The step function and the
// validation flag are not part of it, so changed step code keeps its checksum unless the
// implementation version changes too.
std::string Migration::checksum() const {
  return sha256_hex(migration_id + ":" + std::to_string(source_version) + ":" +
                    std::to_string(target_version) + ":" + implementation_version);
}

const std::vector<Migration>& registered_migrations() {
  // Built once on first use, so the returned reference stays valid and the table is shared by its
  // callers.
  static const std::vector<Migration> migrations = build_migrations();
  return migrations;
}

std::string baseline_checksum() {
  return sha256_hex(std::string(BASELINE_MIGRATION_ID) +
                    ":1:" + std::string(BASELINE_IMPLEMENTATION_VERSION));
}

std::vector<MigrationRecord> expected_history(std::span<const Migration> migrations) {
  std::vector<MigrationRecord> history;
  history.push_back(MigrationRecord{std::string(BASELINE_MIGRATION_ID), 1, baseline_checksum()});
  for (const Migration& m : migrations) {
    // A record carries the version reached, not the one left: the four registered steps give
    // versions 2 to 5 after the baseline's 1.
    history.push_back(MigrationRecord{m.migration_id, m.target_version, m.checksum()});
  }
  return history;
}

}  // namespace dorvas
