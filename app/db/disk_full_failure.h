#pragma once
// A full disk in every form it takes on its way up: a DiskFullError, a system error (a file system error
// too) whose code is_disk_full, or a database error that says so. Kept below the services, so that a
// service that turns a failure into an outcome tells a full disk apart the way the error handler does.

#include <exception>
#include <string>

namespace dorvas {

// Whether `error` is a full disk in any of the forms above.
bool is_disk_full_failure(const std::exception& error);

// For the log: what could not be written (a DiskFullError's detail, else the error's own text).
std::string disk_full_detail(const std::exception& error);

}  // namespace dorvas
