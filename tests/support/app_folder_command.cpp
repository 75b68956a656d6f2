/*
 * Fills an empty application folder with a finished setup and, on request, a timetable project and
 * import workbooks, then prints what it wrote as one line of JSON. The arguments are parsed first,
 * then LOCALAPPDATA is pointed at the folder, and a folder that already holds a database is
 * refused. Only then is the data store started and filled: institution and school year, completed
 * setup, project, workbooks. The exit code is 0 on success, 2 for bad arguments and 1 for a
 * refused folder or a failed write.
 */
#include "tests/support/app_folder_command.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/setup/setup_state.h"
#include "app/services/sites/sites.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"

namespace dorvas::testing {
namespace {

struct NamedSize {
  std::string_view name;
  TimetableFixtureSize size;
};
// The usage text lists the same names by hand, so a new size has to be added there as well.
constexpr NamedSize kSizes[] = {{"small", SMALL_SCHOOL}, {"medium", MEDIUM_SCHOOL}, {"full", FULL_SCHOOL}};

std::string usage(std::string_view program) {
  return "usage: " + std::string(program) +
         " <folder> [--size small|medium|full] [--workbooks <folder>] [--lock-placed-card] [--no-project]";
}

// The institution as the wizard's institution step leaves it.
void write_institution(Session& session) {
  // Left uncommitted so that the school year, its sites and the settings are stored together by
  // the commit at the end. The sites need the id returned here.
  const std::int64_t year =
      create_school_year_workspace(session, "Próba Gimnázium", APP_FOLDER_SCHOOL_YEAR, Commit::no)
          .workspace.id;
  const std::vector<SiteDraft> sites =
      validate_onboarding_sites({"001"}, {"Székhely"}, Value(std::string("0")));
  replace_onboarding_sites(session, year, sites, "1011", "Budapest", "Fő utca 1.");
  _set_setting_without_commit(session, setup_keys::PRIVACY_ACCEPTED, "true");
  _set_setting_without_commit(session, "institution_type", "Gimnázium");
  _set_setting_without_commit(session, "institution_name", "Próba Gimnázium");
  _set_setting_without_commit(session, "om_identifier", "123456");
  _set_setting_without_commit(session, setting_keys::SCHOOL_YEAR, APP_FOLDER_SCHOOL_YEAR);
  _set_setting_without_commit(session, "postal_code", "1011");
  _set_setting_without_commit(session, "city", "Budapest");
  _set_setting_without_commit(session, "address", "Fő utca 1.");
  session.commit();
}

void write_completed_setup(Session& session) {
  set_password(session, APP_FOLDER_PASSWORD, APP_FOLDER_PASSWORD);
  mark_import_completed(session, "student");
  mark_import_completed(session, "employee");
  mark_setup_completed(session);
  set_setting(session, setup_keys::SETUP_COMPLETED, "true");
  set_setting(session, setup_keys::SETUP_RERUN, "false");
}

// The placed card of a class with the lowest placement id, locked. Commits.
nlohmann::ordered_json lock_placed_card(Session& session, const TimetableFixture& school) {
  std::vector<Value> classes(school.class_target_ids.begin(), school.class_target_ids.end());
  // Filled first so that the walk over the placements can tell class cards from others, and so
  // that the target can be reported.
  std::map<std::int64_t, std::int64_t> class_cards;  // card id -> target id
  for (const Row& card : session.select(Query(require_table("timetable_lesson_cards"))
                                            .where_eq("workspace_id", school.project_id)
                                            .where_in("schedule_target_id", classes))) {
    class_cards[*card.get<std::int64_t>("id")] = *card.get<std::int64_t>("schedule_target_id");
  }
  // Ordering by id makes the choice repeatable: the first placement whose card is in the map wins.
  for (const Row& placement : session.select(Query(require_table("timetable_placements"))
                                                 .where_eq("workspace_id", school.project_id)
                                                 .order_by("id"))) {
    const std::int64_t card_id = *placement.get<std::int64_t>("lesson_card_id");
    const auto found = class_cards.find(card_id);
    if (found == class_cards.end()) continue;
    session.update_row(require_table("timetable_lesson_cards"), card_id, {{"is_locked", true}});
    session.commit();
    return {{"card_id", card_id},
            {"placement_id", *placement.get<std::int64_t>("id")},
            {"target_id", found->second}};
  }
  // Caught in run_app_folder_command and turned into exit code 1. The database exists by then, so
  // another run needs a different folder.
  throw std::runtime_error("the school has no placed card of a class to lock");
}

nlohmann::ordered_json write_folder(const AppFolderRequest& request) {
  // The store must be started before a session is taken from it.
  start_data_store();
  Session session = SessionLocal();
  write_institution(session);
  write_completed_setup(session);
  set_timetable_start_mode(session, creation_modes::KRETA_IMPORTS);

  // Read from the session's info after write_institution has created the year; the dereference
  // relies on that order.
  const std::int64_t year = *session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID);
  // Stays as constructed with --no-project, so the id lists in the result are empty.
  TimetableFixture school;
  nlohmann::ordered_json locked = nullptr;
  if (request.with_project) {
    school = build_timetable_fixture(session, year, APP_FOLDER_PROJECT_NAME, request.size);
    session.commit();
    // Runs on the committed project, since conflicts are worked out from its cards and placements.
    regenerate_timetable_conflicts(session, school.project_id);
    activate_workspace(session, school.project_id);
    if (request.lock_placed_card) locked = lock_placed_card(session, school);
  } else {
    // Without a project no other commit follows here, so this one covers the start mode set above.
    session.commit();
  }

  nlohmann::ordered_json workbooks = nlohmann::ordered_json::array();
  // Independent of the project: workbooks can be written with --no-project too.
  if (request.workbooks_folder) {
    const std::filesystem::path folder(*request.workbooks_folder);
    std::filesystem::create_directories(folder);
    for (const MasterDataWorkbook& workbook : write_master_data_workbooks(folder, request.size)) {
      workbooks.push_back({{"kind", workbook.kind}, {"path", workbook.path.string()}});
    }
    workbooks.push_back(
        {{"kind", "ttf"}, {"path", write_subject_distribution_workbook(folder, request.size).path.string()}});
  }
  // The ordered JSON type prints the keys in the order written here. The project id and name are
  // null without a project, and locked_card is null unless a card was locked.
  return {{"folder", request.folder},
          {"school_year_id", year},
          {"school_year", APP_FOLDER_SCHOOL_YEAR},
          {"password", APP_FOLDER_PASSWORD},
          {"project_id", request.with_project ? nlohmann::ordered_json(school.project_id) : nullptr},
          {"project_name", request.with_project ? nlohmann::ordered_json(APP_FOLDER_PROJECT_NAME) : nullptr},
          {"size", request.size_name},
          {"cards", school.card_ids.size()},
          {"placements", school.placement_count},
          {"card_ids", school.card_ids},
          {"class_target_ids", school.class_target_ids},
          {"group_target_ids", school.group_target_ids},
          {"locked_card", locked},
          {"workbooks", workbooks}};
}

}  // namespace

ParsedAppFolderRequest parse_app_folder_arguments(const std::vector<std::string_view>& arguments) {
  AppFolderRequest request;
  bool have_folder = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--lock-placed-card") {
      request.lock_placed_card = true;
    } else if (argument == "--no-project") {
      request.with_project = false;
    } else if (argument == "--size" || argument == "--workbooks") {
      // An empty value counts as missing, so --size "" gives the same error as --size at the end.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return {std::nullopt, std::string(argument) + " needs a value"};
      }
      const std::string_view value = arguments[++i];
      if (argument == "--workbooks") {
        request.workbooks_folder = std::string(value);
        continue;
      }
      bool known = false;
      for (const NamedSize& size : kSizes) {
        // The name comes from the table, not from the argument. When --size is given twice, the
        // last one wins.
        if (size.name == value) request.size_name = size.name, request.size = size.size, known = true;
      }
      if (!known) return {std::nullopt, "unknown size: " + std::string(value)};
    } else if (argument.starts_with("--") || argument.empty()) {
      return {std::nullopt, "unknown option: " + std::string(argument)};
    } else if (have_folder) {
      return {std::nullopt, "more than one folder given"};
    } else {
      request.folder = std::string(argument);
      have_folder = true;
    }
  }
  if (!have_folder) return {std::nullopt, "no folder given"};
  // Checked after the loop, so the two options conflict in whichever order they are given.
  if (!request.with_project && request.lock_placed_card) {
    return {std::nullopt, "--lock-placed-card needs a project (not with --no-project)"};
  }
  return {request, ""};
}

int run_app_folder_command(std::string_view program, const std::vector<std::string_view>& arguments,
                           std::ostream& out, std::ostream& err) {
  const ParsedAppFolderRequest parsed = parse_app_folder_arguments(arguments);
  if (!parsed.request) {
    err << parsed.error << "\n" << usage(program) << "\n";
    return 2;
  }
  const AppFolderRequest& request = *parsed.request;
  ::setenv("LOCALAPPDATA", request.folder.c_str(), 1);
  // Has to come after the variable is set and before db_path() is called, so that the path is
  // worked out from the requested folder.
  reset_app_dirs_for_tests();
  // A second run into the same folder would add a second school year beside the first.
  if (std::filesystem::exists(db_path())) {
    err << "the folder already holds a database: " << db_path().string() << "\n";
    return 1;
  }
  try {
    // The text is printed only after write_folder has returned, so a failed run leaves no partial
    // JSON on the output.
    out << write_folder(request).dump() << "\n";
  } catch (const std::exception& failure) {
    err << "writing the application folder failed: " << failure.what() << "\n";
    return 1;
  }
  // By now the session is closed, as it was local to write_folder.
  dispose_engine();
  return 0;
}

}  // namespace dorvas::testing
