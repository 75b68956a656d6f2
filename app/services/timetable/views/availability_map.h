#pragma once
// Where a dragged lesson card may go: one status per visible cell ("allowed", "blocked", "source",
// "conflict", "warning") for one source card and up to 800 candidate cells, computed in memory from the
// occupied slots loaded once and indexed by (week key, day, period).
//
// Advisory only: it writes nothing, opens no savepoint, regenerates no conflicts and signs no token; the
// drop still goes through the edit engine's preview and commit, whose checks it mirrors cheaply
// (tests/services/timetable/views/availability_agreement_test.cpp holds the two side by side).
// Where they differ: a placement without validity dates is evaluated with the project's default range
// here, while the engine refuses such a command as invalid_validity; a clash accepted before is still
// marked here ("warning" with accepted_conflict, asking nothing), while the preview warns only of what
// the drop newly brings; and once the project holds student memberships, the engine relates two targets
// only by a shared member, while the map still relates a pair by their classes when one of them has no
// members, so it warns where the preview allows (cautious, and so left as it is).
//
// Request (AvailabilityRequest, which the web layer fills from the page's JSON): the project and card
// (required), the placement, the surface's mode ("editor" or an overview mode), the source row, week type,
// validity and view date, and the candidates (key, kind, row key, day, period, room,
// context teacher, and what the answer hands back to find the cell by).
//
// Answer (AvailabilityAnswer, which the web layer writes as the page's JSON): the source as evaluated,
// the state hash, and per answered candidate its status; a refusal is ok false with the Hungarian text
// and nothing else. Refusals never throw; database errors do.
//
// A fixed number of queries per call (project, school year, card, placement, compatibility, two period
// settings, rooms, two validity settings, accepted conflicts; the snapshot's when it is not kept), none
// per candidate. The project's cards, placements, targets, class links and memberships come from the
// kept snapshot; of its placements only those that can clash with the source (by its teacher, target,
// related targets, or room) are indexed, so a candidate's cost does not grow with the school.
//
// One service per request, on the request's session, with the application's snapshot keeper
// (kept_snapshot.h): the map takes the project's cards and placements from it and hands them back for
// the drop's preview. Not for concurrent use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/services/timetable/editing/kept_snapshot.h"

namespace dorvas {

inline constexpr int AVAILABILITY_VERSION = 1;
inline constexpr std::size_t AVAILABILITY_MAX_TARGETS = 800;

// A value the answer hands back as the page sent it: none (null), a text, a whole number, a fraction, a
// flag, or anything else as its JSON text.
struct EchoedJson {
  std::string text;
  bool operator==(const EchoedJson&) const = default;
};
using EchoedValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, EchoedJson>;

// Where a candidate takes the card: a cell of the grid, or back to the unplaced cards.
enum class CandidateKind : std::uint8_t { cell, unplace };

// One cell a dragged card may be dropped on. Texts are cleaned (clean_text; "" when missing).
struct AvailabilityCandidate {
  std::size_t position = 0;  // its place in the page's list of candidates (counting what was not read)
  std::string key;           // the answer's key; a candidate without one is not answered
  CandidateKind kind = CandidateKind::cell;
  std::string row_key;
  std::string day;
  std::optional<std::int64_t> period;
  std::string room_name;
  std::optional<std::int64_t> context_teacher_id;
  EchoedValue row_id;     // handed back as row_id
  EchoedValue day_key;    // handed back as day_key
  EchoedValue period_id;  // handed back as period_id
};

struct AvailabilityRequest {
  std::optional<std::int64_t> project_id;  // 0 and none are refused alike
  std::optional<std::int64_t> card_id;     // 0 and none are refused alike
  std::int64_t placement_id = 0;           // 0: the card is not placed yet
  std::string mode;                        // "" reads as "editor"
  std::string source_row_key;
  std::string week_type;
  std::string validity_start;
  std::string validity_end;
  std::string valid_on;
  std::vector<AvailabilityCandidate> targets;  // at most AVAILABILITY_MAX_TARGETS are read
};

// Where a drop would leave the card. `reason` texts of a status and its reasons are the service's own
// constants, valid for the life of the program.
enum class AvailabilityState : std::uint8_t { allowed, blocked, source, conflict, warning };

enum class AvailabilityCode : std::uint8_t {
  unplace_allowed,
  unplaced_source,
  wrong_class_row,
  wrong_teacher_row,
  wrong_room_row,
  wrong_subject_row,
  invalid_day,
  invalid_period,
  invalid_week_type,
  invalid_validity,
  invalid_validity_context,
  teacher_context_unverifiable,
  teacher_context_mismatch,
  invalid_room,
  source_noop,
  teacher_collision,
  room_collision,
  class_conflict,
  group_conflict,
  accepted_conflict,
};

// The answer's words for the closed sets: "allowed", ...; "unplace_allowed", ...
std::string_view availability_state_name(AvailabilityState state);
std::string_view availability_code_name(AvailabilityCode code);

struct AvailabilityReason {
  AvailabilityCode code = AvailabilityCode::unplace_allowed;
  std::string_view message;
  AvailabilityState level = AvailabilityState::allowed;
  bool override_allowed = false;
  bool operator==(const AvailabilityReason&) const = default;
};

// One status of the answer's table; candidates name theirs by position in the table.
struct AvailabilityStatus {
  AvailabilityState state = AvailabilityState::allowed;
  std::string_view reason;  // also the primary reason
  std::vector<AvailabilityReason> reasons;
  bool override_allowed = false;
  // A half-week card without its week: the statuses of week A and week B (positions in the table); this
  // status is then the worse of the two.
  std::optional<std::pair<std::size_t, std::size_t>> half_weeks;
  bool operator==(const AvailabilityStatus&) const = default;
};

// The status of a free cell: allowed, "Szabadon elhelyezhető", no reasons.
const AvailabilityStatus& availability_free_status();

// One answered candidate: its key, its status and what it hands back, in the order of the candidates'
// first appearance (a later candidate of the same key gives the status and the echoes).
struct AvailabilityTarget {
  std::string key;
  std::size_t position = 0;  // the position of the candidate that gave the status
  std::size_t status = 0;    // position in AvailabilityAnswer::statuses
  EchoedValue row_id;        // the candidate's row_id, else its row_key
  EchoedValue day_key;       // the candidate's day_key, else its day
  EchoedValue period_id;     // the candidate's period_id, else its period
};

// The dragged lesson as the map read it.
struct AvailabilitySource {
  std::int64_t card_id = 0;
  std::optional<std::int64_t> placement_id;
  std::optional<std::string> day;      // of the placement; none for an unplaced card
  std::optional<std::int64_t> period;  // of the placement
  std::string room_name;               // the placement's cleaned room, else the card's preferred room
  std::string week_type;               // as evaluated
  std::string validity_start;
  std::string validity_end;
  std::optional<std::int64_t> teacher_id;  // the card's
  std::optional<std::int64_t> target_id;   // the card's, else the placement's
};

struct AvailabilityAnswer {
  bool ok = false;
  std::string error;       // the refusal's text; empty when ok
  std::string state_hash;  // 64 lower-case hex digits; empty after a refusal
  AvailabilitySource source;
  std::vector<AvailabilityStatus> statuses;  // each distinct status once
  std::vector<AvailabilityTarget> targets;
};

class TimetableAvailabilityService {
 public:
  // `snapshots` must outlive the service.
  TimetableAvailabilityService(Session& session, SnapshotKeeper& snapshots)
      : session_(session), snapshots_(snapshots) {}

  // The answer for `request` (see above).
  AvailabilityAnswer map(const AvailabilityRequest& request);

  // Phase -> milliseconds (3 decimals) of the last map call, in this order: source_loading,
  // placement_loading, index_construction, candidate_evaluation, serialization (the state hash and the
  // answer's assembly; whoever encodes the answer adds its encoding here and to the total), total. After
  // a refusal only total, 0.0. Empty before the first call.
  const std::vector<std::pair<std::string, double>>& last_timings_ms() const { return last_timings_ms_; }

 private:
  Session& session_;
  SnapshotKeeper& snapshots_;
  std::vector<std::pair<std::string, double>> last_timings_ms_;
};

// A text holding a whole number, blanks around it allowed, with an optional sign and at most 18 digits;
// none for any other text. The map reads its period settings so, and the web layer the numbers a page
// sends as texts.
std::optional<std::int64_t> lenient_whole_number(std::string_view text);

// The update time of a row as the state hash writes it: "YYYY-MM-DD HH:MM:SS", then "." and six digits of
// microseconds only when those are not zero.
std::string availability_time_text(const DateTime& value);

}  // namespace dorvas
