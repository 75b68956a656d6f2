#pragma once
// A fresh folder under the system temporary folder, removed with everything in it when destroyed.
//
// A test that ends without unwinding (a crash, an abort, a timeout's SIGKILL) cannot remove its folders,
// so each folder's name carries the id of the process that made it, and before its first folder a process
// removes the folders of processes that have ended.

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
