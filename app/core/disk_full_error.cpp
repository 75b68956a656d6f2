/*
 * Recognises out-of-room errors by their errno value, and looks at a code's number only when its
 * category is one of the two standard ones.
 */
#include "app/core/disk_full_error.h"

#include <cerrno>

namespace dorvas {

bool is_disk_full_errno(int error) noexcept { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool is_disk_full(const std::error_code& code) noexcept {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
  return is_disk_full_errno(code.value());
}

}  // namespace dorvas
