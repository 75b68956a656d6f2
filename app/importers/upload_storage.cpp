/*
 * Stores an uploaded stream under a time-stamped, sanitised name and can strip that stamp again
 * for display. The save_upload_file overloads fill in defaults and end in save_upload_file_in,
 * which checks the extension, creates the folder, copies into a PartialFile and publishes it under
 * the first free name. upload_display_name parses the prefix that save_upload_file_in builds, so
 * the two must change together.
 */
#include "app/importers/upload_storage.h"

#include <array>
#include <cerrno>
#include <system_error>

#include "app/core/app_dirs.h"
#include "app/core/partial_file.h"
#include "app/core/time.h"
#include "app/importers/import_validation_error.h"

namespace dorvas {
namespace {

constexpr std::array<std::string_view, 1> kXlsxOnly = {".xlsx"};

// Attempts at a free name before giving up; far beyond any real burst of uploads in one second.
constexpr int kMaxNameAttempts = 10000;
// The longest file name the file systems we run on take, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

// Explicit ranges keep the answer independent of the locale, which std::isalnum would not.
bool is_safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ' ' || c == '-';
}

// Length of the UTF-8 sequence starting at s[i]; 1 for a byte that starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  }
  // A sequence cut off by the end of the text counts as a single stray byte; without this test the
  // loop below would read past the end.
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

[[noreturn]] void throw_fs_error(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void check_extension(std::string_view filename, std::span<const std::string_view> allowed) {
  const std::string extension = lower_extension(filename);
  // An empty list of allowed extensions rejects every file.
  for (const std::string_view a : allowed) {
    if (extension == a) return;
  }
  throw ImportValidationError(std::string(UNSUPPORTED_EXTENSION_MESSAGE),
                              std::string(UNSUPPORTED_EXTENSION_CODE));
}

}  // namespace

// With a limit of 10, "abcdefgh.xlsx" keeps its 5-byte extension and 5 bytes of the stem:
// "abcde.xlsx".
std::string fit_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const std::size_t dot = name.rfind('.');
  std::string_view extension =
      dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
  // An extension that fills the whole limit is given up. This also keeps the unsigned subtraction
  // below from wrapping.
  if (extension.size() >= max_bytes) extension = {};
  return std::string(name.substr(0, max_bytes - extension.size())) + std::string(extension);
}

std::string sanitize_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = sequence_length(name, i);
    // A multi-byte character becomes one "_", not one per byte: "órarend.xlsx" gives
    // "_rarend.xlsx".
    out += n == 1 && is_safe_char(name[i]) ? name[i] : '_';
    i += n;
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "export.xlsx";
  const std::size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

// Only the part from the last dot counts, so "a.b.XLSX" gives ".xlsx".
std::string lower_extension(std::string_view filename) {
  std::string extension = std::filesystem::path(std::string(filename)).extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

void validate_xlsx_extension(std::string_view filename) { check_extension(filename, kXlsxOnly); }

std::filesystem::path save_upload_file(std::istream& stream, std::string_view filename) {
  return save_upload_file(stream, filename, kXlsxOnly);
}

std::filesystem::path save_upload_file(std::istream& stream, std::string_view filename,
                                       std::span<const std::string_view> allowed_extensions) {
  return save_upload_file_in(uploads_dir(), stream, filename, allowed_extensions);
}

std::string upload_display_name(std::string_view stored) {
  const std::string name = std::filesystem::path(std::string(stored)).filename().string();
  const auto digits = [&](std::size_t from, std::size_t count) {
    if (from + count > name.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  // YYYYMMDD_HHMMSS, then an optional -N counter, then "_".
  if (!digits(0, 8) || name.size() < 16 || name[8] != '_' || !digits(9, 6)) return name;
  std::size_t at = 15;
  if (at < name.size() && name[at] == '-') {
    std::size_t end = at + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // A dash without digits is no counter, so the name is returned whole.
    if (end == at + 1) return name;
    at = end;
  }
  // Also refuses a name that ends at the "_", so stripping never leaves an empty name. In
  // "20260131_142501-2_ktan.xlsx" the counter moves at from 15 to 17, and the text after that "_"
  // is returned.
  if (at >= name.size() - 1 || name[at] != '_') return name;
  return name.substr(at + 1);
}

std::filesystem::path save_upload_file_in(const std::filesystem::path& folder, std::istream& stream,
                                          std::string_view filename,
                                          std::span<const std::string_view> allowed_extensions) {
  // Checked before the folder is created, so a rejected upload leaves nothing on disk.
  check_extension(filename, allowed_extensions);
  std::filesystem::create_directories(folder);
  // Taken once, so all attempts at a free name share the same stamp.
  const std::string stamp = local_file_stamp();
  const std::string safe = sanitize_filename(filename);

  // Written under a temporary name and named only when complete: a failed copy (a full disk) leaves no
  // upload behind, not even an empty one.
  PartialFile file(folder, "upload");
  std::array<char, 64 * 1024> buffer;
  while (stream) {
    stream.read(buffer.data(), buffer.size());
    // The last, short read sets the stream's fail state but still delivers bytes, so they are
    // written before the loop tests the stream again. An upload of 100000 bytes arrives as 65536
    // and then 34464.
    const auto n = static_cast<std::size_t>(stream.gcount());
    if (n > 0) file.write(std::string_view(buffer.data(), n));
  }
  // Reaching the end sets eof and fail in normal use; only bad marks a real read error. Throwing
  // here comes before publishing, so a truncated copy gets no final name.
  if (stream.bad()) throw_fs_error("cannot read the uploaded file", file.path(), EIO);
  // Each name is taken exclusively, so an existing upload is never replaced.
  return file.publish_as_new(
      [&](int attempt) {
        const std::string prefix = attempt == 1 ? stamp + "_" : stamp + "-" + std::to_string(attempt) + "_";
        // The room for the name shrinks with the prefix: 239 bytes after "<stamp>_", 237 after
        // "<stamp>-2_".
        return folder / (prefix + fit_name(safe, kMaxFileNameBytes - prefix.size()));
      },
      kMaxNameAttempts);
}

}  // namespace dorvas
