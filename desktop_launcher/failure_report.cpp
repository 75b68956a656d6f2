#include "desktop_launcher/failure_report.h"

#include <cxxabi.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include "app/core/app_dirs.h"
#include "app/db/connection.h"
#include "app/db/migrations/migration_error.h"
#include "desktop_launcher/readiness_probe.h"

namespace dorvas {

namespace {

// What failed and what the user can do about it: the first two paragraphs of the error box.
struct StartFailureText {
  std::string_view what_failed;
  std::string_view what_to_do;
};

constexpr StartFailureText kReadOnlyData{
    "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) vagy az adatmappája csak olvasható.",
    "Kérlek ellenőrizd, hogy a DORVAS adatmappája és benne az app.db fájl írható-e, majd indítsd újra az "
    "alkalmazást."};
constexpr StartFailureText kDiskFull{
    "A DORVAS nem tudott elindulni, mert betelt a lemez, ezért nem tudja írni az adatfájlját.",
    "Kérlek szabadíts fel helyet a lemezen, majd indítsd újra az alkalmazást."};
constexpr StartFailureText kDataUnavailable{
    "A DORVAS nem tudott elindulni, mert az adatfájlját (app.db) vagy az adatmappáját nem sikerült "
    "megnyitni.",
    "Kérlek ellenőrizd, hogy a lemez elérhető-e, és hogy más program nem használja-e az adatfájlt, majd "
    "indítsd újra az alkalmazást."};
constexpr StartFailureText kServerFailure{
    "A DORVAS nem tudott elindulni, mert a helyi kiszolgálója nem indult el.",
    "Kérlek indítsd újra az alkalmazást."};
constexpr StartFailureText kWindowFailure{
    "A DORVAS indítása nem sikerült, mert az alkalmazás ablaka nem nyílt meg.",
    "Kérlek ellenőrizd, hogy a Microsoft Edge WebView2 Runtime telepítve van-e, majd indítsd újra az "
    "alkalmazást."};
constexpr StartFailureText kOtherFailure{
    "A DORVAS indítása nem sikerült.",
    "Kérlek indítsd újra az alkalmazást. Ha a hiba ismétlődik, fordulj a DORVAS támogatásához."};

const StartFailureText& text_for_database_error(const DatabaseError& error) {
  switch (error.code()) {
    case SQLITE_READONLY:
      return kReadOnlyData;
    case SQLITE_FULL:
      return kDiskFull;
    default:
      return kDataUnavailable;
  }
}

const StartFailureText& text_for_file_system_error(const std::error_code& code) {
  if (code == std::errc::no_space_on_device || code.value() == EDQUOT) return kDiskFull;
  if (code == std::errc::read_only_file_system || code == std::errc::permission_denied ||
      code == std::errc::operation_not_permitted) {
    return kReadOnlyData;
  }
  return kDataUnavailable;
}

// Whether `path` is the application folder or lies in it. A file-system error elsewhere (the program's
// own resources) is no fault of the user's data.
bool is_inside_application_folder(const std::filesystem::path& path) {
  if (path.empty()) return false;
  try {
    std::filesystem::path folder = get_app_data_dir().lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
  } catch (...) {
    return false;
  }
}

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
  const StartFailureText* text = &kOtherFailure;
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseMigrationError& e) {
    // Data-store start-up errors carry a text written for the user.
    return e.user_message() + "\n\n" + LOG_HINT;
  } catch (const ForeignKeyEnforcementError& e) {
    return e.user_message() + "\n\n" + LOG_HINT;
  } catch (const DatabaseError& e) {
    text = &text_for_database_error(e);
  } catch (const std::filesystem::filesystem_error& e) {
    if (is_inside_application_folder(e.path1())) text = &text_for_file_system_error(e.code());
  } catch (const RuntimeComponentError& e) {
    // Reinstalling is the one remedy, whatever the module's fault: the installer puts it back whole.
    return std::string(
               "A DORVAS nem tudott elindulni, mert hiányzik egy szükséges futtatókörnyezeti "
               "összetevő.\n\nHiányzó modul: ") +
           e.component() + "\n\nKérlek futtasd újra a DORVAS telepítőt.\n\n" + LOG_HINT;
  } catch (const LauncherError&) {
    text = &kServerFailure;
  } catch (const WindowStartError&) {
    text = &kWindowFailure;
  } catch (...) {
  }
  return std::string(text->what_failed) + "\n\n" + std::string(text->what_to_do) + "\n\n" + LOG_HINT;
}

}  // namespace dorvas
