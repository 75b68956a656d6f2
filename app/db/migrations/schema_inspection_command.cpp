/*
 * Checks the command line, has inspect_database examine the file and prints the result as
 * key=value lines. Help requests and wrong arguments are dealt with first, so a database is
 * touched only for a well-formed `inspect` call. Exceptions from the inspection are not caught
 * here and reach the caller.
 */
#include "app/db/migrations/schema_inspection_command.h"

#include <string>

#include "app/db/migrations/migration_engine.h"

namespace dorvas {

namespace {

std::string usage(std::string_view program) {
  return "usage: " + std::string(program) + " [-h] {inspect} ...\n";
}

void print_help(std::string_view program, std::ostream& out) {
  out << usage(program) << "\n"
      << SCHEMA_INSPECTION_DESCRIPTION << "\n\n"
      << "subcommands:\n"
      << "  inspect <database path>  a séma verziója, a migrációs napló állapota, az integritás és a "
         "függő migrációk\n";
}

bool is_help(std::string_view argument) { return argument == "-h" || argument == "--help"; }

}  // namespace

int run_schema_inspection_command(std::string_view program, std::span<const std::string_view> arguments,
                                  std::ostream& out, std::ostream& err) {
  if (arguments.size() == 1 && is_help(arguments[0])) {
    print_help(program, out);
    return 0;
  }
  if (arguments.size() == 2 && arguments[0] == "inspect" && is_help(arguments[1])) {
    out << "usage: " << program << " inspect [-h] database\n";
    return 0;
  }
  // A leading dash is taken for a mistyped option, so a file named "-x.db" has to be given as
  // "./-x.db".
  if (arguments.size() != 2 || arguments[0] != "inspect" || arguments[1].empty() ||
      arguments[1].front() == '-') {
    // Written to `err` so that `out` carries only help or results.
    err << usage(program);
    return 2;
  }

  const SchemaInspection inspection = inspect_database(std::string(arguments[1]));
  std::string pending;
  for (const std::string& id : inspection.pending_migration_ids) {
    // The separator goes before each id but the first; without pending migrations the line is just
    // "pending=".
    if (!pending.empty()) pending += ',';
    pending += id;
  }
  out << "schema_version=" << (inspection.version ? std::to_string(*inspection.version) : "unsupported")
      << "\n"
      << "migration_state=" << inspection.state << "\n"
      << "supported=" << (inspection.supported ? "true" : "false") << "\n"
      << "integrity=" << inspection.integrity << "\n"
      << "pending=" << pending << "\n";
  return inspection.supported ? 0 : 1;
}

}  // namespace dorvas
