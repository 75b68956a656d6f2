/*
 * Turns a project's conflict rows into what the user reads: detail rows with summary, facts,
 * lessons and an editor link, and per-card payloads with a status and a count. DetailBuilder works
 * in two steps: reach collects the cards and placements a row concerns, from the row, its key and
 * the related rows, and build writes the texts from them. The detail path runs both steps for each
 * row; the card path runs build only for groups that head a card. The builder holds references and
 * pointers to its input, so project rows and conflicts must outlive it unchanged.
 */
#include "app/app/timetable/issue_details.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/app/page_request.h"
#include "app/app/timetable/project_rows.h"
#include "app/core/bounded_json.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::json;
using timetable_pages::card_display_name;
using timetable_pages::card_target_label;

// Fills a text whose name, room or time is missing. It also keeps the fact on show, because build
// drops facts with an empty value.
constexpr std::string_view kDash = "—";
constexpr std::string_view kClassOverlap = "class_view_possible_student_overlap";

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The four types that share the collision status, advice and sort priority. "room_conflict" is not
// among them: build words it like "room_collision", but its status and priority come from its
// severity.
bool is_collision_type(std::string_view type) {
  return is_one_of(type, {"room_collision", "target_collision", "student_collision", "teacher_collision"});
}

// Reads an id or a period written as a number or as text. Negative numbers, numbers above
// INT64_MAX, fractions, booleans and null give nothing, so 12 gives 12 while -1 and 1.5 give
// nullopt; text is left to digits_value.
std::optional<std::int64_t> json_whole(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 ? std::optional<std::int64_t>(number) : std::nullopt;
  }
  if (value.is_string()) return digits_value(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The order is by bytes, not by Hungarian collation: "Ének" comes after "Zene", because its first
// UTF-8 byte is above every ASCII letter.
std::vector<std::string> sorted_distinct(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

std::string or_dash(const std::string& text) { return text.empty() ? std::string(kDash) : text; }

// Day "Hétfő" and period 3 give "Hétfő · 3. óra".
std::string slot_text(std::string_view day, std::int64_t period) {
  return std::string(day) + " · " + std::to_string(period) + ". óra";
}

std::string slot_text(const TimetablePlacement* placement) {
  return placement == nullptr ? std::string(kDash) : slot_text(placement->day, placement->period);
}

// Only a text that begins with a minus stays as it is, so a difference of zero also gets the plus
// sign.
std::string signed_hours(double value) {
  const std::string text = conflict_hours_text(value);
  return text.starts_with('-') ? text : "+" + text;
}

// What a conflict's JSON key says about the lessons it concerns.
struct KeyPayload {
  // True once the key was read as a JSON object, even if its members were absent or of the wrong
  // type, or once an older key was resolved to one class. While it is false, reach tries the older
  // format for overlap rows.
  bool present = false;
  std::vector<std::int64_t> card_ids;
  std::vector<std::int64_t> placement_ids;
  std::string day;
  std::optional<std::int64_t> period;
  std::optional<std::int64_t> class_target_id;
};

// A missing member or one that is not an array gives an empty list. Elements that json_whole
// refuses are dropped one by one, and the rest keep their order and duplicates.
std::vector<std::int64_t> id_list(const json& object, const char* member) {
  std::vector<std::int64_t> out;
  const auto found = object.find(member);
  if (found == object.end() || !found->is_array()) return out;
  for (const json& element : *found) {
    if (const auto id = json_whole(element)) out.push_back(*id);
  }
  return out;
}

// Reads the key as a JSON object. Any other key gives an empty payload with `present` false, and a
// member of the wrong type leaves just its own field unset.
KeyPayload parse_payload(const std::optional<std::string>& related_key) {
  KeyPayload out;
  if (!related_key) return out;
  const std::size_t first = related_key->find_first_not_of(" \t\r\n\f\v");
  // Keys may also be plain ids or bar-separated text, so anything that does not open with a brace
  // is turned away before the parser runs.
  if (first == std::string::npos || (*related_key)[first] != '{') return out;
  const json payload = parse_bounded_json(std::string_view(*related_key).substr(first), OnBadJson::discard);
  if (!payload.is_object()) return out;
  out.present = true;
  out.card_ids = id_list(payload, "card_ids");
  out.placement_ids = id_list(payload, "placement_ids");
  if (const auto day = payload.find("day"); day != payload.end() && day->is_string())
    out.day = day->get<std::string>();
  if (const auto period = payload.find("period"); period != payload.end()) out.period = json_whole(*period);
  if (const auto target = payload.find("class_target_id"); target != payload.end())
    out.class_target_id = json_whole(*target);
  return out;
}

// `teacher_name` opens the teacher view by name when the teacher has no id: the teachers of a project built
// from the subject distribution are names on their cards, and their collisions must still lead somewhere.
std::string editor_link(std::optional<std::int64_t> class_target_id, std::optional<std::int64_t> teacher_id,
                        const std::set<std::int64_t>& highlighted, const TimetablePlacement* placement,
                        std::string_view teacher_name = {}) {
  // The class goes before the teacher id, and the id before the name. With none of the three there
  // is no view to open, and the empty result means no link.
  QueryParams params;
  if (class_target_id) {
    params.emplace_back("view", "class");
    params.emplace_back("target_id", std::to_string(*class_target_id));
  } else if (teacher_id) {
    params.emplace_back("view", "teacher");
    params.emplace_back("teacher_id", std::to_string(*teacher_id));
  } else if (!teacher_name.empty()) {
    params.emplace_back("view", "teacher");
    params.emplace_back("name", std::string(teacher_name));
  } else {
    return "";
  }
  std::string cards;
  // The set hands out ids in ascending order without repeats, so cards 7 and 3 are written as
  // "3,7" and equal sets give equal links.
  for (const std::int64_t id : highlighted) {
    if (!cards.empty()) cards += ",";
    cards += std::to_string(id);
  }
  params.emplace_back("highlight_cards", cards);
  params.emplace_back("from_issue", "1");
  // Without a placement the link still opens the view and highlights the cards; it just names no
  // slot to focus.
  if (placement != nullptr) {
    params.emplace_back("focus_day", placement->day);
    params.emplace_back("focus_period", std::to_string(placement->period));
    params.emplace_back("week_type", placement->week_type);
  }
  return "/timetable/editor?" + encode_query(params);
}

// (week type, day, period) of a placement, ordered by character codes and then period.
using Slot = std::tuple<std::string, std::string, std::int64_t>;

std::string slot_label(const Slot& slot) {
  const auto& [week, day, period] = slot;
  // The prefix appears only for lessons not held every week. The comparison is with the stored
  // text as it is, without folding other spellings of the week type.
  std::string out = week == week_types::EVERY_WEEK ? std::string() : week + " · ";
  return out + slot_text(day, period);
}

std::string slot_list(const std::set<Slot>& slots) {
  std::vector<std::string> labels;
  for (const Slot& slot : slots) labels.push_back(slot_label(slot));
  return join(labels, ", ");
}

// Builds the details of many rows over one set of project rows. The constructor indexes the
// related rows, and the lazily filled caches carry results from row to row, so one builder should
// serve a whole list. Its methods change those caches, so calls on one builder must not run at the
// same time.
class DetailBuilder {
 public:
  // The teachers' ids by name are read from `session` when a link first needs one.
  DetailBuilder(Session& session, const ProjectRows& rows,
                const std::vector<const TimetableConflict*>& related)
      : session_(session), rows_(rows) {
    for (const TimetableConflict* related_row : related) {
      const TimetableConflict& row = *related_row;
      // A collision row is filed under its issue identity, and only a row without one falls back
      // to type and key. reach looks rows up by the same rule, so the two must change together or
      // rows of one issue stop finding each other.
      if (const auto identity = _collision_issue_identity(row)) {
        by_collision_[*identity].push_back(&row);
      } else if (row.related_key && !row.related_key->empty()) {
        by_key_[{row.conflict_type, *row.related_key}].push_back(&row);
      }
      // Overlap rows are filed here in addition to the indexes above, because build gathers the
      // classes of a whole overlap from this map.
      if (row.conflict_type == kClassOverlap) {
        if (const auto* overlap = overlap_of(row)) by_overlap_[*overlap].push_back(&row);
      }
    }
  }

  // What a row's detail highlights, worked out before its texts: the card table needs the highlighted
  // cards of every issue but the texts only of the issues it shows.
  struct Reach {
    const TimetableConflict* row = nullptr;
    const TimetableLessonCard* card = nullptr;
    const TimetablePlacement* own_placement = nullptr;
    KeyPayload payload;
    // May hold ids that have no card in the project rows, since ids from the key are taken
    // unchecked; build skips those when it looks up the cards but still lists them in `card_ids`.
    std::set<std::int64_t> highlighted;
    std::set<std::int64_t> placement_ids;
  };

  // Joins three sources: the row's own card and placement, the ids in its key, and the cards and
  // placements of related rows filed under the same identity or key. The result points into the
  // row and the project rows, and holds its own copy of the key's payload.
  Reach reach(const TimetableConflict& row) {
    Reach out;
    out.row = &row;
    out.card = rows_.card(row.lesson_card_id);
    out.own_placement = rows_.placement(row.placement_id);
    out.payload = parse_payload(row.related_key);
    // Only overlap rows have the older bar-separated keys, and those are tried only after the key
    // failed to read as JSON.
    if (row.conflict_type == kClassOverlap && !out.payload.present && row.related_key)
      out.payload = legacy_payload(*row.related_key);

    const bool has_key = row.related_key && !row.related_key->empty();
    // A shared empty list, so the pointer below is valid even when no index has an entry. It is
    // static because the pointer must not refer to a temporary.
    static const std::vector<const TimetableConflict*> kNone;
    const std::vector<const TimetableConflict*>* related_rows = &kNone;
    if (const auto identity = _collision_issue_identity(row)) {
      if (const auto found = by_collision_.find(*identity); found != by_collision_.end())
        related_rows = &found->second;
    } else if (has_key) {
      if (const auto found = by_key_.find({row.conflict_type, *row.related_key}); found != by_key_.end())
        related_rows = &found->second;
    }

    if (out.card != nullptr) out.highlighted.insert(out.card->id);
    out.highlighted.insert(out.payload.card_ids.begin(), out.payload.card_ids.end());
    if (out.own_placement != nullptr) out.placement_ids.insert(out.own_placement->id);
    out.placement_ids.insert(out.payload.placement_ids.begin(), out.payload.placement_ids.end());
    // Related rows count only for a row that has a key of its own. A row without one keeps just
    // its own card and placement, even if an identity was found for it.
    if (has_key) {
      for (const TimetableConflict* other : *related_rows) {
        // Unlike the ids from the key, a related row's card is taken only when the project rows
        // know it; its placement id is taken as it stands.
        if (rows_.card(other->lesson_card_id) != nullptr) out.highlighted.insert(*other->lesson_card_id);
        if (other->placement_id) out.placement_ids.insert(*other->placement_id);
      }
    }
    return out;
  }

  // The full detail of one row, link included, for callers that do not need the two steps apart.
  ConflictDetailRow build(const TimetableConflict& row) { return build(reach(row), true); }

  // `with_link` false leaves `jump_url` empty: a card's issue payload shows no link, and writing the links
  // was nearly half of the detail's time.
  ConflictDetailRow build(const Reach& reached, bool with_link) {
    const TimetableConflict& row = *reached.row;
    const TimetableLessonCard* card = reached.card;
    const TimetablePlacement* own_placement = reached.own_placement;
    const KeyPayload& payload = reached.payload;
    const std::set<std::int64_t>& highlighted = reached.highlighted;
    const std::set<std::int64_t>& placement_ids = reached.placement_ids;
    std::vector<const TimetableLessonCard*> cards;
    // Ids without a card are left out here. The set is ascending, so `cards` is ordered by id and
    // its front is the known card with the lowest id, which the room and teacher branches rely on.
    for (const std::int64_t id : highlighted) {
      if (const TimetableLessonCard* found = rows_.card(id)) cards.push_back(found);
    }
    std::vector<const TimetablePlacement*> placements;
    for (const std::int64_t id : placement_ids) {
      if (const TimetablePlacement* found = rows_.placement(id)) placements.push_back(found);
    }
    // The row's own placement decides the time shown and the slot the link focuses; otherwise the
    // known placement with the lowest id stands in. It stays null when neither exists.
    const TimetablePlacement* placement =
        own_placement != nullptr ? own_placement : (placements.empty() ? nullptr : placements.front());

    ConflictDetailRow out;
    out.issue_id = row.id;
    out.severity = row.severity;
    out.conflict_type = row.conflict_type;
    out.type_label = _conflict_type_label(row.conflict_type, row.title);
    out.summary = row.description;
    out.full_description = row.description;
    out.card_ids.assign(highlighted.begin(), highlighted.end());
    out.placement_ids.assign(placement_ids.begin(), placement_ids.end());

    std::vector<std::string> lesson_names;
    for (const TimetableLessonCard* affected : cards)
      lesson_names.push_back(card_display_name(rows_, affected));
    const std::vector<std::string> lessons = sorted_distinct(std::move(lesson_names));
    const std::string lessons_text = join(lessons, "; ");
    // Counts distinct lesson names, not cards: three cards named X, X and Y give 2, in line with
    // the lesson list printed after it.
    const std::string n = std::to_string(lessons.size());
    const std::string target_label = card_target_label(rows_, card);
    std::vector<IssueFact> facts;
    bool with_lessons = false;

    const std::string& type = row.conflict_type;
    if (type == kClassOverlap) {
      with_lessons = true;
      std::set<std::int64_t> class_ids;
      // One overlap may be recorded once for each class concerned. The classes named in the text
      // come from all rows sharing the identity; the key's own class is used only when no such
      // rows are filed.
      const ClassOverlapIssueIdentity* identity = overlap_of(row);
      const auto sharing = identity != nullptr ? by_overlap_.find(*identity) : by_overlap_.end();
      if (sharing != by_overlap_.end()) {
        for (const TimetableConflict* other : sharing->second) {
          if (const auto id = class_target_of_key(*other)) class_ids.insert(*id);
        }
      } else if (payload.class_target_id) {
        class_ids.insert(*payload.class_target_id);
      }
      std::vector<std::string> classes;
      // Ids of deleted or non-class targets are passed over, so the wording below follows the
      // number of classes that can really be named.
      for (const std::int64_t id : class_ids) {
        if (const ScheduleTarget* target = rows_.target(id);
            target != nullptr && target->target_type == "class")
          classes.push_back(target->kreta_name);
      }
      const std::string class_text = classes.empty() ? std::string(kDash) : join(classes, ", ");
      out.summary = classes.size() > 1 ? "A(z) " + class_text + " osztályokat érintő " + n +
                                             " kapcsolódó óra ugyanarra az időpontra került."
                                       : "A(z) " + class_text + " osztály " + n +
                                             " kapcsolódó órája ugyanarra az időpontra került.";
      facts.push_back({classes.size() > 1 ? "Érintett osztályok" : "Osztály / csoport", class_text});
      std::string when(kDash);
      // The slot in the key goes before the placement's, since the key describes the overlap
      // itself; it is used only when both day and period could be read.
      if (!payload.day.empty() && payload.period) {
        when = slot_text(payload.day, *payload.period);
      } else if (placement != nullptr) {
        when = slot_text(placement);
      }
      facts.push_back({"Időpont", when});
      if (with_link)
        out.jump_url = editor_link(payload.class_target_id, std::nullopt, highlighted, placement);
    } else if (type == "target_collision" || type == "student_collision") {
      with_lessons = true;
      // Replaces the label set above, so both collision types read the same to the user.
      out.type_label = "Osztály átfedés";
      std::vector<std::string> labels;
      for (const TimetableLessonCard* affected : cards) {
        std::string label = card_target_label(rows_, affected);
        if (!label.empty()) labels.push_back(std::move(label));
      }
      labels = sorted_distinct(std::move(labels));
      const std::string targets = labels.empty() ? std::string(kDash) : join(labels, ", ");
      out.summary = "A(z) " + targets + " célhoz kapcsolódó " + n + " óra ugyanarra az időpontra került.";
      // The singular label also covers the case of no target at all, where the value is a dash.
      facts.push_back({labels.size() <= 1 ? "Osztály / csoport" : "Érintett célok", targets});
      facts.push_back({"Időpont", slot_text(placement)});
      if (with_link)
        out.jump_url = editor_link(first_class_target(cards), std::nullopt, highlighted, placement);
    } else if (type == "missing_room" || type == "unknown_room") {
      card_facts(card, target_label, facts);
      facts.push_back({"Időpont", slot_text(placement)});
      if (type == "missing_room") {
        out.summary = "Az órakártyához nincs terem beállítva.";
        facts.push_back({"Terem", "Nincs beállítva"});
      } else {
        // A missing placement, a missing room and an empty room name all end as a dash, so the
        // sentence never has a gap.
        const std::string room = placement != nullptr && placement->room_name ? or_dash(*placement->room_name)
                                                                              : std::string(kDash);
        out.summary = "A(z) " + room + " helyiség nem szerepel a terem-törzsadatok között.";
        facts.push_back({"Helyiség", room});
      }
      if (with_link) out.jump_url = card_link(card, highlighted, placement);
    } else if (type == "room_conflict" || type == "room_collision") {
      with_lessons = true;
      std::vector<std::string> names;
      for (const TimetablePlacement* affected : placements) {
        if (affected->room_name && !affected->room_name->empty()) names.push_back(*affected->room_name);
      }
      names = sorted_distinct(std::move(names));
      std::string rooms = join(names, ", ");
      if (rooms.empty() && placement != nullptr && placement->room_name) rooms = *placement->room_name;
      rooms = or_dash(rooms);
      out.summary = "A(z) " + rooms + " helyiség " + n + " órához van lefoglalva ugyanabban az időpontban.";
      facts.push_back({"Helyiség", rooms});
      facts.push_back({"Időpont", slot_text(placement)});
      // A class view is preferred because it shows the lessons side by side. If none of the cards
      // leads to a class, the link goes to the teacher of the first card, and stays empty if that
      // card has no teacher id to find.
      if (const auto class_target = first_class_target(cards)) {
        if (with_link) out.jump_url = editor_link(class_target, std::nullopt, highlighted, placement);
      } else {
        const TimetableLessonCard* teacher_card = cards.empty() ? card : cards.front();
        if (with_link)
          out.jump_url = editor_link(std::nullopt, teacher_id_of(teacher_card), highlighted, placement);
      }
    } else if (type == "teacher_collision") {
      // The row's own card names the teacher if it can. Otherwise only the first affected card is
      // asked, and if its name is empty too the text shows a dash.
      const TimetableLessonCard* teacher_card = nullptr;
      if (card != nullptr && !card->teacher_name.empty()) {
        teacher_card = card;
      } else if (!cards.empty() && !cards.front()->teacher_name.empty()) {
        teacher_card = cards.front();
      }
      const std::string teacher = teacher_card != nullptr ? teacher_card->teacher_name : std::string(kDash);
      out.summary = teacher + " " + n + " órája ugyanarra az időpontra került.";
      facts.push_back({"Tanár", teacher});
      facts.push_back({"Időpont", slot_text(placement)});
      if (with_link)
        out.jump_url = editor_link(std::nullopt, teacher_id_of(teacher_card), highlighted, placement,
                                   teacher_card != nullptr ? teacher_card->teacher_name : std::string());
    } else if (type == "weekly_hours_mismatch") {
      weekly_hours(row, out, facts);
    } else if (type == "parallel_block_time_mismatch") {
      parallel_block(row, out, facts);
    } else if (card != nullptr) {
      // Types without a branch of their own keep the stored description as summary and only gain
      // facts about the card. With no card either, the row has neither facts nor a link.
      card_facts(card, target_label, facts);
      if (placement != nullptr) facts.push_back({"Időpont", slot_text(placement)});
      if (with_link) out.jump_url = card_link(card, highlighted, placement);
    }
    // Only the branches about several lessons at one time set the flag; for them the lesson list
    // is added to the new summary, in place of the stored description.
    if (with_lessons) out.full_description = out.summary + " Érintett órák: " + lessons_text + ".";
    // Runs last, after every branch has added its facts, and drops those with an empty value. The
    // values are moved out, so `facts` must not be read afterwards.
    for (IssueFact& fact : facts) {
      if (!fact.value.empty()) out.metadata.push_back(std::move(fact));
    }
    out.affected_lessons = lessons;
    return out;
  }

 private:
  // The rows of one slot share their key: each distinct key is read once.
  const ClassOverlapIssueIdentity* overlap_of(const TimetableConflict& row) {
    // The cache is keyed by the related key alone, without the type. That holds because both
    // callers ask only about overlap rows.
    if (!row.related_key) return nullptr;
    auto [entry, inserted] = overlap_identities_.try_emplace(*row.related_key);
    if (inserted) entry->second = _class_overlap_issue_identity(row);
    // The pointer leads into the map's own element. An unordered_map keeps its elements in place
    // when it grows, so the pointer stays valid through later insertions; a flat container here
    // would break that.
    return entry->second ? &*entry->second : nullptr;
  }

  std::optional<std::int64_t> class_target_of_key(const TimetableConflict& row) {
    // An entry is made even when the key names no class, so such a key is not parsed again for the
    // next row.
    if (!row.related_key) return std::nullopt;
    auto [entry, inserted] = class_targets_.try_emplace(*row.related_key);
    if (inserted) entry->second = parse_payload(row.related_key).class_target_id;
    return entry->second;
  }

  void card_facts(const TimetableLessonCard* card, const std::string& target_label,
                  std::vector<IssueFact>& facts) const {
    facts.push_back({"Érintett kártya", card_display_name(rows_, card)});
    facts.push_back({"Tanár", card != nullptr ? or_dash(card->teacher_name) : std::string(kDash)});
    facts.push_back({"Osztály / csoport", or_dash(target_label)});
  }

  // Tries the id on the card, then the teacher's name in its folded form. Nothing is returned for
  // a null card, an empty name or a name without an entry in the project.
  std::optional<std::int64_t> teacher_id_of(const TimetableLessonCard* card) {
    if (card == nullptr) return std::nullopt;
    if (card->teacher_id) return card->teacher_id;
    const std::string name = name_key(card->teacher_name);
    if (name.empty()) return std::nullopt;
    // Read from the session at most once for each builder. The optional tells "not read yet" from
    // "read, but no teachers", so an empty result does not cause another read.
    if (!teacher_ids_) teacher_ids_ = timetable_teacher_ids_by_name(session_, rows_.project_id);
    const auto found = teacher_ids_->find(name);
    return found == teacher_ids_->end() ? std::nullopt : std::optional<std::int64_t>(found->second);
  }

  // The first card that leads to a class decides. Callers pass cards in ascending id order, so the
  // same issue opens the same class each time.
  std::optional<std::int64_t> first_class_target(const std::vector<const TimetableLessonCard*>& cards) const {
    for (const TimetableLessonCard* affected : cards) {
      if (const auto id = rows_.class_target_of(affected)) return id;
    }
    return std::nullopt;
  }

  // Opens the card's class, or its teacher when no class is found. No teacher name is passed on,
  // so a teacher without an id gives an empty link here, unlike in a teacher collision.
  std::string card_link(const TimetableLessonCard* card, const std::set<std::int64_t>& highlighted,
                        const TimetablePlacement* placement) {
    if (const auto class_target = rows_.class_target_of(card))
      return editor_link(class_target, std::nullopt, highlighted, placement);
    return editor_link(std::nullopt, teacher_id_of(card), highlighted, placement);
  }

  // Compares the weekly hours of the assignment named by the key with the hours its cards have in
  // the timetable. An unknown assignment leaves both numbers at zero, the row's title as subject
  // and a dash as target.
  void weekly_hours(const TimetableConflict& row, ConflictDetailRow& out,
                    std::vector<IssueFact>& facts) const {
    const TimetableTeachingAssignment* assignment = nullptr;
    if (row.related_key) {
      if (const auto id = digits_value(*row.related_key)) {
        const auto found = rows_.assignment_by_id.find(*id);
        if (found != rows_.assignment_by_id.end()) assignment = found->second;
      }
    }
    const double expected = assignment != nullptr ? assignment->weekly_hours : 0.0;
    double placed = 0.0;
    std::string target(kDash);
    std::string subject = row.title;
    if (assignment != nullptr) {
      if (const auto cards = rows_.cards_by_assignment.find(assignment->id);
          cards != rows_.cards_by_assignment.end()) {
        for (const TimetableLessonCard* card : cards->second) {
          const auto placements = rows_.placements_by_card.find(card->id);
          if (placements == rows_.placements_by_card.end()) continue;
          for (const TimetablePlacement* placement : placements->second) {
            const std::string week = _canonical_week_type(std::string_view(placement->week_type));
            // A lesson held in only one of the two weeks counts half. Two weekly lessons and one
            // in week A make 2.5; against an expected 3 the difference is -0.5.
            placed += week == week_types::WEEK_A || week == week_types::WEEK_B ? 0.5 : 1.0;
          }
        }
      }
      const ScheduleTarget* schedule_target = rows_.target(assignment->schedule_target_id);
      target = schedule_target != nullptr && !schedule_target->kreta_name.empty()
                   ? schedule_target->kreta_name
                   : or_dash(lesson_target_name(assignment));
      if (!assignment->subject_name.empty()) subject = assignment->subject_name;
    }
    out.summary = "TTF: " + conflict_hours_text(expected) +
                  " óra · elhelyezve: " + conflict_hours_text(placed) + " óra";
    facts.push_back({"Kártya / cél", subject + " · " + target});
    facts.push_back({"TTF óraszám", conflict_hours_text(expected)});
    facts.push_back({"Elhelyezett óraszám", conflict_hours_text(placed)});
    // Placed minus expected: a negative number means lessons still to be placed, a positive one
    // means too many.
    facts.push_back({"Eltérés", signed_hours(placed - expected)});
  }

  // Built on first use in one pass over the placements and then kept, so further block rows do not
  // scan them again. Placements without a target are left out, and a target in the map has at
  // least one slot.
  const std::map<std::int64_t, std::set<Slot>>& slots_by_target() {
    if (!slots_by_target_) {
      slots_by_target_.emplace();
      for (const TimetablePlacement& placement : rows_.placements) {
        if (const auto target = rows_.placement_target_id(placement))
          (*slots_by_target_)[*target].insert(Slot{placement.week_type, placement.day, placement.period});
      }
    }
    return *slots_by_target_;
  }

  // Splits the slots of a block's targets into those common to all and those that are not. Targets
  // with slots Monday 1 and 2, and Monday 1 and Tuesday 3, share Monday 1 and differ in Monday 2
  // and Tuesday 3. Week type is part of a slot, so a week A lesson does not match an every-week
  // lesson at the same hour.
  void parallel_block(const TimetableConflict& row, ConflictDetailRow& out, std::vector<IssueFact>& facts) {
    const ParallelBlock* block = nullptr;
    if (row.related_key) {
      if (const auto id = digits_value(*row.related_key)) {
        for (const ParallelBlock& candidate : rows_.blocks) {
          if (candidate.id == *id) block = &candidate;
        }
      }
    }
    std::vector<const ScheduleTarget*> targets;
    if (block != nullptr) {
      for (const ParallelBlockItem& item : rows_.block_items) {
        if (item.parallel_block_id != block->id) continue;
        const ScheduleTarget* target = rows_.target(item.schedule_target_id);
        // A target may occur in several items of the block; it is taken once, so its name and its
        // differing slots are not listed twice.
        if (target != nullptr && std::find(targets.begin(), targets.end(), target) == targets.end())
          targets.push_back(target);
      }
    }
    const auto& all_slots = slots_by_target();
    const std::set<Slot> none;
    // Unset means that no target with lessons has been met yet. An empty set means that targets
    // were compared and have nothing in common, so the two states must stay apart during the loop.
    std::optional<std::set<Slot>> shared;
    std::vector<std::string> names;
    for (const ScheduleTarget* target : targets) {
      names.push_back(lesson_target_name(target));
      const auto found = all_slots.find(target->id);
      const std::set<Slot>& slots = found == all_slots.end() ? none : found->second;
      // A target with no lesson placed is passed over. Intersecting with its empty set would wipe
      // out the slots the other targets share.
      if (slots.empty()) continue;
      if (!shared) {
        shared = slots;
      } else {
        std::set<Slot> both;
        // set_intersection needs both ranges in the same sorted order, which the sets give, and
        // its output must not overlap its input, hence the separate set.
        std::set_intersection(shared->begin(), shared->end(), slots.begin(), slots.end(),
                              std::inserter(both, both.end()));
        shared = std::move(both);
      }
    }
    std::vector<std::string> differing;
    for (const ScheduleTarget* target : targets) {
      const auto found = all_slots.find(target->id);
      if (found == all_slots.end()) continue;
      std::set<Slot> own;
      for (const Slot& slot : found->second) {
        // What is left for each target is its slots outside the common set; a target with nothing
        // left is not listed.
        if (!shared || !shared->contains(slot)) own.insert(slot);
      }
      if (!own.empty()) differing.push_back(lesson_target_name(target) + ": " + slot_list(own));
    }
    const std::string shared_text = shared ? slot_list(*shared) : std::string();
    const std::string differing_text = join(differing, "; ");
    out.summary = "Az együtt tartandóként beállított csoportok órái nem minden időpontban esnek egybe.";
    facts.push_back({"Párhuzamos blokk", block != nullptr ? block->name : row.title});
    facts.push_back({"Érintett csoportok", names.empty() ? std::string(kDash) : join(names, ", ")});
    facts.push_back({"Közös időpont", shared_text.empty() ? "Nincs" : shared_text});
    facts.push_back({"Eltérő időpontok", or_dash(differing_text)});
    out.full_description = out.summary + " Közös időpont: " + (shared_text.empty() ? "nincs" : shared_text) +
                           ". Eltérő időpontok: " + (differing_text.empty() ? "nincs" : differing_text) + ".";
  }

  // Keys written before overlap keys were JSON: "{week}|{day}|{period}". The class is the one whose linked
  // groups hold lessons of more than one target in that slot, when exactly one class does.
  KeyPayload legacy_payload(const std::string& key) {
    if (const auto cached = legacy_.find(key); cached != legacy_.end()) return cached->second;
    // The entry is made before the key is examined, so every early return below also stores the
    // empty payload and a bad key is worked through only once. The reference stays valid because a
    // std::map does not move its elements.
    KeyPayload& out = legacy_[key];
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits at each bar and keeps empty parts: "A|Hétfő|3" gives three parts, while a key without
    // a bar gives one and is refused below.
    while (true) {
      const std::size_t bar = key.find('|', start);
      parts.push_back(
          std::string_view(key).substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (parts.size() != 3) return out;
    const auto period = digits_value(parts[2]);
    if (!period) return out;
    const std::string week = canonical(parts[0]);
    std::set<std::string> matching;  // the placement week types the key's week takes
    // A week A key also takes lessons held every week, since these fall in week A as well; week B
    // works the same way. Any other text leaves the set empty, which turns the week filter off.
    if (week == "a" || week == canonical("hét a") || week == "het a") {
      matching = {std::string(week_types::WEEK_A), std::string(week_types::EVERY_WEEK)};
    } else if (week == "b" || week == canonical("hét b") || week == "het b") {
      matching = {std::string(week_types::WEEK_B), std::string(week_types::EVERY_WEEK)};
    }
    std::vector<KeyPayload> candidates;
    for (const ScheduleTarget& class_target : rows_.targets) {
      if (class_target.target_type != "class") continue;
      std::set<std::int64_t> groups;
      for (const ScheduleTarget& group : rows_.targets) {
        if (group.target_type != "group") continue;
        // binary_search gives right answers only if the class ids linked to a group are sorted in
        // ascending order, so whatever fills this map must keep them so.
        const auto links = rows_.linked_class_ids.find(group.id);
        if (links != rows_.linked_class_ids.end() &&
            std::binary_search(links->second.begin(), links->second.end(), class_target.id))
          groups.insert(group.id);
      }
      if (groups.empty()) continue;
      std::set<std::int64_t> placement_targets;
      KeyPayload candidate;
      for (const TimetablePlacement& placement : rows_.placements) {
        // The day must equal the key's text exactly; unlike the week, it is not folded first.
        if (placement.day != parts[1] || placement.period != *period) continue;
        if (!matching.empty() && !matching.contains(placement.week_type)) continue;
        const auto target = rows_.placement_target_id(placement);
        if (!target || !groups.contains(*target)) continue;
        placement_targets.insert(*target);
        candidate.placement_ids.push_back(placement.id);
        candidate.card_ids.push_back(placement.lesson_card_id);
      }
      // Counts targets, not placements: two lessons of one group in the slot are no overlap
      // between groups, so this class is no candidate.
      if (placement_targets.size() <= 1) continue;
      // A card with several placements in the slot, say one for each week, was added once for each
      // of them. Placement ids need no such step, because every placement is visited once.
      std::sort(candidate.card_ids.begin(), candidate.card_ids.end());
      candidate.card_ids.erase(std::unique(candidate.card_ids.begin(), candidate.card_ids.end()),
                               candidate.card_ids.end());
      candidate.present = true;
      candidate.class_target_id = class_target.id;
      candidate.day = std::string(parts[1]);
      candidate.period = *period;
      candidates.push_back(std::move(candidate));
    }
    // With two or more candidates the key does not tell which class was meant, so the payload
    // stays empty. If groups 5 and 6 meet in the slot and both are linked to classes 1 and 2,
    // neither class is chosen.
    if (candidates.size() == 1) out = std::move(candidates.front());
    return out;
  }

  // Needed only for the lookup of teacher ids; everything else comes from the project rows.
  Session& session_;
  const ProjectRows& rows_;
  std::optional<std::map<std::string, std::int64_t>> teacher_ids_;
  // The three indexes hold pointers to the caller's conflict rows, in the order they were given.
  // Growing or destroying that storage while the builder lives would leave them dangling.
  std::map<CollisionIssueIdentity, std::vector<const TimetableConflict*>> by_collision_;
  std::map<std::pair<std::string, std::string>, std::vector<const TimetableConflict*>> by_key_;
  std::map<ClassOverlapIssueIdentity, std::vector<const TimetableConflict*>> by_overlap_;
  std::map<std::string, KeyPayload> legacy_;
  std::unordered_map<std::string, std::optional<ClassOverlapIssueIdentity>> overlap_identities_;
  std::unordered_map<std::string, std::optional<std::int64_t>> class_targets_;
  std::optional<std::map<std::int64_t, std::set<Slot>>> slots_by_target_;
};

// One builder serves the whole list, and the result keeps the order of `conflicts`. `related` only
// feeds the indexes: its rows widen the highlights but get no detail row themselves.
std::vector<ConflictDetailRow> detail_rows(Session& session, const ProjectRows& rows,
                                           const std::vector<const TimetableConflict*>& conflicts,
                                           const std::vector<const TimetableConflict*>& related) {
  DetailBuilder builder(session, rows, related);
  std::vector<ConflictDetailRow> out;
  out.reserve(conflicts.size());
  for (const TimetableConflict* row : conflicts) out.push_back(builder.build(*row));
  return out;
}

// The pointers refer to the vector's elements, so the vector must neither grow nor go away while
// they are in use.
std::vector<const TimetableConflict*> pointers(const std::vector<TimetableConflict>& rows) {
  std::vector<const TimetableConflict*> out;
  out.reserve(rows.size());
  for (const TimetableConflict& row : rows) out.push_back(&row);
  return out;
}

}  // namespace

// Loads the project's rows and writes one detail row for each conflict. Without
// `related_conflicts` the conflicts are related only among themselves, so a caller that passes one
// page of them must hand over the others separately for their cards to be highlighted too.
std::vector<ConflictDetailRow> _timetable_conflict_detail_rows(
    Session& session, const std::vector<TimetableConflict>& conflicts,
    const std::optional<std::vector<TimetableConflict>>& related_conflicts,
    std::optional<std::int64_t> project_id) {
  const ProjectRows rows = load_project_rows(session, _workspace_id(session, project_id));
  return detail_rows(session, rows, pointers(conflicts),
                     pointers(related_conflicts ? *related_conflicts : conflicts));
}

// Null stands for a placed card without a recorded issue. For a conflict, the types with a wording
// of their own are tested before the severity, so a missing room looks the same whether or not it
// is critical.
ConflictStatusPayload _conflict_status_payload(const TimetableConflict* conflict) {
  if (conflict == nullptr) {
    return {"Elhelyezett", "is-ok", "Elhelyezett",
            "Az órakártya el van helyezve, és nincs hozzá rögzített kritikus ellenőrzési jelzés.",
            std::nullopt};
  }
  const std::string& type = conflict->conflict_type;
  ConflictStatusPayload out;
  // Set for every conflict, because the advice has a general text for unlisted types; it stays
  // empty only for a null conflict.
  out.action = std::string(_conflict_action_text(type));
  if (type == "missing_room") {
    out.label = out.title = "Hiányzó terem";
    out.badge_class = "is-missing-room";
    out.message =
        "Ez az órakártya el van helyezve az órarendben, de nincs hozzá terem megadva. KRÉTA export előtt "
        "helyiséget kell beállítani.";
  } else if (is_collision_type(type)) {
    out.label = "Órarendi ütközés";
    out.badge_class = "is-conflict";
    out.title = _conflict_type_label(type, conflict->title);
    out.message =
        "Az órakártya időpontja ütközik egy másik órával. A részletek az Ütközések oldalon láthatók.";
  } else if (type == "weekly_hours_mismatch") {
    out.label = "Óraszámeltérés";
    out.badge_class = "is-hours";
    out.title = "Heti óraszám eltérés";
    out.message =
        "A tantárgyfelosztás alapján több vagy kevesebb órát kellene elhelyezni, mint amennyi jelenleg az "
        "órarendben szerepel.";
  } else if (conflict->severity == conflict_severities::CRITICAL) {
    // Here and below the message is the stored description, as these types have no fixed text.
    out.label = "Exportkritikus hiba";
    out.badge_class = "is-critical";
    out.title = _conflict_type_label(type, conflict->title);
    out.message = conflict->description;
  } else {
    out.label = "Figyelmeztetés";
    out.badge_class = "is-warning";
    out.title = _conflict_type_label(type, conflict->title);
    out.message = conflict->description;
  }
  return out;
}

// The results are views of string literals, so they stay valid after the call and need no copy to
// be kept.
std::string_view _conflict_action_text(std::string_view type) {
  if (type == "missing_room") return "Állíts be helyiséget az órához, majd ellenőrizd újra az exportot.";
  if (type == "unknown_room") return "Válassz olyan helyiséget, amely szerepel a KRÉTA terem exportban.";
  if (is_collision_type(type))
    return "Tedd át az egyik érintett órát másik idősávba, vagy módosítsd a tanárt, csoportot vagy termet.";
  if (type == "weekly_hours_mismatch")
    return "Ellenőrizd, hogy a TTF szerinti heti óraszámból minden szükséges órakártya el van-e helyezve.";
  if (is_one_of(type, {"unknown_subject", "unknown_teacher", "missing_schedule_target",
                       "non_exportable_schedule_target"}))
    return "Ellenőrizd a KRÉTA törzsadat exportokat és az órakártya kapcsolódó adatait.";
  return "Nézd át az érintett kártyát, és javítsd a jelzett adatot, ha szükséges.";
}

namespace {

// A lower number is shown first. Types with a fixed place come before the severity test, so an
// hours mismatch ranks at 3 even when it is critical, ahead of other critical types at 4 and the
// rest at 6.
int sort_priority(const TimetableConflict& primary) {
  if (primary.conflict_type == "missing_room") return 0;
  if (primary.conflict_type == "unknown_room") return 1;
  if (is_collision_type(primary.conflict_type)) return 2;
  if (primary.conflict_type == "weekly_hours_mismatch") return 3;
  return primary.severity == conflict_severities::CRITICAL ? 4 : 6;
}

// The payload of one issue group as its cards see it, its count left to the caller.
CardIssuePayload group_payload(const TimetableConflict& primary, const ConflictDetailRow& detail,
                               bool reviewed) {
  CardIssuePayload payload;
  payload.status = _conflict_status_payload(&primary);
  payload.conflict = primary;
  payload.issue_id = primary.id;
  payload.reviewable = is_reviewable_conflict_type(primary.conflict_type);
  payload.reviewed = reviewed;
  // An empty summary falls back to the general status text, so the payload's status has to be
  // filled in before this line.
  payload.summary = !detail.summary.empty() ? detail.summary : payload.status.message;
  payload.metadata = detail.metadata;
  payload.affected_lessons = detail.affected_lessons;
  payload.full_description = !detail.full_description.empty() ? detail.full_description : primary.description;
  // The same triple is built in card_issue_payloads to choose the head of a card. Both must stay
  // alike, or the chosen head would no longer agree with the key it carries.
  payload.sort_key = {sort_priority(primary), primary.title, primary.id};
  return payload;
}

}  // namespace

namespace timetable_pages {

// Gives each requested card its most pressing issue and the number of issues that touch it, apart
// for unreviewed and reviewed groups. A card without an issue has no entry, and with no card ids
// nothing is read from the session.
CardIssuePayloads card_issue_payloads(Session& session, const ProjectRows& rows,
                                      const std::vector<std::int64_t>& card_ids) {
  if (card_ids.empty()) return {};
  const std::vector<TimetableIssueGroup> groups =
      _canonical_timetable_issue_groups(project_conflict_rows(session, rows.project_id));
  const std::set<std::string> marks = _reviewed_timetable_issue_keys(session, rows.project_id);
  // These pointers, like the reaches below, lead into `groups`, which must therefore stay alive
  // and unchanged until the payloads are written.
  std::vector<const TimetableConflict*> related;
  for (const TimetableIssueGroup& group : groups) {
    for (const TimetableConflict& member : group.members) related.push_back(&member);
  }
  DetailBuilder builder(session, rows, related);
  const std::unordered_set<std::int64_t> requested(card_ids.begin(), card_ids.end());

  // A card's head is the first of the groups that touch it (by sort key, which the primary's id makes
  // unique), counted with the others, apart for unreviewed and reviewed groups. A group touches the cards
  // of its members and the cards its detail highlights. Only the heads' details are written out: most
  // groups head no card.
  struct Head {
    // Index of the leading group in `groups`, and so also in `reaches`, `keys` and `reviewed`,
    // which run parallel to it.
    std::size_t group = 0;
    std::int64_t count = 0;
  };
  std::vector<DetailBuilder::Reach> reaches;
  std::vector<CardIssueSortKey> keys;
  std::vector<bool> reviewed(groups.size());
  reaches.reserve(groups.size());
  keys.reserve(groups.size());
  // Index 0 holds the unreviewed side and index 1 the reviewed side, the order in which the result
  // is returned.
  std::unordered_map<std::int64_t, Head> heads[2];
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const TimetableIssueGroup& group = groups[index];
    const TimetableConflict& primary = group.primary();
    // Without marks no group is reviewed, and no fingerprint needs hashing.
    reviewed[index] = !marks.empty() && marks.contains(_timetable_issue_review_fingerprint(group));
    reaches.push_back(builder.reach(primary));
    keys.push_back({sort_priority(primary), primary.title, primary.id});
    // A copy, because the members' cards are added to decide whom the group touches, while the
    // reach must keep its own highlights for build. As a set it also makes a group count once for
    // a card, however many members name it.
    std::set<std::int64_t> cards = reaches.back().highlighted;
    for (const TimetableConflict& member : group.members) {
      if (member.lesson_card_id) cards.insert(*member.lesson_card_id);
    }
    auto& side = heads[reviewed[index] ? 1 : 0];
    for (const std::int64_t id : cards) {
      if (!requested.contains(id)) continue;
      // A new entry starts at zero and is raised at once, so the first group gives 1 and each
      // later one adds 1.
      auto [head, fresh] = side.try_emplace(id, Head{index, 0});
      ++head->second.count;
      // The smaller key takes the lead. If an hours mismatch (3) and then a missing room (0) touch
      // card 9, the second group becomes the head and the count is 2.
      if (!fresh && keys[index] < keys[head->second.group]) head->second.group = index;
    }
  }

  // Each head's payload is written once and copied to its cards; the last of them takes it.
  std::unordered_map<std::size_t, std::size_t> cards_headed;  // group index -> cards it heads
  // Counted in full before any payload is handed out, as the countdown below needs the final
  // numbers. A group is either reviewed or not, so all its cards are on one side.
  for (const auto& side : heads) {
    for (const auto& entry : side) ++cards_headed[entry.second.group];
  }
  std::unordered_map<std::size_t, CardIssuePayload> payloads;  // group index -> its payload
  const auto payloads_of = [&](const std::unordered_map<std::int64_t, Head>& side) {
    // An ordered map, so the result is sorted by card id although the heads come from an unordered
    // one.
    std::map<std::int64_t, CardIssuePayload> out;
    for (const auto& [card, head] : side) {
      auto found = payloads.find(head.group);
      if (found == payloads.end()) {
        // Built when the first card of the group comes up, without a link.
        const ConflictDetailRow detail = builder.build(reaches[head.group], false);
        found = payloads
                    .emplace(head.group,
                             group_payload(groups[head.group].primary(), detail, reviewed[head.group]))
                    .first;
      }
      // A group that heads three cards counts down to 2, 1 and 0: two cards get copies and the
      // last takes the stored payload. Nothing reads that emptied entry again, since no card of
      // the group is left.
      CardIssuePayload entry =
          --cards_headed[head.group] == 0 ? std::move(found->second) : CardIssuePayload(found->second);
      // Set on the card's own payload, because cards sharing a head can be touched by different
      // numbers of groups.
      entry.count = head.count;
      out.emplace(card, std::move(entry));
    }
    return out;
  };
  return {payloads_of(heads[0]), payloads_of(heads[1])};
}

}  // namespace timetable_pages

CardIssuePayloads _card_issue_payloads(Session& session, const std::vector<std::int64_t>& card_ids,
                                       std::optional<std::int64_t> project_id) {
  // Tested here as well, so that an empty request does not load the project's rows.
  if (card_ids.empty()) return {};
  const ProjectRows rows = load_project_rows(session, _workspace_id(session, project_id));
  return timetable_pages::card_issue_payloads(session, rows, card_ids);
}

}  // namespace dorvas
