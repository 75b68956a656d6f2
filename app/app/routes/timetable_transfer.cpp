// Timetable import and export: the upload of one project source, the review and commit of an existing
// timetable (KRÉTA workbook or archive file), the repair of hidden imported lessons, the deletion of a
// source, and the export hub with the KRÉTA workbook, the archive file and the opening of the last files.
//
// Everything acts on the active timetable project of the selected school year. Every form post answers 303;
// the outcome reaches the user through the global setting `timetable_last_message` (shown by the timetable
// pages until the next timetable action replaces it) and through flags in the redirect's query. A failure's
// message is stored after the rollback, so it survives the failed step.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/body_limits.h"
#include "app/app/page_request.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/routes/routes.h"
#include "app/app/timetable/page_helpers.h"
#include "app/app/timetable/timetable_messages.h"
#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/backups/desktop_actions.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/exports/archive_export.h"
#include "app/services/timetable/exports/export_history.h"
#include "app/services/timetable/exports/kreta_export.h"
#include "app/services/timetable/imports/existing_timetable_review.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/project_upkeep/source_upload.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// A string_view cannot be added to a std::string with `+`, so the handlers turn this into a
// std::string before they append a query such as "?error=file".
constexpr std::string_view kPreparation = "/timetable/preparation";

std::shared_ptr<spdlog::logger> logger() { return module_logger("timetable"); }

// Anything but the exact text "merge", including a missing, empty or differently cased value,
// becomes "replace". The result is therefore one of two plain words, which review_url can put into
// a query without encoding.
std::string chosen_strategy(std::string_view given) { return given == "merge" ? "merge" : "replace"; }

// `_export_hub_url`: `type` first, then the flags that are not empty, in the order given.
std::string export_hub_url(std::string_view type,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> flags = {}) {
  // The flags are a list of pairs and not a map, so their order in the URL is the order of the
  // call. For example ("kreta", {{"error", "validity"}}) gives the type first and then
  // error=validity, while a flag with an empty value leaves no trace.
  QueryParams query = {{"type", std::string(type)}};
  for (const auto& [key, value] : flags) {
    if (!value.empty()) query.emplace_back(std::string(key), std::string(value));
  }
  return "/timetable/export?" + encode_query(query);
}

// The strategy travels in the query so that the review page opened by the redirect still knows the
// choice. Both `strategy` and `error` are appended as they are, without encoding, so callers must
// pass words that need none: batch 7 with "merge" and "mapping" ends in
// "/review/7?strategy=merge&error=mapping".
std::string review_url(std::int64_t batch_id, std::string_view strategy, std::string_view error = "") {
  std::string url = "/timetable/import/existing_timetable/review/" + std::to_string(batch_id) +
                    "?strategy=" + std::string(strategy);
  if (!error.empty()) url += "&error=" + std::string(error);
  return url;
}

// The save dialog of a timetable export: in the exports folder (not the configured export folder), with a
// free name, so two exports in one second keep their own files.
std::optional<std::filesystem::path> ask_destination(RequestContext& context, std::string name_tail,
                                                     bool archive) {
  SaveFileRequest dialog;
  dialog.start_folder = app_dirs().exports_dir;
  std::error_code ignored;
  // The error_code overload keeps a folder that cannot be created from throwing; the dialog is
  // still shown and the user can pick another place.
  std::filesystem::create_directories(dialog.start_folder, ignored);
  // Only the file name of the free path is proposed, because the folder is already given to the
  // dialog by itself. The name is the local time stamp followed by the caller's tail, which must
  // bring its own extension.
  dialog.proposed_name =
      unused_export_path(dialog.start_folder, local_file_stamp() + name_tail).filename().string();
  // For the workbook the title, extension and file types stay as SaveFileRequest sets them by
  // default; only the archive file overrides them.
  if (archive) {
    dialog.title = "DORVAS órarendfájl mentése";
    dialog.default_extension = std::string(FILE_EXTENSION);
    dialog.file_types = {{"DORVAS órarendfájl", "*.dorvas-orarend"}, {"Minden fájl", "*.*"}};
  }
  // An empty result means that there is no path to write to. The archive export answers it with
  // the `cancelled` flag, not with an error.
  return context.platform().choose_save_file(dialog);
}

// ---- Source upload ----

const UploadedFile* file_field(const Request& request) {
  // The first file sent under the field "file" wins and files of other fields are passed over. The
  // returned pointer refers into `request.files`, so it must not outlive the request; null means
  // that no such file was sent.
  for (const UploadedFile& file : request.files) {
    if (file.field == "file") return &file;
  }
  return nullptr;
}

// The upload is only gathered here: upload_project_source does the work and its status is turned
// into a redirect. Failures return to the preparation page with an `error` word, a file that needs
// review goes on to the review page, and a ready project opens in the editor.
Response timetable_import(const Request& request, RequestContext& context) {
  SourceUpload upload;
  upload.kind = request.path_param("import_type");
  upload.strategy = chosen_strategy(request.form_value("strategy").value_or(""));
  if (const UploadedFile* file = file_field(request)) {
    // The last value marks the file as too large. The size alone is not enough for that: a
    // truncated upload may hold no more bytes than the limit and still be only the start of a
    // bigger file.
    upload.file = UploadedSourceFile{file->filename, file->spool,
                                     file->size > TIMETABLE_UPLOAD_MAX_BYTES || file->truncated()};
  }
  const SourceUploadOutcome outcome = upload_project_source(context.db(), upload, timetable_source_wording());
  const std::string preparation(kPreparation);
  // The switch has no default, and what leaves it by `break` gets the redirect without an error
  // flag. A new status therefore needs a case of its own, or it would look like a successful
  // import to the user.
  switch (outcome.status) {
    case SourceUploadStatus::not_offered:
      return Response::redirect(preparation + "?error=unknown");
    case SourceUploadStatus::no_file:
      return Response::redirect(preparation + "?error=file");
    case SourceUploadStatus::too_large:
      return Response::redirect(preparation + "?error=too_large");
    case SourceUploadStatus::not_a_timetable:
    case SourceUploadStatus::unsupported_timetable:
      return Response::redirect(preparation + "?error=timetable_file_required");
    case SourceUploadStatus::other_kind:
      return Response::redirect(preparation + "?error=mismatch");
    case SourceUploadStatus::failed:
      return Response::redirect(preparation + "?error=import");
    case SourceUploadStatus::review_ready:
      // The batch id is read without a check, so upload_project_source must set it whenever it
      // reports `review_ready`.
      return Response::redirect(review_url(*outcome.review_batch_id, outcome.strategy));
    case SourceUploadStatus::project_ready:
      return Response::redirect("/timetable/editor?view=teacher");
    case SourceUploadStatus::imported:
      break;
  }
  return Response::redirect(preparation);
}

// ---- Review and commit ----

std::string mapping_field(const ExistingTimetableNameMapping& mapping) {
  // read_review_form takes this name apart again, cutting at the first "__" after the prefix. A
  // key may therefore contain "__" itself, but an item type must not: type "teacher" with key
  // "a__b" comes back correctly, while a type "x__y" would be split in the middle.
  return "entity_mapping__" + mapping.item_type + "__" + mapping.key;
}

// The answer to this field is read into `group_choices` under the group's key. The prefix is
// repeated in kGroupPrefix, and the two must change together.
std::string group_field(std::string_view key) { return "group_class__" + std::string(key); }

// The answer to this field is read into `group_question_choices` under the question's key, apart
// from the answers of single groups. The prefix must stay equal to kGroupQuestionPrefix.
std::string group_question_field(const ExistingTimetableGroupQuestion& question) {
  return "group_class_set__" + question.key;
}

// Shared by the "none" choice of the select and by the title of a question whose proposal is
// "none", so that the proposal and the choice read the same.
constexpr std::string_view kNoClassLabel = "Nem kapcsolódik osztályhoz";

// The choices of a group's class select: "none" first, then the review's class options; `chosen` are
// marked selected.
json class_choices(const ExistingTimetableReview& review, const std::vector<std::string>& chosen) {
  // Values are compared as text, so `chosen` must hold the same form that the options carry:
  // "none" or an option's `value`, not its label. A chosen value that matches no option marks
  // nothing.
  const auto selected = [&](std::string_view value) {
    return std::find(chosen.begin(), chosen.end(), value) != chosen.end();
  };
  json out = json::array();
  out.push_back({{"value", "none"}, {"label", kNoClassLabel}, {"selected", selected("none")}});
  for (const ReviewClassOption& option : review.class_options)
    out.push_back({{"value", option.value}, {"label", option.name}, {"selected", selected(option.value)}});
  return out;
}

// The separator is written only once something stands before it, so an empty list gives an empty
// text and {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// One question of the groups: a lone group answers in its own field; several answer together, each
// member keeping a field of its own (in a closed list) for a different answer.
json group_question_view(const ExistingTimetableReview& review,
                         const ExistingTimetableGroupQuestion& question) {
  std::vector<std::string> names;
  for (const std::string& key : question.group_keys) {
    const auto decision =
        std::find_if(review.group_decisions.begin(), review.group_decisions.end(),
                     [&](const ExistingTimetableGroupDecision& one) { return one.key == key; });
    // A key without a matching decision is shown as the key itself, which keeps `names` as long as
    // `group_keys`. The member loop below relies on that when it reads both by the same index.
    names.push_back(decision == review.group_decisions.end() ? key : decision->name);
  }
  std::string title;
  // The order of the cases matters. Proposed classes come first; only without them is an answer of
  // exactly {"none"} shown as a proposal of no class, and any other answer, an empty one included,
  // counts as no proposal.
  if (!question.proposed_classes.empty()) {
    title = (question.proposed_classes.size() == 1 ? "Javasolt osztály: " : "Javasolt osztályok: ") +
            joined(question.proposed_classes);
  } else if (question.answer_values == std::vector<std::string>{"none"}) {
    title = "Javaslat: " + std::string(kNoClassLabel) + " (a név nem utal osztályra)";
  } else {
    title = "Nincs javasolt osztály";
  }
  // This decides where the answer lands. With the one key "g1" the field is "group_class__g1" and
  // is read like any group's own answer; with "g1" and "g2" the shared field carries the
  // question's key, and each of the two gets a member field besides.
  const bool single = question.group_keys.size() == 1;
  json members = json::array();
  if (!single) {
    // The member selects start with nothing selected, so the proposal is marked in the shared
    // select alone and a member's field states a class only when the user sets a different answer
    // there.
    for (std::size_t i = 0; i < names.size(); ++i)
      members.push_back({{"name", names[i]},
                         {"field", group_field(question.group_keys[i])},
                         {"choices", class_choices(review, {})}});
  }
  return {{"key", question.key},
          {"title", title},
          {"single", single},
          {"group_count", question.group_keys.size()},
          {"names", joined(names)},
          {"field", single ? group_field(question.group_keys.front()) : group_question_field(question)},
          {"label", single ? names.front() + " osztályai" : "A felsorolt csoportok osztályai"},
          {"choices", class_choices(review, question.answer_values)},
          {"members", std::move(members)}};
}

// At most this many rows of information are shown open; more stay in a closed list, so a large school's
// review stays short.
constexpr std::size_t kOpenInformationRows = 12;

// Turns the review into the plain values that the page template reads. Comparisons, joined texts
// and "is there anything" questions are settled here, so the template only has to print values and
// test flags. Nothing is looked up in the database; everything comes from `review`.
json review_view(const ExistingTimetableReview& review) {
  json view = json::object();
  view["archive_source"] = review.archive_source;
  view["target_school_year"] = review.target_school_year;
  // Only the first validity period is shown, as a pair of start and end. Without any period both
  // become empty texts, so the keys are there in either case.
  view["target_validity_start"] = review.target_validity.empty() ? "" : review.target_validity[0].first;
  view["target_validity_end"] = review.target_validity.empty() ? "" : review.target_validity[0].second;
  view["row_count"] = review.row_count;
  view["unresolved_count"] = review.unresolved_count;
  view["can_commit"] = review.can_commit;
  view["file_name"] = review.batch ? review.batch->filename : "";
  view["review_counts"] = {{"deterministic", review.review_counts.deterministic},
                           {"decisions", review.review_counts.decisions},
                           {"unmappable", review.review_counts.unmappable},
                           {"skipped", review.review_counts.skipped}};
  view["required_answer_count"] = review.required_answer_count;
  // The template's sections take a number as true, 0 included.
  view["has_required_answers"] = review.required_answer_count > 0;
  const ExistingTimetableRowOutcome& outcome = review.outcome;
  view["outcome"] = {{"read", outcome.read},
                     {"imported", outcome.imported},
                     {"skipped", outcome.skipped},
                     {"cards", outcome.cards},
                     {"unreadable", outcome.unreadable},
                     {"left_out", outcome.left_out},
                     {"other_state", outcome.other_state}};
  // Why the skipped rows are skipped, the parts that have rows.
  std::vector<std::string> reasons;
  // Each count adds a part only above zero, so the joined sentence names just the causes that
  // occurred. With 2 unreadable rows, none left out and 3 of another state, it has two parts; with
  // no such rows it is empty.
  if (outcome.unreadable > 0)
    reasons.push_back(std::to_string(outcome.unreadable) + " hibás vagy hiányos sor");
  if (outcome.left_out > 0) reasons.push_back(std::to_string(outcome.left_out) + " egyszeri esemény sora");
  if (outcome.other_state > 0)
    reasons.push_back(std::to_string(outcome.other_state) +
                      " sor a fájl más órarendi állapotából vagy ugyanannak az órának ismételt sora");
  view["skipped_reasons"] = joined(reasons);
  json skipped = json::array();
  for (const ExistingTimetableSkippedRow& row : review.skipped_rows)
    skipped.push_back({{"row_number", row.row_number},
                       {"reason", row.reason},
                       {"source_summary", row.source_summary},
                       {"explanation", row.explanation}});
  view["skipped_rows"] = std::move(skipped);
  json decisions = json::array();
  for (const ExistingTimetableRowDecision& decision : review.row_decisions) {
    std::string targets, dates;
    for (const std::string& target : decision.targets) targets += (targets.empty() ? "" : ", ") + target;
    for (const std::string& date : decision.dates) dates += (dates.empty() ? "" : ", ") + date;
    decisions.push_back({{"key", decision.key},
                         {"title", decision.title},
                         {"row_count", decision.row_count},
                         {"targets", targets},
                         {"dates", dates}});
  }
  view["row_decisions"] = std::move(decisions);
  json snapshots = json::array();
  // `recommended` hands on the option's own flag, while `checked` is worked out by comparing the
  // option's date with the date the review recommends. If no option has that date, none is
  // checked.
  for (const ExistingTimetableSnapshotOption& option : review.snapshot_options)
    snapshots.push_back({{"date", option.date},
                         {"label", option.label},
                         {"valid_from", option.valid_from},
                         {"valid_until", option.valid_until},
                         {"row_count", option.row_count},
                         {"target_count", option.target_count},
                         {"recommended", option.recommended},
                         {"checked", option.date == review.recommended_snapshot_date}});
  view["snapshot_options"] = std::move(snapshots);
  json mappings = json::array();
  json mapping_choices = json::array();
  json mapping_facts = json::array();
  for (const ExistingTimetableNameMapping& mapping : review.mappings) {
    json candidates = json::array();
    for (const MappingCandidate& candidate : mapping.candidates)
      candidates.push_back(
          {{"id", candidate.id}, {"name", candidate.name}, {"external_id", candidate.external_id}});
    // Each mapping is stored in the full list and then copied from there into exactly one of two
    // others: `mapping_choices` if it still needs a decision, `mapping_facts` otherwise. The copy
    // has to be taken after this push, because `candidates` is moved into the entry here.
    mappings.push_back({{"key", mapping.key},
                        {"item_type", mapping.item_type},
                        {"type_label", mapping.type_label},
                        {"source_name", mapping.source_name},
                        {"target_name", mapping.target_name},
                        {"status", mapping.status},
                        {"needs_choice", mapping.status == mapping_statuses::DECISION_NEEDED},
                        {"field", mapping_field(mapping)},
                        {"candidates", std::move(candidates)}});
    (mapping.status == mapping_statuses::DECISION_NEEDED ? mapping_choices : mapping_facts)
        .push_back(mappings.back());
  }
  view["mappings"] = std::move(mappings);
  // The size has to be read before the array is moved into the view a few lines below, as a
  // moved-from json value is null and has size 0. With 12 facts the list is shown open, with 13 it
  // starts closed.
  view["mapping_facts_open"] = mapping_facts.size() <= kOpenInformationRows;
  view["mapping_fact_count"] = mapping_facts.size();
  view["mapping_choices"] = std::move(mapping_choices);
  view["mapping_facts"] = std::move(mapping_facts);
  json groups = json::array();
  json settled = json::array();
  // All groups go into `groups`, and the resolved ones also into `settled`, which the page shows
  // as information. The questions for the user come from `group_questions` further down, not from
  // this loop.
  for (const ExistingTimetableGroupDecision& decision : review.group_decisions) {
    const std::string classes = joined(decision.source_classes);
    groups.push_back({{"key", decision.key},
                      {"name", decision.name},
                      {"source_classes", classes},
                      {"resolved", decision.resolved},
                      {"field", group_field(decision.key)}});
    if (decision.resolved)
      settled.push_back({{"name", decision.name}, {"source_classes", classes}, {"note", decision.note}});
  }
  view["group_decisions"] = std::move(groups);
  // As with the mapping facts, the open flag and the count must be taken before `settled` is moved
  // into the view.
  view["settled_groups_open"] = settled.size() <= kOpenInformationRows;
  view["settled_group_count"] = settled.size();
  view["settled_groups"] = std::move(settled);
  json questions = json::array();
  bool shared = false;  // a question that answers for several groups, whose hint the page then shows
  for (const ExistingTimetableGroupQuestion& question : review.group_questions) {
    questions.push_back(group_question_view(review, question));
    shared = shared || question.group_keys.size() > 1;
  }
  view["has_shared_group_questions"] = shared;
  view["group_questions"] = std::move(questions);
  json classes = json::array();
  for (const ReviewClassTarget& target : review.class_targets)
    classes.push_back({{"id", target.id}, {"kreta_name", target.kreta_name}});
  view["class_targets"] = std::move(classes);
  // The flags are computed from the view and not from the local arrays, which have been moved away
  // by now. The loop must stay after the last list is stored: reading a key that is not there yet
  // adds a null, which counts as empty, so a misplaced or misspelled name would give a false flag
  // without any error.
  for (const char* list : {"snapshot_options", "row_decisions", "group_decisions", "group_questions",
                           "settled_groups", "mappings", "mapping_choices", "mapping_facts", "skipped_rows"})
    view[std::string("has_") + list] = !view[list].empty();
  return view;
}

// The batch id of the path; 0 (no batch) when it is not a whole number.
std::int64_t path_batch_id(const Request& request) {
  return parse_whole_number(request.path_param("batch_id")).value_or(0);
}

// A review whose import is done (the browser's Back after the commit, or its form sent again) says so
// with what the import log holds, and leads to the project, instead of a failure.
Response finished_review_page(const Request& request, RequestContext& context, const FinishedReview& done) {
  // The kind of source is told from the stored file's path, since a finished import has no review
  // object that could say it.
  const bool archive = is_dorvas_timetable_file(done.batch.stored_path);
  json view = {{"file_name", done.batch.filename},
               {"project_name", done.project.name},
               {"archive_source", archive},
               {"read", done.batch.row_count},
               {"imported", done.batch.imported_count},
               {"skipped", done.batch.skipped_count}};
  // The same template serves the waiting and the finished review; here it gets `finished` and no
  // `review`, and that key tells the two states apart.
  json extra = {{"hide_page_header", true},
                {"hide_page_actions", true},
                {"finished", std::move(view)},
                {"notice_in_page", true}};
  return context.page(request, "timetable/import_review.html", "timetable", "Órarend import ellenőrzése",
                      extra);
}

Response timetable_existing_import_review(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::string strategy = chosen_strategy(request.query_param("strategy").value_or(""));
  // The finished state is asked for first, so a batch that is already imported gets its result
  // page. Only a batch that is not finished is looked up as a waiting review.
  if (const std::optional<FinishedReview> done =
          finished_existing_timetable_review(db, path_batch_id(request)))
    return finished_review_page(request, context, *done);
  const std::optional<WaitingReview> waiting =
      waiting_existing_timetable_review(db, path_batch_id(request), timetable_source_wording());
  // Reached when the batch is neither finished nor waiting. An id in the path that is not a number
  // takes the same way, as path_batch_id turns it into 0.
  if (!waiting) return Response::redirect(std::string(kPreparation) + "?error=review");
  json extra = {{"hide_page_header", true},
                {"hide_page_actions", true},
                {"review", review_view(waiting->review)},
                {"strategy", strategy},
                {"strategy_merge", strategy == "merge"},
                {"batch_id", waiting->batch.id},
                {"error", request.query_param("error").value_or("")},
                {"summary", timetable_summary_view(timetable_issue_summary(db, waiting->project.id,
                                                                           context.issue_group_keys()))},
                {"message", timetable_last_message(db)},
                {"notice_in_page", true}};  // a refusal's reason stands under its title
  return context.page(request, "timetable/import_review.html", "timetable", "Órarend import ellenőrzése",
                      extra);
}

// Every value the form sent under `name`, empty ones left out.
std::vector<std::string> form_values(const Request& request, std::string_view name) {
  std::vector<std::string> out;
  // The form is walked entry by entry because one name can occur many times, as with a select of
  // several classes. The order sent is kept and so are repeated values; spaces around a value are
  // cut, so " 12 " arrives as "12" and a value of spaces alone is dropped.
  for (const auto& [key, value] : request.form) {
    if (key == name && !trim_space(value).empty()) out.emplace_back(trim_space(value));
  }
  return out;
}

// These three prefixes are the reading side of mapping_field, group_field and
// group_question_field. A change on one side alone would make the form's answers go unread without
// an error.
constexpr std::string_view kMappingPrefix = "entity_mapping__";
constexpr std::string_view kGroupPrefix = "group_class__";
// This does not begin with kGroupPrefix, since after "group_class_" one goes on with "_" and the
// other with "s". A question's field can therefore never be taken for a group's, and the order of
// the two tests in read_review_form does not matter.
constexpr std::string_view kGroupQuestionPrefix = "group_class_set__";

// A group's classes as sent: "none", class target ids, and "class:<canonical name>" for a class only the
// file names; anything else is left out.
ExistingImportForm::GroupChoice group_choice(const Request& request, const std::string& field) {
  ExistingImportForm::GroupChoice choice;
  for (const std::string& value : form_values(request, field)) {
    // "none" does not end the loop, so `none` can be set together with classes if the form sends
    // both. This function only sorts the values; what such a mix means is left to the commit.
    if (value == "none") {
      choice.none = true;
    } else if (value.starts_with(FILE_CLASS_VALUE_PREFIX)) {
      // The prefix is cut off and the rest kept as the class's key, so "class:9.A" becomes "9.A".
      // This test comes before the number test, which leaves only plain ids for the latter.
      choice.class_keys.push_back(value.substr(FILE_CLASS_VALUE_PREFIX.size()));
    } else if (const std::optional<std::int64_t> id = parse_whole_number(value)) {
      choice.class_ids.push_back(*id);
    }
  }
  return choice;
}

// The review form as sent: the row decisions kept, the state chosen, a choice per mapping
// ("entity_mapping__<item type>__<key>"), the classes per group ("group_class__<key>") and per question of
// like groups ("group_class_set__<question key>"). Empty values count as not sent.
ExistingImportForm read_review_form(const Request& request, std::int64_t batch_id, std::string strategy) {
  ExistingImportForm form;
  form.batch_id = batch_id;
  form.strategy = std::move(strategy);
  form.included_row_decisions = form_values(request, "include_row_decision");
  form.snapshot_date = std::string(trim_space(request.form_value("snapshot_date").value_or("")));
  // The names of the mapping and group fields contain keys that are not known in advance, so the
  // whole form is searched by prefix instead of asking for fixed names. Fields with none of the
  // prefixes are ignored here.
  for (const auto& entry : request.form) {
    const std::string& field = entry.first;
    if (field.starts_with(kMappingPrefix)) {
      const std::string rest = field.substr(kMappingPrefix.size());
      const std::size_t split = rest.find("__");
      // A name without a second "__" has no item type and key to separate, so it is skipped rather
      // than stored under a wrong key.
      if (split == std::string::npos) continue;
      // The last value sent counts, as form_value reads it.
      const std::string value(trim_space(request.form_value(field).value_or("")));
      // Only a value made of ASCII digits alone is parsed, so a sign or any other character makes
      // it no choice, whatever the parser would accept.
      const bool digits = !value.empty() && std::all_of(value.begin(), value.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
      // The key joins type and key with a colon: the field "entity_mapping__teacher__k1" with
      // value "42" is stored as "teacher:k1" with 42. For an empty or non-numeric value the entry
      // is still made, but without an id, so the commit finds the mapping with no choice.
      form.mapping_choices[rest.substr(0, split) + ":" + rest.substr(split + 2)] =
          digits ? parse_whole_number(value) : std::nullopt;
    } else if (field.starts_with(kGroupPrefix)) {
      const std::string key = field.substr(kGroupPrefix.size());
      // A select of several classes sends one entry per class under the same name. The first entry
      // already collects all of them through group_choice, so the later ones are skipped:
      // "group_class__g1" sent with 5 and with 7 gives one choice with the ids 5 and 7.
      if (!form.group_choices.contains(key)) form.group_choices[key] = group_choice(request, field);
    } else if (field.starts_with(kGroupQuestionPrefix)) {
      const std::string key = field.substr(kGroupQuestionPrefix.size());
      if (!form.group_question_choices.contains(key))
        form.group_question_choices[key] = group_choice(request, field);
    }
  }
  return form;
}

// The form is read completely first and then handed to commit_existing_timetable_import in one
// piece. Refusals that the user can correct lead back to the same review with a word for the
// reason and the same strategy; only an unavailable review leaves for the preparation page.
Response timetable_existing_import_commit(const Request& request, RequestContext& context) {
  const std::int64_t batch_id = path_batch_id(request);
  const std::string strategy = chosen_strategy(request.form_value("strategy").value_or(""));
  const ExistingImportOutcome outcome = commit_existing_timetable_import(
      context.db(), read_review_form(request, batch_id, strategy), timetable_source_wording());
  switch (outcome.status) {
    case ExistingImportStatus::review_unavailable:
      return Response::redirect(std::string(kPreparation) + "?error=review");
    case ExistingImportStatus::already_imported:
      // No error is added here. The review page recognises the finished batch itself and shows the
      // result, so sending the form twice ends on the same page as going back in the browser.
      return Response::redirect(review_url(batch_id, strategy));
    case ExistingImportStatus::snapshot_invalid:
      return Response::redirect(review_url(batch_id, strategy, "snapshot"));
    case ExistingImportStatus::mapping_missing:
    case ExistingImportStatus::mapping_invalid:
      return Response::redirect(review_url(batch_id, strategy, "mapping"));
    case ExistingImportStatus::failed:
      return Response::redirect(review_url(batch_id, strategy, "commit"));
    case ExistingImportStatus::imported:
      break;
  }
  return Response::redirect("/timetable/editor");
}

// Works on no batch and reads nothing from the request. Both results return to the cards page, and
// only a failure adds the flag `repair_error`.
Response timetable_existing_import_repair(const Request&, RequestContext& context) {
  if (repair_hidden_imports(context.db(), timetable_source_wording()).failed)
    return Response::redirect("/timetable/cards?repair_error=1");
  return Response::redirect("/timetable/cards");
}

Response timetable_import_delete(const Request& request, RequestContext& context) {
  const SourceUploadWording& wording = timetable_source_wording();
  const SourceRemoval removal =
      remove_project_source(context.db(), request.path_param("import_type"), wording);
  const std::string preparation(kPreparation);
  // Only a missing project is answered with an error word. Any other status, a failed removal
  // included, goes on to the toast, whose text and tone the wording chooses from the result.
  if (removal.status == SourceRemovalStatus::no_project)
    return Response::redirect(preparation + "?error=delete");
  const TimetableNotice toast = wording.removal(removal);
  // The text is free wording with spaces and accented letters, so it must be encoded, while the
  // tone's name is appended as it is. The anchor has to stay at the end, because in a URL the
  // fragment follows the query.
  return Response::redirect(preparation + "?toast=" + form_encode(toast.text) +
                            "&toast_type=" + std::string(message_tone_name(toast.tone)) +
                            std::string(PREPARATION_SOURCES_ANCHOR));
}

// ---- Export hub ----

std::string hub_type(std::optional<std::string> given) {
  // Only the exact text "dorvas" selects the archive export; a missing or unknown type shows the
  // KRÉTA page. The page can therefore treat "not kreta" as "dorvas" wherever it chooses between
  // the two.
  return given && *given == "dorvas" ? "dorvas" : "kreta";
}

json export_logs_view(Session& db, std::string_view export_type,
                      const std::optional<TimetableWorkspace>& project) {
  json logs = json::array();
  // Without an active project the history is asked for with no project id instead of being
  // skipped, so timetable_export_history decides what is listed then.
  for (const ExportLog& log : timetable_export_history(
           db, export_type, project ? std::optional<std::int64_t>(project->id) : std::nullopt)) {
    // The stored time is UTC and is shown as Budapest time. The first 19 characters are the length
    // of "YYYY-MM-DD HH:MM:SS", so a fraction of a second is cut off; a shorter text passes
    // unchanged.
    logs.push_back({{"id", log.id},
                    {"filename", log.filename},
                    {"path", log.path},
                    {"created_at", stored_datetime_text(utc_to_budapest(log.created_at)).substr(0, 19)}});
  }
  return logs;
}

Response timetable_export_page(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::string type = hub_type(request.query_param("type"));
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  // The page is shown without an active project too. The missing id is passed on as an empty
  // optional, and `has_project` tells the template about it.
  const std::optional<std::int64_t> project_id =
      project ? std::optional<std::int64_t>(project->id) : std::nullopt;
  std::string start, end;
  // Only the KRÉTA workbook has validity dates to fill in; for the archive file both stay empty
  // texts, so the template's keys exist for either type.
  if (type == "kreta") std::tie(start, end) = export_validity_dates(db, project_id);
  const std::string error = request.query_param("error").value_or("");
  // The four `error_` flags repeat comparisons that the template cannot make itself. Their words
  // must match those that timetable_export and run_dorvas_timetable_export put into the redirect;
  // an unknown word sets none of them, but is still passed on as `error`.
  json extra = {
      {"hide_page_header", true},
      {"hide_page_actions", true},
      {"export_type", type},
      {"export_type_kreta", type == "kreta"},
      {"export_type_dorvas", type == "dorvas"},
      {"logs",
       export_logs_view(db, type == "kreta" ? KRETA_TIMETABLE_EXPORT_TYPE : DORVAS_TIMETABLE_EXPORT_TYPE,
                        project)},
      {"last_export_path", type == "kreta" ? last_kreta_export_path(db) : last_archive_export_path(db)},
      {"export_success", request.query_param("success").value_or("")},
      {"export_cancelled", request.query_param("cancelled").value_or("")},
      {"export_validity_start", start},
      {"export_validity_end", end},
      {"summary",
       timetable_summary_view(timetable_issue_summary(db, project_id, context.issue_group_keys()))},
      {"error", error},
      {"error_validity", error == "validity"},
      {"error_critical", error == "critical"},
      {"error_export", error == "export"},
      {"error_workspace", error == "workspace"},
      {"has_project", project.has_value()},
      {"message", timetable_last_message(db)},
      {"subnav", {{"export", true}}},  // the timetable sub-navigation marks this page
  };
  return context.page(request, "timetable/export.html", "timetable", "Órarend - Export", extra);
}

constexpr FieldRule kKretaExportFields[] = {
    {"allow_conflicts", RequestFieldKind::flag},
    {"export_validity_start", RequestFieldKind::text},
    {"export_validity_end", RequestFieldKind::text},
};

// The order is: read the fields, require access to the workspace, complete the dates, then let
// export_kreta_timetable check, ask and write. Every outcome ends on the KRÉTA side of the hub
// with one flag.
Response timetable_export(const Request& request, RequestContext& context) {
  const RequestFields fields = read_form_fields(request, kKretaExportFields);
  Session& db = context.db();
  require_workspace_access(db, AccessIntent::read);
  KretaExportRequest export_request;
  export_request.validity_start = fields.text("export_validity_start");
  export_request.validity_end = fields.text("export_validity_end");
  // A date left out is the export default of the exported project's school year.
  if (export_request.validity_start.empty() || export_request.validity_end.empty()) {
    // The defaults are looked up only if a date is missing, and each date is filled by itself. If
    // the form sends a start but no end, the start is kept and only the end comes from the
    // defaults.
    const SchoolYearValidity defaults = validity_defaults(db);
    if (export_request.validity_start.empty()) export_request.validity_start = defaults.export_start;
    if (export_request.validity_end.empty()) export_request.validity_end = defaults.export_end;
  }
  export_request.allow_critical_conflicts = fields.flag("allow_conflicts");
  // The save dialog is handed over as a function, so it opens only if and when the export calls
  // it. It holds `context` by reference, which is valid because the export runs to its end within
  // this handler; it must not be kept for later.
  export_request.ask_destination = [&context] {
    return ask_destination(context, "_kreta_orarend_ervenyessegi_idovel.xlsx", false);
  };
  const KretaExportOutcome outcome = export_kreta_timetable(db, export_request);
  switch (outcome.status) {
    case KretaExportStatus::invalid_validity:
      return Response::redirect(export_hub_url("kreta", {{"error", "validity"}}));
    case KretaExportStatus::critical_conflicts_remain:
      return Response::redirect(export_hub_url("kreta", {{"error", "critical"}}));
    case KretaExportStatus::no_destination:
      // Having no destination is reported as cancelled and not as an error, like closing the
      // dialog of the archive export.
      return Response::redirect(export_hub_url("kreta", {{"cancelled", "1"}}));
    case KretaExportStatus::not_written:
      // The cause goes to the log only; the redirect carries just the general word "export".
      logger()->error("KRÉTA timetable export failed: {}", outcome.failure);
      return Response::redirect(export_hub_url("kreta", {{"error", "export"}}));
    case KretaExportStatus::written:
      break;
  }
  return Response::redirect(export_hub_url("kreta", {{"success", "1"}}));
}

// `_run_dorvas_timetable_export`.
Response run_dorvas_timetable_export(const Request&, RequestContext& context) {
  Session& db = context.db();
  require_workspace_access(db, AccessIntent::read);
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  // The project is checked before the dialog opens, so the user is not asked for a file name when
  // there is nothing to export.
  if (!project) return Response::redirect(export_hub_url("dorvas", {{"error", "workspace"}}));
  const std::optional<std::filesystem::path> chosen =
      ask_destination(context, "_dorvas_orarend" + std::string(FILE_EXTENSION), true);
  if (!chosen) return Response::redirect(export_hub_url("dorvas", {{"cancelled", "1"}}));
  try {
    // A failure while saving arrives as an exception. It is caught here so that the form still
    // gets its redirect with an error flag, with the details in the log.
    save_dorvas_timetable_export(db, *chosen, project->id);
  } catch (const std::exception& e) {
    logger()->error("A DORVAS órarend-export nem sikerült. {}", e.what());
    return Response::redirect(export_hub_url("dorvas", {{"error", "export"}}));
  }
  return Response::redirect(export_hub_url("dorvas", {{"success", "1"}}));
}

enum class Opening { file, folder };

// `_open_last_dorvas_export` and its KRÉTA counterpart: only a stored path whose file still exists.
Response open_last_export(RequestContext& context, std::string_view type, Opening opening) {
  Session& db = context.db();
  // Any type other than "kreta" reads the path of the last archive file, so callers must pass one
  // of the hub's two words.
  const std::string stored = type == "kreta" ? last_kreta_export_path(db) : last_archive_export_path(db);
  if (!stored.empty()) {
    const std::filesystem::path path(stored);
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as not there instead of
    // throwing. The test covers the folder as well: if the file has been moved or deleted, its
    // folder is not opened either.
    if (std::filesystem::is_regular_file(path, error)) {
      if (opening == Opening::file) {
        open_file(context.platform(), path);
      } else {
        open_folder(context.platform(), path.parent_path());
      }
    }
  }
  // The redirect is the same whether something was opened or not, so a missing file simply returns
  // the user to the hub without a flag.
  return Response::redirect(export_hub_url(type));
}

Response timetable_settings_export_page(const Request& request, RequestContext&) {
  QueryParams query;
  bool typed = false;
  for (const auto& [key, value] : request.query) {
    // The first `type` is replaced by "dorvas" in its place and later ones are dropped, while
    // other parameters keep their order: "type=kreta&success=1&type=x" becomes
    // "type=dorvas&success=1".
    if (key == "type") {
      if (!typed) query.emplace_back("type", "dorvas");
      typed = true;
      continue;
    }
    query.emplace_back(key, value);
  }
  // A query without a type gets it at the end, so "success=1" becomes "success=1&type=dorvas". The
  // hub would otherwise fall back to the KRÉTA page.
  if (!typed) query.emplace_back("type", "dorvas");
  return Response::redirect("/timetable/export?" + encode_query(query));
}

}  // namespace

// Where a placeholder takes one path segment, no two of these entries with the same method can
// match the same path, so their order is free. A new fixed path of the form
// "/timetable/import/<word>" sent by post would collide with `{import_type}`.
void register_timetable_transfer_routes(RouteTable& table) {
  table.add(Method::get, "/timetable/import/existing_timetable/review/{batch_id}",
            timetable_existing_import_review);
  table.add(Method::post, "/timetable/import/existing_timetable/commit/{batch_id}",
            timetable_existing_import_commit);
  table.add(Method::post, "/timetable/import/existing_timetable/repair", timetable_existing_import_repair);
  table.add(Method::post, "/timetable/import/{import_type}/delete", timetable_import_delete);
  table.add(Method::post, "/timetable/import/{import_type}", timetable_import);
  table.add(Method::get, "/timetable/export", timetable_export_page);
  table.add(Method::post, "/timetable/export", timetable_export);
  // The lambdas fit open_last_export to the handler's signature by fixing the type and what is
  // opened; nothing in the request can choose another file.
  table.add(Method::post, "/timetable/export/open-file", [](const Request&, RequestContext& context) {
    return open_last_export(context, "kreta", Opening::file);
  });
  table.add(Method::post, "/timetable/export/open-folder", [](const Request&, RequestContext& context) {
    return open_last_export(context, "kreta", Opening::folder);
  });
  table.add(Method::post, "/timetable/export/dorvas", run_dorvas_timetable_export);
  // These two have names because each is registered twice, under the export paths and under the
  // settings paths.
  const auto open_archive_file = [](const Request&, RequestContext& context) {
    return open_last_export(context, "dorvas", Opening::file);
  };
  const auto open_archive_folder = [](const Request&, RequestContext& context) {
    return open_last_export(context, "dorvas", Opening::folder);
  };
  table.add(Method::post, "/timetable/export/dorvas/open-file", open_archive_file);
  table.add(Method::post, "/timetable/export/dorvas/open-folder", open_archive_folder);
  // The settings address has no page of its own: a get is sent on to the hub with the archive
  // type. The posts below do not redirect there first but run the same handlers as the
  // "/timetable/export/dorvas" paths, since a redirect answered with 303 would turn the post into
  // a get.
  table.add(Method::get, "/timetable/settings/export", timetable_settings_export_page);
  table.add(Method::post, "/timetable/settings/export", run_dorvas_timetable_export);
  table.add(Method::post, "/timetable/settings/export/open-file", open_archive_file);
  table.add(Method::post, "/timetable/settings/export/open-folder", open_archive_folder);
}

}  // namespace dorvas
