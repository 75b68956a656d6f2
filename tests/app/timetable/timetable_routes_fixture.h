/*
 * Prepares a running application for route tests: construction finishes the setup, adds a school
 * year and logs in one client for pages and one for JSON. A test then makes a project and puts
 * rows under it through the add helpers, choosing the ids itself so that it can name them in URLs
 * and expected answers. Every helper opens a session of its own on the application's database and
 * lets it go on return; those that insert rows commit first, so that the next request can see
 * them. The year, the project and the rows are built in that order, as each one refers to the one
 * before.
 */
#pragma once
// The timetable routes through the real HTTP server: a school year whose setup is completed, a logged-in
// browser and page-script client, and row helpers that write a project's cards, placements and conflict
// rows straight to the database with the ids a test names.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/support/http_harness.h"

namespace dorvas::testing {

class TimetableRoutesTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so both clients exist by now; they log in last,
  // once setup, password and year are in place.
  TimetableRoutesTest() {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    year_ = app_.add_school_year("2026/2027", true);
    browser_.log_in_as(SessionKind::authenticated);
    api_.log_in_as(SessionKind::authenticated);
  }

  // A project made as the new-timetable dialog makes it; it becomes the active one.
  std::int64_t project(const std::string& name, std::string_view mode = "manual_empty") {
    // This session ends without a commit here, unlike in the row helpers, so the project lasts
    // only through what create_workspace itself commits.
    Session s = app_.db();
    return create_workspace(s, name, mode).id;
  }

  // An absent optional becomes a default Value, which leaves the column without a value. A present
  // 0 or empty string is passed on as it is.
  static Value opt(const std::optional<std::int64_t>& id) { return id ? Value(*id) : Value(); }
  static Value opt(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

  std::int64_t add_card(std::int64_t project_id, std::int64_t id, const std::string& teacher = "Minta Tanár",
                        const std::string& subject = "Matematika") {
    Session s = app_.db();
    const auto card = s.insert(
        require_table("timetable_lesson_cards"),
        {{"id", id}, {"workspace_id", project_id}, {"teacher_name", teacher}, {"subject_name", subject}});
    s.commit();
    return card;
  }

  std::int64_t add_placement(std::int64_t project_id, std::int64_t id, std::int64_t card,
                             const std::string& day, std::int64_t period,
                             std::optional<std::string> room = std::string("101")) {
    Session s = app_.db();
    // The week type is fixed, so two placements with the same day and period share their slot in
    // every week. Passing std::nullopt as the room gives a lesson without one.
    const auto placement =
        s.insert(require_table("timetable_placements"), {{"id", id},
                                                         {"workspace_id", project_id},
                                                         {"lesson_card_id", card},
                                                         {"day", day},
                                                         {"period", period},
                                                         {"week_type", std::string("Minden héten")},
                                                         {"room_name", opt(room)}});
    s.commit();
    return placement;
  }

  std::int64_t add_target(std::int64_t project_id, std::int64_t id, const std::string& type,
                          const std::string& name) {
    Session s = app_.db();
    const auto target = s.insert(require_table("schedule_targets"), {{"id", id},
                                                                     {"workspace_id", project_id},
                                                                     {"target_type", type},
                                                                     {"name", name},
                                                                     {"kreta_name", name}});
    s.commit();
    return target;
  }

  struct ConflictFields {
    // Written as given, even when left at 0, so a test that adds several conflicts sets a
    // different id for each.
    std::int64_t id = 0;
    std::string type;
    std::optional<std::int64_t> card;
    std::optional<std::int64_t> placement;
    std::optional<std::string> key;
    std::string severity = "Kritikus";
  };
  std::int64_t add_conflict(std::int64_t project_id, const ConflictFields& given) {
    Session s = app_.db();
    const auto id = s.insert(require_table("timetable_conflicts"), {{"id", given.id},
                                                                    {"workspace_id", project_id},
                                                                    {"severity", given.severity},
                                                                    {"conflict_type", given.type},
                                                                    {"title", std::string("Cím")},
                                                                    {"description", std::string("Leírás.")},
                                                                    {"lesson_card_id", opt(given.card)},
                                                                    {"placement_id", opt(given.placement)},
                                                                    {"related_key", opt(given.key)}});
    s.commit();
    return id;
  }

  std::string setting(const std::string& key, const std::string& fallback = "") {
    Session s = app_.db();
    return get_setting(s, key, fallback);
  }

  std::int64_t count(const std::string& table, std::optional<std::int64_t> project_id = std::nullopt) {
    Session s = app_.db();
    Query query(require_table(table));
    // Without a project id no workspace filter is added here; with one, the table must have a
    // workspace_id column.
    if (project_id) query.where_eq("workspace_id", *project_id);
    return s.count(query);
  }

  // Declared before the clients because their initialisers call app_, and members are initialised
  // in declaration order.
  TestApp app_;
  TestClient browser_ = app_.client();
  TestClient api_ = app_.client().as_json();
  std::int64_t year_ = 0;
};

}  // namespace dorvas::testing
