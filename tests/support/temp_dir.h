#pragma once
// A fresh folder under the system temporary folder, removed with everything in it when destroyed.

#include <filesystem>

namespace dorvas::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dorvas::testing
