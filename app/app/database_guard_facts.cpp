/*
 * Answers the request guards from the database and keeps each answer, so a repeated call returns
 * the kept copy without opening a session.
 */
#include "app/app/database_guard_facts.h"

#include <sqlite3.h>

#include "app/app/setup_progress.h"
#include "app/db/connection.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/authentication/authentication.h"
#include "app/services/setup/setup_state.h"

namespace dorvas {

SchoolYearFacts DatabaseGuardFacts::school_year() {
  if (school_year_) return *school_year_;
  Session session = open_session_();
  SchoolYearFacts facts;
  if (const auto selected = selected_school_year_workspace(session)) {
    facts.year_selected = true;
    facts.year_setup_completed = selected->setup_completed;
    // The resume step is worked out only for a selected year whose setup is unfinished; otherwise
    // the field keeps its default.
    if (!selected->setup_completed) facts.resume_setup_step = _resume_setup_step(session);
  }
  facts.migration_state = get_setting(session, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE, "");
  session.close();
  // Kept only once every read has succeeded, so a call that throws leaves nothing behind and the
  // next one reads afresh.
  school_year_ = facts;
  return facts;
}

LoginFacts DatabaseGuardFacts::login() {
  if (login_) return *login_;
  Session session = open_session_();
  LoginFacts facts;
  try {
    facts.password_configured = password_is_configured(session);
  } catch (const DatabaseError& error) {
    // Two first requests of an installation may both find the authentication row missing; the one whose
    // insert loses sees the row the other committed.
    if (error.code() != SQLITE_CONSTRAINT) throw;
    // The failed insert is rolled back before the session is used again; an error from the second
    // attempt goes to the caller.
    session.rollback();
    facts.password_configured = password_is_configured(session);
  }
  facts.setup_completed = setup_marked_completed(session);
  session.close();
  login_ = facts;
  return facts;
}

}  // namespace dorvas
