/*
 * Fills a database with a generated timetable project and writes Excel workbooks that describe a
 * school of the same size. Both sides take their names from the same index-based helpers, so the
 * class, group, subject or room of one index has one name in the rows and in the workbooks.
 * Nothing is random: each choice follows from a running number, so equal sizes on equal starting
 * data give equal content. The project is filled from parents to children, because later rows
 * store the ids of earlier ones.
 */
#include "tests/support/timetable_fixture.h"

#include <array>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <tuple>

#include "app/db/tables.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::testing {
namespace {

// The row type alone picks the table, so a struct cannot land in the table of another. The
// returned id is what the rows made later refer to.
template <class RowType>
std::int64_t insert(Session& session, const RowType& row) {
  return session.insert(table_of<RowType>(), to_insert_values(row));
}

constexpr std::array<std::string_view, 5> kDays = {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"};
constexpr int kPeriods = 8;
// The order matters: fill_timetable_project stores one batch id per key at the same position and
// reads them back by number, 0 for the assignments, 1 for classes, 2 for groups, 3 for subjects
// and 4 for rooms. A new key belongs at the end.
constexpr std::array<std::string_view, 5> kSourceKeys = {"ttf", "kreta_classes", "kreta_groups",
                                                         "kreta_subjects", "kreta_rooms"};
// Weekly hours of the assignments, cycled: whole, half and mixed values.
constexpr std::array<double, 8> kHours = {1.0, 2.0, 3.0, 2.5, 4.0, 0.5, 1.5, 5.0};
constexpr std::array<std::string_view, 8> kSubjectNames = {"Matematika",  "Magyar nyelv és irodalom",
                                                           "Történelem",  "Angol nyelv",
                                                           "Német nyelv", "Testnevelés",
                                                           "Biológia",    "Fizika"};

std::string numbered(std::string_view stem, int number) {
  return std::string(stem) + " " + std::to_string(number);
}

// Four classes share a number, starting at 5: index 6 gives 5 + 6 / 4 = 6 and the letter 'a' + 2,
// so "6.c". The name must stay free of spaces, because the class of a group is later cut from the
// group's name at the first space.
std::string class_name(int index) {
  return std::to_string(5 + index / 4) + "." + std::string(1, static_cast<char>('a' + index % 4));
}

// Eleven characters, a 7 and the index padded to ten digits: 42 becomes "70000000042". The index
// must not be negative, or its minus sign would end up among the digits.
std::string education_id(int index) {
  std::string digits = std::to_string(index);
  return "7" + std::string(10 - digits.size(), '0') + digits;
}

struct GroupKind {
  std::string_view type;
  std::string_view category;
  std::string_view stem;
};

GroupKind group_kind(int index) {
  // Tested before the switch, because 0 % 5 would make the first group a split group. The later
  // multiples of 5 do fall there, so of any five groups in a row after the first, three are split
  // groups.
  if (index == 0) return {"technical_group", "technikai", "technikai"};
  switch (index % 5) {
    case 0:
    case 1:
      return {"split_group", "idegen_nyelv_bontas", "angol"};
    case 2:
      return {"split_group", "testneveles_bontas", "testnevelés"};
    case 3:
      return {"club_group", "szakkor", "szakkör"};
    default:
      return {"development_group", "fejlesztes", "fejlesztés"};
  }
}

// The closing number is the round over the classes, which keeps the names apart. With 4 classes,
// index 5 belongs to class 1, is of the "angol" kind and falls in round 5 / 4 + 1 = 2, so it is
// "5.b angol 2". `classes` must not be 0.
std::string group_name(int index, int classes) {
  return class_name(index % classes) + " " + std::string(group_kind(index).stem) + " " +
         std::to_string(index / classes + 1);
}

std::string classless_group_name(int index) { return numbered("Énekkar", index + 1); }

// The real names come first and numbers take over where they run out: index 7 is "Fizika" and
// index 8 is "Tantárgy 9".
std::string subject_name(int index) {
  return index < static_cast<int>(kSubjectNames.size()) ? std::string(kSubjectNames[index])
                                                        : numbered("Tantárgy", index + 1);
}

std::string room_name(int index) { return numbered("Terem", 100 + index); }

// Without a `project` the row is shared by the projects of the year, and the teacher query in
// fill_timetable_project finds it again by that null. The name also serves as the external id,
// read from `master` because `name` has been moved from by then.
std::int64_t add_master(Session& session, std::int64_t year, std::optional<std::int64_t> project,
                        std::optional<std::int64_t> batch, std::string_view item_type, std::string name,
                        std::string raw = "{}") {
  KretaMasterData master;
  master.school_year_workspace_id = year;
  master.workspace_id = project;
  master.import_batch_id = batch;
  master.item_type = std::string(item_type);
  master.name = std::move(name);
  master.school_year = "2026/2027";
  master.external_id = master.name;
  master.raw_data_json = std::move(raw);
  return insert(session, master);
}

// Which slots are taken, per teacher, target and room, by week key.
class Occupancy {
 public:
  bool free(const std::string& who, int slot, char week) const { return !taken_.contains({who, slot, week}); }
  void take(const std::string& who, int slot, char week) { taken_.insert({who, slot, week}); }

 private:
  // A weekly lesson is entered under both 'A' and 'B', an alternating one under its own week only.
  // Two alternating lessons of different weeks can therefore share a slot, while a weekly one
  // keeps both out.
  std::set<std::tuple<std::string, int, char>> taken_;
};

}  // namespace

// The project row has to exist first, as nearly everything made afterwards carries its id. A
// caller that already has a project calls fill_timetable_project directly.
TimetableFixture build_timetable_fixture(Session& session, std::int64_t school_year, std::string_view name,
                                         const TimetableFixtureSize& size) {
  TimetableWorkspace project;
  project.school_year_workspace_id = school_year;
  project.name = std::string(name);
  project.school_year = "2026/2027";
  project.creation_mode = "kreta_imports";
  project.pending_return_route = "/timetable/editor";
  const std::int64_t id = insert(session, project);
  return fill_timetable_project(session, school_year, id, size);
}

TimetableFixture fill_timetable_project(Session& session, std::int64_t year, std::int64_t project_id,
                                        const TimetableFixtureSize& size) {
  TimetableFixture out;
  out.project_id = project_id;

  for (const std::string_view key : kSourceKeys) {
    ImportBatch batch;
    batch.school_year_workspace_id = year;
    batch.workspace_id = project_id;
    batch.export_type = std::string(key);
    batch.filename = std::string(key) + ".xlsx";
    batch.stored_path = "/nonexistent/uploads/" + std::string(key) + ".xlsx";
    batch.row_count = 10;
    batch.imported_count = 10;
    batch.status = "Importálva";
    batch.created_at = DateTime{{2026, 9, 1}, 8, 15, 0, 0};
    const std::int64_t batch_id = insert(session, batch);
    out.batch_ids.push_back(batch_id);
    ImportSource source;
    source.school_year_workspace_id = year;
    source.workspace_id = project_id;
    source.import_batch_id = batch_id;
    source.source_key = std::string(key);
    source.source_name = std::string(key);
    source.filename = batch.filename;
    source.stored_path = batch.stored_path;
    source.row_count = 10;
    insert(session, source);
  }
  const std::int64_t ttf_batch = out.batch_ids[0];

  // Teachers: the shared rows of the school year are reused by later projects of the same year.
  Query shared(require_table("kreta_master_data"));
  // Ordering by id keeps the teachers in the order they were made, so a position in `teachers`
  // means the same shared teacher in each project that reuses them.
  shared.where_null("workspace_id").where_eq("item_type", std::string("teacher")).order_by("id");
  std::vector<std::int64_t> teachers;
  std::vector<std::string> teacher_names;
  for (const Row& row : session.select(shared)) {
    teachers.push_back(std::get<std::int64_t>(row["id"]));
    teacher_names.push_back(std::get<std::string>(row["name"]));
  }
  const int shared_wanted = size.teachers - size.hand_made_teachers;
  // Starts at the number of teachers found, so only the missing ones are added: with 3 present and
  // 5 wanted, "Tanár 4" and "Tanár 5" are new.
  for (int t = static_cast<int>(teachers.size()); t < shared_wanted; ++t) {
    teacher_names.push_back(numbered("Tanár", t + 1));
    teachers.push_back(
        add_master(session, year, std::nullopt, std::nullopt, "teacher", teacher_names.back()));
  }
  // Drops the surplus when an earlier project made more teachers than this one wants. It never
  // pads, because the loop above has filled the list up to that count. `hand_made_teachers` must
  // not exceed `teachers`, or the count turns negative and the cast makes it huge.
  teachers.resize(static_cast<std::size_t>(shared_wanted));
  teacher_names.resize(static_cast<std::size_t>(shared_wanted));
  // Copied before the hand-made teachers join the list, so that it holds shared rows only.
  out.shared_teacher_ids = teachers;
  for (int t = 0; t < size.hand_made_teachers; ++t) {
    teacher_names.push_back(numbered("Kézi tanár", t + 1));
    teachers.push_back(
        add_master(session, year, project_id, std::nullopt, "teacher", teacher_names.back(),
                   R"({"source_type": "manual", "created_in": "timetable", "item_type": "teacher"})"));
  }

  std::vector<std::int64_t> subjects, rooms;
  std::vector<std::string> subject_names, room_names;
  for (int s = 0; s < size.subjects; ++s) {
    subject_names.push_back(subject_name(s));
    subjects.push_back(
        add_master(session, year, project_id, out.batch_ids[3], "subject", subject_names.back()));
  }
  for (int r = 0; r < size.rooms; ++r) {
    room_names.push_back(room_name(r));
    rooms.push_back(add_master(session, year, project_id, out.batch_ids[4], "room", room_names.back()));
  }

  // Targets: classes, then groups with their parent class.
  std::vector<std::string> target_names;
  std::vector<std::int64_t> targets;
  // The classes go into `targets` before any group. The assignment loop relies on it: a position
  // below the number of classes is a class, any other a group.
  for (int c = 0; c < size.classes; ++c) {
    const std::string name = class_name(c);
    ScheduleTarget target;
    target.school_year_workspace_id = year;
    target.workspace_id = project_id;
    target.target_type = "class";
    target.name = name;
    target.kreta_name = name;
    target.source_type = "kreta_classes_export";
    target.source_id = add_master(session, year, project_id, out.batch_ids[1], "class", name);
    target.target_category = "osztály";
    target.student_count = 26;
    out.class_target_ids.push_back(insert(session, target));
    targets.push_back(out.class_target_ids.back());
    target_names.push_back(name);
  }
  std::map<int, std::vector<std::int64_t>> split_groups_of_class;
  // The groups are dealt to the classes in turn. Without classes there is no parent to take, and
  // the modulo would divide by zero, so no group is made at all.
  for (int g = 0; g < size.groups && size.classes > 0; ++g) {
    const int parent = g % size.classes;
    const GroupKind kind = group_kind(g);
    const std::string name = group_name(g, size.classes);
    ScheduleTarget target;
    target.school_year_workspace_id = year;
    target.workspace_id = project_id;
    target.target_type = std::string(kind.type);
    target.name = name;
    target.kreta_name = name;
    target.source_type = "kreta_groups_export";
    target.source_id = add_master(session, year, project_id, out.batch_ids[2], "group", name);
    target.parent_class_id = out.class_target_ids[static_cast<std::size_t>(parent)];
    target.target_category = std::string(kind.category);
    target.student_count = 13;
    target.is_technical = kind.type == "technical_group";
    const std::int64_t id = insert(session, target);
    out.group_target_ids.push_back(id);
    targets.push_back(id);
    target_names.push_back(name);
    if (kind.type == "split_group") split_groups_of_class[parent].push_back(id);

    ScheduleTargetClassLink link;
    link.school_year_workspace_id = year;
    link.workspace_id = project_id;
    link.schedule_target_id = id;
    link.class_target_id = *target.parent_class_id;
    link.relation_type = "direct_group_parent";
    link.confidence = "high";
    link.source_type = "kreta_groups_export";
    link.is_primary = true;
    insert(session, link);
  }

  // Parallel blocks: the split groups of a class that has two or more.
  std::vector<std::int64_t> blocks;
  for (const auto& [parent, groups] : split_groups_of_class) {
    // A lone split group has nothing to run beside. With 4 classes and 10 groups, the split groups
    // are 1, 2, 5, 6 and 7: classes 1 and 2 get two each and a block, class 3 has only group 7 and
    // gets none.
    if (groups.size() < 2) continue;
    ParallelBlock block;
    block.school_year_workspace_id = year;
    block.workspace_id = project_id;
    block.name = class_name(parent) + " bontás";
    block.block_type = "split";
    block.parent_class_id = out.class_target_ids[static_cast<std::size_t>(parent)];
    const std::int64_t block_id = insert(session, block);
    blocks.push_back(block_id);
    for (const std::int64_t group : groups) {
      ParallelBlockItem item;
      item.school_year_workspace_id = year;
      item.workspace_id = project_id;
      item.parallel_block_id = block_id;
      item.schedule_target_id = group;
      insert(session, item);
    }
  }

  // Memberships: four per group; the first of each has a student row of the year.
  std::map<std::string, std::int64_t> students;
  Query existing(require_table("students"));
  for (const Row& row : session.select(existing.select_columns({"id", "education_id"}))) {
    // Students without an education id are passed over, since the map could not find them by it.
    // The columns are read in the order in which the query selects them.
    if (const auto* id = std::get_if<std::string>(&row.at(1)))
      students[*id] = std::get<std::int64_t>(row.at(0));
  }
  for (std::size_t g = 0; g < out.group_target_ids.size(); ++g) {
    for (int m = 0; m < 4; ++m) {
      const int pupil = static_cast<int>(g) * 3 + m;  // neighbouring groups share pupils
      TargetMembership membership;
      membership.school_year_workspace_id = year;
      membership.workspace_id = project_id;
      membership.schedule_target_id = out.group_target_ids[g];
      membership.education_id = education_id(pupil);
      membership.source_type = "kreta_groups_export";
      if (m == 0) {
        // The first pupil of group g is number 3 * g, which no other group of this call starts
        // with, so a hit comes from a student already in the table, such as one of an earlier
        // project. Pupil 3 is the last of group 0 and the first of group 1: only the second of
        // these memberships carries the student id.
        auto [it, added] = students.try_emplace(*membership.education_id, 0);
        if (added) {
          Student student;
          student.school_year_workspace_id = year;
          student.education_id = membership.education_id;
          student.full_name = numbered("Tanuló", pupil);
          it->second = insert(session, student);
        }
        membership.student_id = it->second;
      }
      insert(session, membership);
    }
  }

  // Assignments and their cards, round robin over targets and subjects until the card count is reached.
  Occupancy busy;
  int line = 0;
  std::int64_t placed_collisions = 0;
  // Every pass makes at least one card, as even 0.5 hours give one, so the loop reaches the card
  // count. The other conditions keep the modulos below from dividing by zero.
  while (static_cast<int>(out.card_ids.size()) < size.cards && !targets.empty() && !subjects.empty() &&
         !teachers.empty()) {
    const std::size_t t = static_cast<std::size_t>(line) % targets.size();
    const std::size_t s =
        static_cast<std::size_t>(line / static_cast<int>(targets.size()) * 3 + line) % subjects.size();
    const std::size_t teacher = static_cast<std::size_t>(line * 7 + line / 11) % teachers.size();
    const double hours = kHours[static_cast<std::size_t>(line) % kHours.size()];
    const bool is_class = t < out.class_target_ids.size();

    TimetableTeachingAssignment assignment;
    assignment.school_year_workspace_id = year;
    assignment.workspace_id = project_id;
    assignment.import_batch_id = ttf_batch;
    assignment.teacher_name = teacher_names[teacher];
    assignment.subject_name = subject_names[s];
    assignment.schedule_target_id = targets[t];
    // A group's name starts with its class: "5.b angol 2" gives "5.b".
    assignment.class_name = is_class ? target_names[t] : target_names[t].substr(0, target_names[t].find(' '));
    if (!is_class) assignment.group_name = target_names[t];
    assignment.weekly_hours = hours;
    assignment.source_sheet = "Tantárgyfelosztás";
    assignment.source_cell = "B" + std::to_string(line + 2);
    const std::int64_t assignment_id = insert(session, assignment);

    const int whole = static_cast<int>(hours);
    // The hours are whole or end in a half, so any limit between 0 and 0.5 tells them apart. 2.5
    // hours make two full cards and one half card, 0.5 hours make a half card alone. The last
    // assignment may get fewer cards than its hours ask for, because the loop also stops at the
    // card count.
    const bool half = hours - whole > 0.25;
    for (int k = 0; k < whole + (half ? 1 : 0) && static_cast<int>(out.card_ids.size()) < size.cards; ++k) {
      const bool half_card = k == whole;
      const int index = static_cast<int>(out.card_ids.size());
      // Cards 13, 36, 59 and so on. The step of 23 is odd, so odd and even numbers take turns, and
      // the parity test below splits these cards in half: 13 loses its line and 36 keeps it.
      const bool hand_made = index % 23 == 13;
      TimetableLessonCard card;
      card.school_year_workspace_id = year;
      card.workspace_id = project_id;
      // Half of the hand-made cards still name the line they were made from.
      card.assignment_id =
          hand_made && index % 2 == 1 ? std::nullopt : std::optional<std::int64_t>(assignment_id);
      card.teacher_id = teachers[teacher];
      card.subject_id = subjects[s];
      card.schedule_target_id = targets[t];
      const bool in_block = !is_class && !blocks.empty() && index % 5 == 0;
      if (in_block) card.parallel_block_id = blocks[static_cast<std::size_t>(index) % blocks.size()];
      card.source_type = hand_made ? "manual" : "ttf";
      card.card_index = k + 1;
      card.series_id = "series-" + std::to_string(assignment_id);
      card.teacher_name = teacher_names[teacher];
      card.subject_name = subject_names[s];
      card.class_name = assignment.class_name;
      card.group_name = assignment.group_name;
      // Two cards of three ask for a room. `size.rooms` must then be at least 1, because the card
      // number is taken modulo the number of rooms.
      const bool with_room = index % 3 != 0;
      if (with_room) {
        card.preferred_room_id = rooms[static_cast<std::size_t>(index) % rooms.size()];
        card.preferred_room_name = room_names[static_cast<std::size_t>(index) % rooms.size()];
      }
      card.weekly_hours = hours;
      card.weekly_weight = half_card ? 0.5 : 1.0;
      card.frequency = half_card ? "alternating_week" : "weekly";
      card.week_assignment = half_card ? (index % 2 == 0 ? "A" : "B") : "unassigned";
      card.default_week_type = half_card ? (index % 2 == 0 ? "Hét A" : "Hét B") : "Minden héten";
      card.source_row = line + 2;
      card.source_column = "H";
      // Cards 9, 19, 29 and so on are left for the user to place: the loop moves on before it
      // looks for a slot.
      const bool to_place = index % 10 != 9;
      card.is_placed = to_place;
      const std::int64_t card_id = insert(session, card);
      out.card_ids.push_back(card_id);
      if (!to_place) continue;

      // First slot, from a spread start, where target, teacher and room are all free in the card's weeks;
      // every 250th card is put on its teacher's last slot instead, a planted clash.
      const std::string teacher_key = "t" + std::to_string(teacher);
      const std::string target_key = "g" + std::to_string(t);
      // The letter in front keeps teachers, targets and rooms apart in the one set. An empty key
      // means that the card has no room, and the room is then neither tested nor taken.
      const std::string room_key = with_room ? "r" + *card.preferred_room_name : std::string();
      // A slot has to be free in each of these weeks, so a weekly card needs it in both.
      const std::vector<char> weeks =
          half_card ? std::vector<char>{index % 2 == 0 ? 'A' : 'B'} : std::vector<char>{'A', 'B'};
      const int slots = static_cast<int>(kDays.size()) * kPeriods;
      int chosen = -1;
      const bool plant = index % 250 == 249;
      for (int step = 0; step < slots && chosen < 0; ++step) {
        // A slot is day * 8 + period, both counted from 0, 40 in all. The steps run once through
        // all of them from the start: card 8 starts at 56 % 40 = 16, which is "Szerda", period 1.
        const int slot = (index * 7 + step) % slots;
        bool ok = true;
        for (char week : weeks) {
          const bool teacher_free = busy.free(teacher_key, slot, week);
          ok = ok && (plant ? !teacher_free : teacher_free) && busy.free(target_key, slot, week) &&
               (room_key.empty() || busy.free(room_key, slot, week));
        }
        if (ok) chosen = slot;
      }
      if (chosen < 0) {  // no slot left: stays unplaced
        // The card was inserted as placed before the search, because a placement needs the id of
        // its card, so the flag has to be taken back here. The card still counts towards the
        // wanted number of cards.
        session.update_row(require_table("timetable_lesson_cards"), card_id, {{"is_placed", false}});
        continue;
      }
      if (plant) ++placed_collisions;
      // Entered for the same weeks that were tested, so that the cards after this one see the slot
      // as taken.
      for (char week : weeks) {
        busy.take(teacher_key, chosen, week);
        busy.take(target_key, chosen, week);
        if (!room_key.empty()) busy.take(room_key, chosen, week);
      }
      TimetablePlacement placement;
      placement.school_year_workspace_id = year;
      placement.workspace_id = project_id;
      placement.lesson_card_id = card_id;
      placement.schedule_target_id = targets[t];
      placement.week_type = card.default_week_type;
      placement.day = std::string(kDays[static_cast<std::size_t>(chosen / kPeriods)]);
      placement.period = chosen % kPeriods + 1;
      placement.room_name = card.preferred_room_name;
      placement.validity_start = "2026.09.01";
      // Cards 7, 47, 87 and so on end in February, so the project holds placements with different
      // periods of validity.
      placement.validity_end = index % 40 == 7 ? "2027.02.01" : "2027.06.18";
      insert(session, placement);
      ++out.placement_count;
    }
    ++line;
  }
  out.planted_collisions = placed_collisions;
  return out;
}

std::vector<MasterDataWorkbook> write_master_data_workbooks(const std::filesystem::path& folder,
                                                            const TimetableFixtureSize& size) {
  std::filesystem::create_directories(folder);
  std::vector<MasterDataWorkbook> out;
  // The number of data rows is passed by the caller and not counted from `rows`, because a sheet
  // may hold a filler row that is not data.
  const auto add = [&](std::string kind, std::string file, std::string sheet, std::vector<Value> header,
                       std::vector<std::vector<Value>> rows, int data_rows) {
    rows.insert(rows.begin(), std::move(header));
    MasterDataWorkbook book{std::move(kind), folder / file, data_rows};
    write_xlsx(book.path, {{std::move(sheet), std::move(rows)}});
    out.push_back(std::move(book));
  };
  const Value year = std::string("2026/2027");

  std::vector<std::vector<Value>> teachers;
  // Hand-made teachers exist only inside a project, so the employee sheet leaves them out.
  const int shared = size.teachers - size.hand_made_teachers;
  for (int t = 0; t < shared; ++t) {
    // The pupils' pattern with an 8 in place of the leading 7, so that no teacher shares an id
    // with a pupil: the first teacher is "80000000001".
    teachers.push_back({numbered("Tanár", t + 1), "8" + education_id(t + 1).substr(1),
                        std::string(t % 2 == 0 ? "Nő" : "Férfi"), year});
  }
  // The second header joins its words with a no-break space, so it does not equal the same text
  // typed with a plain space.
  add("kreta_employees", "Alkalmazottak munkaügyi adatai.xlsx", "Alkalmazottak munkaügyi adatai",
      {std::string("Név"), std::string("Oktatási\u00a0azonosító"), std::string("Neme"), std::string("Tanév")},
      std::move(teachers), shared);

  std::vector<std::vector<Value>> classes;
  for (int c = 0; c < size.classes; ++c) {
    classes.push_back(
        {class_name(c), std::int64_t{1000 + c}, year, std::to_string(5 + c / 4) + ". évfolyam"});
  }
  // A filler row that stands for no class. The count handed to `add` stays at `size.classes`, one
  // less than the rows under the header.
  classes.push_back({std::string("-"), std::string("nincs"), std::string("-"), std::string("nincs")});
  add("kreta_classes", "Osztályok minden adata.xlsx", "Osztályok minden adata",
      {std::string("Osztály neve"), std::string("Naplószám"), std::string("Tanév"),
       std::string("Évfolyam neve")},
      std::move(classes), size.classes);

  std::vector<std::vector<Value>> groups;
  for (int g = 0; g < size.groups && size.classes > 0; ++g) {
    groups.push_back(
        {group_name(g, size.classes), std::int64_t{5000 + g}, year, std::string(group_kind(g).category)});
  }
  for (int g = 0; g < size.classless_groups; ++g) {
    groups.push_back({classless_group_name(g), std::int64_t{6000 + g}, year, std::string("szakkor")});
  }
  // Has to follow the conditions of the two loops above: without classes the first one writes
  // nothing, and only the classless groups count.
  const int group_rows = (size.classes > 0 ? size.groups : 0) + size.classless_groups;
  add("kreta_groups", "Csoportok minden adata.xlsx", "Csoportok minden adata",
      {std::string("Csoport neve"), std::string("Naplószám"), std::string("Tanév"),
       std::string("Csoporttípus")},
      std::move(groups), group_rows);

  std::vector<std::vector<Value>> subjects;
  for (int s = 0; s < size.subjects; ++s) {
    subjects.push_back({subject_name(s), std::string(s % 3 == 0 ? "Természettudomány" : "Közismeret"), year});
  }
  add("kreta_subjects", "Tantárgyak export.xlsx", "Tantárgyak",
      {std::string("Tantárgy neve"), std::string("Tantárgy-kategória"), std::string("Tanév")},
      std::move(subjects), size.subjects);

  std::vector<std::vector<Value>> rooms;
  for (int r = 0; r < size.rooms; ++r) {
    // The last room is marked inactive, and it is still part of the row count.
    rooms.push_back({std::string(r % 2 == 0 ? "Főépület" : "Tornacsarnok"), room_name(r),
                     std::string("Tanterem"), std::string(r == size.rooms - 1 ? "Nem" : "Igen")});
  }
  add("kreta_rooms", "Termek export.xlsx", "Termek",
      {std::string("Helyiség"), std::string("Helyiség név"), std::string("Helyiség jelleg"),
       std::string("Aktív")},
      std::move(rooms), size.rooms);
  return out;
}

SubjectDistributionWorkbook write_subject_distribution_workbook(const std::filesystem::path& folder,
                                                                const TimetableFixtureSize& size) {
  std::filesystem::create_directories(folder);
  SubjectDistributionWorkbook out{folder / "Tantárgyfelosztás.xlsx"};
  // The order of these pairs is the order of the sheet's columns from the fourth on: classes,
  // groups of a class, classless groups, then the unknown groups. A classless or unknown group has
  // an empty class header.
  std::vector<std::pair<std::string, std::string>> columns;  // class header, group header
  for (int c = 0; c < size.classes; ++c) columns.emplace_back(class_name(c), "Osztály");
  for (int g = 0; g < size.groups && size.classes > 0; ++g) {
    columns.emplace_back(class_name(g % size.classes), group_name(g, size.classes));
  }
  for (int g = 0; g < size.classless_groups; ++g) columns.emplace_back("", classless_group_name(g));
  // Taken before the unknown groups are added, so the cells spread below fall only on columns
  // whose class or group is known.
  const int known_columns = static_cast<int>(columns.size());
  constexpr int kUnknownGroups = 3;
  for (int u = 0; u < kUnknownGroups; ++u) columns.emplace_back("", numbered("Ismeretlen csoport", u + 1));
  // At least 1, since the teacher and the subject of a line are taken modulo these counts.
  const int shared_teachers = std::max(1, size.teachers - size.hand_made_teachers);
  const int subjects = std::max(1, size.subjects);

  // Cell i sits in column i % known columns and row i % rows: distinct pairs, a few cells per row.
  std::vector<std::vector<Value>> rows(3);
  rows[0] = {std::string("Tanár"), std::string("Tantárgy"), std::string("Megjegyzés")};
  rows[1] = {Value(), Value(), Value()};
  rows[2] = {Value(), Value(), Value(), std::string("Heti óraszám")};
  for (const auto& [class_header, group_header] : columns) {
    rows[0].push_back(class_header.empty() ? Value() : Value(class_header));
    rows[1].push_back(group_header);
  }
  rows[0].push_back(Value());
  rows[1].push_back(std::string("Összesen"));
  // Counted from 0, behind the three leading columns and all the others: 9 class and group columns
  // put the total at 12.
  const int total_column = 3 + static_cast<int>(columns.size());
  // Lines and columns without a common divisor, so the cells below walk every pair before one repeats.
  int line_count = std::max(1, size.cards / 10);
  while (known_columns > 0 && std::gcd(line_count, known_columns) != 1) ++line_count;
  std::vector<std::vector<Value>> lines(static_cast<std::size_t>(line_count));
  std::vector<double> totals(static_cast<std::size_t>(line_count), 0.0);
  for (int r = 0; r < line_count; ++r) {
    lines[static_cast<std::size_t>(r)] = {numbered("Tanár", (r * 7) % shared_teachers + 1),
                                          subject_name(r % subjects), Value()};
    // Fills the line with empty values up to and including the total, so that cells can be set by
    // index in any order.
    lines[static_cast<std::size_t>(r)].resize(static_cast<std::size_t>(total_column + 1));
  }
  // With 6 known columns and 40 cards, the line count starts at 4, shares the divisor 2 with 6 and
  // is raised to 5. The pair (i % 6, i % 5) then repeats only after 30 cells, which is every cell
  // there is.
  for (int i = 0; known_columns > 0 && out.cards < size.cards; ++i) {
    const int column = i % known_columns;
    const int line = i % line_count;
    Value& cell = lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(3 + column)];
    // The first pair met again shows that no free one is left. `out.cards` then stays below the
    // wanted count, so a caller has to read it and not rely on `size.cards`.
    if (!is_null(cell)) break;  // every pair is taken: the school is as large as it gets
    const double hours = kHours[static_cast<std::size_t>(i) % kHours.size()];
    const int whole = static_cast<int>(hours);
    // The hours appear in three forms: a half as text with a decimal comma, every fifth whole
    // value as text, the others as numbers. Cell 0 is the text "1", cell 1 the number 2 and cell 3
    // the text "2,5". The half is tested first, so cell 5 is "0,5".
    if (hours - whole > 0.25) {
      cell = std::to_string(whole) + ",5";
    } else if (i % 5 == 0) {
      cell = std::to_string(whole);
    } else {
      cell = static_cast<std::int64_t>(whole);
    }
    totals[static_cast<std::size_t>(line)] += hours;
    // Counted as fill_timetable_project splits the hours, so 2.5 hours are 3 cards. A cell is
    // never cut short, and the sum can pass the wanted count: at 19 of 20, a cell of 5 hours
    // brings it to 24.
    out.cards += whole + (hours - whole > 0.25 ? 1 : 0);
    ++out.resolved_cells;
  }
  // One hour for each unknown group, each in a column of its own, so nothing is overwritten even
  // when they share a line. These hours enter the line's total but not `out.cards`, which covers
  // the known columns only.
  for (int u = 0; u < kUnknownGroups && line_count > 0; ++u) {
    lines[static_cast<std::size_t>(u % line_count)][static_cast<std::size_t>(3 + known_columns + u)] =
        std::int64_t{1};
    totals[static_cast<std::size_t>(u % line_count)] += 1.0;
    ++out.unresolved_cells;
  }
  for (int r = 0; r < line_count; ++r) {
    // Written last, when both loops have added their hours, so the total matches the cells of its
    // line, unknown groups included.
    lines[static_cast<std::size_t>(r)][static_cast<std::size_t>(total_column)] =
        totals[static_cast<std::size_t>(r)];
    rows.push_back(std::move(lines[static_cast<std::size_t>(r)]));
  }
  write_xlsx(out.path, {{"Tantárgyfelosztás", std::move(rows)}});
  return out;
}

}  // namespace dorvas::testing
