#include "app/services/timetable/vocabulary/name_spellings.h"

#include <algorithm>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

std::string cleaned_spelling(std::string_view name) {
  return clean_text(name, MissingAsNone::no).value_or("");
}

}  // namespace

NameSpellings::Identity& NameSpellings::identity_of(std::string_view name, std::string& cleaned) {
  cleaned = cleaned_spelling(name);
  return identities_[canonical(cleaned)];
}

void NameSpellings::add_master(std::string_view name) {
  std::string cleaned;
  if (canonical(name).empty()) return;
  Identity& identity = identity_of(name, cleaned);
  if (identity.master) return;
  identity.master = cleaned;
  identity.shown = std::move(cleaned);
}

void NameSpellings::add_seen(std::string_view name, std::int64_t times) {
  if (times <= 0 || canonical(name).empty()) return;
  std::string cleaned;
  Identity& identity = identity_of(name, cleaned);
  auto [entry, inserted] = identity.seen.try_emplace(cleaned, 0, sightings_);
  if (inserted) ++sightings_;
  entry->second.first += times;
  if (identity.master) return;
  const auto& [count, order] = entry->second;
  const auto current = identity.seen.find(identity.shown);
  if (current == identity.seen.end() || count > current->second.first ||
      (count == current->second.first && order < current->second.second))
    identity.shown = entry->first;
}

std::string NameSpellings::shown(std::string_view name) const {
  std::string cleaned = cleaned_spelling(name);
  const auto found = identities_.find(canonical(cleaned));
  if (found == identities_.end() || found->second.shown.empty()) return cleaned;
  return found->second.shown;
}

std::optional<std::string> NameSpellings::rewrite(std::string_view name) const {
  const auto found = identities_.find(canonical(name));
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

SameNameAs::SameNameAs(std::string_view name) : name_(name), key_(canonical(name)) {}

bool SameNameAs::operator()(std::string_view candidate) const {
  if (candidate == name_) return true;
  if (key_.empty()) return false;
  auto [found, inserted] = answers_.try_emplace(std::string(candidate), false);
  if (inserted) found->second = canonical(candidate) == key_;
  return found->second;
}

}  // namespace dorvas
