/*
 * Keeps key/value settings in one table and turns some of them into session information. Writes
 * try an update first and insert only when no row matched; the default filler instead reads which
 * keys exist and inserts the rest. Commits happen only in set_setting and ensure_default_settings,
 * so a bare write_setting needs its caller to commit. Pinning only reads the table and changes the
 * session's in-memory information, which later lookups then consult.
 */
#include "app/db/settings.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/core/unicode_text.h"

namespace dorvas {

const TableDef& app_settings_table() {
  // Looked up on the first call and kept for the process; a missing table throws std::logic_error,
  // and the next call tries again.
  static const TableDef& table = require_table("app_settings");
  return table;
}

std::size_t ensure_default_settings(Session& session) {
  const TableDef& table = app_settings_table();
  std::vector<Value> keys;
  keys.reserve(DEFAULT_SETTINGS.size());
  for (const DefaultSetting& setting : DEFAULT_SETTINGS) keys.emplace_back(std::string(setting.key));
  std::vector<std::string> present;
  // One query finds all existing keys; only "key" is selected, so it is column 0 of each row.
  for (const Row& row : session.select(Query(table).where_in("key", keys).select_columns({"key"}))) {
    present.push_back(std::get<std::string>(row.at(0)));
  }
  std::size_t added = 0;
  for (const DefaultSetting& setting : DEFAULT_SETTINGS) {
    if (std::find(present.begin(), present.end(), setting.key) != present.end()) continue;
    session.insert(table, {{"key", std::string(setting.key)}, {"value", std::string(setting.value)}});
    ++added;
  }
  if (added > 0) session.commit();
  return added;
}

std::string get_setting(Session& session, std::string_view key, std::string_view default_value) {
  const auto row = session.get(app_settings_table(), std::string(key));
  if (!row) return std::string(default_value);
  const auto value = row->get<std::string>("value");
  return value ? *value : std::string(default_value);
}

void write_setting(Session& session, std::string_view key, std::string_view value) {
  const TableDef& table = app_settings_table();
  // The update's row count tells whether the key exists, so no separate read is needed before the
  // insert.
  const Value primary_key = std::string(key);
  // update_row refreshes updated_at even when the value is unchanged: every write counts as a change.
  if (session.update_row(table, primary_key, {{"value", std::string(value)}}) == 0) {
    session.insert(table, {{"key", primary_key}, {"value", std::string(value)}});
  }
}

void set_setting(Session& session, std::string_view key, std::string_view value) {
  write_setting(session, key, value);
  session.commit();
}

std::map<std::string, std::string> get_settings(Session& session) {
  std::map<std::string, std::string> settings;
  for (const Row& row : session.select(Query(app_settings_table()).select_columns({"key", "value"}))) {
    const auto value = row.get<std::string>("value");
    settings.emplace(std::get<std::string>(row.at(0)), value ? *value : std::string());
  }
  return settings;
}

namespace {

// The stored value of `key`, nullopt when the row is missing or the value null.
std::optional<std::string> stored_value(Session& session, std::string_view key) {
  const auto row = session.get(app_settings_table(), std::string(key));
  if (!row) return std::nullopt;
  return row->get<std::string>("value");
}

}  // namespace

std::optional<std::int64_t> setting_id(std::string_view value) {
  const std::string_view text = trim_ascii_space(value);
  // The emptiness test is needed because all_of is true for an empty range; the digit test rejects
  // "-5", which from_chars would accept. " 007 " gives 7.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Twenty nines pass the digit test but overflow 64 bits, so from_chars reports an error and the
  // result is nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void pin_request_session(Session& session) {
  // A missing or null row becomes "", which setting_id rejects. Selected "12a" with current "7"
  // pins 7.
  auto id = setting_id(stored_value(session, "selected_school_year_workspace_id").value_or(""));
  if (!id) id = setting_id(stored_value(session, "current_school_year_workspace_id").value_or(""));
  // Stored as a 64-bit integer because SessionInfo::integer returns nullopt for a text.
  if (id) session.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, *id);
  const auto migration_state = stored_value(session, "school_year_workspace_migration_state");
  // Trimming serves the blank test only; the state is stored with its original spacing.
  if (migration_state && !trim_ascii_space(*migration_state).empty()) {
    session.info().set(info_keys::WORKSPACE_MIGRATION_REQUIRED, *migration_state);
  }
}

}  // namespace dorvas
