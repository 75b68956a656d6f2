/*
 * Computes which rows of a list a page shows and the links that lead to its other pages and sizes.
 * The offered sizes are settled first, because the requested size counts only if it is among them;
 * size and total give the page count, which in turn limits the page number. The links come last,
 * since they need the final page and count. All of them start from the same path and parameters of
 * the request and differ only in the values they replace.
 */
#include "app/app/pagination.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/app/redirect.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

// A whole number as `int()` reads a query value: optional blanks around, an optional sign, digits.
std::optional<std::int64_t> parse_whole(std::string_view text) {
  text = trim_space(text);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is removed here.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text needs its own test, since its end equals its start. Checking for leftover
  // characters before the range error rejects a huge number followed by letters instead of
  // clamping it.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  // Numbers beyond 64 bits are read as the largest (or smallest) one, so a huge page is clamped.
  if (error == std::errc::result_out_of_range) return text[0] == '-' ? INT64_MIN : INT64_MAX;
  if (error != std::errc{}) return std::nullopt;
  return value;
}

class LinkBuilder {
 public:
  LinkBuilder(const PageRequest& request, std::string fragment)
      : path_(encode_location(request.path)),
        params_(_params_dict(request)),
        fragment_(std::move(fragment)) {}

  std::string with(const QueryParams& changes) const {
    // Works on a copy, so one builder serves every link and no change leaks into the next.
    QueryParams params = params_;
    for (const auto& [key, value] : changes) {
      auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == key; });
      if (it != params.end()) {
        it->second = value;
      } else {
        params.emplace_back(key, value);
      }
    }
    std::string href = path_;
    const std::string query = encode_query(params);
    if (!query.empty()) href += "?" + query;
    if (!fragment_.empty()) href += "#" + fragment_;
    return href;
  }

  std::string page(std::int64_t page) const { return with({{"page", std::to_string(page)}}); }
  // The page returns to 1 because page numbers count blocks of the old size.
  std::string size(const std::string& size) const { return with({{"page_size", size}, {"page", "1"}}); }

 private:
  std::string path_;
  QueryParams params_;
  std::string fragment_;
};

}  // namespace

PaginationState _pagination_state(const PageRequest& request, std::int64_t total,
                                  const PaginationOptions& options) {
  // 1. Offered sizes.
  std::vector<std::int64_t> sizes;
  for (const std::int64_t size : options.sizes) {
    if (size > 0 && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  // The default size is offered even when the options leave it out: sizes 25 and 100 with default
  // 50 become 50, 25, 100.
  if (std::find(sizes.begin(), sizes.end(), options.default_size) == sizes.end()) {
    sizes.insert(sizes.begin(), options.default_size);
  }

  PaginationState state;
  state.total = total;
  state.label = options.label;
  const LinkBuilder links(request, options.fragment);

  // 2. The requested size.
  const std::string requested =
      lower_case(query_value(request.query, "page_size").value_or(std::to_string(options.default_size)));
  if (options.allow_all &&
      (requested == "0" || requested == "all" || requested == "osszes" || requested == "összes")) {
    // The page parameter is ignored here, and has_previous and has_next keep their false defaults.
    state.is_all = true;
    state.page = 1;
    state.page_count = 1;
    state.offset = 0;
    state.start = total > 0 ? 1 : 0;
    state.end = total;
    state.page_size = total > 0 ? total : options.default_size;
    state.page_size_value = "all";
  } else {
    // 3. A numbered page.
    std::int64_t size = options.default_size;
    if (const auto parsed = parse_whole(requested);
        parsed && std::find(sizes.begin(), sizes.end(), *parsed) != sizes.end()) {
      size = *parsed;
    }
    state.page_size = size;
    state.page_size_value = std::to_string(size);
    // Rounds up: 101 rows at size 50 give (101 + 49) / 50 = 3 pages. An empty list gives 0, raised
    // to 1 so that the clamp below has a valid range. The size test prevents a division by zero,
    // as the default size is not filtered.
    state.page_count = size > 0 ? std::max<std::int64_t>(1, (total + size - 1) / size) : 1;
    const std::int64_t page = parse_whole(query_value(request.query, "page").value_or("1")).value_or(1);
    state.page = std::clamp<std::int64_t>(page, 1, state.page_count);
    state.offset = (state.page - 1) * size;
    state.start = total > 0 ? state.offset + 1 : 0;
    // The last page may be short: page 3 of 101 rows has offset 100, start 101 and end 101, not
    // 150.
    state.end = std::min(state.offset + size, total);
    state.has_previous = state.page > 1;
    state.has_next = state.page < state.page_count;
  }

  // 4. Links.
  state.first_href = links.page(1);
  // At either end the neighbour link points to the current page itself; has_previous and has_next
  // tell whether there is somewhere to go.
  state.previous_href = links.page(std::max<std::int64_t>(1, state.page - 1));
  state.next_href = links.page(std::min(state.page_count, state.page + 1));
  state.last_href = links.page(state.page_count);
  for (const std::int64_t size : sizes) {
    const std::string text = std::to_string(size);
    state.page_size_options.push_back({text, text, links.size(text)});
  }
  // 5. "Összes" last.
  if (options.allow_all) state.page_size_options.push_back({"all", "Összes", links.size("all")});
  return state;
}

}  // namespace dorvas
