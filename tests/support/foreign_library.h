#pragma once
// A loadable shared library that is no DORVAS module, for the module checks: the one that holds SQLite.

#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>

namespace dorvas::testing {

// Empty when the library's file cannot be found.
inline std::filesystem::path foreign_library() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return info.dli_fname;
}

}  // namespace dorvas::testing
