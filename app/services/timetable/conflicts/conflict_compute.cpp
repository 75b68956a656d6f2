#include "app/services/timetable/conflicts/conflict_compute.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/bounded_json.h"
#include "app/core/spaced_json.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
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

// One placement of a project card with what every step asks of it, worked out once.
struct Lesson {
  const TimetablePlacement* placement = nullptr;
  const TimetableLessonCard* card = nullptr;
  std::string week_type;                    // canonical
  std::vector<std::string_view> week_keys;  // of week_type
  ValidityInterval validity;
  std::optional<std::int64_t> target_id;  // the placement's, else the card's
  std::string room;                       // as stored, "" when missing
  std::vector<int> weeks;                 // interned week keys
  int day = 0;                            // interned day text
  int teacher = 0;                        // interned canonical teacher name
  int target = 0;                         // interned target value of the pipe key
  int room_value = 0;                     // interned canonical room name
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

// Keys in the order first filed, each with its entries in filing order.
template <class Entry>
class FilingMap {
 public:
  void file(const ConflictSlotKey& key, Entry entry) {
    auto [it, inserted] = index_.try_emplace(key, groups_.size());
    if (inserted) groups_.push_back({key, {}});
    groups_[it->second].second.push_back(std::move(entry));
  }
  const std::vector<std::pair<ConflictSlotKey, std::vector<Entry>>>& groups() const { return groups_; }

 private:
  std::unordered_map<ConflictSlotKey, std::size_t, SlotKeyHash> index_;
  std::vector<std::pair<ConflictSlotKey, std::vector<Entry>>> groups_;
};

struct CollisionKind {
  std::string_view type;
  std::string_view title;
  bool forgive_shared_lessons;
};

// The (day, period) slots a focused computation keeps: those of the given cards' placements.
using FocusSlots = std::set<std::pair<std::string_view, std::int64_t>>;

class Computation {
 public:
  // With `focus`, only the placements in those slots become lessons (see compute_slot_collisions).
  explicit Computation(const TimetableConflictSnapshot& snapshot, const FocusSlots* focus = nullptr)
      : s_(snapshot) {
    for (const TimetableLessonCard& card : s_.cards) cards_.emplace(card.id, &card);
    for (const ScheduleTarget& target : s_.targets) {
      all_targets_.emplace(target.id, &target);
      if (target.is_active) {
        active_targets_.emplace(target.id, &target);
        active_order_.push_back(&target);
        if (target.target_type == "class") {
          const std::string name = canonical(target.kreta_name);
          if (!name.empty()) class_names_.push_back(name);
        }
      }
    }
    for (const ScheduleTargetClassLink& link : s_.links) linked_targets_.insert(link.schedule_target_id);
    lessons_.reserve(s_.placements.size());
    for (const TimetablePlacement& placement : s_.placements) {
      if (focus != nullptr && !focus->contains({std::string_view(placement.day), placement.period})) continue;
      const auto card = cards_.find(placement.lesson_card_id);
      if (card == cards_.end()) continue;
      Lesson lesson;
      lesson.placement = &placement;
      lesson.card = card->second;
      lesson.week_type = _canonical_week_type(std::string_view(placement.week_type));
      lesson.week_keys = _week_keys(lesson.week_type);
      for (const std::string_view week : lesson.week_keys)
        lesson.weeks.push_back(texts_.id(std::string(week)));
      lesson.validity = validity(placement);
      lesson.target_id =
          placement.schedule_target_id ? placement.schedule_target_id : card->second->schedule_target_id;
      lesson.room = placement.room_name.value_or("");
      lesson.day = texts_.id(placement.day);
      lesson.teacher = texts_.id(canon(lesson.card->teacher_name));
      lesson.room_value = texts_.id(canon(lesson.room));
      lessons_.push_back(std::move(lesson));
      lessons_.back().target = texts_.id(target_value(lessons_.back()));
    }
  }

  TimetableConflictResult run() {
    for (const TimetableLessonCard& card : s_.cards) check_card(card);
    for (const Lesson& lesson : lessons_) check_room(lesson);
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

 private:
  void add(std::string_view severity, std::string_view type, std::string_view title, std::string description,
           std::optional<std::int64_t> card, std::optional<std::int64_t> placement,
           std::optional<std::string> key) {
    result_.conflicts.push_back(ConflictRow{std::string(severity), std::string(type), std::string(title),
                                            std::move(description), card, placement, std::move(key)});
  }

  // canonical() of names that repeat across cards, worked out once each.
  const std::string& canon(const std::string& text) {
    auto [it, inserted] = canonical_.try_emplace(text);
    if (inserted) it->second = canonical(text);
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

  const ScheduleTarget* active_target(std::optional<std::int64_t> id) const {
    if (!id) return nullptr;
    const auto found = active_targets_.find(*id);
    return found == active_targets_.end() ? nullptr : found->second;
  }

  // A target's KRÉTA name (else its name), else the card's group or class name.
  std::string card_target_name(const TimetableLessonCard& card) const {
    std::string name = lesson_target_name(active_target(card.schedule_target_id));
    return name.empty() ? lesson_target_name(&card) : name;
  }

  // The name of a target by id (any state), else its id.
  std::string target_name_or_id(std::int64_t id) const {
    const auto found = all_targets_.find(id);
    if (found != all_targets_.end()) {
      std::string name = lesson_target_name(found->second);
      if (!name.empty()) return name;
    }
    return id_text(id);
  }

  void check_card(const TimetableLessonCard& card) {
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

  void non_exportable(const TimetableLessonCard& card, std::string description,
                      const ScheduleTarget& target) {
    add(sev::CRITICAL, "non_exportable_schedule_target", "Nem exportálható órarendi cél",
        std::move(description), card.id, std::nullopt, std::nullopt);
    finding(timetable_finding_keys::NON_EXPORTABLE_TARGET, target.kreta_name);
  }

  void finding(std::string_view key, std::string raw_value) {
    result_.findings.push_back(TimetableConflictFinding{std::string(key), std::move(raw_value)});
  }

  void check_room(const Lesson& lesson) {
    // `canon` may add to its cache.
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

  void collisions() {
    FilingMap<const Lesson*> kinds[3];
    const int empty = texts_.id("");
    for (const Lesson& lesson : lessons_) {
      const bool has_room = !lesson.room.empty();
      for (const int week : lesson.weeks) {
        const ConflictSlotKey slot{week, lesson.day, lesson.placement->period, 0};
        kinds[0].file(ConflictSlotKey{slot.week, slot.day, slot.period, lesson.teacher}, &lesson);
        kinds[1].file(ConflictSlotKey{slot.week, slot.day, slot.period, lesson.target}, &lesson);
        if (has_room)
          kinds[2].file(ConflictSlotKey{slot.week, slot.day, slot.period, lesson.room_value}, &lesson);
      }
    }
    static constexpr CollisionKind kKinds[3] = {
        {"teacher_collision", "Tanári ütközés", true},
        {"target_collision", "Órarendi cél ütközés", false},
        {"room_collision", "Teremütközés", true},
    };
    for (int kind = 0; kind < 3; ++kind) {
      std::set<std::pair<std::int64_t, std::int64_t>> reported;
      for (const auto& [key, entries] : kinds[kind].groups()) {
        if (entries.size() < 2 || key.value == empty) continue;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Lesson& a = *entries[i];
            const Lesson& b = *entries[j];
            if (!overlap(a, b)) continue;
            if (kKinds[kind].forgive_shared_lessons &&
                _parallel_shared_lesson_pair(*a.card, *b.card, a.week_type, b.week_type, a.room, b.room))
              continue;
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
      if (lesson.card->assignment_id)
        placed[*lesson.card->assignment_id] += _placement_weight(lesson.week_type);
    }
    for (const TimetableTeachingAssignment& assignment : s_.assignments) {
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
      for (const int week : lesson.weeks)
        slots[*lesson.target_id].emplace(week, lesson.day, lesson.placement->period);
    }
    std::unordered_map<std::int64_t, const ParallelBlock*> blocks;
    for (const ParallelBlock& block : s_.blocks) blocks.emplace(block.id, &block);
    for (const auto& [block_id, targets] : members) {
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

  std::string json_key(const ConflictSlotKey& slot, std::vector<std::int64_t> cards,
                       std::vector<std::int64_t> placements,
                       std::optional<std::int64_t> class_target = std::nullopt) const {
    std::sort(cards.begin(), cards.end());
    std::sort(placements.begin(), placements.end());
    nlohmann::json key = nlohmann::json::object();
    key["card_ids"] = cards;
    key["day"] = texts_.text(slot.day);
    key["period"] = slot.period;
    key["placement_ids"] = placements;
    key["week"] = texts_.text(slot.week);
    if (class_target) key["class_target_id"] = *class_target;
    return spaced_json(key);
  }

  void student_collisions() {
    // Members as numbers, each target's sorted and distinct.
    Interner member_ids;
    std::unordered_map<std::int64_t, std::vector<int>> members;
    for (const TargetMembership& membership : s_.memberships) {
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
    FilingMap<const Lesson*> slots;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id) continue;
      for (const int week : lesson.weeks)
        slots.file(ConflictSlotKey{week, lesson.day, lesson.placement->period, 0}, &lesson);
    }
    // Whether two targets share a member, worked out once per pair: targets numbered densely.
    std::unordered_map<std::int64_t, std::size_t> dense;
    std::vector<const std::vector<int>*> member_lists;
    for (const Lesson& lesson : lessons_) {
      if (!lesson.target_id || dense.contains(*lesson.target_id)) continue;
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
    for (const auto& [slot, entries] : slots.groups()) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
          const Lesson& left = *entries[i];
          const Lesson& right = *entries[j];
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
      if (!active_targets_.contains(link.schedule_target_id) ||
          !active_targets_.contains(link.class_target_id))
        continue;
      linked[link.class_target_id].insert(link.schedule_target_id);
    }
    if (linked.empty()) return;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> lessons_of;  // target -> lesson positions
    for (std::size_t i = 0; i < lessons_.size(); ++i) {
      if (lessons_[i].target_id) lessons_of[*lessons_[i].target_id].push_back(i);
    }
    for (const ScheduleTarget* view_class : active_order_) {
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
        for (const int week : lesson.weeks)
          slots.file(ConflictSlotKey{week, lesson.day, lesson.placement->period, 0}, &lesson);
      }
      for (const auto& [slot, entries] : slots.groups()) {
        if (entries.size() < 2) continue;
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
  std::unordered_map<std::int64_t, const TimetableLessonCard*> cards_;
  std::unordered_map<std::int64_t, const ScheduleTarget*> all_targets_;
  std::unordered_map<std::int64_t, const ScheduleTarget*> active_targets_;
  std::vector<const ScheduleTarget*> active_order_;
  std::vector<std::string> class_names_;  // canonical, not empty, of the active class targets
  std::unordered_set<std::int64_t> linked_targets_;
  std::vector<Lesson> lessons_;
  Interner texts_;
  std::unordered_map<std::string, std::string> canonical_;
  std::unordered_map<std::string, ValidityInterval> validity_;
  TimetableConflictResult result_;
};

bool same_by_id_or_name(std::optional<std::int64_t> left_id, std::optional<std::int64_t> right_id,
                        const std::string& left_name, const std::string& right_name) {
  const std::string left = canonical(left_name);
  if (left.empty()) return false;
  if (left_id && right_id) return *left_id == *right_id;
  return left == canonical(right_name);
}

}  // namespace

bool _parallel_shared_lesson_pair(const TimetableLessonCard& left, const TimetableLessonCard& right,
                                  std::string_view left_week_type, std::string_view right_week_type,
                                  std::string_view left_room, std::string_view right_room) {
  if (!left.parallel_block_id || left.parallel_block_id != right.parallel_block_id) return false;
  if (left.id == right.id || left.schedule_target_id == right.schedule_target_id) return false;
  if (!same_by_id_or_name(left.teacher_id, right.teacher_id, left.teacher_name, right.teacher_name))
    return false;
  if (canonical(right.teacher_name).empty()) return false;
  if (!same_by_id_or_name(left.subject_id, right.subject_id, left.subject_name, right.subject_name))
    return false;
  if (canonical(right.subject_name).empty()) return false;
  if (_canonical_week_type(left_week_type) != _canonical_week_type(right_week_type)) return false;
  if (left.frequency != right.frequency) return false;
  if (std::fabs(left.weekly_weight - right.weekly_weight) > 0.001) return false;
  if (std::fabs(left.lesson_length - right.lesson_length) > 0.001) return false;
  return canonical(left_room) == canonical(right_room);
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

std::vector<ConflictRow> compute_slot_collisions(const TimetableConflictSnapshot& snapshot,
                                                 const std::vector<std::int64_t>& card_ids) {
  FocusSlots focus;
  for (const TimetablePlacement& placement : snapshot.placements) {
    if (std::find(card_ids.begin(), card_ids.end(), placement.lesson_card_id) != card_ids.end())
      focus.emplace(placement.day, placement.period);
  }
  if (focus.empty()) return {};
  return Computation(snapshot, &focus).run_collisions().conflicts;
}

}  // namespace dorvas
