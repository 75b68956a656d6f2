#pragma once
// Migration 0005 (version 4 to 5): institution sites.

#include <string>
#include <string_view>

#include "app/db/migrations/migration_plan.h"

namespace dorvas {

// In one transaction on the working copy: creates institution_sites with its indexes when it is missing,
// then gives every school-year workspace without any site, by ascending id, one active headquarters site
// from the global settings: code `site_identifier` trimmed (else "LEGACY"), `postal_code`, `city` and
// `address` trimmed (empty as NULL), short and official name NULL. Throws DatabaseError.
void run_multiple_delivery_sites(const MigrationStepContext& context);

// A site code as it is compared: trimmed and Unicode case-folded ("Kp01" -> "kp01").
std::string migration_site_code_key(std::string_view code);

}  // namespace dorvas
