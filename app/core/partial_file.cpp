/*
 * Creates a uniquely named file, fills it through raw system calls and renames it to its final
 * name. The constructor leaves an open descriptor for write() and append_file(); both publishing
 * calls go through close() first, so an error reported there keeps the file from getting its final
 * name. The destructor goes by the two fields left behind: a descriptor still open is closed, and
 * a file not marked published is unlinked.
 */
#include "app/core/partial_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "app/core/on_failure.h"

namespace dorvas {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Moves `from` to `to` unless `to` exists: 0, or the errno of the failure (EEXIST when `to` is taken).
int rename_unless_taken(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These three errors mean the exclusive rename is not supported here; any other, EEXIST among
  // them, is the real answer for the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the exclusive rename: a second name, which link() never puts over another.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

PartialFile::PartialFile(const fs::path& folder, std::string_view name_hint) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    // With the hint "report", process 4711 and the counter at 0 the name is
    // ".report.4711.0.partial". The counter is atomic and shared by the whole process, so two
    // threads do not draw the same number.
    path_ = folder / ("." + std::string(name_hint) + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter.fetch_add(1)) + ".partial");
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ >= 0) return;
    // A name left by an earlier process of the same id is skipped, never reused.
    if (errno != EEXIST) throw_errno("cannot create a temporary file", path_, errno);
  }
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_) ::unlink(path_.c_str());
}

void PartialFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot write", path_, errno);
    // A write may take fewer bytes than it was given: of 10 with 4 written, the next round sends
    // the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PartialFile::append_file(const fs::path& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw_errno("cannot open", source, errno);
  std::string buffer(256 * 1024, '\0');
  {
    // Acts only when read or write() throws; the normal way out closes `in` below the scope, so it
    // is closed once on either path.
    OnFailure close_source([&] { ::close(in); });
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw_errno("cannot read", source, errno);
      if (n == 0) break;
      write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
  ::close(in);
}

void PartialFile::close() {
  if (fd_ < 0) return;
  const int result = ::close(fd_);
  // Cleared before the result is checked, so that the destructor does not close the same number
  // again after a throw.
  fd_ = -1;
  // Some file systems report a write they could not keep only here.
  if (result != 0 && errno != EINTR) throw_errno("cannot close", path_, errno);
}

void PartialFile::publish(const fs::path& target) {
  close();
  if (::rename(path_.c_str(), target.c_str()) != 0)
    throw_errno("cannot rename the file into place", target, errno);
  path_ = target;
  published_ = true;
}

fs::path PartialFile::publish_as_new(const std::function<fs::path(int attempt)>& candidate,
                                     int max_attempts) {
  close();
  fs::path name;
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    name = candidate(attempt);
    const int error = rename_unless_taken(path_, name);
    if (error == 0) {
      path_ = name;
      published_ = true;
      return name;
    }
    if (error != EEXIST) throw_errno("cannot rename the file into place", name, error);
  }
  // The file is still unpublished here, so the destructor removes it.
  throw_errno("no free file name", name, EEXIST);
}

}  // namespace dorvas
