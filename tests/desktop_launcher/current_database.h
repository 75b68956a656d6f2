#pragma once
// A database that is up to date and set up, prepared in an application folder before the launcher starts
// on it: the schema and default settings of a first start, the setup completed, a finished school year
// selected and a password stand-in, so the start page "/" leads to the login page.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app/application.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "tests/support/db_fixture.h"
#include "tests/support/fake_platform.h"

namespace dorvas::testing {

// Makes the database of `session` set up: a password stand-in (nothing logs in with it), setup completed,
// a finished school year selected and current. Commits.
inline void make_database_current(Session& session) {
  authentication_state(session);
  session.update_row(require_table("application_authentication"), AUTHENTICATION_ROW_ID,
                     {{"password_hash", std::string("test-placeholder-not-a-hash")}});
  write_setting(session, "setup_completed", "true");
  const std::int64_t year = add_school_year(session, "2026/2027", true);
  session.commit();
  select_school_year_workspace(session, year, MakeCurrent::yes);
}

// `local` is the LOCALAPPDATA the launcher will get; with a `password`, that one logs in. Leaves the
// process's own LOCALAPPDATA, folders and engine as they were found (no engine).
inline void prepare_current_database(const std::filesystem::path& local, std::string_view password = {}) {
  const std::optional<std::string> saved = process_environment("LOCALAPPDATA");
  ::setenv("LOCALAPPDATA", local.c_str(), 1);
  reset_app_dirs_for_tests();
  recreate_engine();
  {
    FakePlatform platform;
    auto app = create_app(platform);
    Session session = SessionLocal();
    make_database_current(session);
    if (!password.empty()) set_password(session, password, password);
  }
  dispose_engine();
  if (saved) {
    ::setenv("LOCALAPPDATA", saved->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
  reset_app_dirs_for_tests();
}

}  // namespace dorvas::testing
