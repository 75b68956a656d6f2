/*
 * Turns an argument list into one call of inspect_copy and prints what it returns, either as
 * key=value lines or as a single JSON line. Help requests and wrong arguments return before a
 * database is opened. Both output forms read the same inspection result, and the exit code is
 * worked out from that result afterwards, so it does not depend on the form chosen.
 */
#include "app/db/migrations/step_0004_foreign_key_inspection_command.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/db/migrations/step_0004_foreign_key_reconciliation.h"

namespace dorvas {

namespace {

std::string usage(std::string_view program) {
  return "usage: " + std::string(program) + " [-h] {inspect} ...\n";
}

bool is_help(std::string_view argument) { return argument == "-h" || argument == "--help"; }

// ", " between items and ": " after keys; nlohmann's json keeps object keys sorted.
void write_json(const nlohmann::json& value, std::string& out) {
  // Written by recursion because dump() without indentation puts no spaces after its separators:
  // {"a":[1,2]} has to come out as {"a": [1, 2]}.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      // The key is dumped as a JSON string so that quotes and backslashes in it are escaped. The
      // replace handler writes a replacement character for invalid UTF-8, where the default
      // handler would throw.
      out += nlohmann::json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": ";
      write_json(it.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const nlohmann::json& item : value) {
      if (!first) out += ", ";
      first = false;
      write_json(item, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

int run_foreign_key_inspection_command(std::string_view program, std::span<const std::string_view> arguments,
                                       std::ostream& out, std::ostream& err) {
  // Help counts here only as the sole argument; "-h --json" goes on to the parser and ends with
  // exit code 2.
  if (arguments.size() == 1 && is_help(arguments[0])) {
    out << usage(program) << "\n"
        << FOREIGN_KEY_INSPECTION_DESCRIPTION << "\n\n"
        << "subcommands:\n"
        << "  inspect --database PATH [--json]  idegenkulcs-sértések és integritás\n";
    return 0;
  }
  // Tested before the option loop, which has no help flag, so "inspect --json -h" is a usage
  // error.
  if (arguments.size() == 2 && arguments[0] == "inspect" && is_help(arguments[1])) {
    out << "usage: " << program << " inspect [-h] --database DATABASE [--json]\n";
    return 0;
  }
  std::optional<std::string> database;
  bool json = false;
  bool valid = !arguments.empty() && arguments[0] == "inspect";
  // The first argument that fits no branch ends the loop. A repeated option fits none, since each
  // branch requires that its value is still unset.
  for (std::size_t i = 1; valid && i < arguments.size(); ++i) {
    if (arguments[i] == "--json" && !json) {
      json = true;
    } else if (arguments[i] == "--database" && !database && i + 1 < arguments.size() &&
               !arguments[i + 1].empty()) {
      // The increment consumes the path so that it is not read as an option itself. Whatever
      // follows is taken as the path: "--database --json" looks for a file named "--json".
      database = std::string(arguments[++i]);
    } else if (arguments[i].starts_with("--database=") && !database &&
               arguments[i].size() > std::string_view("--database=").size()) {
      database = std::string(arguments[i].substr(std::string_view("--database=").size()));
    } else {
      valid = false;
    }
  }
  // The second test catches arguments that parse but name no database, such as "inspect --json".
  if (!valid || !database) {
    err << usage(program);
    return 2;
  }

  const ForeignKeyInspection inspection = inspect_copy(*database);
  if (json) {
    nlohmann::json document;
    document["schema_version"] =
        inspection.schema_version ? nlohmann::json(*inspection.schema_version) : nlohmann::json(nullptr);
    document["supported"] = inspection.supported;
    document["integrity"] = inspection.integrity;
    document["violation_count"] = inspection.violation_count;
    // Created before the loop so that a database without violations still gets the member, as [].
    document["violations"] = nlohmann::json::array();
    for (const ViolationGroup& group : inspection.violations) {
      document["violations"].push_back({{"child_table", group.child_table},
                                        {"parent_table", group.parent_table},
                                        {"constraint_index", group.constraint_index},
                                        {"child_column", group.child_column},
                                        {"category", group.category},
                                        {"count", group.count}});
    }
    std::string line;
    write_json(document, line);
    out << line << "\n";
  } else {
    out << "schema_version="
        << (inspection.schema_version ? std::to_string(*inspection.schema_version) : "unsupported") << "\n"
        << "supported=" << (inspection.supported ? "true" : "false") << "\n"
        << "integrity=" << inspection.integrity << "\n"
        << "violation_count=" << inspection.violation_count << "\n";
    for (const ViolationGroup& group : inspection.violations) {
      out << "violation=" << group.child_table << "," << group.parent_table << "," << group.constraint_index
          << "," << group.child_column << "," << group.category << "," << group.count << "\n";
    }
  }
  // The integrity test is needed beside the count: a missing or unreadable file also has zero
  // violations, but its "empty" or "unknown" must give 1.
  const bool clean = inspection.supported && inspection.integrity == "ok" && inspection.violation_count == 0;
  return clean ? 0 : 1;
}

}  // namespace dorvas
