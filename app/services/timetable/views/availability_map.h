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
// Answer: {ok, version 1, state_hash, source, targets: key -> status}; a refusal is {ok false, version 1,
// state_hash "", source {}, targets {}, error: the Hungarian text}. Refusals never throw; database errors
// do.
//
// A fixed number of queries per call (project, school year, card, placement, compatibility, two period
// settings, rooms, two validity settings, targets, class links, memberships, placements with their cards,
// accepted conflicts), none per candidate.
//
// One service per request, on the request's session, with the application's snapshot keeper
// (kept_snapshot.h): the map takes the project's cards and placements from it and hands them back for
// the drop's preview. Not for concurrent use.

#include <nlohmann/json_fwd.hpp>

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
  std::string key;  // the answer's key; a candidate without one is not answered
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

class TimetableAvailabilityService {
 public:
  // `snapshots` must outlive the service.
  TimetableAvailabilityService(Session& session, SnapshotKeeper& snapshots)
      : session_(session), snapshots_(snapshots) {}

  // The answer for `request` (see above).
  nlohmann::ordered_json map(const AvailabilityRequest& request);

  // Phase -> milliseconds (3 decimals) of the last map call, in this order: source_loading,
  // placement_loading, index_construction, candidate_evaluation, serialization, total. After a refusal
  // only total, 0.0. Empty before the first call.
  const std::vector<std::pair<std::string, double>>& last_timings_ms() const { return last_timings_ms_; }
  // The last answer of map() encoded as the JSON response body (compact, non-ASCII as it is, bytes that
  // are not UTF-8 replaced), made inside its serialization phase; empty before the first call and after
  // a call that threw.
  const std::string& last_encoded() const { return last_encoded_; }

 private:
  Session& session_;
  SnapshotKeeper& snapshots_;
  std::vector<std::pair<std::string, double>> last_timings_ms_;
  std::string last_encoded_;
};

// A text holding a whole number, blanks around it allowed, with an optional sign and at most 18 digits;
// none for any other text. The map reads its period settings so, and the web layer the numbers a page
// sends as texts.
std::optional<std::int64_t> lenient_whole_number(std::string_view text);

// The update time of a row as the state hash writes it: "YYYY-MM-DD HH:MM:SS", then "." and six digits of
// microseconds only when those are not zero.
std::string availability_time_text(const DateTime& value);

}  // namespace dorvas
