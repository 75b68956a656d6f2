// The timetable editor's JSON interface and the form placement routes. The routes hold no state: the edit
// engine, the undo/redo history, the availability map, the read models and the lesson card service do the
// work; here the project is picked, commands are built, and the answers are shaped with the payload
// builders of app/app/timetable.
//
// Status rule of the committing routes: 200 when the command was committed, 409 otherwise (the command
// payload then says why). Previews, availability, history state and reconciliation answer 200 whatever
// the outcome. Writes that are refused by a service (TimetableError) roll the session back before the
// answer; school-year errors pass to the shell's error handler.

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/routes/routes.h"
#include "app/app/timetable/availability_answer.h"
#include "app/app/timetable/availability_request.h"
#include "app/app/timetable/history_payloads.h"
#include "app/app/timetable/lesson_card_payloads.h"
#include "app/app/timetable/overview_payloads.h"
#include "app/app/timetable/page_helpers.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/models/schema.h"
#include "app/services/timetable/cards/card_payload_reads.h"
#include "app/services/timetable/cards/lesson_cards.h"
#include "app/services/timetable/cards/placed_lessons.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/editing/direct_placement.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/editor_cells.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/editing/swap_offers.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/views/availability_map.h"
#include "app/services/timetable/views/daily_overview.h"
#include "app/services/timetable/views/weekly_overview.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

using nlohmann::ordered_json;

// Each of the four form routes passes this address to return_address's check next to the posted
// return_to.
constexpr std::string_view kEditorAddress = "/timetable/editor";
// This is data as well as a label: it is the declared default of week_type in the placement and
// card forms, the week a reconciliation assumes when none is sent, and the week given to a copy of
// a card that stores none. Changing the text changes what those commands carry.
constexpr std::string_view kEveryWeek = "Minden héten";
constexpr std::string_view kCardNotFound = "Az órakártya nem található.";
constexpr std::string_view kCardNotInActiveProject = "Az órakártya nem található az aktív órarendben.";
constexpr std::string_view kGroupNotFound = "A csoport nem található.";
constexpr std::string_view kSessionExpired = "A munkamenet lejárt.";
constexpr std::string_view kRoomNotChosen = "Válasszon termet a listából.";
// Counts the entries read from card_ids, not the distinct ids or the cards found: eight copies of
// one id use up the whole allowance. The separate card_id member is not counted, so a request can
// name up to nine cards.
constexpr std::size_t kMaxReconcileCardIds = 8;
constexpr std::size_t kMaxReconcileCells = 64;
constexpr std::int64_t kMaxUnplacedLimit = 5000;

// --- Declared fields ---------------------------------------------------------------------------------

using Kind = RequestFieldKind;

// Only intent and workspace_id are required, because the other fields depend on the intent.
// command_from_form reads these names for the preview and for the commit, so a field added here
// also needs its line there, and one in commit_fields when a swap has to send it back.
constexpr auto kEditCommandFields = std::to_array<FieldRule>({
    {"intent", Kind::text, Presence::required},
    {"workspace_id", Kind::integer, Presence::required},
    {"card_id", Kind::integer},
    {"placement_id", Kind::integer},
    {"swap_placement_id", Kind::integer},
    {"day", Kind::text},
    {"period", Kind::integer},
    {"room_name", Kind::text},
    {"week_type", Kind::text},
    {"validity_start", Kind::text},
    {"validity_end", Kind::text},
    {"valid_on", Kind::text},
    {"teacher_id", Kind::integer},
    {"target_id", Kind::integer},
    {"context_teacher_id", Kind::integer},
    {"apply_to_matching_cards", Kind::flag},
});

// A commit sends the previewed command again, with the preview's token and the warning answer.
constexpr auto kEditCommitFields = [] {
  // Kept apart from the shared fields because the preview route must not demand a token: it is the
  // commit that requires one.
  constexpr FieldRule kCommitOnly[] = {
      {"preview_token", Kind::text, Presence::required},
      {"accept_warnings", Kind::flag},
  };
  // The size is worked out from both lists, here 16 + 2 = 18, so adding a rule to either needs no
  // change in this function. The second copy starts at the index where the first one ended.
  std::array<FieldRule, kEditCommandFields.size() + std::size(kCommitOnly)> all{};
  std::copy(kEditCommandFields.begin(), kEditCommandFields.end(), all.begin());
  std::copy(std::begin(kCommitOnly), std::end(kCommitOnly), all.begin() + kEditCommandFields.size());
  return all;
}();

// place_command dereferences card_id without a test, which relies on the field being required
// here. The validity dates are optional, and an empty one is turned into no date before it reaches
// the command.
constexpr FieldRule kPlaceFields[] = {
    {"card_id", Kind::integer, Presence::required},
    {"day", Kind::text, Presence::required},
    {"period", Kind::integer, Presence::required},
    {"room_name", Kind::text},
    {"week_type", Kind::text, Presence::optional, kEveryWeek},
    {"validity_start", Kind::text},
    {"validity_end", Kind::text},
    {"allow_conflicts", Kind::flag},
};

// Declares no validity dates, which is why the preview route calls place_command with
// with_validity off: the names read there have to be declared by the form that was read. There is
// no allow_conflicts either, since a preview commits nothing.
constexpr FieldRule kPlacePreviewFields[] = {
    {"card_id", Kind::integer, Presence::required},
    {"day", Kind::text, Presence::required},
    {"period", Kind::integer, Presence::required},
    {"room_name", Kind::text},
    {"week_type", Kind::text, Presence::optional, kEveryWeek},
};

// The page form differs from the JSON one at its end: it carries return_to for the redirect and
// has no allow_conflicts, so a form post cannot ask for conflicts to be accepted.
constexpr FieldRule kFormPlaceFields[] = {
    {"card_id", Kind::integer, Presence::required},
    {"day", Kind::text, Presence::required},
    {"period", Kind::integer, Presence::required},
    {"room_name", Kind::text},
    {"week_type", Kind::text, Presence::optional, kEveryWeek},
    {"validity_start", Kind::text},
    {"validity_end", Kind::text},
    {"return_to", Kind::text},
};

// Unplacing needs nothing but the placement id, which comes from the address, so the form only
// says where to go afterwards.
constexpr FieldRule kReturnFields[] = {{"return_to", Kind::text}};

// week_type falls back to every week when it is not sent, so a caller that means to change only
// the room of a lesson with another week type must send that week type along.
constexpr FieldRule kFormPlacementUpdateFields[] = {
    {"week_type", Kind::text, Presence::optional, kEveryWeek},
    {"room_name", Kind::text},
    {"return_to", Kind::text},
};

constexpr FieldRule kPlacementUpdateFields[] = {
    {"week_type", Kind::text, Presence::optional, kEveryWeek},
    {"room_name", Kind::text},
};

// The same fields as the JSON form below plus return_to. The two lists are separate, so a new
// option of the room change has to be added to both; the JSON list also serves the preview route.
constexpr FieldRule kFormRoomForTargetFields[] = {
    {"target_name", Kind::text, Presence::required},
    {"room_name", Kind::text},
    {"only_missing", Kind::boolean},
    {"return_to", Kind::text},
};

constexpr FieldRule kRoomForTargetFields[] = {
    {"target_name", Kind::text, Presence::required},
    {"room_name", Kind::text},
    {"only_missing", Kind::boolean},
};

// Shared by undo and redo, which both go through history_action.
constexpr FieldRule kHistoryActionFields[] = {{"accept_warnings", Kind::flag}};

// The two flags have different kinds, so a missing or zero save_to_master is not read by the same
// rule as no_class. Check the field reader before making them alike.
constexpr FieldRule kRelationshipFields[] = {
    {"class_target_ids", Kind::integers},
    {"no_class", Kind::flag},
    {"save_to_master", Kind::flag_unless_zero},
};

// weekly_hours is taken as text and not as a number, so that card_form_error sees what was typed
// and can answer with its own message. The default "0" of schedule_target_id stands for no target;
// card_input turns it into an unset value.
constexpr FieldRule kCardFields[] = {
    {"subject_name", Kind::text},
    {"teacher_name", Kind::text},
    {"schedule_target_id", Kind::integer, Presence::optional, "0"},
    {"linked_class_ids", Kind::integers},
    {"room_name", Kind::text},
    {"week_type", Kind::text, Presence::optional, kEveryWeek},
    {"note", Kind::text},
    {"weekly_hours", Kind::text, Presence::optional, "1"},
};

// The default lies within the range the route clamps to. It also guarantees a value when the
// parameter is absent, which the route relies on when it dereferences the result.
constexpr FieldRule kUnplacedFields[] = {{"limit", Kind::integer, Presence::optional, "2000"}};

// --- Small readers ------------------------------------------------------------------------------------

// The active project of the selected school year; none without one.
std::optional<std::int64_t> active_project(Session& db) { return _workspace_id(db); }

// Lets an empty form field mean "not given". Without it an empty validity date would reach the
// command as a date with no text.
std::optional<std::string> non_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A JSON value read as a whole number: an integer, or a text holding one; none for anything else.
std::optional<std::int64_t> json_whole_number(const nlohmann::json& value) {
  // A number with a fraction part, even 3.0, is not an integer to the JSON library and gives none,
  // as do true, null, arrays and objects. Both 3 and the text "3" are accepted, so callers need
  // not care whether the page sent an id as a number or as a string.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return parse_whole_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

// A member of the wrong type is treated like a missing one. An empty string is a real value and is
// returned as it is, so "" does not bring in the fallback; callers that want that test for it
// themselves.
std::string json_text(const nlohmann::json& body, std::string_view key, std::string_view fallback) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::string(fallback);
  return found->get<std::string>();
}

// Guards every dereference of context.session_token() in the history routes and in the commit
// route. Both parts are needed: a token without a login does not count as a session here.
bool has_live_session(const RequestContext& context) {
  return context.login().has_value() && context.session_token().has_value();
}

// The shape of a plain refusal. An expired session is answered by session_required instead, which
// has a code and a message member in place of error.
Response failure(std::string_view message, int status) {
  return Response::json(ordered_json{{"ok", false}, {"error", message}}, status);
}

int commit_status(const TimetableEditResult& result) { return result.committed ? 200 : 409; }

// The active project's counts after a change, as the page header and the panel badge show them: the
// page script rewrites its counters from this answer, so a drop costs no further request. The commit
// just made left its conflict rows with the kept snapshot when nothing has been written since: they are
// counted from there instead of being read back.
ordered_json summary_after_change(Session& db, SnapshotKeeper& snapshots, IssueGroupKeys& keys) {
  const std::optional<std::int64_t> project = active_project(db);
  std::optional<TimetableSummary> summary;
  if (project) {
    // The stamp is read now, after the change, and the kept snapshot is looked up with it. If no
    // stamp or no matching snapshot is there, the callback does not fill summary and the counts
    // are read from the database below.
    if (const std::optional<SnapshotStamp> stamp = snapshot_stamp(db)) {
      snapshots.read_kept(*project, *stamp, [&](const TimetableConflictSnapshot& kept) {
        const KeptConflicts& conflicts = kept.kept_conflicts;
        // Both parts have to be present: a snapshot that lacks either the memo or the stored ids
        // is passed over, and the slower count below takes its place.
        if (conflicts.memo && conflicts.stored_ids) summary = timetable_issue_summary(db, kept, keys);
      });
    }
  }
  // Also the path without an active project: the empty project id is handed on, so the answer
  // still has a summary of the same shape.
  if (!summary) summary = timetable_issue_summary(db, project, keys);
  return ordered_json(timetable_summary_view(*summary));
}

// The command payload with cards included exactly when the command was committed, and then the counts.
ordered_json committed_payload(Session& db, SnapshotKeeper& snapshots, IssueGroupKeys& keys,
                               const TimetableEditResult& result) {
  ordered_json out = _timetable_command_payload(db, result, result.committed);
  // Must stay behind the commit, since the counts are read from the state the command left. A
  // refused command changes no counts, so its answer carries no summary and the page keeps the
  // numbers it has.
  if (result.committed) out["summary"] = summary_after_change(db, snapshots, keys);
  return out;
}

// --- Edit commands ------------------------------------------------------------------------------------

TimetableEditCommand command_from_form(const RequestFields& fields) {
  // Absent fields stay unset in the command and are not replaced by defaults, unlike in
  // place_command: here week_type has no declared default. The edit service can therefore tell
  // "not sent" from a value. The preview and the commit must build the command through this one
  // function, because the commit repeats the command the preview's token was given for.
  TimetableEditCommand command;
  command.intent = intent_named(fields.text("intent"));
  command.project_id = fields.integer("workspace_id");
  command.card_id = fields.integer("card_id");
  command.placement_id = fields.integer("placement_id");
  command.swap_placement_id = fields.integer("swap_placement_id");
  command.day = fields.optional_text("day");
  command.period = fields.integer("period");
  command.room_name = fields.optional_text("room_name");
  command.week_type = fields.optional_text("week_type");
  command.validity_start = fields.optional_text("validity_start");
  command.validity_end = fields.optional_text("validity_end");
  command.valid_on = fields.optional_text("valid_on");
  command.teacher_id = fields.integer("teacher_id");
  command.target_id = fields.integer("target_id");
  command.context_teacher_id = fields.integer("context_teacher_id");
  command.apply_to_matching_cards = fields.flag("apply_to_matching_cards");
  return command;
}

TimetableEditCommand place_command(Session& db, const RequestFields& fields, bool with_validity) {
  // Turns the simple placement form into an edit command through card_placement_command, which
  // also reads the database. The optional dereference of card_id is covered by the required field
  // in both forms that come here. week_type is always filled, at least with the declared default.
  CardPlacementAsk ask;
  ask.card_id = *fields.integer("card_id");
  ask.day = fields.text("day");
  ask.period = fields.integer("period");
  ask.room_name = fields.text("room_name");
  ask.week_type = fields.text("week_type");
  if (with_validity) {
    ask.validity_start = non_empty(fields.text("validity_start"));
    ask.validity_end = non_empty(fields.text("validity_end"));
  }
  return card_placement_command(db, ask);
}

// An intent the program does not know is answered with the text that was sent, as the page sent it.
void echo_unsupported_intent(ordered_json& out, const TimetableEditCommand& command,
                             const RequestFields& fields) {
  // The command holds only the enum value for an unknown intent, so the sent text has to be taken
  // from the form again. This overwrites the command member of a finished payload and must run
  // after the payload is built.
  if (command.intent == EditIntent::unsupported) out["command"] = fields.text("intent");
}

// What the commit route needs back of a swap command: its canonical members that are not null.
ordered_json commit_fields(const TimetableEditCommand& command) {
  // These names are the same as the form fields in kEditCommandFields, so the page can post them
  // back to the commit route unchanged. apply_to_matching_cards is not among them. A name missing
  // from the canonical payload is passed over without an error, so a renamed member would simply
  // vanish from the answer.
  static constexpr std::string_view kMembers[] = {
      "intent",       "workspace_id", "card_id",    "placement_id", "swap_placement_id",
      "day",          "period",       "room_name",  "week_type",    "validity_start",
      "validity_end", "valid_on",     "teacher_id", "target_id",    "context_teacher_id"};
  const nlohmann::json canonical = canonical_payload(command);
  ordered_json out = ordered_json::object();
  for (std::string_view member : kMembers) {
    const auto found = canonical.find(member);
    if (found != canonical.end() && !found->is_null()) out[std::string(member)] = *found;
  }
  return out;
}

// A swap offer as the warning dialog shows it. Each lesson's state names its card's class first, so two
// groups of one class would read alike; `group_name` (the group, else the class) lets the offer say which
// groups trade places.
ordered_json swap_offer_json(const SwapOffer& offer,
                             const std::unordered_map<std::int64_t, TimetableLessonCard>& cards) {
  ordered_json entry = edit_result_json(offer.preview);
  // The entry is a copy built from the preview, and only its source states are extended. A side
  // that is not an object, has no whole card_id or names a card that was not loaded keeps its
  // state without group_name, so the dialog must be able to do without it.
  if (auto source = entry.find("source"); source != entry.end() && source->is_object()) {
    for (auto& [side, state] : source->items()) {
      const auto id = state.is_object() ? state.find("card_id") : state.end();
      if (id == state.end() || !id->is_number_integer()) continue;
      if (const auto card = cards.find(id->get<std::int64_t>()); card != cards.end())
        state["group_name"] = lesson_target_name(&card->second);
    }
  }
  // Set for every offer: the list holds only swaps that swap_offers has chosen to offer, so no
  // entry with false is ever written here.
  entry["eligible"] = true;
  entry["swap_placement_id"] = offer.swap_placement_id;
  entry["swap_kind"] = offer.room_swap ? "room" : "placement";
  entry["commit_fields"] = commit_fields(offer.command);
  ordered_json triggers = ordered_json::array();
  // These are the warnings of the original command that led to the offer, kept apart from whatever
  // the preview of the swap itself reports.
  for (const CommandMessage& warning : offer.trigger_warnings)
    triggers.push_back(command_message_json(warning));
  entry["trigger_warnings"] = std::move(triggers);
  return entry;
}

// --- History ------------------------------------------------------------------------------------------

Response session_required() {
  // Undo and redo need the session token as the key of the history, so without a live session
  // there is nothing to act on. The status and code members let the page tell this answer from a
  // blocked command.
  return Response::json(
      ordered_json{
          {"ok", false}, {"status", "blocked"}, {"code", "session_required"}, {"message", kSessionExpired}},
      401);
}

// `_timetable_history_action_payload`.
ordered_json _timetable_history_action_payload(Session& db, SnapshotKeeper& snapshots, IssueGroupKeys& keys,
                                               const HistoryActionResult& action) {
  ordered_json out = history_action_json(action);
  // An undo or redo is itself an edit command, so a committed one is described like any other
  // commit. When there was no command or it was not committed, the answer holds only the action's
  // own members and no cards or counts.
  if (action.command_result && action.command_result->committed) {
    const ordered_json payload = _timetable_command_payload(db, *action.command_result, true);
    const auto card = payload.find("card");
    // card is always present after a commit, as an empty object if the payload names none. cards
    // and affected_placements are left out when empty, so a reader has to test for them.
    out["card"] = card != payload.end() ? *card : ordered_json::object();
    const auto cards = payload.find("cards");
    if (cards != payload.end() && !cards->empty()) out["cards"] = *cards;
    const auto affected = payload.find("affected_placements");
    if (affected != payload.end() && !affected->empty()) out["affected_placements"] = *affected;
    out["summary"] = summary_after_change(db, snapshots, keys);
  }
  return out;
}

Response history_action(const Request& request, RequestContext& context, bool undo) {
  // The form is read before the session is checked, so a malformed post is answered as such even
  // when the session has expired.
  const RequestFields fields = read_form_fields(request, kHistoryActionFields);
  if (!has_live_session(context)) return session_required();
  Session& db = context.db();
  TimetableHistoryStore& history = context.timetable_history();
  // Only valid after the check above; the token selects whose history is stepped.
  const std::string& token = *context.session_token();
  const bool accept = fields.flag("accept_warnings");
  const PreviewTokenSigner& signer = context.preview_signer();
  SnapshotKeeper& snapshots = context.snapshot_keeper();
  // Both calls take the same arguments and return the same type, which is why one function serves
  // both routes. The result is answered with 200 even if nothing could be undone; the payload
  // tells what happened.
  const HistoryActionResult action = undo ? history.undo(token, db, signer, snapshots, accept)
                                          : history.redo(token, db, signer, snapshots, accept);
  return Response::json(_timetable_history_action_payload(db, snapshots, context.issue_group_keys(), action));
}

// --- Reconciliation -----------------------------------------------------------------------------------

struct ReconciledCell {
  // Together row_id, day and period name the cell, and items holds its lessons as finished JSON.
  // An empty items array is a meaningful answer: it tells the page to clear the cell.
  std::string row_id;
  std::string day;
  std::int64_t period = 0;
  ordered_json items = ordered_json::array();
};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Asked overview cells are checked against the configured periods, so a request cannot make the
// answer contain a cell outside the grid.
bool allowed_period(const TimetableSettings& settings, std::int64_t period) {
  return std::find(settings.periods.begin(), settings.periods.end(), period) != settings.periods.end();
}

// The asked cells of the request: at most the first 64 entries, objects only.
std::vector<nlohmann::json> asked_cells(const nlohmann::json& body) {
  std::vector<nlohmann::json> cells;
  const auto found = body.find("cells");
  if (found == body.end() || !found->is_array()) return cells;
  // The limit counts entries before the filter: a non-object still uses up one of the 64 places,
  // and the 65th entry is never looked at even if some before it were skipped.
  for (std::size_t i = 0; i < found->size() && i < kMaxReconcileCells; ++i) {
    if ((*found)[i].is_object()) cells.push_back((*found)[i]);
  }
  return cells;
}

void reconcile_editor(Session& db, const nlohmann::json& body, const TimetableSettings& settings,
                      const std::set<std::int64_t>& card_ids, const Value& view_date,
                      const std::string& week_type, std::optional<std::int64_t> project,
                      std::map<std::string, ReconciledCell>& answered) {
  // The values are given by position, so they must follow the member order of EditorCellsAsk. The
  // empty braces are the cells, which the loop below fills.
  EditorCellsAsk ask{json_text(body, "view", "class"),
                     json_text(body, "name", ""),
                     {},
                     card_ids,
                     week_type,
                     view_date,
                     project,
                     settings.days,
                     settings.periods};
  for (const nlohmann::json& cell : asked_cells(body)) {
    const auto period_value = cell.find("period");
    // A cell whose period is missing or unreadable is dropped. A missing day is passed on as empty
    // text, and it is left to editor_cells what becomes of it.
    if (period_value == cell.end()) continue;
    if (const std::optional<std::int64_t> period = json_whole_number(*period_value))
      ask.cells.emplace_back(json_text(cell, "day", ""), *period);
  }
  EditorCells grid = editor_cells(db, ask);
  // Built from the view and name that editor_cells returned and not from those in the request, so
  // the ids follow whatever the service settled on.
  const std::string row_id = editor_row_id(grid.view, grid.name);

  // Every lesson of the cells is described at once: one set of reads for all of them.
  std::vector<DescribedCard> described;
  // described holds pointers into grid, so grid must stay alive and unchanged until the payloads
  // are made.
  for (const EditorCell& cell : grid.cells) {
    for (const PlacedLesson& lesson : cell.lessons) described.push_back({&lesson.card, &lesson.placement});
  }
  std::vector<ordered_json> payloads = lesson_card_payloads(db, described);
  // The payloads are one flat list in the order in which described was filled. The loops below
  // walk cells and lessons in that same order and take one payload per lesson; skipping or sorting
  // a lesson in only one of the two passes would attach payloads to the wrong lessons.
  auto payload = payloads.begin();

  for (const EditorCell& cell : grid.cells) {
    const std::string id = editor_cell_id(row_id, cell.day, cell.period);
    ReconciledCell out{row_id, cell.day, cell.period};
    for (const PlacedLesson& lesson : cell.lessons) {
      ordered_json item = std::move(*payload++);
      const std::optional<std::string> room = clean_text(lesson.placement.room_name.value_or(""));
      // One card can be shown in several cells, so the placement is part of the identity:
      // placement 42 gets the cell's id followed by "|placement:42".
      item["projection_id"] = id + "|placement:" + std::to_string(lesson.placement.id);
      item["projection_type"] = "editor";
      item["projection_key"] = row_id;
      item["row_id"] = row_id;
      item["day_key"] = lesson.placement.day;
      item["period_id"] = lesson.placement.period;
      // A missing room and one that clean_text reduces to nothing both become null, so the page
      // sees one form of "no room". A real name goes through canonical, so spellings it treats as
      // equal share one room_id.
      item["room_id"] = room ? ordered_json(canonical(*room)) : ordered_json(nullptr);
      out.items.push_back(std::move(item));
    }
    // Cells without lessons are stored as well, which is how a cell that a card has just left gets
    // emptied on the page.
    answered.insert_or_assign(id, std::move(out));
  }
}

template <class Item>
bool holds_card(const std::vector<Item>& items, const std::set<std::int64_t>& card_ids) {
  // A template because the daily and weekly items are different types; all it needs is a card_id
  // member.
  return std::any_of(items.begin(), items.end(),
                     [&](const Item& item) { return card_ids.contains(item.card_id); });
}

void reconcile_overview(Session& db, const nlohmann::json& body, const TimetableSettings& settings,
                        const std::set<std::int64_t>& card_ids, const Value& view_date,
                        const std::string& week_type, std::optional<std::int64_t> project,
                        std::map<std::string, ReconciledCell>& answered) {
  std::string mode = json_text(body, "mode", "class");
  // An unknown mode falls back to class instead of being refused. The corrected value is used from
  // here on, both for reading the overview and for building cell ids.
  if (mode != "room" && mode != "class" && mode != "subject" && mode != "teacher") mode = "class";
  std::vector<std::string> days;
  if (const auto given = body.find("days"); given != body.end() && given->is_array()) {
    for (const nlohmann::json& day : *given) {
      // Keeps the requested order, drops days the settings do not know and keeps the first of any
      // repeats. The count decides below which overview is read, so a repeated day must not turn a
      // daily request into a weekly one.
      if (!day.is_string()) continue;
      const std::string text = day.get<std::string>();
      if (contains(settings.days, text) && !contains(days, text)) days.push_back(text);
    }
  }
  // With no usable day the first configured one is taken. If none is configured the list stays
  // empty: the weekly branch then runs without days, and every asked cell is passed over.
  if (days.empty() && !settings.days.empty()) days.push_back(settings.days.front());
  const std::vector<std::int64_t> periods(settings.periods.begin(), settings.periods.end());

  // Every cell of the overview, by identity; those holding a gathered card are answered at once.
  std::map<std::string, ReconciledCell> available;
  // The cell is copied into answered first and only then moved into available; the other order
  // would store an emptied cell. All cells are kept, because the page may ask for one that none of
  // the gathered cards is in.
  auto offer = [&](const std::string& cell_id, ReconciledCell cell, bool holds) {
    if (holds) answered.insert_or_assign(cell_id, cell);
    available.insert_or_assign(cell_id, std::move(cell));
  };
  // The daily overview serves exactly one day and the weekly one everything else. Both branches
  // reduce their rows to the same cells, so the code below does not need to know which was read.
  if (days.size() == 1) {
    const DailyOverview overview =
        timetable_daily_overview(db, mode, days.front(), week_type, view_date, periods, project);
    for (const DailyOverviewRow& row : overview.rows) {
      for (const auto& [period, cell] : row.cells) {
        // The key is the read model's own cell_id, not one built here. The lookup further down
        // finds a cell only if overview_cell_identity gives the same text for it.
        ReconciledCell out{row.key, cell.day_key, cell.period_id};
        for (const DailyOverviewItem& item : cell.items) out.items.push_back(overview_item_json(item));
        offer(cell.cell_id, std::move(out), holds_card(cell.items, card_ids));
      }
    }
  } else {
    const WeeklyOverview overview =
        timetable_weekly_overview(db, mode, days, week_type, view_date, periods, project);
    for (const WeeklyOverviewRow& row : overview.rows) {
      for (const WeeklyDayCells& day : row.day_cells) {
        for (const WeeklyOverviewCell& cell : day.cells) {
          ReconciledCell out{row.key, cell.day_key, cell.period_id};
          for (const WeeklyOverviewItem& item : cell.items) out.items.push_back(overview_item_json(item));
          offer(cell.cell_id, std::move(out), holds_card(cell.items, card_ids));
        }
      }
    }
  }

  for (const nlohmann::json& cell : asked_cells(body)) {
    const std::string row = json_text(cell, "row_id", "");
    const std::string day = json_text(cell, "day", "");
    const auto period_value = cell.find("period");
    // The day is checked against the days that were read, not against all configured ones. Without
    // that, a cell of an unread day would be missing from available and be reported as empty
    // although it might hold lessons.
    if (row.empty() || !contains(days, day) || period_value == cell.end()) continue;
    const std::optional<std::int64_t> period = json_whole_number(*period_value);
    if (!period || !allowed_period(settings, *period)) continue;
    const std::string id = overview_cell_identity(mode, row, day, *period);
    const auto found = available.find(id);
    // A cell the overview does not list is answered with no items, so the page can clear it. For
    // one already answered because it holds a gathered card, the same content is written again, so
    // the order of the two steps does not matter.
    answered.insert_or_assign(id,
                              found != available.end() ? found->second : ReconciledCell{row, day, *period});
  }
}

// --- JSON routes --------------------------------------------------------------------------------------

Response api_timetable_place(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kPlaceFields);
  Session& db = context.db();
  const TimetableEditCommand command = place_command(db, fields, /*with_validity=*/true);
  TimetableEditService edits(db, context.preview_signer(), context.snapshot_keeper());
  // Commits directly, without a preview token and without the history store. allow_conflicts
  // decides whether warnings stop the command, and a stopped one is answered with 409 and the
  // conflicts.
  const TimetableEditResult result = edits.execute_compatibility(command, fields.flag("allow_conflicts"));
  ordered_json out = committed_payload(db, context.snapshot_keeper(), context.issue_group_keys(), result);
  out["conflicts"] = _legacy_conflict_payload(result);
  return Response::json(out, commit_status(result));
}

Response api_timetable_place_preview(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kPlacePreviewFields);
  Session& db = context.db();
  const TimetableEditCommand command = place_command(db, fields, /*with_validity=*/false);
  TimetableEditService edits(db, context.preview_signer(), context.snapshot_keeper());
  // The preview goes through the same command builder and payload as the real placement, so both
  // describe a problem alike. Conflicts do not change the status; has_conflict is just a shortcut
  // for a list that is not empty.
  const TimetableEditResult result = edits.preview(command);
  ordered_json out = _timetable_command_payload(db, result);
  const ordered_json conflicts = _legacy_conflict_payload(result);
  out["has_conflict"] = !conflicts.empty();
  out["conflicts"] = conflicts;
  return Response::json(out);
}

Response api_timetable_edit_preview(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kEditCommandFields);
  const TimetableEditCommand command = command_from_form(fields);
  Session& db = context.db();
  // The same service object is handed to swap_offers, together with the command and its result, so
  // offers are judged against the preview just made.
  TimetableEditService edits(db, context.preview_signer(), context.snapshot_keeper());
  const TimetableEditResult result = edits.preview(command);
  ordered_json out = _timetable_command_payload(db, result);
  echo_unsupported_intent(out, command, fields);
  // No offer means no swap and no swap_candidates member at all, so the page tests for presence
  // and not for an empty list.
  const std::vector<SwapOffer> offers = swap_offers(db, edits, command, result);
  if (!offers.empty()) {
    ordered_json candidates = ordered_json::array();
    std::vector<std::int64_t> card_ids;
    for (const SwapOffer& offer : offers) {
      // An offer without swap details contributes no card ids but is still listed below. The ids
      // of all offers are collected first so that the cards are loaded by one call and not once
      // per offer.
      if (!offer.preview.swap) continue;
      card_ids.push_back(offer.preview.swap->source_a.card_id);
      card_ids.push_back(offer.preview.swap->source_b.card_id);
    }
    const std::unordered_map<std::int64_t, TimetableLessonCard> cards =
        lesson_cards_by_id(db, std::move(card_ids));
    for (const SwapOffer& offer : offers) candidates.push_back(swap_offer_json(offer, cards));
    // The first offer appears twice: alone as swap, and again at the head of swap_candidates. It
    // has to be copied out before the list is moved.
    out["swap"] = candidates.front();
    out["swap_candidates"] = std::move(candidates);
  }
  return Response::json(out);
}

std::string format_milliseconds(double ms) {
  // Three decimals, so 12.3456 becomes "12.346". snprintf never writes past the buffer and would
  // cut a longer number short.
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

Response api_timetable_edit_availability(const Request& request, RequestContext& context) {
  const nlohmann::json body = read_json_object(request);
  TimetableAvailabilityService availability(context.db(), context.snapshot_keeper());
  // The body chooses the form of the answer as well as what is computed. The reply comes back as
  // ready text with the measured times beside it.
  const AvailabilityReply reply = availability_reply(
      availability, availability_request_from_json(body),
      availability_compact_answer(body) ? AvailabilityForm::compact : AvailabilityForm::full);
  // Encoded (and timed) with the answer: sent as it is, not encoded again.
  Response response = Response::json(nlohmann::ordered_json::object());
  // Response::json above is only used for the status and headers of a JSON answer; its empty
  // object is replaced here.
  response.body = reply.body;
  // Maps the service's phase names to the short ones shown in the header. A phase that is not
  // listed is left out without an error, so a new phase shows up only once it is added here.
  static const std::map<std::string, std::string, std::less<>> kPhaseNames = {
      {"source_loading", "source"},    {"placement_loading", "placements"},
      {"index_construction", "index"}, {"candidate_evaluation", "evaluate"},
      {"serialization", "serialize"},  {"total", "total"}};
  std::string timing;
  // Builds one comma-separated list in the order of timings_ms, for example "source;dur=1.250,
  // index;dur=0.400". The separator is added only once something has been written, so a skipped
  // phase leaves no stray comma.
  for (const auto& [phase, ms] : reply.timings_ms) {
    const auto name = kPhaseNames.find(phase);
    if (name == kPhaseNames.end()) continue;
    if (!timing.empty()) timing += ", ";
    timing += name->second + ";dur=" + format_milliseconds(ms);
  }
  response.set_header("Server-Timing", timing);
  response.set_header("X-Dorvas-Availability-Version", std::to_string(AVAILABILITY_VERSION));
  return response;
}

Response api_timetable_edit_card_state(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  // The lookup is bound to the active project, so an id from another project is answered like an
  // unknown one. The dereferenced id comes from the route's {card_id} part.
  const std::optional<TimetableLessonCard> card = project_card(db, *request.id_param("card_id"), project);
  if (!card) return failure(kCardNotInActiveProject, 404);
  return Response::json(ordered_json{{"ok", true}, {"card", _lesson_card_payload(db, *card)}});
}

Response api_timetable_edit_reconcile_cells(const Request& request, RequestContext& context) {
  const nlohmann::json body = read_json_object(request);
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);

  std::set<std::int64_t> wanted_ids;
  // 0 names no card as a missing id does: the focus is then the first card found.
  std::int64_t focus_id = 0;
  // An unreadable card_id counts as 0 and is ignored instead of refusing the request, since
  // card_ids may still name cards.
  if (const auto given = body.find("card_id"); given != body.end()) {
    focus_id = json_whole_number(*given).value_or(0);
    if (focus_id != 0) wanted_ids.insert(focus_id);
  }
  if (const auto given = body.find("card_ids"); given != body.end() && given->is_array()) {
    for (std::size_t i = 0; i < given->size() && i < kMaxReconcileCardIds; ++i) {
      if (const std::optional<std::int64_t> id = json_whole_number((*given)[i])) wanted_ids.insert(*id);
    }
  }
  // Ids not found in the active project simply drop out. Only when none is left is the request
  // refused, so one deleted card does not spoil the update of the others.
  const std::vector<TimetableLessonCard> cards = project_cards_among(db, wanted_ids, project);
  if (cards.empty()) return failure(kCardNotFound, 404);
  // Points into cards, which must not be changed from here on. When the requested focus is not
  // among the cards found, the first one stays the focus.
  const TimetableLessonCard* focus = &cards.front();
  for (const TimetableLessonCard& card : cards) {
    if (focus_id != 0 && card.id == focus_id) focus = &card;
  }
  std::set<std::int64_t> card_ids;
  for (const TimetableLessonCard& card : cards) card_ids.insert(card.id);

  const TimetableSettings settings = _timetable_settings(db);
  const std::string surface = json_text(body, "surface", "editor");
  const std::string week_type = json_text(body, "week_type", kEveryWeek);
  const std::string valid_on = json_text(body, "valid_on", "");
  // An empty or missing valid_on becomes a null value, meaning that no viewing date was given, and
  // not a date of empty text.
  const Value view_date = valid_on.empty() ? Value{} : Value(valid_on);

  std::map<std::string, ReconciledCell> answered;  // by cell id: sorted as text
  // Any surface other than "editor" is treated as an overview, and the sent name is echoed back
  // unchanged. Both functions fill the same map, so the answer has one shape.
  if (surface == "editor") {
    reconcile_editor(db, body, settings, card_ids, view_date, week_type, project, answered);
  } else {
    reconcile_overview(db, body, settings, card_ids, view_date, week_type, project, answered);
  }

  std::vector<DescribedCard> described;
  for (const TimetableLessonCard& card : cards) described.push_back({&card, nullptr});
  std::vector<ordered_json> payloads = lesson_card_payloads(db, described);
  // The payloads stand in the order of cards, so the distance of focus from the start is its
  // index: with cards 4, 7 and 9 and focus 7 it is 1. This is a copy and must be taken before the
  // next loop moves the payloads away.
  ordered_json focus_payload = payloads[static_cast<std::size_t>(focus - cards.data())];
  ordered_json card_payloads = ordered_json::array();
  for (ordered_json& payload : payloads) card_payloads.push_back(std::move(payload));
  ordered_json cells = ordered_json::array();
  for (auto& [id, cell] : answered) {
    cells.push_back(ordered_json{{"cell_id", id},
                                 {"row_id", cell.row_id},
                                 {"day", cell.day},
                                 {"period", cell.period},
                                 {"items", std::move(cell.items)}});
  }
  return Response::json(ordered_json{{"ok", true},
                                     {"surface", surface},
                                     {"card", std::move(focus_payload)},
                                     {"cards", std::move(card_payloads)},
                                     {"cells", std::move(cells)}});
}

Response api_timetable_edit_commit(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kEditCommitFields);
  const TimetableEditCommand command = command_from_form(fields);
  const std::optional<std::string> token = fields.text("preview_token");
  const bool accept = fields.flag("accept_warnings");
  Session& db = context.db();
  // With a session the commit goes through the history store, which makes the change undoable and
  // returns the new undo state. Calling the edit service directly here would commit the same
  // change but leave it out of the history.
  if (has_live_session(context)) {
    auto [result, history] =
        context.timetable_history().commit_new(*context.session_token(), db, context.preview_signer(),
                                               context.snapshot_keeper(), command, token, accept);
    ordered_json out = committed_payload(db, context.snapshot_keeper(), context.issue_group_keys(), result);
    echo_unsupported_intent(out, command, fields);
    out["history"] = history_state_json(history);
    return Response::json(out, commit_status(result));
  }
  // Without a session the command is still committed with the same token and warning checks, but
  // no undo entry is made and the answer has no history member.
  TimetableEditService edits(db, context.preview_signer(), context.snapshot_keeper());
  const TimetableEditResult result = edits.commit(command, token, accept);
  ordered_json out = committed_payload(db, context.snapshot_keeper(), context.issue_group_keys(), result);
  echo_unsupported_intent(out, command, fields);
  return Response::json(out, commit_status(result));
}

Response api_timetable_history_state(const Request& /*request*/, RequestContext& context) {
  // Unlike undo and redo this is not refused without a session: the page gets an empty state and
  // can draw its buttons as disabled.
  if (!has_live_session(context)) {
    return Response::json(ordered_json{{"ok", true}, {"history", history_state_json(empty_history_state())}});
  }
  const HistoryState state = context.timetable_history().state(*context.session_token(), context.db());
  return Response::json(ordered_json{{"ok", true}, {"history", history_state_json(state)}});
}

Response api_timetable_history_undo(const Request& request, RequestContext& context) {
  return history_action(request, context, /*undo=*/true);
}

Response api_timetable_history_redo(const Request& request, RequestContext& context) {
  return history_action(request, context, /*undo=*/false);
}

// The active project's schedule target `target_id`; none when the project has no such target.
std::optional<ScheduleTarget> relationship_target(Session& db, std::int64_t target_id) {
  return project_target(db, target_id, active_project(db));
}

ordered_json relationship_json(const GroupClassRelationship& relationship) {
  return ordered_json{{"resolved", relationship.resolved},
                      {"no_class", relationship.no_class},
                      {"class_target_ids", relationship.class_target_ids}};
}

Response api_timetable_group_class_relationship(const Request& request, RequestContext& context) {
  Session& db = context.db();
  require_workspace_access(db, AccessIntent::read);
  const std::int64_t target_id = *request.id_param("target_id");
  const std::optional<ScheduleTarget> target = relationship_target(db, target_id);
  if (!target) return failure(kGroupNotFound, 404);
  // The project of the target that was found is used for the class list and the relationship, so
  // all three parts of the answer belong to the same project.
  const std::optional<std::int64_t> project = target->workspace_id;
  ordered_json classes = ordered_json::array();
  for (const ScheduleTarget& candidate : active_schedule_targets(db, false, project)) {
    // Groups and other kinds of target are left out, because only a class can be chosen as the
    // class of a group.
    if (candidate.target_type == "class") {
      classes.push_back(ordered_json{{"id", candidate.id}, {"name", candidate.kreta_name}});
    }
  }
  return Response::json(ordered_json{
      {"ok", true},
      {"target",
       ordered_json{{"id", target->id}, {"name", target->kreta_name}, {"type", target->target_type}}},
      {"relationship", relationship_json(group_class_relationship(db, target_id, project))},
      {"classes", std::move(classes)}});
}

Response api_timetable_group_class_relationship_save(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kRelationshipFields);
  Session& db = context.db();
  require_workspace_access(db, AccessIntent::write);
  try {
    // There is no target lookup here as in the reading route: the active project is passed on, and
    // a refusal by the service is answered with 422. The saved relationship is returned in the
    // same shape as when read, so the page can replace what it shows.
    const GroupClassRelationship saved = set_group_class_relationship(
        db, *request.id_param("target_id"), fields.integers("class_target_ids"), fields.flag("no_class"),
        fields.flag("save_to_master"), Commit::yes, active_project(db));
    return Response::json(ordered_json{{"ok", true}, {"relationship", relationship_json(saved)}});
  } catch (const TimetableError& refusal) {
    db.rollback();
    return failure(refusal.message(), 422);
  }
}

// Direct unplace or room change of a placement of the active project, warnings accepted, no undo entry.
Response direct_placement_command(const Request& request, RequestContext& context, EditIntent intent,
                                  const RequestFields* room_fields) {
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  const std::int64_t placement_id = *request.id_param("placement_id");
  // Used only to learn the card. When the placement is not in the active project, card_id stays
  // unset and the command is run all the same, so the refusal comes from the edit service in the
  // usual payload and not from here.
  const std::optional<TimetablePlacement> placement = project_placement(db, placement_id, project);
  TimetableEditCommand command;
  command.intent = intent;
  command.project_id = project;
  if (placement) command.card_id = placement->lesson_card_id;
  command.placement_id = placement_id;
  // Null for an unplace, which leaves room and week unset. For a room change both are always set:
  // an empty room_name is passed on as empty text, not as "no change".
  if (room_fields != nullptr) {
    command.week_type = room_fields->text("week_type");
    command.room_name = room_fields->text("room_name");
  }
  TimetableEditService edits(db, context.preview_signer(), context.snapshot_keeper());
  // The true accepts warnings in advance, so there is no second round with the user.
  const TimetableEditResult result = edits.execute_compatibility(command, true);
  return Response::json(committed_payload(db, context.snapshot_keeper(), context.issue_group_keys(), result),
                        commit_status(result));
}

Response api_timetable_unplace(const Request& request, RequestContext& context) {
  return direct_placement_command(request, context, EditIntent::unplace, nullptr);
}

Response api_timetable_update_placement(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kPlacementUpdateFields);
  return direct_placement_command(request, context, EditIntent::change_room, &fields);
}

// The dialog previews before it writes, and its preview refuses what the write would take quietly: no
// room chosen (the write would clear every room of the class) and a name the project does not know (the
// write would change nothing). The write routes keep their answers for other callers.
std::optional<std::string> room_for_target_refusal(const RequestFields& fields,
                                                   const RoomForTargetPreview& preview) {
  // The missing room is reported first, even if the name is unknown as well. Names are trimmed
  // only for the test and the message; the preview itself was computed with the text as sent.
  if (trim_ascii_space(fields.text("room_name")).empty()) return std::string(kRoomNotChosen);
  if (!preview.known_target)
    return "Nincs „" + std::string(trim_ascii_space(fields.text("target_name"))) +
           "” nevű osztály vagy csoport az aktív órarendben.";
  return std::nullopt;
}

std::string room_for_target_outcome(const RequestFields& fields, std::int64_t updated) {
  const std::string target(trim_ascii_space(fields.text("target_name")));
  const std::string room(trim_ascii_space(fields.text("room_name")));
  // Tested before the room is looked at, so clearing a room that no lesson had also says that
  // nothing needed setting. With target 9.A, room 101 and 4 changed lessons the last line gives
  // "Terem beállítva: 101 – a(z) 9.A 4 órájánál."
  if (updated == 0) return "A(z) " + target + " óráinál nem kellett termet beállítani.";
  if (room.empty()) return "Terem törölve: a(z) " + target + " " + std::to_string(updated) + " órájánál.";
  return "Terem beállítva: " + room + " – a(z) " + target + " " + std::to_string(updated) + " órájánál.";
}

RoomForTargetPreview room_for_target_preview(Session& db, const RequestFields& fields) {
  return preview_room_for_target(db, fields.text("target_name"), fields.text("room_name"),
                                 fields.flag("only_missing"));
}

Response api_timetable_set_room_for_target_preview(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kRoomForTargetFields);
  const RoomForTargetPreview preview = room_for_target_preview(context.db(), fields);
  // The preview has to be computed first because one of the refusals depends on whether it knew
  // the target.
  if (const std::optional<std::string> refusal = room_for_target_refusal(fields, preview))
    return failure(*refusal, 400);
  ordered_json collisions = ordered_json::array();
  for (const RoomForTargetCollision& collision : preview.new_collisions)
    collisions.push_back(
        {{"day", collision.day}, {"period", collision.period}, {"description", collision.description}});
  return Response::json(ordered_json{{"ok", true},
                                     {"lessons", preview.lessons},
                                     {"with_room", preview.with_room},
                                     {"updated", preview.updated},
                                     {"overwritten", preview.overwritten},
                                     {"only_missing", fields.flag("only_missing")},
                                     {"collisions", std::move(collisions)}});
}

Response api_timetable_set_room_for_target(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kRoomForTargetFields);
  Session& db = context.db();
  // An update count of 0 is still answered with ok, since this route does not apply the refusals
  // of the preview.
  const std::int64_t updated = set_room_for_target(db, fields.text("target_name"), fields.text("room_name"),
                                                   fields.flag("only_missing"));
  return Response::json(ordered_json{{"ok", true}, {"updated", updated}});
}

Response api_timetable_card(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  // Without an active project there is no card to edit, so the answer is the same as for an
  // unknown id and the card service is not asked.
  if (!project) return failure(kCardNotFound, 404);
  std::optional<ordered_json> editor = lesson_card_editor_payload(db, *request.id_param("card_id"), project);
  if (!editor) return failure(kCardNotFound, 404);
  return Response::json(ordered_json{{"ok", true}, {"card", std::move(*editor)}});
}

// The card form as the card service takes it; the class list is always passed, so it replaces the
// target's related classes.
LessonCardInput card_input(const RequestFields& fields) {
  // Used for creating and for updating, so both take the fields alike. card_form_error has to be
  // run on the same fields first, because weekly_hours is turned into a number here without any
  // further answer to the user.
  LessonCardInput input;
  input.subject_name = fields.text("subject_name");
  input.teacher_name = fields.text("teacher_name");
  // Both a missing target and 0 leave target_id unset, so 0 is never passed on as if it were the
  // id of a target.
  const std::int64_t target = fields.integer("schedule_target_id").value_or(0);
  if (target != 0) input.target_id = target;
  input.related_classes.ids = fields.integers("linked_class_ids");
  input.room_name = fields.text("room_name");
  input.week_type = fields.text("week_type");
  input.note = fields.text("note");
  input.weekly_hours = Value(_parse_float_form(fields.text("weekly_hours")));
  return input;
}

std::string card_form_error(const RequestFields& fields) {
  return _card_form_validation_error(fields.text("subject_name"), fields.integer("schedule_target_id"),
                                     fields.text("weekly_hours"));
}

ordered_json editor_data(Session& db, std::int64_t card_id, std::optional<std::int64_t> project) {
  // Read after the change so that the form shows what was stored. If the card cannot be read back
  // the member is an empty object and the answer still succeeds.
  std::optional<ordered_json> editor = lesson_card_editor_payload(db, card_id, project);
  return editor ? std::move(*editor) : ordered_json::object();
}

Response api_timetable_create_card(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kCardFields);
  // Checked before the database is touched, so a faulty form needs no rollback. The validation
  // message goes out with 400, as do the card service's own refusals below.
  if (const std::string message = card_form_error(fields); !message.empty()) return failure(message, 400);
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  CreatedLessonCards created;
  try {
    created = create_lesson_card(db, card_input(fields), project);
  } catch (const TimetableError& refusal) {
    db.rollback();
    return failure(refusal.message(), 400);
  }
  // The created card first, then the cards made with it (the card itself when none was).
  std::vector<DescribedCard> described = {{&created.card, nullptr}};
  for (const TimetableLessonCard& card : created.dorvas_generated_cards)
    described.push_back({&card, nullptr});
  std::vector<ordered_json> payloads = lesson_card_payloads(db, described);
  ordered_json cards = ordered_json::array();
  // Index 0 is the created card and is skipped. If nothing follows it, the card is copied into the
  // list so that cards is never empty; it must be a copy, because the original is moved into card
  // in the answer.
  for (std::size_t i = 1; i < payloads.size(); ++i) cards.push_back(std::move(payloads[i]));
  if (cards.empty()) cards.push_back(payloads.front());
  return Response::json(ordered_json{{"ok", true},
                                     {"card", std::move(payloads.front())},
                                     {"cards", std::move(cards)},
                                     {"editor", editor_data(db, created.card.id, project)}});
}

Response api_timetable_duplicate_card(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  const std::int64_t card_id = *request.id_param("card_id");
  const std::optional<TimetableLessonCard> source = project_card(db, card_id, project);
  // Evaluated only when the card was found. The editor payload is needed besides the card because
  // the linked class ids are taken from it.
  const std::optional<ordered_json> editor =
      source ? lesson_card_editor_payload(db, card_id, project) : std::nullopt;
  if (!source || !editor) return failure(kCardNotFound, 404);

  LessonCardInput input;
  input.subject_name = source->subject_name;
  input.teacher_name = source->teacher_name;
  input.target_id = source->schedule_target_id;
  std::vector<std::int64_t> linked;
  // Anything that is not a whole number is skipped. The list is set even when it ends up empty,
  // just as the card form always passes its class list.
  if (const auto ids = editor->find("linked_class_ids"); ids != editor->end() && ids->is_array()) {
    for (const auto& id : *ids) {
      if (id.is_number_integer()) linked.push_back(id.get<std::int64_t>());
    }
  }
  input.related_classes.ids = std::move(linked);
  input.room_name = source->preferred_room_name.value_or("");
  // Stored values that a form would have filled get the form's defaults here: an empty week type
  // becomes every week, and a weight of 0 or less becomes 1.0, while 2.5 is kept.
  input.week_type = source->default_week_type.empty() ? std::string(kEveryWeek) : source->default_week_type;
  input.note = source->note.value_or("");
  input.weekly_hours = Value(source->weekly_weight > 0 ? source->weekly_weight : 1.0);
  CreatedLessonCards created;
  try {
    created = create_lesson_card(db, input, project);
  } catch (const TimetableError& refusal) {
    db.rollback();
    return failure(refusal.message(), 400);
  }
  return Response::json(ordered_json{{"ok", true},
                                     {"card", _lesson_card_payload(db, created.card)},
                                     {"editor", editor_data(db, created.card.id, project)}});
}

Response api_timetable_update_card(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kCardFields);
  if (const std::string message = card_form_error(fields); !message.empty()) return failure(message, 400);
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  // Tested after the form, so a faulty form gives 400 even when no project is active. A card the
  // service does not find leaves updated empty and gives the same 404.
  if (!project) return failure(kCardNotFound, 404);
  std::optional<TimetableLessonCard> updated;
  try {
    updated = update_lesson_card(db, *request.id_param("card_id"), card_input(fields), project);
  } catch (const TimetableError& refusal) {
    db.rollback();
    return failure(refusal.message(), 400);
  }
  if (!updated) return failure(kCardNotFound, 404);
  return Response::json(ordered_json{{"ok", true},
                                     {"card", _lesson_card_payload(db, *updated)},
                                     {"editor", editor_data(db, updated->id, project)}});
}

Response api_timetable_delete_card(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  const std::int64_t card_id = *request.id_param("card_id");
  // Without a project the first test already decides, so delete_lesson_card is not called with an
  // empty project id.
  if (!project || !delete_lesson_card(db, card_id, project)) return failure(kCardNotFound, 404);
  return Response::json(ordered_json{{"ok", true}, {"card_id", card_id}});
}

Response api_timetable_unplaced_cards(const Request& request, RequestContext& context) {
  // Out-of-range limits are corrected, not refused: 0 becomes 1 and 9000 becomes 5000. The lower
  // bound also makes the conversion to an unsigned size further down sound.
  const std::int64_t limit = std::clamp<std::int64_t>(
      *read_query_fields(request, kUnplacedFields).integer("limit"), 1, kMaxUnplacedLimit);
  Session& db = context.db();
  const std::optional<std::int64_t> project = active_project(db);
  std::vector<TimetableLessonCard> unplaced;
  // All unplaced cards are loaded, and the limit is applied only while the answer is written. That
  // is what allows the full total to be reported.
  if (project) unplaced = unplaced_cards(db, {}, project).rows;

  // Read once for the whole project, so the loop needs no query per card. Without a project both
  // this map and the card list are empty, and the answer is a valid empty list.
  const std::map<std::int64_t, std::string> target_names =
      project ? target_kreta_names(db, *project) : std::map<std::int64_t, std::string>{};
  ordered_json cards = ordered_json::array();
  for (std::size_t i = 0; i < unplaced.size() && i < static_cast<std::size_t>(limit); ++i) {
    const TimetableLessonCard& card = unplaced[i];
    std::string target = lesson_target_name(&card);
    // The name of the linked target takes precedence over the one derived from the card. If the
    // card has no target id or the id is not in the map, the derived name stays.
    if (card.schedule_target_id) {
      if (const auto found = target_names.find(*card.schedule_target_id); found != target_names.end()) {
        target = found->second;
      }
    }
    // The id is sent as text here, while the other card answers of these routes that name an id
    // directly, such as the one after a delete, send a number. Empty names are replaced by wording
    // for display and must not be written back as data.
    cards.push_back(
        ordered_json{{"id", std::to_string(card.id)},
                     {"subject", card.subject_name.empty() ? "Névtelen órakártya" : card.subject_name},
                     {"teacher", card.teacher_name.empty() ? "Nincs tanár" : card.teacher_name},
                     {"target", target.empty() ? "Nincs cél" : target}});
  }
  // Counts the cards before the limit: with 5 unplaced cards and a limit of 2 the answer holds 2
  // cards, a total of 5 and truncated set.
  const auto total = static_cast<std::int64_t>(unplaced.size());
  return Response::json(ordered_json{
      {"ok", true}, {"total", total}, {"truncated", total > limit}, {"cards", std::move(cards)}});
}

// --- Form routes ----------------------------------------------------------------------------------------

std::string return_address(const RequestFields& fields) {
  return safe_return_address(fields.text("return_to"), kEditorAddress);
}

// Runs a form placement; a refusal of the card service is shown on the return page as an error toast.
template <class Work>
Response form_placement(Session& db, const std::string& address, Work work) {
  // Only the card service's refusals become a toast; other errors pass through to the caller.
  // Whatever work returns is dropped, so a success redirects without any message.
  try {
    work();
  } catch (const TimetableError& refusal) {
    db.rollback();
    return Response::redirect(with_toast(address, refusal.message(), "error"));
  }
  return Response::redirect(address);
}

Response timetable_place(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kFormPlaceFields);
  Session& db = context.db();
  // The return address is worked out before the placement runs, so it is ready for the redirect of
  // either outcome. The lambda may capture by reference because form_placement calls it before
  // returning.
  return form_placement(db, return_address(fields), [&] {
    place_card(db, context.preview_signer(), context.snapshot_keeper(), *fields.integer("card_id"),
               fields.text("day"), *fields.integer("period"), fields.text("room_name"),
               fields.text("week_type"), non_empty(fields.text("validity_start")),
               non_empty(fields.text("validity_end")));
  });
}

Response timetable_unplace(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kReturnFields);
  Session& db = context.db();
  return form_placement(db, return_address(fields), [&] {
    unplace_card(db, context.preview_signer(), context.snapshot_keeper(), *request.id_param("placement_id"));
  });
}

Response timetable_update_placement(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kFormPlacementUpdateFields);
  Session& db = context.db();
  // The form version goes through the card service's update_placement and ends in a redirect,
  // while the JSON version builds a change_room command itself and answers with its payload.
  return form_placement(db, return_address(fields), [&] {
    update_placement(db, context.preview_signer(), context.snapshot_keeper(),
                     *request.id_param("placement_id"), fields.text("week_type"), fields.text("room_name"));
  });
}

Response timetable_set_room_for_target(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kFormRoomForTargetFields);
  Session& db = context.db();
  // This route does not use form_placement, because it needs the number of changed lessons for its
  // message.
  const std::string address = return_address(fields);
  const std::int64_t updated = set_room_for_target(db, fields.text("target_name"), fields.text("room_name"),
                                                   fields.flag("only_missing"));
  // The toast is of the success kind even when nothing was changed; the wording alone tells the
  // difference.
  return Response::redirect(with_toast(address, room_for_target_outcome(fields, updated), "success"));
}

}  // namespace

// The names in braces must be the ones the handlers pass to id_param, since the handlers
// dereference the result without a test. Renaming {placement_id}, {card_id} or {target_id} here
// therefore requires the same change in the handler.
void register_timetable_editor_routes(RouteTable& table) {
  table.add(Method::post, "/timetable/place", timetable_place);
  table.add(Method::post, "/timetable/unplace/{placement_id}", timetable_unplace);
  table.add(Method::post, "/timetable/placement/{placement_id}/update", timetable_update_placement);
  table.add(Method::post, "/timetable/set-room-for-target", timetable_set_room_for_target);

  // The routes under /api answer with JSON and the four above with redirects, so the two sets
  // cannot stand in for each other even where their last parts are alike.
  table.add(Method::post, "/api/timetable/place", api_timetable_place);
  table.add(Method::post, "/api/timetable/place-preview", api_timetable_place_preview);
  table.add(Method::post, "/api/timetable/edit/preview", api_timetable_edit_preview);
  table.add(Method::post, "/api/timetable/edit/availability", api_timetable_edit_availability);
  table.add(Method::get, "/api/timetable/edit/card/{card_id}", api_timetable_edit_card_state);
  table.add(Method::post, "/api/timetable/edit/reconcile-cells", api_timetable_edit_reconcile_cells);
  table.add(Method::post, "/api/timetable/edit/commit", api_timetable_edit_commit);
  table.add(Method::get, "/api/timetable/history/state", api_timetable_history_state);
  table.add(Method::post, "/api/timetable/history/undo", api_timetable_history_undo);
  table.add(Method::post, "/api/timetable/history/redo", api_timetable_history_redo);
  table.add(Method::get, "/api/timetable/group-class-relationships/{target_id}",
            api_timetable_group_class_relationship);
  table.add(Method::post, "/api/timetable/group-class-relationships/{target_id}",
            api_timetable_group_class_relationship_save);
  table.add(Method::post, "/api/timetable/unplace/{placement_id}", api_timetable_unplace);
  table.add(Method::post, "/api/timetable/placement/{placement_id}/update", api_timetable_update_placement);
  table.add(Method::post, "/api/timetable/set-room-for-target", api_timetable_set_room_for_target);
  table.add(Method::post, "/api/timetable/set-room-for-target/preview",
            api_timetable_set_room_for_target_preview);
  // Reading, updating and deleting a card share one address and differ only by method. Creating is
  // a post to the address without an id, so the id is what separates an update from a new card.
  table.add(Method::get, "/api/timetable/cards/{card_id}", api_timetable_card);
  table.add(Method::post, "/api/timetable/cards", api_timetable_create_card);
  table.add(Method::post, "/api/timetable/cards/{card_id}/duplicate", api_timetable_duplicate_card);
  table.add(Method::post, "/api/timetable/cards/{card_id}", api_timetable_update_card);
  table.add(Method::del, "/api/timetable/cards/{card_id}", api_timetable_delete_card);
  table.add(Method::get, "/api/timetable/unplaced-cards", api_timetable_unplaced_cards);
}

}  // namespace dorvas
