// The timetable checks page, the review mark of one issue group and the regeneration of the project's
// conflicts.
//
// Conflict ids are rowids that a regeneration may hand to another problem, so the review form also sends
// the fingerprint of the group it showed; a post whose fingerprint is not that of the group the id names
// now is a stale page and changes nothing.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/routes/routes.h"
#include "app/app/timetable/conflicts_page.h"
#include "app/db/school_year_workspaces.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/projects.h"

namespace dorvas {
namespace {

constexpr std::string_view kReviewGoneToast = "Az ellenőrzési elem már nem elérhető.";

Response timetable_conflicts(const Request& request, RequestContext& context) {
  const PageRequest page = request.page();
  nlohmann::json extra = timetable_conflicts_context(context.db(), page, context.issue_group_keys());
  extra["subnav"] = {{"conflicts", true}};  // the timetable sub-navigation marks this page
  return context.page(request, "timetable/conflicts.html", "timetable", TIMETABLE_CONFLICTS_TITLE, extra);
}

constexpr FieldRule kReviewFields[] = {
    {"reviewed", RequestFieldKind::text, Presence::optional, "1"}, {"return_to"}, {"fingerprint"}};

Response timetable_conflict_review(const Request& request, RequestContext& context) {
  const std::int64_t issue_id = *request.id_param("issue_id");
  const RequestFields fields = read_form_fields(request, kReviewFields);
  const std::optional<std::string> sent_return = fields.optional_text("return_to");
  const std::string& sent_fingerprint = fields.text("fingerprint");

  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  const std::string return_to = conflict_review_return_address(
      sent_return && !sent_return->empty() ? std::optional<std::string_view>(*sent_return) : std::nullopt);
  switch (mark_issue_group_reviewed(session, issue_id, sent_fingerprint, fields.text("reviewed") == "1")) {
    case IssueReviewMark::gone:
      return Response::redirect(with_toast(return_to, kReviewGoneToast, "warning"));
    case IssueReviewMark::no_project:
    case IssueReviewMark::marked:
      break;
  }
  return Response::redirect(return_to);
}

Response timetable_conflicts_regenerate(const Request&, RequestContext& context) {
  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  regenerate_timetable_conflicts(session, project ? std::optional(project->id) : std::nullopt);
  return Response::redirect(TIMETABLE_CONFLICTS_PATH);
}

}  // namespace

void register_timetable_conflict_routes(RouteTable& table) {
  table.add(Method::get, "/timetable/conflicts", timetable_conflicts);
  table.add(Method::post, "/timetable/conflicts/regenerate", timetable_conflicts_regenerate);
  table.add(Method::post, "/timetable/conflicts/{issue_id}/review", timetable_conflict_review);
}

}  // namespace dorvas
