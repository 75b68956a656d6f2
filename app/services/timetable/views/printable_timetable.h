#pragma once
// The printable timetable sheets: the names each print scope offers, and one day-by-period sheet per
// chosen name with the lessons' two text lines and the weekly lesson count.
//
// Scopes are "class", "teacher", "room" and "subject"; any other counts as "class". Every call works in
// the current project (_workspace_id), and reads a fixed number of queries however many names it is
// given: printing every class of a school costs what printing one costs. Reads only. Threads: like the
// session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"

namespace dorvas {

inline constexpr std::string_view PRINT_NO_TARGET = "Nincs órarendi cél";
inline constexpr std::string_view PRINT_NO_TEACHER = "Nincs tanár";

// `_print_label`: the cleaned text with "Tehetséggondozás" / "tehetséggondozás" split into two words, so
// the long word can break on paper; "" for a missing text.
std::string _print_label(const Value& value);

// The scope as the print page uses it: "class" for anything unknown.
std::string print_scope(std::string_view scope);

// `printable_timetable_names`, cleaned, without empty values, each identity once (NameSpellings: the
// master spelling, else the most used), in Hungarian order:
//   teacher: teachers with teaching assignments of positive weekly hours (timetable_teacher_names) and
//            the teachers of the project's placed cards, so a taken-over timetable prints by teacher too;
//   room: the room master names and every room of the project's placements;
//   subject: the subject master names and the subjects of the project's cards;
//   class: the class master names and the KRÉTA names of the project's active class targets.
std::vector<std::string> printable_timetable_names(Session& session, std::string_view scope);

struct PrintLesson {
  std::int64_t card_id = 0;
  std::int64_t placement_id = 0;
  std::string subject;
  std::string teacher;
  std::optional<std::int64_t> teacher_id;
  std::string target;  // print label of the target name
  std::string room;
  std::string week_type;  // the placement's stored week type, or "Minden héten"
  std::string validity_start;
  std::string validity_end;
  std::string main_line;       // print label of the subject
  std::string secondary_line;  // teacher scope: target or PRINT_NO_TARGET; else teacher or PRINT_NO_TEACHER
  bool show_target = false;    // class scope: a target name other than the sheet's
  bool is_group = false;
};

struct PrintPage {
  std::string name;
  std::string scope;
  std::string title;  // name + " órarend"
  std::vector<std::int64_t> periods;
  // day -> period -> lessons, every day given and every period of the sheet present.
  std::map<std::string, std::map<std::int64_t, std::vector<PrintLesson>>> slots;
  double lesson_count = 0;
  std::string lesson_count_label;  // at most six significant digits, decimal comma: "22,5", "22"
};

// What every printed sheet names above its grid: the school as the global setting names it now (else as
// the selected school year's row does) and the selected school year (else the global setting); "" where
// neither holds one.
struct PrintHeading {
  std::string school;
  std::string school_year;
};
PrintHeading printable_timetable_heading(Session& session);

// The label of a lesson count: general format, six significant digits, a decimal comma.
std::string print_count_label(double count);

// `printable_timetable_pages`: one sheet per name, in the order given. The lessons are the placed lessons
// of the name in the scope with the filter "Minden héten" on the view date; a lesson whose effective week
// type is "Szünet" never prints; with `week_type` "Hét A" or "Hét B" only the placements stored as every
// week or as that week stay (any other value keeps all). A class sheet runs from its first to its last
// used period (gaps kept; all periods when empty); other sheets show every period given. A teacher sheet
// takes the lessons whose cleaned teacher name is the name. The count of a class, teacher or room sheet
// is what one pupil (or the teacher, or the room) spends there: each slot counts half an hour for each of
// week A and week B that one of its lessons takes, so parallel halves of a class count once and an A and
// a B lesson together count one. A subject sheet counts the placement weights of all its lessons. Empty
// `days` / `periods`: the school days and 1 to 8.
std::vector<PrintPage> printable_timetable_pages(Session& session, std::string_view scope,
                                                 const std::vector<std::string>& names,
                                                 std::string_view week_type = "Minden héten",
                                                 const Value& view_date = Value{},
                                                 const std::vector<std::string>& days = {},
                                                 const std::vector<std::int64_t>& periods = {});

}  // namespace dorvas
