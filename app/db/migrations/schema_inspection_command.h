#pragma once
// The schema inspection command: a read-only maintenance command, not reachable from the launcher.
//
//   <program> inspect <database path>
//
// prints five lines (inspect_database):
//   schema_version=<version, or "unsupported" when it cannot be determined>
//   migration_state=<journal state, "none" or "invalid">
//   supported=<true|false>
//   integrity=<ok|failed|empty|unknown>
//   pending=<migration ids joined by commas>
// and exits with 0 when the result is supported, 1 otherwise. "-h" / "--help" prints the help and exits
// with 0; wrong arguments print the usage text to `err` and exit with 2.

#include <ostream>
#include <span>
#include <string_view>

namespace dorvas {

inline constexpr std::string_view SCHEMA_INSPECTION_DESCRIPTION = "DORVAS schema migration állapotvizsgálat";

// Runs the command with `arguments` (without the program name); `program` names it in the usage text.
int run_schema_inspection_command(std::string_view program, std::span<const std::string_view> arguments,
                                  std::ostream& out, std::ostream& err);

}  // namespace dorvas
