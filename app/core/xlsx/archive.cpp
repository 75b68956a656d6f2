/*
 * Finds the parts of a workbook's zip archive and inflates them under the read limits. A
 * relationship target is resolved to a part name, the name is looked up as an archive entry, and a
 * PartStream inflates that entry. Streams opened with the same Budget add to one running total, so
 * a workbook of many modest parts can still be refused. The entry count is read from the raw file
 * without libzip, which lets it be checked before the archive is opened.
 */
#include "app/core/xlsx/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace dorvas::xlsx::detail {

void fail_read(const std::string& what) { throw WorkbookReadError(what); }

void fail_read_limit(WorkbookLimit limit, std::uint64_t value, const std::string& what) {
  throw WorkbookLimitError(limit, value, what);
}

// The stream keeps a pointer to `budget`, so the Budget has to outlive it.
PartStream::PartStream(zip_t* zip, zip_uint64_t index, std::string name, Budget& budget)
    : name_(std::move(name)), budget_(&budget) {
  zip_stat_t st;
  zip_stat_init(&st);
  // Without a known compressed size compressed_ stays 0, and read() then refuses the part once it
  // grows past ratio_grace_bytes.
  if (zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0) {
    compressed_ = st.comp_size;
  }
  file_.reset(zip_fopen_index(zip, index, 0));
  if (!file_) fail_read("cannot open part " + name_ + ": " + zip_strerror(zip));
}

std::size_t PartStream::read(void* buffer, std::size_t size) {
  const zip_int64_t n = zip_fread(file_.get(), buffer, size);
  if (n < 0) fail_read("cannot inflate part " + name_ + ": " + zip_file_strerror(file_.get()));
  const auto got = static_cast<std::uint64_t>(n);
  // The bytes are counted before the limits are tested, so a part overshoots a limit by at most
  // one read's `size` before the throw.
  inflated_ += got;
  budget_->total_bytes += got;
  const ReadLimits& limits = budget_->limits;
  if (inflated_ > limits.max_part_bytes) {
    fail_read_limit(WorkbookLimit::inflated_size, limits.max_part_bytes,
                    "part " + name_ + " inflates past the size limit");
  }
  if (budget_->total_bytes > limits.max_total_bytes) {
    fail_read_limit(WorkbookLimit::inflated_size, limits.max_total_bytes,
                    "workbook inflates past the total size limit");
  }
  // The zero test also guards the division. That division drops the remainder: with a ratio limit
  // of 100 and 1,000 compressed bytes, 100,999 inflated bytes pass and 101,000 fail.
  if (inflated_ > limits.ratio_grace_bytes &&
      (compressed_ == 0 || inflated_ / compressed_ > limits.max_compression_ratio)) {
    fail_read_limit(WorkbookLimit::inflated_size, limits.max_compression_ratio,
                    "part " + name_ + " inflates past the compression ratio limit");
  }
  return static_cast<std::size_t>(got);
}

std::optional<zip_uint64_t> locate_part(zip_t* zip, const std::string& name) {
  zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

std::string resolve_target(const std::string& source_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    const std::size_t slash = source_part.rfind('/');
    joined =
        (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) + std::string(target);
  }
  // The segments are views into `joined`, which must not change until `out` is built.
  // "xl/worksheets/sheet1.xml" with "../media/a.png" gives "xl/media/a.png"; a ".." with nothing
  // left to remove is dropped, so the result cannot climb above the root.
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (const auto& seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

std::string rels_part_of(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

namespace {

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::uint64_t declared_entries(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  // The end record (22 bytes) may be followed by a comment of up to 65,535 bytes, and a zip64 archive
  // puts a 20-byte locator before it.
  const long tail = std::min<long>(size, 22 + 65535 + 20);
  // A failed ftell (-1) ends here too, as does a file too short for an end record.
  if (tail < 22 || std::fseek(file, size - tail, SEEK_SET) != 0) return 0;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(tail));
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return 0;
  // Searches backwards, so the record nearest the end of the file wins. With 100 bytes `at` starts
  // at 79 and is lowered before use, so 78 is tried first, the last place where 22 bytes fit, and
  // 0 last.
  for (std::size_t at = bytes.size() - 22 + 1; at-- > 0;) {
    if (std::memcmp(&bytes[at], "PK\x05\x06", 4) != 0) continue;
    const std::uint64_t entries = little_endian(&bytes[at + 10], 2);
    // 0xFFFF sends the search to the zip64 record, but only when a locator stands directly before
    // this one; otherwise 65,535 is taken as the count itself.
    if (entries != 0xFFFF || at < 20 || std::memcmp(&bytes[at - 20], "PK\x06\x07", 4) != 0) return entries;
    // zip64: the locator gives the offset of the zip64 end record, which holds the count in 8 bytes.
    const std::uint64_t record = little_endian(&bytes[at - 20 + 8], 8);
    unsigned char zip64[40];
    // The locator and end record already found take 42 bytes, so this subtraction of 40 cannot
    // wrap round.
    if (record > static_cast<std::uint64_t>(size) - sizeof zip64 ||
        std::fseek(file, static_cast<long>(record), SEEK_SET) != 0 ||
        std::fread(zip64, 1, sizeof zip64, file) != sizeof zip64 ||
        std::memcmp(zip64, "PK\x06\x06", 4) != 0) {
      return 0;
    }
    return little_endian(zip64 + 32, 8);
  }
  return 0;
}

}  // namespace dorvas::xlsx::detail
