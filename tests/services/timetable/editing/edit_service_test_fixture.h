#pragma once
// The edit engine's small project with a preview signer, a snapshot keeper of the test's own, a clock the
// test moves, and readers of the stored conflict rows.

#include <string>
#include <vector>

#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/edit_simulation.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "tests/services/timetable/editing/edit_test_fixture.h"

namespace dorvas::testing {

inline constexpr std::int64_t CLOCK_START = 1'790'000'000;

class EditServiceTest : public EditEngineTest {
 protected:
  void SetUp() override {
    EditEngineTest::SetUp();
    Session s = session();
    regenerate_timetable_conflicts(s, project);  // as a project is between edits
  }

  TimetableEditService service(Session& s) {
    return TimetableEditService(s, signer, snapshots, [this] { return clock_now; });
  }

  // The project's stored conflict rows, in id order, without ids and times.
  std::vector<ConflictRow> stored_conflicts(Session& s) const {
    Query query(table_of<TimetableConflict>());
    query.where_eq("workspace_id", project).order_by("id");
    std::vector<ConflictRow> out;
    for (const TimetableConflict& row : timetable_tables::rows<TimetableConflict>(s, query)) {
      out.push_back(ConflictRow{row.severity, row.conflict_type, row.title, row.description,
                                row.lesson_card_id, row.placement_id, row.related_key});
    }
    return out;
  }
  // What a regeneration would write now.
  std::vector<ConflictRow> regenerated_conflicts(Session& s) const {
    return compute_timetable_conflicts(load_timetable_conflict_snapshot(s, project)).conflicts;
  }

  static std::vector<std::string> codes(const std::vector<CommandMessage>& messages) {
    std::vector<std::string> out;
    for (const CommandMessage& message : messages) out.push_back(message.code);
    return out;
  }
  static std::string block_code(const TimetableEditResult& result) {
    return result.blocks.empty() ? "" : result.blocks[0].code;
  }
  static std::string block_message(const TimetableEditResult& result) {
    return result.blocks.empty() ? "" : result.blocks[0].message;
  }

  TimetableEditCommand move(std::int64_t placement, std::string day, std::int64_t period) const {
    TimetableEditCommand out = command("move");
    out.placement_id = placement;
    out.day = std::move(day);
    out.period = period;
    return out;
  }

  PreviewTokenSigner signer{std::string(32, '\x07')};
  SnapshotKeeper snapshots;
  std::int64_t clock_now = CLOCK_START;
};

}  // namespace dorvas::testing
