// Writes a finished installation with a whole timetable for the browser tests; see app_folder_command.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "tests/support/app_folder_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return dorvas::testing::run_app_folder_command("write_app_folder", arguments, std::cout, std::cerr);
}
