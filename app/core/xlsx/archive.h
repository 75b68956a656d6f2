#pragma once
// The zip archive of a workbook, for the reader (workbook_reader.h): its parts found by name, resolved
// from relationship targets, and inflated piece by piece under the read limits. Also the reader's two
// ways to fail, which every file of the reader raises.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/xlsx/read_limits.h"

namespace dorvas::xlsx::detail {

[[noreturn]] void fail_read(const std::string& what);
[[noreturn]] void fail_read_limit(WorkbookLimit limit, std::uint64_t value, const std::string& what);

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// The limits in force and the inflated bytes of every part read through one Workbook so far.
struct Budget {
  ReadLimits limits;
  std::uint64_t total_bytes = 0;
};

// One part of the archive, inflated piece by piece under the read limits.
class PartStream {
 public:
  PartStream(zip_t* zip, zip_uint64_t index, std::string name, Budget& budget);

  // Reads up to `size` inflated bytes; 0 at the end of the part.
  std::size_t read(void* buffer, std::size_t size);

  const std::string& name() const { return name_; }
  // Takes this part's bytes out of the workbook's total again, before the part is read anew from its start.
  void forget() { budget_->total_bytes -= inflated_; }

 private:
  std::unique_ptr<zip_file_t, ZipFileClose> file_;
  std::string name_;
  std::uint64_t compressed_ = 0;
  std::uint64_t inflated_ = 0;
  Budget* budget_;
};

// The entry of part `name`, matched exactly or else without regard to case.
std::optional<zip_uint64_t> locate_part(zip_t* zip, const std::string& name);

// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; "/x" is from the root.
std::string resolve_target(const std::string& source_part, std::string_view target);

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string rels_part_of(const std::string& part);

// The number of entries the archive's end record declares (its zip64 record's when it has one), read
// before the archive is opened: opening it allocates for every entry of the directory, so a directory
// of half a million empty entries costs a second and 150 MB before anything can be refused. 0 when the
// record cannot be found; opening the archive then says what is wrong with it.
std::uint64_t declared_entries(const std::filesystem::path& path);

}  // namespace dorvas::xlsx::detail
