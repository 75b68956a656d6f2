/*
 * Turns the exception that ended a start into a technical report for the log and a Hungarian text
 * for the error box. Both functions rethrow the stored exception and let catch clauses sort it, so
 * the pointer must not be null, and a specific type has to stand before any base it has. The log
 * attempt comes before the box text, because the text says whether the log was written.
 */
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
#include "desktop_launcher/instance_lock.h"
#include "desktop_launcher/readiness_probe.h"
#include "desktop_launcher/start_checks.h"

namespace dorvas {

namespace {

// What failed and what the user can do about it: the first two paragraphs of the error box.
struct StartFailureText {
  // Both views refer to string literals, which live as long as the program, so the constants can
  // be handed out by reference.
  std::string_view what_failed;
  std::string_view what_to_do;
};

constexpr StartFailureText kReadOnlyData{
    "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) vagy az adatmappája csak olvasható.",
    "Kérjük, ellenőrizze, hogy a DORVAS adatmappája és benne az app.db fájl írható-e, majd indítsa újra az "
    "alkalmazást."};
constexpr StartFailureText kDiskFull{
    "A DORVAS nem tudott elindulni, mert betelt a lemez, ezért nem tudja írni az adatfájlját.",
    "Kérjük, szabadítson fel helyet a lemezen, majd indítsa újra az alkalmazást."};
// The fallback of both lookups below, so its advice covers an unreachable disk as well as a file
// held by another program.
constexpr StartFailureText kDataUnavailable{
    "A DORVAS nem tudott elindulni, mert az adatfájlját (app.db) vagy az adatmappáját nem sikerült "
    "megnyitni.",
    "Kérjük, ellenőrizze, hogy a lemez elérhető-e, és hogy más program nem használja-e az adatfájlt, majd "
    "indítsa újra az alkalmazást."};
constexpr StartFailureText kServerFailure{
    "A DORVAS nem tudott elindulni, mert a helyi kiszolgálója nem indult el.",
    "Kérjük, indítsa újra az alkalmazást."};
constexpr StartFailureText kWindowFailure{
    "A DORVAS indítása nem sikerült, mert az alkalmazás ablaka nem nyílt meg.",
    "Kérjük, ellenőrizze, hogy a WebKitGTK webes megjelenítő (a libwebkit2gtk-4.1 csomag) telepítve van-e, "
    "majd indítsa újra az alkalmazást."};
constexpr StartFailureText kOtherFailure{
    "A DORVAS indítása nem sikerült.",
    "Kérjük, indítsa újra az alkalmazást. Ha a hiba ismétlődik, forduljon a DORVAS támogatásához."};

// Only two codes have a remedy of their own; SQLITE_BUSY or SQLITE_CANTOPEN, for example, gets
// kDataUnavailable.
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
  // A used-up disk quota counts as a full disk. It is compared by its errno value because
  // std::errc has no name for it.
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
  // A filesystem_error made without a path has an empty path1, which cannot be placed in any
  // folder.
  if (path.empty()) return false;
  try {
    std::filesystem::path folder = get_app_data_dir().lexically_normal();
    // A trailing slash survives lexically_normal as an empty last element; parent_path drops it,
    // so /d/app/ and /d/app are treated alike.
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(folder);
    // The comparison goes by whole path elements and never touches the disk. With the folder
    // /d/app, /d/app/logs gives "logs" and /d/app itself gives ".", both inside, while
    // /d/application gives "../application" and is outside. The result is empty when no relative
    // path can be formed, as between an absolute and a relative path.
    return !relative.empty() && *relative.begin() != "..";
  } catch (...) {
    // This runs while an error text is being built, so a failure here counts as "outside" and
    // leaves the general text in place.
    return false;
  }
}

// "Érintett mappa: ..." or "Érintett fájl: ...", by what stands at `path` now; a path not there yet (a
// folder or file the start could not create) by its name: the program's files have extensions, its folders
// none.
std::string where(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw for a missing path; exists() is then false and the
  // extension decides: "app.db" is called a file, "logs" a folder.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  const bool folder =
      std::filesystem::exists(status) ? std::filesystem::is_directory(status) : !path.has_extension();
  return (folder ? "Érintett mappa: " : "Érintett fájl: ") + path.string();
}

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. The result is copied
  // into the returned string before the buffer is released.
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? readable.get() : name;
}

}  // namespace

std::filesystem::path launcher_error_log_path() { return logs_dir() / "desktop_launcher_error.log"; }

bool write_launcher_error(const std::string& message) noexcept {
  try {
    auto path = launcher_error_log_path();
    std::error_code ec;
    // The error is not looked at here: without the folder the stream fails to open, and the check
    // at the end reports it.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << message;
    // Closing flushes the buffer, so a write that fails only now, as on a full disk, is still seen
    // by fail().
    out.close();
    return !out.fail();
  } catch (...) {
    // The log is a courtesy: the start's outcome does not depend on it.
    return false;
  }
}

std::string failure_report(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseMigrationError& e) {
    return "kind: " + demangle(typeid(e).name()) + "\nmessage: " + e.what() + "\n" +
           (e.cause().empty() ? std::string() : "cause: " + e.cause() + "\n");
  } catch (const std::exception& e) {
    // typeid on the reference gives the thrown type, not std::exception, so a std::runtime_error
    // is reported under its own name.
    return "kind: " + demangle(typeid(e).name()) + "\nmessage: " + e.what() + "\n";
  } catch (...) {
    // Reached by exceptions not derived from std::exception; `throw 42` is reported as kind "int".
    // The type can be asked for only while the exception is being handled, and may be null for a
    // foreign one.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "kind: " + (type != nullptr ? demangle(type->name()) : std::string("unknown")) +
           "\nmessage: (none)\n";
  }
}

std::string log_hint(bool log_written) {
  if (!log_written)
    return "A hiba részleteit nem sikerült a naplófájlba írni: " + launcher_error_log_path().string();
  return std::string(LOG_HINT) + "\n" + launcher_error_log_path().string();
}

std::string friendly_error_message(const std::exception_ptr& failure, bool log_written) {
  const std::string hint = "\n\n" + log_hint(log_written);
  // Clauses below either return a complete text of their own or choose `text` and perhaps `place`
  // for the shared return at the end. What they leave alone keeps these defaults: the general text
  // and no place.
  const StartFailureText* text = &kOtherFailure;
  std::string place;
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseMigrationError& e) {
    // Data-store start-up errors carry a text written for the user.
    return e.user_message() + "\n\n" + where(db_path()) + hint;
  } catch (const ForeignKeyEnforcementError& e) {
    return e.user_message() + "\n\n" + where(db_path()) + hint;
  } catch (const DamagedDatabaseError& e) {
    return "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) sérült: nem olvasható adatbázisként, "
           "vagy az épségi ellenőrzése hibát talált. Ezen az alkalmazás újraindítása nem segít.\n\n"
           "A DORVAS nem módosította a fájlt: " +
           e.database().string() + "\n\nA mentések mappája: " + e.backups_dir().string() + "\n" +
           (e.newest_backup() ? "A legújabb mentés ideje: " + *e.newest_backup()
                              : std::string("A mappában nincs mentés.")) +
           "\n\nKérjük, forduljon a DORVAS támogatásához: a sérült fájl helyére egy mentés másolható "
           "vissza." +
           hint;
  } catch (const DataFolderShapeError& e) {
    // One flag picks the opening sentence, the label and the noun in the advice, so the three
    // agree. It comes from the exception, so the disk is not looked at again.
    const bool file = e.found() == DataFolderShapeError::Found::file_instead_of_folder;
    return std::string(file ? "A DORVAS nem tudott elindulni, mert az adatmappája (vagy annak egy mappája) "
                              "helyén egy fájl áll."
                            : "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) helyén egy mappa "
                              "áll.") +
           "\n\n" + (file ? "Érintett fájl: " : "Érintett mappa: ") + e.path().string() +
           "\n\nKérjük, nevezze át vagy helyezze máshová ezt a " + (file ? "fájlt" : "mappát") +
           ", majd indítsa újra az alkalmazást." + hint;
  } catch (const ProgramFilesMissingError& e) {
    std::string folders;
    // Each entry brings its own leading newline; together with the newline ending the sentence
    // before, this puts an empty line ahead of the list.
    for (const std::filesystem::path& folder : e.folders()) folders += "\nHiányzó mappa: " + folder.string();
    return "A DORVAS nem tudott elindulni, mert hiányoznak vagy nem olvashatók a program saját fájljai (az "
           "oldalsablonok, a statikus fájlok vagy az erőforrásfájlok).\n" +
           folders + "\n\nKérjük, telepítse újra a DORVAS programot." + hint;
  } catch (const InstanceBusyError& e) {
    return "A DORVAS nem tudott elindulni, mert ugyanezen az adatmappán már fut egy másik példánya, amely "
           "nem válaszol.\n\nÉrintett fájl: " +
           e.lock_file().string() +
           "\n\nKérjük, várjon egy percet, majd indítsa újra az alkalmazást. Ha a hiba ismétlődik, zárja be "
           "a "
           "másik DORVAS ablakot." +
           hint;
  } catch (const DatabaseError& e) {
    text = &text_for_database_error(e);
    place = where(db_path());
  } catch (const std::filesystem::filesystem_error& e) {
    // Only the first path of the error is considered. Outside the application folder even a full
    // disk gets the general text, with no path named.
    if (is_inside_application_folder(e.path1())) {
      text = &text_for_file_system_error(e.code());
      place = where(e.path1());
    }
  } catch (const RuntimeComponentError& e) {
    // Reinstalling is the one remedy, whatever the module's fault: the installer puts it back whole.
    return std::string(
               "A DORVAS nem tudott elindulni, mert hiányzik egy szükséges futtatókörnyezeti "
               "összetevő.\n\nHiányzó modul: ") +
           e.component() + "\n\nKérjük, futtassa újra a DORVAS telepítőt." + hint;
  } catch (const LauncherError&) {
    text = &kServerFailure;
  } catch (const WindowStartError&) {
    text = &kWindowFailure;
  } catch (...) {
  }
  // The hint brings its own empty line, so none is added before it. SQLITE_FULL gives four
  // paragraphs: the disk is full, the data file's path, the advice and the hint. A LauncherError
  // has no place and gives three.
  return std::string(text->what_failed) + "\n\n" + (place.empty() ? "" : place + "\n\n") +
         std::string(text->what_to_do) + hint;
}

}  // namespace dorvas
