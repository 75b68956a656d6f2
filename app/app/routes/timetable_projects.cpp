// Timetable projects (create, activate, rename, copy, delete), the menu entry, the start mode and the
// reset of a project's editing data; the preparation and target pages with the target-page actions; and
// the master-data page's actions: editing settings, hand-made master data and parallel blocks.
//
// Refusals of the services (TimetableError) carry their Hungarian message to the user; any other failure
// is rolled back and shown with a fixed text. WorkspaceAccessError passes to the application's handler,
// except in the project delete, which answers every failure with its own message.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/page_request.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/request_guards.h"
#include "app/app/routes/routes.h"
#include "app/app/timetable/page_helpers.h"
#include "app/app/timetable/project_pages.h"
#include "app/app/timetable/timetable_messages.h"
#include "app/core/logging.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/cards/lesson_cards.h"
#include "app/services/timetable/conflicts/parallel_block_changes.h"
#include "app/services/timetable/project_upkeep/manual_master_data.h"
#include "app/services/timetable/project_upkeep/project_copy.h"
#include "app/services/timetable/project_upkeep/project_deletion.h"
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/target_actions.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The route table at the end of the file and the default of kActivateFields spell their paths out
// as literals, so changing one of these constants also means changing the matching literal there.
constexpr std::string_view kEditorPath = "/timetable/editor";
constexpr std::string_view kPreparationPath = "/timetable/preparation";
constexpr std::string_view kTargetsPath = "/timetable/targets";
constexpr std::string_view kMasterDataPath = "/timetable/master-data";

namespace texts {
constexpr std::string_view CREATE_FAILED = "Az órarend előkészítése nem sikerült.";
// Answers two cases in workspace_delete: an id that matches no project, and a deletion that threw.
constexpr std::string_view DELETE_FAILED =
    "A projekt törlése nem sikerült. A korábbi adatok változatlanok maradtak.";
constexpr std::string_view INVALID_START_MODE = "Érvénytelen indítási mód.";
constexpr std::string_view START_MODE_FAILED = "Hiba a mentés során.";
constexpr std::string_view RESET_FAILED = "Az órarend visszaállítása nem sikerült.";
constexpr std::string_view SETTINGS_SAVED = "A beállítások mentése sikerült.";
constexpr std::string_view MASTER_SAVE_FAILED =
    "A törzsadat mentése nem sikerült. Ellenőrizd a megadott értékeket, majd próbáld újra.";
constexpr std::string_view MASTER_DEACTIVATED =
    "Törzsadat inaktiválva. Az órakártyák és elhelyezések megmaradtak.";
constexpr std::string_view MASTER_NOT_DEACTIVATED =
    "Csak kézzel felvett törzsadat inaktiválható ezen a felületen.";
constexpr std::string_view MASTER_RESTORED = "Törzsadat visszaállítva.";
constexpr std::string_view MASTER_NOT_RESTORED = "A visszaállítható törzsadat nem található.";
constexpr std::string_view BLOCK_DELETED = "Párhuzamos csoport törölve.";
constexpr std::string_view BLOCK_NOT_FOUND = "A párhuzamos csoport nem található.";
}  // namespace texts

// Doubles as the fallback of master_anchor when the submitted item type is not a known one.
constexpr std::string_view kManualMasterAnchor = "manual-master-data";
constexpr std::string_view kBlockAnchor = "master-group";
constexpr std::string_view kSettingsAnchor = "editing-settings";

// Decides the form of the answer in the handlers that serve both scripts and plain form posts. A
// missing header counts as empty text, so the decision then rests on the path and the other
// header.
bool wants_json(const Request& request) {
  return _wants_json(request.path, request.header("Accept").value_or(""),
                     request.header("X-Requested-With").value_or(""));
}

// A project in either of these states belongs on the preparation page. workspace_activate and
// timetable_entry both ask this before they choose between that page and the editor.
bool is_waiting(const TimetableWorkspace& project) {
  return project.status == workspace_statuses::AWAITING_IMPORTS ||
         project.status == workspace_statuses::AWAITING_EXISTING_EXPORT;
}

// "/timetable/editor?workspace_error=<message>" with the message form-encoded.
std::string workspace_error_address(std::string_view message) {
  return with_query_param(kEditorPath, "workspace_error", message);
}

// The master-data page with a notice, at `anchor`.
Response master_data_redirect(std::string_view text, std::string_view type, std::string_view anchor) {
  // The fragment is already part of the address when with_toast adds the notice. workspace_create
  // does it the other way round: it builds the query first and appends the anchor last.
  return Response::redirect(with_toast(std::string(kMasterDataPath) + "#" + std::string(anchor), text, type));
}

// The item type comes straight from the form, so the lookup can return null; the general section
// of the page is then used. The returned view points at storage owned by the type entry or at the
// constant, not at the argument.
std::string_view master_anchor(std::string_view item_type) {
  const ManualMasterType* type = manual_master_type(item_type);
  return type ? type->anchor : kManualMasterAnchor;
}

// --- Projects ------------------------------------------------------------------------------------------

constexpr FieldRule kCreateFields[] = {{"name"}, {"creation_mode"}};

// The service reports its outcome as a status, and each status becomes either JSON or a redirect.
// Both callers get the same target address on success; the script receives it in "redirect" and
// has to navigate by itself.
Response workspace_create(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kCreateFields);
  const std::string& name = fields.text("name");
  const std::string& mode = fields.text("creation_mode");
  const bool json_caller = wants_json(request);
  const ProjectCreation created = create_and_start_workspace(context.db(), name, mode);
  switch (created.status) {
    case ProjectCreationStatus::opened:
    // Both outcomes carry a project, which is why created.project is dereferenced only inside this
    // case.
    case ProjectCreationStatus::waiting_for_sources: {
      const std::string id = std::to_string(created.project->id);
      // The anchor goes after the query, because everything behind "#" belongs to the fragment and
      // would not reach the server. For project 7 the waiting address is
      // "/timetable/preparation?workspace_created=7" plus the anchor, the other one
      // "/timetable/editor?workspace_created=7".
      const std::string target = created.status == ProjectCreationStatus::waiting_for_sources
                                     ? with_query_param(kPreparationPath, "workspace_created", id) +
                                           std::string(PREPARATION_SOURCES_ANCHOR)
                                     : with_query_param(kEditorPath, "workspace_created", id);
      if (json_caller) return Response::json(ordered_json{{"ok", true}, {"redirect", target}});
      return Response::redirect(target);
    }
    // A refusal keeps the service's own message. The redirect also hands back the submitted name
    // and mode, so that the user's input is not lost with the page change; a script still has its
    // input and gets only the message, with 409.
    case ProjectCreationStatus::refused: {
      if (json_caller) return Response::json(ordered_json{{"ok", false}, {"error", created.message}}, 409);
      std::string target = with_query_param(kEditorPath, "timetable_create_error", created.message);
      target = with_query_param(target, "timetable_create_name", name);
      return Response::redirect(with_query_param(target, "timetable_create_mode", mode));
    }
    // Leaves the switch for the shared failure answer below. The switch has no default, so a
    // status added later would also end there unless it gets its own case.
    case ProjectCreationStatus::failed:
      break;
  }
  if (json_caller) return Response::json(ordered_json{{"ok", false}, {"error", texts::CREATE_FAILED}}, 500);
  return Response::redirect(with_query_param(kEditorPath, "timetable_create_error", texts::CREATE_FAILED));
}

constexpr FieldRule kActivateFields[] = {
    {"return_to", RequestFieldKind::text, Presence::optional, "/timetable/editor"}};

// The switch of project happens first, and only then is the destination chosen. A waiting project
// overrides return_to, and the project stays activated whichever page follows.
Response workspace_activate(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kActivateFields);
  // The name must equal the placeholder in the route pattern at the end of the file, because the
  // result is dereferenced without a test. The same holds for the other id_param calls here.
  const std::int64_t id = *request.id_param("workspace_id");
  Session& session = context.db();
  const std::optional<TimetableWorkspace> project = activate_workspace(session, id);
  if (!project) {
    // This one address writes blanks as %20, as the editor reads it.
    std::string encoded = form_encode(workspace_messages::NOT_FOUND);
    // Form encoding writes a blank as "+" and a literal plus as "%2B", so every "+" found here
    // stands for a blank: "a+b" becomes "a%20b".
    std::string spaced;
    for (char c : encoded) spaced += c == '+' ? std::string("%20") : std::string(1, c);
    return Response::redirect(std::string(kEditorPath) + "?workspace_error=" + spaced);
  }
  if (is_waiting(*project))
    return Response::redirect(std::string(kPreparationPath) + std::string(PREPARATION_SOURCES_ANCHOR));
  // The address passes two filters: the general check for return addresses, with the editor as
  // fallback, and then a prefix test that admits only the editor and the overview. A return_to of
  // "/timetable/targets" therefore ends at the editor. Testing the prefix rather than equality
  // lets an address keep its own query.
  std::string back = safe_return_address(fields.text("return_to"), kEditorPath);
  if (!back.starts_with(kEditorPath) && !back.starts_with("/timetable/overview")) back = kEditorPath;
  // Added through the helper rather than by joining text, since the return address may already
  // have a query of its own.
  return Response::redirect(with_query_param(back, "workspace_switched", "1"));
}

constexpr FieldRule kNameFields[] = {{"name"}};

// Only TimetableError is turned into a message on the editor page; any other exception leaves the
// handler. Success is reported by a marker in the address, not by a text.
Response workspace_rename(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kNameFields);
  Session& session = context.db();
  try {
    rename_workspace(session, *request.id_param("workspace_id"), fields.text("name"));
  } catch (const TimetableError& refusal) {
    // Discards what the service left pending in the session before the refusal is answered. The
    // message lives in the exception object, so it can still be read afterwards.
    session.rollback();
    return Response::redirect(workspace_error_address(refusal.what()));
  }
  return Response::redirect(with_query_param(kEditorPath, "workspace_renamed", "1"));
}

// Treats refusals as workspace_rename does and reads the same single field. Here the id names the
// project to copy from, and the redirect does not carry the id of the copy.
Response workspace_duplicate(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kNameFields);
  Session& session = context.db();
  try {
    duplicate_workspace(session, *request.id_param("workspace_id"), fields.text("name"));
  } catch (const TimetableError& refusal) {
    session.rollback();
    return Response::redirect(workspace_error_address(refusal.what()));
  }
  return Response::redirect(with_query_param(kEditorPath, "workspace_duplicated", "1"));
}

Response workspace_delete(const Request& request, RequestContext& context) {
  // Read outside the try block so that the catch branch can still name the project in the log.
  const std::int64_t id = *request.id_param("workspace_id");
  Session& session = context.db();
  // The lookup stands inside the try block too, so a failing query gets the same answer as a
  // failing deletion. The catch takes std::exception and so covers refusals as well, whose own
  // message goes to the log and not to the user.
  try {
    // delete_workspace answers "none" both for an unknown project and for the last one deleted.
    if (!find_workspace(session, id))
      return Response::redirect(workspace_error_address(texts::DELETE_FAILED));
    delete_workspace(session, id);
  } catch (const std::exception& failure) {
    // The session is closed here, not merely rolled back as after a refusal, because the kind of
    // failure is unknown at this point. Logging and the answer need only the id and the exception.
    session.close();
    module_logger("timetable")->error("timetable project {} could not be deleted: {}", id, failure.what());
    return Response::redirect(workspace_error_address(texts::DELETE_FAILED));
  }
  return Response::redirect(with_query_param(kEditorPath, "workspace_deleted", "1"));
}

Response timetable_entry(const Request&, RequestContext& context) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(context.db());
  // With no active project the first operand is false, so the optional is not dereferenced and the
  // user goes to the editor.
  return Response::redirect(project && is_waiting(*project) ? kPreparationPath : kEditorPath);
}

// The error body shared by start_mode and timetable_reset, which answer in JSON without consulting
// wants_json.
Response detail(std::string_view text, int status) {
  return Response::json(ordered_json{{"detail", text}}, status);
}

// The mode is checked against the known list before the session is touched, so an unknown mode
// gets its 400 without any database work. The accepted mode is echoed back in the answer.
Response start_mode(const Request& request, RequestContext& context) {
  const std::string mode = parse_start_mode_request(request.body).mode;
  if (std::find(TIMETABLE_START_MODES.begin(), TIMETABLE_START_MODES.end(), mode) ==
      TIMETABLE_START_MODES.end())
    return detail(texts::INVALID_START_MODE, 400);
  Session& session = context.db();
  // Stands before the try block, so a failed access check is not reported as a failed save.
  require_workspace_access(session, AccessIntent::write);
  try {
    set_timetable_start_mode(session, mode);
  } catch (const TimetableError&) {
    session.rollback();
    return detail(texts::START_MODE_FAILED, 400);
  }
  return Response::json(ordered_json{{"status", "ok"}, {"mode", mode}});
}

// The work and the failure answer are two callables handed to unless_timetable_failure, and both
// must return a Response. The success message names the project that was reset.
Response timetable_reset(const Request&, RequestContext& context) {
  Session& session = context.db();
  return unless_timetable_failure(
      [&] {
        const std::optional<TimetableWorkspace> project = get_active_workspace(session);
        // Having no active project is answered with the same body and status as a fault, but it
        // returns normally: the failure callable does not run, so nothing is logged and the
        // session is not closed here.
        if (!project) return detail(texts::RESET_FAILED, 500);
        // The project was fetched by value, so its name is still available for the message after
        // the reset.
        reset_timetable_module(session, project->id);
        return Response::json(
            ordered_json{{"ok", true},
                         {"message", "A(z) „" + project->name + "” órarend szerkesztési adatai törlődtek."}});
      },
      // A refusal of the reset is answered like a fault: the reset did not happen.
      [&](const TimetableFailure& failure) {
        // Unlike master_data_save, this does not look at failure.kind; the session is closed for a
        // refusal as well.
        session.close();
        module_logger("timetable")->error("the timetable could not be reset: {}", failure.message);
        return detail(texts::RESET_FAILED, 500);
      });
}

// --- Pages ---------------------------------------------------------------------------------------------

Response preparation_page(const Request& request, RequestContext& context) {
  Session& session = context.db();
  // The "error" query parameter carries a failure's text into the page; without it the page
  // context receives an empty text.
  json extra = timetable_preparation_context(session, request.query_param("error").value_or(""),
                                             context.issue_group_keys());
  extra["subnav"] = {{"preparation", true}};  // the timetable sub-navigation marks this page
  extra["notice_in_page"] = true;             // a failure's reason stands under its title there
  return context.page(request, "timetable/preparation.html", "timetable", "Órarend - Előkészítés", extra);
}

Response targets_page(const Request& request, RequestContext& context) {
  Session& session = context.db();
  // Building the overview runs the target migration and commits: a write.
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  // Must stay behind the access check above, because this call is the one that writes.
  json extra = timetable_targets_context(session, context.issue_group_keys());
  extra["subnav"] = {{"targets", true}};  // the timetable sub-navigation marks this page
  extra["notice_in_page"] = true;
  return context.page(request, "timetable/targets.html", "timetable", "Órarend - Csoporttérkép", extra);
}

// --- Target-page actions -------------------------------------------------------------------------------

constexpr FieldRule kTargetFields[] = {{"parent_class_id"},
                                       {"target_category"},
                                       {"is_technical", RequestFieldKind::flag},
                                       {"is_active", RequestFieldKind::flag}};

// Copies the form into a TargetEdit and leaves the judgement of the values to edit_target.
// parent_class_id stays unset unless the form holds a plain number.
Response target_update(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kTargetFields);
  const std::string& parent = fields.text("parent_class_id");
  TargetEdit edit{.target_id = *request.id_param("target_id"),
                  .category = fields.text("target_category"),
                  .technical = fields.flag("is_technical"),
                  .active = fields.flag("is_active")};
  // The test for empty is needed because all_of is true for an empty range. "12" is parsed and
  // set, while "", "-3" and "1a" leave the parent unset without raising an error.
  if (!parent.empty() &&
      std::all_of(parent.begin(), parent.end(), [](char c) { return c >= '0' && c <= '9'; }))
    edit.parent_class_id = parse_whole_number(parent);
  // The edit is an argument, so it has finished before tell_target_action starts. The redirect is
  // the same for every outcome and carries no notice, so the result reaches the user only through
  // tell_target_action. The other target actions follow this pattern.
  tell_target_action(context.db(), edit_target(context.db(), edit));
  return Response::redirect(kTargetsPath);
}

// Both ids are marked as required integers, and class_link_add relies on that when it dereferences
// them.
constexpr FieldRule kClassLinkFields[] = {
    {"schedule_target_id", RequestFieldKind::integer, Presence::required},
    {"class_target_id", RequestFieldKind::integer, Presence::required}};

Response class_link_add(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kClassLinkFields);
  tell_target_action(context.db(), link_target_to_class(context.db(), *fields.integer("schedule_target_id"),
                                                        *fields.integer("class_target_id")));
  return Response::redirect(kTargetsPath);
}

// The link is addressed by its own id from the path, so neither the target nor the class has to be
// sent again.
Response class_link_confirm(const Request& request, RequestContext& context) {
  tell_target_action(context.db(), confirm_target_class_link(context.db(), *request.id_param("link_id")));
  return Response::redirect(kTargetsPath);
}

// Works on the id of the link, not on the pair of ids that class_link_add takes.
Response class_link_delete(const Request& request, RequestContext& context) {
  tell_target_action(context.db(), remove_target_class_link(context.db(), *request.id_param("link_id")));
  return Response::redirect(kTargetsPath);
}

constexpr FieldRule kSuggestionFields[] = {{"name", RequestFieldKind::text, Presence::required},
                                           {"block_type"},
                                           {"target_ids", RequestFieldKind::integers, Presence::required}};

// The user stays on the target page after the block is made, whereas block_save and block_delete
// lead to the master-data page. The outcome is also told differently: through tell_target_action,
// not as a toast or JSON.
Response block_from_suggestion(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kSuggestionFields);
  tell_target_action(context.db(),
                     create_block_from_targets(context.db(), fields.text("name"), fields.text("block_type"),
                                               fields.integers("target_ids")));
  return Response::redirect(kTargetsPath);
}

// --- Master-data page actions --------------------------------------------------------------------------

constexpr FieldRule kSettingsFields[] = {{"first_period", RequestFieldKind::integer, Presence::optional, "1"},
                                         {"last_period", RequestFieldKind::integer, Presence::optional, "8"},
                                         {"default_validity_start"},
                                         {"default_validity_end"}};

// The two periods have the defaults "1" and "8", so a form without them saves the range 1 to 8 and
// the dereferences below find a value. The validity dates are passed on as text. No exception is
// caught here, so a failing save leaves the handler.
Response settings_save(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kSettingsFields);
  Session& session = context.db();
  // Asks for write access without SetupRequired::yes, which the master-data and block actions
  // below do pass.
  require_workspace_access(session, AccessIntent::write);
  save_editing_settings(session, {.first_period = *fields.integer("first_period"),
                                  .last_period = *fields.integer("last_period"),
                                  .validity_start = fields.text("default_validity_start"),
                                  .validity_end = fields.text("default_validity_end")});
  return master_data_redirect(texts::SETTINGS_SAVED, "success", kSettingsAnchor);
}

// An id field that is left out becomes "0", which in these forms means "no id"; nonzero turns it
// into an empty optional before a service sees it.
constexpr FieldRule kMasterFields[] = {
    {"item_type", RequestFieldKind::text, Presence::required},
    {"name", RequestFieldKind::text, Presence::required},
    {"category"},
    {"item_id", RequestFieldKind::integer, Presence::optional, "0"},
    {"linked_class_id", RequestFieldKind::integer, Presence::optional, "0"},
    {"linked_class_ids", RequestFieldKind::integers},
    {"original_name"}};

// Maps both a missing value and 0 to an empty optional: 42 stays 42, 0 becomes nullopt.
std::optional<std::int64_t> nonzero(std::optional<std::int64_t> id) {
  return id && *id != 0 ? id : std::nullopt;
}

// First gathers the form into one input record, then checks access, then saves inside
// unless_timetable_failure. Each outcome returns to the section of the page that belongs to the
// submitted item type.
Response master_data_save(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kMasterFields);
  ManualMasterInput input;
  input.item_type = fields.text("item_type");
  input.name = fields.text("name");
  input.category = fields.optional_text("category");
  input.item_id = nonzero(fields.integer("item_id"));
  input.linked_class_id = nonzero(fields.integer("linked_class_id"));
  // The list takes precedence over the single id, and the field is set in every branch. Ids 3 and
  // 5 with a single id 9 give {3, 5}; no list with 9 gives {9}; no list with 0 gives an empty
  // list, which is still a set value.
  if (!fields.integers("linked_class_ids").empty()) {
    input.linked_class_ids = fields.integers("linked_class_ids");
  } else if (input.linked_class_id) {
    input.linked_class_ids = std::vector<std::int64_t>{*input.linked_class_id};
  } else {
    input.linked_class_ids = std::vector<std::int64_t>{};
  }
  input.original_name = fields.text("original_name");
  // Computed before the save because the success and both failure answers need it.
  const std::string_view anchor = master_anchor(input.item_type);

  Session& session = context.db();
  // Kept outside unless_timetable_failure, so that a denied access is not turned into a notice
  // about a failed save.
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  return unless_timetable_failure(
      [&] {
        const SavedMasterItem saved = save_manual_master_data(session, input);
        // The type is looked up again for its display name. If it is unknown, the submitted item
        // type itself becomes the label.
        const ManualMasterType* type = manual_master_type(input.item_type);
        const std::string label = type ? std::string(type->singular) : input.item_type;
        // The ending tells the two successes apart: an item that the save brought back to active
        // reads as restored, any other as saved.
        return master_data_redirect(label + (saved.dorvas_reactivated ? " visszaállítva." : " mentve."),
                                    "success", anchor);
      },
      [&](const TimetableFailure& failure) {
        // A refusal is an expected outcome, so a rollback is enough and its message is shown. Any
        // other failure closes the session, is logged in detail and shows the user only the fixed
        // text.
        if (failure.kind == TimetableFailureKind::refused) {
          session.rollback();
          return master_data_redirect(failure.message, "danger", anchor);
        }
        session.close();
        module_logger("timetable")->error("a hand-made master item could not be saved: {}", failure.message);
        return master_data_redirect(texts::MASTER_SAVE_FAILED, "danger", anchor);
      });
}

// Serves only to pick the page section for the redirect; the item itself is found by the id in the
// path. A wrong type therefore changes where the page opens, not which item is affected.
constexpr FieldRule kItemTypeFields[] = {{"item_type"}};

Response master_data_delete(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kItemTypeFields);
  const std::string_view anchor = master_anchor(fields.text("item_type"));
  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  // A false result means that the item was not deactivated. It is shown as a warning and not as an
  // error, and no rollback follows because nothing was thrown.
  if (deactivate_manual_master_data(session, *request.id_param("item_id")))
    return master_data_redirect(texts::MASTER_DEACTIVATED, "success", anchor);
  return master_data_redirect(texts::MASTER_NOT_DEACTIVATED, "warning", anchor);
}

// Has three outcomes: restored, nothing to restore (a warning), and a refusal with the service's
// own message. master_data_delete has no catch branch for a refusal.
Response master_data_restore(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kItemTypeFields);
  const std::string_view anchor = master_anchor(fields.text("item_type"));
  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  try {
    if (restore_manual_master_data(session, *request.id_param("item_id")))
      return master_data_redirect(texts::MASTER_RESTORED, "success", anchor);
    return master_data_redirect(texts::MASTER_NOT_RESTORED, "warning", anchor);
  } catch (const TimetableError& refusal) {
    session.rollback();
    return master_data_redirect(refusal.what(), "danger", anchor);
  }
}

constexpr FieldRule kBlockFields[] = {{"name", RequestFieldKind::text, Presence::required},
                                      {"target_ids", RequestFieldKind::integers},
                                      {"block_id", RequestFieldKind::integer, Presence::optional, "0"}};

// A block_id of 0 or none reaches the service as an empty optional, any other number as the block
// to save under. The service reports a rejected save by status and message, so no catch is needed
// for that case.
Response block_save(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kBlockFields);
  const bool json_caller = wants_json(request);
  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  const ParallelBlockSave saved = save_parallel_block_with_conflicts(
      session, fields.text("name"), fields.integers("target_ids"), nonzero(fields.integer("block_id")));
  const bool ok = saved.status == ParallelBlockSaveStatus::saved;
  if (json_caller) {
    // A rejected save returns only the flag and the message, with 422. A successful one returns
    // the block state, which is read after the save and so already contains it.
    if (!ok) return Response::json(ordered_json{{"ok", false}, {"message", saved.message}}, 422);
    return Response::json(parallel_block_state(session, true, saved.message));
  }
  return master_data_redirect(saved.message, ok ? "success" : "danger", kBlockAnchor);
}

// Unlike block_save, a script receives the full state in both outcomes, so it can refresh its view
// even when the block was already gone.
Response block_delete(const Request& request, RequestContext& context) {
  const std::int64_t block_id = *request.id_param("block_id");
  const bool json_caller = wants_json(request);
  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  // Every result other than "deleted" is treated as not found; this one flag then sets the text,
  // the "ok" value, the HTTP status and the colour of the notice.
  const bool deleted =
      delete_parallel_block_with_conflicts(session, block_id) == ParallelBlockDeletion::deleted;
  const std::string_view message = deleted ? texts::BLOCK_DELETED : texts::BLOCK_NOT_FOUND;
  if (json_caller) {
    ordered_json state = parallel_block_state(session, deleted, message);
    // Added for the 404 answer as well, so the caller can tell which block the reply is about.
    state["deleted_block_id"] = block_id;
    return Response::json(state, deleted ? 200 : 404);
  }
  return master_data_redirect(message, deleted ? "success" : "warning", kBlockAnchor);
}

}  // namespace

// The names in braces are the keys the handlers pass to id_param, so a renamed placeholder must be
// renamed in its handler too. The editor and master-data addresses that many handlers redirect to
// are not registered here.
void register_timetable_project_routes(RouteTable& table) {
  table.add(Method::post, "/timetable/workspaces", workspace_create);
  table.add(Method::post, "/timetable/workspaces/{workspace_id}/activate", workspace_activate);
  table.add(Method::post, "/timetable/workspaces/{workspace_id}/rename", workspace_rename);
  table.add(Method::post, "/timetable/workspaces/{workspace_id}/duplicate", workspace_duplicate);
  table.add(Method::post, "/timetable/workspaces/{workspace_id}/delete", workspace_delete);
  table.add(Method::get, "/timetable", timetable_entry);
  table.add(Method::post, "/timetable/start-mode", start_mode);
  table.add(Method::post, "/timetable/reset", timetable_reset);
  table.add(Method::get, "/timetable/preparation", preparation_page);
  table.add(Method::get, "/timetable/targets", targets_page);
  table.add(Method::post, "/timetable/targets/{target_id}", target_update);
  table.add(Method::post, "/timetable/class-links", class_link_add);
  table.add(Method::post, "/timetable/class-links/{link_id}/confirm", class_link_confirm);
  table.add(Method::post, "/timetable/class-links/{link_id}/delete", class_link_delete);
  table.add(Method::post, "/timetable/parallel-blocks/from-suggestion", block_from_suggestion);
  table.add(Method::post, "/timetable/settings", settings_save);
  // Saving takes the item id from the form, where it may be absent for a new item, while the two
  // routes below take it from the path.
  table.add(Method::post, "/timetable/settings/master-data", master_data_save);
  table.add(Method::post, "/timetable/settings/master-data/{item_id}/delete", master_data_delete);
  table.add(Method::post, "/timetable/settings/master-data/{item_id}/restore", master_data_restore);
  table.add(Method::post, "/timetable/parallel-blocks/save", block_save);
  table.add(Method::post, "/timetable/parallel-blocks/{block_id}/delete", block_delete);
}

}  // namespace dorvas
