// The schema inspection command (read-only); see app/db/migrations/schema_inspection_command.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "app/db/migrations/schema_inspection_command.h"

// Runs the schema inspection on the command-line arguments; its result becomes the exit status.
int main(int argc, char** argv) {
  // With argc 3 this holds two views, argv[1] and argv[2].
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return dorvas::run_schema_inspection_command("inspect_schema", arguments, std::cout, std::cerr);
}
