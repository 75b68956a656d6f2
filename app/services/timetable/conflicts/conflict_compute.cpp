#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/slot_index.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/bounded_json.h"
#include "app/core/spaced_json.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

namespace sev = conflict_severities;

std::string id_text(std::int64_t id) { return std::to_string(id); }

bool raw_state_is_none(const std::optional<std::string>& raw) {
  if (!raw) return false;
  const nlohmann::json parsed = parse_bounded_json(*raw, OnBadJson::discard);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto found = parsed.find("class_relationship_state");
  return found != parsed.end() && found->is_string() && found->get<std::string>() == "none";
}

// What a placement's stored week type means, worked out once per distinct text: a project has a handful
// of them, and canonicalising one is most of the cost of setting up a lesson.
struct WeekForm {
  std::string type;        // canonical
  std::string compared;    // _canonical_week_type(type), as the shared-lesson test compares it
  std::vector<int> weeks;  // interned week keys of `type`
  double weight = 0.0;     // _placement_weight(type)
};

// One placement of a project card with what every step asks of it, worked out once.
struct Lesson {
  const TimetablePlacement* placement = nullptr;
  const TimetableLessonCard* card = nullptr;
  const WeekForm* week = nullptr;
  ValidityInterval validity;
  std::optional<std::int64_t> target_id;  // the placement's, else the card's
  std::string room;                       // as stored, "" when missing
  int day = 0;                            // interned day text
  int teacher = 0;                        // interned name_key of the teacher
  int subject = 0;                        // interned name_key of the subject
  int target = 0;                         // interned target value of the pipe key
  int room_value = 0;                     // interned name_key of the room
  bool compared = true;                   // in a slot the computation compares
  bool paired = true;                     // compared with the others of its slot (else only they with it)
  bool students_paired = true;            // `paired`, for the student collisions
};

// Texts numbered in the order first seen, so slot and value keys compare as integers.
class Interner {
 public:
  int id(const std::string& text) {
    auto [it, inserted] = ids_.try_emplace(text, static_cast<int>(texts_.size()));
    if (inserted) texts_.push_back(text);
    return it->second;
  }
  const std::string& text(int id) const { return texts_[static_cast<std::size_t>(id)]; }

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> texts_;
};

// The members of the targets (of those in `only`, when given) as numbers, each target's sorted and
// distinct: a student is known by education id, else student id.
std::unordered_map<std::int64_t, std::vector<int>> target_members(
    const TimetableConflictSnapshot& snapshot, const std::unordered_set<std::int64_t>* only = nullptr) {
  Interner member_ids;
  std::unordered_map<std::int64_t, std::vector<int>> members;
  for (const TargetMembership& membership : snapshot.memberships) {
    if (only != nullptr && !only->contains(membership.schedule_target_id)) continue;
    std::string member;
    if (membership.education_id && !membership.education_id->empty()) {
      member = *membership.education_id;
    } else if (membership.student_id) {
      member = "student:" + id_text(*membership.student_id);
    } else {
      continue;
    }
    members[membership.schedule_target_id].push_back(member_ids.id(member));
  }
  for (auto& [target, list] : members) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return members;
}

// A slot (week key, day, period) with an optional value, as numbers.
struct ConflictSlotKey {
  int week = 0;
  int day = 0;
  std::int64_t period = 0;
  int value = 0;
  bool operator==(const ConflictSlotKey&) const = default;
};
struct SlotKeyHash {
  std::size_t operator()(const ConflictSlotKey& key) const noexcept {
    std::size_t h = static_cast<std::size_t>(key.period) * 1000003u;
    h ^= static_cast<std::size_t>(key.week) + 0x9e3779b9u + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(key.day) + 0x9e3779b9u + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(key.value) + 0x9e3779b9u + (h << 6) + (h >> 2);
    return h;
  }
};

bool overlap(const Lesson& left, const Lesson& right) {
  return left.validity.start < right.validity.end && right.validity.start < left.validity.end;
}

// Keys in the order first filed, each with its entries in filing order and where it was first filed (the
// placement and the position of the week among its weeks): that origin is the group's place in the
// order whatever other lessons the computation sees, which lets a focused computation's groups be merged
// into a whole one's.
template <class Entry>
class FilingMap {
 public:
  struct Group {
    ConflictSlotKey key;
    std::vector<Entry> entries;
    std::int64_t first_placement = 0;
    std::int64_t first_week = 0;
  };

  void file(const ConflictSlotKey& key, Entry entry, std::int64_t placement, std::size_t week) {
    auto [it, inserted] = index_.try_emplace(key, groups_.size());
    if (inserted) groups_.push_back({key, {}, placement, static_cast<std::int64_t>(week)});
    groups_[it->second].entries.push_back(std::move(entry));
  }
  const std::vector<Group>& groups() const { return groups_; }

 private:
  std::unordered_map<ConflictSlotKey, std::size_t, SlotKeyHash> index_;
  std::vector<Group> groups_;
};

struct CollisionKind {
  std::string_view type;
  std::string_view title;
  bool forgive_shared_lessons;
};

// The (day, period) slots a focused computation compares.
using FocusSlots = std::set<std::pair<std::string_view, std::int64_t>>;

// The units of work a focused computation redoes; a whole computation does every one. Rows of the
// steps that compare lessons sharing a slot belong to their slot, the others to their card, placement,
// assignment or parallel block.
struct Focus {
  FocusSlots slots;
  std::set<std::int64_t> cards;
  std::set<std::int64_t> placements;
  std::set<std::int64_t> assignments;
  std::set<std::int64_t> blocks;
  std::set<std::int64_t> block_targets;  // every target of `blocks`, whose lessons those compare
  // When given, the student collisions compare only the pairs with a lesson of these cards.
  const std::set<std::int64_t>* student_cards = nullptr;
};

// The sections of the rows, in their order.
enum Section : std::int64_t {
  CARD_CHECKS = 1,
  ROOM_CHECKS = 2,
  COLLISIONS = 3,
  WEEKLY_HOURS = 4,
  PARALLEL_BLOCKS = 5,
  SLOT_OVERLAPS = 6,  // student collisions, else class-view overlaps
};

template <class RowType>
bool ids_ascending(const std::vector<RowType>& rows) {
  return std::adjacent_find(rows.begin(), rows.end(),
                            [](const RowType& a, const RowType& b) { return a.id >= b.id; }) == rows.end();
}

class Computation {
 public:
  // With `focus`, only the units it names are worked out, from the lessons they need (see Focus).
  // `among`, with a focus: every placement the focus needs (more do no harm), in the snapshot's order,
  // so that the others are not walked. `paired`, for run_collisions only: the
  // cards whose lessons are compared; a pair of two other lessons gives no row.
  explicit Computation(const TimetableConflictSnapshot& snapshot, const Focus* focus = nullptr,
                       const std::vector<const TimetablePlacement*>* among = nullptr,
                       const std::vector<std::int64_t>* paired = nullptr)
      : s_(snapshot), focus_(focus), sorted_cards_(ids_ascending(snapshot.cards)) {
    if (!sorted_cards_) {
      for (const TimetableLessonCard& card : s_.cards) cards_.emplace(card.id, &card);
    }
    // Targets in ascending id are found by halving; only others are put in maps.
    sorted_targets_ = ids_ascending(s_.targets);
    for (const ScheduleTarget& target : s_.targets) {
      if (!sorted_targets_) all_targets_.emplace(target.id, &target);
      if (target.is_active) {
        if (!sorted_targets_) active_targets_.emplace(target.id, &target);
        active_order_.push_back(&target);
      }
    }
    lessons_.reserve(focus == nullptr ? s_.placements.size() : 0);
    std::vector<const TimetablePlacement*> every;
    if (among == nullptr) {
      every.reserve(s_.placements.size());
      for (const TimetablePlacement& placement : s_.placements) every.push_back(&placement);
      among = &every;
    }
    for (const TimetablePlacement* row : *among) {
      const TimetablePlacement& placement = *row;
      const TimetableLessonCard* card = card_of(placement.lesson_card_id);
      if (card == nullptr) continue;
      // Counted for the card checks, which a focus runs for its own cards alone.
      if (focus == nullptr || focus->cards.contains(card->id)) {
        CardPlacements& placed = placed_[card->id];
        placed.weight += week_form(placement.week_type).weight;
        ++placed.count;
        placed.last = placement.id;
      }
      const std::optional<std::int64_t> target_id =
          placement.schedule_target_id ? placement.schedule_target_id : card->schedule_target_id;
      bool compared = true;
      if (focus != nullptr) {
        compared = focus->slots.contains({std::string_view(placement.day), placement.period});
        const bool needed = compared || focus->placements.contains(placement.id) ||
                            (card->assignment_id && focus->assignments.contains(*card->assignment_id)) ||
                            (target_id && focus->block_targets.contains(*target_id));
        if (!needed) continue;
      }
      Lesson lesson;
      lesson.placement = &placement;
      lesson.card = card;
      lesson.compared = compared;
      lesson.paired =
          paired == nullptr || std::find(paired->begin(), paired->end(), card->id) != paired->end();
      lesson.students_paired = lesson.paired && (focus == nullptr || focus->student_cards == nullptr ||
                                                 focus->student_cards->contains(card->id));
      lesson.week = &week_form(placement.week_type);
      lesson.validity = validity(placement);
      lesson.target_id = target_id;
      lesson.room = placement.room_name.value_or("");
      lesson.day = texts_.id(placement.day);
      lesson.teacher = texts_.id(canon(lesson.card->teacher_name));
      lesson.subject = texts_.id(canon(lesson.card->subject_name));
      lesson.room_value = texts_.id(canon(lesson.room));
      lessons_.push_back(std::move(lesson));
      lessons_.back().target = texts_.id(target_value(lessons_.back()));
    }
  }

  // Every step, or with a focus the units it names.
  TimetableConflictResult run() {
    if (focus_ == nullptr) {
      for (const TimetableLessonCard& card : s_.cards) check_card(card);
    } else {
      for (const std::int64_t id : focus_->cards) {
        if (const TimetableLessonCard* card = card_of(id)) check_card(*card);
      }
    }
    for (const Lesson& lesson : lessons_) {
      if (focus_ == nullptr || focus_->placements.contains(lesson.placement->id)) check_room(lesson);
    }
    collisions();
    weekly_hours();
    parallel_blocks();
    if (!s_.memberships.empty()) {
      student_collisions();
    } else {
      class_view_overlaps();
    }
    return std::move(result_);
  }

  // Only the steps that compare lessons sharing a slot; every slot they look at is whole (focus slots).
  TimetableConflictResult run_collisions() {
    collisions();
    if (!s_.memberships.empty()) {
      student_collisions();
    } else {
      class_view_overlaps();
    }
    return std::move(result_);
  }

  // The targets' members to compare (target_members of every target) instead of working them out.
  void use_members(const std::unordered_map<std::int64_t, std::vector<int>>* members) { members_ = members; }

  // Where the student collisions' unit of each week of a compared slot begins: the placement first filed
  // there and the position of the week among its weeks, by (week, day, period).
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::pair<std::int64_t, std::int64_t>>
  student_slot_origins() const {
    std::map<std::tuple<std::string, std::string, std::int64_t>, std::pair<std::int64_t, std::int64_t>> out;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id || !lesson.compared) continue;
      for (std::size_t w = 0; w < lesson.week->weeks.size(); ++w)
        out.try_emplace({texts_.text(lesson.week->weeks[w]), lesson.placement->day, lesson.placement->period},
                        lesson.placement->id, static_cast<std::int64_t>(w));
    }
    return out;
  }

  // Where each row and finding of the last run stands (parallel to its rows and findings).
  std::vector<ConflictMemo::Place>& row_places() { return row_places_; }
  std::vector<ConflictMemo::Place>& finding_places() { return finding_places_; }

 private:
  void add(std::string_view severity, std::string_view type, std::string_view title, std::string description,
           std::optional<std::int64_t> card, std::optional<std::int64_t> placement,
           std::optional<std::string> key) {
    result_.conflicts.push_back(ConflictRow{std::string(severity), std::string(type), std::string(title),
                                            std::move(description), card, placement, std::move(key)});
    row_places_.push_back(place_);
    row_places_.back().order[4] = next_++;
  }

  // The unit the rows that follow belong to, and their place in the order: the section, up to three
  // keys, then the row's number within the unit.
  void begin_unit(Section section, std::int64_t unit, std::int64_t second = 0, std::int64_t third = 0) {
    place_ = ConflictMemo::Place{{section, unit, second, third, 0}, unit, {}, 0};
    next_ = 0;
  }
  void begin_slot_unit(Section section, std::int64_t first, std::int64_t second, std::int64_t third,
                       const Lesson& lesson) {
    place_ = ConflictMemo::Place{
        {section, first, second, third, 0}, 0, lesson.placement->day, lesson.placement->period};
    next_ = 0;
  }

  const TimetableLessonCard* card_of(std::int64_t id) const {
    if (!sorted_cards_) {
      const auto found = cards_.find(id);
      return found == cards_.end() ? nullptr : found->second;
    }
    const auto it =
        std::lower_bound(s_.cards.begin(), s_.cards.end(), id,
                         [](const TimetableLessonCard& card, std::int64_t v) { return card.id < v; });
    return it != s_.cards.end() && it->id == id ? &*it : nullptr;
  }

  const WeekForm& week_form(const std::string& stored) {
    auto [it, inserted] = week_forms_.try_emplace(stored);
    if (inserted) {
      WeekForm& form = it->second;
      form.type = _canonical_week_type(std::string_view(stored));
      form.compared = _canonical_week_type(std::string_view(form.type));
      for (const std::string_view week : _week_keys(form.type))
        form.weeks.push_back(texts_.id(std::string(week)));
      form.weight = _placement_weight(form.type);
    }
    return it->second;
  }

  // _parallel_shared_lesson_pair of two lessons, from the canonical names and week types worked out
  // for them (equal texts intern to equal numbers).
  bool shared_lesson_pair(const Lesson& a, const Lesson& b) const {
    const TimetableLessonCard& left = *a.card;
    const TimetableLessonCard& right = *b.card;
    if (!left.parallel_block_id || left.parallel_block_id != right.parallel_block_id) return false;
    if (left.id == right.id || left.schedule_target_id == right.schedule_target_id) return false;
    if (a.teacher == empty_text_) return false;
    if (left.teacher_id && right.teacher_id ? *left.teacher_id != *right.teacher_id : a.teacher != b.teacher)
      return false;
    if (b.teacher == empty_text_) return false;
    if (a.subject == empty_text_) return false;
    if (left.subject_id && right.subject_id ? *left.subject_id != *right.subject_id : a.subject != b.subject)
      return false;
    if (b.subject == empty_text_) return false;
    if (a.week->compared != b.week->compared) return false;
    if (left.frequency != right.frequency) return false;
    if (std::fabs(left.weekly_weight - right.weekly_weight) > 0.001) return false;
    if (std::fabs(left.lesson_length - right.lesson_length) > 0.001) return false;
    return a.room_value == b.room_value;
  }

  // name_key() of names that repeat across cards, worked out once each.
  const std::string& canon(const std::string& text) {
    auto [it, inserted] = canonical_.try_emplace(text);
    if (inserted) it->second = name_key(text);
    return it->second;
  }

  ValidityInterval validity(const TimetablePlacement& placement) {
    std::string key = placement.validity_start ? "1" + *placement.validity_start : "0";
    key += '\x1f';
    key += placement.validity_end ? "1" + *placement.validity_end : "0";
    auto [it, inserted] = validity_.try_emplace(std::move(key));
    if (inserted) it->second = _validity_interval(placement);
    return it->second;
  }

  std::string slot_text(const ConflictSlotKey& key) const {
    return texts_.text(key.week) + "|" + texts_.text(key.day) + "|" + std::to_string(key.period);
  }

  // The target of that id (any state), else none.
  const ScheduleTarget* any_target(std::int64_t id) const {
    if (!sorted_targets_) {
      const auto found = all_targets_.find(id);
      return found == all_targets_.end() ? nullptr : found->second;
    }
    const auto it =
        std::lower_bound(s_.targets.begin(), s_.targets.end(), id,
                         [](const ScheduleTarget& target, std::int64_t v) { return target.id < v; });
    return it != s_.targets.end() && it->id == id ? &*it : nullptr;
  }

  const ScheduleTarget* active_target(std::optional<std::int64_t> id) const {
    if (!id) return nullptr;
    if (!sorted_targets_) {
      const auto found = active_targets_.find(*id);
      return found == active_targets_.end() ? nullptr : found->second;
    }
    const ScheduleTarget* target = any_target(*id);
    return target != nullptr && target->is_active ? target : nullptr;
  }
  bool is_active_target(std::int64_t id) const { return active_target(id) != nullptr; }

  // A target's KRÉTA name (else its name), else the card's group or class name.
  std::string card_target_name(const TimetableLessonCard& card) const {
    std::string name = lesson_target_name(active_target(card.schedule_target_id));
    return name.empty() ? lesson_target_name(&card) : name;
  }

  // The name of a target by id (any state), else its id.
  std::string target_name_or_id(std::int64_t id) const {
    if (const ScheduleTarget* target = any_target(id)) {
      std::string name = lesson_target_name(target);
      if (!name.empty()) return name;
    }
    return id_text(id);
  }

  // What only the card checks read, worked out at the first: a computation of slots alone never needs it.
  void ready_card_checks() {
    if (card_checks_ready_) return;
    card_checks_ready_ = true;
    for (const ScheduleTarget* target : active_order_) {
      if (target->target_type != "class") continue;
      std::string name = name_key(target->kreta_name);
      if (!name.empty()) class_names_.push_back(std::move(name));
    }
    for (const ScheduleTargetClassLink& link : s_.links) linked_targets_.insert(link.schedule_target_id);
  }

  void check_card(const TimetableLessonCard& card) {
    ready_card_checks();
    begin_unit(CARD_CHECKS, card.id);
    check_duplicate_placement(card);
    if (!s_.master_sets.teachers.contains(canon(card.teacher_name))) {
      add(sev::CRITICAL, "unknown_teacher", "Ismeretlen tanár",
          "A tanár nincs a TTF-ből vagy a helyi tanártörzsből ismert tanárok között: " + card.teacher_name,
          card.id, std::nullopt, std::nullopt);
    }
    if (!s_.master_sets.subjects.contains(canon(card.subject_name))) {
      add(sev::CRITICAL, "unknown_subject", "Ismeretlen tantárgy",
          "A tantárgy nincs a KRÉTA tantárgy törzsben: " + card.subject_name, card.id, std::nullopt,
          std::nullopt);
    }
    const ScheduleTarget* target = active_target(card.schedule_target_id);
    if (target == nullptr) {
      const std::string name = lesson_target_name(&card);
      add(sev::CRITICAL, "missing_schedule_target", "Hiányzó órarendi cél",
          "Az órakártya nem kapcsolódik KRÉTA-ból importált osztályhoz vagy csoporthoz: " +
              (name.empty() ? card.subject_name : name) + ".",
          card.id, std::nullopt, std::nullopt);
      finding(timetable_finding_keys::MISSING_TARGET, name);
      return;
    }
    const std::string& kreta = canon(target->kreta_name);
    if (target->target_type == "class") {
      if (!s_.master_sets.classes.contains(kreta)) {
        non_exportable(card, "Az osztály nincs a KRÉTA osztálylistában: " + target->kreta_name, *target);
      }
      return;
    }
    if (!is_group_target_type(target->target_type)) {
      add(sev::CRITICAL, "non_exportable_schedule_target", "Nem exportálható órarendi cél",
          "Ismeretlen órarendi cél típus: " + target->kreta_name, card.id, std::nullopt, std::nullopt);
      return;
    }
    if (!s_.master_sets.groups.contains(kreta)) {
      non_exportable(card, "A csoport nincs a KRÉTA csoportlistában: " + target->kreta_name, *target);
    }
    if (target->is_technical) {
      add(sev::WARNING, "technical_target_scheduled", "Technikai csoport órarendben",
          "Technikai csoporthoz készült órakártya: " + target->kreta_name, card.id, std::nullopt,
          std::nullopt);
    }
    if (!linked_targets_.contains(target->id) && !raw_state_is_none(target->raw_data_json) &&
        std::any_of(class_names_.begin(), class_names_.end(),
                    [&](const std::string& name) { return kreta.find(name) != std::string::npos; })) {
      add(sev::WARNING, "target_parent_missing", "Csoport osztályhoz rendelhető lenne",
          "A csoport neve alapján osztályhoz köthető lenne, de nincs hozzárendelve: " + target->kreta_name,
          card.id, std::nullopt, id_text(target->id));
    }
  }

  // A card is one lesson of its weight (of its length, when longer): placed beyond that, the same lesson
  // stands in more slots of the week than it is held.
  void check_duplicate_placement(const TimetableLessonCard& card) {
    const auto found = placed_.find(card.id);
    if (found == placed_.end() || found->second.count < 2) return;
    const double weight = card.weekly_weight > 0 ? card.weekly_weight : 1.0;
    const double held = weight * (card.lesson_length > 1 ? card.lesson_length : 1.0);
    if (found->second.weight <= held + 0.01) return;
    add(sev::CRITICAL, "duplicate_placement", "Dupla elhelyezés",
        "Az órakártya többször van elhelyezve, mint ahány órát jelöl: " + side_text(card) + ", " +
            std::to_string(found->second.count) + " elhelyezés.",
        card.id, found->second.last, std::nullopt);
  }

  void non_exportable(const TimetableLessonCard& card, std::string description,
                      const ScheduleTarget& target) {
    add(sev::CRITICAL, "non_exportable_schedule_target", "Nem exportálható órarendi cél",
        std::move(description), card.id, std::nullopt, std::nullopt);
    finding(timetable_finding_keys::NON_EXPORTABLE_TARGET, target.kreta_name);
  }

  void finding(std::string_view key, std::string raw_value) {
    result_.findings.push_back(TimetableConflictFinding{std::string(key), std::move(raw_value)});
    finding_places_.push_back(place_);
    finding_places_.back().order[4] = next_++;
  }

  void check_room(const Lesson& lesson) {
    // `canon` may add to its cache.
    begin_unit(ROOM_CHECKS, lesson.placement->id);
    const std::string& room = lesson.room;
    const bool empty = std::all_of(room.begin(), room.end(), [](char c) { return c == ' ' || c == '\t'; });
    if (empty) {
      add(sev::CRITICAL, "missing_room", "Hiányzó helyiség", "Elhelyezett óránál kötelező a helyiség.",
          lesson.card->id, lesson.placement->id, std::nullopt);
    } else if (!s_.master_sets.rooms.contains(canon(room))) {
      add(sev::CRITICAL, "unknown_room", "Ismeretlen helyiség",
          "A helyiség nincs a KRÉTA terem törzsben: " + room, lesson.card->id, lesson.placement->id,
          std::nullopt);
    }
  }

  std::string target_value(const Lesson& lesson) {
    if (lesson.card->schedule_target_id) return id_text(*lesson.card->schedule_target_id);
    if (lesson.placement->schedule_target_id) return id_text(*lesson.placement->schedule_target_id);
    return canon(lesson_target_name(lesson.card));
  }

  std::string side_text(const TimetableLessonCard& card) const {
    return card.teacher_name + " - " + card.subject_name + " (" + card_target_name(card) + ")";
  }

  // Files every compared lesson under its teacher, target and room key of each of its weeks.
  void file_collisions(FilingMap<const Lesson*> (&kinds)[3]) const {
    for (const Lesson& lesson : lessons_) {
      if (!lesson.compared) continue;
      const bool has_room = !lesson.room.empty();
      const std::int64_t id = lesson.placement->id;
      for (std::size_t w = 0; w < lesson.week->weeks.size(); ++w) {
        const ConflictSlotKey slot{lesson.week->weeks[w], lesson.day, lesson.placement->period, 0};
        kinds[0].file(ConflictSlotKey{slot.week, slot.day, slot.period, lesson.teacher}, &lesson, id, w);
        kinds[1].file(ConflictSlotKey{slot.week, slot.day, slot.period, lesson.target}, &lesson, id, w);
        if (has_room)
          kinds[2].file(ConflictSlotKey{slot.week, slot.day, slot.period, lesson.room_value}, &lesson, id, w);
      }
    }
  }

 public:
  std::optional<std::string> crowded() {
    const auto refusal = [&](const Lesson& first, int week_key, const std::string& name,
                             std::string_view whom, std::size_t count) {
      const std::string week =
          first.week->weeks.size() == 1 ? " (" + texts_.text(week_key) + " hét)" : std::string();
      return "Túl zsúfolt órarend: " + first.placement->day + " " + std::to_string(first.placement->period) +
             ". órájában" + week + " a(z) " + name + " " + std::string(whom) + " " + std::to_string(count) +
             " órája van. Egy idősávban egy tanárnak, osztálynak, csoportnak vagy teremnek legfeljebb " +
             std::to_string(MAX_SLOT_LESSONS) +
             " órája lehet; ennyi óra egy iskola órarendjében sem fordul elő.";
    };
    FilingMap<const Lesson*> kinds[3];
    file_collisions(kinds);
    static constexpr std::string_view kWhom[3] = {"tanárnak", "osztálynak vagy csoportnak", "teremnek"};
    for (int kind = 0; kind < 3; ++kind) {
      for (const auto& group : kinds[kind].groups()) {
        if (group.entries.size() <= MAX_SLOT_LESSONS || group.key.value == empty_text_) continue;
        const Lesson& first = *group.entries.front();
        const std::string name = kind == 0   ? first.card->teacher_name
                                 : kind == 1 ? card_target_name(*first.card)
                                             : first.room;
        return refusal(first, group.key.week, name, kWhom[kind], group.entries.size());
      }
    }
    // A class with its linked groups: its students sit in one of those lessons at a time, and the class
    // view lists them all in each of its rows.
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> classes_of;
    for (const ScheduleTargetClassLink& link : s_.links) {
      if (link.schedule_target_id == link.class_target_id) continue;
      if (!is_active_target(link.schedule_target_id) || !is_active_target(link.class_target_id)) continue;
      classes_of[link.schedule_target_id].push_back(link.class_target_id);
      classes_of[link.class_target_id].push_back(link.class_target_id);
    }
    if (classes_of.empty()) return std::nullopt;
    FilingMap<const Lesson*> views;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id) continue;
      const auto found = classes_of.find(*lesson.target_id);
      if (found == classes_of.end()) continue;
      std::vector<std::int64_t> classes = found->second;
      std::sort(classes.begin(), classes.end());
      classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
      for (const std::int64_t view : classes) {
        for (std::size_t w = 0; w < lesson.week->weeks.size(); ++w)
          views.file(ConflictSlotKey{lesson.week->weeks[w], lesson.day, lesson.placement->period,
                                     texts_.id(id_text(view))},
                     &lesson, lesson.placement->id, w);
      }
    }
    for (const auto& group : views.groups()) {
      if (group.entries.size() <= MAX_SLOT_LESSONS) continue;
      const std::int64_t view = std::stoll(texts_.text(group.key.value));
      return refusal(*group.entries.front(), group.key.week, lesson_target_name(active_target(view)),
                     "osztálynak csoportjaival együtt", group.entries.size());
    }
    return std::nullopt;
  }

 private:
  // Two rows for each colliding pair of a key's lessons, as long as the key holds no more lessons than a
  // timetable can (MAX_SLOT_LESSONS, which the imports hold files to). A key beyond that, which only edits
  // on such a slot or data stored before the bound reach, gets one row per lesson instead, naming how
  // many others share the slot: its pairs would grow with the square of its lessons (a hundred lessons
  // in each slot of a week made over a million rows), one row each keeps the cost with the lessons.
  void collisions() {
    FilingMap<const Lesson*> kinds[3];
    const int empty = empty_text_;
    file_collisions(kinds);
    static constexpr CollisionKind kKinds[3] = {
        {"teacher_collision", "Tanári ütközés", true},
        {"target_collision", "Órarendi cél ütközés", false},
        {"room_collision", "Teremütközés", true},
    };
    for (int kind = 0; kind < 3; ++kind) {
      std::set<std::pair<std::int64_t, std::int64_t>> reported;
      std::unordered_set<std::int64_t> crowded_reported;  // placements with their one row of a crowded key
      for (const auto& group : kinds[kind].groups()) {
        const ConflictSlotKey& key = group.key;
        const std::vector<const Lesson*>& entries = group.entries;
        if (entries.size() < 2 || key.value == empty) continue;
        begin_slot_unit(COLLISIONS, kind, group.first_placement, group.first_week, *entries.front());
        if (entries.size() > MAX_SLOT_LESSONS) {
          const std::string others = std::to_string(entries.size() - 1);
          for (const Lesson* entry : entries) {
            if (!entry->paired || !crowded_reported.insert(entry->placement->id).second) continue;
            add(sev::CRITICAL, kKinds[kind].type, kKinds[kind].title,
                side_text(*entry->card) + "; és további " + others + " óra ugyanebben az idősávban",
                entry->card->id, entry->placement->id,
                slot_text(key) + "|" + texts_.text(key.value) + "|" + id_text(entry->placement->id));
          }
          continue;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
          for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Lesson& a = *entries[i];
            const Lesson& b = *entries[j];
            if ((!a.paired && !b.paired) || !overlap(a, b)) continue;
            if (kKinds[kind].forgive_shared_lessons && shared_lesson_pair(a, b)) continue;
            const Lesson& low = a.placement->id <= b.placement->id ? a : b;
            const Lesson& high = &low == &a ? b : a;
            if (!reported.emplace(low.placement->id, high.placement->id).second) continue;
            const std::string pipe_key = slot_text(key) + "|" + texts_.text(key.value) + "|" +
                                         id_text(low.placement->id) + "|" + id_text(high.placement->id);
            const std::string description = side_text(*low.card) + "; " + side_text(*high.card);
            for (const Lesson* side : {&low, &high}) {
              add(sev::CRITICAL, kKinds[kind].type, kKinds[kind].title, description, side->card->id,
                  side->placement->id, pipe_key);
            }
          }
        }
      }
    }
  }

  void weekly_hours() {
    std::unordered_map<std::int64_t, double> placed;
    for (const Lesson& lesson : lessons_) {
      if (lesson.card->assignment_id) placed[*lesson.card->assignment_id] += lesson.week->weight;
    }
    for (const TimetableTeachingAssignment& assignment : s_.assignments) {
      if (focus_ != nullptr && !focus_->assignments.contains(assignment.id)) continue;
      begin_unit(WEEKLY_HOURS, assignment.id);
      const auto found = placed.find(assignment.id);
      const double sum = found == placed.end() ? 0.0 : found->second;
      if (std::fabs(sum - assignment.weekly_hours) <= 0.01) continue;
      std::string name = lesson_target_name(active_target(assignment.schedule_target_id));
      if (name.empty()) name = lesson_target_name(&assignment);
      add(sev::CRITICAL, "weekly_hours_mismatch", "Heti óraszám eltérés",
          assignment.teacher_name + " - " + assignment.subject_name + " (" + name + "): TTF " +
              conflict_hours_text(assignment.weekly_hours) + " óra, elhelyezve " + conflict_hours_text(sum) +
              " óra.",
          std::nullopt, std::nullopt, id_text(assignment.id));
    }
  }

  void parallel_blocks() {
    if (s_.block_items.empty()) return;
    std::map<std::int64_t, std::vector<std::int64_t>> members;  // block id -> targets in item order
    for (const ParallelBlockItem& item : s_.block_items) {
      auto& list = members[item.parallel_block_id];
      if (std::find(list.begin(), list.end(), item.schedule_target_id) == list.end())
        list.push_back(item.schedule_target_id);
    }
    std::unordered_map<std::int64_t, std::set<std::tuple<int, int, std::int64_t>>> slots;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id) continue;
      for (const int week : lesson.week->weeks)
        slots[*lesson.target_id].emplace(week, lesson.day, lesson.placement->period);
    }
    std::unordered_map<std::int64_t, const ParallelBlock*> blocks;
    for (const ParallelBlock& block : s_.blocks) blocks.emplace(block.id, &block);
    for (const auto& [block_id, targets] : members) {
      if (focus_ != nullptr && !focus_->blocks.contains(block_id)) continue;
      begin_unit(PARALLEL_BLOCKS, block_id);
      std::vector<std::int64_t> compared;
      for (const std::int64_t target : targets) {
        const auto found = slots.find(target);
        if (found != slots.end() && !found->second.empty()) compared.push_back(target);
      }
      if (compared.size() < 2) continue;
      const auto& first = slots.at(compared.front());
      const bool differ = std::any_of(compared.begin() + 1, compared.end(),
                                      [&](std::int64_t target) { return slots.at(target) != first; });
      if (!differ) continue;
      std::string names;
      for (const std::int64_t target : compared) {
        if (!names.empty()) names += ", ";
        names += target_name_or_id(target);
      }
      const auto block = blocks.find(block_id);
      const std::string block_name = block == blocks.end() ? names : block->second->name;
      add(sev::WARNING, "parallel_block_time_mismatch", "Párhuzamos blokk eltérő idősávban",
          "Az azonos párhuzamos blokkba tartozó csoportok nem ugyanabban az idősávban vannak: " + block_name +
              ". Érintett csoportok: " + names + ".",
          std::nullopt, std::nullopt, id_text(block_id));
    }
  }

  // The key as spaced_json writes the object (members sorted by name), written directly: a school's
  // student collisions are a few thousand keys, and building each as a JSON tree was a sixth of the
  // computation.
  std::string json_key(const ConflictSlotKey& slot, std::vector<std::int64_t> cards,
                       std::vector<std::int64_t> placements,
                       std::optional<std::int64_t> class_target = std::nullopt) {
    std::sort(cards.begin(), cards.end());
    std::sort(placements.begin(), placements.end());
    const auto append_ids = [](std::string& out, const std::vector<std::int64_t>& ids) {
      out += '[';
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(ids[i]);
      }
      out += ']';
    };
    std::string key = "{\"card_ids\": ";
    append_ids(key, cards);
    if (class_target) key += ", \"class_target_id\": " + std::to_string(*class_target);
    key += ", \"day\": ";
    key += quoted(slot.day);
    key += ", \"period\": " + std::to_string(slot.period);
    key += ", \"placement_ids\": ";
    append_ids(key, placements);
    key += ", \"week\": ";
    key += quoted(slot.week);
    key += '}';
    return key;
  }

  // An interned text as a JSON string, as spaced_json writes it.
  const std::string& quoted(int text) {
    const auto index = static_cast<std::size_t>(text);
    if (quoted_.size() <= index) quoted_.resize(index + 1);
    std::optional<std::string>& known = quoted_[index];
    if (!known) known = spaced_json(nlohmann::json(texts_.text(text)));
    return *known;
  }

  void student_collisions() {
    std::unordered_map<std::int64_t, std::vector<int>> compared_members;
    if (members_ == nullptr) {
      std::unordered_set<std::int64_t> compared_targets;
      for (const Lesson& lesson : lessons_) {
        if (lesson.target_id && lesson.compared) compared_targets.insert(*lesson.target_id);
      }
      compared_members = target_members(s_, &compared_targets);
    }
    const std::unordered_map<std::int64_t, std::vector<int>>& members =
        members_ != nullptr ? *members_ : compared_members;
    FilingMap<const Lesson*> slots;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id || !lesson.compared) continue;
      for (std::size_t w = 0; w < lesson.week->weeks.size(); ++w)
        slots.file(ConflictSlotKey{lesson.week->weeks[w], lesson.day, lesson.placement->period, 0}, &lesson,
                   lesson.placement->id, w);
    }
    // Whether two targets share a member, worked out once per pair: targets numbered densely.
    std::unordered_map<std::int64_t, std::size_t> dense;
    std::vector<const std::vector<int>*> member_lists;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id || !lesson.compared || dense.contains(*lesson.target_id)) continue;
      dense.emplace(*lesson.target_id, member_lists.size());
      const auto found = members.find(*lesson.target_id);
      member_lists.push_back(found == members.end() ? nullptr : &found->second);
    }
    const std::size_t n = member_lists.size();
    std::vector<signed char> shared(n * n, -1);
    const auto share_member = [&](std::int64_t left, std::int64_t right) {
      const std::size_t a = dense.at(left), b = dense.at(right);
      signed char& known = shared[std::min(a, b) * n + std::max(a, b)];
      if (known >= 0) return known == 1;
      known = 0;
      const std::vector<int>* x = member_lists[a];
      const std::vector<int>* y = member_lists[b];
      if (x == nullptr || y == nullptr) return false;
      auto i = x->begin(), j = y->begin();
      while (i != x->end() && j != y->end()) {
        if (*i == *j) {
          known = 1;
          break;
        }
        if (*i < *j) {
          ++i;
        } else {
          ++j;
        }
      }
      return known == 1;
    };
    for (const auto& group : slots.groups()) {
      const ConflictSlotKey& slot = group.key;
      const std::vector<const Lesson*>& entries = group.entries;
      begin_slot_unit(SLOT_OVERLAPS, 0, group.first_placement, group.first_week, *entries.front());
      place_.week = texts_.text(slot.week);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
          const Lesson& left = *entries[i];
          const Lesson& right = *entries[j];
          if (!left.students_paired && !right.students_paired) continue;
          if (*left.target_id == *right.target_id || !overlap(left, right)) continue;
          if (!share_member(*left.target_id, *right.target_id)) continue;
          const std::string key =
              json_key(slot, {left.card->id, right.card->id}, {left.placement->id, right.placement->id});
          const std::string description =
              "Azonos tanuló két órarendi cél óráján szerepel ugyanabban az idősávban: " +
              target_name_or_id(*left.target_id) + " és " + target_name_or_id(*right.target_id) + ".";
          for (const Lesson* side : {&left, &right}) {
            add(sev::CRITICAL, "student_collision", "Tanulói ütközés", description, side->card->id,
                side->placement->id, key);
          }
        }
      }
    }
  }

  void class_view_overlaps() {
    // class target -> the other active targets linked to it
    std::map<std::int64_t, std::unordered_set<std::int64_t>> linked;
    for (const ScheduleTargetClassLink& link : s_.links) {
      if (link.schedule_target_id == link.class_target_id) continue;
      if (!is_active_target(link.schedule_target_id) || !is_active_target(link.class_target_id)) continue;
      linked[link.class_target_id].insert(link.schedule_target_id);
    }
    if (linked.empty()) return;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> lessons_of;  // target -> lesson positions
    for (std::size_t i = 0; i < lessons_.size(); ++i) {
      if (lessons_[i].target_id && lessons_[i].compared) lessons_of[*lessons_[i].target_id].push_back(i);
    }
    for (std::size_t view_index = 0; view_index < active_order_.size(); ++view_index) {
      const ScheduleTarget* view_class = active_order_[view_index];
      const auto found = linked.find(view_class->id);
      if (found == linked.end()) continue;
      std::vector<std::size_t> view;
      for (const std::int64_t target : found->second) {
        if (const auto own = lessons_of.find(target); own != lessons_of.end())
          view.insert(view.end(), own->second.begin(), own->second.end());
      }
      if (const auto own = lessons_of.find(view_class->id); own != lessons_of.end())
        view.insert(view.end(), own->second.begin(), own->second.end());
      std::sort(view.begin(), view.end());  // filing order is placement order
      FilingMap<const Lesson*> slots;
      for (const std::size_t position : view) {
        const Lesson& lesson = lessons_[position];
        for (std::size_t w = 0; w < lesson.week->weeks.size(); ++w)
          slots.file(ConflictSlotKey{lesson.week->weeks[w], lesson.day, lesson.placement->period, 0}, &lesson,
                     lesson.placement->id, w);
      }
      for (const auto& group : slots.groups()) {
        const ConflictSlotKey& slot = group.key;
        const std::vector<const Lesson*>& entries = group.entries;
        if (entries.size() < 2) continue;
        if (std::none_of(entries.begin(), entries.end(), [](const Lesson* entry) { return entry->paired; }))
          continue;
        const std::int64_t first_target = *entries.front()->target_id;
        const bool several_targets = std::any_of(entries.begin(), entries.end(), [&](const Lesson* entry) {
          return *entry->target_id != first_target;
        });
        if (!several_targets) continue;
        const std::optional<std::int64_t> block = entries.front()->card->parallel_block_id;
        const bool one_block = block && std::all_of(entries.begin(), entries.end(), [&](const Lesson* entry) {
                                 return entry->card->parallel_block_id == block;
                               });
        if (one_block) continue;
        begin_slot_unit(SLOT_OVERLAPS, static_cast<std::int64_t>(view_index) + 1, group.first_placement,
                        group.first_week, *entries.front());
        std::vector<std::int64_t> card_ids;
        std::vector<std::int64_t> placement_ids;
        std::string lessons;
        for (const Lesson* entry : entries) {
          card_ids.push_back(entry->card->id);
          placement_ids.push_back(entry->placement->id);
          if (!lessons.empty()) lessons += "; ";
          std::string name = lesson_target_name(active_target(entry->target_id));
          if (name.empty()) name = lesson_target_name(entry->card);
          lessons += entry->card->subject_name + " (" + name + ")";
        }
        const std::string key = json_key(slot, card_ids, placement_ids, view_class->id);
        const std::string description =
            "A(z) " + lesson_target_name(view_class) +
            " osztálynézetben több kapcsolt csoport órája ugyanarra az időpontra került. Tanulói "
            "csoporttagság-import nélkül nem dönthető el biztosan, hogy ez valódi ütközés-e. Érintett "
            "órák: " +
            lessons + ".";
        for (const Lesson* entry : entries) {
          add(sev::WARNING, "class_view_possible_student_overlap", "Lehetséges tanulói átfedés", description,
              entry->card->id, entry->placement->id, key);
        }
      }
    }
  }

  const TimetableConflictSnapshot& s_;
  const Focus* focus_;
  const std::unordered_map<std::int64_t, std::vector<int>>* members_ = nullptr;  // none: worked out
  bool sorted_cards_;            // cards in ascending id: found by halving, else through `cards_`
  bool sorted_targets_ = false;  // the same for targets, else through the two maps
  std::unordered_map<std::int64_t, const TimetableLessonCard*> cards_;
  std::unordered_map<std::int64_t, const ScheduleTarget*> all_targets_;
  std::unordered_map<std::int64_t, const ScheduleTarget*> active_targets_;
  std::vector<const ScheduleTarget*> active_order_;
  std::vector<std::string> class_names_;  // canonical, not empty, of the active class targets
  std::unordered_set<std::int64_t> linked_targets_;
  bool card_checks_ready_ = false;  // class_names_ and linked_targets_ are filled
  std::vector<Lesson> lessons_;
  struct CardPlacements {
    double weight = 0.0;    // the weights of its placements' week types
    std::size_t count = 0;  // its placements
    std::int64_t last = 0;  // its last placement
  };
  std::unordered_map<std::int64_t, CardPlacements>
      placed_;  // by card, of every placement (of a focus: its cards')
  Interner texts_;
  std::unordered_map<std::string, std::string> canonical_;
  std::unordered_map<std::string, ValidityInterval> validity_;
  std::unordered_map<std::string, WeekForm> week_forms_;
  std::vector<std::optional<std::string>> quoted_;  // by interned text
  int empty_text_ = texts_.id("");
  TimetableConflictResult result_;
  std::vector<ConflictMemo::Place> row_places_;
  std::vector<ConflictMemo::Place> finding_places_;
  ConflictMemo::Place place_;
  std::int64_t next_ = 0;
};

bool same_by_id_or_name(std::optional<std::int64_t> left_id, std::optional<std::int64_t> right_id,
                        const std::string& left_name, const std::string& right_name) {
  const std::string left = name_key(left_name);
  if (left.empty()) return false;
  if (left_id && right_id) return *left_id == *right_id;
  return left == name_key(right_name);
}

}  // namespace

bool _parallel_shared_lesson_pair(const TimetableLessonCard& left, const TimetableLessonCard& right,
                                  std::string_view left_week_type, std::string_view right_week_type,
                                  std::string_view left_room, std::string_view right_room) {
  if (!left.parallel_block_id || left.parallel_block_id != right.parallel_block_id) return false;
  if (left.id == right.id || left.schedule_target_id == right.schedule_target_id) return false;
  if (!same_by_id_or_name(left.teacher_id, right.teacher_id, left.teacher_name, right.teacher_name))
    return false;
  if (name_key(right.teacher_name).empty()) return false;
  if (!same_by_id_or_name(left.subject_id, right.subject_id, left.subject_name, right.subject_name))
    return false;
  if (name_key(right.subject_name).empty()) return false;
  if (_canonical_week_type(left_week_type) != _canonical_week_type(right_week_type)) return false;
  if (left.frequency != right.frequency) return false;
  if (std::fabs(left.weekly_weight - right.weekly_weight) > 0.001) return false;
  if (std::fabs(left.lesson_length - right.lesson_length) > 0.001) return false;
  return name_key(left_room) == name_key(right_room);
}

std::string conflict_hours_text(double hours) {
  if (std::isfinite(hours) && std::fabs(hours) < 1e15 && hours == std::floor(hours)) {
    return std::to_string(static_cast<std::int64_t>(hours));
  }
  return python_float_text(hours);
}

TimetableConflictResult compute_timetable_conflicts(const TimetableConflictSnapshot& snapshot) {
  return Computation(snapshot).run();
}

std::optional<std::string> crowded_slot_refusal(const TimetableConflictSnapshot& snapshot) {
  return Computation(snapshot).crowded();
}

namespace {

using MembersByTarget = std::unordered_map<std::int64_t, std::vector<int>>;

// Every target's members, kept with the slot index for the next edit's comparisons.
std::shared_ptr<const MembersByTarget> indexed_members(const TimetableConflictSnapshot& snapshot,
                                                       const SlotIndex& index) {
  if (!index.members || index.member_rows != snapshot.memberships.size()) {
    index.members = std::make_shared<const MembersByTarget>(target_members(snapshot));
    index.member_rows = snapshot.memberships.size();
  }
  return index.members;
}

bool share_a_member(const std::vector<int>& x, const std::vector<int>& y) {
  auto i = x.begin(), j = y.begin();
  while (i != x.end() && j != y.end()) {
    if (*i == *j) return true;
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// Of `among`, the lessons of the focus slots, those that a lesson of `card_ids` may be compared with to a
// row: its own, and those sharing its teacher, its target value or its room (by the keys the collisions
// file them under), whose target shares a student with its target, or, without memberships, whose target
// is in a class view with its target. Every other lesson of the slot gives a row only with another such,
// which the cards' collisions leave out; dropping it keeps the rows, their order and their texts, and
// the cost follows the lessons that meet the cards' instead of all the classes taught in the slot.
std::vector<const TimetablePlacement*> comparable_lessons(const TimetableConflictSnapshot& snapshot,
                                                          const SlotIndex& index,
                                                          const std::vector<const TimetablePlacement*>& among,
                                                          const std::vector<std::int64_t>& card_ids,
                                                          const MembersByTarget* members) {
  const auto card_of = [&](std::int64_t id) -> const TimetableLessonCard* {
    const auto it =
        std::lower_bound(snapshot.cards.begin(), snapshot.cards.end(), id,
                         [](const TimetableLessonCard& card, std::int64_t v) { return card.id < v; });
    if (it != snapshot.cards.end() && it->id == id) return &*it;
    const auto any = std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                  [&](const TimetableLessonCard& card) { return card.id == id; });
    return any == snapshot.cards.end() ? nullptr : &*any;
  };
  std::unordered_map<std::string_view, std::string> keys;
  const auto key_of = [&](std::string_view text) -> const std::string& {
    auto [it, inserted] = keys.try_emplace(text);
    if (inserted) it->second = name_key(text);
    return it->second;
  };
  // A lesson's keys are kept with the index: a slot holds a lesson of every class taught then, and an
  // edit changes a few of them.
  const auto keys_of = [&](const TimetablePlacement& placement, const TimetableLessonCard& card) {
    auto [at, inserted] = index.lesson_keys.try_emplace(placement.id);
    if (inserted) {
      at->second.teacher = key_of(card.teacher_name);
      at->second.room = key_of(placement.room_name.value_or(""));
      at->second.target = card.schedule_target_id        ? id_text(*card.schedule_target_id)
                          : placement.schedule_target_id ? id_text(*placement.schedule_target_id)
                                                         : key_of(lesson_target_name(&card));
    }
    return &at->second;
  };
  struct Facts {
    const TimetablePlacement* placement = nullptr;
    const TimetableLessonCard* card = nullptr;
    bool own = false;
    const LessonKeys* keys = nullptr;
  };
  std::vector<Facts> lessons;
  lessons.reserve(among.size());
  for (const TimetablePlacement* placement : among) {
    const TimetableLessonCard* card = card_of(placement->lesson_card_id);
    if (card == nullptr) continue;
    const bool own = std::find(card_ids.begin(), card_ids.end(), card->id) != card_ids.end();
    lessons.push_back({placement, card, own, keys_of(*placement, *card)});
  }
  const auto target_id = [](const Facts& lesson) {
    return lesson.placement->schedule_target_id ? lesson.placement->schedule_target_id
                                                : lesson.card->schedule_target_id;
  };
  std::unordered_set<std::string> teachers, targets, rooms;
  std::unordered_set<std::int64_t> own_targets;
  for (const Facts& lesson : lessons) {
    if (!lesson.own) continue;
    if (!lesson.keys->teacher.empty()) teachers.insert(lesson.keys->teacher);
    if (!lesson.keys->target.empty()) targets.insert(lesson.keys->target);
    if (!lesson.keys->room.empty()) rooms.insert(lesson.keys->room);
    if (const std::optional<std::int64_t> id = target_id(lesson)) own_targets.insert(*id);
  }
  // The targets whose lessons the student steps compare with the cards' own.
  std::unordered_set<std::int64_t> related;
  if (members != nullptr) {
    std::vector<const std::vector<int>*> own_members;
    for (const std::int64_t id : own_targets) {
      if (const auto found = members->find(id); found != members->end())
        own_members.push_back(&found->second);
    }
    for (const Facts& lesson : lessons) {
      const std::optional<std::int64_t> id = target_id(lesson);
      if (!id || related.contains(*id)) continue;
      const auto found = members->find(*id);
      if (found == members->end()) continue;
      for (const std::vector<int>* own : own_members) {
        if (share_a_member(*own, found->second)) {
          related.insert(*id);
          break;
        }
      }
    }
  } else if (!own_targets.empty()) {
    // A class view holds its class and the targets linked to it: every target in a view with one of the
    // cards' targets.
    std::unordered_set<std::int64_t> views(own_targets.begin(), own_targets.end());
    for (const ScheduleTargetClassLink& link : snapshot.links) {
      if (own_targets.contains(link.schedule_target_id)) views.insert(link.class_target_id);
    }
    related = views;
    for (const ScheduleTargetClassLink& link : snapshot.links) {
      if (views.contains(link.class_target_id)) related.insert(link.schedule_target_id);
    }
  }
  std::vector<const TimetablePlacement*> out;
  out.reserve(lessons.size());
  for (const Facts& lesson : lessons) {
    const std::optional<std::int64_t> id = target_id(lesson);
    const bool kept = lesson.own || (id && related.contains(*id)) ||
                      teachers.contains(lesson.keys->teacher) || rooms.contains(lesson.keys->room) ||
                      targets.contains(lesson.keys->target);
    if (kept) out.push_back(lesson.placement);
  }
  return out;
}

std::vector<ConflictRow> slot_collisions(const TimetableConflictSnapshot& snapshot,
                                         const std::vector<std::int64_t>& card_ids, bool of_cards_only) {
  Focus focus;
  for (const TimetablePlacement* placement : placements_of_cards(snapshot, card_ids))
    focus.slots.emplace(placement->day, placement->period);
  if (focus.slots.empty()) return {};
  const std::vector<std::int64_t>* paired = of_cards_only ? &card_ids : nullptr;
  if (current_slot_index(snapshot) == nullptr)
    return Computation(snapshot, &focus, nullptr, paired).run_collisions().conflicts;
  // The lessons of those slots alone, from the index, in the snapshot's order.
  std::vector<const TimetablePlacement*> among;
  for (const auto& [day, period] : focus.slots) {
    const std::vector<const TimetablePlacement*> there = placements_in_slot(snapshot, day, period);
    among.insert(among.end(), there.begin(), there.end());
  }
  std::sort(among.begin(), among.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  if (!of_cards_only) return Computation(snapshot, &focus, &among, paired).run_collisions().conflicts;
  std::shared_ptr<const MembersByTarget> members;
  if (!snapshot.memberships.empty()) members = indexed_members(snapshot, *current_slot_index(snapshot));
  const std::vector<const TimetablePlacement*> comparable =
      comparable_lessons(snapshot, *current_slot_index(snapshot), among, card_ids, members.get());
  Computation computation(snapshot, &focus, &comparable, paired);
  if (members) computation.use_members(members.get());
  return computation.run_collisions().conflicts;
}

}  // namespace

std::vector<ConflictRow> compute_slot_collisions(const TimetableConflictSnapshot& snapshot,
                                                 const std::vector<std::int64_t>& card_ids) {
  return slot_collisions(snapshot, card_ids, false);
}

std::vector<ConflictRow> compute_card_collisions(const TimetableConflictSnapshot& snapshot,
                                                 const std::vector<std::int64_t>& card_ids) {
  return slot_collisions(snapshot, card_ids, true);
}

namespace {

// The computation's rows and findings with their places, as a memo.
std::shared_ptr<ConflictMemo> memo_of(Computation& computation, const TimetableConflictResult& result,
                                      const TimetableConflictSnapshot& snapshot) {
  auto memo = std::make_shared<ConflictMemo>();
  memo->rows = result.conflicts;
  memo->row_places = std::move(computation.row_places());
  memo->group_keys.reserve(memo->rows.size());
  for (const ConflictRow& row : memo->rows)
    memo->group_keys.push_back(issue_group_key(row.conflict_type, row.related_key));
  memo->findings = result.findings;
  memo->finding_places = std::move(computation.finding_places());
  memo->cards = snapshot.cards.size();
  memo->placements = snapshot.placements.size();
  return memo;
}

// Whether a row of the memo belongs to a unit the focus works out again.
bool redone(const ConflictMemo::Place& place, const Focus& focus) {
  switch (place.order[0]) {
    case CARD_CHECKS:
      return focus.cards.contains(place.unit);
    case ROOM_CHECKS:
      return focus.placements.contains(place.unit);
    case WEEKLY_HOURS:
      return focus.assignments.contains(place.unit);
    case PARALLEL_BLOCKS:
      return focus.blocks.contains(place.unit);
    default:
      return focus.slots.contains({std::string_view(place.day), place.period});
  }
}

// The positions of the merged list: each either a kept entry of the memo (not redone) or a redone one,
// by place (both lists are in order). `redone_before` flags the entries of the memo that are redone.
struct MergedAt {
  bool redone;
  std::size_t index;
};
std::vector<MergedAt> merge_order(const std::vector<ConflictMemo::Place>& old_places,
                                  const std::vector<char>& redone_before,
                                  const std::vector<ConflictMemo::Place>& new_places) {
  std::vector<MergedAt> out;
  out.reserve(old_places.size() + new_places.size());
  std::size_t j = 0;
  for (std::size_t i = 0; i < old_places.size(); ++i) {
    if (redone_before[i]) continue;
    for (; j < new_places.size() && new_places[j].order < old_places[i].order; ++j) out.push_back({true, j});
    out.push_back({false, i});
  }
  for (; j < new_places.size(); ++j) out.push_back({true, j});
  return out;
}

std::vector<char> redone_flags(const std::vector<ConflictMemo::Place>& places, const Focus& focus) {
  // Most rows of the slot steps lie in periods the focus has no slot in: those are told apart by their
  // period alone, without comparing days.
  std::vector<std::int64_t> periods;
  for (const auto& slot : focus.slots) periods.push_back(slot.second);
  std::vector<char> out(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    const ConflictMemo::Place& place = places[i];
    const bool slot_step = place.order[0] == COLLISIONS || place.order[0] == SLOT_OVERLAPS;
    if (slot_step && std::find(periods.begin(), periods.end(), place.period) == periods.end()) continue;
    out[i] = redone(place, focus) ? 1 : 0;
  }
  return out;
}

// The merged list, its kept entries moved out of `kept` when it may be emptied (`take`), else copied.
template <class Entry>
std::vector<Entry> merged(const std::vector<MergedAt>& order, std::vector<Entry>& kept, bool take,
                          std::vector<Entry>& redone_entries) {
  std::vector<Entry> out;
  out.reserve(order.size());
  for (const MergedAt& at : order) {
    if (at.redone) {
      out.push_back(std::move(redone_entries[at.index]));
    } else if (take) {
      out.push_back(std::move(kept[at.index]));
    } else {
      out.push_back(kept[at.index]);
    }
  }
  return out;
}

// The diff of a merge: the kept rows stay; between two of them, the redone rows before and after that
// are equal are paired in order, and every other row before is replaced. Read before anything is moved.
void describe_merge(const std::vector<MergedAt>& order, const std::vector<ConflictRow>& before_rows,
                    const std::vector<char>& redone_before, const std::vector<ConflictRow>& redone_rows,
                    ConflictMemoChange& diff) {
  diff.rows_before = before_rows.size();
  diff.unchanged.clear();
  diff.replaced.clear();
  std::size_t old_next = 0;  // the first row before not yet passed
  std::vector<std::size_t> old_gap;
  std::vector<std::pair<std::size_t, std::size_t>> new_gap;  // (index after, index among the redone)
  // Pairs the redone rows of the gap below `old_end`, then passes the kept row there.
  const auto close_gap = [&](std::size_t old_end) {
    old_gap.clear();
    for (; old_next < old_end; ++old_next) {
      if (redone_before[old_next]) old_gap.push_back(old_next);
    }
    std::size_t from = 0;
    for (const auto& [after, redone_at] : new_gap) {
      for (std::size_t k = from; k < old_gap.size(); ++k) {
        if (before_rows[old_gap[k]] == redone_rows[redone_at]) {
          for (std::size_t skipped = from; skipped < k; ++skipped)
            diff.replaced.emplace_back(old_gap[skipped], ConflictRow{});
          diff.unchanged.emplace_back(old_gap[k], after);
          from = k + 1;
          break;
        }
      }
    }
    for (std::size_t skipped = from; skipped < old_gap.size(); ++skipped)
      diff.replaced.emplace_back(old_gap[skipped], ConflictRow{});
    new_gap.clear();
  };
  for (std::size_t after = 0; after < order.size(); ++after) {
    const MergedAt& at = order[after];
    if (at.redone) {
      new_gap.emplace_back(after, at.index);
      continue;
    }
    close_gap(at.index);
    diff.unchanged.emplace_back(at.index, after);
    old_next = at.index + 1;
  }
  close_gap(before_rows.size());
  for (auto& [index, row] : diff.replaced) row = before_rows[index];
}

bool memo_ready(const TimetableConflictSnapshot& snapshot) {
  return ids_ascending(snapshot.cards) && ids_ascending(snapshot.placements) &&
         ids_ascending(snapshot.assignments);
}

// Whether the memo's student collisions in the redone slots lie as the computation writes them: two rows
// per pair, the lower placement's first, numbered from 0 in their unit. Only then can the rows of the
// pairs a change leaves alone be told apart and kept.
bool student_pairs_intact(const ConflictMemo& memo, const std::vector<char>& redone) {
  for (std::size_t i = 0; i < memo.rows.size(); ++i) {
    if (!redone[i] || memo.row_places[i].order[0] != SLOT_OVERLAPS) continue;
    if (i + 1 >= memo.rows.size() || !redone[i + 1]) return false;
    const ConflictMemo::Place& low = memo.row_places[i];
    const ConflictMemo::Place& high = memo.row_places[i + 1];
    if (low.order[4] % 2 != 0 || high.order[4] != low.order[4] + 1 || low.week.empty()) return false;
    if (!std::equal(low.order.begin(), low.order.begin() + 4, high.order.begin()) || low.day != high.day ||
        low.period != high.period || low.week != high.week)
      return false;
    if (!memo.rows[i].placement_id || !memo.rows[i + 1].placement_id ||
        *memo.rows[i].placement_id >= *memo.rows[i + 1].placement_id)
      return false;
    ++i;
  }
  return true;
}

// The student collisions of the redone slots when the computation compared only the pairs with a lesson
// of `cards`: its rows of those pairs with the memo's rows of every other pair, whose two lessons are as
// they were and so are the rows, laid out as the whole computation lays them out. A unit begins where
// the first lesson of its slot and week now stands, and within it the pairs go by their placements.
// `redone` and `places` (the computation's rows and places) end with their student collisions, which
// are replaced; their group keys are not yet worked out.
void merge_student_pairs(const ConflictMemo& before, const std::vector<char>& rows_redone,
                         const std::set<std::int64_t>& cards,
                         const std::map<std::tuple<std::string, std::string, std::int64_t>,
                                        std::pair<std::int64_t, std::int64_t>>& origins,
                         std::vector<ConflictRow>& redone, std::vector<ConflictMemo::Place>& places) {
  // Each row by where it goes, sorted before any row is copied or moved.
  struct Side {
    std::array<std::int64_t, 3> unit{};  // the unit's keys after the section
    std::int64_t low = 0;
    std::int64_t high = 0;
    int side = 0;  // 0: the lower placement's row
    bool kept = false;
    std::size_t index = 0;  // in the memo's rows when kept, else in `redone`
  };
  std::vector<Side> sides;
  const auto origin_of = [&](const ConflictMemo::Place& place) {
    return origins.at({place.week, place.day, place.period});
  };
  const auto take_pair = [&](const ConflictMemo::Place& place, const ConflictRow& low_row,
                             const ConflictRow& high_row, bool kept, std::size_t index) {
    const auto [placement, week] = origin_of(place);
    const std::array<std::int64_t, 3> unit{place.order[1], placement, week};
    const std::int64_t low = low_row.placement_id.value_or(0);
    const std::int64_t high = high_row.placement_id.value_or(0);
    sides.push_back({unit, low, high, 0, kept, index});
    sides.push_back({unit, low, high, 1, kept, index + 1});
  };
  for (std::size_t i = 0; i < before.rows.size(); ++i) {
    if (!rows_redone[i] || before.row_places[i].order[0] != SLOT_OVERLAPS) continue;
    const auto changed = [&](const ConflictRow& row) {
      return !row.lesson_card_id || cards.contains(*row.lesson_card_id);
    };
    if (!changed(before.rows[i]) && !changed(before.rows[i + 1]))
      take_pair(before.row_places[i], before.rows[i], before.rows[i + 1], true, i);
    ++i;
  }
  std::size_t first = redone.size();
  while (first > 0 && places[first - 1].order[0] == SLOT_OVERLAPS) --first;
  for (std::size_t k = first; k + 1 < redone.size(); k += 2)
    take_pair(places[k], redone[k], redone[k + 1], false, k);
  std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
    return std::tie(a.unit, a.low, a.high, a.side) < std::tie(b.unit, b.low, b.high, b.side);
  });
  std::vector<ConflictRow> rows(std::make_move_iterator(redone.begin() + static_cast<std::ptrdiff_t>(first)),
                                std::make_move_iterator(redone.end()));
  std::vector<ConflictMemo::Place> row_places(
      std::make_move_iterator(places.begin() + static_cast<std::ptrdiff_t>(first)),
      std::make_move_iterator(places.end()));
  redone.resize(first);
  places.resize(first);
  for (std::size_t k = 0; k < sides.size(); ++k) {
    const Side& side = sides[k];
    if (side.kept) {
      redone.push_back(before.rows[side.index]);
      places.push_back(before.row_places[side.index]);
    } else {
      redone.push_back(std::move(rows[side.index - first]));
      places.push_back(std::move(row_places[side.index - first]));
    }
    ConflictMemo::Place& place = places.back();
    place.order[1] = side.unit[0];
    place.order[2] = side.unit[1];
    place.order[3] = side.unit[2];
    place.order[4] = k > 0 && sides[k - 1].unit == side.unit ? places[places.size() - 2].order[4] + 1 : 0;
  }
}

}  // namespace

KeptConflictResult compute_kept_timetable_conflicts(const TimetableConflictSnapshot& snapshot) {
  Computation computation(snapshot);
  const bool ready = memo_ready(snapshot);
  std::shared_ptr<const std::unordered_map<std::int64_t, std::vector<int>>> members;
  if (ready && !snapshot.memberships.empty()) {
    members =
        std::make_shared<const std::unordered_map<std::int64_t, std::vector<int>>>(target_members(snapshot));
    computation.use_members(members.get());
  }
  KeptConflictResult out;
  out.result = computation.run();
  if (ready) {
    std::shared_ptr<ConflictMemo> memo = memo_of(computation, out.result, snapshot);
    memo->members = std::move(members);
    out.memo = std::move(memo);
  }
  return out;
}

KeptConflictResult update_timetable_conflicts(const ConflictMemo& before,
                                              const TimetableConflictSnapshot& after,
                                              const ConflictChange& change) {
  KeptConflictResult out;
  out.memo = update_conflict_memo(before, after, change);
  if (!out.memo) return compute_kept_timetable_conflicts(after);
  out.result.conflicts = out.memo->rows;
  out.result.findings = out.memo->findings;
  return out;
}

namespace {

// update_conflict_memo over `before`; with `owned` (the same memo, held by nobody else) its entries are
// moved rather than copied.
std::shared_ptr<const ConflictMemo> update_memo(const ConflictMemo& before, ConflictMemo* owned,
                                                const TimetableConflictSnapshot& after,
                                                const ConflictChange& change, ConflictMemoChange* diff) {
  if (!memo_ready(after)) return nullptr;
  const auto card_after = [&](std::int64_t id) -> const TimetableLessonCard* {
    const auto it =
        std::lower_bound(after.cards.begin(), after.cards.end(), id,
                         [](const TimetableLessonCard& card, std::int64_t v) { return card.id < v; });
    return it != after.cards.end() && it->id == id ? &*it : nullptr;
  };
  const auto card_before = [&](std::int64_t id) -> const TimetableLessonCard* {
    for (const TimetableLessonCard& card : change.cards_before) {
      if (card.id == id) return &card;
    }
    return card_after(id);
  };
  Focus focus;
  focus.cards.insert(change.card_ids.begin(), change.card_ids.end());
  focus.placements.insert(change.placement_ids.begin(), change.placement_ids.end());
  std::set<std::int64_t> targets;
  // Everything a lesson takes part in, before the change and after it: its slot, its card's assignment
  // and its target's parallel blocks.
  const auto note = [&](const TimetablePlacement& placement, const TimetableLessonCard* card) {
    focus.slots.emplace(placement.day, placement.period);
    focus.cards.insert(placement.lesson_card_id);  // how often the card is placed
    if (card == nullptr) return;
    if (card->assignment_id) focus.assignments.insert(*card->assignment_id);
    const std::optional<std::int64_t> target =
        placement.schedule_target_id ? placement.schedule_target_id : card->schedule_target_id;
    if (target) targets.insert(*target);
  };
  for (const TimetablePlacement& placement : change.placements_before)
    note(placement, card_before(placement.lesson_card_id));
  const std::set<std::int64_t> changed_cards(change.card_ids.begin(), change.card_ids.end());
  const auto note_after = [&](const TimetablePlacement& placement) {
    const bool moved = focus.placements.contains(placement.id);
    // A placement left as it was, of a card left as it was, is the lesson it was: the rows of its slot,
    // its assignment's and its blocks' come from it as before. Only its card's checks are redone (how
    // often the card is placed), and those count every placement of the card whatever its slot, so a
    // move does not compare again every slot in which the moved lesson's card also stands.
    if (!moved && !changed_cards.contains(placement.lesson_card_id)) return;
    note(placement, card_after(placement.lesson_card_id));
    // A placement left as it was, of a card that changed: as it stood with the card before.
    if (!moved) note(placement, card_before(placement.lesson_card_id));
  };
  if (current_slot_index(after) != nullptr) {
    // The changed placements and every placement of a card noted, found by card and id rather than by
    // walking the project's; a card noted on the way brings its own placements in too.
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> pending(focus.cards.begin(), focus.cards.end());
    std::set<std::int64_t> cards_done;
    for (const std::int64_t id : focus.placements) {
      const auto it = std::lower_bound(
          after.placements.begin(), after.placements.end(), id,
          [](const TimetablePlacement& placement, std::int64_t v) { return placement.id < v; });
      if (it != after.placements.end() && it->id == id && seen.insert(id).second) {
        note_after(*it);
        pending.push_back(it->lesson_card_id);
      }
    }
    while (!pending.empty()) {
      const std::int64_t card = pending.back();
      pending.pop_back();
      if (!cards_done.insert(card).second) continue;
      for (const TimetablePlacement* placement : placements_of_cards(after, {card})) {
        if (!seen.insert(placement->id).second) continue;
        note_after(*placement);
      }
      for (const std::int64_t noted : focus.cards) {
        if (!cards_done.contains(noted)) pending.push_back(noted);
      }
    }
  } else {
    for (const TimetablePlacement& placement : after.placements) note_after(placement);
  }
  for (const std::int64_t id : change.card_ids) {
    for (const TimetableLessonCard* card : {card_before(id), card_after(id)}) {
      if (card != nullptr && card->assignment_id) focus.assignments.insert(*card->assignment_id);
    }
  }
  for (const ParallelBlockItem& item : after.block_items) {
    if (targets.contains(item.schedule_target_id)) focus.blocks.insert(item.parallel_block_id);
  }
  for (const ParallelBlockItem& item : after.block_items) {
    if (focus.blocks.contains(item.parallel_block_id)) focus.block_targets.insert(item.schedule_target_id);
  }

  // With the index, only the placements the focus can need are handed to the computation: those of its
  // slots and cards, the changed ones, and those of the assignments' cards and the blocks' targets.
  std::vector<const TimetablePlacement*> among;
  const bool indexed = current_slot_index(after) != nullptr;
  if (indexed) {
    std::vector<std::int64_t> cards(focus.cards.begin(), focus.cards.end());
    for (const TimetableLessonCard& card : after.cards) {
      if ((card.assignment_id && focus.assignments.contains(*card.assignment_id)) ||
          (card.schedule_target_id && focus.block_targets.contains(*card.schedule_target_id)))
        cards.push_back(card.id);
    }
    among = placements_of_cards(after, cards);
    for (const auto& [day, period] : focus.slots) {
      const std::vector<const TimetablePlacement*> there = placements_in_slot(after, day, period);
      among.insert(among.end(), there.begin(), there.end());
    }
    for (const std::int64_t id : focus.placements) {
      const auto it = std::lower_bound(
          after.placements.begin(), after.placements.end(), id,
          [](const TimetablePlacement& placement, std::int64_t v) { return placement.id < v; });
      if (it != after.placements.end() && it->id == id) among.push_back(&*it);
    }
    if (!focus.block_targets.empty()) {
      for (const TimetablePlacement& placement : after.placements) {
        if (placement.schedule_target_id && focus.block_targets.contains(*placement.schedule_target_id))
          among.push_back(&placement);
      }
    }
    std::sort(among.begin(), among.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    among.erase(std::unique(among.begin(), among.end()), among.end());
  }
  const std::vector<char> rows_redone = redone_flags(before.row_places, focus);
  // The student collisions between two lessons the change left alone stay as they were: only the pairs
  // with a lesson of a changed card are compared, which a slot's many lessons would otherwise make
  // grow with their square.
  std::set<std::int64_t> student_cards(change.card_ids.begin(), change.card_ids.end());
  for (const TimetablePlacement& placement : change.placements_before)
    student_cards.insert(placement.lesson_card_id);
  for (const std::int64_t id : change.placement_ids) {
    const auto it = std::lower_bound(
        after.placements.begin(), after.placements.end(), id,
        [](const TimetablePlacement& placement, std::int64_t v) { return placement.id < v; });
    if (it != after.placements.end() && it->id == id) student_cards.insert(it->lesson_card_id);
  }
  const bool students_kept =
      before.members && !after.memberships.empty() && student_pairs_intact(before, rows_redone);
  if (students_kept) focus.student_cards = &student_cards;
  Computation computation(after, &focus, indexed ? &among : nullptr);
  std::shared_ptr<const std::unordered_map<std::int64_t, std::vector<int>>> members = before.members;
  if (!members && !after.memberships.empty())
    members =
        std::make_shared<const std::unordered_map<std::int64_t, std::vector<int>>>(target_members(after));
  computation.use_members(members.get());
  TimetableConflictResult redone_result = computation.run();
  if (students_kept)
    merge_student_pairs(before, rows_redone, student_cards, computation.student_slot_origins(),
                        redone_result.conflicts, computation.row_places());
  // A group key follows from the row's type and related key alone, and working it out parses the key:
  // a redone row that a row of the redone units had before takes that row's.
  std::map<std::pair<std::string_view, std::string_view>, const std::optional<std::string>*> known_keys;
  for (std::size_t i = 0; i < before.rows.size(); ++i) {
    const ConflictRow& row = before.rows[i];
    if (row.related_key && rows_redone[i])
      known_keys.try_emplace({row.conflict_type, *row.related_key}, &before.group_keys[i]);
  }
  std::vector<std::optional<std::string>> redone_keys;
  redone_keys.reserve(redone_result.conflicts.size());
  for (const ConflictRow& row : redone_result.conflicts) {
    const auto known =
        row.related_key ? known_keys.find({row.conflict_type, *row.related_key}) : known_keys.end();
    redone_keys.push_back(known != known_keys.end() ? *known->second
                                                    : issue_group_key(row.conflict_type, row.related_key));
  }
  const std::vector<MergedAt> rows = merge_order(before.row_places, rows_redone, computation.row_places());
  const std::vector<char> findings_redone = redone_flags(before.finding_places, focus);
  const std::vector<MergedAt> findings =
      merge_order(before.finding_places, findings_redone, computation.finding_places());
  if (diff != nullptr) describe_merge(rows, before.rows, rows_redone, redone_result.conflicts, *diff);

  // Copies of the memo's entries unless it is handed over.
  ConflictMemo copy;
  ConflictMemo& source = owned != nullptr ? *owned : copy;
  if (owned == nullptr) {
    copy.rows = before.rows;
    copy.group_keys = before.group_keys;
    copy.row_places = before.row_places;
    copy.findings = before.findings;
    copy.finding_places = before.finding_places;
  }
  auto memo = std::make_shared<ConflictMemo>();
  memo->rows.reserve(rows.size());
  memo->group_keys.reserve(rows.size());
  memo->row_places.reserve(rows.size());
  std::vector<ConflictMemo::Place>& redone_places = computation.row_places();
  for (const MergedAt& at : rows) {
    if (at.redone) {
      memo->rows.push_back(std::move(redone_result.conflicts[at.index]));
      memo->group_keys.push_back(std::move(redone_keys[at.index]));
      memo->row_places.push_back(std::move(redone_places[at.index]));
    } else {
      memo->rows.push_back(std::move(source.rows[at.index]));
      memo->group_keys.push_back(std::move(source.group_keys[at.index]));
      memo->row_places.push_back(std::move(source.row_places[at.index]));
    }
  }
  memo->findings = merged(findings, source.findings, false, redone_result.findings);
  if (diff != nullptr) diff->findings_same = memo->findings == before.findings;
  memo->finding_places = merged(findings, source.finding_places, true, computation.finding_places());
  memo->cards = after.cards.size();
  memo->placements = after.placements.size();
  memo->members = std::move(members);
  return memo;
}

}  // namespace

std::shared_ptr<const ConflictMemo> update_conflict_memo(const ConflictMemo& before,
                                                         const TimetableConflictSnapshot& after,
                                                         const ConflictChange& change) {
  return update_memo(before, nullptr, after, change, nullptr);
}

std::shared_ptr<const ConflictMemo> update_conflict_memo(std::shared_ptr<const ConflictMemo>&& before,
                                                         const TimetableConflictSnapshot& after,
                                                         const ConflictChange& change,
                                                         ConflictMemoChange* diff) {
  if (!before) return nullptr;
  const std::shared_ptr<const ConflictMemo> held = std::move(before);
  // Made by this file as a ConflictMemo that is not const; no one else can see it change.
  ConflictMemo* owned = held.use_count() == 1 ? std::const_pointer_cast<ConflictMemo>(held).get() : nullptr;
  std::shared_ptr<const ConflictMemo> out = update_memo(*held, owned, after, change, diff);
  if (owned != nullptr) *owned = ConflictMemo{};
  return out;
}

}  // namespace dorvas
