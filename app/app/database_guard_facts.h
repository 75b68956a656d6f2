#pragma once
// The request guards' facts as the database holds them, each group read in one short session of its own
// (SessionLocal: the program's scope policy, unpinned), closed before the guard decides. A group is read
// only when a guard asks for it, at most once per request.

#include <functional>
#include <optional>

#include "app/app/request_guards.h"
#include "app/db/session.h"

namespace dorvas {

class DatabaseGuardFacts final : public GuardFacts {
 public:
  // `open_session` opens each short session (SessionLocal in the program).
  explicit DatabaseGuardFacts(std::function<Session()> open_session)
      : open_session_(std::move(open_session)) {}

  // The selected school year (selected_school_year_workspace) and its setup flag, the global
  // school_year_workspace_migration_state ("" when unset), and the resume step while the selected year
  // is unfinished.
  SchoolYearFacts school_year() override;

  // password_is_configured (the first call of the installation creates and commits the authentication
  // row; a request that loses the race to create it reads the winner's row) and whether the global
  // setup_completed equals "true" (default "false").
  LoginFacts login() override;

 private:
  std::function<Session()> open_session_;
  std::optional<SchoolYearFacts> school_year_;
  std::optional<LoginFacts> login_;
};

}  // namespace dorvas
