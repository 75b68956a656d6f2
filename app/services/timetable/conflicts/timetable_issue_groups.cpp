/*
 * Groups stored conflict rows into issues, tells reviewed issues from open ones, and counts the
 * open ones for the summaries. Rows of one type whose related_key names the same clash get the
 * same group key, and the row with the lowest id speaks for the group. A review mark is a hash of
 * the group's content, kept in a setting per project, so it stops matching when that content
 * changes. The summary has three routes (whole groups when marks exist, a light read when none do,
 * and the rows kept with a snapshot), and all of them must count the same groups.
 */
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/core/unicode_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/bounded_json.h"
#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/spaced_json.h"
#include "app/db/settings.h"
#include "app/db/tables.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::json;

bool one_of(std::string_view value, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// For these types related_key is read as fields split by bars: week, day, period, entity.
constexpr std::array<std::string_view, 4> kCollisionTypes = {"room_conflict", "room_collision",
                                                             "target_collision", "teacher_collision"};
// For these types related_key is read as a JSON object with a day, a period and lists of ids.
constexpr std::array<std::string_view, 2> kOverlapTypes = {"student_collision",
                                                           "class_view_possible_student_overlap"};
// Rows of these types can share a group when related_key is not empty. The list has to include
// both lists above: the light count in timetable_issue_summary tests it before asking for a group
// key, so a type missing here would be counted row by row there but merged elsewhere.
constexpr std::array<std::string_view, 8> kKeyedTypes = {"room_conflict",
                                                         "room_collision",
                                                         "target_collision",
                                                         "student_collision",
                                                         "teacher_collision",
                                                         "target_parent_missing",
                                                         "parallel_block_time_mismatch",
                                                         "class_view_possible_student_overlap"};

// Empty fields are kept, so positions stay fixed: "a||3|b" gives four parts, the second empty, and
// an empty text gives one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_pipe(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return parts;
}

// The text form of a JSON id element, as it would be printed: digits for a non-negative whole number or
// for a text of digits; anything else (negative numbers, fractions, booleans) is no id.
std::optional<std::int64_t> json_id(const json& element) {
  // Tested before the general integer case, because the library reports unsigned numbers as
  // integers too.
  if (element.is_number_unsigned()) {
    const auto value = element.get<std::uint64_t>();
    // A larger value would turn negative in the cast below.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (element.is_number_integer()) {
    const auto value = element.get<std::int64_t>();
    return value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
  }
  if (element.is_string()) return digits_value(element.get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<std::int64_t> json_id_list(const json& object, const char* member) {
  std::vector<std::int64_t> out;
  const auto found = object.find(member);
  if (found == object.end() || !found->is_array()) return out;
  for (const json& element : *found) {
    if (const auto id = json_id(element)) out.push_back(*id);
  }
  // Sorting makes the stored order irrelevant: [9,4] and [4,9] lead to the same group key.
  // Repeated ids stay.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<std::int64_t> digits_value(std::string_view text) {
  // from_chars alone would take a leading minus or stop at the first other character, so the text
  // has to be digits throughout. "007" gives 7, and a number too large for 64 bits gives none.
  if (!all_ascii_digits(text)) return std::nullopt;
  std::int64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The table wins over the caller's fallback, and the default label is used only when that fallback
// is empty.
std::string _conflict_type_label(std::string_view conflict_type, std::string_view fallback) {
  for (const ConflictTypeLabel& entry : CONFLICT_TYPE_LABELS) {
    if (entry.conflict_type == conflict_type) return std::string(entry.label);
  }
  return std::string(fallback.empty() ? DEFAULT_CONFLICT_LABEL : fallback);
}

std::string_view _timetable_issue_category(std::string_view conflict_type) {
  for (const TimetableIssueCategory& category : TIMETABLE_ISSUE_CATEGORIES) {
    if (one_of(conflict_type, category.conflict_types)) return category.key;
  }
  return OTHER_ISSUE_CATEGORY;
}

bool is_reviewable_conflict_type(std::string_view conflict_type) {
  return one_of(conflict_type, TIMETABLE_REVIEWABLE_CONFLICT_TYPES);
}

// Reads "A|Mon|3|12" as week A, day Mon, period 3 and entity 12. None means the row has no usable
// identity of this form, and group_key_of then tries its other cases.
std::optional<CollisionIssueIdentity> _collision_issue_identity(const TimetableConflict& conflict) {
  if (!one_of(conflict.conflict_type, kCollisionTypes) || !conflict.related_key) return std::nullopt;
  const std::vector<std::string_view> parts = split_pipe(*conflict.related_key);
  // The week may be empty, but the day and the entity may not. Fields after the fourth are
  // ignored, so keys that differ only there fall into one group.
  if (parts.size() < 4 || parts[1].empty() || parts[3].empty()) return std::nullopt;
  const std::optional<std::int64_t> period = digits_value(parts[2]);
  if (!period) return std::nullopt;
  return CollisionIssueIdentity{conflict.conflict_type, std::string(parts[0]), std::string(parts[1]), *period,
                                std::string(parts[3])};
}

std::optional<ClassOverlapIssueIdentity> _class_overlap_issue_identity(const TimetableConflict& conflict) {
  if (!conflict.related_key) return std::nullopt;
  const std::string_view key = *conflict.related_key;
  // A look at the first character that is not white space turns away keys in the bar form before
  // the JSON parser is started.
  const std::size_t first = key.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos || key[first] != '{') return std::nullopt;
  const json payload = parse_bounded_json(key.substr(first), OnBadJson::discard);
  if (!payload.is_object()) return std::nullopt;
  ClassOverlapIssueIdentity out;
  const auto day = payload.find("day");
  if (day != payload.end() && day->is_string()) out.day = day->get<std::string>();
  const auto period = payload.find("period");
  if (period != payload.end() && !period->is_null()) {
    // The period is accepted as a whole number, as a fraction-typed number with a whole value (3.0
    // gives 3) or as a text of digits. Any other value, such as 3.5 or true, voids the identity.
    if (period->is_number_integer()) {
      out.period = period->get<std::int64_t>();
    } else if (period->is_number_float() &&
               period->get<double>() ==
                   static_cast<double>(static_cast<std::int64_t>(period->get<double>()))) {
      out.period = static_cast<std::int64_t>(period->get<double>());
    } else if (period->is_string() && digits_value(period->get_ref<const std::string&>())) {
      out.period = *digits_value(period->get_ref<const std::string&>());
    } else {
      return std::nullopt;
    }
  }
  out.card_ids = json_id_list(payload, "card_ids");
  out.placement_ids = json_id_list(payload, "placement_ids");
  // Without a day, a period other than zero and at least one id, the key does not say which
  // lessons overlap; group_key_of then groups the row by its raw related_key.
  if (out.day.empty() || out.period == 0) return std::nullopt;
  if (out.card_ids.empty() && out.placement_ids.empty()) return std::nullopt;
  return out;
}

namespace {

void append_ids(std::string& out, const std::vector<std::int64_t>& ids) {
  out += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
}

// The group key of a row as canonical JSON array text (written directly: the texts are JSON strings, the
// numbers digits, so it is the text canonical_json would give), and whether the row stands alone.
using OverlapCache = std::unordered_map<std::string, std::optional<ClassOverlapIssueIdentity>>;

// The parse reads nothing but related_key, so its text is enough as the cache key, and failed
// parses are kept as well. The returned reference stays good while the cache grows, since an
// unordered_map does not move its elements; kNone is static so that it can be returned by
// reference too.
const std::optional<ClassOverlapIssueIdentity>& overlap_of(const TimetableConflict& row,
                                                           OverlapCache& cache) {
  static const std::optional<ClassOverlapIssueIdentity> kNone;
  if (!row.related_key) return kNone;
  auto [entry, inserted] = cache.try_emplace(*row.related_key);
  if (inserted) entry->second = _class_overlap_issue_identity(row);
  return entry->second;
}

// Cases run from the most to the least exact: parsed collision, parsed overlap, raw related_key,
// and last the row's own id. A teacher_collision with related_key "A|Mon|3|12" gets
// ["teacher_collision","A","Mon",3,"12"]. The type leads in every case, so rows of different types
// never share a group.
std::pair<std::string, bool> group_key_of(const TimetableConflict& row, OverlapCache& overlaps) {
  std::string out = "[";
  append_json_string(out, row.conflict_type);
  bool own = false;
  if (const auto collision = _collision_issue_identity(row)) {
    for (const std::string* text : {&collision->week, &collision->day}) {
      out += ',';
      append_json_string(out, *text);
    }
    out += ',' + std::to_string(collision->period) + ',';
    append_json_string(out, collision->entity);
  } else if (const std::optional<ClassOverlapIssueIdentity>& overlap =
                 one_of(row.conflict_type, kOverlapTypes) ? overlap_of(row, overlaps) : std::nullopt) {
    out += ',';
    append_json_string(out, overlap->day);
    out += ',' + std::to_string(overlap->period) + ',';
    append_ids(out, overlap->card_ids);
    out += ',';
    append_ids(out, overlap->placement_ids);
  } else if (one_of(row.conflict_type, kKeyedTypes) && row.related_key && !row.related_key->empty()) {
    out += ',';
    append_json_string(out, *row.related_key);
  } else {
    // The id makes the key unique to this row. It is written as a bare number, which cannot be
    // mistaken for a related_key of the same digits, since that is quoted. Callers need the flag
    // because such a key says nothing beyond the row's id.
    out += ',' + std::to_string(row.id);
    own = true;
  }
  out += ']';
  return {std::move(out), own};
}

}  // namespace

std::vector<TimetableIssueGroup> _canonical_timetable_issue_groups(std::vector<TimetableConflict> conflicts) {
  // Grouping relies on this order: the first member of a group is taken as its primary, and the
  // groups come out by lowest id.
  std::stable_sort(conflicts.begin(), conflicts.end(),
                   [](const TimetableConflict& a, const TimetableConflict& b) { return a.id < b.id; });
  std::vector<TimetableIssueGroup> groups;
  std::unordered_map<std::string, std::size_t> index;  // key text -> position in `groups`
  OverlapCache overlaps;
  for (TimetableConflict& row : conflicts) {
    auto [text, own] = group_key_of(row, overlaps);
    // groups.size() is the position the new group is about to take. When the key is already known,
    // emplace changes nothing and `found` leads to the existing group.
    const auto [found, inserted] = index.emplace(text, groups.size());
    if (inserted) {
      TimetableIssueGroup group;
      group.key = std::move(text);
      group.own = own;
      // The category of the first row holds for the whole group, because the type is part of the
      // key.
      group.category = _timetable_issue_category(row.conflict_type);
      groups.push_back(std::move(group));
    }
    // The row is moved last, after its key and category have been read from it.
    groups[found->second].members.push_back(std::move(row));
  }
  // Rows arrive in ascending id, so each group's first member is its lowest and the groups are already
  // listed by their lowest member id.
  return groups;
}

// Identifies an issue by its content, so that a mark can outlast the rows' ids. If a card or
// placement joins or leaves the group, the hash changes and the issue counts as open again.
std::string _timetable_issue_review_fingerprint(const TimetableIssueGroup& group) {
  // Sets drop repeats and put the ids in order, so members naming cards 9, 4 and 9 give [4,9]. The
  // hash therefore does not depend on how many rows carry an id.
  std::set<std::int64_t> cards;
  std::set<std::int64_t> placements;
  for (const TimetableConflict& member : group.members) {
    if (member.lesson_card_id) cards.insert(*member.lesson_card_id);
    if (member.placement_id) placements.insert(*member.placement_id);
  }
  // The canonical JSON text, members in key order, built directly: it is hashed once per group on every
  // page load.
  std::string text = "{\"card_ids\":";
  append_ids(text, std::vector<std::int64_t>(cards.begin(), cards.end()));
  text += ",\"conflict_type\":";
  append_json_string(text, group.primary().conflict_type);
  text += ",\"group_key\":";
  // The key of a row standing alone contains its id, so null is written instead and the cards and
  // placements identify it:
  // {"card_ids":[4],"conflict_type":"missing_room","group_key":null,"placement_ids":[]}. Any
  // change to this text, even in its spacing, changes the hash and detaches the marks already
  // stored.
  text += group.own ? std::string("null") : group.key;
  // With no card and no placement, nothing but the type would be left, and one mark would cover
  // all such rows of that type; the row's id keeps them apart.
  if (group.own && cards.empty() && placements.empty())
    text += ",\"legacy_conflict_id\":" + std::to_string(group.issue_id());
  text += ",\"placement_ids\":";
  append_ids(text, std::vector<std::int64_t>(placements.begin(), placements.end()));
  text += '}';
  return sha256_hex(text);
}

std::string _timetable_reviewed_conflicts_setting_key(std::int64_t project_id) {
  return "timetable_reviewed_conflicts:" + std::to_string(project_id);
}

namespace {

// A value that is not a JSON array reads as no marks, and elements that are not text or are empty
// are skipped. The next write stores only what was understood here.
std::set<std::string> parse_marks(const std::string& value) {
  std::set<std::string> out;
  const json stored = parse_bounded_json(value, OnBadJson::discard);
  if (!stored.is_array()) return out;
  for (const json& element : stored) {
    if (element.is_string() && !element.get_ref<const std::string&>().empty())
      out.insert(element.get<std::string>());
  }
  return out;
}

// None for NULL and for any value that is not text.
std::optional<std::string> text_in(Value value) {
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return std::nullopt;
}

// Lessons at one time that cannot all be held: what every page calls a collision ("ütközés").
bool is_collision_type(std::string_view conflict_type) {
  static constexpr std::string_view kClashes[] = {
      "teacher_collision", "room_collision",    "room_conflict",
      "target_collision",  "student_collision", "class_view_possible_student_overlap",
      "class_conflict",    "group_conflict",    "duplicate_placement"};
  return std::find(std::begin(kClashes), std::end(kClashes), conflict_type) != std::end(kClashes);
}

// One open issue in the counts, by its primary row: its severity, and whether it is a clash, weekly hours
// still off, a lesson still without a room or a finding in the data (an unknown subject, a technical
// group scheduled), so no figure called a collision counts anything else.
void count_issue(TimetableSummary& summary, std::string_view severity, std::string_view conflict_type) {
  // Each issue goes into exactly one of the four kinds below, so those increments add up to the
  // issues. The two severity counts need not, as a row with another severity is in neither.
  ++summary.issues;
  if (severity == conflict_severities::CRITICAL) ++summary.critical;
  if (severity == conflict_severities::WARNING) ++summary.warnings;
  if (conflict_type == "weekly_hours_mismatch") {
    ++summary.hours_mismatches;
  } else if (conflict_type == "missing_room") {
    ++summary.rooms_missing;
  } else if (is_collision_type(conflict_type)) {
    ++summary.collisions;
  } else {
    ++summary.data_findings;
  }
}

}  // namespace

std::set<std::string> _reviewed_timetable_issue_keys(Session& session,
                                                     std::optional<std::int64_t> project_id) {
  if (!project_id) return {};
  return parse_marks(get_setting(session, _timetable_reviewed_conflicts_setting_key(*project_id), "[]"));
}

void _set_timetable_issue_reviewed(Session& session, std::optional<std::int64_t> project_id,
                                   std::string_view fingerprint, bool reviewed) {
  // Without a project or a fingerprint nothing is read, written or committed.
  if (!project_id || fingerprint.empty()) return;
  const std::string key = _timetable_reviewed_conflicts_setting_key(*project_id);
  // The nested scope begins the write transaction before the read: a second reviewer waits for this
  // commit instead of writing back a value read before it, which would lose this mark.
  Savepoint scope = session.begin_nested();
  std::set<std::string> marks = parse_marks(get_setting(session, key, "[]"));
  if (reviewed) {
    marks.insert(std::string(fingerprint));
  } else {
    // Removing a mark that is not there changes nothing, just as inserting one twice does, so
    // repeating a request gives the same set.
    marks.erase(std::string(fingerprint));
  }
  write_setting(session, key, spaced_json(json(std::vector<std::string>(marks.begin(), marks.end()))));
  scope.release();
  // Commits the session as a whole, so other work pending in it is committed along with the mark.
  session.commit();
}

std::vector<TimetableConflict> project_conflict_rows(Session& session,
                                                     std::optional<std::int64_t> project_id) {
  Query query(table_of<TimetableConflict>());
  if (project_id) {
    query.where_eq("workspace_id", *project_id);
  } else {
    // No project means the rows that belong to none, not the rows of all projects.
    query.where_null("workspace_id");
  }
  query.order_by("id");
  std::vector<TimetableConflict> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<TimetableConflict>(row.values()));
  return out;
}

std::set<std::int64_t> cards_with_actual_conflicts(Session& session, std::optional<std::int64_t> project_id) {
  Query query = project_query<TimetableConflict>(project_id);
  std::vector<Value> types;
  for (const std::string_view type : OVERVIEW_ACTUAL_CONFLICT_TYPES) types.emplace_back(std::string(type));
  // The condition on lesson_card_id is what allows the loop below to dereference it unchecked.
  query.where_in("conflict_type", std::move(types)).where_not_null("lesson_card_id");
  std::set<std::int64_t> ids;
  for (const Row& row : session.select(query))
    ids.insert(*from_row<TimetableConflict>(row.values()).lesson_card_id);
  return ids;
}

TimetableIssueState _timetable_issue_state(Session& session, std::optional<std::int64_t> project_id,
                                           std::vector<TimetableConflict> conflicts) {
  TimetableIssueState state;
  state.groups = _canonical_timetable_issue_groups(std::move(conflicts));
  const std::set<std::string> marks = _reviewed_timetable_issue_keys(session, project_id);
  for (TimetableIssueGroup& group : state.groups) {
    // The fingerprint is set on the element of state.groups before that element is copied into one
    // of the two lists, so both the full list and the copy carry it.
    group.review_fingerprint = _timetable_issue_review_fingerprint(group);
    (marks.contains(group.review_fingerprint) ? state.reviewed : state.active).push_back(group);
  }
  return state;
}

TimetableIssueState _timetable_issue_state(Session& session, std::optional<std::int64_t> project_id) {
  return _timetable_issue_state(session, project_id, project_conflict_rows(session, project_id));
}

TimetableSummary timetable_issue_summary(Session& session, std::optional<std::int64_t> project_id,
                                         IssueGroupKeys& keys) {
  // Resolved once, so that the row counts, the marks and the conflict rows all concern the same
  // project.
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  TimetableSummary summary = timetable_row_counts(session, project);
  // A review mark matches a group by its members' fingerprint (a hash per group), so with marks stored
  // the rows are read and grouped whole.
  const std::set<std::string> marks = _reviewed_timetable_issue_keys(session, project);
  if (!marks.empty()) {
    for (const TimetableIssueGroup& group :
         _canonical_timetable_issue_groups(project_conflict_rows(session, project))) {
      // A mark takes the whole group out of the issue counts; the row counts read above are not
      // affected.
      if (marks.contains(_timetable_issue_review_fingerprint(group))) continue;
      const TimetableConflict& primary = group.primary();
      count_issue(summary, primary.severity, primary.conflict_type);
    }
    return summary;
  }
  // Without marks every group counts by its lowest row: the rows are read in id order with only what
  // groups and counts them (every page's header counts here), a row of its own counts at once, and a
  // keyed row counts when its group key is new.
  Query query(table_of<TimetableConflict>());
  if (project) {
    query.where_eq("workspace_id", *project);
  } else {
    query.where_null("workspace_id");
  }
  // The callback reads the columns by position, so their order here must match the indexes there.
  // The id serves only the ordering, which makes the first row met of each group its primary.
  query.select_columns({"severity", "conflict_type", "related_key"}).order_by("id");
  std::unordered_set<std::string> groups;
  // One row object is reused for all rows. Its id is never filled in, which is harmless only
  // because rows whose group key would need it are counted before keys.of is called.
  TimetableConflict row;
  session.select_each(query, [&](const RowView& view) {
    const std::optional<std::string> severity = text_in(view.value(0));
    row.conflict_type = text_in(view.value(1)).value_or(std::string());
    row.related_key = text_in(view.value(2));
    // Exactly the rows that group_key_of marks as standing alone: types outside the keyed list,
    // and keyed types with no related_key or an empty one.
    if (!one_of(row.conflict_type, kKeyedTypes) || !row.related_key || row.related_key->empty()) {
      count_issue(summary, severity.value_or(std::string()), row.conflict_type);
      return;
    }
    if (groups.insert(keys.of(row)).second)
      count_issue(summary, severity.value_or(std::string()), row.conflict_type);
  });
  return summary;
}

// Remembers group keys by type and related_key, so repeated counts skip the parsing. Pass only
// rows that can share a group: the key of a row standing alone holds its id, which is not part of
// the lookup, so another row would get the wrong key.
std::string IssueGroupKeys::of(const TimetableConflict& row) {
  std::string pair = row.conflict_type;
  // The zero byte separates the two texts, so that "ab" with "c" and "a" with "bc" do not become
  // the same entry.
  pair.push_back('\0');
  pair += row.related_key.value_or(std::string());
  {
    const std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, because another thread may clear the map right after.
    if (const auto found = keys_.find(pair); found != keys_.end()) return found->second;
  }
  OverlapCache overlaps;
  // Worked out with the lock released, so a slow parse does not hold up other threads. Two threads
  // may do the same work; emplace then keeps the first result, which equals the second.
  std::string key = group_key_of(row, overlaps).first;
  const std::lock_guard lock(mutex_);
  // Keeps the map bounded by dropping everything at the limit; dropped keys are simply worked out
  // again.
  if (keys_.size() >= kMaxKeys) keys_.clear();
  keys_.emplace(std::move(pair), key);
  return key;
}

std::optional<std::string> issue_group_key(std::string_view conflict_type,
                                           const std::optional<std::string>& related_key) {
  TimetableConflict row;
  row.conflict_type = std::string(conflict_type);
  row.related_key = related_key;
  OverlapCache overlaps;
  auto [key, own] = group_key_of(row, overlaps);
  // No id was set on the row, so a key built from it would be meaningless; none tells the caller
  // that the row forms its own group.
  if (own) return std::nullopt;
  return std::move(key);
}

namespace {

// timetable_row_counts of the snapshot's project from its rows. The loader leaves out placements whose
// card is not the project's, which the counts include: with any, the rows are counted in the database.
TimetableSummary snapshot_row_counts(Session& session, const TimetableConflictSnapshot& snapshot) {
  // The placements the loader left out (their card is not the project's) count in the rows' own counts.
  if (!snapshot.holds_every_placement()) return timetable_row_counts(session, snapshot.project_id);
  TimetableSummary summary;
  summary.targets =
      std::count_if(snapshot.targets.begin(), snapshot.targets.end(),
                    [](const ScheduleTarget& target) { return target.is_active && !target.is_technical; });
  summary.assignments = static_cast<std::int64_t>(snapshot.assignments.size());
  summary.cards = static_cast<std::int64_t>(snapshot.cards.size());
  summary.placements = static_cast<std::int64_t>(snapshot.placements.size());
  std::unordered_set<std::int64_t> placed;
  for (const TimetablePlacement& placement : snapshot.placements) placed.insert(placement.lesson_card_id);
  // Counts cards, not placements: with 10 cards and placements of cards 3, 3 and 5, two are placed
  // and 8 are not. The subtraction holds because the check at the top rules out placements of
  // cards beyond the project's.
  summary.unplaced = summary.cards - static_cast<std::int64_t>(placed.size());
  return summary;
}

}  // namespace

TimetableSummary timetable_issue_summary(Session& session, const TimetableConflictSnapshot& committed,
                                         IssueGroupKeys& keys) {
  const std::shared_ptr<const ConflictMemo>& memo = committed.kept_conflicts.memo;
  // The kept rows may stand in for the table only when stored_ids says that the database holds
  // exactly them; otherwise the rows are read from the database.
  if (!committed.project_id || !memo || !committed.kept_conflicts.stored_ids)
    return timetable_issue_summary(session, committed.project_id, keys);
  const std::int64_t project_id = *committed.project_id;
  const std::vector<ConflictRow>& rows = memo->rows;
  const std::vector<std::optional<std::string>>& group_keys = memo->group_keys;
  // Rows and keys are paired by position, so their counts must agree. Stored marks need the
  // groups' fingerprints, which the count below does not work out.
  if (group_keys.size() != rows.size() || !_reviewed_timetable_issue_keys(session, project_id).empty())
    return timetable_issue_summary(session, project_id, keys);
  TimetableSummary summary = snapshot_row_counts(session, committed);
  // Rows come in id order, so a group's first row met is its primary.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row without a key always counts, and a keyed one counts at its first appearance: keys K,
    // none, K make two issues. The set holds views of the memo's own texts, which outlive it.
    if (group_keys[i] && !seen.insert(*group_keys[i]).second) continue;
    const ConflictRow& primary = rows[i];
    count_issue(summary, primary.severity, primary.conflict_type);
  }
  return summary;
}

TimetableSummary _timetable_export_summary(Session& session, std::optional<std::int64_t> project_id) {
  IssueGroupKeys keys;
  return timetable_issue_summary(session, project_id, keys);
}

// Works from the rows as they are now, not as the page showed them, so a request made from an old
// page can be recognised and turned down.
IssueReviewMark mark_issue_group_reviewed(Session& session, std::int64_t issue_id,
                                          std::string_view shown_fingerprint, bool reviewed) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  if (!project) return IssueReviewMark::no_project;
  const TimetableIssueState state = _timetable_issue_state(session, project->id);
  const TimetableIssueGroup* group = nullptr;
  for (const TimetableIssueGroup& candidate : state.groups) {
    if (candidate.issue_id() == issue_id) group = &candidate;
  }
  // The id can still match while the group's cards or placements have changed since the page was
  // drawn; the fingerprints then differ. An empty shown fingerprint skips this comparison.
  const bool stale = group && !shown_fingerprint.empty() && shown_fingerprint != group->review_fingerprint;
  // One answer covers three cases: no group with that id, a changed group, and a type that may not
  // be reviewed. It applies to removing a mark as well as to setting one.
  if (!group || stale || !is_reviewable_conflict_type(group->primary().conflict_type))
    return IssueReviewMark::gone;
  _set_timetable_issue_reviewed(session, project->id, group->review_fingerprint, reviewed);
  return IssueReviewMark::marked;
}

}  // namespace dorvas
