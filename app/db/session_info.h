#pragma once
// The session information: named values that live as long as one database session and that the scope
// policy and other data-layer hooks read on every statement. Owned by its Session; like the session, never
// shared between threads.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/value.h"

namespace dorvas {

namespace info_keys {
// The school year the session is pinned to (a whole number). Absent: the session is unpinned.
inline constexpr std::string_view SCHOOL_YEAR_WORKSPACE_ID = "school_year_workspace_id";
// The recorded legacy-data migration state text, present only while one is recorded.
inline constexpr std::string_view WORKSPACE_MIGRATION_REQUIRED = "workspace_migration_required";
// Flags: scoping switched off for the whole session; an access check of the scoping hooks is running.
inline constexpr std::string_view WORKSPACE_GUARD_BYPASS = "workspace_guard_bypass";
inline constexpr std::string_view WORKSPACE_GUARD_CHECKING = "workspace_guard_checking";
// The snapshot of review decisions while findings are regenerated (an object, see set_object).
inline constexpr std::string_view FINDING_REGENERATION_PRESERVATION = "finding_regeneration_preservation";
// The timetable project the session currently works on (a whole number).
inline constexpr std::string_view TIMETABLE_WORKSPACE_ID = "timetable_workspace_id";
}  // namespace info_keys

class SessionInfo {
 public:
  bool contains(std::string_view key) const {
    return values_.find(key) != values_.end() || objects_.find(key) != objects_.end();
  }

  // The stored value, or nullptr when the key is absent.
  const Value* find(std::string_view key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  // The value when it is a whole number, else nullopt.
  std::optional<std::int64_t> integer(std::string_view key) const {
    const Value* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::int64_t>(*value)) return std::nullopt;
    return std::get<std::int64_t>(*value);
  }
  // The value when it is a text, else nullopt.
  std::optional<std::string> text(std::string_view key) const {
    const Value* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(*value);
  }
  // True only when the value is the Boolean true.
  bool flag(std::string_view key) const {
    const Value* value = find(key);
    return value != nullptr && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
  }

  void set(std::string_view key, Value value) {
    values_.insert_or_assign(std::string(key), std::move(value));
  }

  // Removes the key (value or object); true when it was present.
  bool erase(std::string_view key) {
    bool erased = false;
    if (auto it = values_.find(key); it != values_.end()) {
      values_.erase(it);
      erased = true;
    }
    if (auto it = objects_.find(key); it != objects_.end()) {
      objects_.erase(it);
      erased = true;
    }
    return erased;
  }

  // Module-owned objects that are not plain values (e.g. a snapshot of review decisions).
  void set_object(std::string_view key, std::any object) {
    objects_.insert_or_assign(std::string(key), std::move(object));
  }
  // The object stored under `key` when it holds a T, else nullptr.
  template <class T>
  T* object(std::string_view key) {
    const auto it = objects_.find(key);
    return it == objects_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

 private:
  std::map<std::string, Value, std::less<>> values_;
  std::map<std::string, std::any, std::less<>> objects_;
};

}  // namespace dorvas
