#pragma once
// The failure of a schema start-up run (initialize_database) that the migration engine recognises.
//
// Every instance carries a `category`, a lower snake-case machine code that is also its what() text
// and the value the migration journal records, and a `user_message`, the Hungarian text the launcher
// shows before it exits. Three messages exist: categories that mean "this file is not a schema we can
// work with" carry UNSUPPORTED_SCHEMA_MESSAGE, unexpected_schema_objects (a trigger, view, table or index
// this system never creates) FOREIGN_SCHEMA_OBJECTS_MESSAGE, every other category
// MIGRATION_ERROR_MESSAGE. Either way the database file is unchanged (the engine replaces it only with a
// validated copy).
//
// Who catches it: the launcher's start-up error handler (message box + exit), and the restore / delete
// routes that re-run the start-up. Nothing inside the engine swallows it.

#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

inline constexpr std::string_view MIGRATION_ERROR_MESSAGE =
    "Az adatbázis frissítése nem fejeződött be biztonságosan. A DORVAS megőrizte a korábbi adatokat. "
    "Kérjük, indítsa újra az alkalmazást, vagy forduljon a DORVAS támogatásához.";
inline constexpr std::string_view UNSUPPORTED_SCHEMA_MESSAGE =
    "Az adatbázis verziója nem támogatott. A DORVAS nem módosította az adatokat. Kérjük, forduljon a "
    "DORVAS támogatásához.";

inline constexpr std::string_view FOREIGN_SCHEMA_OBJECTS_CATEGORY = "unexpected_schema_objects";
inline constexpr std::string_view FOREIGN_SCHEMA_OBJECTS_MESSAGE =
    "Az adatbázis olyan elemet (például triggert, nézetet vagy indexet) tartalmaz, amelyet a DORVAS nem hoz "
    "létre, ezért a DORVAS nem nyitotta meg. A DORVAS nem módosította az adatokat. Kérjük, forduljon a "
    "DORVAS támogatásához.";

class DatabaseMigrationError : public DorvasError {
 public:
  // The user message follows from the category (see above).
  explicit DatabaseMigrationError(std::string category, std::string cause = {});

  const std::string& category() const noexcept { return code(); }
  const std::string& user_message() const noexcept { return message(); }
  // What SQLite said, where the category alone does not tell it (the integrity check's first findings,
  // "file is not a database"), for the log; empty otherwise.
  const std::string& cause() const noexcept { return cause_; }
  // The category, so that logs and the journal show the machine code.
  const char* what() const noexcept override { return code().c_str(); }

 private:
  std::string cause_;
};

// Whether `category` is one of the version-detection refusals that carry UNSUPPORTED_SCHEMA_MESSAGE.
bool is_unsupported_schema_category(std::string_view category);

}  // namespace dorvas
