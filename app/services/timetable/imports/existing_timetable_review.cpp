/*
 * Prepares the takeover of a timetable workbook: it builds the review a user answers before the
 * import, and brings master data and schedule targets in line with the rows to be imported. The
 * review takes a resolved project and either an archive, which is only inspected, or a workbook,
 * whose parsed rows pass through name mapping, default row exclusion, snapshot choice and group
 * questions in that order, each step using the result of earlier ones. The same name-to-class
 * matching proposes classes and settles groups whose name already tells them. Reconciliation
 * writes master rows first, then ties targets to them, then synchronises. Database work here is
 * left uncommitted, so the caller decides whether the transaction is kept.
 */
#include "app/services/timetable/imports/existing_timetable_review.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "app/core/bounded_json.h"
#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/spaced_json.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

// `type` is the key under which rows and master data are looked up, `label` the Hungarian word the
// review shows for it.
struct ItemType {
  std::string_view type;
  std::string_view label;
};
// The mapping order of the review.
constexpr std::array<ItemType, 5> kItemTypes = {{{master_item_types::TEACHER, "Tanár"},
                                                 {master_item_types::SUBJECT, "Tantárgy"},
                                                 {master_item_types::ROOM, "Terem"},
                                                 {master_item_types::CLASS, "Osztály"},
                                                 {master_item_types::GROUP, "Csoport"}}};

// canonical name -> rows, per item type
using MasterIndex = std::map<std::string, std::map<std::string, std::vector<KretaMasterData>>, std::less<>>;

// Names are folded with `canonical`, so differently written rows can share one list. The query
// orders by id and the lists keep that order: `front()` is the lowest id and `back()` the highest,
// which the reconciliation relies on.
MasterIndex project_master_rows(Session& session, std::int64_t project, bool active_only) {
  Query query(table_of<KretaMasterData>());
  query.where_eq("workspace_id", project).order_by("id");
  if (active_only) query.where_eq("active", true);
  MasterIndex index;
  for (KretaMasterData& row : rows<KretaMasterData>(session, query)) {
    index[row.item_type][canonical(row.name)].push_back(std::move(row));
  }
  return index;
}

// Both keys are computed anew at each comparison, which suits the short name lists sorted here.
bool hungarian_less(const std::string& a, const std::string& b) {
  return hungarian_sort_key(a) < hungarian_sort_key(b);
}

// One mapping per distinct canonical name and item type, in the order of `kItemTypes` and then of
// the canonical names. The number of master rows with that name sets the status: one is a match,
// two or more need the user's choice, none means a new item.
std::vector<ExistingTimetableNameMapping> name_mappings(const std::vector<ExistingTimetableRow>& rows,
                                                        const MasterIndex& masters) {
  std::vector<ExistingTimetableNameMapping> out;
  for (const ItemType& item : kItemTypes) {
    std::map<std::string, std::string> names;  // canonical -> first written form, ascending canonical
    for (const ExistingTimetableRow& row : rows) {
      const std::optional<std::string>& name = existing_row_name(row, item.type);
      if (!name) continue;
      std::string key = canonical(*name);
      // A name that folds to nothing cannot be matched and gets no mapping. `try_emplace` leaves
      // an existing entry alone, which is what keeps the first spelling.
      if (!key.empty()) names.try_emplace(std::move(key), *name);
    }
    // A type without any master row is absent from the index, so its names all come out as new
    // items.
    const auto of_type = masters.find(item.type);
    for (const auto& [key, source_name] : names) {
      ExistingTimetableNameMapping mapping;
      mapping.key = key;
      mapping.item_type = std::string(item.type);
      mapping.type_label = std::string(item.label);
      mapping.source_name = source_name;
      if (of_type != masters.end()) {
        if (const auto found = of_type->second.find(key); found != of_type->second.end()) {
          for (const KretaMasterData& master : found->second)
            mapping.candidates.push_back({master.id, master.name, master.external_id.value_or("")});
        }
      }
      if (mapping.candidates.size() == 1) {
        mapping.status = std::string(mapping_statuses::MATCH);
        mapping.target_name = mapping.candidates.front().name;
      } else if (mapping.candidates.size() > 1) {
        mapping.status = std::string(mapping_statuses::DECISION_NEEDED);
        mapping.target_name = std::string(SEVERAL_TARGETS_NAME);
      } else {
        // With no master row to take a name from, the file's own spelling is shown as the target.
        mapping.status = std::string(mapping_statuses::NEW_ITEM);
        mapping.target_name = source_name;
      }
      out.push_back(std::move(mapping));
    }
  }
  return out;
}

// Gathers the groups the rows name with the classes written beside them. A group counts as
// resolved when at least one row gives it a class, or else when the project already holds a
// settled relationship for the target of that name. Whether an open group is really asked about is
// decided later by `narrow_group_questions`.
std::vector<ExistingTimetableGroupDecision> group_decisions(Session& session,
                                                            const std::vector<ExistingTimetableRow>& rows,
                                                            std::int64_t project) {
  struct Group {
    std::string name;
    std::map<std::string, std::string> classes;  // canonical -> first written form
  };
  std::map<std::string, Group> groups;
  for (const ExistingTimetableRow& row : rows) {
    if (!row.group_name) continue;
    const std::string key = canonical(*row.group_name);
    if (key.empty()) continue;
    // The first row of a group fixes its displayed name; later rows of the same canonical name
    // only add classes to the same entry.
    Group& group = groups.try_emplace(key, Group{*row.group_name, {}}).first->second;
    if (row.class_name) group.classes.try_emplace(canonical(*row.class_name), *row.class_name);
  }
  if (groups.empty()) return {};
  Query query(table_of<ScheduleTarget>());
  query.where_eq("workspace_id", project).where_eq("is_active", true).order_by("id");
  std::unordered_map<std::string, std::int64_t> target_by_name;  // the later id wins
  for (const ScheduleTarget& target : timetable_tables::rows<ScheduleTarget>(session, query))
    target_by_name[canonical(target.kreta_name)] = target.id;

  std::vector<ExistingTimetableGroupDecision> out;
  for (const auto& [key, group] : groups) {
    ExistingTimetableGroupDecision decision;
    decision.key = key;
    decision.name = group.name;
    for (const auto& [class_key, class_name] : group.classes) decision.source_classes.push_back(class_name);
    // The map yields the classes in canonical order, which is not the Hungarian alphabetical order
    // shown to the user.
    std::stable_sort(decision.source_classes.begin(), decision.source_classes.end(), hungarian_less);
    decision.resolved = !decision.source_classes.empty();
    // The project is consulted only for groups the file gives no class, which spares a
    // relationship lookup for the others.
    if (!decision.resolved) {
      if (const auto target = target_by_name.find(key); target != target_by_name.end())
        decision.resolved = group_class_relationship(session, target->second, project).resolved;
    }
    out.push_back(std::move(decision));
  }
  return out;
}

// The classes a group can be linked to: the project's active class targets, then the classes that only the
// rows the commit takes by default name (the reconciliation makes their targets before the groups are
// settled), in Hungarian order.
std::vector<ReviewClassOption> class_options(Session& session, std::int64_t project,
                                             const std::vector<ExistingTimetableRow>& imported_rows) {
  std::vector<ReviewClassOption> out;
  std::set<std::string, std::less<>> known;
  // The targets go in first, so `known` already holds their names when the rows are read and a
  // class that has a target is offered by its id, not a second time by its name.
  for (const ScheduleTarget& target : _class_targets(session, project)) {
    out.push_back({std::to_string(target.id), target.kreta_name});
    known.insert(canonical(target.kreta_name));
  }
  // Thousands of rows name a few dozen classes: each spelling is folded once.
  std::set<std::string, std::less<>> spellings;
  for (const ExistingTimetableRow& row : imported_rows) {
    // `insert` reports false for a spelling seen before, so the fold below runs once per spelling.
    if (!row.class_name || !spellings.insert(*row.class_name).second) continue;
    std::string key = canonical(*row.class_name);
    // Two spellings with the same canonical form give one option, named as the first of them is
    // written.
    if (key.empty() || !known.insert(key).second) continue;
    // The value tells the two kinds of option apart: a plain decimal id is an existing target, the
    // prefix followed by the canonical name is a class whose target does not exist yet.
    out.push_back({std::string(FILE_CLASS_VALUE_PREFIX) + key, *row.class_name});
  }
  // The sort is stable, so options with equal sort keys keep existing targets ahead of classes
  // from the file.
  std::stable_sort(out.begin(), out.end(), [](const ReviewClassOption& a, const ReviewClassOption& b) {
    return hungarian_less(a.name, b.name);
  });
  return out;
}

// Two names "A" and "B" give "A, B"; an empty list gives an empty text.
std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The unresolved groups narrowed to the questions whose answer the commit uses and the file does not
// give: a group the default rows do not hold is not settled by the commit, a group with no class to
// choose can only have none, which is what the commit gives it, and a group whose name names its classes
// is linked to them by the commit as the file says. The others get the classes their names point to (a
// grade's classes) as the proposal.
void narrow_group_questions(std::vector<ExistingTimetableGroupDecision>& decisions,
                            const std::vector<ExistingTimetableRow>& imported_rows,
                            const std::vector<ReviewClassOption>& options) {
  // Holds canonical names, because the decisions are compared by their `key`, which is canonical
  // too.
  std::set<std::string, std::less<>> imported_groups;
  std::set<std::string, std::less<>> spellings;
  for (const ExistingTimetableRow& row : imported_rows) {
    if (row.group_name && spellings.insert(*row.group_name).second)
      imported_groups.insert(canonical(*row.group_name));
  }
  // `ClassMarks` is built from schedule targets, so each option is wrapped in one that carries
  // nothing but its name. Position i is the same class in `options`, `class_targets` and
  // `classes`; the indexes returned by the matching functions are therefore used directly on
  // `options`, and filtering or reordering one of the lists would break that.
  std::vector<ScheduleTarget> class_targets(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) class_targets[i].kreta_name = options[i].name;
  const ClassMarks classes(class_targets);
  // The order of the tests matters: a group outside the imported rows is dismissed before its name
  // is looked at, and the name is matched only when there are classes to match. Each dismissed
  // group gets a note telling the user why it is not asked.
  for (ExistingTimetableGroupDecision& decision : decisions) {
    if (decision.resolved) continue;
    if (!imported_groups.contains(decision.key)) {
      decision.resolved = true;
      decision.note =
          "Csak az alapértelmezés szerint kimaradó sorokban szerepel, ezért nem kell dönteni róla.";
    } else if (options.empty()) {
      decision.resolved = true;
      decision.note = "Nem kapcsolódik osztályhoz: sem a fájl, sem az órarend nem tartalmaz osztályt.";
    } else if (const std::vector<std::size_t> marked = classes_marked_in_group_name(decision.name, classes);
               !marked.empty()) {
      std::vector<std::string> names;
      for (const std::size_t index : marked) names.push_back(options[index].name);
      std::stable_sort(names.begin(), names.end(), hungarian_less);
      decision.resolved = true;
      decision.note = "A csoport neve megnevezi az osztályát: " + joined_names(names) + ".";
    } else {
      // No class identity matched in the branch above, so what this call can still find are
      // classes of a grade the name mentions. They are only proposed, and the decision stays open.
      for (const std::size_t index : classes_named_by_group(decision.name, classes))
        decision.proposed_classes.push_back(options[index].name);
    }
  }
}

// The rows the commit takes with the review's defaults and those it leaves, one figure each. `offered`
// are the rows outside the one-off events (none left: the commit refuses, so nothing is taken). The
// lessons of the chosen state are the recommended option's; without options (no row has a validity) the
// commit takes one row per lesson of all offered rows.
ExistingTimetableRowOutcome row_outcome(const ExistingTimetableSource& source,
                                        const std::vector<ExistingTimetableRow>& kept,
                                        const std::vector<ExistingTimetableSnapshotOption>& options) {
  // Worked through: 100 parsed and 5 unreadable rows, 90 kept and 80 lessons in the recommended
  // state give read 105, left out 10, imported 80, skipped 25 and other state 25 - 5 - 10 = 10.
  ExistingTimetableRowOutcome out;
  out.unreadable = static_cast<std::int64_t>(source.skipped_rows.size());
  out.read = static_cast<std::int64_t>(source.rows.size()) + out.unreadable;
  out.left_out = static_cast<std::int64_t>(source.rows.size() - kept.size());
  // With nothing kept, `imported` stays 0 and `left_out` covers the parsed rows, so `other_state`
  // comes out as 0.
  if (!kept.empty()) {
    const auto recommended =
        std::find_if(options.begin(), options.end(),
                     [](const ExistingTimetableSnapshotOption& o) { return o.recommended; });
    if (recommended != options.end()) {
      out.imported = recommended->row_count;
    } else {
      // Rows with the same schedule identity are one lesson, so a repeated row raises `skipped`
      // and not `imported`.
      std::set<ExistingTimetableIdentity> lessons;
      for (const ExistingTimetableRow& row : kept) lessons.insert(_existing_timetable_schedule_identity(row));
      out.imported = static_cast<std::int64_t>(lessons.size());
    }
  }
  out.skipped = out.read - out.imported;
  out.other_state = out.skipped - out.unreadable - out.left_out;
  return out;
}

// The asked groups by the classes their names point to, so that one answer settles all of them: the
// questions with a proposal in the order of their classes, the one without last. `propose` gives each
// question the answer the commit would choose itself.
std::vector<ExistingTimetableGroupQuestion> group_questions(
    const std::vector<ExistingTimetableGroupDecision>& decisions,
    const std::vector<ReviewClassOption>& options, bool propose) {
  // Groups with the same proposed classes share one entry. The map only collects them; the order
  // shown is made by the sort at the end.
  std::map<std::string, ExistingTimetableGroupQuestion> by_key;
  for (const ExistingTimetableGroupDecision& decision : decisions) {
    if (decision.resolved) continue;
    std::string key;
    // The key joins the canonical class names with "|" in the order they were proposed, so groups
    // fall together only when that order is equal too. "-" gathers the groups without a proposal.
    for (const std::string& name : decision.proposed_classes)
      key += (key.empty() ? "" : "|") + canonical(name);
    if (key.empty()) key = "-";
    auto [found, added] = by_key.try_emplace(key);
    ExistingTimetableGroupQuestion& question = found->second;
    // The first group of a key fills in the question; the later ones differ only in their group
    // key, which is appended below.
    if (added) {
      question.key = key;
      question.proposed_classes = decision.proposed_classes;
      if (propose) {
        for (const std::string& name : decision.proposed_classes) {
          // The proposals were copied from the names of these options, so a plain comparison finds
          // them. Of equally named options the first is taken.
          const auto option = std::find_if(options.begin(), options.end(),
                                           [&](const ReviewClassOption& one) { return one.name == name; });
          if (option != options.end()) question.answer_values.push_back(option->value);
        }
        // A question without a proposal is preset to "none", so it always starts with an answer
        // when `propose` is set.
        if (question.answer_values.empty()) question.answer_values.push_back("none");
      }
    }
    question.group_keys.push_back(decision.key);
  }
  std::vector<ExistingTimetableGroupQuestion> out;
  for (auto& [key, question] : by_key) out.push_back(std::move(question));
  // `false` sorts before `true`, which puts the question without proposed classes last. The line
  // break after each name keeps neighbouring names from running together in the sort key.
  const auto order = [](const ExistingTimetableGroupQuestion& question) {
    std::string names;
    for (const std::string& name : question.proposed_classes) names += name + "\n";
    return std::make_pair(question.proposed_classes.empty(), hungarian_sort_key(names));
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
  return out;
}

// A missing text is written as an explicit null, so the key is present in the stored JSON either
// way.
nlohmann::json json_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Ownership is read from the `source_type` in the row's raw JSON. Text that is not valid JSON, not
// an object or without that string counts as another source's row, which the reconciliation then
// leaves as it is.
bool made_by_this_source(const KretaMasterData& row) {
  const nlohmann::json raw = parse_bounded_json(row.raw_data_json, OnBadJson::discard);
  if (!raw.is_object()) return false;
  const auto found = raw.find("source_type");
  return found != raw.end() && found->is_string() && found->get<std::string>() == EXISTING_TIMETABLE_KIND;
}

// An archive copies every name into the project, so there is nothing to match and no row to decide.
ExistingTimetableReview archive_review(Session& session, const std::filesystem::path& path,
                                       TimetableWorkspace project,
                                       std::optional<std::int64_t> source_batch_id, bool create_batch) {
  // The inspection comes before the batch because the batch records its row count; if it throws,
  // no batch has been added.
  DorvasTimetableInspection inspection = inspect_dorvas_timetable(path);
  ExistingTimetableReview review;
  if (source_batch_id) {
    // A given batch takes precedence over `create_batch`, so repeating the review of one upload
    // adds no second batch.
    review.batch = reload_batch(session, *source_batch_id);
  } else if (create_batch) {
    ImportBatch batch = _create_batch(session, path, EXISTING_TIMETABLE_KIND, inspection.row_count, {}, {},
                                      project.id, Commit::no);
    batch.status = std::string(timetable_batch_statuses::TO_REVIEW);
    // The status is set on both the returned object and the stored row, since changing the object
    // alone would not reach the database.
    session.update_row(table_of<ImportBatch>(), batch.id, {{"status", batch.status}});
    session.flush();
    review.batch = std::move(batch);
  }
  review.target_school_year = project.school_year.value_or("");
  review.target_validity.push_back(default_validity_dates(session, project.id));
  review.row_count = inspection.row_count;
  // The lists are moved out of `inspection`; the counts read from it further down are plain
  // numbers and stay valid.
  review.mappings = std::move(inspection.mappings);
  review.group_decisions = std::move(inspection.group_decisions);
  review.class_targets = std::move(inspection.class_targets);
  for (const ReviewClassTarget& target : review.class_targets)
    review.class_options.push_back({std::to_string(target.id), target.kreta_name});
  std::stable_sort(
      review.class_options.begin(), review.class_options.end(),
      [](const ReviewClassOption& a, const ReviewClassOption& b) { return hungarian_less(a.name, b.name); });
  // A group without lessons in the file fails no check of the load: its relationship can wait.
  review.unresolved_count = 0;
  for (ExistingTimetableGroupDecision& decision : review.group_decisions) {
    if (decision.resolved) continue;
    if (decision.placed_lessons == 0) {
      decision.resolved = true;
      decision.note =
          "Nincs elhelyezett órája a fájlban, ezért a betöltéshez nem kell dönteni róla; az "
          "osztálykapcsolata "
          "később is megadható.";
    } else {
      ++review.unresolved_count;
    }
  }
  // This has to follow the loop above, because resolved decisions are skipped and the loop still
  // resolves some. `false` leaves the questions without preset answers.
  review.group_questions = group_questions(review.group_decisions, review.class_options, false);
  review.can_commit = review.unresolved_count == 0;
  review.required_answer_count = review.unresolved_count;
  review.archive_source = true;
  // The positions match the workbook review: settled items, items to decide, an unused 0, and
  // skipped rows, of which an archive reports none.
  review.review_counts = {static_cast<std::int64_t>(review.mappings.size()), review.unresolved_count, 0, 0};
  review.outcome.read = inspection.lesson_count;
  review.outcome.imported = inspection.lesson_count;
  review.outcome.cards = inspection.card_count;
  // The project is moved last, since its id and school year are read above.
  review.workspace = std::move(project);
  return review;
}

}  // namespace

// Builds the review for an archive or a workbook and throws `TimetableError` when there is no
// project or no readable row. The only thing it may write itself is a new batch, created with
// `Commit::no` and only when `create_batch` is set and no batch id is given.
ExistingTimetableReview existing_timetable_import_review(Session& session, const std::filesystem::path& path,
                                                         std::optional<std::int64_t> workspace_id,
                                                         std::optional<std::int64_t> source_batch_id,
                                                         bool create_batch) {
  const std::optional<std::int64_t> project_id = _workspace_id(session, workspace_id);
  std::optional<TimetableWorkspace> project =
      project_id ? find_workspace(session, *project_id) : std::nullopt;
  if (!project) throw TimetableError(std::string(NO_PROJECT_FOR_IMPORT_MESSAGE));
  // Archives branch off before the workbook parser is called, as they have their own inspection.
  if (is_dorvas_timetable_file(path))
    return archive_review(session, path, std::move(*project), source_batch_id, create_batch);

  ExistingTimetableSource source = _parse_existing_timetable_source(path);
  // Checked before a batch is created, so a workbook without readable rows leaves none behind.
  if (source.rows.empty()) throw TimetableError(std::string(NO_READABLE_TIMETABLE_ROW_MESSAGE));

  ExistingTimetableReview review;
  if (source_batch_id) {
    review.batch = reload_batch(session, *source_batch_id);
  } else if (create_batch) {
    // The batch total includes the skipped rows: 100 parsed and 5 skipped rows are recorded as
    // 105, with `skipped_count` 5.
    const auto skipped = static_cast<std::int64_t>(source.skipped_rows.size());
    ImportBatch batch = _create_batch(session, path, EXISTING_TIMETABLE_KIND,
                                      static_cast<std::int64_t>(source.rows.size()) + skipped, source.headers,
                                      source.sheet_names, project->id, Commit::no);
    batch.status = std::string(timetable_batch_statuses::TO_REVIEW);
    batch.skipped_count = skipped;
    session.update_row(table_of<ImportBatch>(), batch.id,
                       {{"status", batch.status}, {"skipped_count", batch.skipped_count}});
    session.flush();
    review.batch = std::move(batch);
  }

  review.target_school_year = project->school_year.value_or("");
  review.target_validity.push_back(default_validity_dates(session, project->id));
  review.row_count = static_cast<std::int64_t>(source.rows.size());
  // Only active master rows are candidates here, so a name held solely by inactive rows is shown
  // as new, although the reconciliation may reactivate such a row.
  review.mappings = name_mappings(source.rows, project_master_rows(session, project->id, true));
  for (const ScheduleTarget& target : _class_targets(session, project->id))
    review.class_targets.push_back({target.id, target.kreta_name});

  review.row_decisions = _existing_timetable_row_decisions(source.rows);
  std::set<std::int64_t> left_out;
  // Every row number listed in a row decision is left out by default; the user's answers can
  // differ, but the figures and questions below describe the default.
  for (const ExistingTimetableRowDecision& decision : review.row_decisions)
    left_out.insert(decision.row_numbers.begin(), decision.row_numbers.end());
  std::vector<ExistingTimetableRow> kept;
  for (const ExistingTimetableRow& row : source.rows) {
    if (!left_out.contains(row.source_row)) kept.push_back(row);
  }
  // If the defaults leave nothing, the snapshot options and questions are built from the full
  // list, so the user still sees choices. `row_outcome` gets `kept` itself and then reports
  // nothing as imported. This is a reference, so neither `kept` nor `source.rows` may be moved
  // from while it is in use.
  const std::vector<ExistingTimetableRow>& offered = kept.empty() ? source.rows : kept;
  review.snapshot_options = _existing_timetable_snapshot_options(offered);
  for (const ExistingTimetableSnapshotOption& option : review.snapshot_options) {
    if (option.recommended) review.recommended_snapshot_date = option.date;
  }

  // The rows the commit takes when the user keeps every default: they decide which groups it settles and
  // which classes it makes. With at most one state every offered row's lesson is in it, so the rows
  // themselves name the same groups and classes and the snapshot need not be taken.
  std::vector<ExistingTimetableRow> snapshot_rows;
  if (review.snapshot_options.size() > 1)
    snapshot_rows =
        _existing_timetable_effective_snapshot(offered, Value(review.recommended_snapshot_date)).rows;
  const std::vector<ExistingTimetableRow>& imported_rows =
      review.snapshot_options.size() > 1 ? snapshot_rows : offered;
  // These four steps depend on their order: the options are needed to narrow the decisions, and
  // the questions are made from the decisions still open afterwards.
  review.class_options = class_options(session, project->id, imported_rows);
  // Reads the whole file, not just the imported rows, so a class named in a row left out by
  // default also settles its group.
  review.group_decisions = group_decisions(session, source.rows, project->id);
  narrow_group_questions(review.group_decisions, imported_rows, review.class_options);
  review.group_questions = group_questions(review.group_decisions, review.class_options, true);

  std::int64_t deterministic = 0;
  for (const ExistingTimetableNameMapping& mapping : review.mappings) {
    if (mapping.status == mapping_statuses::DECISION_NEEDED) {
      ++review.unresolved_count;
    } else {
      ++deterministic;
    }
  }
  // Taken between the two loops on purpose: it counts the ambiguous names alone, while
  // `unresolved_count` goes on to include the open groups. With 2 ambiguous names and 3 open
  // groups it is 2, `unresolved_count` is 5 and `can_commit` is false.
  review.required_answer_count = review.unresolved_count;
  for (const ExistingTimetableGroupDecision& decision : review.group_decisions) {
    if (!decision.resolved) ++review.unresolved_count;
  }
  review.can_commit = review.unresolved_count == 0;
  // The outcome and the counts read the size of `source.skipped_rows`, so both must come before
  // that list is moved into the review.
  review.outcome = row_outcome(source, kept, review.snapshot_options);
  review.review_counts = {deterministic,
                          review.unresolved_count + static_cast<std::int64_t>(review.row_decisions.size()), 0,
                          static_cast<std::int64_t>(source.skipped_rows.size())};
  review.skipped_rows = std::move(source.skipped_rows);
  review.workspace = std::move(*project);
  return review;
}

// Identity and grade are worked out once per class, so many group names can be compared without
// parsing the class names again. Both lists run parallel to `classes`, and a class without a
// recognisable mark keeps an empty entry so that the indexes do not shift.
ClassMarks::ClassMarks(const std::vector<ScheduleTarget>& classes) {
  identities.reserve(classes.size());
  grades.reserve(classes.size());
  for (const ScheduleTarget& target : classes) {
    identities.push_back(_class_identity(target));
    grades.push_back(_class_grade(target));
  }
}

namespace {

// Returns positions in ascending order. A class with no identity of its own is never matched.
std::vector<std::size_t> classes_of_marks(const NameClasses& named, const ClassMarks& classes) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < classes.identities.size(); ++i) {
    const std::optional<ClassIdentity>& identity = classes.identities[i];
    if (identity &&
        std::find(named.identities.begin(), named.identities.end(), *identity) != named.identities.end())
      out.push_back(i);
  }
  return out;
}

}  // namespace

// The strict match: a name that only points to a grade yields nothing here, which is why the
// review settles a group by this result without asking.
std::vector<std::size_t> classes_marked_in_group_name(std::string_view group_name,
                                                      const ClassMarks& classes) {
  return classes_of_marks(_class_identities_from_name(group_name), classes);
}

// Exact identities win; the grade is tried only when none of them matches a class in the list. If
// the name yields grade 9 and the classes have grades 9, 9 and 10, the result is positions 0 and
// 1. The result is empty when neither fits.
std::vector<std::size_t> classes_named_by_group(std::string_view group_name, const ClassMarks& classes) {
  const NameClasses named = _class_identities_from_name(group_name);
  std::vector<std::size_t> out = classes_of_marks(named, classes);
  if (out.empty() && !named.grades.empty()) {
    for (std::size_t i = 0; i < classes.grades.size(); ++i) {
      const std::optional<std::string>& grade = classes.grades[i];
      if (grade && named.grades.contains(*grade)) out.push_back(i);
    }
  }
  return out;
}

// Builds the marks for this one call; for many groups over the same classes, build `ClassMarks`
// once and use the other overload.
std::vector<std::size_t> classes_named_by_group(std::string_view group_name,
                                                const std::vector<ScheduleTarget>& classes) {
  return classes_named_by_group(group_name, ClassMarks(classes));
}

// Runs in three stages that build on each other: master rows are inserted, refreshed or
// deactivated from the rows, existing targets are tied to them by name, and the synchronisation
// then derives the targets. `strategy` matters only for master rows the file no longer names.
// Nothing is committed here.
void _reconcile_existing_timetable_reference_data(Session& session,
                                                  const std::vector<ExistingTimetableRow>& rows,
                                                  const ImportBatch& batch, std::int64_t workspace_id,
                                                  std::string_view strategy) {
  const std::optional<TimetableWorkspace> project = find_workspace(session, workspace_id);
  // The project's own school year workspace is preferred; the lookup by workspace id is the
  // fallback when the project is absent or has none set.
  const std::optional<std::int64_t> school_year = project && project->school_year_workspace_id
                                                      ? project->school_year_workspace_id
                                                      : _academic_workspace_id(session, workspace_id);
  const Value school_year_text = project && project->school_year ? Value(*project->school_year) : Value();
  const TableDef& masters_table = table_of<KretaMasterData>();
  // Inactive rows are included, so a name deactivated by an earlier import is found and switched
  // on again instead of being inserted twice.
  const MasterIndex existing = project_master_rows(session, workspace_id, false);

  for (const ItemType& item : kItemTypes) {
    // canonical name -> (written form, raw data) of the last row that carries it
    std::map<std::string, std::pair<std::string, std::string>> wanted;
    // The row's master spelling is the one the file uses most (of equals, the last row's): a file that
    // writes a teacher "GULYÁS ZSUZSANNA" once and "Gulyás Zsuzsanna" ten times means the latter.
    std::map<std::string, std::map<std::string, std::int64_t>> spellings;
    for (const ExistingTimetableRow& row : rows) {
      const std::optional<std::string>& name = existing_row_name(row, item.type);
      if (!name) continue;
      std::string key = canonical(*name);
      if (key.empty()) continue;
      // Spellings are counted after cleaning, so variants that clean to the same text add to one
      // count.
      ++spellings[key][clean_text(*name, MissingAsNone::no).value_or(*name)];
      // The ordered JSON type keeps the keys in the order they are written here, so equal rows
      // produce equal text.
      nlohmann::ordered_json raw;
      raw["source_type"] = EXISTING_TIMETABLE_KIND;
      if (item.type == master_item_types::GROUP) {
        raw["Csoport neve"] = *name;
        raw["Osztály"] = json_text_or_null(row.class_name);
      }
      // Each later row overwrites the entry, so a group that appears with one class and then
      // another stores the last one in its raw data. `key` is moved only here because the count
      // above still needs it.
      wanted[std::move(key)] = {*name, spaced_json(raw)};
    }
    for (auto& [key, values] : wanted) {
      const std::map<std::string, std::int64_t>& counts = spellings.at(key);
      const std::string last = clean_text(values.first, MissingAsNone::no).value_or(values.first);
      // `last` went through the same cleaning as the counted spellings, so `at` finds it. If the
      // last row's spelling occurs once and another ten times, 10 > 1 replaces the name; at 5 to 5
      // the strict comparison keeps the last row's. Only the name changes, the raw data stays that
      // of the last row.
      std::int64_t best = counts.at(last);
      for (const auto& [spelling, times] : counts) {
        if (times > best) {
          best = times;
          values.first = spelling;
        }
      }
    }
    const auto of_type = existing.find(item.type);
    for (const auto& [key, values] : wanted) {
      // Of several master rows with the name, the one with the lowest id is considered; the others
      // are not refreshed.
      const KretaMasterData* current = nullptr;
      if (of_type != existing.end()) {
        if (const auto found = of_type->second.find(key); found != of_type->second.end())
          current = &found->second.front();
      }
      Assignments fields = {{"import_batch_id", batch.id},
                            {"name", values.first},
                            {"category", Value()},
                            {"active", true},
                            {"raw_data_json", values.second},
                            {"school_year_workspace_id", school_year ? Value(*school_year) : Value()},
                            {"school_year", school_year_text}};
      // Workspace and item type are needed only for a new row. An existing row has both already,
      // since it was found through them.
      if (current == nullptr) {
        fields.insert(fields.begin(),
                      {{"workspace_id", workspace_id}, {"item_type", std::string(item.type)}});
        session.insert(masters_table, fields);
      } else if (made_by_this_source(*current)) {
        // Setting `active` here revives a deactivated row. A row of the same name from another
        // source is neither changed nor duplicated.
        session.update_row(masters_table, current->id, fields);
      }
    }
    // "merge" keeps master rows the file does not mention; any other strategy goes on to
    // deactivate them.
    if (strategy == "merge" || of_type == existing.end()) continue;
    for (const auto& [key, masters] : of_type->second) {
      if (wanted.contains(key)) continue;
      for (const KretaMasterData& master : masters) {
        // Rows are switched off and not deleted, and only those this source made; a row from
        // another source stays active even when the file lacks its name.
        if (master.active && made_by_this_source(master))
          session.update_row(masters_table, master.id, {{"active", false}});
      }
    }
  }
  // Sends the master row changes to the database before the active rows are read again below.
  session.flush();

  // Targets of a master row's name and kind are tied to it, so the synchronisation keeps them.
  Query targets_query(table_of<ScheduleTarget>());
  targets_query.where_eq("workspace_id", workspace_id).where_eq("is_active", true).order_by("id");
  // The key's first part separates class targets from the rest, so a class and a group with the
  // same name are not confused.
  std::map<std::pair<bool, std::string>, std::vector<std::int64_t>> targets_by_name;
  for (const ScheduleTarget& target : timetable_tables::rows<ScheduleTarget>(session, targets_query))
    targets_by_name[{target.target_type == "class", canonical(target.kreta_name)}].push_back(target.id);
  const MasterIndex active = project_master_rows(session, workspace_id, true);
  for (const bool classes : {true, false}) {
    const auto of_type = active.find(classes ? master_item_types::CLASS : master_item_types::GROUP);
    if (of_type == active.end()) continue;
    for (const auto& [key, masters] : of_type->second) {
      const auto found = targets_by_name.find({classes, key});
      // A target is tied only when exactly one active target has the name and kind. With none or
      // several there is no clear choice, and the matter is left to the synchronisation.
      if (found == targets_by_name.end() || found->second.size() != 1) continue;
      // `masters` holds active rows in id order, so the target is tied to the highest id of that
      // name.
      session.update_row(
          table_of<ScheduleTarget>(), found->second.front(),
          {{"source_type", std::string(classes ? "kreta_classes_export" : "kreta_groups_export")},
           {"source_id", masters.back().id},
           {"school_year_workspace_id", school_year ? Value(*school_year) : Value()}});
    }
  }
  // Has to come last: it works from the master rows and the ties written above. `Commit::no` keeps
  // its changes in the caller's transaction, so a later failure can still undo them.
  sync_schedule_targets_from_master_data(session, std::nullopt, workspace_id, Commit::no);
}

}  // namespace dorvas
