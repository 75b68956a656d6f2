/*
 * Recognizes a full disk by the exception's dynamic type and picks the text to log for it.
 */
#include "app/db/disk_full_failure.h"

#include <system_error>

#include "app/core/disk_full_error.h"
#include "app/db/connection.h"

namespace dorvas {

bool is_disk_full_failure(const std::exception& error) {
  if (dynamic_cast<const DiskFullError*>(&error) != nullptr) return true;
  // std::filesystem::filesystem_error derives from std::system_error; its code alone decides,
  // without trying the later cast.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return is_disk_full(system->code());
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) return database->is_disk_full();
  return false;
}

std::string disk_full_detail(const std::exception& error) {
  if (const auto* full = dynamic_cast<const DiskFullError*>(&error)) return full->detail();
  return error.what();
}

}  // namespace dorvas
