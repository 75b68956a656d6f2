/*
 * Reads class marks and grades out of free-form names, and sorts names into categories and an
 * order. The text is first split into code points; small pattern functions are then tried at one
 * position each and give a match with its end, or nothing. find_all moves such a pattern along the
 * text, and the public functions merge what several patterns found. Marks and grades are read from
 * the text as written or lower-cased, while parent class, category and header checks compare
 * canonical forms.
 */
#include "app/services/timetable/vocabulary/target_names.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

// A text as code points with the byte offset of each, so patterns step by character and hand back byte
// ranges. An invalid byte is its own character, never a letter, digit or blank.
class CodePoints {
 public:
  // Only a view of the text is kept, so the string behind it must outlive this object and its
  // slices. For "é9" the offsets become 0, 2, 3: one per character plus the end.
  explicit CodePoints(std::string_view text) : text_(text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const Utf8Char ch = decode_utf8_at(text, pos);
      chars_.push_back(ch.valid ? ch.value : kInvalid);
      offsets_.push_back(pos);
      pos += ch.length;
    }
    // The extra offset lets slice() and rest() take size() as a position; without it a match that
    // reaches the end of the text would read past the vector.
    offsets_.push_back(text.size());
  }

  std::size_t size() const { return chars_.size(); }
  // Reading past the end gives kEnd, which is no digit, letter or blank, so the scanning loops
  // stop by themselves without a bounds check.
  char32_t at(std::size_t i) const { return i < chars_.size() ? chars_[i] : kEnd; }
  // Positions count characters, not bytes, and must satisfy from <= to <= size().
  std::string_view slice(std::size_t from, std::size_t to) const {
    return text_.substr(offsets_[from], offsets_[to] - offsets_[from]);
  }
  std::string_view rest(std::size_t from) const { return text_.substr(offsets_[from]); }

  // Both markers lie above 0x10FFFF, the last code point, so they cannot collide with a decoded
  // character.
  static constexpr char32_t kInvalid = 0xFFFFFFFF;
  static constexpr char32_t kEnd = 0xFFFFFFFE;

 private:
  std::string_view text_;
  std::vector<char32_t> chars_;
  std::vector<std::size_t> offsets_;
};

bool is_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }
bool is_upper_latin(char32_t cp) { return cp >= U'A' && cp <= U'Z'; }
bool is_latin(char32_t cp) { return is_upper_latin(cp) || (cp >= U'a' && cp <= U'z'); }

bool is_letter_or_mark(char32_t cp, bool marks) {
  // Keeps kInvalid and kEnd away from the cast to a signed 32-bit value below.
  if (cp > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return marks;
    default:
      return false;
  }
}

// A letter of the Latin script, accented ones included ("OSZTÁLY" continues after its T), or a combining
// mark, which belongs to the letter before it. The Latin blocks stand in for the script property.
bool is_latin_letter(char32_t cp) {
  if (is_latin(cp)) return true;
  const bool latin_block = (cp >= 0xC0 && cp <= 0x24F) || (cp >= 0x1E00 && cp <= 0x1EFF) ||
                           (cp >= 0x2C60 && cp <= 0x2C7F) || (cp >= 0xA720 && cp <= 0xA7FF) ||
                           (cp >= 0xAB30 && cp <= 0xAB6F) || (cp >= 0xFF21 && cp <= 0xFF5A);
  // Inside the Latin blocks the category still decides, as they also hold signs such as "×".
  // Outside them only a combining mark passes: it is accepted with marks and refused without.
  return latin_block ? is_letter_or_mark(cp, false)
                     : is_letter_or_mark(cp, true) && !is_letter_or_mark(cp, false);
}
bool is_blank(char32_t cp) { return cp <= 0x10FFFF && is_space_or_separator(cp); }

// Letters of any alphabet, combining marks, digits of any script and the underscore continue a word.
bool is_word_char(char32_t cp) {
  // The underscore is punctuation by category, so the switch would not accept it.
  if (cp == U'_') return true;
  if (cp > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool ends_word(const CodePoints& text, std::size_t i) {
  return i >= text.size() || !is_word_char(text.at(i));
}

std::size_t skip_blanks(const CodePoints& text, std::size_t i) {
  while (is_blank(text.at(i))) ++i;
  return i;
}

// Blanks, an optional full stop, blanks.
std::size_t skip_separator(const CodePoints& text, std::size_t i) {
  // Each part may be absent, so "9A", "9.A" and "9 . A" all lead to the letter. Only one full stop
  // is taken: "9..A" stops at the second.
  i = skip_blanks(text, i);
  if (text.at(i) == U'.') ++i;
  return skip_blanks(text, i);
}

std::size_t digit_run(const CodePoints& text, std::size_t i) {
  std::size_t end = i;
  while (is_digit(text.at(end))) ++end;
  return end;
}

// The end of the number (one or two digits) starting at `i`, when one starts there; with `check_before`
// a digit just before `i` forbids it. Two digits followed by a third never read as a number: no pattern
// here lets a number be followed by a digit.
std::optional<std::size_t> number_at(const CodePoints& text, std::size_t i, bool check_before = true) {
  if (!is_digit(text.at(i))) return std::nullopt;
  // Without this, "123.A" would be refused at its first digit and then accepted as "23.A" from the
  // second.
  if (check_before && i > 0 && is_digit(text.at(i - 1))) return std::nullopt;
  const std::size_t end = digit_run(text, i);
  if (end - i > 2) return std::nullopt;
  return end;
}

// The cast keeps only the low byte, so callers must have checked with is_latin or is_upper_latin
// that the character is ASCII.
char upper(char32_t cp) {
  const char c = static_cast<char>(cp);
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A pattern tried at one position: the end of its match and what it found, or nothing.
template <class Found>
struct Match {
  // The position just after the match, in characters.
  std::size_t end = 0;
  Found found;
};

// Every non-overlapping match of `pattern`, left to right, as a regular expression search finds them.
template <class Pattern>
auto find_all(const CodePoints& text, Pattern pattern) {
  using Result = decltype(pattern(text, std::size_t{0}));
  std::vector<typename Result::value_type> out;
  for (std::size_t i = 0; i < text.size();) {
    if (Result match = pattern(text, i)) {
      out.push_back(std::move(*match));
      // Resuming at the match's end keeps matches from overlapping: in "9.A 10.B" the first ends
      // at 3 and the search goes on from there. The i + 1 guarantees progress whatever end a
      // pattern reports.
      i = std::max(out.back().end, i + 1);
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<Match<ClassIdentity>> class_mark_at(const CodePoints& text, std::size_t i) {
  const auto number = number_at(text, i);
  if (!number) return std::nullopt;
  const std::size_t letter = skip_separator(text, *number);
  // The letter has to stand alone, so "9.AB" and "9.Abc" fail here, while "9.A-B" passes with its
  // first letter.
  if (!is_latin(text.at(letter)) || !ends_word(text, letter + 1)) return std::nullopt;
  return Match<ClassIdentity>{letter + 1, {std::string(text.slice(i, *number)), upper(text.at(letter))}};
}

// "9.A/B", "9.A-B", "9.A - 9.B": two identities of one number.
std::optional<Match<std::pair<ClassIdentity, ClassIdentity>>> paired_mark_at(const CodePoints& text,
                                                                             std::size_t i) {
  const auto number = number_at(text, i);
  if (!number) return std::nullopt;
  const std::size_t first = skip_separator(text, *number);
  // No word-end check is needed for the first letter, because only blanks may stand between it and
  // the dash or slash.
  if (!is_latin(text.at(first))) return std::nullopt;
  const std::size_t dash = skip_blanks(text, first + 1);
  if (text.at(dash) != U'-' && text.at(dash) != U'/') return std::nullopt;
  std::size_t second = skip_blanks(text, dash + 1);
  if (is_digit(text.at(second))) {
    // What stands before this number is the dash, the slash or a blank, so the look-back for a
    // digit is left out.
    const auto again = number_at(text, second, false);
    if (!again) return std::nullopt;
    second = skip_separator(text, *again);
  }
  if (!is_latin(text.at(second)) || !ends_word(text, second + 1)) return std::nullopt;
  const std::string digits(text.slice(i, *number));
  return Match<std::pair<ClassIdentity, ClassIdentity>>{
      second + 1, {{digits, upper(text.at(first))}, {digits, upper(text.at(second))}}};
}

// "9.ABC": two to four capitals after the number, not followed by another Latin letter.
std::optional<Match<std::vector<ClassIdentity>>> letter_run_at(const CodePoints& text, std::size_t i) {
  const auto number = number_at(text, i);
  if (!number) return std::nullopt;
  const std::size_t first = skip_separator(text, *number);
  std::size_t end = first;
  while (is_upper_latin(text.at(end))) ++end;
  // The loop above takes the whole run, so five or more capitals are refused rather than cut to
  // four. In "2. OSZTÁLY" the run is "OSZT", four long, and only the "Á" after it rules the match
  // out.
  if (end - first < 2 || end - first > 4 || is_latin_letter(text.at(end))) return std::nullopt;
  const std::string digits(text.slice(i, *number));
  std::vector<ClassIdentity> found;
  for (std::size_t k = first; k < end; ++k) found.push_back({digits, upper(text.at(k))});
  return Match<std::vector<ClassIdentity>>{end, std::move(found)};
}

// The grade words, lower case.
constexpr std::array<std::u32string_view, 4> kGradeWords = {U"évfolyam", U"evfolyam", U"osztály", U"osztaly"};

// The end of a grade word that starts at `i` and ends a word.
std::optional<std::size_t> grade_word_at(const CodePoints& text, std::size_t i) {
  // The text must already be in lower case, as the words are compared character by character. Near
  // the end of the text at() yields kEnd, which equals no letter, so a cut-off word simply fails.
  for (const std::u32string_view word : kGradeWords) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) same = text.at(i + k) == word[k];
    // The word-end check refuses longer words, such as "évfolyamos".
    if (same && ends_word(text, i + word.size())) return i + word.size();
  }
  return std::nullopt;
}

bool is_range_dash(char32_t cp) { return cp == U'-' || cp == U'–' || cp == U'—' || cp == U'/'; }

std::optional<Match<std::vector<std::string>>> grade_range_at(const CodePoints& text, std::size_t i) {
  const auto first = number_at(text, i);
  if (!first) return std::nullopt;
  const std::size_t dash = skip_blanks(text, *first);
  if (!is_range_dash(text.at(dash))) return std::nullopt;
  const std::size_t second_start = skip_blanks(text, dash + 1);
  const auto second = number_at(text, second_start, false);
  if (!second) return std::nullopt;
  const auto word_end = grade_word_at(text, skip_separator(text, *second));
  if (!word_end) return std::nullopt;
  // number_at has limited both slices to one or two ASCII digits, so std::stoi can neither throw
  // nor overflow.
  const int from = std::stoi(std::string(text.slice(i, *first)));
  const int to = std::stoi(std::string(text.slice(second_start, *second)));
  std::vector<std::string> grades;
  // A reversed or too wide range still counts as a match but carries no grades. The limit of 12
  // steps allows at most 13 grades, as in "1-13. évfolyam".
  if (from <= to && to - from <= 12) {
    for (int grade = from; grade <= to; ++grade) grades.push_back(std::to_string(grade));
  }
  return Match<std::vector<std::string>>{*word_end, std::move(grades)};
}

std::optional<Match<std::string>> single_grade_at(const CodePoints& text, std::size_t i) {
  const auto number = number_at(text, i);
  if (!number) return std::nullopt;
  const auto word_end = grade_word_at(text, skip_separator(text, *number));
  if (!word_end) return std::nullopt;
  return Match<std::string>{*word_end, std::string(text.slice(i, *number))};
}

// "9." before white space or the end; the grade is empty when what follows begins with "csoport".
std::optional<Match<std::string>> dotted_number_at(const CodePoints& text, std::size_t i) {
  const auto number = number_at(text, i);
  if (!number || text.at(*number) != U'.') return std::nullopt;
  const std::size_t after = *number + 1;
  // The stop must end the token: "9.A" and "9.5" give nothing here, "9. angol" gives "9".
  if (after < text.size() && !is_blank(text.at(after))) return std::nullopt;
  const bool names_group = canonical(text.rest(after)).starts_with("csoport");
  // An empty string stands for a number that counts groups, not grades; _grade_only_matches drops
  // it.
  return Match<std::string>{after, names_group ? std::string() : std::string(text.slice(i, *number))};
}

void add_identity(std::vector<ClassIdentity>& out, ClassIdentity identity) {
  // The linear search keeps the order in which identities were first found, which a set would
  // lose.
  if (std::find(out.begin(), out.end(), identity) == out.end()) out.push_back(std::move(identity));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace

std::vector<ClassIdentity> class_marks(std::string_view text) {
  std::vector<ClassIdentity> out;
  // The temporary CodePoints may go once find_all returns, because each identity owns a copy of
  // its digits.
  for (auto& match : find_all(CodePoints(text), class_mark_at)) out.push_back(std::move(match.found));
  return out;
}

// Tries positions one by one instead of calling find_all, so it stops at the first mark.
std::optional<ClassIdentity> _class_identity(const ScheduleTarget& target) {
  const CodePoints text(target.kreta_name);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (auto match = class_mark_at(text, i)) return std::move(match->found);
  }
  return std::nullopt;
}

std::optional<std::string> _class_grade(const ScheduleTarget& target) {
  // The identity's digits are used as written, so "05.A" gives "05".
  if (auto identity = _class_identity(target)) return std::move(identity->number);
  const CodePoints text(target.kreta_name);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_digit(text.at(i)) || (i > 0 && is_digit(text.at(i - 1)))) continue;
    // Unlike number_at, this accepts long runs and cuts them: "2024" gives "20".
    return std::string(text.slice(i, std::min(digit_run(text, i), i + 2)));
  }
  return std::nullopt;
}

std::set<std::string> _grade_only_matches(std::string_view text) {
  // The lowered copy needs a name of its own, because `chars` only views it during all three
  // passes.
  const std::string lowered = lower_case(text);
  const CodePoints chars(lowered);
  std::set<std::string> grades;
  // The passes overlap on purpose of the set: for "5-8. évfolyam" the range gives 5, 6, 7 and 8,
  // then the other two patterns each find 8 again. The set orders grades as text, so "10" comes
  // before "9".
  for (auto& match : find_all(chars, grade_range_at)) grades.insert(match.found.begin(), match.found.end());
  for (auto& match : find_all(chars, single_grade_at)) grades.insert(std::move(match.found));
  for (auto& match : find_all(chars, dotted_number_at)) {
    if (!match.found.empty()) grades.insert(std::move(match.found));
  }
  return grades;
}

NameClasses _class_identities_from_name(std::string_view name) {
  const CodePoints text(name);
  NameClasses out;
  // The order of the three passes fixes the order of the result. For "9.A/B" this pass finds 9.A;
  // the paired pass finds 9.A again, which add_identity drops, and adds 9.B.
  for (auto& match : find_all(text, class_mark_at)) add_identity(out.identities, std::move(match.found));
  for (auto& match : find_all(text, paired_mark_at)) {
    add_identity(out.identities, std::move(match.found.first));
    add_identity(out.identities, std::move(match.found.second));
  }
  for (auto& match : find_all(text, letter_run_at)) {
    for (ClassIdentity& identity : match.found) add_identity(out.identities, std::move(identity));
  }
  out.grades = _grade_only_matches(name);
  // Grades stated in the name take precedence over those of its marks. "9.A 1. csoport" states
  // none, since its "1." counts a group, so the grade becomes "9" from the mark.
  if (out.grades.empty()) {
    for (const ClassIdentity& identity : out.identities) out.grades.insert(identity.number);
  }
  return out;
}

std::optional<std::int64_t> _find_parent_class_id(std::string_view group_name,
                                                  const std::vector<ScheduleTarget>& class_targets) {
  const std::string group = canonical(group_name);
  if (group.empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::int64_t>> names;
  names.reserve(class_targets.size());
  for (const ScheduleTarget& target : class_targets)
    names.emplace_back(canonical(target.kreta_name), target.id);
  // Longest first, so that a short class name contained in a longer one cannot win before it. The
  // sort must be stable to keep the caller's order among names of equal length.
  std::stable_sort(names.begin(), names.end(), [](const auto& left, const auto& right) {
    return left.first.size() > right.first.size();
  });
  for (const auto& [name, id] : names) {
    // An empty name would be found inside every group name, so it is skipped.
    if (!name.empty() && group.find(name) != std::string::npos) return id;
  }
  return std::nullopt;
}

// The rules run from top to bottom and return at the first hit, so moving one changes results: a
// technical group for a language stays technical. Words are found anywhere in the text, also
// inside longer words, and must be listed in canonical form. The views returned point to literals
// and stay valid.
GroupCategory _group_category(std::string_view name, std::string_view source_category) {
  // The blank keeps a word from forming across the end of the name and the start of the category.
  const std::string text = canonical(name) + " " + canonical(source_category);
  if (contains_any(text, {"technikai", "dummy", "virtualis"})) return {"technical_group", "technikai", true};
  if (contains_any(text, {"szakkor", "diakkor", "dok", "oko", "gorkorcsolya"}))
    return {"club_group", "szakkor", false};
  if (contains_any(text, {"angol", "nemet", "francia", "olasz", "spanyol", "latin", "nyelv"}))
    return {"split_group", "idegen_nyelv_bontas", false};
  // Both parts are required; the subject alone goes on to the rules below.
  if (contains_any(text, {"testneveles"}) && contains_any(text, {"lany", "leany", "fiu", "fiuk"}))
    return {"split_group", "testneveles_bontas", false};
  if (contains_any(text, {"napkozi", "tanuloszoba", "iskolaotthon"})) return {"group", "napkozi", false};
  if (contains_any(text, {"fejlesztes", "fejleszto", "felzarkoztatas", "btmn", "sni", "korrepetalas"}))
    return {"development_group", "fejlesztes", false};
  return {"group", "egyeb", false};
}

// The whole canonical text is compared, not searched as in _group_category, so a header with any
// further word in it is not generic.
bool _is_generic_group_header(std::string_view text) {
  const std::string key = canonical(text);
  return key.empty() || key == "csoport" || key == "osztaly" || key == "osszesen" || key == "osztaly csoport";
}

// A type's position in the array is its rank, so reordering or inserting entries changes how
// targets are sorted.
TargetSortKey _target_sort_key(const ScheduleTarget& target) {
  static constexpr std::array<std::string_view, 7> kRanked = {
      "class", "split_group", "group", "club_group", "development_group", "technical_group", "unknown_group"};
  const auto found = std::find(kRanked.begin(), kRanked.end(), target.target_type);
  const int rank = found == kRanked.end() ? 99 : static_cast<int>(found - kRanked.begin());
  return {rank, hungarian_sort_key(target.kreta_name)};
}

}  // namespace dorvas
