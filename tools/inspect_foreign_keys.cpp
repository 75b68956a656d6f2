// The foreign-key inspection command (read-only); see
// app/db/migrations/step_0004_foreign_key_inspection_command.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "app/db/migrations/step_0004_foreign_key_inspection_command.h"

// Forwards the command line to the inspection command and exits with its result.
int main(int argc, char** argv) {
  // Skips argv[0]; the views copy no text and rely on argv lasting until exit.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return dorvas::run_foreign_key_inspection_command("inspect_foreign_keys", arguments, std::cout, std::cerr);
}
