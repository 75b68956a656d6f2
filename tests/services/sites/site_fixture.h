#pragma once
// A temporary database with the whole schema (SchemaDatabase), school years and persons, for the site
// rules.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/db/session.h"
#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/services/sites/sites.h"
#include "tests/support/db_fixture.h"

namespace dorvas::testing {

class SiteDatabase {
 public:
  const std::filesystem::path& path() const { return db_.path(); }

  // A session with the program's school-year scoping, pinned to `selected_year` (unpinned for 0).
  Session session(std::int64_t selected_year = 0) const {
    return selected_year == 0 ? db_.session() : db_.session(selected_year);
  }

  std::int64_t add_year(const std::string& label) const {
    Session s = session();
    const std::int64_t id =
        s.insert(require_table("school_year_workspaces"),
                 {{"institution_name", std::string("Teszt Iskola")}, {"school_year", label}});
    s.commit();
    return id;
  }

  // Stores a site as given, past every rule (for broken or prepared states).
  std::int64_t add_raw_site(std::int64_t year, const std::string& code, bool headquarters, bool active,
                            const std::string& type = "other") const {
    Session s = session();
    const std::int64_t id =
        s.insert(require_table("institution_sites"), {{"school_year_workspace_id", year},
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
    s.insert(require_table(table), {{"school_year_workspace_id", year}, {column, value}});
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
  SchemaDatabase db_;
};

}  // namespace dorvas::testing
