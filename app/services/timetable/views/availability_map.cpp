#include "app/services/timetable/views/availability_map.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/slot_index.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

using timetable_tables::rows;

namespace {

using Clock = std::chrono::steady_clock;

// ---- Statuses and reasons ----

struct StatusCode {
  AvailabilityState status;
  AvailabilityCode code;
  std::string_view text;
};

using State = AvailabilityState;
using Code = AvailabilityCode;

namespace codes {
constexpr StatusCode UNPLACE_ALLOWED{State::allowed, Code::unplace_allowed,
                                     "Az óra visszahelyezhető a kártyák közé."};
constexpr StatusCode UNPLACED_SOURCE{State::blocked, Code::unplaced_source,
                                     "Az elhelyezetlen kártya már a kártyák között van."};
constexpr StatusCode WRONG_CLASS_ROW{State::blocked, Code::wrong_class_row,
                                     "A kártya nem ehhez az osztályhoz vagy csoporthoz tartozik."};
constexpr StatusCode WRONG_TEACHER_ROW{State::blocked, Code::wrong_teacher_row,
                                       "A kártya nem ehhez a tanárhoz tartozik."};
constexpr StatusCode WRONG_ROOM_ROW{State::blocked, Code::wrong_room_row,
                                    "A kártya nem ehhez a teremhez tartozik."};
constexpr StatusCode WRONG_ROOM_ROW_NO_ROOM{
    State::blocked, Code::wrong_room_row,
    "A kártyához nincs terem rendelve; teremnézetből az első elhelyezéssel nem választható terem."};
constexpr StatusCode WRONG_SUBJECT_ROW{State::blocked, Code::wrong_subject_row,
                                       "A kártya nem ehhez a tantárgyhoz tartozik."};
constexpr StatusCode INVALID_DAY{State::blocked, Code::invalid_day,
                                 "Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek."};
constexpr StatusCode INVALID_PERIOD{State::blocked, Code::invalid_period,
                                    "Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon."};
constexpr StatusCode INVALID_WEEK_TYPE{State::blocked, Code::invalid_week_type,
                                       "Ide nem helyezhető el: a heti minta nem érvényes."};
constexpr StatusCode INVALID_VALIDITY{State::blocked, Code::invalid_validity,
                                      "Ide nem helyezhető el: az érvényességi időszak nem megfelelő."};
constexpr StatusCode INVALID_VALIDITY_CONTEXT{State::blocked, Code::invalid_validity_context,
                                              "Ide nem helyezhető el: az óra ezen a napon nem érvényes."};
constexpr StatusCode TEACHER_CONTEXT_UNVERIFIABLE{
    State::blocked, Code::teacher_context_unverifiable,
    "Ide nem helyezhető el: a tanári hozzárendelés nem ellenőrizhető."};
constexpr StatusCode TEACHER_CONTEXT_MISMATCH{State::blocked, Code::teacher_context_mismatch,
                                              "Ide nem helyezhető el: másik tanárhoz nem rendelhető."};
constexpr StatusCode INVALID_ROOM{State::blocked, Code::invalid_room,
                                  "Ide nem helyezhető el: a kiválasztott terem nem használható."};
constexpr StatusCode SOURCE_NOOP{State::source, Code::source_noop, "Ez az óra jelenlegi helye."};
}  // namespace codes

constexpr AvailabilityReason kReasons[] = {
    {Code::teacher_collision, "Ütközés: a tanárnak ebben az időpontban már van órája.", State::conflict,
     true},
    {Code::room_collision, "Ütközés: a terem ebben az időpontban foglalt.", State::conflict, true},
    {Code::class_conflict, "Ütközés: az osztálynak ebben az időpontban már van órája.", State::conflict,
     true},
    {Code::group_conflict,
     "Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.", State::conflict,
     true},
    {Code::accepted_conflict,
     "Elhelyezhető figyelmeztetéssel: egy korábban elfogadott ütközés továbbra is fennáll.", State::warning,
     false},
};

const AvailabilityReason& reason_def(Code code) {
  for (const AvailabilityReason& def : kReasons) {
    if (def.code == code) return def;
  }
  return kReasons[4];
}

constexpr std::string_view kFree = "Szabadon elhelyezhető";

AvailabilityStatus single_status(const StatusCode& code) {
  AvailabilityStatus out;
  out.state = code.status;
  out.reason = code.text;
  out.reasons = {AvailabilityReason{code.code, code.text, code.status, false}};
  out.override_allowed = false;
  return out;
}

int severity_rank(State status) {
  if (status == State::blocked) return 3;
  if (status == State::conflict) return 2;
  if (status == State::warning) return 1;
  return 0;
}

// ---- Reading the request ----

std::string cleaned(const std::optional<std::string>& text) {
  return text ? clean_text(*text).value_or("") : "";
}

// ---- Validity ----

struct Range {
  std::optional<Date> start;
  std::optional<Date> end;
};

// Whether the dragged lesson's range shares a day with an occupied lesson's. The dragged range is
// readable with its start before its end (checked before any clash); the occupied one is read as the
// conflict regeneration reads it (validity.h), an end not after the start being its start day alone.
bool shares_days(const Range& dragged, const ValidityInterval& occupied) {
  return *dragged.start < occupied.end && occupied.start < *dragged.end;
}

double ms_since(Clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return std::round(ms * 1000.0) / 1000.0;
}

struct Refusal {
  std::string message;
};

[[noreturn]] void refuse(std::string message) { throw Refusal{std::move(message)}; }

bool other_year(const std::optional<std::int64_t>& row_year, std::int64_t selected) {
  return row_year && *row_year != selected;
}

// ---- The occupied slots ----

struct Occupant {
  const TimetablePlacement* placement = nullptr;
  const TimetableLessonCard* card = nullptr;
  std::string_view week_type;  // canonical week type of the placement
  std::optional<std::int64_t> target_id;
  std::string target_name;   // without a target id: see target_name_without_id
  std::string_view teacher;  // canonical
  std::string_view room;     // canonical
  ValidityInterval validity;
};

// Lessons without a target id share a target when their cards name the same group or class, as the
// conflict regeneration compares them: the canonical name then, else empty.
std::string target_name_without_id(const std::optional<std::int64_t>& target_id,
                                   const TimetableLessonCard& card) {
  return target_id ? std::string() : name_key(lesson_target_name(&card));
}

// The day views the loaded placements' texts (or, when looking up, the candidate's), so neither building
// nor asking the index allocates.
struct SlotKey {
  std::string_view week;
  std::string_view day;
  std::int64_t period = 0;
  bool operator==(const SlotKey&) const = default;
};
struct SlotHash {
  std::size_t operator()(const SlotKey& key) const {
    return std::hash<std::string_view>()(key.day) ^ (std::hash<std::string_view>()(key.week) * 131u) ^
           (static_cast<std::size_t>(key.period) * 7919u);
  }
};

struct RoomSlotKey {
  SlotKey slot;
  std::string_view room;
  bool operator==(const RoomSlotKey&) const = default;
};
struct RoomSlotHash {
  std::size_t operator()(const RoomSlotKey& key) const {
    return SlotHash()(key.slot) ^ (std::hash<std::string_view>()(key.room) * 31u);
  }
};

// Everything a candidate's evaluation reads, built once per request.
struct Context {
  std::string mode;
  bool overview = false;
  bool moving = false;
  TimetableLessonCard card;
  std::optional<TimetablePlacement> placement;
  std::string source_row_key;
  std::vector<std::string> compatible_keys;
  std::int64_t first_period = 1;
  std::int64_t last_period = 8;
  std::unordered_set<std::string> active_rooms;
  std::string week_type;
  std::string validity_start;
  std::string validity_end;
  Range validity;
  std::optional<Date> valid_on;
  std::string teacher;  // canonical
  std::optional<std::int64_t> target_id;
  std::string target_name;  // without a target id: see target_name_without_id
  AvailabilityCode target_code = AvailabilityCode::group_conflict;  // class_conflict or group_conflict
  std::unordered_map<std::int64_t, std::string> target_types;
  std::unordered_map<std::int64_t, std::set<std::int64_t>> class_scope;
  // The source target's members (education ids, else "student:<id>"), and for each target with members
  // whether one of them is a member of the source target too.
  std::set<std::string, std::less<>> source_members;
  std::unordered_map<std::int64_t, bool> shares_member;
  std::vector<Occupant> occupants;
  // The occupants by (week key, day, period) that may clash with the source by its teacher or target
  // (the same, or sharing students), and by slot and canonical room those with a room: the occupants a
  // candidate's clashes come from, so that a candidate costs the same in a small and a large school.
  std::unordered_map<SlotKey, std::vector<std::size_t>, SlotHash> index;
  std::unordered_map<RoomSlotKey, std::vector<std::size_t>, RoomSlotHash> room_index;
  // The canonical forms of the texts the shown placements and their cards repeat, each worked out once;
  // the occupants view them.
  std::unordered_map<std::string_view, std::string> canonical_teachers;
  std::unordered_map<std::string_view, std::string> canonical_rooms;
  std::unordered_map<std::string_view, std::pair<std::string, std::vector<std::string_view>>> canonical_weeks;
  // Outside room mode every candidate takes the source's room: its canonical name, which the occupants
  // are matched against once.
  std::optional<std::string> fixed_room_key;
  std::map<std::pair<std::optional<std::string>, std::optional<std::string>>, ValidityInterval> validities;
  // Whether an occupied target shares students with the source's (related_targets), by target.
  mutable std::unordered_map<std::int64_t, bool> related;
  std::set<std::pair<std::string, std::string>> accepted;
  // The answer's table of statuses, each distinct one once: most cells share a handful of answers. The
  // evaluated ones by their reasons' internal keys, the single ones by their code, the half-week ones by
  // their two weeks' statuses.
  mutable std::vector<AvailabilityStatus> table;
  mutable std::unordered_map<std::string, std::size_t> evaluated;
  mutable std::unordered_map<const StatusCode*, std::size_t> singles;
  mutable std::map<std::pair<std::size_t, std::size_t>, std::size_t> halves;

  std::size_t single(const StatusCode& code) const {
    const auto [at, inserted] = singles.try_emplace(&code, table.size());
    if (inserted) table.push_back(single_status(code));
    return at->second;
  }

  bool is_class(const std::optional<std::int64_t>& target) const {
    if (!target) return false;
    const auto found = target_types.find(*target);
    return found != target_types.end() && found->second == "class";
  }
};

bool sets_share(const auto& a, const auto& b) {
  for (const auto& item : a) {
    if (b.contains(item)) return true;
  }
  return false;
}

// Whether the two targets can share students: members when both have some, else their class scopes.
bool related_targets(const Context& c, const std::optional<std::int64_t>& a,
                     const std::optional<std::int64_t>& b) {
  if (!a || !b) return false;
  static const std::set<std::int64_t> kNoScope;
  const auto scope_of = [&](std::int64_t id) -> const std::set<std::int64_t>& {
    const auto found = c.class_scope.find(id);
    return found == c.class_scope.end() ? kNoScope : found->second;
  };
  // The members are those of the source's target (`a`), read against every other target's.
  const auto other = c.shares_member.find(*b);
  if (!c.source_members.empty() && other != c.shares_member.end()) return other->second;
  return sets_share(scope_of(*a), scope_of(*b));
}

// related_targets of the source's target and `target`, worked out once per target.
bool related_to_source(const Context& c, const std::optional<std::int64_t>& target) {
  if (!target) return false;
  const auto [at, inserted] = c.related.try_emplace(*target, false);
  if (inserted) at->second = related_targets(c, c.target_id, target);
  return at->second;
}

std::string pipe_key(std::string_view week, std::string_view day, std::int64_t period, std::string_view value,
                     std::int64_t source_id, std::int64_t occupied_id) {
  const std::int64_t low = std::min(source_id, occupied_id);
  const std::int64_t high = std::max(source_id, occupied_id);
  std::string out(week);
  out.append("|").append(day).append("|").append(std::to_string(period)).append("|").append(value);
  out.append("|").append(std::to_string(low)).append("|").append(std::to_string(high));
  return out;
}

// The evaluated status of one week type: status, text, reasons (ordered by internal key), override; its
// position in the table.
std::size_t evaluate_week(const Context& c, std::string_view week_type, const std::string& day,
                          std::int64_t period, const std::string& room) {
  const std::string room_key = name_key(room);
  const std::int64_t source_id = c.placement ? c.placement->id : 0;
  std::map<std::string, Code> reasons;  // internal key -> code
  std::unordered_set<std::size_t> seen;
  static const std::vector<std::size_t> kNobody;
  for (const std::string_view week : _week_keys(week_type)) {
    const SlotKey at{week, day, period};
    const auto people = c.index.find(at);
    const auto rooms = room_key.empty() ? c.room_index.end() : c.room_index.find(RoomSlotKey{at, room_key});
    const std::vector<std::size_t>& by_people = people == c.index.end() ? kNobody : people->second;
    const std::vector<std::size_t>& by_room = rooms == c.room_index.end() ? kNobody : rooms->second;
    for (const std::vector<std::size_t>* occupants : {&by_people, &by_room}) {
      for (const std::size_t i : *occupants) {
        if (!seen.insert(i).second) continue;
        const Occupant& occupied = c.occupants[i];
        if (!shares_days(c.validity, occupied.validity)) continue;
        const bool same_block = c.card.parallel_block_id && occupied.card->parallel_block_id &&
                                *c.card.parallel_block_id == *occupied.card->parallel_block_id;
        const bool same_teacher = !c.teacher.empty() && c.teacher == occupied.teacher;
        const bool same_room = !room_key.empty() && room_key == occupied.room;
        // Only the teacher and room checks forgive a shared lesson; most occupied lessons share neither.
        const bool shared =
            (same_teacher || same_room) &&
            _parallel_shared_lesson_pair(c.card, *occupied.card, week_type, occupied.week_type, room,
                                         occupied.placement->room_name.value_or(""));
        const auto fire = [&](Code code, std::string_view stored_type, std::string_view value) {
          const std::string key = pipe_key(week, day, period, value, source_id, occupied.placement->id);
          const std::string_view name = availability_code_name(code);
          if (!c.accepted.empty() && c.accepted.contains({std::string(stored_type), key})) {
            reasons.emplace("accepted_" + std::string(name), Code::accepted_conflict);
          } else {
            reasons.emplace(std::string(name), code);
          }
        };
        if (!shared && same_teacher) fire(Code::teacher_collision, "teacher_collision", c.teacher);
        const bool same_target = c.target_id ? occupied.target_id == c.target_id
                                             : !occupied.target_id && !c.target_name.empty() &&
                                                   occupied.target_name == c.target_name;
        if (same_target) {
          fire(c.target_code, "target_collision", c.target_id ? std::to_string(*c.target_id) : c.target_name);
        } else if (!same_block && related_to_source(c, occupied.target_id)) {
          const bool classes = c.is_class(c.target_id) && c.is_class(occupied.target_id);
          fire(classes ? Code::class_conflict : Code::group_conflict, "class_view_possible_student_overlap",
               "related");
        }
        if (!shared && same_room) fire(Code::room_collision, "room_collision", room_key);
      }
    }
  }

  std::string signature;
  for (const auto& [internal, code] : reasons) signature.append(internal).append(",");
  if (const auto cached = c.evaluated.find(signature); cached != c.evaluated.end()) return cached->second;

  AvailabilityStatus out;
  bool conflict = false;
  std::optional<std::string_view> first_conflict;
  std::optional<std::string_view> first_warning;
  for (const auto& [internal, code] : reasons) {
    const AvailabilityReason& def = reason_def(code);
    out.reasons.push_back(def);
    if (def.level == State::conflict) {
      out.override_allowed = true;
      if (!first_conflict) first_conflict = def.message;
      if (def.code == Code::class_conflict || def.code == Code::teacher_collision) conflict = true;
    } else if (!first_warning) {
      first_warning = def.message;
    }
  }
  out.reason = first_conflict ? *first_conflict : first_warning ? *first_warning : kFree;
  out.state = conflict ? State::conflict : (reasons.empty() ? State::allowed : State::warning);
  const std::size_t at = c.table.size();
  c.table.push_back(std::move(out));
  c.evaluated.emplace(std::move(signature), at);
  return at;
}

// The status of one candidate: its position in the table.
std::size_t evaluate(const Context& c, const AvailabilityCandidate& candidate) {
  if (candidate.kind == CandidateKind::unplace) {
    return c.single(c.moving ? codes::UNPLACE_ALLOWED : codes::UNPLACED_SOURCE);
  }
  const std::string& row_key = candidate.row_key;
  if (c.overview) {
    bool compatible = true;
    const StatusCode* wrong = &codes::WRONG_CLASS_ROW;
    if (c.mode == "teacher") wrong = &codes::WRONG_TEACHER_ROW;
    if (c.mode == "room") wrong = &codes::WRONG_ROOM_ROW;
    if (c.mode == "subject") wrong = &codes::WRONG_SUBJECT_ROW;
    if (c.moving) {
      compatible = c.mode == "room" || (!row_key.empty() && row_key == c.source_row_key);
    } else if (c.mode == "room" && cleaned(c.card.preferred_room_name).empty()) {
      return c.single(codes::WRONG_ROOM_ROW_NO_ROOM);
    } else {
      compatible =
          std::find(c.compatible_keys.begin(), c.compatible_keys.end(), row_key) != c.compatible_keys.end();
    }
    if (!compatible) return c.single(*wrong);
  }

  const std::string& candidate_room = candidate.room_name;
  std::string room;
  if (c.mode == "room") {
    room = candidate_room;
  } else {
    room = c.placement ? cleaned(c.placement->room_name) : "";
    if (room.empty()) room = cleaned(c.card.preferred_room_name);
  }

  const std::string& day = candidate.day;
  const std::optional<std::int64_t> period = candidate.period;
  if (std::find(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end(), day) == TIMETABLE_DAYS.end())
    return c.single(codes::INVALID_DAY);
  if (!period || *period < c.first_period || *period > c.last_period) return c.single(codes::INVALID_PERIOD);
  if (c.week_type != week_types::WEEK_A && c.week_type != week_types::WEEK_B &&
      c.week_type != week_types::EVERY_WEEK)
    return c.single(codes::INVALID_WEEK_TYPE);
  if (!c.validity.start || !c.validity.end || !(*c.validity.start < *c.validity.end))
    return c.single(codes::INVALID_VALIDITY);
  if (c.valid_on && !(*c.validity.start <= *c.valid_on && *c.valid_on < *c.validity.end))
    return c.single(codes::INVALID_VALIDITY_CONTEXT);
  if (const std::optional<std::int64_t> teacher = candidate.context_teacher_id) {
    if (!c.card.teacher_id) return c.single(codes::TEACHER_CONTEXT_UNVERIFIABLE);
    if (*c.card.teacher_id != *teacher) return c.single(codes::TEACHER_CONTEXT_MISMATCH);
  }
  if (c.mode == "room" && c.moving && !room.empty() && !c.active_rooms.contains(name_key(room)))
    return c.single(codes::INVALID_ROOM);

  if (c.moving && c.placement->day == day && c.placement->period == *period &&
      name_key(cleaned(c.placement->room_name)) == name_key(room))
    return c.single(codes::SOURCE_NOOP);

  const std::string assignment = lower_case(trim_space(c.card.week_assignment));
  const bool half_week = c.card.weekly_weight < 1.0 && c.card.frequency == "alternating_week" &&
                         assignment != "a" && assignment != "b";
  if (!half_week) return evaluate_week(c, c.week_type, day, *period, room);
  const std::size_t week_a = evaluate_week(c, week_types::WEEK_A, day, *period, room);
  const std::size_t week_b = evaluate_week(c, week_types::WEEK_B, day, *period, room);
  const auto [at, inserted] = c.halves.try_emplace({week_a, week_b}, c.table.size());
  if (!inserted) return at->second;
  const bool b_worse = severity_rank(c.table[week_b].state) > severity_rank(c.table[week_a].state);
  AvailabilityStatus out = c.table[b_worse ? week_b : week_a];
  out.half_weeks = std::make_pair(week_a, week_b);
  c.table.push_back(std::move(out));
  return at->second;
}

std::int64_t period_setting(Session& session, std::int64_t project, std::string_view key,
                            std::int64_t fallback) {
  const std::string text = get_workspace_setting(session, project, key, std::to_string(fallback));
  return lenient_whole_number(text).value_or(fallback);
}

}  // namespace

std::optional<std::int64_t> lenient_whole_number(std::string_view value) {
  const std::string_view text = trim_space(value);
  if (text.empty()) return std::nullopt;
  std::size_t pos = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (pos == text.size() || text.size() - pos > 18) return std::nullopt;
  std::int64_t number = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
    number = number * 10 + (text[pos] - '0');
  }
  return text[0] == '-' ? -number : number;
}

namespace {

// `number` in exactly `width` digits (the lowest ones), zeros in front.
void append_digits(std::string& out, std::uint64_t number, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// availability_time_text, appended: written for every shown placement twice, so without a format string.
void append_time_text(std::string& out, const DateTime& value) {
  const bool usual = value.date.year >= 0 && value.date.year <= 9999 && value.date.month < 100 &&
                     value.date.day < 100 && value.hour < 100 && value.minute < 100 && value.second < 100 &&
                     value.microsecond < 1000000;
  if (!usual) {  // as the format writes wider numbers
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", value.date.year, value.date.month,
                  value.date.day, value.hour, value.minute, value.second);
    out += buffer;
    if (value.microsecond != 0) {
      std::snprintf(buffer, sizeof buffer, ".%06u", value.microsecond);
      out += buffer;
    }
    return;
  }
  append_digits(out, static_cast<std::uint64_t>(value.date.year), 4);
  out += '-';
  append_digits(out, value.date.month, 2);
  out += '-';
  append_digits(out, value.date.day, 2);
  out += ' ';
  append_digits(out, value.hour, 2);
  out += ':';
  append_digits(out, value.minute, 2);
  out += ':';
  append_digits(out, value.second, 2);
  if (value.microsecond != 0) {
    out += '.';
    append_digits(out, value.microsecond, 6);
  }
}

}  // namespace

std::string availability_time_text(const DateTime& value) {
  std::string out;
  append_time_text(out, value);
  return out;
}

namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_number(std::string& out, std::int64_t number) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, written.ptr);
}

void append_optional_id(std::string& out, const std::optional<std::int64_t>& id) {
  if (id) {
    append_number(out, *id);
  } else {
    out += "null";
  }
}

// The JSON literals of the texts the placements repeat (days, rooms, week types, dates, teachers), each
// escaped once per state.
class StateTexts {
 public:
  void append(std::string& out, std::string_view text) {
    auto [at, inserted] = literals_.try_emplace(text);
    if (inserted) append_json_string(at->second, text);
    out += at->second;
  }
  void append(std::string& out, const std::optional<std::string>& text) {
    if (text) {
      append(out, std::string_view(*text));
    } else {
      out += "null";
    }
  }

 private:
  std::unordered_map<std::string_view, std::string> literals_;
};

// One placement of the state hash in canonical JSON, written straight from the rows (the tree of a
// thousand arrays cost more than the rest of the answer): [placement id, card id, day, period, room,
// week type, validity start and end, teacher id, teacher name, target id, the two update times].
void append_state_row(std::string& out, StateTexts& texts, const TimetablePlacement& placement,
                      const TimetableLessonCard& card) {
  out += '[';
  append_number(out, placement.id);
  out += ',';
  append_number(out, card.id);
  out += ',';
  texts.append(out, std::string_view(placement.day));
  out += ',';
  append_number(out, placement.period);
  out += ',';
  texts.append(out, placement.room_name);
  out += ',';
  texts.append(out, std::string_view(placement.week_type));
  out += ',';
  texts.append(out, placement.validity_start);
  out += ',';
  texts.append(out, placement.validity_end);
  out += ',';
  append_optional_id(out, card.teacher_id);
  out += ',';
  texts.append(out, std::string_view(card.teacher_name));
  out += ',';
  append_optional_id(out, card.schedule_target_id);
  out += ',';
  // The times need no escaping: digits and separators only.
  out += '"';
  append_time_text(out, placement.updated_at);
  out += "\",\"";
  append_time_text(out, card.updated_at);
  out += '"';
  out += ']';
}

// ---- The steps of a map ----

// The ids the request names; 0 names no placement as a missing id does: a card that is not placed yet.
struct SourceIds {
  std::int64_t project = 0;
  std::int64_t card = 0;
  std::int64_t placement = 0;
};

// The ids and the surface the request asks for; refuses a request without a project or a card.
SourceIds read_source_ids(const AvailabilityRequest& request, Context& c) {
  const std::optional<std::int64_t> project_id = request.project_id;
  const std::optional<std::int64_t> card_id = request.card_id;
  const std::int64_t placement_id = request.placement_id;
  c.mode = request.mode;
  if (c.mode.empty()) c.mode = "editor";
  c.overview = c.mode == "class" || c.mode == "teacher" || c.mode == "room" || c.mode == "subject";
  c.source_row_key = request.source_row_key;
  if (!project_id || *project_id == 0 || !card_id || *card_id == 0)
    refuse("A forráskártya vagy az aktív órarend nem azonosítható.");
  return {*project_id, *card_id, placement_id};
}

// The named project is the active one, ready, and in the school year the session works in.
void require_ready_project(Session& session, std::int64_t project_id) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  if (!project || project->id != project_id) refuse("Időközben megváltozott az aktív órarend.");
  if (project->status != "ready") refuse("Az órarend adatforrásainak előkészítése még nem fejeződött be.");
  if (const std::optional<std::int64_t> selected = selected_workspace_id(session)) {
    try {
      require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
    } catch (const WorkspaceAccessError& error) {
      refuse(error.message());
    }
    if (other_year(project->school_year_workspace_id, *selected))
      refuse("Az órarend nem a kiválasztott tanévi munkatérhez tartozik.");
  } else if (project->school_year_workspace_id) {
    refuse("Nem található kiválasztott tanévi munkatér.");
  }
}

// The dragged card, unlocked, and its placement when one is named (none when the card is to be placed).
void load_source_card(Session& session, const SourceIds& ids, Context& c) {
  {
    Query query(table_of<TimetableLessonCard>());
    query.where_eq("id", ids.card).where_eq("workspace_id", ids.project);
    std::vector<TimetableLessonCard> found = rows<TimetableLessonCard>(session, query);
    if (found.empty()) refuse("A forráskártya nem található az aktív órarendben.");
    c.card = std::move(found.front());
  }
  if (c.card.is_locked) refuse("A zárolt órakártya nem módosítható.");
  Query query(table_of<TimetablePlacement>());
  query.where_eq("lesson_card_id", c.card.id).where_eq("workspace_id", ids.project);
  if (ids.placement != 0) query.where_eq("id", ids.placement);
  query.order_by("id").limit(1);
  std::vector<TimetablePlacement> found = rows<TimetablePlacement>(session, query);
  if (ids.placement != 0 && found.empty()) refuse("Az óraelhelyezés már nem létezik ebben az órarendben.");
  if (ids.placement == 0 && !found.empty()) refuse("Az órakártya már el van helyezve.");
  if (ids.placement != 0) c.placement = std::move(found.front());
  c.moving = c.placement.has_value();
}

// The candidate cells of the request, at most AVAILABILITY_MAX_TARGETS of them.
std::span<const AvailabilityCandidate> listed_candidates(const AvailabilityRequest& request) {
  return std::span<const AvailabilityCandidate>(request.targets)
      .first(std::min(request.targets.size(), AVAILABILITY_MAX_TARGETS));
}

// What the source lesson would be once dropped: the rows an unplaced card may go to in an overview, the
// project's periods and rooms, its week type and validity, its teacher and target.
void settle_source_settings(Session& session, std::int64_t pid, const AvailabilityRequest& request,
                            Context& c) {
  if (!c.moving && c.overview) {
    const std::vector<TimetableLessonCard> one = {c.card};
    auto compatible = overview_unplaced_compatibility(session, one, c.mode, pid);
    c.compatible_keys = std::move(compatible[c.card.id]);
  }
  c.first_period =
      std::clamp<std::int64_t>(period_setting(session, pid, timetable_settings::FIRST_PERIOD, 1), 0, 12);
  c.last_period = std::clamp<std::int64_t>(period_setting(session, pid, timetable_settings::LAST_PERIOD, 8),
                                           c.first_period, 12);
  for (const std::string& room : master_names(session, master_item_types::ROOM, pid))
    c.active_rooms.insert(name_key(room));
  const std::string& asked_week = request.week_type;
  if (c.card.frequency == "weekly") {
    c.week_type = std::string(week_types::EVERY_WEEK);
  } else if (!asked_week.empty()) {
    c.week_type = _canonical_week_type(std::string_view(asked_week));
  } else {
    c.week_type = _canonical_week_type(
        std::string_view(c.placement ? c.placement->week_type : c.card.default_week_type));
  }
  const std::string& asked_start = request.validity_start;
  const std::string& asked_end = request.validity_end;
  const std::string placed_start = c.placement ? cleaned(c.placement->validity_start) : "";
  const std::string placed_end = c.placement ? cleaned(c.placement->validity_end) : "";
  std::optional<std::pair<std::string, std::string>> defaults;
  const auto project_default = [&](bool start) {
    if (!defaults) defaults = default_validity_dates(session, pid);
    return start ? defaults->first : defaults->second;
  };
  c.validity_start = !asked_start.empty()    ? asked_start
                     : !placed_start.empty() ? placed_start
                                             : project_default(true);
  c.validity_end = !asked_end.empty() ? asked_end : !placed_end.empty() ? placed_end : project_default(false);
  c.validity = Range{normalize_date(c.validity_start), normalize_date(c.validity_end)};
  c.valid_on = normalize_date(request.valid_on);
  c.teacher = name_key(clean_text(c.card.teacher_name).value_or(""));
  c.target_id = c.card.schedule_target_id ? c.card.schedule_target_id
                                          : (c.placement ? c.placement->schedule_target_id : std::nullopt);
  c.target_name = target_name_without_id(c.target_id, c.card);
}

// The structure of the school year the clashes of targets are read from, as the kept snapshot holds it:
// the project's targets and their types, the classes each belongs to, and the members of each.
void load_year_structure(const TimetableConflictSnapshot& snapshot, Context& c) {
  for (const ScheduleTarget& target : snapshot.targets) c.target_types.emplace(target.id, target.target_type);
  c.target_code = c.is_class(c.target_id) ? Code::class_conflict : Code::group_conflict;
  for (const auto& [id, type] : c.target_types) {
    if (type == "class") c.class_scope[id].insert(id);
  }
  for (const ScheduleTargetClassLink& link : snapshot.links) {
    if (c.target_types.contains(link.schedule_target_id) && c.target_types.contains(link.class_target_id))
      c.class_scope[link.schedule_target_id].insert(link.class_target_id);
  }
  // Only the source's target is ever related to another: without one there is nothing to read.
  if (!c.target_id) return;
  const auto member_of = [](const TargetMembership& membership, std::string& student) -> std::string_view {
    const std::string_view education =
        membership.education_id ? trim_space(*membership.education_id) : std::string_view();
    if (!education.empty()) return education;
    if (!membership.student_id) return {};
    student = "student:" + std::to_string(*membership.student_id);
    return student;
  };
  std::string student;
  for (const TargetMembership& membership : snapshot.memberships) {
    if (membership.schedule_target_id != *c.target_id) continue;
    const std::string_view member = member_of(membership, student);
    if (!member.empty()) c.source_members.emplace(member);
  }
  for (const TargetMembership& membership : snapshot.memberships) {
    const std::string_view member = member_of(membership, student);
    if (member.empty()) continue;
    bool& shares = c.shares_member[membership.schedule_target_id];
    shares = shares || c.source_members.contains(member);
  }
}

// The project's cards and placements come from the snapshot the editor keeps between requests (a drag
// follows the commit or preview that left it), else from one load, kept in turn for the drop's preview.
// Only read here, and handed back however the answer ends.
struct KeptAtEnd {
  SnapshotKeeper& keeper;
  std::optional<SnapshotStamp> stamp;
  TimetableConflictSnapshot snapshot;
  ~KeptAtEnd() { keeper.keep(stamp, std::move(snapshot)); }
};

// The placements of the days and periods the candidates name (every one when they name none), in id
// order, with the project's cards by id; pointers into the kept snapshot.
struct ShownPlacements {
  std::vector<const TimetablePlacement*> placements;
  std::span<const TimetableLessonCard> cards;  // the snapshot's, in id order
  std::set<std::string> days;                  // those the candidates name, none: every one
  std::set<std::int64_t> periods;

  // The card of `id`; throws std::out_of_range when the snapshot holds none.
  const TimetableLessonCard* card(std::int64_t id) const {
    const auto found =
        std::lower_bound(cards.begin(), cards.end(), id,
                         [](const TimetableLessonCard& card, std::int64_t at) { return card.id < at; });
    if (found != cards.end() && found->id == id) return &*found;
    // Out of order after all: looked for one by one.
    const auto any =
        std::find_if(cards.begin(), cards.end(), [&](const auto& card) { return card.id == id; });
    if (any == cards.end()) throw std::out_of_range("availability: unknown card");
    return &*any;
  }
};

void take_shown_placements(const TimetableConflictSnapshot& snapshot,
                           std::span<const AvailabilityCandidate> candidates, ShownPlacements& shown) {
  std::set<std::string>& days = shown.days;
  std::set<std::int64_t>& periods = shown.periods;
  for (const AvailabilityCandidate& candidate : candidates) {
    if (candidate.kind == CandidateKind::unplace) continue;
    if (!candidate.day.empty()) days.insert(candidate.day);
    if (candidate.period) periods.insert(*candidate.period);
  }
  // The snapshot holds the placements whose card is the project's, in id order.
  shown.cards = snapshot.cards;
  for (const TimetablePlacement& placement : snapshot.placements) {
    if (!days.empty() && !days.contains(placement.day)) continue;
    if (!periods.empty() && !periods.contains(placement.period)) continue;
    shown.placements.push_back(&placement);
  }
}

// Every shown placement but the source's as an occupant, indexed by (week key, day, period).
void index_occupants(const ShownPlacements& shown, Context& c) {
  if (c.mode != "room") {
    std::string room = c.placement ? cleaned(c.placement->room_name) : "";
    if (room.empty()) room = cleaned(c.card.preferred_room_name);
    c.fixed_room_key = name_key(room);
  }
  c.occupants.reserve(shown.placements.size());
  for (const TimetablePlacement* placed : shown.placements) {
    const TimetablePlacement& placement = *placed;
    if (c.placement && placement.id == c.placement->id) continue;
    Occupant occupied;
    occupied.placement = &placement;
    occupied.card = shown.card(placement.lesson_card_id);
    const TimetableLessonCard& card = *occupied.card;
    auto week = c.canonical_weeks.try_emplace(placement.week_type);
    if (week.second) {
      week.first->second.first = _canonical_week_type(std::string_view(placement.week_type));
      week.first->second.second = _week_keys(week.first->second.first);
    }
    occupied.week_type = week.first->second.first;
    occupied.target_id = card.schedule_target_id ? card.schedule_target_id : placement.schedule_target_id;
    occupied.target_name = target_name_without_id(occupied.target_id, card);
    auto teacher = c.canonical_teachers.try_emplace(card.teacher_name);
    if (teacher.second) teacher.first->second = name_key(clean_text(card.teacher_name).value_or(""));
    occupied.teacher = teacher.first->second;
    auto room =
        c.canonical_rooms.try_emplace(placement.room_name ? std::string_view(*placement.room_name) : "");
    if (room.second) room.first->second = name_key(cleaned(placement.room_name));
    occupied.room = room.first->second;
    // The checks of evaluate_week that do not depend on the candidate; outside room mode neither does
    // the room's.
    const bool same_teacher = !c.teacher.empty() && c.teacher == occupied.teacher;
    const bool same_target =
        c.target_id ? occupied.target_id == c.target_id
                    : !occupied.target_id && !c.target_name.empty() && occupied.target_name == c.target_name;
    const bool same_room = c.fixed_room_key && !occupied.room.empty() && occupied.room == *c.fixed_room_key;
    const bool by_people =
        same_teacher || same_target || same_room || related_to_source(c, occupied.target_id);
    const bool by_room = !c.fixed_room_key && !occupied.room.empty();
    if (!by_people && !by_room) continue;  // it clashes with the source in no cell
    auto validity = c.validities.try_emplace({placement.validity_start, placement.validity_end});
    if (validity.second) validity.first->second = _validity_interval(placement);
    occupied.validity = validity.first->second;
    const std::size_t i = c.occupants.size();
    c.occupants.push_back(std::move(occupied));
    const Occupant& kept = c.occupants.back();
    for (const std::string_view week_key : week.first->second.second) {
      const SlotKey slot{week_key, placement.day, placement.period};
      if (by_people) c.index[slot].push_back(i);
      if (by_room) c.room_index[RoomSlotKey{slot, kept.room}].push_back(i);
    }
  }
}

// The clashes of the source lesson accepted before, by type and related key.
void load_accepted_conflicts(Session& session, std::int64_t pid, Context& c) {
  Query query(table_of<TimetableConflict>());
  query.where_eq("workspace_id", pid)
      .where_in("conflict_type", {std::string("teacher_collision"), std::string("target_collision"),
                                  std::string("room_collision")})
      .where_eq("lesson_card_id", c.card.id);
  if (c.placement) query.where_eq("placement_id", c.placement->id);
  for (const TimetableConflict& conflict : rows<TimetableConflict>(session, query))
    c.accepted.emplace(conflict.conflict_type,
                       conflict.related_key ? *conflict.related_key : conflict.description);
}

// The answer's source: the dragged lesson as the map read it.
AvailabilitySource source_payload(const Context& c) {
  AvailabilitySource source;
  source.card_id = c.card.id;
  if (c.placement) {
    source.placement_id = c.placement->id;
    source.day = c.placement->day;
    source.period = c.placement->period;
  }
  source.room_name = c.placement ? cleaned(c.placement->room_name) : "";
  if (source.room_name.empty()) source.room_name = cleaned(c.card.preferred_room_name);
  source.week_type = c.week_type;
  source.validity_start = c.validity_start;
  source.validity_end = c.validity_end;
  source.teacher_id = c.card.teacher_id;
  source.target_id = c.target_id;
  return source;
}

// The source in canonical JSON (members in key order), written straight from its fields.
std::string canonical_source(const AvailabilitySource& source) {
  std::string out = "{\"card_id\":" + std::to_string(source.card_id);
  out += ",\"day\":";
  append_optional_text(out, source.day);
  out += ",\"period\":";
  append_optional_id(out, source.period);
  out += ",\"placement_id\":";
  append_optional_id(out, source.placement_id);
  out += ",\"room_name\":";
  append_json_string(out, source.room_name);
  out += ",\"target_id\":";
  append_optional_id(out, source.target_id);
  out += ",\"teacher_id\":";
  append_optional_id(out, source.teacher_id);
  out += ",\"validity_end\":";
  append_json_string(out, source.validity_end);
  out += ",\"validity_start\":";
  append_json_string(out, source.validity_start);
  out += ",\"week_type\":";
  append_json_string(out, source.week_type);
  out += '}';
  return out;
}

// Key -> status of every candidate with a key, a later one of the same key replacing the earlier.
std::vector<AvailabilityTarget> evaluate_candidates(const Context& c,
                                                    std::span<const AvailabilityCandidate> candidates) {
  std::vector<AvailabilityTarget> results;
  results.reserve(candidates.size());
  std::unordered_map<std::string_view, std::size_t> position;
  for (const AvailabilityCandidate& candidate : candidates) {
    if (candidate.key.empty()) continue;
    AvailabilityTarget target{candidate.key,    candidate.position, evaluate(c, candidate),
                              candidate.row_id, candidate.day_key,  candidate.period_id};
    const auto [at, inserted] = position.try_emplace(candidate.key, results.size());
    if (inserted) {
      results.push_back(std::move(target));
    } else {
      results[at->second] = std::move(target);
    }
  }
  return results;
}

void check_digest(int done) {
  if (done != 1) throw std::runtime_error("SHA-256 failed");
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext new_digest_context() {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) throw std::bad_alloc();
  return context;
}

}  // namespace

// The state document up to its source, digested: the placements come first in key order, and they are
// those of a revision of the project for the days and periods a drag asks about again and again, while
// the source changes with the dragged lesson.
struct ShownStateDigest {
  std::set<std::string> days;
  std::set<std::int64_t> periods;
  DigestContext placements{nullptr, &EVP_MD_CTX_free};  // SHA-256 after `{"placements":[...],"source":`
};

namespace {

std::shared_ptr<const ShownStateDigest> shown_state_digest(const ShownPlacements& shown) {
  std::string state;
  state.reserve(64 + shown.placements.size() * 192);
  state += "{\"placements\":[";
  StateTexts texts;
  for (std::size_t i = 0; i < shown.placements.size(); ++i) {
    const TimetablePlacement& placement = *shown.placements[i];
    const TimetableLessonCard& card = *shown.card(placement.lesson_card_id);
    if (i > 0) state += ',';
    append_state_row(state, texts, placement, card);
  }
  state += "],\"source\":";
  auto out = std::make_shared<ShownStateDigest>();
  out->days = shown.days;
  out->periods = shown.periods;
  out->placements = new_digest_context();
  check_digest(EVP_DigestInit_ex(out->placements.get(), EVP_sha256(), nullptr));
  check_digest(EVP_DigestUpdate(out->placements.get(), state.data(), state.size()));
  return out;
}

// The hash of the state the answer was computed from: the shown placements and the source. The digest
// of the placements is kept with the snapshot's slot index for the next request of the same days and
// periods until a change of the rows drops it.
std::string state_hash(const TimetableConflictSnapshot& snapshot, const ShownPlacements& shown,
                       const AvailabilitySource& source) {
  const SlotIndex* index = current_slot_index(snapshot);
  std::shared_ptr<const ShownStateDigest> placements = index != nullptr ? index->shown_state : nullptr;
  if (!placements || placements->days != shown.days || placements->periods != shown.periods) {
    placements = shown_state_digest(shown);
    if (index != nullptr) index->shown_state = placements;
  }
  const DigestContext context = new_digest_context();
  check_digest(EVP_MD_CTX_copy_ex(context.get(), placements->placements.get()));
  const std::string rest = canonical_source(source) + "}";
  check_digest(EVP_DigestUpdate(context.get(), rest.data(), rest.size()));
  std::string value(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  check_digest(EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(value.data()), &length));
  value.resize(length);
  return hex_encode(value);
}

}  // namespace

const AvailabilityStatus& availability_free_status() {
  static const AvailabilityStatus kFreeStatus{State::allowed, kFree, {}, false, std::nullopt};
  return kFreeStatus;
}

std::string_view availability_state_name(AvailabilityState state) {
  switch (state) {
    case AvailabilityState::allowed:
      return "allowed";
    case AvailabilityState::blocked:
      return "blocked";
    case AvailabilityState::source:
      return "source";
    case AvailabilityState::conflict:
      return "conflict";
    case AvailabilityState::warning:
      return "warning";
  }
  return "allowed";
}

std::string_view availability_code_name(AvailabilityCode code) {
  switch (code) {
    case AvailabilityCode::unplace_allowed:
      return "unplace_allowed";
    case AvailabilityCode::unplaced_source:
      return "unplaced_source";
    case AvailabilityCode::wrong_class_row:
      return "wrong_class_row";
    case AvailabilityCode::wrong_teacher_row:
      return "wrong_teacher_row";
    case AvailabilityCode::wrong_room_row:
      return "wrong_room_row";
    case AvailabilityCode::wrong_subject_row:
      return "wrong_subject_row";
    case AvailabilityCode::invalid_day:
      return "invalid_day";
    case AvailabilityCode::invalid_period:
      return "invalid_period";
    case AvailabilityCode::invalid_week_type:
      return "invalid_week_type";
    case AvailabilityCode::invalid_validity:
      return "invalid_validity";
    case AvailabilityCode::invalid_validity_context:
      return "invalid_validity_context";
    case AvailabilityCode::teacher_context_unverifiable:
      return "teacher_context_unverifiable";
    case AvailabilityCode::teacher_context_mismatch:
      return "teacher_context_mismatch";
    case AvailabilityCode::invalid_room:
      return "invalid_room";
    case AvailabilityCode::source_noop:
      return "source_noop";
    case AvailabilityCode::teacher_collision:
      return "teacher_collision";
    case AvailabilityCode::room_collision:
      return "room_collision";
    case AvailabilityCode::class_conflict:
      return "class_conflict";
    case AvailabilityCode::group_conflict:
      return "group_conflict";
    case AvailabilityCode::accepted_conflict:
      return "accepted_conflict";
  }
  return "";
}

AvailabilityAnswer TimetableAvailabilityService::map(const AvailabilityRequest& request) {
  const Clock::time_point started = Clock::now();
  last_timings_ms_.clear();
  try {
    Context c;
    const SourceIds ids = read_source_ids(request, c);
    require_ready_project(session_, ids.project);
    const std::int64_t pid = ids.project;
    load_source_card(session_, ids, c);
    const std::span<const AvailabilityCandidate> candidates = listed_candidates(request);
    settle_source_settings(session_, pid, request, c);
    const double source_loading = ms_since(started);

    const Clock::time_point placements_started = Clock::now();
    KeptAtEnd kept{snapshots_, snapshot_stamp(session_), {}};
    kept.snapshot = snapshots_.take_or_load(session_, pid, kept.stamp);
    index_slots(kept.snapshot);  // once per load: the kept snapshot carries it on
    load_year_structure(kept.snapshot, c);
    ShownPlacements shown;
    take_shown_placements(kept.snapshot, candidates, shown);
    const double placement_loading = ms_since(placements_started);

    const Clock::time_point index_started = Clock::now();
    index_occupants(shown, c);
    load_accepted_conflicts(session_, pid, c);
    AvailabilityAnswer answer;
    answer.ok = true;
    answer.source = source_payload(c);
    const double index_construction = ms_since(index_started);

    const Clock::time_point evaluation_started = Clock::now();
    answer.targets = evaluate_candidates(c, candidates);
    answer.statuses = std::move(c.table);
    const double candidate_evaluation = ms_since(evaluation_started);

    const Clock::time_point serialization_started = Clock::now();
    answer.state_hash = state_hash(kept.snapshot, shown, answer.source);
    const double serialization = ms_since(serialization_started);
    last_timings_ms_ = {
        {"source_loading", source_loading},         {"placement_loading", placement_loading},
        {"index_construction", index_construction}, {"candidate_evaluation", candidate_evaluation},
        {"serialization", serialization},           {"total", ms_since(started)}};
    return answer;
  } catch (const Refusal& refusal) {
    last_timings_ms_ = {{"total", 0.0}};
    AvailabilityAnswer answer;
    answer.error = refusal.message;
    return answer;
  }
}

}  // namespace dorvas
