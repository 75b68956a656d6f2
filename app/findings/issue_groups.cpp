/*
 * Builds the views of one finding group from a query on its three keys. Without a search text,
 * counting, filtering and paging run in SQL; with one, the group's texts are matched in memory and
 * the rows of one page are then read by id. Both routes end in the same steps: owners are looked
 * up for the whole page, then rows and the selected record are built. The routes have to agree on
 * which stored statuses count as "Nem hiba" and on the list order, or totals and pages would not
 * fit the rows shown.
 */
#include "app/findings/issue_groups.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "app/core/unicode_text.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/finding_status.h"
#include "app/findings/open_findings.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

// Only a summary's workflow status takes this text. As a filter it is ignored, because
// issue_group_page accepts just the two canonical statuses.
constexpr std::string_view kMixedStatus = "Vegyes";

// The table is looked up on the first call and reused by later ones.
const TableDef& findings_table() {
  static const TableDef& t = require_table("data_quality_issues");
  return t;
}

std::vector<Value> persisted_not_error_values() {
  std::vector<Value> values;
  for (std::string_view text : PERSISTED_NOT_ERROR_VALUES) values.emplace_back(std::string(text));
  return values;
}

// The display status inside queries: "Nem hiba" exactly for the persisted not-error texts.
Condition display_status_is(std::string_view status) {
  // Any text other than NOT_ERROR_STATUS falls through to the open condition, so pass one of the
  // two canonical statuses; a misspelt one would be counted as "Hiba". The two conditions split
  // the findings without overlap or gap, a NULL status falling on the "Hiba" side.
  if (status == NOT_ERROR_STATUS) return Condition::in("status", persisted_not_error_values());
  return open_finding_condition();
}

// All three keys are compared as given. An empty entity type or severity matches only an empty
// stored text here, while resolve_issue_group takes it as no restriction.
Query group_query(std::string_view check_key, std::string_view entity_type, std::string_view severity) {
  Query query(findings_table());
  query.where_eq("check_key", std::string(check_key))
      .where_eq("entity_type", std::string(entity_type))
      .where_eq("severity", std::string(severity));
  return query;
}

// Runs one count query per status. Callers read the result by position, index 0 for "Hiba" and 1
// for "Nem hiba", so the order of the statuses must not change.
std::vector<StatusCount> status_counts(Session& session, const Query& conditions) {
  std::vector<StatusCount> counts;
  for (std::string_view status : CHECK_RECORD_STATUSES) {
    // A fresh copy for each status, because where() adds to the query it is called on. On a shared
    // query the two opposite conditions would pile up and the second count would be 0.
    Query query = conditions;
    query.where(display_status_is(status));
    counts.push_back({std::string(status), session.count(query)});
  }
  return counts;
}

// The trimmed query cut to its first ISSUE_QUERY_MAX_CHARS code points.
std::string cut_query(std::string_view query) {
  // Trimming comes first so that leading blanks do not use up the limit. A cut that lands just
  // after a blank keeps that blank in the search text.
  return std::string(utf8_prefix(trim_space(query), ISSUE_QUERY_MAX_CHARS));
}

// An empty text takes the fallback just as NULL or a value of another type does.
std::string text_or(const Value& value, std::string_view fallback) {
  if (const std::string* s = std::get_if<std::string>(&value); s && !s->empty()) return *s;
  return std::string(fallback);
}

// Case folding for the search. Both the query and the stored texts are folded here rather than by
// SQLite, whose lower() and LIKE fold only A-Z, so "ÉVA" finds "éva" (and "Éva").
std::string fold(std::string_view text) {
  // For pure ASCII text, lowering A-Z gives the same result as full case folding, so case_fold is
  // called only when some byte is 0x80 or above.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return case_fold(text);
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Decodes UTF-8 so that "_" stands for one character and not one byte. For example "é" is the
// bytes C3 A9: the lead gives length 2 and the bits 3, and (3 << 6) | 0x29 is E9, a single
// element.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    std::size_t k = 1;
    // The bound on the text size stops a sequence that is cut off at the end of the text. Since k
    // starts at 1, the outer loop moves on by at least one byte each time.
    for (; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += k;
  }
  return out;
}

// A folded search text: "%" + query + "%" in LIKE terms, so "%" in the query matches any run of
// characters and "_" any one character.
class FoldedPattern {
 public:
  explicit FoldedPattern(std::string_view query) : folded_(fold(query)) {
    // Only a query with a wildcard needs the code point form; otherwise pattern_ stays empty and
    // matches() never reads it.
    wildcards_ = folded_.find_first_of("%_") != std::string::npos;
    if (wildcards_) pattern_ = code_points(folded_);
  }

  // Whether `text` (not yet folded) holds the query.
  bool matches(std::string_view text) const {
    const std::string folded = fold(text);
    // In valid UTF-8 the bytes of one character never start in the middle of another, so a plain
    // byte search finds whole characters only.
    if (!wildcards_) return folded.find(folded_) != std::string::npos;
    const std::u32string subject = code_points(folded);
    // The start may equal the size, so that a pattern made only of "%" also matches an empty text.
    for (std::size_t start = 0; start <= subject.size(); ++start) {
      if (matches_prefix(subject, start)) return true;
    }
    return false;
  }

 private:
  // Whether the pattern followed by "%" matches the subject from `start` on (the leading "%" is the
  // caller's loop over `start`). Iterative wildcard matching with backtracking to the last "%".
  bool matches_prefix(const std::u32string& subject, std::size_t start) const {
    std::size_t s = start, p = 0;
    std::size_t star_p = std::u32string::npos, star_s = 0;
    while (p < pattern_.size()) {
      if (pattern_[p] == U'%') {
        // Notes this "%" and the place where its run begins, then goes on as if it matched
        // nothing.
        star_p = p++;
        star_s = s;
      } else if (s < subject.size() && (pattern_[p] == U'_' || pattern_[p] == subject[s])) {
        ++p;
        ++s;
      } else if (star_p != std::u32string::npos && star_s < subject.size()) {
        // After a mismatch the last "%" takes one more character and the rest of the pattern is
        // tried again. For "a%c" on "abc", "%" first takes nothing and "c" fails against "b";
        // star_s then goes from 1 to 2 and "c" matches. Earlier "%" signs need no retry, since
        // their shortest runs leave the most text for what follows.
        p = star_p + 1;
        s = ++star_s;
      } else {
        return false;
      }
    }
    return true;  // the trailing "%" takes the rest
  }

  std::string folded_;
  bool wildcards_ = false;
  std::u32string pattern_;
};

// The in-memory counterpart of display_status_is(NOT_ERROR_STATUS). It compares exact texts and
// must stay that way: using canonical_finding_status here would make the counts change between a
// searched and an unsearched list.
bool is_persisted_not_error(std::string_view status) {
  return std::find(PERSISTED_NOT_ERROR_VALUES.begin(), PERSISTED_NOT_ERROR_VALUES.end(), status) !=
         PERSISTED_NOT_ERROR_VALUES.end();
}

// One finding of the group that the search found, with what the list needs to count, filter and
// order it.
struct SearchHit {
  std::int64_t id = 0;
  std::int64_t entity_order = 0;  // the entity id, a missing one as 0
  bool not_error = false;         // the display status inside queries
};

// The group's findings that match the search, in list order (entity id, then id). Reads the group's
// searchable texts and, by entity type, the names and identifiers of their owners: two queries whatever
// the group's size, the folding done here.
std::vector<SearchHit> search_group(Session& session, const Query& group, std::string_view entity_type,
                                    const FoldedPattern& pattern) {
  // Owners that match are collected before the findings are read, so the loop below can test each
  // finding's owner with a lookup.
  std::unordered_set<std::int64_t> matching_owners;
  auto owners = [&](const char* owner_table, const char* name_column) {
    // The subquery limits the owners read to those with a finding in this group. It works on a
    // copy, because the group query is needed again for the texts.
    Query owned = group;
    owned.select_columns({"entity_id"}).where_not_null("entity_id");
    Query query(require_table(owner_table));
    query.select_columns({"id", name_column, "education_id"})
        .where(Condition::in_query("id", std::move(owned), "entity_id"));
    for (const Row& row : session.select(query)) {
      if (pattern.matches(text_or(row[name_column], "")) || pattern.matches(text_or(row["education_id"], "")))
        matching_owners.insert(std::get<std::int64_t>(row["id"]));
    }
  };
  // Findings of any other entity type have no owner table here and match by their own texts alone.
  if (entity_type == "student") owners("students", "full_name");
  if (entity_type == "employee") owners("employees", "full_name");
  if (entity_type == "source_record") owners("source_records", "display_name");

  Query texts = group;
  // Just the columns needed to match, count and order; issue_group_page reads whole findings
  // later, for one page only.
  texts.select_columns({"id", "entity_id", "raw_value", "normalized_value", "status"});
  std::vector<SearchHit> hits;
  for (const Row& row : session.select(texts)) {
    const Value& entity = row["entity_id"];
    const std::int64_t* entity_id = std::get_if<std::int64_t>(&entity);
    // A NULL status becomes "" here. It is searched as "Új" below, yet it counts as "Hiba" because
    // the empty text is not among the persisted not-error values.
    const std::string status = text_or(row["status"], "");
    const bool found = pattern.matches(text_or(row["raw_value"], "")) ||
                       pattern.matches(text_or(row["normalized_value"], "")) ||
                       pattern.matches(status.empty() ? "Új" : status) ||
                       (entity_id && matching_owners.contains(*entity_id));
    if (!found) continue;
    hits.push_back(SearchHit{std::get<std::int64_t>(row["id"]), entity_id ? *entity_id : 0,
                             is_persisted_not_error(status)});
  }
  // Pages are cut from this order, so it has to equal the ORDER BY entity_id, id of the list
  // queries. The id settles ties between findings of one owner, which keeps a finding from moving
  // between pages.
  std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    return std::tie(a.entity_order, a.id) < std::tie(b.entity_order, b.id);
  });
  return hits;
}

// The entity info of the page's findings by entity id, read in one query per owner table.
std::unordered_map<std::int64_t, EntityInfo> entity_infos(Session& session,
                                                          const std::vector<DataQualityIssue>& findings) {
  std::unordered_map<std::int64_t, EntityInfo> infos;
  if (findings.empty()) return infos;
  // The first finding's type stands for all of them, so the findings must share one entity type,
  // as those of a group do. The map is keyed by id alone, and ids from two owner tables could
  // collide.
  const std::string& entity_type = findings.front().entity_type;
  std::vector<Value> ids;
  for (const DataQualityIssue& finding : findings) {
    if (!finding.entity_id) continue;
    // A linear search for duplicates is enough, as the callers pass one page of findings at most.
    if (std::find(ids.begin(), ids.end(), Value{*finding.entity_id}) == ids.end())
      ids.emplace_back(*finding.entity_id);
  }
  if (ids.empty()) return infos;
  if (entity_type == "student" || entity_type == "employee") {
    const bool student = entity_type == "student";
    const auto rows = session.select(Query(require_table(student ? "students" : "employees"))
                                         .select_columns({"id", "full_name", "education_id"})
                                         .where_in("id", ids));
    // An owner the session does not return gets no entry, and info_for then falls back to the
    // finding's own data.
    for (const Row& row : rows) {
      const std::int64_t id = std::get<std::int64_t>(row["id"]);
      infos[id] = EntityInfo{
          text_or(row["full_name"], student ? "Név nélküli tanuló" : "Név nélküli alkalmazott"),
          text_or(row["education_id"], "Oktatási azonosító nincs"),
          (student ? "/students/" : "/employees/") + std::to_string(id), student ? "Tanuló" : "Alkalmazott"};
    }
  } else if (entity_type == "source_record") {
    const auto rows =
        session.select(Query(require_table("source_records"))
                           .select_columns({"id", "import_source_id", "display_name", "education_id"})
                           .where_in("id", ids));
    // The rows are walked twice: first to collect the source ids, then, once the keys have been
    // read in a single query, to build the infos.
    std::vector<Value> source_ids;
    for (const Row& row : rows) source_ids.push_back(row["import_source_id"]);
    std::unordered_map<std::int64_t, std::string> source_keys;
    if (!source_ids.empty()) {
      for (const Row& source : session.select(Query(require_table("import_sources"))
                                                  .select_columns({"id", "source_key"})
                                                  .where_in("id", source_ids))) {
        source_keys[std::get<std::int64_t>(source["id"])] = text_or(source["source_key"], "");
      }
    }
    for (const Row& row : rows) {
      // import_source_id must hold an integer, or std::get throws. A source that was not returned
      // gives an empty key, and the label is derived from that.
      const auto key_it = source_keys.find(std::get<std::int64_t>(row["import_source_id"]));
      const std::string key = key_it == source_keys.end() ? "" : key_it->second;
      const std::string label = display_source_label(key);
      // The title is the display name, else the education identifier, else "Excel-sor".
      infos[std::get<std::int64_t>(row["id"])] =
          EntityInfo{text_or(row["display_name"], text_or(row["education_id"], "Excel-sor")),
                     label,
                     "/imports",
                     "KRÉTA Excel-sor",
                     key,
                     label};
    }
  }
  return infos;
}

// A finding without an entity id, or whose owner was not read, is described by its own data: the
// raw value as title, or the field's label when that is missing or empty, and no link.
EntityInfo info_for(const DataQualityIssue& finding,
                    const std::unordered_map<std::int64_t, EntityInfo>& infos) {
  if (finding.entity_id) {
    if (auto it = infos.find(*finding.entity_id); it != infos.end()) return it->second;
  }
  const std::string label = display_entity_label(finding.entity_type);
  const std::string title =
      finding.raw_value && !finding.raw_value->empty()
          ? *finding.raw_value
          : display_field_label(finding.field_name ? std::optional<std::string_view>(*finding.field_name)
                                                   : std::nullopt);
  return EntityInfo{title, label, "", label};
}

SelectedIssueRecord selected_record(Session& session, const DataQualityIssue& finding,
                                    const EntityInfo& info) {
  return SelectedIssueRecord{finding.id, issue_detail_payload(finding, info),
                             finding_fingerprint(session, finding)};
}

// Pass a query without select_columns, since from_row fills a whole DataQualityIssue from the row.
std::vector<DataQualityIssue> findings_of(Session& session, const Query& query) {
  std::vector<DataQualityIssue> findings;
  for (const Row& row : session.select(query)) findings.push_back(from_row<DataQualityIssue>(row.values()));
  return findings;
}

}  // namespace

IssuePagination issue_page_window(std::int64_t total, std::optional<std::int64_t> page,
                                  std::optional<std::int64_t> page_size) {
  IssuePagination p;
  std::int64_t size = page_size.value_or(0) == 0 ? DEFAULT_PAGE_SIZE : *page_size;
  // The lower bound also turns a negative size into 1, which keeps the division below from
  // dividing by zero.
  p.page_size = std::clamp<std::int64_t>(size, 1, DEFAULT_PAGE_SIZE);
  p.total = std::max<std::int64_t>(total, 0);
  // Rounds up: 95 records at 10 a page give (95 + 9) / 10 = 10 pages. An empty list still has one
  // page, so the clamp of the page number below has a valid range.
  p.page_count = std::max<std::int64_t>(1, (p.total + p.page_size - 1) / p.page_size);
  const std::int64_t requested = page.value_or(0) == 0 ? 1 : *page;
  // Needs the final page count, so it comes after it. A page past the end becomes the last page
  // and a negative one the first.
  p.page = std::clamp<std::int64_t>(requested, 1, p.page_count);
  // With 10 pages, page 9 gives min(7, 6) = 6 and the numbers 6 to 10, so the window stays full
  // near the end. With 3 pages, page_count - 4 is negative, the outer max gives 1 and the numbers
  // are 1 to 3.
  const std::int64_t first = std::max<std::int64_t>(1, std::min(p.page - 2, p.page_count - 4));
  for (std::int64_t n = first; n <= std::min(p.page_count, first + 4); ++n) p.page_numbers.push_back(n);
  p.start = p.total == 0 ? 0 : (p.page - 1) * p.page_size + 1;
  // The last page may be short: page 10 of 95 records at 10 a page runs from 91 to min(100, 95) =
  // 95.
  p.end = std::min(p.page * p.page_size, p.total);
  p.has_previous = p.page > 1;
  p.has_next = p.page < p.page_count;
  return p;
}

std::optional<IssueGroupKey> resolve_issue_group(Session& session, std::string_view check_key,
                                                 std::string_view entity_type, std::string_view severity) {
  Query query(findings_table());
  query.select_columns({"entity_type", "severity"}).where_eq("check_key", std::string(check_key));
  if (!entity_type.empty()) query.where_eq("entity_type", std::string(entity_type));
  if (!severity.empty()) query.where_eq("severity", std::string(severity));
  // Ordering by id makes the choice repeatable when the check key occurs with several entity types
  // or severities.
  const auto row = session.select_first(query.order_by("id"));
  if (!row) return std::nullopt;
  return IssueGroupKey{text_or((*row)["entity_type"], ""), text_or((*row)["severity"], "")};
}

std::optional<IssueGroupSummary> issue_group_summary(Session& session, std::string_view check_key,
                                                     std::string_view entity_type,
                                                     std::string_view severity) {
  const Query group = group_query(check_key, entity_type, severity);
  // Ordered on a copy, so that the counts below start from the plain group query.
  Query first = group;
  const auto row = session.select_first(first.order_by("id"));
  if (!row) return std::nullopt;
  const auto representative = from_row<DataQualityIssue>(row->values());
  const FindingCopy copy = finding_copy(representative);

  IssueGroupSummary summary;
  summary.check_key = check_key;
  summary.entity_type = entity_type;
  summary.severity = severity;
  summary.title = copy.title;
  summary.description = copy.found;
  summary.status_counts = status_counts(session, group);
  // Each finding falls under exactly one of the two statuses, so the sum is the size of the group.
  for (const StatusCount& c : summary.status_counts) summary.affected_count += c.count;
  summary.category = display_entity_label(entity_type);
  const std::int64_t errors = summary.status_counts[0].count;
  const std::int64_t not_errors = summary.status_counts[1].count;
  // The group has at least one finding at this point, so the last case means that all of them
  // count as "Nem hiba".
  summary.workflow_status = errors > 0 && not_errors > 0 ? std::string(kMixedStatus)
                            : errors > 0                 ? std::string(ERROR_STATUS)
                                                         : std::string(NOT_ERROR_STATUS);
  return summary;
}

std::optional<IssueGroupPage> issue_group_page(Session& session, std::string_view check_key,
                                               std::string_view entity_type, std::string_view severity,
                                               std::string_view query, std::string_view status,
                                               std::optional<std::int64_t> page,
                                               std::optional<std::int64_t> page_size,
                                               std::optional<std::int64_t> selected_issue_id) {
  // Only a group without findings ends here. A search or filter that leaves nothing still gives a
  // page, with the header of the whole group and no records.
  auto summary = issue_group_summary(session, check_key, entity_type, severity);
  if (!summary) return std::nullopt;

  IssueGroupPage result;
  result.filters.query = cut_query(query);
  // Any other status text is ignored and not reported back in the filters, so the list then shows
  // both statuses.
  const bool status_filter = status == ERROR_STATUS || status == NOT_ERROR_STATUS;
  if (status_filter) result.filters.status = status;
  Query list = group_query(check_key, entity_type, severity);
  std::vector<DataQualityIssue> findings;

  if (!result.filters.query.empty()) {
    // The search is decided here, not in SQL (see fold); the page's rows are then read by id.
    std::vector<SearchHit> hits =
        search_group(session, list, entity_type, FoldedPattern(result.filters.query));
    // Counted before the status filter is applied, so both counts describe the whole search result
    // while the filter narrows only the list.
    std::int64_t not_errors = 0;
    for (const SearchHit& hit : hits) not_errors += hit.not_error ? 1 : 0;
    const auto all = static_cast<std::int64_t>(hits.size());
    result.status_counts = {{std::string(ERROR_STATUS), all - not_errors},
                            {std::string(NOT_ERROR_STATUS), not_errors}};
    if (status_filter) {
      const bool want_not_error = status == NOT_ERROR_STATUS;
      std::erase_if(hits, [&](const SearchHit& hit) { return hit.not_error != want_not_error; });
    }
    // Paging follows the filter, so the total and page count describe the rows that can be listed.
    result.pagination = issue_page_window(static_cast<std::int64_t>(hits.size()), page, page_size);
    const IssuePagination& p = result.pagination;
    std::vector<Value> ids;
    // The page is at least 1, so this is never negative. Page 2 at 10 a page takes the hits 10 to
    // 19; with no hits the loop adds no id.
    const auto first = static_cast<std::size_t>((p.page - 1) * p.page_size);
    for (std::size_t i = first; i < hits.size() && i < first + static_cast<std::size_t>(p.page_size); ++i)
      ids.emplace_back(hits[i].id);
    // An IN list sets no order, so the rows are sorted again by the keys search_group used. An
    // empty page skips the query.
    if (!ids.empty())
      findings = findings_of(session, list.where_in("id", ids).order_by("entity_id").order_by("id"));
  } else {
    // Without a search the counts are those of the whole group, already at hand in the summary.
    result.status_counts = summary->status_counts;
    std::int64_t total = 0;
    if (status_filter) {
      // The same condition produced the count used as total, so the number of pages fits the rows
      // this query returns.
      list.where(display_status_is(status));
      total = result.status_counts[status == ERROR_STATUS ? 0 : 1].count;
    } else {
      for (const StatusCount& c : result.status_counts) total += c.count;
    }
    // The offset below uses the clamped page from this result, so a request past the end reads the
    // last page instead of nothing.
    result.pagination = issue_page_window(total, page, page_size);
    const IssuePagination& p = result.pagination;
    // NULL entity ids sort first, as 0 would: ids are positive.
    list.order_by("entity_id").order_by("id").limit(p.page_size).offset((p.page - 1) * p.page_size);
    if (total > 0) findings = findings_of(session, list);
  }
  const auto infos = entity_infos(session, findings);

  // Points into findings, which must not be changed from here until the selected record is built.
  const DataQualityIssue* selected = nullptr;
  for (const DataQualityIssue& finding : findings) {
    const EntityInfo info = info_for(finding, infos);
    result.records.push_back(IssueRecordRow{
        finding.id, info.title,
        display_field_label(finding.field_name ? std::optional<std::string_view>(*finding.field_name)
                                               : std::nullopt) +
            " · " + info.type,
        std::string(canonical_finding_status(finding.status)), finding_fingerprint(session, finding)});
    if (selected_issue_id && finding.id == *selected_issue_id) selected = &finding;
  }
  // The requested id may lie on another page or be filtered out; the first record on the page then
  // takes its place.
  if (!selected && !findings.empty()) selected = &findings.front();
  if (selected) result.selected = selected_record(session, *selected, info_for(*selected, infos));
  // Moved last, as the status counts were copied from the summary earlier and nothing reads it
  // afterwards.
  result.summary = std::move(*summary);
  return result;
}

std::optional<SelectedIssueRecord> issue_record_detail(Session& session, std::string_view check_key,
                                                       std::string_view entity_type,
                                                       std::string_view severity, std::int64_t issue_id) {
  Query query = group_query(check_key, entity_type, severity);
  // The id is added to the group's three keys, so an id belonging to another group gives no
  // record.
  const auto findings = findings_of(session, query.where_eq("id", issue_id));
  if (findings.empty()) return std::nullopt;
  // Uses the same owner lookup as the list, so a record gets the same title and type in both
  // places.
  const auto infos = entity_infos(session, findings);
  return selected_record(session, findings.front(), info_for(findings.front(), infos));
}

}  // namespace dorvas
