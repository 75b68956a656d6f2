#pragma once
// Small rows of the registry tables for the tests of the findings, the checks and the KIR import, each
// inserted through the given session (a pinned session stamps the school year). Nothing here commits.

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/session.h"

namespace dorvas::testing {

// A student with the education id, the name and the age, born 2015-03-04; returns its id.
std::int64_t add_student(Session& s, std::optional<std::string> education_id,
                         std::string full_name = "Kiss Anna", std::optional<std::int64_t> age = 10);

// An import source of `source_key` with a placeholder name and file; returns its id.
std::int64_t add_import_source(Session& s, std::string source_key);

}  // namespace dorvas::testing
