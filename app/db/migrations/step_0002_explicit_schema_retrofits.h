#pragma once
// Migration 0002 (version 1 to 2): the schema retrofits.

#include "app/db/migrations/migration_plan.h"

namespace dorvas {

// In one transaction on the working copy: adds every retrofit column (retrofit_columns()) that its table
// lacks, in list order, with "ALTER TABLE ... ADD COLUMN"; then creates every named non-unique index of the
// schema ("CREATE INDEX IF NOT EXISTS"), tables in dependency order. Unique indexes are not created here:
// existing rows might break them. Tables that are missing are skipped (the engine creates every missing
// schema table complete before the first step). Throws DatabaseError.
void run_explicit_schema_retrofits(const MigrationStepContext& context);

}  // namespace dorvas
