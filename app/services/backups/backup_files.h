#pragma once
// File helpers shared by the backup, restore and deletion services.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/value.h"

namespace dorvas {

// Whether `name` matches "dorvas_backup_*.db" (the ordinary and the pending-deletion backups).
bool is_backup_file_name(std::string_view name);

// "YYYY-MM-DDTHH:MM:SS" of `value` (the fraction dropped).
std::string iso_local_seconds(const DateTime& value);

// The local (Europe/Budapest, budapest_time) time of a file time, to the second.
DateTime local_time_of(std::filesystem::file_time_type time);

// A temporary name beside `target` that no backup or database pattern matches (it starts with a full
// stop and ends with ".partial"); unique within the process.
std::filesystem::path partial_path(const std::filesystem::path& target);

}  // namespace dorvas
