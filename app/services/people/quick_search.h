#pragma once
// The quick search of the page scripts: persons whose name or education identifier contains the query,
// import runs whose source key or status contains it, and shortcuts to the main pages, at most five of
// each kind.
//
// Reads only, through the session's query builder (the session's school year only); runs on the
// session's thread; database errors pass through.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::int64_t QUICK_SEARCH_LIMIT = 5;

struct SearchShortcut {
  std::string_view title;
  std::string_view subtitle;
  std::string_view url;
  std::string_view icon;
  bool operator==(const SearchShortcut&) const = default;
};

struct QuickSearchResult {
  std::vector<Student> students;     // by full name in Hungarian order
  std::vector<Employee> employees;   // by full name in Hungarian order
  std::vector<ImportBatch> imports;  // newest first
  std::vector<SearchShortcut> commands;
};

// `q` is trimmed first; an empty query finds nothing (four empty lists). Persons match by "contains"
// (the database's A-Z fold) on full_name or education_id; import runs on export_type or status. The
// shortcuts are tested on the query in lower case (accented letters too), in their fixed order.
QuickSearchResult quick_search(Session& session, std::string_view q);

// The shortcuts whose test holds for `lowered` (the query in lower case), the first five.
std::vector<SearchShortcut> search_shortcuts(std::string_view lowered);

}  // namespace dorvas
