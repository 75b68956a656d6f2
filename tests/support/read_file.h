#pragma once
// The bytes of a file the code under test wrote, for comparing them whole.

#include <filesystem>
#include <string>

namespace dorvas::testing {

// Every byte of the file at `path`, "" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

}  // namespace dorvas::testing
