#pragma once
// A write that failed because the disk (or the user's share of it) is full. The user sees one Hungarian
// text for it wherever it happens (an upload, a backup, an export, a database write): the error handler
// of the HTTP layer answers it with 507 and DISK_FULL_MESSAGE, and nothing half-made stays behind, so the
// same action works again once space is freed.
//
// Who throws it: the writers whose system error would otherwise be lost on its way up (the workbook
// writer, whose library reports only that saving failed). Where the system's error code travels with the
// exception (std::filesystem::filesystem_error, std::system_error, a database error), the error handler
// recognises it by is_disk_full instead, so such code throws what it always threw.

#include <string>
#include <string_view>
#include <system_error>

#include "app/core/errors.h"

namespace dorvas {

inline constexpr std::string_view DISK_FULL_CODE = "DISK_FULL";
inline constexpr std::string_view DISK_FULL_TITLE = "Nincs elég szabad hely";
inline constexpr std::string_view DISK_FULL_MESSAGE =
    "Nincs elég szabad hely a lemezen, ezért a művelet nem készült el. Szabadítson fel helyet (például "
    "törölje a felesleges fájlokat), majd próbálja újra.";

class DiskFullError : public DorvasError {
 public:
  // `detail` says for the log what could not be written ("save workbook /x/y.xlsx: No space left").
  explicit DiskFullError(std::string detail)
      : DorvasError(std::string(DISK_FULL_MESSAGE), std::string(DISK_FULL_CODE),
                    std::string(DISK_FULL_TITLE)),
        detail_(std::move(detail)) {}

  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

// Whether a failed write's errno means there is no room for it: ENOSPC (the disk is full), EDQUOT (the
// user's quota is used up) or EFBIG (the file cannot grow any further: the file system's largest file,
// or the process's file-size limit).
bool is_disk_full_errno(int error) noexcept;

// The same for an error code of the generic or the system category; false for any other category.
bool is_disk_full(const std::error_code& code) noexcept;

}  // namespace dorvas
