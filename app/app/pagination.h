#pragma once
// Pagination of long lists. The state never fails on its query parameters: an unreadable or unoffered
// `page_size` gives the default size, an unreadable `page` gives page 1, a page outside the range is
// clamped.

#include <cstdint>
#include <string>
#include <vector>

#include "app/app/page_request.h"

namespace dorvas {

struct PaginationOptions {
  std::string label;  // noun for the rows, such as "tanuló"
  std::int64_t default_size = 50;
  std::vector<std::int64_t> sizes = {25, 50, 100};
  bool allow_all = true;  // "all" / "Összes" is offered
  std::string fragment;   // appended to every link as "#fragment" when not empty
};

struct PageSizeOption {
  std::string value;  // "25" ... or "all"
  std::string label;  // the same text, "Összes" for all
  std::string href;
  bool operator==(const PageSizeOption&) const = default;
};

struct PaginationState {
  std::int64_t total = 0;
  std::string label;
  std::int64_t page = 1;        // from 1
  std::int64_t page_size = 0;   // in "all" mode the total (the default size for an empty list)
  std::string page_size_value;  // decimal text, or "all"
  std::int64_t offset = 0;      // from 0
  std::int64_t page_count = 1;  // at least 1
  std::int64_t start = 0;       // from 1; 0 for an empty list
  std::int64_t end = 0;
  bool is_all = false;
  bool has_previous = false;
  bool has_next = false;
  std::string first_href;
  std::string previous_href;
  std::string next_href;
  std::string last_href;
  std::vector<PageSizeOption> page_size_options;
};

// `_pagination_state`: the state of a list of `total` rows for the request's `page` and `page_size`.
// Links keep every current query parameter (each key once, at its first place, with its last value); a
// page link sets `page`, a size link sets `page_size` and `page` = "1"; absent keys go last, `page_size`
// before `page`.
PaginationState _pagination_state(const PageRequest& request, std::int64_t total,
                                  const PaginationOptions& options);

template <typename Row>
struct Paginated {
  PaginationState state;
  std::vector<Row> rows;  // the rows of the current page, every row in "all" mode
};

// `_pagination`: the state over an in-memory list, plus the rows of the current page.
template <typename Row>
Paginated<Row> _pagination(const PageRequest& request, const std::vector<Row>& rows,
                           const PaginationOptions& options) {
  Paginated<Row> result{_pagination_state(request, static_cast<std::int64_t>(rows.size()), options), {}};
  const auto first = static_cast<std::size_t>(result.state.offset);
  const std::size_t count =
      result.state.is_all ? rows.size() : static_cast<std::size_t>(result.state.page_size);
  for (std::size_t i = first; i < rows.size() && i < first + count; ++i) result.rows.push_back(rows[i]);
  return result;
}

}  // namespace dorvas
