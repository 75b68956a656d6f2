#pragma once
// Short labels for the small cells of the several-day overview: a short subject name ("Matek", "Angol ·
// 1 cs.") and a short teacher label that stays distinct within the school ("P.A.", "Pél.A.", an imported
// short code). Labels are compared by their display key, so "P.A." and "P.Á." count as the same label.
//
// Lengths are counted in code points. Pure functions, except _teacher_imported_aliases, which reads the
// teacher master rows (one query). Any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

// Short subject names by display key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 26> SUBJECT_LABELS = {{
    {"matematika", "Matek"},
    {"testneveles", "Tesi"},
    {"testneveles es sport", "Tesi"},
    {"digitalis kultura", "Digi"},
    {"informatika", "Info"},
    {"foldrajz", "Föci"},
    {"tortenelem", "Töri"},
    {"magyar nyelv es irodalom", "Magyar"},
    {"magyar nyelv", "Magyar"},
    {"irodalom", "Irodalom"},
    {"termeszettudomany", "Term.tud."},
    {"kornyezetismeret", "Környezet"},
    {"vizualis kultura", "Vizuál"},
    {"enek zene", "Ének"},
    {"enek", "Ének"},
    {"technika es tervezes", "Technika"},
    {"idegen nyelv angol", "Angol"},
    {"angol nyelv", "Angol"},
    {"nemet nyelv", "Német"},
    {"hon es nepismeret", "Honism."},
    {"biologia", "Biosz"},
    {"fizika", "Fizika"},
    {"kemia", "Kémia"},
    {"etika", "Etika"},
    {"hit es erkolcstan", "Hittan"},
    {"osztalyfonoki", "Ofő"},
}};

// Name parts dropped from teacher names before labels are made (by display key).
inline constexpr std::array<std::string_view, 4> _TITLES = {"dr", "id", "ifj", "prof"};

// Raw-row keys of a teacher master row that hold the teacher's own short code (by display key).
inline constexpr std::array<std::string_view, 6> TEACHER_ALIAS_KEYS = {
    "alias", "rovidites", "rovid nev", "short code", "short name", "tanari kod"};

// `normalized_display_key`: NFKC, lower case, the dashes U+2010-U+2014 and U+2212 as "-", accents
// dropped (NFKD without combining marks), every run of characters other than a-z and 0-9 one blank,
// trimmed. "Testnevelés és sport" -> "testneveles es sport"; "P.Á." -> "p a".
std::string normalized_display_key(std::string_view text);

// `subject_short_label`: "Nincs tantárgy" for a blank name; the SUBJECT_LABELS name of a key equal to the
// display key, or of the longest key that starts it followed by a blank, then " · " and the rest as a
// short qualifier ("szint" dropped, "csoport" as "cs.", at most 14 characters); otherwise the first word
// when it has at most `max_length` characters, else its first max(4, max_length - 1) characters and "…".
std::string subject_short_label(std::string_view subject_name, std::size_t max_length = 14);

// `teacher_short_labels`: name -> label for the distinct non-blank names (white space collapsed): an
// imported alias of at most 16 characters without CR, LF, "<" or ">" as it is; else the initials ("P.A.");
// initials several teachers share are told apart by the surname's first 3, 4, ... characters ("Pél.A.")
// until the surname is used up, then numbered in display-key order ("Példa.A.1", "Példa.A.2"). Names that
// keep no part after the titles count as a surname of length 0 and are numbered at once.
// `aliases` maps a teacher name to its imported alias (matched by display key of the name).
std::map<std::string, std::string> teacher_short_labels(
    const std::vector<std::string>& names, const std::map<std::string, std::string>& aliases = {});

// `_teacher_imported_aliases`: name -> alias from the active teacher master rows of the project and those
// without a project, in id order (a later row of the same name wins): the first raw-JSON key whose display
// key is one of TEACHER_ALIAS_KEYS and whose cleaned value is not empty. Unreadable payloads are skipped.
std::map<std::string, std::string> _teacher_imported_aliases(Session& session,
                                                             std::optional<std::int64_t> project_id);

}  // namespace dorvas
