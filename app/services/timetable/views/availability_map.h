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
// Request (a JSON object, every member optional unless said): workspace_id and card_id (required),
// placement_id, mode ("editor" or an overview mode), source_row_key, week_type, validity_start,
// validity_end, valid_on, targets (the candidates: key, kind "cell" or "unplace", row_key, day, period,
// room_name, context_teacher_id, and row_id, day_key, period_id echoed back). Numbers are read leniently
// (a whole number or a text holding one; a fraction cut toward zero; anything else missing).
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

#include <string>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/services/timetable/editing/kept_snapshot.h"

namespace dorvas {

inline constexpr int AVAILABILITY_VERSION = 1;
inline constexpr std::size_t AVAILABILITY_MAX_TARGETS = 800;

class TimetableAvailabilityService {
 public:
  // `snapshots` must outlive the service.
  TimetableAvailabilityService(Session& session, SnapshotKeeper& snapshots)
      : session_(session), snapshots_(snapshots) {}

  // The answer for `request` (see above); anything but an object is refused like a request without ids.
  nlohmann::ordered_json map(const nlohmann::json& request);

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

// The update time of a row as the state hash writes it: "YYYY-MM-DD HH:MM:SS", then "." and six digits of
// microseconds only when those are not zero.
std::string availability_time_text(const DateTime& value);

}  // namespace dorvas
