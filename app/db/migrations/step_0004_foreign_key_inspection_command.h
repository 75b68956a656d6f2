#pragma once
// The foreign-key inspection command: a read-only maintenance command, not reachable from the launcher.
//
//   <program> inspect --database <path> [--json]
//
// Without --json it prints (inspect_copy):
//   schema_version=<version, or "unsupported">
//   supported=<true|false>
//   integrity=<ok|failed|empty|unknown>
//   violation_count=<sum of the group counts>
//   violation=<child table>,<referenced table>,<key number>,<child column>,<category>,<count>   (per group)
// With --json one line: the members schema_version (null when unknown), supported, integrity,
// violation_count and violations (objects of the six group fields), keys sorted at every depth, ", " and
// ": " as separators, non-ASCII characters as they are.
// Exits with 0 when the schema is supported, the integrity is "ok" and there is no violation, else 1 (so
// also for a missing file, "empty", or one SQLite cannot read, "unknown"). "-h" / "--help" prints the help
// and exits with 0; wrong arguments print the usage text to `err` and exit with 2.

#include <ostream>
#include <span>
#include <string_view>

namespace dorvas {

inline constexpr std::string_view FOREIGN_KEY_INSPECTION_DESCRIPTION =
    "DORVAS idegenkulcs-ellenőrzés (csak olvasható)";

// Runs the command with `arguments` (without the program name); `program` names it in the usage text.
int run_foreign_key_inspection_command(std::string_view program, std::span<const std::string_view> arguments,
                                       std::ostream& out, std::ostream& err);

}  // namespace dorvas
