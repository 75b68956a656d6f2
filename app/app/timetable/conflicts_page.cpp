/*
 * Builds the view model of the timetable conflicts page and settles the address a review returns
 * to. The context function reads the query, loads the issue groups split into active and reviewed,
 * builds the tabs, filters one of the two lists and cuts out the page to show. Details are
 * resolved for that page only. The filtered lists hold pointers into the loaded state, so the
 * state must stay unchanged until the view is complete. Tab counts cover whole lists, while the
 * rows shown can also be narrowed to one lesson card.
 */
#include "app/app/timetable/conflicts_page.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/page_context.h"
#include "app/app/pagination.h"
#include "app/app/redirect.h"
#include "app/app/request_fields.h"
#include "app/app/timetable/issue_details.h"
#include "app/app/timetable/page_helpers.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"

namespace dorvas {
namespace {

using nlohmann::json;

constexpr std::string_view kReviewedKey = "reviewed";
constexpr std::string_view kReviewedLabel = "Ellenőrzött elemek";
constexpr std::string_view kAllLabel = "Minden ellenőrzés";
// Ends each tab's link, so the browser goes to the element with this id instead of the top of the
// page.
constexpr std::string_view kTabFragment = "#conflict-type-filter";
constexpr std::string_view kCardsPath = "/timetable/cards";

// The category that lists `conflict_type`, or none for a type no category lists (the page then reads
// the value as a category key).
const TimetableIssueCategory* listing_category(std::string_view conflict_type) {
  for (const TimetableIssueCategory& category : TIMETABLE_ISSUE_CATEGORIES) {
    if (std::find(category.conflict_types.begin(), category.conflict_types.end(), conflict_type) !=
        category.conflict_types.end())
      return &category;
  }
  return nullptr;
}

// The pointer leads into the constant table, as in listing_category, so callers can compare
// categories by address.
const TimetableIssueCategory* category_by_key(std::string_view key) {
  for (const TimetableIssueCategory& category : TIMETABLE_ISSUE_CATEGORIES) {
    if (category.key == key) return &category;
  }
  return nullptr;
}

// `params` with `key` set to `value` in its place, or appended when absent.
void set_param(QueryParams& params, std::string_view key, std::string_view value) {
  // Changes only the first entry of the key, which is enough for the tab queries since they hold
  // each key once.
  for (auto& [k, v] : params) {
    if (k == key) {
      v = std::string(value);
      return;
    }
  }
  params.emplace_back(std::string(key), std::string(value));
}

// Removes every entry of the key, unlike set_param, which stops at the first.
void drop_param(QueryParams& params, std::string_view key) {
  std::erase_if(params, [&](const auto& pair) { return pair.first == key; });
}

// The query has to come before the fragment, as anything after "#" is not sent to the server.
std::string tab_href(const QueryParams& params) {
  std::string href(TIMETABLE_CONFLICTS_PATH);
  if (!params.empty()) href += "?" + encode_query(params);
  return href + std::string(kTabFragment);
}

json tab(std::string_view key, std::string label, std::string href, bool reviewed, bool active) {
  return {{"key", key},
          {"label", std::move(label)},
          {"href", std::move(href)},
          {"reviewed", reviewed},
          {"is_active", active}};
}

// Looks at all members, so a group is found through any card in it and not only through its
// primary conflict.
bool touches_card(const TimetableIssueGroup& group, std::int64_t card_id) {
  return std::any_of(group.members.begin(), group.members.end(),
                     [&](const TimetableConflict& row) { return row.lesson_card_id == card_id; });
}

json facts_view(const std::vector<IssueFact>& facts) {
  json out = json::array();
  for (const IssueFact& fact : facts) out.push_back({{"label", fact.label}, {"value", fact.value}});
  return out;
}

// The texts come from the resolved row, the fingerprint and member count from its group, so both
// arguments must describe the same issue. A section over `metadata` repeats for each entry; the
// has_ flags let a template write something once around the list.
json detail_view(const ConflictDetailRow& row, const TimetableIssueGroup& group, bool reviewed) {
  return {{"issue_id", row.issue_id},
          {"severity", row.severity},
          {"is_critical", row.severity == "Kritikus"},
          {"conflict_type", row.conflict_type},
          {"type_label", row.type_label},
          {"summary", row.summary},
          {"metadata", facts_view(row.metadata)},
          {"has_metadata", !row.metadata.empty()},
          {"affected_lessons", row.affected_lessons},
          {"has_affected_lessons", !row.affected_lessons.empty()},
          {"full_description", row.full_description},
          {"card_ids", row.card_ids},
          {"placement_ids", row.placement_ids},
          {"jump_url", row.jump_url},
          {"reviewable", is_reviewable_conflict_type(row.conflict_type)},
          {"reviewed", reviewed},
          {"review_fingerprint", group.review_fingerprint},
          {"member_count", group.members.size()}};
}

}  // namespace

constexpr FieldRule kPageFields[] = {
    {"type"}, {"card_id", RequestFieldKind::integer}, {"reviewed"}, {"navigation_error"}};

// A missing card_id becomes 0, which the list reads as no card filter. The two flags need their
// exact texts: "1" for reviewed and "stale" for navigation_error.
ConflictsPageQuery read_conflicts_page_query(const PageRequest& request) {
  const RequestFields fields = read_fields(request.query, kPageFields);
  ConflictsPageQuery query;
  query.type = fields.text("type");
  query.card_id = fields.integer("card_id").value_or(0);
  query.reviewed_mode = fields.text("reviewed") == "1";
  query.navigation_error = fields.text("navigation_error") == "stale";
  return query;
}

json timetable_conflicts_context(Session& session, const PageRequest& request, IssueGroupKeys& keys) {
  const ConflictsPageQuery query = read_conflicts_page_query(request);
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  const std::optional<std::int64_t> project_id = project ? std::optional(project->id) : std::nullopt;
  TimetableIssueState state = _timetable_issue_state(session, project_id);

  // `type` may hold a conflict type or a category key. A conflict type is replaced by the key of
  // the category that lists it; any other text is tried as a key itself. If that finds nothing,
  // `selected` is null and the page shows all categories.
  const TimetableIssueCategory* listed = listing_category(query.type);
  const std::string_view requested = listed ? listed->key : std::string_view(query.type);
  const TimetableIssueCategory* selected = category_by_key(requested);

  // Counts active groups, not single conflicts, and ignores card_id, so with a card filter a tab
  // can announce more than the list shows. The keys are views into the groups held by `state`.
  std::map<std::string_view, std::int64_t> counts;
  for (const TimetableIssueGroup& group : state.active) ++counts[group.category];

  // Tabs: the query without `page`, each key once, carrying card_id, page_size and navigation_error.
  QueryParams base = _params_dict(request);
  // A page number belongs to the list it was chosen in; without it another tab opens at its
  // beginning.
  drop_param(base, "page");
  json tabs = json::array();
  {
    QueryParams params = base;
    drop_param(params, "type");
    drop_param(params, kReviewedKey);
    // Also the active tab for a `type` that matches no category, since `selected` is null then.
    tabs.push_back(tab("", "Mind (" + std::to_string(state.active.size()) + ")", tab_href(params), false,
                       !query.reviewed_mode && !selected));
  }
  for (const TimetableIssueCategory& category : TIMETABLE_ISSUE_CATEGORIES) {
    // Indexing the map adds a 0 for a category without groups, which the next line relies on.
    const std::int64_t count = counts[category.key];
    // Empty categories are left out, except the selected one: once its last issue is reviewed it
    // stays visible with "(0)", so the page still has an active tab.
    if (count == 0 && &category != selected) continue;
    QueryParams params = base;
    set_param(params, "type", category.key);
    drop_param(params, kReviewedKey);
    tabs.push_back(tab(category.key, std::string(category.label) + " (" + std::to_string(count) + ")",
                       tab_href(params), false, !query.reviewed_mode && &category == selected));
  }
  // Reviewed mode shows this tab even with nothing reviewed, for the same reason. Its link drops
  // `type`, so it opens the reviewed groups of all categories.
  if (!state.reviewed.empty() || query.reviewed_mode) {
    QueryParams params = base;
    drop_param(params, "type");
    set_param(params, kReviewedKey, "1");
    tabs.push_back(tab(kReviewedKey,
                       std::string(kReviewedLabel) + " (" + std::to_string(state.reviewed.size()) + ")",
                       tab_href(params), true, query.reviewed_mode));
  }

  // A reference, not a copy: the pointers collected below go into this vector.
  std::vector<TimetableIssueGroup>& source = query.reviewed_mode ? state.reviewed : state.active;
  std::vector<const TimetableIssueGroup*> listed_groups;
  for (const TimetableIssueGroup& group : source) {
    if (query.card_id != 0 && !touches_card(group, query.card_id)) continue;
    // Applies in reviewed mode too, when an address carries both `reviewed` and `type`.
    if (selected && group.category != selected->key) continue;
    listed_groups.push_back(&group);
  }

  PaginationOptions options;
  options.label = "ellenőrzés";
  options.default_size = TIMETABLE_CONFLICTS_PAGE_SIZE;
  options.sizes = {TIMETABLE_CONFLICTS_PAGE_SIZE};
  options.allow_all = false;
  options.fragment = "conflict-details";
  // The total is taken after filtering, so the page count fits the rows the filters leave.
  const PaginationState pagination =
      _pagination_state(request, static_cast<std::int64_t>(listed_groups.size()), options);

  // Detail rows of the shown page only, each resolved against every member of the shown groups.
  std::vector<const TimetableIssueGroup*> page_groups;
  // Stops at the end of the list or of the page, whichever comes first: 45 groups with offset 40
  // and page size 20 give indices 40 to 44. An offset past the end gives an empty page.
  for (std::int64_t i = pagination.offset;
       i < static_cast<std::int64_t>(listed_groups.size()) && i < pagination.offset + pagination.page_size;
       ++i)
    page_groups.push_back(listed_groups[static_cast<std::size_t>(i)]);
  std::vector<TimetableConflict> primaries;
  std::vector<TimetableConflict> related;
  // Keeps `primaries` in the order of page_groups; the pairing by index further down depends on
  // it.
  for (const TimetableIssueGroup* group : page_groups) {
    primaries.push_back(group->primary());
    related.insert(related.end(), group->members.begin(), group->members.end());
  }
  json conflicts = json::array();
  // With nothing to show, the detail lookup is not called at all.
  if (!primaries.empty()) {
    const std::vector<ConflictDetailRow> rows =
        _timetable_conflict_detail_rows(session, primaries, related, project_id);
    // Row i is paired with group i, so the lookup has to return one row for each primary, in the
    // same order. A dropped or reordered row would put another group's review fingerprint on an
    // issue.
    for (std::size_t i = 0; i < rows.size(); ++i)
      conflicts.push_back(detail_view(rows[i], *page_groups[i], query.reviewed_mode));
  }

  // Reached from a card's problem badge, a review returns to the lesson cards; else to this very list.
  std::string return_to = request.path;
  // Takes the request's whole query, `page` included, so a review comes back to the same page of
  // the same filter.
  if (!request.query.empty()) return_to += "?" + encode_query(request.query);
  if (query.card_id != 0 && query_value(request.query, "from") == "cards")
    return_to = std::string(kCardsPath);

  // Reviewed mode outranks the category in both the active key and the label, as it does in the
  // tabs' is_active, so heading and highlighted tab agree. Without either, the key is empty, like
  // that of the first tab.
  return {{"hide_page_header", true},
          {"hide_page_actions", true},
          {"conflict_tabs", std::move(tabs)},
          {"active_conflict_type", query.reviewed_mode
                                       ? std::string(kReviewedKey)
                                       : std::string(selected ? selected->key : std::string_view())},
          {"active_conflict_label",
           query.reviewed_mode ? kReviewedLabel : (selected ? selected->label : kAllLabel)},
          {"conflicts", std::move(conflicts)},
          {"conflict_pagination", pagination_view(pagination)},
          {"reviewed_mode", query.reviewed_mode},
          {"review_return_to", std::move(return_to)},
          {"navigation_error", query.navigation_error},
          {"summary", timetable_summary_view(timetable_issue_summary(session, project_id, keys))}};
}

// A missing address becomes the conflicts page. One that passes safe_return_address must also
// begin with the path of the conflicts page or the lesson cards; anything else falls back. Only
// the beginning is compared, so a query survives: "/timetable/cards?page=2" is returned whole.
std::string conflict_review_return_address(std::optional<std::string_view> return_to) {
  const std::string fallback(TIMETABLE_CONFLICTS_PATH);
  const std::string address = safe_return_address(return_to.value_or(fallback), fallback);
  if (address.starts_with(TIMETABLE_CONFLICTS_PATH) || address.starts_with(kCardsPath)) return address;
  return fallback;
}

}  // namespace dorvas
