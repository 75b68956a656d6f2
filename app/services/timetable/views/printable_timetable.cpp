/*
 * Prepares printed timetables: the names that can have a sheet in a scope, the heading, and one
 * page per name with a day-by-period grid and its weekly hours. printable_timetable_pages reads
 * lessons, targets and class links before its loop over the names, so each sheet is a selection
 * from memory. For each name it selects lessons, settles the periods, creates the empty grid,
 * fills it and then counts the hours from the filled grid; that order matters, since each step
 * uses the one before. Names and pages both pass their scope through print_scope, so an unknown
 * scope means class in both.
 */
#include "app/services/timetable/views/printable_timetable.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/placed_lessons.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using timetable_tables::rows;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would be found at each position and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Ordering by id keeps the sequence in which names are collected the same from call to call.
template <class RowType>
std::vector<RowType> current_project_rows(Session& session, std::optional<std::int64_t> project) {
  Query query(table_of<RowType>());
  _workspace_where(query, project).order_by("id");
  return rows<RowType>(session, query);
}

// Which lessons a name of the class scope selects, as placed_lessons decides it, from rows read once.
class ClassViewIndex {
 public:
  // Turns the links round: they are read as target to classes, while a class sheet needs class to
  // targets. A group 7 linked to classes 3 and 4 becomes 3 -> {7} and 4 -> {7}.
  ClassViewIndex(Session& session, std::optional<std::int64_t> project)
      : project_(project), targets_(active_targets(session, project)) {
    for (const auto& [target_id, links] : class_links_by_target(session, project)) {
      for (const ScheduleTargetClassLink& link : links) {
        linked_to_class_[link.class_target_id].insert(target_id);
      }
    }
    for (const ScheduleTarget& target : targets_.targets())
      kreta_names_.emplace(target.id, target.kreta_name);
  }

  // The target ids whose lessons belong on the sheet of `name`. With group 7 linked to class 3,
  // the name of class 3 gives {3, 7}, the name of the group gives {7}, and an unknown name gives
  // an empty set.
  std::set<std::int64_t> visible(std::string_view name) const {
    const ScheduleTarget* target = targets_.by_name(name);
    if (target == nullptr) return {};
    if (target->target_type != "class") return {target->id};
    std::set<std::int64_t> out{target->id};
    if (const auto found = linked_to_class_.find(target->id); found != linked_to_class_.end())
      out.insert(found->second.begin(), found->second.end());
    return out;
  }

  bool selects(const PlacedLesson& lesson, std::string_view name,
               const std::set<std::int64_t>& visible) const {
    // The stored KRÉTA names take part only when there is a project; otherwise a null pointer is
    // passed in their place.
    return shows_under_class_name(lesson, name, visible, project_ ? &kreta_names_ : nullptr);
  }

 private:
  std::optional<std::int64_t> project_;
  ActiveTargets targets_;
  // Class target id to the ids of the targets whose links name that class.
  std::unordered_map<std::int64_t, std::set<std::int64_t>> linked_to_class_;
  std::unordered_map<std::int64_t, std::string> kreta_names_;
};

// An empty stored week type counts as every week, so the hour counts below receive a filled value.
std::string stored_week_type(const TimetablePlacement& placement) {
  return placement.week_type.empty() ? std::string(week_types::EVERY_WEEK) : placement.week_type;
}

// The weekly hours of a subject sheet: every lesson of the subject in the school, by its weight.
double summed_weights(const PrintPage& page) {
  // Counts what stands in the grid: lessons on days or periods the sheet does not show were not
  // put there and add nothing.
  double hours = 0;
  for (const auto& [day, by_period] : page.slots) {
    for (const auto& [period, lessons] : by_period) {
      for (const PrintLesson& lesson : lessons) hours += _placement_weight(lesson.week_type);
    }
  }
  return hours;
}

// The weekly hours of one class, teacher or room: a slot is one hour of week A and one of week B, however
// many lessons share it, so two halves of a class taught in parallel count as the one hour a pupil attends.
double attended_hours(const PrintPage& page) {
  double hours = 0;
  for (const auto& [day, by_period] : page.slots) {
    for (const auto& [period, lessons] : by_period) {
      // The set keeps views after the list returned by _week_keys is gone, so the text behind them
      // must outlive this slot.
      std::set<std::string_view> weeks;
      for (const PrintLesson& lesson : lessons) {
        for (const std::string_view week : _week_keys(lesson.week_type)) weeks.insert(week);
      }
      // Two distinct week keys give 0.5 * 2 = 1 hour, a single one 0.5 and an empty slot 0.
      // Further lessons with the same keys change nothing.
      hours += 0.5 * static_cast<double>(weeks.size());
    }
  }
  return hours;
}

}  // namespace

// Puts a space into one long word so that it can wrap in a narrow cell. The replacement is
// case-sensitive, hence the two calls. The result is for display: a changed label no longer equals
// the stored name, so comparisons must use the original text.
std::string _print_label(const Value& value) {
  std::string text = clean_text(value).value_or("");
  replace_all(text, "Tehetséggondozás", "Tehetség gondozás");
  replace_all(text, "tehetséggondozás", "tehetség gondozás");
  return text;
}

std::string print_scope(std::string_view scope) {
  if (scope == "room" || scope == "subject" || scope == "teacher") return std::string(scope);
  return "class";
}

std::vector<std::string> printable_timetable_names(Session& session, std::string_view given_scope) {
  const std::string scope = print_scope(given_scope);
  const std::optional<std::int64_t> project = _workspace_id(session);
  // Master names first, so that an identity prints under the master spelling; each identity once.
  NameSpellings names;
  // Blank texts are filtered here and in `seen`, so neither list can add a nameless sheet.
  const auto master = [&](const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (!clean_text(text).value_or("").empty()) names.add_master(text);
    }
  };
  const auto seen = [&](const std::string& text) {
    if (!clean_text(text).value_or("").empty()) names.add_seen(text);
  };
  if (scope == "teacher") {
    // A taken-over timetable has placed lessons but no subject distribution: their teachers print too.
    for (const std::string& name : timetable_teacher_names(session, project)) seen(name);
    // Placements know the card but not the teacher, so the placed card ids are gathered first and
    // the cards filtered by them. An unplaced card does not add its teacher here.
    std::unordered_set<std::int64_t> placed_cards;
    for (const TimetablePlacement& placement : current_project_rows<TimetablePlacement>(session, project))
      placed_cards.insert(placement.lesson_card_id);
    for (const TimetableLessonCard& card : current_project_rows<TimetableLessonCard>(session, project)) {
      if (placed_cards.contains(card.id)) seen(card.teacher_name);
    }
  } else if (scope == "room") {
    master(master_names(session, master_item_types::ROOM, project));
    for (const TimetablePlacement& placement : current_project_rows<TimetablePlacement>(session, project)) {
      if (placement.room_name) seen(*placement.room_name);
    }
  } else if (scope == "subject") {
    master(master_names(session, master_item_types::SUBJECT, project));
    // Subjects are taken from each card of the project, placed or not, so a subject can be listed
    // although its sheet will be empty.
    for (const TimetableLessonCard& card : current_project_rows<TimetableLessonCard>(session, project))
      seen(card.subject_name);
  } else {
    master(master_names(session, master_item_types::CLASS, project));
    for (const ScheduleTarget& target : _class_targets(session, project)) seen(target.kreta_name);
  }
  return names.shown_names();
}

PrintHeading printable_timetable_heading(Session& session) {
  PrintHeading heading;
  // The institution as it is named now: the settings page renames it there, while the school year's
  // row keeps the name the year was created under.
  heading.school = clean_text(get_setting(session, "institution_name")).value_or("");
  if (const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session)) {
    // The name from the school year's row is a fallback for a blank setting.
    if (heading.school.empty()) heading.school = clean_text(year->institution_name).value_or("");
    heading.school_year = clean_text(year->school_year).value_or("");
  }
  // Here the order is the reverse of the school's name: the selected year's row goes first, and
  // the setting fills in when there is no such row or its text is blank.
  if (heading.school_year.empty())
    heading.school_year = clean_text(get_setting(session, setting_keys::SCHOOL_YEAR)).value_or("");
  return heading;
}

// "%g" drops trailing zeros and keeps six significant digits; the point then becomes the Hungarian
// decimal comma. 22.0 prints as "22" and 22.5 as "22,5".
std::string print_count_label(double count) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", count);
  std::string out(text);
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// Returns one page per name, in the order of `names`, also for a name that selects no lesson.
// Empty days or periods stand for the defaults, and the given order of both is the order on the
// sheet.
std::vector<PrintPage> printable_timetable_pages(Session& session, std::string_view given_scope,
                                                 const std::vector<std::string>& names,
                                                 std::string_view week_type, const Value& view_date,
                                                 const std::vector<std::string>& given_days,
                                                 const std::vector<std::int64_t>& given_periods) {
  const std::string scope = print_scope(given_scope);
  std::vector<std::string> days = given_days;
  if (days.empty()) days.assign(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end());
  std::vector<std::int64_t> periods = given_periods;
  if (periods.empty()) {
    for (int period = DEFAULT_FIRST_PERIOD; period <= DEFAULT_LAST_PERIOD; ++period)
      periods.push_back(period);
  }
  // The sets answer membership tests; the vectors are kept beside them because they carry the
  // display order.
  const std::set<std::string> day_set(days.begin(), days.end());
  const std::set<std::int64_t> period_set(periods.begin(), periods.end());
  const bool one_week = week_type == week_types::WEEK_A || week_type == week_types::WEEK_B;

  std::vector<PrintPage> pages;
  // Returns before the first query when there is nothing to print.
  if (names.empty()) return pages;
  const std::optional<std::int64_t> project = _workspace_id(session);
  // Every lesson of the project once; each sheet then picks its own, so the number of queries does not
  // grow with the number of sheets.
  std::vector<PlacedLesson> lessons;
  // The name is left empty and the week open because both choices are made below; the view date is
  // passed on to the reading itself.
  for (PlacedLesson& lesson :
       placed_lessons(session, scope, "", week_types::EVERY_WEEK, view_date, project)) {
    // Lessons whose effective type is BREAK are dropped whichever week is printed. The A/B test
    // that follows looks at the placement's own week type instead: a week A sheet keeps A and
    // every-week lessons and drops those of week B.
    if (_effective_card_week_type(lesson.card, &lesson.placement) == week_types::BREAK) continue;
    if (one_week) {
      const std::string stored = _canonical_week_type(std::string_view(lesson.placement.week_type));
      if (stored != week_types::EVERY_WEEK && stored != week_type) continue;
    }
    lessons.push_back(std::move(lesson));
  }
  std::vector<TimetableLessonCard> cards;
  cards.reserve(lessons.size());
  for (const PlacedLesson& lesson : lessons) cards.push_back(lesson.card);
  const std::map<std::int64_t, ScheduleTarget> targets = card_target_map(session, cards, project);
  // Built for class sheets alone, since its constructor queries targets and links that the other
  // scopes do not need.
  std::optional<ClassViewIndex> class_index;
  if (scope == "class") class_index.emplace(session, project);

  for (const std::string& name : names) {
    PrintPage page;
    page.name = name;
    page.scope = scope;
    page.title = name + " órarend";

    // Holds pointers into `lessons`, which must not grow or be reordered from here on.
    std::vector<const PlacedLesson*> selected;
    const std::set<std::int64_t> visible =
        class_index ? class_index->visible(name) : std::set<std::int64_t>{};
    const SameNameAs same_name(name);
    for (const PlacedLesson& lesson : lessons) {
      bool keep = false;
      // Each scope compares its own field with the sheet's name; a placement without a room is
      // compared as empty text. On a class sheet an empty name keeps each lesson.
      if (scope == "room")
        keep = same_name(lesson.placement.room_name.value_or(""));
      else if (scope == "teacher")
        keep = same_name(lesson.card.teacher_name);
      else if (scope == "subject")
        keep = same_name(lesson.card.subject_name);
      else
        keep = name.empty() || class_index->selects(lesson, name, visible);
      if (keep) selected.push_back(&lesson);
    }

    // A class sheet is cut to the span between its first and last occupied period. With periods 1
    // to 8 and lessons in 2 and 5 it shows 2, 3, 4 and 5: the gap stays, the empty edges go.
    if (scope == "class") {
      std::optional<std::int64_t> first;
      std::optional<std::int64_t> last;
      for (const PlacedLesson* lesson : selected) {
        // Lessons outside the requested days and periods are not printed, so they must not widen
        // the span either.
        if (!day_set.contains(lesson->placement.day) || !period_set.contains(lesson->placement.period))
          continue;
        const std::int64_t period = lesson->placement.period;
        first = first ? std::min(*first, period) : period;
        last = last ? std::max(*last, period) : period;
      }
      for (const std::int64_t period : periods) {
        // Without a lesson `first` is empty and the sheet keeps the full list of periods. `last`
        // is set together with `first`, so reading it here is valid.
        if (!first || (period >= *first && period <= *last)) page.periods.push_back(period);
      }
    } else {
      page.periods = periods;
    }
    const std::set<std::int64_t> page_periods(page.periods.begin(), page.periods.end());
    for (const std::string& day : days) {
      auto& by_period = page.slots[day];
      // The bare index has an effect: it creates the empty slot, so a free period is present in
      // the grid like an occupied one.
      for (const std::int64_t period : page.periods) by_period[period];
    }

    for (const PlacedLesson* lesson : selected) {
      const TimetablePlacement& placement = lesson->placement;
      const TimetableLessonCard& card = lesson->card;
      // Without this test the indexing at the end of the loop would add days or periods outside
      // the sheet's grid, and their lessons would be counted as hours.
      if (!day_set.contains(placement.day) || !page_periods.contains(placement.period)) continue;
      const ScheduleTarget* target = nullptr;
      if (const auto found = targets.find(card.id); found != targets.end()) target = &found->second;
      // Kept as stored, apart from the label in item.target, because the comparisons with `name`
      // below need the unchanged text.
      const std::string target_name = target ? target->kreta_name : lesson_target_name(&card);

      PrintLesson item;
      item.card_id = card.id;
      item.placement_id = placement.id;
      item.subject = card.subject_name;
      item.teacher = card.teacher_name;
      item.teacher_id = card.teacher_id;
      item.target = _print_label(Value(target_name));
      item.room = placement.room_name.value_or("");
      item.week_type = stored_week_type(placement);
      item.validity_start = placement.validity_start.value_or("");
      item.validity_end = placement.validity_end.value_or("");
      item.main_line = _print_label(Value(card.subject_name));
      // A teacher's sheet names the target on the second line, as the teacher is already in the
      // title; the other scopes name the teacher. A blank value gets a fixed text instead of an
      // empty line.
      if (scope == "teacher") {
        item.secondary_line = item.target.empty() ? std::string(PRINT_NO_TARGET) : item.target;
      } else {
        const std::string teacher = _print_label(Value(card.teacher_name));
        item.secondary_line = teacher.empty() ? std::string(PRINT_NO_TEACHER) : teacher;
      }
      // The target is worth showing on a class sheet when it differs from the sheet's own name, as
      // with a group that several classes share.
      item.show_target = scope == "class" && !target_name.empty() && target_name != name;
      const bool has_group = card.group_name && !card.group_name->empty();
      // A target that is not a class makes the lesson a group lesson. For a class target it takes
      // a group name on the card and a target other than the sheet's own, so a lesson of "9.A" on
      // the sheet "9.A" is not marked even if its card names a group.
      item.is_group = (target && target->target_type != "class") || (has_group && target_name != name);
      page.slots[placement.day][placement.period].push_back(std::move(item));
    }
    // Two every-week lessons in one slot are one attended hour for a class, teacher or room, while
    // a subject sheet adds the weight of both.
    page.lesson_count = scope == "subject" ? summed_weights(page) : attended_hours(page);
    page.lesson_count_label = print_count_label(page.lesson_count);
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace dorvas
