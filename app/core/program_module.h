#pragma once
// Opening a module of the program at run time: a shared library that lies beside the executable, built
// from the same sources, whose build mark names the release and interface it was built for (the window
// module, the PDF writer). A module once opened stays loaded for the rest of the process.

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorvas {

// A module that cannot be used. what() is the cause for the log: the path tried and the reason.
class ModuleUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `file_name` in the folder of the running executable. Empty when the executable's path cannot be read.
std::filesystem::path beside_executable(std::string_view file_name);

// The dlopen handle of the module at `module`, opened with `flags`, once it exports `mark_symbol` (a
// function answering its build mark as a text it owns) and every one of `symbols`, and its mark is
// `expected_mark`. Throws ModuleUnusable when the path has no folder (a bare name would be searched along
// the library path; a module is only ever the one named by its folder), when dlopen fails (its message),
// when a symbol is missing ("it is not a DORVAS <kind> module") and when the mark differs ("it was built
// for <mark>, not for <expected>"). The handle is never closed.
void* open_program_module(const std::filesystem::path& module, int flags, std::string_view kind,
                          const char* mark_symbol, const std::string& expected_mark,
                          std::initializer_list<const char*> symbols);

}  // namespace dorvas
