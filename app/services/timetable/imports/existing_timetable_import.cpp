/*
 * Reads an existing timetable from a source file and stores its kept rows as imported lesson
 * cards, each new one with a placement, or re-links such cards later in a repair. An import first
 * settles targets, group classes and master names, because turning a row into a card only looks
 * these up. Cards then gather in memory in CardImport, keyed by identity, so a repeated or already
 * held lesson refreshes a card instead of adding one. After the insert come the batch counts, a
 * projection check of all imported cards, and the conflicts. Nothing is committed before the last
 * step, and a refusal is a thrown TimetableError.
 */
#include "app/services/timetable/imports/existing_timetable_import.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/crypto.h"
#include "app/core/unicode_text.h"
#include "app/db/id_chunks.h"
#include "app/db/rollback_on_failure.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/existing_timetable_review.h"
#include "app/services/timetable/imports/existing_timetable_source.h"
#include "app/services/timetable/imports/placement_projection.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

namespace import_messages = existing_import_messages;

// The types resolve_names goes through. card_references later reads only the teacher, subject and
// room ids; class and group are in the list too, so an ambiguous class or group name also stops
// the import until the user has answered it.
constexpr std::array<std::string_view, 5> kNameTypes = {master_item_types::TEACHER,
                                                        master_item_types::SUBJECT, master_item_types::ROOM,
                                                        master_item_types::CLASS, master_item_types::GROUP};

// An empty optional becomes a default Value, so an absent id or name is never stored as 0 or as an
// empty text.
Value optional_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value optional_value(const std::optional<std::int64_t>& id) { return id ? Value(*id) : Value(); }

// The project, resolved as every timetable service does, or the import's refusal.
TimetableWorkspace resolve_project(Session& session, std::optional<std::int64_t> workspace_id,
                                   std::string_view none_message) {
  const std::optional<std::int64_t> project_id = _workspace_id(session, workspace_id);
  if (!project_id) throw TimetableError(std::string(none_message));
  // An id can resolve while its project row is not found, hence a second refusal with its own
  // message.
  std::optional<TimetableWorkspace> project = find_workspace(session, *project_id);
  if (!project) throw TimetableError(std::string(import_messages::PROJECT_NOT_FOUND));
  return std::move(*project);
}

// The active classes and their marks, read once for every group whose classes its name gives.
struct ActiveClasses {
  explicit ActiveClasses(const ScheduleTargetLookups& lookups)
      : targets(class_targets(lookups)), marks(targets) {}

  // The classes a group's name marks among them (classes_named_by_group).
  std::vector<std::int64_t> named_by(std::string_view group_name) const {
    // The indexes that classes_named_by_group returns are positions in `targets`, so the order of
    // `targets` must not change once `marks` is built.
    std::vector<std::int64_t> ids;
    for (const std::size_t index : classes_named_by_group(group_name, marks))
      ids.push_back(targets[index].id);
    return ids;
  }

  // Must stay declared before `marks`: members are initialized in declaration order, and `marks`
  // is built from `targets`.
  std::vector<ScheduleTarget> targets;
  ClassMarks marks;

 private:
  static std::vector<ScheduleTarget> class_targets(const ScheduleTargetLookups& lookups) {
    std::vector<ScheduleTarget> classes;
    for (const auto& [id, target] : lookups.by_id) {
      if (target.target_type == "class") classes.push_back(target);
    }
    return classes;
  }
};

// Works in two passes, because the classes of one group may be spread over many rows. The first
// collects the distinct class names met beside each group, the second links each group once. With
// rows 9.A + Angol and 9.B + Angol, the group Angol is linked in a single call to both classes.
// The source of the classes is, in this order: the user's answer, the classes in the rows, the
// classes marked in the group's own name.
void settle_group_classes(Session& session, const std::vector<ExistingTimetableRow>& rows,
                          std::int64_t project, const ExistingTimetableAnswers& answers) {
  // Has to be read after the reference data is reconciled: a group of the rows that these lookups
  // do not hold refuses the import.
  const ScheduleTargetLookups lookups = _schedule_target_lookups(session, project);
  struct Group {
    std::string name;
    std::vector<std::string> class_keys;  // distinct, in order met
  };
  // Keeps the groups in the order the file names them. Walking the unordered map instead would
  // make the order of the writes, and which group a refusal names first, arbitrary.
  std::vector<std::string> order;
  std::unordered_map<std::string, Group> groups;
  for (const ExistingTimetableRow& row : rows) {
    if (!row.group_name) continue;
    const std::string key = canonical(*row.group_name);
    if (key.empty()) continue;
    // Of several spellings with the same canonical name the first one is kept, and it is the one
    // shown in messages and searched for class marks.
    const auto [found, added] = groups.try_emplace(key, Group{*row.group_name, {}});
    if (added) order.push_back(key);
    // A row without a class has still registered its group above. A group with only such rows ends
    // up with no class keys and falls back to its name below.
    if (!row.class_name) continue;
    std::string class_key = canonical(*row.class_name);
    std::vector<std::string>& keys = found->second.class_keys;
    if (!class_key.empty() && std::find(keys.begin(), keys.end(), class_key) == keys.end())
      keys.push_back(std::move(class_key));
  }
  std::optional<ActiveClasses> active_classes;
  // A class the rows or the answer name, which the project must hold by now.
  const auto class_id = [&](const Group& group, const std::string& class_key) {
    const auto found = lookups.classes_by_name.find(class_key);
    if (found == lookups.classes_by_name.end())
      throw TimetableError("A(z) " + group.name + " csoport osztálykapcsolata nem feleltethető meg.");
    return found->second;
  };
  for (const std::string& key : order) {
    const Group& group = groups.at(key);
    const auto target = lookups.groups_by_name.find(key);
    if (target == lookups.groups_by_name.end())
      throw TimetableError("A csoport nem található a cél-tanévi törzsadatokban: " + group.name + ".");
    // An answer replaces what the rows say: the class names collected from them are not read for
    // this group.
    if (const auto answer = answers.group_class_resolutions.find(key);
        answer != answers.group_class_resolutions.end()) {
      // The chosen ids and the chosen names are merged without repeats. With ids {4} and names
      // that resolve to 4 and 7 the group gets {4, 7}.
      std::vector<std::int64_t> class_ids = answer->second.class_target_ids;
      for (const std::string& class_key : answer->second.class_keys) {
        const std::int64_t id = class_id(group, class_key);
        if (std::find(class_ids.begin(), class_ids.end(), id) == class_ids.end()) class_ids.push_back(id);
      }
      set_group_class_relationship(session, target->second, class_ids, answer->second.no_class, true,
                                   Commit::no, project);
      continue;
    }
    std::vector<std::int64_t> class_ids;
    for (const std::string& class_key : group.class_keys) class_ids.push_back(class_id(group, class_key));
    if (group.class_keys.empty()) {
      // Built only when the first group needs it, then reused for the later ones, so a file that
      // names a class for every group never builds it.
      if (!active_classes) active_classes.emplace(lookups);
      class_ids = active_classes->named_by(group.name);
    }
    // The flag after the ids is the no-class one, where the answer passes its `no_class`. A group
    // with no class in its rows or its name is therefore recorded as having none, instead of being
    // left open.
    set_group_class_relationship(session, target->second, class_ids, class_ids.empty(), true, Commit::no,
                                 project);
  }
}

// item type -> canonical name -> the master row id the rows' names take.
using ResolvedNames = std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>>;

// Picks one active master row for each distinct name of the rows. A single match is taken as it
// is; several need the user's answer, stored under "type:canonical name"; no match leaves the name
// out, and the card then keeps the name as text with an empty id.
ResolvedNames resolve_names(Session& session, const std::vector<ExistingTimetableRow>& rows,
                            std::int64_t project, const ExistingTimetableAnswers& answers) {
  Query query(table_of<KretaMasterData>());
  // The id order makes the first candidate the one with the lowest id, so the spelling quoted in
  // the refusal below does not vary between runs.
  query.where_eq("workspace_id", project).where_eq("active", true).order_by("id");
  // item type -> canonical name -> rows in id order
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<KretaMasterData>>> masters;
  for (KretaMasterData& row : timetable_tables::rows<KretaMasterData>(session, query))
    masters[row.item_type][canonical(row.name)].push_back(std::move(row));

  ResolvedNames resolved;
  for (const std::string_view type : kNameTypes) {
    const std::string item_type(type);
    std::unordered_map<std::string, std::int64_t>& chosen = resolved[item_type];
    std::unordered_map<std::string, std::vector<KretaMasterData>>& of_type = masters[item_type];
    for (const ExistingTimetableRow& row : rows) {
      const std::optional<std::string>& name = existing_row_name(row, type);
      if (!name) continue;
      const std::string key = canonical(*name);
      // A name is settled at its first row; later rows with the same canonical name take that
      // choice.
      if (key.empty() || chosen.contains(key)) continue;
      const auto found = of_type.find(key);
      if (found == of_type.end()) continue;
      const std::vector<KretaMasterData>& candidates = found->second;
      if (candidates.size() == 1) {
        chosen.emplace(key, candidates.front().id);
        continue;
      }
      const auto answer = answers.entity_mapping_resolutions.find(item_type + ":" + key);
      if (answer == answers.entity_mapping_resolutions.end())
        throw TimetableError("Felhasználói megfeleltetés szükséges: " + item_type + " – " +
                             candidates.front().name + ".");
      // The answer has to be one of the candidates just read. With candidates 12 and 31, an answer
      // of 40 is refused, so a card cannot be tied to a row of another type or project, or to one
      // no longer active.
      if (std::none_of(candidates.begin(), candidates.end(),
                       [&](const KretaMasterData& candidate) { return candidate.id == answer->second; }))
        throw TimetableError("Érvénytelen cél-tanévi megfeleltetés: " + item_type + ":" + key + ".");
      chosen.emplace(key, answer->second);
    }
  }
  return resolved;
}

// An absent name and a name without a matching master row give the same empty result, so a caller
// cannot tell the two apart and does not have to.
std::optional<std::int64_t> resolved_id(const ResolvedNames& names, std::string_view item_type,
                                        const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const auto of_type = names.find(std::string(item_type));
  if (of_type == names.end()) return std::nullopt;
  const auto found = of_type->second.find(canonical(*name));
  if (found == of_type->second.end()) return std::nullopt;
  return found->second;
}

// Canonical teacher, subject, class and group of a card, with the week type, day, period and validity of
// one placement (a missing date as "").
using MergeIdentity = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                                 std::int64_t, std::string, std::string>;

// Only cards with the imported source type are taken, so cards from other sources keep their
// placements. The placements go first, as they refer to the cards by id.
void delete_imported_cards(Session& session, std::int64_t project) {
  Query cards(table_of<TimetableLessonCard>());
  cards.select_columns({"id"})
      .where_eq("workspace_id", project)
      .where_eq("source_type", std::string(IMPORTED_CARD_SOURCE));
  std::vector<std::int64_t> ids;
  for (const Row& row : session.select(cards)) ids.push_back(std::get<std::int64_t>(row.at(0)));
  timetable_tables::delete_where_in(session, table_of<TimetablePlacement>(), "lesson_card_id", ids);
  timetable_tables::delete_where_in(session, table_of<TimetableLessonCard>(), "id", ids);
}

// A card this run made or refreshes, and the placement it came with (0: none yet).
struct CardEntry {
  std::int64_t card_id = 0;       // 0 for a new card
  std::int64_t placement_id = 0;  // the merged card's placement of that identity
  std::size_t new_index = 0;      // index into the new cards
};

// Held in memory until every row is read, since a later row may still change the card and its
// placement needs the id that only the insert gives. `row` is an index into the snapshot rows, so
// insert_new_cards must get that same vector.
struct PendingCard {
  Assignments card;
  std::size_t row = 0;  // the snapshot row it came from
  std::int64_t target_id = 0;
  std::pair<std::string, std::string> validity;
};

bool is_half_week(std::string_view week_type) {
  return week_type == week_types::WEEK_A || week_type == week_types::WEEK_B;
}

// The imported cards of the project with their placement (of several, the last read), in id order.
struct ImportedCard {
  TimetableLessonCard card;
  std::optional<TimetablePlacement> placement;
};

std::vector<ImportedCard> imported_cards_of(Session& session, std::int64_t project) {
  Query cards(table_of<TimetableLessonCard>());
  cards.where_eq("workspace_id", project)
      .where_eq("source_type", std::string(IMPORTED_CARD_SOURCE))
      .order_by("id");
  std::vector<ImportedCard> out;
  // Maps a card id to its position in `out`, so the placements can be attached in one pass instead
  // of a query for each card.
  std::unordered_map<std::int64_t, std::size_t> index_of;
  for (TimetableLessonCard& card : timetable_tables::rows<TimetableLessonCard>(session, cards)) {
    index_of.emplace(card.id, out.size());
    out.push_back({std::move(card), std::nullopt});
  }
  Query placements(table_of<TimetablePlacement>());
  placements.where_eq("workspace_id", project).order_by("id");
  // Ascending ids with a plain assignment let a later placement overwrite an earlier one.
  // Placements of cards from other sources find no index and are passed over.
  for (TimetablePlacement& placement : timetable_tables::rows<TimetablePlacement>(session, placements)) {
    const auto found = index_of.find(placement.lesson_card_id);
    if (found != index_of.end()) out[found->second].placement = std::move(placement);
  }
  return out;
}

// Every target of the project by id, active or not: the projection test tells them apart.
std::unordered_map<std::int64_t, ScheduleTarget> project_targets(Session& session, std::int64_t project) {
  std::unordered_map<std::int64_t, ScheduleTarget> out;
  for (ScheduleTarget& target : timetable_tables::project_rows<ScheduleTarget>(session, project))
    out.emplace(target.id, std::move(target));
  return out;
}

// One update for each chunk of ids; an empty list should leave the table untouched.
void write_placed_flags(Session& session, const std::vector<std::int64_t>& ids, bool placed) {
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    Query query(table_of<TimetableLessonCard>());
    session.update_where(query.where_in("id", std::move(chunk)), {{"is_placed", placed}});
  });
}

// Every imported card's `is_placed` becomes its projection status; any failure refuses the import with
// the first five (ascending card id).
void check_projection(Session& session, const TimetableWorkspace& project,
                      const std::unordered_set<std::int64_t>& resolved_groups,
                      const std::pair<std::string, std::string>& default_range) {
  const std::unordered_map<std::int64_t, ScheduleTarget> targets = project_targets(session, project.id);
  // Holds pointers into `targets`, so that map must outlive every use of `inputs` and must not
  // lose an element meanwhile.
  std::unordered_map<std::int64_t, const ScheduleTarget*> target_pointers;
  for (const auto& [id, target] : targets) target_pointers.emplace(id, &target);
  ProjectionInputs inputs;
  inputs.workspace = &project;
  inputs.targets_by_id = &target_pointers;
  inputs.resolved_group_target_ids = &resolved_groups;
  inputs.target_validity_dates = default_range;

  std::vector<std::int64_t> placed;
  std::vector<std::int64_t> hidden;
  std::vector<std::string> failures;
  // Goes over all imported cards of the project, not just those of this file. After a merge, an
  // older card that the file does not mention can therefore refuse the import as well.
  for (const ImportedCard& entry : imported_cards_of(session, project.id)) {
    const ProjectionStatus status = imported_placement_projection_status(
        session, entry.card, entry.placement ? &*entry.placement : nullptr, project.id, inputs);
    // Collects only the cards whose flag changes. New cards are inserted with `is_placed` false,
    // so each one that projects ends up in `placed`.
    if (status.projectable != entry.card.is_placed)
      (status.projectable ? placed : hidden).push_back(entry.card.id);
    if (!status.projectable && failures.size() < 5)
      failures.push_back(entry.card.subject_name + ": " + status.reason);
  }
  // Thrown before any flag is written. A single card that does not project refuses the whole
  // import, and the message lists up to five of them.
  if (!failures.empty()) {
    std::string message(import_messages::PROJECTION_FAILED);
    for (std::size_t i = 0; i < failures.size(); ++i) message += (i == 0 ? "" : "; ") + failures[i];
    throw TimetableError(message);
  }
  write_placed_flags(session, placed, true);
  write_placed_flags(session, hidden, false);
}

// The rows of the file the user kept, and the period range of every row read.
struct RowsToImport {
  std::vector<ExistingTimetableRow> kept;
  std::optional<int> first_period;
  std::optional<int> last_period;
};

RowsToImport rows_to_import(const ExistingTimetableSource& source, const ExistingTimetableAnswers& answers) {
  RowsToImport out;
  for (const ExistingTimetableRow& row : source.rows) {
    // The first row seeds the range through value_or, the later ones widen it. It is taken before
    // the exclusion test: with periods 2, 1 and 8 and the row of period 8 excluded, the range is
    // still 1 to 8.
    out.first_period = std::min(out.first_period.value_or(row.period), row.period);
    out.last_period = std::max(out.last_period.value_or(row.period), row.period);
    if (!answers.excluded_source_rows.contains(row.source_row)) out.kept.push_back(row);
  }
  if (out.kept.empty()) throw TimetableError(std::string(import_messages::NOTHING_LEFT));
  return out;
}

// The project's conflicts go, and unless merging, the cards an earlier import made.
void clear_for_reimport(Session& session, std::int64_t project, bool merge) {
  // Conflicts are dropped for a merge too, since settle_imported_project computes them anew once
  // the cards have changed.
  Query conflicts(table_of<TimetableConflict>());
  session.delete_where(conflicts.where_eq("workspace_id", project));
  if (!merge) delete_imported_cards(session, project);
}

// The placed imported cards a merge refreshes, by the identity of each placement (of several, the first).
std::map<MergeIdentity, CardEntry> merged_cards_by_identity(Session& session, std::int64_t project) {
  // The key has to be built exactly as in import_row_as_card: the same field order, canonical
  // names, and "" for anything absent. Any difference makes a merge add a second card instead of
  // refreshing the held one. A card with several placements gets one entry for each, all with the
  // same card id, and a card without a placement gets none.
  std::map<MergeIdentity, CardEntry> out;
  Query cards(table_of<TimetableLessonCard>());
  cards.where_eq("workspace_id", project)
      .where_eq("source_type", std::string(IMPORTED_CARD_SOURCE))
      .order_by("id");
  std::unordered_map<std::int64_t, TimetableLessonCard> by_id;
  for (TimetableLessonCard& card : timetable_tables::rows<TimetableLessonCard>(session, cards))
    by_id.emplace(card.id, std::move(card));
  Query placements(table_of<TimetablePlacement>());
  placements.where_eq("workspace_id", project).order_by("id");
  for (const TimetablePlacement& placement :
       timetable_tables::rows<TimetablePlacement>(session, placements)) {
    const auto card = by_id.find(placement.lesson_card_id);
    if (card == by_id.end()) continue;
    const TimetableLessonCard& held = card->second;
    // try_emplace keeps the entry that is there, so for equal identities the placement with the
    // lowest id is the one refreshed.
    out.try_emplace(
        MergeIdentity{canonical(held.teacher_name), canonical(held.subject_name),
                      canonical(held.class_name.value_or("")), canonical(held.group_name.value_or("")),
                      placement.week_type, placement.day, placement.period,
                      placement.validity_start.value_or(""), placement.validity_end.value_or("")},
        CardEntry{held.id, placement.id, 0});
  }
  return out;
}

// What turning the rows into cards shares: the project, what the names and targets resolve to, and the
// cards made or refreshed so far by their identity.
struct CardImport {
  // The references point to locals of run_import, so this must not outlive that call. It is filled
  // by position there, so a new or moved field has to be matched in that initializer.
  Session& session;
  const TimetableWorkspace& project;
  const Value& school_year_value;
  const ResolvedNames& names;
  const ScheduleTargetLookups& lookups;
  const std::unordered_set<std::int64_t>& resolved_groups;
  const std::pair<std::string, std::string>& default_range;
  std::map<MergeIdentity, CardEntry> cards_by_identity;
  std::vector<PendingCard> pending;
  std::int64_t imported = 0;
};

// The row's target, which must exist and, for a group, have its classes settled.
const ScheduleTarget& row_target(const CardImport& run, const ExistingTimetableRow& row) {
  // An absent class or group is looked up as an empty text. The lookups must have been read after
  // the targets were reconciled, otherwise a target this import made would not be found.
  const ScheduleTarget* target =
      _resolve_schedule_target_cached(row.class_name.value_or(""), row.group_name.value_or(""), run.lookups);
  if (target == nullptr) throw TimetableError(std::string(import_messages::TARGET_NOT_CREATED));
  if (target->target_type != "class" && !run.resolved_groups.contains(target->id))
    throw TimetableError("A(z) " + target->kreta_name + " csoport osztálykapcsolata nincs feloldva.");
  return *target;
}

// The card's columns that a later row of the same identity refreshes: the school year and the resolved
// teacher, subject and room.
Assignments card_references(const CardImport& run, const ExistingTimetableRow& row) {
  const std::optional<std::int64_t> teacher_id =
      resolved_id(run.names, master_item_types::TEACHER, row.teacher);
  const std::optional<std::int64_t> subject_id =
      resolved_id(run.names, master_item_types::SUBJECT, row.subject);
  const std::optional<std::int64_t> room_id = resolved_id(run.names, master_item_types::ROOM, row.room_name);
  // The room's name is kept as the file writes it even when no active room matches; then only
  // `preferred_room_id` stays empty.
  return {{"school_year_workspace_id", run.school_year_value},
          {"teacher_id", optional_value(teacher_id)},
          {"subject_id", optional_value(subject_id)},
          {"preferred_room_id", optional_value(room_id)},
          {"preferred_room_name", optional_value(row.room_name)}};
}

// A row whose card this run made already or the merge found: only the references (and a found card's
// placement's room and validity) follow the row.
void refresh_card(CardImport& run, const CardEntry& entry, const Assignments& references,
                  const ExistingTimetableRow& row, const std::pair<std::string, std::string>& validity) {
  // A zero id means the card is still in `pending`, where `new_index` finds it; there is no
  // database row to update yet.
  if (entry.card_id == 0) {
    Assignments& card = run.pending[entry.new_index].card;
    // Each column is overwritten where it stands. new_card_row has already put all of them into
    // the card, and appending them again would list a column twice in the insert.
    for (const auto& [column, value] : references) {
      for (auto& [held_column, held_value] : card) {
        if (held_column == column) held_value = value;
      }
    }
    return;
  }
  run.session.update_row(table_of<TimetableLessonCard>(), entry.card_id, references);
  if (entry.placement_id != 0) {
    run.session.update_row(table_of<TimetablePlacement>(), entry.placement_id,
                           {{"school_year_workspace_id", run.school_year_value},
                            {"room_name", optional_value(row.room_name)},
                            {"validity_start", validity.first},
                            {"validity_end", validity.second}});
  }
}

// The columns of a new card for the row.
Assignments new_card_row(const CardImport& run, const ExistingTimetableRow& row, const ScheduleTarget& target,
                         const LegacyNames& legacy, const Assignments& references) {
  const std::int64_t project = run.project.id;
  // An A or B week lesson counts as half a lesson a week. A week A row gives 0.5 hours, 0.5
  // weight, "alternating_week" and assignment "A"; a row of neither week gives 1.0, 1.0, "weekly"
  // and "unassigned".
  const bool half = is_half_week(row.week_type);
  std::string week_assignment = "unassigned";
  if (row.week_type == week_types::WEEK_A) week_assignment = "A";
  if (row.week_type == week_types::WEEK_B) week_assignment = "B";
  // The random part of `series_id` makes each imported card a series of its own. `is_placed`
  // starts as false, and check_projection turns it on once the card has its placement and
  // projects.
  Assignments card = {{"workspace_id", project},
                      {"source_type", std::string(IMPORTED_CARD_SOURCE)},
                      {"card_index", std::int64_t{1}},
                      {"series_id", "existing-" + std::to_string(project) + "-" + random_uuid4_hex()},
                      {"teacher_name", row.teacher.value_or("")},
                      {"subject_name", row.subject.value_or("")},
                      {"schedule_target_id", target.id},
                      {"class_name", optional_value(legacy.class_name)},
                      {"group_name", optional_value(legacy.group_name)},
                      {"weekly_hours", half ? 0.5 : 1.0},
                      {"weekly_weight", half ? 0.5 : 1.0},
                      {"lesson_length", 1.0},
                      {"default_week_type", row.week_type},
                      {"frequency", std::string(half ? "alternating_week" : "weekly")},
                      {"week_assignment", week_assignment},
                      {"is_placed", false}};
  card.insert(card.end(), references.begin(), references.end());
  return card;
}

// One row of the effective snapshot: its card refreshed when one of its identity is held, else a new one.
void import_row_as_card(CardImport& run, const ExistingTimetableRow& row, std::size_t index) {
  const ScheduleTarget& target = row_target(run, row);
  // The class and group names come from the resolved target, not straight from the row, because
  // these are the names the card stores. The identity uses them as well, so a later merge finds
  // the card again even if the file spells the target differently.
  const LegacyNames legacy =
      _target_legacy_names_cached(target, optional_value(row.class_name), run.lookups.by_id);
  const std::pair<std::string, std::string> validity = _target_validity_for_row(run.default_range, row);
  const MergeIdentity identity{canonical(row.teacher.value_or("")),
                               canonical(row.subject.value_or("")),
                               canonical(legacy.class_name.value_or("")),
                               canonical(legacy.group_name.value_or("")),
                               row.week_type,
                               row.day.value_or(""),
                               row.period,
                               validity.first,
                               validity.second};
  const Assignments references = card_references(run, row);
  // Counted before the identity is looked up, so a row that refreshes a held card counts as
  // imported just like one that makes a new card.
  ++run.imported;
  if (const auto existing = run.cards_by_identity.find(identity); existing != run.cards_by_identity.end()) {
    refresh_card(run, existing->second, references, row, validity);
    return;
  }
  // The index has to be taken before the push below: with 3 cards pending the new one gets index
  // 3, its position after the push. Entering the identity here also lets a later row of the same
  // lesson refresh this card.
  run.cards_by_identity.emplace(identity, CardEntry{0, 0, run.pending.size()});
  run.pending.push_back({new_card_row(run, row, target, legacy, references), index, target.id, validity});
}

// The new cards and a placement for each, as their rows place them.
void insert_new_cards(const CardImport& run, const std::vector<ExistingTimetableRow>& rows) {
  std::vector<Assignments> card_rows;
  card_rows.reserve(run.pending.size());
  for (const PendingCard& card : run.pending) card_rows.push_back(card.card);
  // The cards go in first because each placement needs its card's id. The loop below pairs
  // `card_ids[i]` with `pending[i]`, so it relies on the ids coming back in the order of the rows
  // passed.
  const std::vector<std::int64_t> card_ids =
      run.session.insert_many(table_of<TimetableLessonCard>(), card_rows);
  std::vector<Assignments> placement_rows;
  placement_rows.reserve(run.pending.size());
  for (std::size_t i = 0; i < run.pending.size(); ++i) {
    const PendingCard& card = run.pending[i];
    const ExistingTimetableRow& row = rows[card.row];
    placement_rows.push_back({{"workspace_id", run.project.id},
                              {"school_year_workspace_id", run.school_year_value},
                              {"lesson_card_id", card_ids[i]},
                              {"schedule_target_id", card.target_id},
                              {"week_type", row.week_type},
                              {"day", row.day.value_or("")},
                              {"period", static_cast<std::int64_t>(row.period)},
                              {"room_name", optional_value(row.room_name)},
                              {"validity_start", card.validity.first},
                              {"validity_end", card.validity.second}});
  }
  run.session.insert_many(table_of<TimetablePlacement>(), placement_rows);
  run.session.flush();
}

// The batch's counts and status, and the project no longer waiting for a reimport.
void record_imported_batch(Session& session, ImportBatch& batch, const TimetableWorkspace& project,
                           const Value& school_year_value, std::int64_t read, std::int64_t imported) {
  // With 120 rows read and 100 imported, 20 are recorded as skipped. The counts are set on the
  // caller's batch as well as in its table row, so the two agree.
  batch.row_count = read;
  batch.imported_count = imported;
  batch.skipped_count = read - imported;
  batch.status = std::string(timetable_batch_statuses::IMPORTED);
  session.update_row(table_of<ImportBatch>(), batch.id,
                     {{"row_count", batch.row_count},
                      {"imported_count", batch.imported_count},
                      {"skipped_count", batch.skipped_count},
                      {"status", batch.status},
                      {"school_year_workspace_id", school_year_value}});
  session.update_row(table_of<TimetableWorkspace>(), project.id, {{"legacy_reimport_required", false}});
}

// The file's period range becomes the project's; its conflicts are computed anew and the grid opens on
// the day the import suggests.
void settle_imported_project(Session& session, std::int64_t project, const RowsToImport& rows) {
  // Both ends are set by the same rows, so testing the first is enough before the last is read.
  if (rows.first_period) {
    _set_workspace_setting_without_commit(session, project, timetable_settings::FIRST_PERIOD,
                                          std::to_string(*rows.first_period));
    _set_workspace_setting_without_commit(session, project, timetable_settings::LAST_PERIOD,
                                          std::to_string(*rows.last_period));
  }
  // Runs after the placements are stored and check_projection has written the placed flags, and
  // stays uncommitted like the rest of the import.
  regenerate_timetable_conflicts(session, project, Commit::no, false);
  _set_workspace_view_date_without_commit(session, project,
                                          timetable_recommended_import_view_date(session, project));
}

ImportBatch run_import(Session& session, const std::filesystem::path& path,
                       std::optional<std::int64_t> workspace_id, std::optional<std::int64_t> source_batch_id,
                       std::string_view strategy, Commit commit, const ExistingTimetableAnswers& answers) {
  const TimetableWorkspace project = resolve_project(session, workspace_id, NO_PROJECT_FOR_IMPORT_MESSAGE);
  // The project's own school year goes first; only a project without one takes the year found by
  // _academic_workspace_id. It may still be empty, and is then written as an empty value.
  const std::optional<std::int64_t> school_year = project.school_year_workspace_id
                                                      ? project.school_year_workspace_id
                                                      : _academic_workspace_id(session, project.id);
  const Value school_year_value = optional_value(school_year);
  // Only the exact text "merge" keeps the earlier imported cards. Any other strategy deletes them
  // in clear_for_reimport.
  const bool merge = strategy == "merge";

  const ExistingTimetableSource source = _parse_existing_timetable_source(path);
  // Includes the rows the parser could not use and those the user excluded, so the batch accounts
  // for the whole file and not just the kept rows.
  const auto row_total = static_cast<std::int64_t>(source.rows.size() + source.skipped_rows.size());
  const RowsToImport rows = rows_to_import(source, answers);
  const ExistingTimetableSnapshot snapshot =
      _existing_timetable_effective_snapshot(rows.kept, answers.snapshot_date);

  // A batch that already exists is continued, and its counts and status are overwritten at the
  // end. Otherwise one is created here, uncommitted, so it disappears with a refused import.
  ImportBatch batch = source_batch_id
                          ? reload_batch(session, *source_batch_id)
                          : _create_batch(session, path, EXISTING_TIMETABLE_KIND, row_total, source.headers,
                                          source.sheet_names, project.id, Commit::no);
  // Must come before the next two calls: settling the groups refuses a class or group the project
  // does not hold, and names can only resolve to master rows that exist.
  _reconcile_existing_timetable_reference_data(session, snapshot.rows, batch, project.id, strategy);
  settle_group_classes(session, snapshot.rows, project.id, answers);
  const ResolvedNames names = resolve_names(session, snapshot.rows, project.id, answers);
  clear_for_reimport(session, project.id, merge);

  // Read only now, after the group links are settled, because resolved_group_target_ids judges
  // each group by its state in these lookups. Lookups from before would leave newly settled groups
  // out, and row_target would refuse their rows.
  const ScheduleTargetLookups lookups = _schedule_target_lookups(session, project.id);
  const std::unordered_set<std::int64_t> resolved_groups =
      resolved_group_target_ids(session, project.id, lookups);
  const std::pair<std::string, std::string> default_range = default_validity_dates(session, project.id);
  CardImport run{session, project, school_year_value, names, lookups, resolved_groups, default_range};
  // Has to be filled before the rows are walked; otherwise a merge would make a new card for every
  // lesson the project already holds.
  if (merge) run.cards_by_identity = merged_cards_by_identity(session, project.id);
  for (std::size_t i = 0; i < snapshot.rows.size(); ++i) import_row_as_card(run, snapshot.rows[i], i);
  insert_new_cards(run, snapshot.rows);
  // Comes after the inserts so that the new cards are there to be judged.
  refuse_crowded_timetable(session, project.id);

  // Every row read that made no lesson is skipped, whatever the reason (unreadable, an event left out, a
  // state not chosen, a repeat), so the log's rows are its imported and skipped rows.
  record_imported_batch(session, batch, project, school_year_value, row_total, run.imported);
  check_projection(session, project, resolved_groups, default_range);
  settle_imported_project(session, project.id, rows);
  // With Commit::no the work is only flushed, and keeping it is left to the caller's own commit.
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
  return reload_batch(session, batch.id);
}

}  // namespace

// A group counts as settled in either of two ways: it has at least one class link, or it is
// recorded as having no class. A group with neither stays out, and row_target refuses any row that
// needs it.
std::unordered_set<std::int64_t> resolved_group_target_ids(Session& session, std::int64_t project,
                                                           const ScheduleTargetLookups& lookups) {
  std::unordered_set<std::int64_t> resolved;
  for (const auto& [target_id, links] : class_links_by_target(session, project)) {
    if (!links.empty()) resolved.insert(target_id);
  }
  for (const auto& [id, target] : lookups.by_id) {
    if (target.target_type != "class" && relationship_state(target) == RELATIONSHIP_NONE) resolved.insert(id);
  }
  return resolved;
}

ImportBatch import_existing_timetable(Session& session, const std::filesystem::path& path,
                                      std::optional<std::int64_t> workspace_id,
                                      std::optional<std::int64_t> source_batch_id, std::string_view strategy,
                                      Commit commit, const ExistingTimetableAnswers& answers) {
  // Declared before the work starts, so that a refusal thrown at any step of run_import leaves
  // through it and no half-made import stays in the session.
  RollbackOnFailure undo(session);
  return preserve_finding_regeneration(run_import)(session, path, workspace_id, source_batch_id, strategy,
                                                   commit, answers);
}

}  // namespace dorvas

namespace dorvas {

// Looks up again, by the names stored on each imported card, the target, teacher, subject and
// room, fits the placement's validity into the project's range, and sets `is_placed` from a new
// projection. Unlike the import, a card that fails does not stop the run but is listed with its
// reason. Each card ends up either repaired or unresolved: of 10 detected with 7 repaired, 3 are
// listed.
ImportedPlacementRepair repair_hidden_imported_placements(Session& session,
                                                          std::optional<std::int64_t> workspace_id,
                                                          Commit commit) {
  const std::optional<std::int64_t> project_id = _workspace_id(session, workspace_id);
  std::optional<TimetableWorkspace> project =
      project_id ? find_workspace(session, *project_id) : std::nullopt;
  if (!project) throw TimetableError(std::string(import_messages::NO_ACTIVE_PROJECT));
  const std::optional<std::int64_t> school_year = project->school_year_workspace_id
                                                      ? project->school_year_workspace_id
                                                      : _academic_workspace_id(session, project->id);
  const Value school_year_value = optional_value(school_year);

  std::vector<ImportedCard> cards = imported_cards_of(session, project->id);
  const ScheduleTargetLookups lookups = _schedule_target_lookups(session, project->id);
  const std::unordered_set<std::int64_t> resolved_groups =
      resolved_group_target_ids(session, project->id, lookups);
  const std::pair<std::string, std::string> range = default_validity_dates(session, project->id);
  // item type -> canonical name -> the first active row by id
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> masters;
  Query master_query(table_of<KretaMasterData>());
  master_query.where_eq("workspace_id", project->id).where_eq("active", true).order_by("id");
  // try_emplace keeps the row with the lowest id for a name held more than once. There are no user
  // answers here, so nothing is asked as resolve_names would.
  for (const KretaMasterData& row : timetable_tables::rows<KretaMasterData>(session, master_query))
    masters[row.item_type].try_emplace(canonical(row.name), row.id);
  const auto master_id = [&](std::string_view item_type, const std::optional<std::string>& name) {
    std::optional<std::int64_t> id;
    if (!name) return id;
    const auto of_type = masters.find(std::string(item_type));
    if (of_type == masters.end()) return id;
    if (const auto found = of_type->second.find(canonical(*name)); found != of_type->second.end())
      id = found->second;
    return id;
  };

  // Not const, as the loop below corrects the school year in these copies. `target_pointers`
  // refers to the same elements, so the projection sees each correction without another read.
  std::unordered_map<std::int64_t, ScheduleTarget> targets = project_targets(session, project->id);
  std::unordered_map<std::int64_t, const ScheduleTarget*> target_pointers;
  for (const auto& [id, target] : targets) target_pointers.emplace(id, &target);
  ProjectionInputs inputs;
  inputs.workspace = &*project;
  inputs.targets_by_id = &target_pointers;
  inputs.resolved_group_target_ids = &resolved_groups;
  inputs.target_validity_dates = range;

  const TableDef& cards_table = table_of<TimetableLessonCard>();
  const TableDef& placements_table = table_of<TimetablePlacement>();
  ImportedPlacementRepair result;
  result.detected = static_cast<std::int64_t>(cards.size());
  for (ImportedCard& entry : cards) {
    TimetableLessonCard& card = entry.card;
    const ScheduleTarget* resolved =
        _resolve_schedule_target_cached(card.class_name.value_or(""), card.group_name.value_or(""), lookups);
    // Without a placement or a target there is nothing to link, so the card is only reported and
    // hidden. The flag is written just when it was set, which spares an update for a card already
    // hidden.
    if (!entry.placement || resolved == nullptr) {
      result.unresolved.push_back({card.id, std::string(import_messages::REPAIR_UNRESOLVED)});
      if (card.is_placed) session.update_row(cards_table, card.id, {{"is_placed", false}});
      continue;
    }
    TimetablePlacement& placement = *entry.placement;
    // The lookups find the target, but the change goes to the copy in `targets`, which the
    // projection reads. That map holds every target of the project, active or not, so the id is
    // expected there; `at` throws if it is absent.
    ScheduleTarget& target = targets.at(resolved->id);
    // Because the copy is corrected too, the target is written once, at the first card that needs
    // it, and later cards of the same target pass over this.
    if (target.school_year_workspace_id != school_year) {
      target.school_year_workspace_id = school_year;
      session.update_row(table_of<ScheduleTarget>(), target.id,
                         {{"school_year_workspace_id", school_year_value}});
    }
    // The structs are changed before the projection because it is handed these and not the stored
    // rows. The updates below then write the same values, so the status fits what is stored.
    card.school_year_workspace_id = school_year;
    card.schedule_target_id = target.id;
    card.teacher_id = master_id(master_item_types::TEACHER, card.teacher_name);
    card.subject_id = master_id(master_item_types::SUBJECT, card.subject_name);
    // The room is looked up by the placement's room name, not by the card's preferred one. As with
    // teacher and subject, a name without an active master row empties the id.
    card.preferred_room_id = master_id(master_item_types::ROOM, placement.room_name);
    placement.school_year_workspace_id = school_year;
    placement.schedule_target_id = target.id;
    std::tie(placement.validity_start, placement.validity_end) =
        map_validity_into_target(range, placement.validity_start, placement.validity_end);
    const ProjectionStatus status =
        imported_placement_projection_status(session, card, &placement, project->id, inputs);
    // The links and dates are stored even when the card does not project; it then stays hidden but
    // keeps what could be resolved.
    session.update_row(cards_table, card.id,
                       {{"school_year_workspace_id", school_year_value},
                        {"schedule_target_id", target.id},
                        {"teacher_id", optional_value(card.teacher_id)},
                        {"subject_id", optional_value(card.subject_id)},
                        {"preferred_room_id", optional_value(card.preferred_room_id)},
                        {"is_placed", status.projectable}});
    session.update_row(placements_table, placement.id,
                       {{"school_year_workspace_id", school_year_value},
                        {"schedule_target_id", target.id},
                        {"validity_start", optional_value(placement.validity_start)},
                        {"validity_end", optional_value(placement.validity_end)}});
    if (status.projectable) {
      ++result.repaired;
    } else {
      result.unresolved.push_back({card.id, status.reason});
    }
  }
  // Waits until every card has its final links and flag, so the conflicts are computed once, from
  // the repaired state.
  regenerate_timetable_conflicts(session, project->id, Commit::no, false);
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
  return result;
}

}  // namespace dorvas
