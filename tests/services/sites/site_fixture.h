#pragma once
// A temporary database with the whole schema, school years and persons, for the site rules.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/services/sites/sites.h"
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

class SiteDatabase {
 public:
  SiteDatabase() : path_(dir_.path() / "app.db") {
    Connection connection = sqlite_connection(path_);
    connection.execute_script("BEGIN");
    for (const TableDef& table : schema_tables()) {
      for (const std::string& statement : table_ddl(table)) connection.execute_script(statement);
    }
    connection.execute_script("COMMIT");
    engine_ = create_sqlite_engine(path_);
  }

  const std::filesystem::path& path() const { return path_; }

  // A session with the program's school-year scoping, pinned to `selected_year` (unpinned for 0).
  Session session(std::int64_t selected_year = 0) const {
    Session session(engine_, school_year_scope_policy());
    if (selected_year != 0) session.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, selected_year);
    return session;
  }

  std::int64_t add_year(const std::string& label) const {
    Session s = session();
    const std::int64_t id =
        s.insert(*find_table("school_year_workspaces"),
                 {{"institution_name", std::string("Teszt Iskola")}, {"school_year", label}});
    s.commit();
    return id;
  }

  // Stores a site as given, past every rule (for broken or prepared states).
  std::int64_t add_raw_site(std::int64_t year, const std::string& code, bool headquarters, bool active,
                            const std::string& type = "other") const {
    Session s = session();
    const std::int64_t id =
        s.insert(*find_table("institution_sites"), {{"school_year_workspace_id", year},
                                                    {"site_code", code},
                                                    {"normalized_code", normalize_site_code(code)},
                                                    {"site_type", type},
                                                    {"is_headquarters", headquarters},
                                                    {"is_active", active}});
    s.commit();
    return id;
  }

  void add_person(const std::string& table, std::int64_t year, const std::string& column,
                  const std::string& value) const {
    Session s = session();
    s.insert(*find_table(table), {{"school_year_workspace_id", year}, {column, value}});
    s.commit();
  }

  // Committed state, read through a fresh session.
  std::vector<InstitutionSite> sites(std::int64_t year) const {
    Session s = session();
    return list_sites(s, year);
  }
  std::string setting(const std::string& key, const std::string& fallback = "<missing>") const {
    Session s = session();
    return get_setting(s, key, fallback);
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace dorvas::testing
