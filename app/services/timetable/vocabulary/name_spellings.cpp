#include "app/services/timetable/vocabulary/name_spellings.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

std::string cleaned_spelling(std::string_view name) {
  return clean_text(name, MissingAsNone::no).value_or("");
}

// What the key keeps of a character of the lower-cased, decomposed name: ASCII as canonical() does, any
// other letter or digit of any script as it is.
bool kept_in_name_key(utf8proc_int32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool dropped_mark(utf8proc_int32_t cp) {
  const utf8proc_category_t category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

std::string letters_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  const auto emit = [&](utf8proc_int32_t cp) {
    if (cp >= 0 && kept_in_name_key(cp)) {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else {
        std::array<utf8proc_uint8_t, 4> bytes{};
        const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), bytes.data());
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
      }
    } else {
      pending_blank = !out.empty();
    }
  };
  std::array<utf8proc_int32_t, 32> decomposed{};
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      emit(-1);
      p += 1;
      left -= 1;
      continue;
    }
    p += n;
    left -= n;
    if (cp < 0x80) {
      emit(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
      continue;
    }
    int boundclass = 0;
    const utf8proc_ssize_t count = utf8proc_decompose_char(
        utf8proc_tolower(cp), decomposed.data(), static_cast<utf8proc_ssize_t>(decomposed.size()),
        static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE), &boundclass);
    if (count < 0 || count > static_cast<utf8proc_ssize_t>(decomposed.size())) {
      emit(-1);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < count; ++i) {
      const utf8proc_int32_t part = decomposed[static_cast<std::size_t>(i)];
      if (!dropped_mark(part)) emit(part);
    }
  }
  return out;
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
    if (n <= 0) return false;
    p += n;
    left -= n;
    const utf8proc_category_t category = utf8proc_category(cp);
    if (category == UTF8PROC_CATEGORY_LL) return false;
    const bool capital = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
    if (capital && after_capital) capitals = true;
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
  identity.shown = std::move(cleaned);
}

void NameSpellings::add_seen(std::string_view name, std::int64_t times) {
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
  if (identity.master) return;
  const Identity::Sighting& seen = entry->second;
  const auto current = identity.seen.find(identity.shown);
  if (current == identity.seen.end()) {
    identity.shown = entry->first;
    return;
  }
  const Identity::Sighting& shown = current->second;
  if (seen.capitals_only != shown.capitals_only) {
    if (!seen.capitals_only) identity.shown = entry->first;
  } else if (seen.times > shown.times || (seen.times == shown.times && seen.order < shown.order)) {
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
  if (inserted) found->second = name_key(candidate) == key_;
  return found->second;
}

}  // namespace dorvas
