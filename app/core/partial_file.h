#pragma once
// A file written under a temporary name beside its final place and given its final name only once it is
// complete, so that no reader or folder listing meets it half-written (nor a start after the program was
// killed while writing), and a failed write (a full disk, say) leaves nothing behind.
//
// The temporary name is "." + hint + "." + process id + "." + counter + ".partial" in the target folder:
// hidden, and matched by no pattern of backups, exports, uploads or databases.
//
// Errors: every call that touches the disk throws std::filesystem::filesystem_error carrying the system's
// error code, which tells a full disk apart (is_disk_full, disk_full_error.h).
// Threads: one object is used by one thread at a time; objects are independent.

#include <filesystem>
#include <functional>
#include <string_view>

namespace dorvas {

class PartialFile {
 public:
  // Creates the temporary file in `folder` (which must exist), empty and private (0600), and keeps it
  // open for write().
  PartialFile(const std::filesystem::path& folder, std::string_view name_hint);
  // Removes the temporary file unless it was published.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Where the file is until it is published.
  const std::filesystem::path& path() const noexcept { return path_; }

  // Appends `bytes` to the file (unbuffered). REQUIRES: not closed.
  void write(std::string_view bytes);
  // Appends the whole content of the file `source`. Copied by reads and writes of our own, so that a
  // write that finds no room fails with the system's reason (a library copy may report a short copy as a
  // mere I/O error). REQUIRES: not closed.
  void append_file(const std::filesystem::path& source);
  // Closes the descriptor; needed before anything else writes path() by name (a library that opens the
  // file itself), and done by publishing. Idempotent.
  void close();

  // Gives the file the name `target`, in the same folder, in one step that replaces a file of that name.
  void publish(const std::filesystem::path& target);
  // Gives the file the first name of candidate(1), candidate(2), ... (each in the same folder) that is not
  // taken, never replacing a file, and returns it; throws with EEXIST when `max_attempts` are all taken.
  std::filesystem::path publish_as_new(const std::function<std::filesystem::path(int attempt)>& candidate,
                                       int max_attempts = 10000);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace dorvas
