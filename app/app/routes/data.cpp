// The data actions of the settings page: a backup by hand, the restore of an uploaded backup, the deletion
// of the local database, clearing a maintenance folder, restarting the setup wizard and opening an
// application folder. Every answer is a 303 back to the settings page (or on to the wizard); a refused or
// failed restore travels to the page as an error notice.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app/error_responses.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/core/logging.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/backups/backups.h"
#include "app/services/backups/data_folders.h"
#include "app/services/backups/database_replacement.h"
#include "app/services/backups/desktop_actions.h"
#include "app/services/setup/setup_state.h"

namespace dorvas {
namespace {

// A backup or a restore returns to the backups section of the settings page, where the user clicked.
constexpr std::string_view kBackupSection = "/settings#mentesek";
constexpr std::string_view kRestoreDone = "A biztonsági mentés visszaállítása sikerült.";
constexpr std::string_view kRestoreFailed =
    "A visszaállítás nem sikerült. Az adatok a visszaállítás előtti automatikus mentésben megtalálhatók.";

std::shared_ptr<spdlog::logger> logger() { return module_logger("data"); }

// A new file "dorvas_restore_XXXXXX.db" in the system's temporary folder holding `content`. Removed by
// the destructor.
class TemporaryUpload {
 public:
  explicit TemporaryUpload(const std::string& content) {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvas_restore_XXXXXX.db").string();
    const int fd = ::mkstemps(pattern.data(), 3);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "temporary restore file");
    path_ = pattern;
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "temporary restore file");
      }
      written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "temporary restore file");
  }
  ~TemporaryUpload() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryUpload(const TemporaryUpload&) = delete;
  TemporaryUpload& operator=(const TemporaryUpload&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Response data_management(const Request&, RequestContext&) { return Response::redirect("/settings"); }

Response data_open(const Request& request, RequestContext& context) {
  if (const auto folder = data_folder_path(request.path_param("folder_key"))) {
    open_folder(context.platform(), *folder);
  }
  return Response::redirect("/settings");
}

Response data_backup(const Request&, RequestContext& context) {
  const std::filesystem::path file = create_backup(backup_reason::MANUAL, &context.db());
  // Without a word back the user cannot tell the click did anything: the page itself barely changes.
  return Response::redirect(
      with_toast(kBackupSection, "A biztonsági mentés elkészült: " + file.filename().string(), "success"));
}

Response data_restore(const Request& request, RequestContext& context) {
  const UploadedFile* chosen = nullptr;
  for (const UploadedFile& file : request.files) {
    if (file.field == "file") {
      chosen = &file;
      break;
    }
  }
  try {
    if (chosen != nullptr && !chosen->spool.empty()) {
      // The server streamed the file to disk; it is checked there and copied from there.
      restore_backup(chosen->spool, context.db());
    } else {
      const TemporaryUpload upload("");
      restore_backup(upload.path(), context.db());
    }
  } catch (const BackupRestoreError& refusal) {
    return Response::redirect(with_toast(kBackupSection, refusal.message(), "error"));
  } catch (const std::exception& failure) {
    // No room for the backup before the restore or for the restored file: said as such, not as a failed
    // restore whose data the backup would hold.
    if (is_disk_full_failure(failure)) throw;
    logger()->error("Restore failed: {}", failure.what());
    return Response::redirect(with_toast(kBackupSection, kRestoreFailed, "error"));
  }
  // The restored file brings its own password: a session opened under the replaced one (a copied cookie,
  // say) must not carry over into it. The restoring user stays logged in.
  for (const std::string& ended : context.sessions().invalidate_all_except(context.session_token()))
    context.timetable_history().discard_session(ended);
  return Response::redirect(with_toast(kBackupSection, kRestoreDone, "success"));
}

// Works in sessions of its own: the request's session would hold the file that is deleted.
Response data_delete_database(const Request&, RequestContext&) {
  try {
    {
      Session session = SessionLocal();
      delete_local_database(session);
    }
    Session fresh = SessionLocal();
    ensure_default_settings(fresh);
    return Response::redirect("/setup?reset=database-deleted");
  } catch (const DatabaseDeletePending&) {
    return Response::redirect("/settings?delete_pending=1");
  } catch (const std::exception& failure) {
    logger()->error("Local database deletion failed: {}", failure.what());
    try {
      init_db();
      Session fresh = SessionLocal();
      ensure_default_settings(fresh);
    } catch (const std::exception& again) {
      logger()->error("The data store could not be brought up after the failed deletion: {}", again.what());
    }
    return Response::redirect("/settings?delete_error=1");
  }
}

Response data_clear(const Request& request, RequestContext& context) {
  const std::string key = request.path_param("folder_key");
  create_backup(std::string(backup_reason::BEFORE_MAINTENANCE) + key, &context.db());
  if (const auto folder = clearable_folder(key)) clear_folder(*folder);
  return Response::redirect("/settings");
}

Response data_restart_setup(const Request&, RequestContext& context) {
  Session& session = context.db();
  create_backup(backup_reason::BEFORE_SETUP_RESTART, &session);
  set_setting(session, "setup_completed", "false");
  set_setting(session, "setup_rerun", "true");
  _set_setup_setting(session, "setup_last_message", "");
  return Response::redirect("/setup");
}

}  // namespace

void register_data_routes(RouteTable& table) {
  table.add(Method::get, "/data", data_management);
  table.add(Method::post, "/data/open/{folder_key}", data_open);
  table.add(Method::post, "/data/backup", data_backup);
  table.add(Method::post, "/data/restore", data_restore);
  table.add(Method::post, "/data/delete-database", data_delete_database);
  table.add(Method::post, "/data/clear/{folder_key}", data_clear);
  table.add(Method::post, "/data/restart-setup", data_restart_setup);
}

}  // namespace dorvas
