#pragma once
// A temporary application folder: LOCALAPPDATA points at a fresh temporary directory while the object
// lives, so the exports, uploads and backups a test makes land there; the previous value comes back after.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/app_dirs.h"
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

class TempAppHome {
 public:
  TempAppHome() {
    if (const char* previous = std::getenv("LOCALAPPDATA")) saved_ = previous;
    ::setenv("LOCALAPPDATA", home_.path().c_str(), 1);
    reset_app_dirs_for_tests();
  }
  ~TempAppHome() {
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    reset_app_dirs_for_tests();
  }
  TempAppHome(const TempAppHome&) = delete;
  TempAppHome& operator=(const TempAppHome&) = delete;

  const std::filesystem::path& path() const { return home_.path(); }

 private:
  TempDir home_;
  std::optional<std::string> saved_;
};

}  // namespace dorvas::testing
