/*
 * Groups the spellings of a name under one key and keeps, for each key, the spelling to show. The
 * adding methods clean a spelling, find or create its identity and settle the shown spelling at
 * once, so the const readers only have to look it up. A master spelling ends the contest between
 * sightings, whether it comes before or after them. The comparer at the end tests candidates
 * against one fixed name by the same key and needs no collected identities.
 */
#include "app/services/timetable/vocabulary/name_spellings.h"

#include <utf8proc.h>

#include <algorithm>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

std::string cleaned_spelling(std::string_view name) {
  return clean_text(name, MissingAsNone::no).value_or("");
}

// Written in capitals only: a run of two capital letters and no small letter ("ZSIGMOND JUDIT",
// "KOVÁCS É."), which a system export writes where a person writes "Zsigmond Judit". A class mark such
// as "9.A" has one capital and is no such spelling.
bool capitals_only(std::string_view text) {
  bool capitals = false;
  bool after_capital = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Ill-formed UTF-8 gives a negative length, which would move the pointer backwards, so the
    // text counts as not written in capitals only.
    if (n <= 0) return false;
    p += n;
    left -= n;
    const utf8proc_category_t category = utf8proc_category(cp);
    if (category == UTF8PROC_CATEGORY_LL) return false;
    const bool capital = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
    if (capital && after_capital) capitals = true;
    // A blank, digit or full stop resets this too, so the two capitals must stand side by side:
    // "P. A." does not count.
    after_capital = capital;
  }
  return capitals;
}

}  // namespace

std::string name_key(std::string_view name) {
  std::string key = letters_key(name);
  if (key.empty()) key = cleaned_spelling(name);
  return key;
}

NameSpellings::Identity* NameSpellings::identity_of(std::string_view name, std::string& cleaned) {
  cleaned = cleaned_spelling(name);
  if (cleaned.empty()) return nullptr;
  return &identities_[name_key(cleaned)];
}

void NameSpellings::add_master(std::string_view name) {
  std::string cleaned;
  Identity* found = identity_of(name, cleaned);
  if (found == nullptr) return;
  Identity& identity = *found;
  if (identity.master) return;
  identity.master = cleaned;
  // Replaces whatever spelling the sightings had won so far. The copy into `master` has to come
  // first, because this move gives `cleaned` away.
  identity.shown = std::move(cleaned);
}

void NameSpellings::add_seen(std::string_view name, std::int64_t times) {
  // Leaves before the lookup, which would otherwise create an identity with no shown spelling.
  if (times <= 0) return;
  std::string cleaned;
  Identity* found = identity_of(name, cleaned);
  if (found == nullptr) return;
  Identity& identity = *found;
  auto [entry, inserted] = identity.seen.try_emplace(cleaned);
  if (inserted) {
    entry->second.order = sightings_++;
    entry->second.capitals_only = capitals_only(cleaned);
  }
  entry->second.times += times;
  // Under a master the sighting is still counted but can no longer change what is shown.
  if (identity.master) return;
  const Identity::Sighting& seen = entry->second;
  const auto current = identity.seen.find(identity.shown);
  // `shown` is still empty at an identity's first sighting, and no cleaned spelling stored here is
  // empty, so the first one is taken without a contest.
  if (current == identity.seen.end()) {
    identity.shown = entry->first;
    return;
  }
  const Identity::Sighting& shown = current->second;
  // Only the spelling just counted can have gained, so comparing it with the current one is
  // enough. "Zsigmond Judit" seen once beats "ZSIGMOND JUDIT" seen 40 times.
  if (seen.capitals_only != shown.capitals_only) {
    if (!seen.capitals_only) identity.shown = entry->first;
  } else if (seen.times > shown.times || (seen.times == shown.times && seen.order < shown.order)) {
    // On a tie the earlier spelling takes the place back: A once, B twice shows B, and a second A
    // makes it 2 to 2 and shows A.
    identity.shown = entry->first;
  }
}

std::string NameSpellings::shown(std::string_view name) const {
  std::string cleaned = cleaned_spelling(name);
  const auto found = identities_.find(name_key(cleaned));
  if (found == identities_.end() || found->second.shown.empty()) return cleaned;
  return found->second.shown;
}

std::optional<std::string> NameSpellings::rewrite(std::string_view name) const {
  const auto found = identities_.find(name_key(name));
  // The comparison is with the name as stored, not cleaned, so a doubled blank alone calls for a
  // rewrite.
  if (found == identities_.end() || found->second.shown.empty() || found->second.shown == name)
    return std::nullopt;
  return found->second.shown;
}

std::vector<std::string> NameSpellings::shown_names() const {
  std::vector<std::string> out;
  out.reserve(identities_.size());
  for (const auto& [key, identity] : identities_) {
    if (!identity.shown.empty()) out.push_back(identity.shown);
  }
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return hungarian_compare(a, b) < 0; });
  return out;
}

SameNameAs::SameNameAs(std::string_view name) : name_(name), key_(name_key(name)) {}

bool SameNameAs::operator()(std::string_view candidate) const {
  if (candidate == name_) return true;
  if (key_.empty()) return false;
  auto [found, inserted] = answers_.try_emplace(std::string(candidate), false);
  // The false put in by try_emplace is only a placeholder, replaced here before it is returned.
  if (inserted) found->second = name_key(candidate) == key_;
  return found->second;
}

}  // namespace dorvas
