/*
 * Turns subject and teacher names into short labels for narrow cells. A subject is matched against
 * a table of known keys, with any remaining words kept as a qualifier, and else cut down to its
 * first word. A teacher gets a usable imported alias or else initials; teachers whose initials
 * coincide go through rounds of longer surname stems, and are numbered when no stem can tell them
 * apart. Comparisons run on the normalized display key, so case and accents do not make two labels
 * different. Lengths are counted in code points, so cutting never splits a UTF-8 sequence.
 */
#include "app/services/timetable/vocabulary/display_labels.h"

#include <utf8proc.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"

namespace dorvas {

namespace {

// An invalid sequence becomes one U+FFFD and reading goes on after it, so broken text still yields
// a countable, printable label.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    out.push_back(c.valid ? c.value : 0xFFFD);
    pos += c.length;
  }
  return out;
}

// `end` is clamped to the length, so the default takes everything and a prefix longer than the
// text is the whole text.
std::string from_code_points(const std::vector<char32_t>& points, std::size_t begin = 0,
                             std::size_t end = std::string::npos) {
  std::string out;
  for (std::size_t i = begin; i < std::min(end, points.size()); ++i) append_utf8(out, points[i]);
  return out;
}

std::size_t length_of(std::string_view text) { return code_points(text).size(); }

// The first `count` characters of `text`.
std::string prefix(std::string_view text, std::size_t count) {
  return from_code_points(code_points(text), 0, count);
}

// Maps one code point to one code point, so the length never changes; the rest of the text keeps
// its case.
std::string upper_first(std::string_view text) {
  std::vector<char32_t> points = code_points(text);
  if (points.empty()) return "";
  points[0] = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(points[0])));
  return from_code_points(points);
}

std::string first_upper(std::string_view text) { return prefix(upper_first(text), 1); }

std::string trim_blanks_right(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The ASCII hyphen, the range from U+2010 to the em dash, and the minus sign.
bool is_dash(char32_t c) { return c == '-' || (c >= 0x2010 && c <= 0x2014) || c == 0x2212; }

// `_teacher_parts`.
std::vector<std::string> teacher_parts(std::string_view name) {
  std::string spaced;
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Char c = decode_utf8_at(name, pos);
    if (c.valid && is_dash(c.value)) {
      spaced += ' ';
    } else {
      spaced.append(name.substr(pos, c.length));
    }
    pos += c.length;
  }
  std::vector<std::string> parts;
  for (std::string word : split_at_white_space(spaced)) {
    const std::size_t first = word.find_first_not_of(".,");
    if (first == std::string::npos) continue;
    word = word.substr(first, word.find_last_not_of(".,") - first + 1);
    const std::string key = normalized_display_key(word);
    if (std::find(_TITLES.begin(), _TITLES.end(), key) != _TITLES.end()) continue;
    parts.push_back(std::move(word));
  }
  return parts;
}

// `_initial_label`.
std::string initial_label(const std::vector<std::string>& parts) {
  if (parts.empty()) return "–";
  std::vector<const std::string*> chosen;
  if (parts.size() == 1) {
    chosen = {&parts[0]};
  } else if (parts.size() == 2) {
    chosen = {&parts[0], &parts[1]};
  } else {
    chosen = {&parts[0], &parts[1], &parts[2]};
  }
  std::string out;
  for (const std::string* part : chosen) out += first_upper(*part) + ".";
  return out;
}

// `_collision_label`.
std::string collision_label(const std::vector<std::string>& parts, std::size_t stem) {
  if (parts.size() < 2) return initial_label(parts);
  return upper_first(prefix(parts.front(), stem)) + "." + first_upper(parts.back()) + ".";
}

// Refuses an alias that is over 16 code points or holds a line break or an angle bracket; the
// teacher then gets a generated label.
bool usable_alias(std::string_view alias) {
  return length_of(alias) <= 16 && alias.find_first_of("\r\n<>") == std::string_view::npos;
}

// A cleaned name with what its label is derived from. The groups hold pointers to these, so the
// vector that owns them must not change once grouping has begun.
struct Teacher {
  std::string name;
  std::string key;  // display key of the name
  std::vector<std::string> parts;
};

// Resolves one group of teachers that share an initial label, in rounds of growing stems.
void resolve_group(std::vector<const Teacher*> pending, std::map<std::string, std::string>& labels) {
  const auto by_key = [](const Teacher* a, const Teacher* b) {
    return std::tie(a->key, a->name) < std::tie(b->key, b->name);
  };
  // Fixes the order by name, so the numbers given at the end do not depend on the order of the
  // input.
  std::sort(pending.begin(), pending.end(), by_key);
  for (std::size_t stem = 3;; ++stem) {
    std::vector<std::string> round_labels;
    std::vector<std::string> order;  // label keys in the order they first occur
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      round_labels.push_back(collision_label(pending[i]->parts, stem));
      // Labels that differ only in case or accents fall into one group and are lengthened further.
      const std::string key = normalized_display_key(round_labels.back());
      auto [it, inserted] = groups.try_emplace(key);
      if (inserted) order.push_back(key);
      it->second.push_back(i);
    }
    std::vector<const Teacher*> remaining;
    std::vector<std::string> remaining_labels;
    for (const std::string& key : order) {
      const std::vector<std::size_t>& members = groups.at(key);
      if (members.size() == 1) {
        labels[pending[members[0]]->name] = round_labels[members[0]];
        continue;
      }
      for (const std::size_t i : members) {
        remaining.push_back(pending[i]);
        remaining_labels.push_back(round_labels[i]);
      }
    }
    if (remaining.empty()) return;
    std::size_t longest_surname = 0;
    for (const Teacher* teacher : remaining)
      longest_surname = std::max(longest_surname, teacher->parts.empty() ? 0 : length_of(teacher->parts[0]));
    // This is what ends the loop: the round separated nobody, and the stem already covers the
    // longest surname left, so a longer one would repeat the same labels. If somebody was
    // separated, the next round runs with a smaller group.
    if (remaining.size() == pending.size() && stem >= longest_surname) {
      for (std::size_t i = 0; i < remaining.size(); ++i)
        labels[remaining[i]->name] = remaining_labels[i] + std::to_string(i + 1);
      return;
    }
    // The teachers left were collected label by label, so they have to be put back in name order
    // for the next round.
    std::sort(remaining.begin(), remaining.end(), by_key);
    pending = std::move(remaining);
  }
}

// Text is cleaned and numbers and booleans are written out; null, arrays and objects give no
// value, so the caller goes on to the next member.
std::optional<std::string> member_text(const nlohmann::ordered_json& member) {
  if (member.is_string()) return clean_text(member.get<std::string>());
  if (member.is_number_integer()) return std::to_string(member.get<std::int64_t>());
  if (member.is_number() || member.is_boolean()) return clean_text(member.dump());
  return std::nullopt;
}

}  // namespace

std::string normalized_display_key(std::string_view text) {
  // canonical lower-cases and decomposes each character, drops the marks and turns everything else
  // (the dashes included) into single blanks; composing and lower-casing first makes "℡" read "tel".
  return canonical(lower_case(nfkc(text)));
}

std::string subject_short_label(std::string_view subject_name, std::size_t max_length) {
  const std::string text =
      join_words(split_at_white_space(subject_name));  // a no-break space is white space too
  if (text.empty()) return "Nincs tantárgy";
  const std::string key = normalized_display_key(text);

  std::vector<std::pair<std::string_view, std::string_view>> entries(SUBJECT_LABELS.begin(),
                                                                     SUBJECT_LABELS.end());
  // Longer keys go first, so a specific subject is found before a shorter key that its name also
  // begins with.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [subject_key, short_name] : entries) {
    if (key == subject_key) return std::string(short_name);
    // The blank after the key is required, so a key matches whole words only and not the beginning
    // of a longer word.
    if (key.size() > subject_key.size() && key.starts_with(subject_key) && key[subject_key.size()] == ' ') {
      std::vector<std::string> words;
      // The qualifier comes from the normalized key, so it is lower-case and without accents.
      // "emelt szint 2 csoport" after the subject shortens to "emelt 2 cs.".
      for (std::string& word : split_at_white_space(normalized_display_key(key.substr(subject_key.size())))) {
        if (word == "szint") continue;
        words.push_back(word == "csoport" ? "cs." : std::move(word));
      }
      // The cut at 14 characters can fall just after a word, which would leave a blank at the end.
      const std::string qualifier = trim_blanks_right(prefix(join_words(words), 14));
      if (qualifier.empty()) return std::string(short_name);
      return std::string(short_name) + " · " + qualifier;
    }
  }
  const std::string word = split_at_white_space(text).front();
  if (length_of(word) <= max_length) return word;
  // One place is given up for the ellipsis, so a limit of 10 keeps 9 characters of a longer word;
  // at least 4 are kept however small the limit is.
  const std::size_t keep = std::max<std::size_t>(4, max_length > 0 ? max_length - 1 : 0);
  return trim_blanks_right(prefix(word, keep)) + "…";
}

std::map<std::string, std::string> teacher_short_labels(const std::vector<std::string>& names,
                                                        const std::map<std::string, std::string>& aliases) {
  std::vector<Teacher> teachers;
  {
    std::vector<std::string> seen;
    for (const std::string& raw : names) {
      std::string name = join_words(split_at_white_space(raw));
      // Repeats are dropped by exact cleaned spelling. Names that differ only in case or accents
      // both stay, because the result is looked up by name.
      if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      teachers.push_back({name, normalized_display_key(name), teacher_parts(name)});
    }
  }
  std::sort(teachers.begin(), teachers.end(), [](const Teacher& a, const Teacher& b) {
    return std::tie(a.key, a.name) < std::tie(b.key, b.name);
  });

  std::unordered_map<std::string, std::string> alias_by_key;
  for (const auto& [name, alias] : aliases) {
    const std::string trimmed(trim_space(alias));
    // Keyed by display key, so an alias reaches the teacher despite a different spelling. Blank
    // aliases are ignored, and of two names with one key the later in map order wins.
    if (!trimmed.empty()) alias_by_key[normalized_display_key(name)] = trimmed;
  }

  std::map<std::string, std::string> labels;
  std::vector<std::string> order;  // initial label keys in the order they first occur
  std::unordered_map<std::string, std::vector<const Teacher*>> groups;
  for (const Teacher& teacher : teachers) {
    if (const auto alias = alias_by_key.find(teacher.key);
        alias != alias_by_key.end() && usable_alias(alias->second)) {
      // The alias is final: this teacher joins no group and is never lengthened or numbered.
      labels[teacher.name] = alias->second;
      continue;
    }
    const std::string label = initial_label(teacher.parts);
    // Provisional: it stands if nobody else has these initials, and `resolve_group` overwrites it
    // otherwise.
    labels[teacher.name] = label;
    auto [it, inserted] = groups.try_emplace(normalized_display_key(label));
    if (inserted) order.push_back(it->first);
    it->second.push_back(&teacher);
  }
  for (const std::string& key : order) {
    const std::vector<const Teacher*>& group = groups.at(key);
    if (group.size() > 1) resolve_group(group, labels);
  }
  return labels;
}

std::map<std::string, std::string> _teacher_imported_aliases(Session& session,
                                                             std::optional<std::int64_t> project_id) {
  Query query(table_of<KretaMasterData>());
  query.where_eq("item_type", std::string("teacher")).where_eq("active", true);
  if (project_id) {
    // A project sees its own rows and those bound to no workspace; without a project only the
    // latter count.
    query.where(
        Condition::any_of({Condition::eq("workspace_id", *project_id), Condition::is_null("workspace_id")}));
  } else {
    query.where_null("workspace_id");
  }
  query.order_by("id");
  std::map<std::string, std::string> out;
  for (const KretaMasterData& row : timetable_tables::rows<KretaMasterData>(session, query)) {
    const nlohmann::ordered_json raw = raw_json_object(row.raw_data_json);
    // Members are tried in the order they stand in the JSON, and the first recognised key with a
    // non-empty value gives the alias. An empty value does not stop the search.
    for (const auto& [key, member] : raw.items()) {
      const std::string display_key = normalized_display_key(key);
      if (std::find(TEACHER_ALIAS_KEYS.begin(), TEACHER_ALIAS_KEYS.end(), display_key) ==
          TEACHER_ALIAS_KEYS.end())
        continue;
      const std::optional<std::string> value = member_text(member);
      if (!value || value->empty()) continue;
      // Rows come in id order and this assignment overwrites, so of two rows with the same name
      // the later one that has an alias wins.
      out[row.name] = *value;
      break;
    }
  }
  return out;
}

}  // namespace dorvas
