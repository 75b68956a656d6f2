/*
 * Bodies that leave their parameters unnamed and touch no session: two return at once, and the
 * third returns a default relationship, both flags false and no class ids.
 */
#include "app/services/timetable/schedule_targets.h"

namespace dorvas {

void sync_schedule_targets_from_master_data(Session&, std::optional<std::string_view>,
                                            std::optional<std::int64_t>, Commit) {}

void migrate_legacy_timetable_targets(Session&, Commit, std::optional<std::int64_t>) {}

GroupClassRelationship set_group_class_relationship(Session&, std::int64_t, std::vector<std::int64_t>, bool,
                                                    bool, Commit, std::optional<std::int64_t>) {
  return {};
}

}  // namespace dorvas
