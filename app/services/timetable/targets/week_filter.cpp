/*
 * Works out which week a card runs in, tests a week against a view's selector and finds the
 * targets a view shows. The first result serves as the week_type of the second function; only the
 * target lookup needs the session.
 */
#include "app/services/timetable/targets/week_filter.h"

#include "app/core/unicode_text.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

// These are compared with what _canonical_week_type returns, so their spelling must stay equal to
// its labels.
constexpr std::string_view kWeekA = "Hét A";
constexpr std::string_view kWeekB = "Hét B";
constexpr std::string_view kEveryWeek = "Minden héten";

bool one_of(const std::string& key, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (key == name) return true;
  }
  return false;
}

}  // namespace

std::string _effective_card_week_type(const TimetableLessonCard& card, const TimetablePlacement* placement) {
  // The card's own assignment outranks the placement: an alternating card assigned "a" but placed
  // in "Hét B" still gives "Hét A".
  if (card.frequency == "alternating_week") {
    const std::string assignment = canonical(card.week_assignment);
    if (one_of(assignment, {"a", "a het", "het a"})) return std::string(kWeekA);
    if (one_of(assignment, {"b", "b het", "het b"})) return std::string(kWeekB);
    const std::string fallback = _canonical_week_type(std::string_view(card.default_week_type));
    if (fallback == kWeekA || fallback == kWeekB) return fallback;
  }
  return _canonical_week_type(placement ? std::string_view(placement->week_type)
                                        : std::string_view(card.default_week_type));
}

bool _matches_week_filter(std::string_view week_type, std::string_view selected) {
  // Tested before any week is compared, so a blank selection also passes "Szünet", which "Minden
  // héten" does not.
  if (trim_space(selected).empty()) return true;
  const std::string wanted = _canonical_week_type(selected);
  const std::string actual = _canonical_week_type(week_type);
  if (wanted == kEveryWeek) return actual == kEveryWeek || actual == kWeekA || actual == kWeekB;
  // The match is one-sided: with "Hét A" selected, a lesson of "Minden héten" gives false.
  return actual == wanted;
}

std::set<std::int64_t> visible_target_ids_for_view(Session& session, std::string_view target_name,
                                                   std::optional<std::int64_t> project_id) {
  const std::optional<ScheduleTarget> target = _target_by_name(session, target_name, {}, project_id);
  if (!target) return {};
  if (target->target_type != "class") return {target->id};
  const std::vector<std::int64_t> linked = class_visible_target_ids(session, target->id, project_id);
  std::set<std::int64_t> out(linked.begin(), linked.end());
  out.insert(target->id);
  return out;
}

}  // namespace dorvas
