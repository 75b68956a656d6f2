#include "desktop_launcher/failure_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "app/core/app_dirs.h"
#include "app/db/connection.h"
#include "app/db/migrations/migration_error.h"

namespace dorvas {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? readable.get() : name;
}

}  // namespace

std::filesystem::path launcher_error_log_path() { return logs_dir() / "desktop_launcher_error.log"; }

void write_launcher_error(const std::string& message) noexcept {
  try {
    auto path = launcher_error_log_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << message;
  } catch (...) {
    // The log is a courtesy: the start's outcome does not depend on it.
  }
}

std::string failure_report(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return "kind: " + demangle(typeid(e).name()) + "\nmessage: " + e.what() + "\n";
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "kind: " + (type != nullptr ? demangle(type->name()) : std::string("unknown")) +
           "\nmessage: (none)\n";
  }
}

std::string friendly_error_message(const std::exception_ptr& failure) {
  // Data-store start-up errors carry a text written for the user.
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseMigrationError& e) {
    return e.user_message() + "\n\n" + LOG_HINT;
  } catch (const ForeignKeyEnforcementError& e) {
    return e.user_message() + "\n\n" + LOG_HINT;
  } catch (...) {
  }
  return std::string("A DORVAS indítása nem sikerült.\n\n") +
         "Kérlek ellenőrizd, hogy a Microsoft Edge WebView2 Runtime telepítve van-e, majd indítsd újra az "
         "alkalmazást.\n\n" +
         LOG_HINT;
}

}  // namespace dorvas
