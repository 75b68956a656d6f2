/*
 * Finds a shared library beside the running executable, opens it with dlopen and returns the
 * handle only after its symbols and build mark have passed. The checks build on each other: the
 * mark function is called only once it is known to exist.
 */
#include "app/core/program_module.h"

#include <dlfcn.h>

#include <system_error>

namespace dorvas {

std::filesystem::path beside_executable(std::string_view file_name) {
  std::error_code ec;
  // The link names the executable itself, so the working directory does not matter. With the error
  // code a failed read gives an empty path instead of an exception.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return {};
  return executable.parent_path() / file_name;
}

void* open_program_module(const std::filesystem::path& module, int flags, std::string_view kind,
                          const char* mark_symbol, const std::string& expected_mark,
                          std::initializer_list<const char*> symbols) {
  if (!module.has_parent_path()) throw ModuleUnusable(module.string() + ": no folder for the module");
  void* handle = ::dlopen(module.c_str(), flags);
  if (handle == nullptr) {
    // dlerror names the file it tried already.
    const char* error = ::dlerror();
    throw ModuleUnusable(error != nullptr ? error : module.string() + ": dlopen failed");
  }
  // A module that was refused stays loaded too: it costs nothing, and closing a library whose
  // initialisers ran is not always safe.
  auto* mark = reinterpret_cast<const char* (*)()>(::dlsym(handle, mark_symbol));
  bool complete = mark != nullptr;
  for (const char* symbol : symbols) complete = complete && ::dlsym(handle, symbol) != nullptr;
  if (!complete) {
    throw ModuleUnusable(module.string() + ": it is not a DORVAS " + std::string(kind) + " module");
  }
  const char* found = mark();
  // The null test must come first, since comparing a std::string with a null pointer is undefined.
  if (found == nullptr || expected_mark != found) {
    throw ModuleUnusable(module.string() + ": it was built for " +
                         std::string(found != nullptr ? found : "?") + ", not for " + expected_mark);
  }
  return handle;
}

}  // namespace dorvas
