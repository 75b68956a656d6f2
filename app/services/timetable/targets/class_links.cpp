/*
 * Derives which classes each schedule target belongs to and stores the result as link rows, next
 * to calls that read, add, confirm or remove single links. The rebuild loads the project's targets
 * and links, collects the wanted links in a LinkPlan, and lets write_plan bring the table into
 * line with it. Hand edits steer later rebuilds through what they leave behind: the relation type
 * and confirmed flag on the link row, and the removed class names in the group's payload. Each
 * public call works inside one resolved scope, which confines its queries.
 */
#include "app/services/timetable/targets/class_links.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/core/normalize.h"
#include "app/core/spaced_json.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/targets/hand_settings.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/targets/target_scope.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

// Stored in source_note. The name and grade notes are prefixes that the rebuild completes with the
// class mark or the grade. A changed wording reaches automatic links at the next rebuild, while
// hand-made links keep the note they were stored with.
constexpr std::string_view kOwnClassNote = "Az osztály saját órarendi célként kapcsolódik önmagához.";
constexpr std::string_view kParentNote = "A csoporthoz korábban elsődleges osztálykapcsolat tartozott.";
constexpr std::string_view kNameNote = "Név alapján felismert osztályjel: ";
constexpr std::string_view kKretaRowNote = "KRÉTA csoport export kapcsolódó osztály mezője alapján.";
constexpr std::string_view kGradeNote = "Név vagy exportadat alapján évfolyamhoz kapcsolva: ";
constexpr std::string_view kManualNote = "Felhasználó által kézzel létrehozott osztálykapcsolat.";

using Pair = std::pair<std::int64_t, std::int64_t>;  // (schedule_target_id, class_target_id)

Pair pair_of(const ScheduleTargetClassLink& link) { return {link.schedule_target_id, link.class_target_id}; }

bool is_manual(const ScheduleTargetClassLink& link) {
  return link.relation_type == link_relations::MANUALLY_ADDED;
}

// The values one rule gives a link; the ids and stamps are the row's.
struct LinkValues {
  std::string_view relation_type;
  std::string_view confidence;
  std::string source_type;
  std::string source_note;
  bool is_primary = false;
  bool is_confirmed = false;
};

// Leaves the id, scope, pair and stamps alone, so a copy of a stored row can be overwritten here
// and then compared with the original to find what changed.
void apply(ScheduleTargetClassLink& link, const LinkValues& values) {
  link.relation_type = std::string(values.relation_type);
  link.confidence = std::string(values.confidence);
  link.source_type = values.source_type;
  link.source_note = values.source_note;
  link.is_primary = values.is_primary;
  link.is_confirmed = values.is_confirmed;
}

// The links one rebuild makes, by pair, in the order first made. `_upsert_class_link` of the rebuild: a
// pair that has a hand-made link keeps it untouched; any other pair takes every value of its latest rule,
// except that a target whose hand-made link is its primary one gets no second primary link.
class LinkPlan {
 public:
  LinkPlan(std::set<Pair> manual_pairs, std::set<Pair> confirmed_pairs, std::set<std::int64_t> hand_primary)
      : manual_pairs_(std::move(manual_pairs)),
        confirmed_pairs_(std::move(confirmed_pairs)),
        hand_primary_(std::move(hand_primary)) {}

  void upsert(std::int64_t target_id, std::int64_t class_id, LinkValues values) {
    const Pair pair{target_id, class_id};
    // Recorded before the check for a hand-made pair, so has_links is true for the target even
    // when the plan itself gets no entry.
    linked_targets_.insert(target_id);
    if (manual_pairs_.contains(pair)) return;
    // The rebuild skips groups that have a hand-made link, so this matters for a class: if class 7
    // has a hand-made primary link to class 8, its link to itself is planned as not primary.
    if (hand_primary_.contains(target_id)) values.is_primary = false;
    // A confirmation the user gave to this automatic pair outlasts the rebuild.
    if (confirmed_pairs_.contains(pair)) values.is_confirmed = true;
    // The index stored for a new pair is the position the emplace_back below fills, so nothing may
    // be added to planned_ in between. A repeated pair keeps its position and has its values
    // replaced: a parent link whose class the group's name also marks ends as inferred_from_name.
    const auto [at, added] = index_.try_emplace(pair, planned_.size());
    if (added) {
      planned_.emplace_back(pair, std::move(values));
    } else {
      planned_[at->second].second = std::move(values);
    }
  }

  // A rule reached a class whose link the user removed: no link, but the group counts as placed, so the
  // weaker rules after it do not link it elsewhere instead.
  void decline(std::int64_t target_id) { linked_targets_.insert(target_id); }

  // True for a declined target as well, so it means that a rule has settled the target, not that a
  // planned link exists.
  bool has_links(std::int64_t target_id) const { return linked_targets_.contains(target_id); }
  const std::vector<std::pair<Pair, LinkValues>>& planned() const { return planned_; }

 private:
  std::set<Pair> manual_pairs_;
  std::set<Pair> confirmed_pairs_;
  std::set<std::int64_t> hand_primary_;
  std::vector<std::pair<Pair, LinkValues>> planned_;
  // Position in planned_ of each pair. It stays valid because entries are only appended or
  // overwritten, never erased.
  std::map<Pair, std::size_t> index_;
  std::set<std::int64_t> linked_targets_;
};

// Id order decides which of two automatic links for one pair write_plan meets first and therefore
// keeps: the one with the lower id.
std::vector<ScheduleTargetClassLink> links_in(Session& session, const target_scope::Scope& scope) {
  Query query(table_of<ScheduleTargetClassLink>());
  target_scope::confine(query, scope).order_by("id");
  return rows<ScheduleTargetClassLink>(session, query);
}

std::unordered_map<std::int64_t, KretaMasterData> master_rows_by_id(Session& session,
                                                                    const std::vector<std::int64_t>& ids) {
  // An id without a row is simply absent from the map, so the caller has to look it up with find.
  std::unordered_map<std::int64_t, KretaMasterData> out;
  for (KretaMasterData& row :
       rows_as_where_in<KretaMasterData>(session, Query(table_of<KretaMasterData>()), "id", ids))
    out.emplace(row.id, std::move(row));
  return out;
}

// The text of a picked cell, cleaned; empty when there is none.
std::string picked_text(const nlohmann::ordered_json& row,
                        std::initializer_list<std::string_view> candidates) {
  const std::optional<Value> cell = raw_pick(row, candidates);
  if (!cell) return {};
  return clean_text(*cell).value_or("");
}

// The grade a KRÉTA row's grade column names: its digits, or the text itself when it has none.
std::string grade_of_column(const std::string& text) {
  // "9. évfolyam" gives "9", the form in which grades are compared. Going byte by byte is sound
  // for UTF-8, since no byte of a multi-byte character falls in the range of the ASCII digits.
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? text : digits;
}

// Compares the stored automatic links with the plan, then deletes, updates and inserts. With
// stored links 10 for (4,1), 11 for (4,1) and 12 for (4,2), and a plan of (4,1) and (4,3), link 11
// goes as a duplicate and 12 as no longer planned, 10 is brought up to date and (4,3) is inserted.
// The map points into `existing`, which must stay unchanged until the end.
void write_plan(Session& session, const target_scope::Scope& scope, const LinkPlan& plan,
                const std::vector<ScheduleTargetClassLink>& existing) {
  const TableDef& links_table = table_of<ScheduleTargetClassLink>();
  std::map<Pair, const ScheduleTargetClassLink*> automatic;
  std::vector<std::int64_t> stale;
  for (const ScheduleTargetClassLink& link : existing) {
    // Hand-made links never enter the map, so they can be neither deleted nor overwritten below.
    if (is_manual(link)) continue;
    // Of two automatic links of one pair (from older data) the first stays; the other goes.
    if (!automatic.try_emplace(pair_of(link), &link).second) stale.push_back(link.id);
  }
  std::set<Pair> kept;
  for (const auto& [pair, values] : plan.planned()) kept.insert(pair);
  for (const auto& [pair, link] : automatic) {
    if (!kept.contains(pair)) stale.push_back(link->id);
  }
  std::sort(stale.begin(), stale.end());
  timetable_tables::delete_where_in(session, links_table, "id", stale);

  for (const auto& [pair, values] : plan.planned()) {
    if (const auto found = automatic.find(pair); found != automatic.end()) {
      // Starting from the stored row keeps its id and stamps, so only a difference in the rule's
      // values counts as a change.
      ScheduleTargetClassLink after = *found->second;
      apply(after, values);
      target_scope::write_changes(session, links_table, *found->second, after);
      continue;
    }
    ScheduleTargetClassLink link;
    link.school_year_workspace_id = scope.school_year;
    link.workspace_id = scope.project;
    link.schedule_target_id = pair.first;
    link.class_target_id = pair.second;
    apply(link, values);
    session.insert(links_table, to_insert_values(link));
  }
}

}  // namespace

// For each group the rules run from strong to weak: parent class, classes marked in the name,
// class named in the KRÉTA row, then grades. The first two both run; each of the last two runs
// only while the group is still unsettled. Nothing is written until every target has been through
// the rules.
void rebuild_schedule_target_class_links(Session& session, Commit commit,
                                         std::optional<std::int64_t> project_id) {
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  const std::vector<ScheduleTarget> targets = target_scope::all_targets_in(session, scope);
  const std::vector<ScheduleTargetClassLink> existing = links_in(session, scope);

  // These sets must be filled before any rule runs, because the plan consults them on each upsert.
  // Confirmed pairs hold automatic links only; a hand-made link is protected as a whole.
  std::set<Pair> manual_pairs, confirmed_pairs;
  std::set<std::int64_t> hand_linked, hand_primary;
  for (const ScheduleTargetClassLink& link : existing) {
    if (is_manual(link)) {
      manual_pairs.insert(pair_of(link));
      hand_linked.insert(link.schedule_target_id);
      // A card's editor makes the first class it saves primary, which need not be the target's own.
      if (link.is_primary) hand_primary.insert(link.schedule_target_id);
    } else if (link.is_confirmed) {
      confirmed_pairs.insert(pair_of(link));
    }
  }
  LinkPlan plan(std::move(manual_pairs), std::move(confirmed_pairs), std::move(hand_primary));

  const ActiveTargets active(target_scope::active_targets_in(session, scope));
  const std::vector<ScheduleTarget> classes = target_scope::classes_among(active.targets());
  std::map<ClassIdentity, std::int64_t> class_by_identity;
  std::map<std::string, std::vector<std::int64_t>> classes_by_grade;
  // Only active classes can be reached by name mark or grade. An identity leads to one class, the
  // last one in the list that has it, while a grade gathers all its classes.
  for (const ScheduleTarget& target : classes) {
    if (auto identity = _class_identity(target)) class_by_identity[std::move(*identity)] = target.id;
    if (auto grade = _class_grade(target)) classes_by_grade[std::move(*grade)].push_back(target.id);
  }

  for (const ScheduleTarget& target : classes) {
    plan.upsert(
        target.id, target.id,
        {link_relations::DIRECT_CLASS, "high", "schedule_targets", std::string(kOwnClassNote), true, true});
  }

  // Holds inactive targets too. It lets the parent rule pass over a parent id that names no target
  // in this project.
  std::set<std::int64_t> target_ids;
  std::vector<std::int64_t> source_ids;
  for (const ScheduleTarget& target : targets) {
    target_ids.insert(target.id);
    if (target.source_id && is_group_target_type(target.target_type)) source_ids.push_back(*target.source_id);
  }
  // Several groups may come from the same master row; sorting first lets unique drop the repeats,
  // so each id is asked for once.
  std::sort(source_ids.begin(), source_ids.end());
  source_ids.erase(std::unique(source_ids.begin(), source_ids.end()), source_ids.end());
  const std::unordered_map<std::int64_t, KretaMasterData> masters = master_rows_by_id(session, source_ids);
  static constexpr std::string_view kClassType[] = {"class"};

  // Classes by canonical KRÉTA name, inactive ones too (a parent may name one), for the removed links.
  std::unordered_map<std::string, std::vector<std::int64_t>> class_ids_by_name;
  for (const ScheduleTarget& target : targets) {
    if (target.target_type == CLASS_TARGET_TYPE)
      class_ids_by_name[canonical(target.kreta_name)].push_back(target.id);
  }

  for (const ScheduleTarget& group : targets) {
    // Skipping a group does more than leave it alone: with nothing planned for it, write_plan
    // deletes the automatic links it still has. The same goes for the states tested below.
    if (!is_group_target_type(group.target_type) || hand_linked.contains(group.id)) continue;
    const std::optional<std::string> state = relationship_state(group);
    // A group without a stored state holds nullopt, which equals neither value, so it goes on to
    // the rules.
    if (state == RELATIONSHIP_NONE || state == RELATIONSHIP_MANUAL) continue;
    std::set<std::int64_t> removed;
    // Removals are kept as class names, not ids, and compared in canonical form. When several
    // classes share the name, the removal covers all of them.
    for (const std::string& name : removed_class_links(group)) {
      if (const auto found = class_ids_by_name.find(canonical(name)); found != class_ids_by_name.end())
        removed.insert(found->second.begin(), found->second.end());
    }
    // The rules below add links through this rather than through the plan, so a removed class is
    // held back whichever rule reaches it.
    const auto offer = [&](std::int64_t class_id, LinkValues values) {
      if (removed.contains(class_id)) {
        plan.decline(group.id);
      } else {
        plan.upsert(group.id, class_id, std::move(values));
      }
    };

    // The parent may be inactive, since target_ids covers all targets. The link is primary but
    // unconfirmed; an earlier confirmation is put back by the plan.
    if (group.parent_class_id && target_ids.contains(*group.parent_class_id)) {
      offer(*group.parent_class_id,
            {link_relations::DIRECT_GROUP_PARENT, "high", group.source_type.value_or("schedule_targets"),
             std::string(kParentNote), true, false});
    }
    NameClasses named = _class_identities_from_name(group.kreta_name);
    // Counts the marks in the name, not the classes found. A name that marks two classes gives
    // "medium" even if only one of them exists.
    const std::string_view confidence = named.identities.size() == 1 ? "high" : "medium";
    for (const ClassIdentity& identity : named.identities) {
      const auto found = class_by_identity.find(identity);
      if (found == class_by_identity.end()) continue;
      // Primary only where the marked class is also the parent. With parent 5 and marks that lead
      // to classes 5 and 6, the link to 5 replaces the parent rule's link and stays primary, and
      // the one to 6 is not primary. Without a parent none of these links is primary.
      offer(found->second, {link_relations::INFERRED_FROM_NAME, confidence, "group_name",
                            std::string(kNameNote) + identity.number + "." + identity.letter,
                            group.parent_class_id == found->second, false});
    }
    // The KRÉTA row is consulted only when neither parent nor name settled the group, and a
    // declined link counts as settled.
    if (!plan.has_links(group.id) && group.source_id) {
      if (const auto master = masters.find(*group.source_id); master != masters.end()) {
        const nlohmann::ordered_json row = _master_raw_row(master->second);
        const std::string class_name = picked_text(row, {"Osztály", "Kapcsolódó osztály", "Osztály neve"});
        if (const ScheduleTarget* named_class = active.by_name(class_name, kClassType)) {
          offer(named_class->id,
                {link_relations::DIRECT_GROUP_PARENT, "high",
                 group.source_type.value_or("kreta_groups_export"), std::string(kKretaRowNote), true, false});
        }
        // The grade from the row joins those found in the name, so the last rule works from both
        // sources.
        const std::string grade = picked_text(row, {"Évfolyam", "Évfolyam neve"});
        if (!grade.empty()) named.grades.insert(grade_of_column(grade));
      }
    }
    // If the user removed the link of "9.A angol" to 9.A, the decline stops the group here;
    // otherwise a grade found for it could link it to every class of grade 9.
    if (plan.has_links(group.id)) continue;
    for (const std::string& grade : named.grades) {
      const auto found = classes_by_grade.find(grade);
      if (found == classes_by_grade.end()) continue;
      // A group known only by grade 9, with classes 9.A and 9.B active, gets two links of "medium"
      // confidence, neither of them primary.
      for (const std::int64_t class_id : found->second) {
        offer(class_id, {link_relations::INFERRED_FROM_GRADE, "medium", "group_name",
                         std::string(kGradeNote) + grade + ".", false, false});
      }
    }
  }

  write_plan(session, scope, plan, existing);
  if (commit == Commit::yes) session.commit();
}

std::vector<ScheduleTargetClassLink> class_links_for_target(Session& session, std::int64_t target_id,
                                                            std::optional<std::int64_t> project_id) {
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  Query query(table_of<ScheduleTargetClassLink>());
  target_scope::confine(query.where_eq("schedule_target_id", target_id), scope).order_by("id");
  return rows<ScheduleTargetClassLink>(session, query);
}

std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> class_links_by_target(
    Session& session, std::optional<std::int64_t> project_id) {
  return class_links_by_target(session, target_scope::resolve(session, project_id));
}

std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> class_links_by_target(
    Session& session, const target_scope::Scope& scope) {
  std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> out;
  // links_in returns id order and each link is appended, so every target's list is in id order as
  // well.
  for (ScheduleTargetClassLink& link : links_in(session, scope))
    out[link.schedule_target_id].push_back(std::move(link));
  return out;
}

std::vector<std::int64_t> class_visible_target_ids(Session& session, std::int64_t class_target_id,
                                                   std::optional<std::int64_t> project_id) {
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  if (!target_scope::find<ScheduleTarget>(session, class_target_id, scope)) return {};
  Query query(table_of<ScheduleTargetClassLink>());
  target_scope::confine(query.where_eq("class_target_id", class_target_id), scope)
      .select_columns({"schedule_target_id"});
  // The set drops repeats, should a target have two links to the class, and gives the ascending
  // order callers are promised.
  std::set<std::int64_t> ids;
  for (const Row& row : session.select(query)) ids.insert(std::get<std::int64_t>(row.at(0)));
  return {ids.begin(), ids.end()};
}

std::optional<ScheduleTargetClassLink> add_manual_class_link(Session& session, std::int64_t target_id,
                                                             std::int64_t class_target_id, Commit commit,
                                                             std::optional<std::int64_t> project_id) {
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  const std::optional<ScheduleTarget> target = target_scope::find<ScheduleTarget>(session, target_id, scope);
  const std::optional<ScheduleTarget> class_target =
      target_scope::find<ScheduleTarget>(session, class_target_id, scope);
  // Comes before the first write, so a refused call leaves both the payload and the links
  // untouched.
  if (!target || !class_target || class_target->target_type != "class") return std::nullopt;
  // Linked again by hand: no longer a removed link.
  if (may_hold_hand_settings(*target)) {
    nlohmann::ordered_json payload = _target_raw_payload(*target);
    // Reports whether the payload changed, so the target row is written only if it remembered a
    // removal of this class.
    if (clear_removed_class_link(payload, class_target->kreta_name)) {
      ScheduleTarget after = *target;
      after.raw_data_json = spaced_json(payload);
      target_scope::write_changes(session, table_of<ScheduleTarget>(), *target, after);
    }
  }

  const TableDef& links_table = table_of<ScheduleTargetClassLink>();
  Query query(links_table);
  target_scope::confine(
      query.where_eq("schedule_target_id", target_id).where_eq("class_target_id", class_target_id), scope)
      .order_by("id");
  const std::vector<ScheduleTargetClassLink> existing =
      rows<ScheduleTargetClassLink>(session, query.limit(1));
  // Not primary but confirmed. An automatic link turned by hand therefore loses its primary flag.
  const LinkValues manual{link_relations::MANUALLY_ADDED, "high", "user",
                          std::string(kManualNote),       false,  true};
  std::int64_t link_id = 0;
  if (!existing.empty()) {
    link_id = existing.front().id;
    // An existing hand-made link is returned as stored, including a primary flag set elsewhere.
    // Turning an automatic link has a wider effect: if a group had automatic links to 9.A and 9.B
    // and 9.A is added by hand, the next rebuild deletes the link to 9.B, because the group now
    // counts as hand-linked.
    if (!is_manual(existing.front())) {
      ScheduleTargetClassLink after = existing.front();
      apply(after, manual);
      target_scope::write_changes(session, links_table, existing.front(), after);
    }
  } else {
    ScheduleTargetClassLink link;
    link.school_year_workspace_id = scope.school_year;
    link.workspace_id = scope.project;
    link.schedule_target_id = target_id;
    link.class_target_id = class_target_id;
    apply(link, manual);
    link_id = session.insert(links_table, to_insert_values(link));
  }
  // Read back from the database rather than assembled here, so both branches return the row as it
  // is stored, with its id.
  std::optional<ScheduleTargetClassLink> out =
      target_scope::find<ScheduleTargetClassLink>(session, link_id, scope);
  if (commit == Commit::yes) session.commit();
  return out;
}

bool confirm_class_link(Session& session, std::int64_t link_id, std::optional<std::int64_t> project_id) {
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  const std::optional<ScheduleTargetClassLink> link =
      target_scope::find<ScheduleTargetClassLink>(session, link_id, scope);
  if (!link) return false;
  ScheduleTargetClassLink after = *link;
  // On an automatic link only this flag outlasts a rebuild that derives the pair again; the
  // confidence is then set anew from the rule.
  after.is_confirmed = true;
  if (after.confidence == "low") after.confidence = "medium";
  target_scope::write_changes(session, table_of<ScheduleTargetClassLink>(), *link, after);
  session.commit();
  return true;
}

bool remove_class_link(Session& session, std::int64_t link_id, std::optional<std::int64_t> project_id) {
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  const std::optional<ScheduleTargetClassLink> link =
      target_scope::find<ScheduleTargetClassLink>(session, link_id, scope);
  if (!link) return false;
  // The copy in `link` is still needed after the row is gone, for the two target ids looked up
  // below.
  session.delete_row(table_of<ScheduleTargetClassLink>(), link_id);
  // A group remembers the removal, so that the next rebuild does not make the link again. A class's link
  // to itself is not the user's to drop: the rebuild makes it again.
  const std::optional<ScheduleTarget> group =
      target_scope::find<ScheduleTarget>(session, link->schedule_target_id, scope);
  const std::optional<ScheduleTarget> klass =
      target_scope::find<ScheduleTarget>(session, link->class_target_id, scope);
  // Any link held by a class target is left out here, so removing a hand-made link from one class
  // to another is not remembered either.
  if (group && klass && group->target_type != CLASS_TARGET_TYPE) {
    nlohmann::ordered_json payload = _target_raw_payload(*group);
    if (add_removed_class_link(payload, klass->kreta_name)) {
      ScheduleTarget after = *group;
      after.raw_data_json = spaced_json(payload);
      target_scope::write_changes(session, table_of<ScheduleTarget>(), *group, after);
    }
  }
  // One commit covers the deletion and the remembered name. With the deletion alone stored, the
  // next rebuild could make the link again.
  session.commit();
  return true;
}

}  // namespace dorvas
