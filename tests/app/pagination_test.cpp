/*
 * Checks how the requested page and page size, together with the row total, become row numbers,
 * links and a slice of rows. The state tests go through state_for, which builds a request and
 * hands it to _pagination_state; the last test calls _pagination, which also cuts the rows out of
 * a vector. Page numbers are clamped between 1 and the last page, and links carry the other query
 * parameters along.
 */
#include "app/app/pagination.h"

#include <gtest/gtest.h>

#include <numeric>

namespace dorvas {
namespace {

// In order: the label, the default size, the offered sizes, whether all rows may be chosen, and
// the fragment put at the end of links.
PaginationOptions students() { return PaginationOptions{"tanuló", 25, {25, 50, 100}, true, ""}; }

PaginationState state_for(const std::string& target, std::int64_t total, const PaginationOptions& options) {
  const std::string path = target.substr(0, target.find('?'));
  return _pagination_state(make_page_request(path, target), total, options);
}

// With no rows there is still one page, so the page number stays valid, while start and end are 0
// because there is no first row.
TEST(Pagination, EmptyListIsPageOneOfOne) {
  const PaginationState s = state_for("/students", 0, students());
  EXPECT_EQ(s.page, 1);
  EXPECT_EQ(s.page_count, 1);
  EXPECT_EQ(s.start, 0);
  EXPECT_EQ(s.end, 0);
  EXPECT_EQ(s.offset, 0);
  EXPECT_FALSE(s.has_previous);
  EXPECT_FALSE(s.has_next);
  EXPECT_EQ(s.label, "tanuló");
  EXPECT_EQ(s.page_size_value, "25");
}

TEST(Pagination, ReadsAndClampsThePageAndSize) {
  struct Case {
    const char* target;
    std::int64_t total;
    std::int64_t page, page_size, page_count, start, end;
    const char* page_size_value;
    bool is_all;
  };
  // Page counts round up: 51 rows at 25 make 3 pages, so page 9 becomes page 3, which holds row 51
  // alone. Text that is no number and numbers below 1 give page 1, while a number too long for 64
  // bits gives the last page.
  for (const Case& c : {
           Case{"/students?page=9", 51, 3, 25, 3, 51, 51, "25", false},
           Case{"/students?page_size=30", 51, 1, 25, 3, 1, 25, "25", false},  // not offered
           Case{"/students?page_size=ÖSSZES", 51, 1, 51, 1, 1, 51, "all", true},
           Case{"/students?page_size=Összes", 0, 1, 25, 1, 0, 0, "all", true},  // default size when empty
           Case{"/students?page_size=0", 7, 1, 7, 1, 1, 7, "all", true},
           Case{"/students?page_size=osszes", 7, 1, 7, 1, 1, 7, "all", true},
           Case{"/students?page=abc", 60, 1, 25, 3, 1, 25, "25", false},
           Case{"/students?page=0", 60, 1, 25, 3, 1, 25, "25", false},
           Case{"/students?page=-4", 60, 1, 25, 3, 1, 25, "25", false},
           Case{"/students?page=99999999999999999999999", 60, 3, 25, 3, 51, 60, "25", false},
           Case{"/students?page=%202%20&page_size=%2050", 120, 2, 50, 3, 51, 100, "50", false},
           Case{"/students?page_size=100&page=1&page=2", 250, 2, 100, 3, 101, 200, "100", false},
           Case{"/students?page_size=abc", 10, 1, 25, 1, 1, 10, "25", false},
       }) {
    const PaginationState s = state_for(c.target, c.total, students());
    EXPECT_EQ(s.page, c.page) << c.target;
    EXPECT_EQ(s.page_size, c.page_size) << c.target;
    EXPECT_EQ(s.page_count, c.page_count) << c.target;
    EXPECT_EQ(s.start, c.start) << c.target;
    EXPECT_EQ(s.end, c.end) << c.target;
    EXPECT_EQ(s.page_size_value, c.page_size_value) << c.target;
    EXPECT_EQ(s.is_all, c.is_all) << c.target;
    // start and end count from 1 but offset counts from 0: page 2 at size 50 starts at row 51 with
    // offset 50.
    EXPECT_EQ(s.offset, s.is_all ? 0 : (s.page - 1) * s.page_size) << c.target;
  }
}

TEST(Pagination, AllIsRefusedWhereItIsNotOffered) {
  const PaginationOptions conflicts{"ellenőrzés", 25, {25}, false, "conflict-details"};
  const PaginationState s = state_for("/timetable/conflicts?page_size=all", 30, conflicts);
  EXPECT_FALSE(s.is_all);
  EXPECT_EQ(s.page_size, 25);
  EXPECT_EQ(s.page_count, 2);
  ASSERT_EQ(s.page_size_options.size(), 1u);
  EXPECT_EQ(s.page_size_options[0].value, "25");
  // The refused page_size=all stays in the link as it came; the page is appended after it, then
  // the fragment.
  EXPECT_EQ(s.next_href, "/timetable/conflicts?page_size=all&page=2#conflict-details");
}

TEST(Pagination, LinksKeepParametersInPlaceAndAppendNewOnes) {
  // 200 rows at the default size of 50 make 4 pages, so the next and the last page coincide.
  const PaginationState s = state_for("/students?q=kiss&page=3", 200, PaginationOptions{"tanuló", 50});
  ASSERT_EQ(s.page_size_options.size(), 4u);
  // Choosing another size goes back to page 1, since page 3 may not exist at the new size.
  EXPECT_EQ(s.page_size_options[1], (PageSizeOption{"50", "50", "/students?q=kiss&page=1&page_size=50"}));
  EXPECT_EQ(s.page_size_options[3],
            (PageSizeOption{"all", "Összes", "/students?q=kiss&page=1&page_size=all"}));
  EXPECT_EQ(s.first_href, "/students?q=kiss&page=1");
  EXPECT_EQ(s.previous_href, "/students?q=kiss&page=2");
  EXPECT_EQ(s.next_href, "/students?q=kiss&page=4");
  EXPECT_EQ(s.last_href, "/students?q=kiss&page=4");

  // Absent keys: page_size before page; values form-encoded; a repeated key once with its last value.
  const PaginationState t = state_for("/employees?q=a+b%2Fc&q=Nagy+%C3%89va", 10, students());
  EXPECT_EQ(t.page_size_options[0].href, "/employees?q=Nagy+%C3%89va&page_size=25&page=1");
  EXPECT_EQ(t.first_href, "/employees?q=Nagy+%C3%89va&page=1");
  // No parameters: the bare path plus the new key.
  EXPECT_EQ(state_for("/students", 10, students()).previous_href, "/students?page=1");
}

TEST(Pagination, OfferedSizesAreCleanedAndTheDefaultPutInFront) {
  // 40 is not among the offered sizes, so it goes in front; 0 and -5 are dropped and the second
  // 100 is ignored.
  const PaginationOptions odd{"x", 40, {100, 0, -5, 25, 100}, false, ""};
  const PaginationState s = state_for("/l", 10, odd);
  std::vector<std::string> values;
  for (const auto& option : s.page_size_options) values.push_back(option.value);
  EXPECT_EQ(values, (std::vector<std::string>{"40", "100", "25"}));
  // Dropping 0 leaves nothing offered, yet the default and the choice of all rows remain.
  const PaginationOptions none{"x", 30, {0}, true, ""};
  values.clear();
  for (const auto& option : state_for("/l", 10, none).page_size_options) values.push_back(option.value);
  EXPECT_EQ(values, (std::vector<std::string>{"30", "all"}));
}

TEST(Pagination, SlicesTheRowsOfThePage) {
  std::vector<int> rows(51);
  // Rows hold their own 1-based number, so page 3 skips 50 rows and must return just the value 51.
  std::iota(rows.begin(), rows.end(), 1);
  const auto last = _pagination(make_page_request("/s", "/s?page=3"), rows, students());
  EXPECT_EQ(last.rows, std::vector<int>{51});
  const auto all = _pagination(make_page_request("/s", "/s?page_size=all"), rows, students());
  EXPECT_EQ(all.rows.size(), 51u);
  const auto first = _pagination(make_page_request("/s", "/s"), rows, students());
  EXPECT_EQ(first.rows.front(), 1);
  EXPECT_EQ(first.rows.size(), 25u);
  EXPECT_TRUE(_pagination(make_page_request("/s", "/s"), std::vector<int>{}, students()).rows.empty());
}

}  // namespace
}  // namespace dorvas
