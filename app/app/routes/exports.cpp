// The list exports: GET /exports/{kind} (the findings list as a download, the student and employee lists
// through the save dialog back to their list page, the report workbook and PDF of any catalogue report,
// the filled KIR-STAT form behind the assistant's switch),
// the group export of the checks drill-down, and the actions that open an exported file or its folder with
// the desktop's programs.

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/app/error_responses.h"
#include "app/app/parameter_error.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/core/unicode_text.h"
#include "app/db/workspace_access_error.h"
#include "app/findings/issue_groups.h"
#include "app/services/backups/desktop_actions.h"
#include "app/services/exports/attachment_header.h"
#include "app/services/exports/export_folder.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/issue_export.h"
#include "app/services/exports/list_workbook.h"
#include "app/services/exports/person_export.h"
#include "app/services/people/people_lists.h"
#include "app/services/reports/report_pdf.h"
#include "app/services/reports/report_workbook.h"
#include "app/statistics/kirstat_pdf_assistant.h"

namespace dorvas {
namespace {

constexpr std::string_view kXlsxContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kPdfContentType = "application/pdf";
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kExportFailed = "Az Excel-export elkészítése nem sikerült.";

std::string query_or_empty(const Request& request, std::string_view key) {
  return request.query_param(key).value_or("");
}

// Reads the whole file; a file that vanished or cannot be read is a server error.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read export file " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read export file " + path.string());
  return bytes;
}

// The media type of a written export by its file's extension.
std::string_view download_content_type(const std::filesystem::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".xlsx") return kXlsxContentType;
  if (extension == ".pdf") return kPdfContentType;
  return kOctetStream;
}

Response download(const std::filesystem::path& path) {
  Response response;
  response.status = 200;
  response.content_type = std::string(download_content_type(path));
  response.body = file_bytes(path);
  response.set_header("Content-Disposition", attachment_disposition(path.filename().string()));
  return response;
}

// The findings list of GET /exports/{kind}: narrowed by the query's scope, severity and status for
// "issues", unfiltered for any other kind.
Response issues_download(const Request& request, RequestContext& context, bool narrowed) {
  IssueExportFilters filters;
  if (narrowed) {
    filters.scope = query_or_empty(request, "scope");
    filters.severity = query_or_empty(request, "severity");
    filters.status = query_or_empty(request, "status");
  }
  const std::filesystem::path path = export_issues(context.db(), filters);
  if (request.query_param("open") == "1") context.platform().open_path(path);
  return download(path);
}

struct PersonList {
  std::string_view export_type;
  std::string_view list_path;
};
constexpr PersonList kStudentList{STUDENT_EXPORT_TYPE, "/students"};
constexpr PersonList kEmployeeList{EMPLOYEE_EXPORT_TYPE, "/employees"};

// The save dialog, then the list written to the chosen file, then back to the list page with its filters
// (and the export log row when one was recorded).
Response person_export(const Request& request, RequestContext& context, const PersonList& list) {
  Session& db = context.db();
  std::string return_to(list.list_path);
  if (!request.query.empty()) return_to += "?" + encode_query(request.query);

  SaveFileRequest dialog;
  // The folder as it exists: without a window the proposal is written as it stands, so a configured
  // folder that cannot be made (a file in its way) would fail the export instead of falling back.
  dialog.start_folder = export_dir(db);
  // A free name: an export of the same second would otherwise replace the earlier file that its log row
  // still names.
  dialog.proposed_name =
      unused_export_path(dialog.start_folder, export_file_name(list.export_type)).filename().string();
  const std::optional<std::filesystem::path> chosen = context.platform().choose_save_file(dialog);
  if (!chosen) return Response::redirect(return_to);

  // The list page's filters, quick filter and sort, each name with its last value; the flag cells need
  // the stored registry rows.
  const PersonFilters filters = person_filters(_params_dict(request.page()));
  const std::filesystem::path path =
      list.export_type == STUDENT_EXPORT_TYPE
          ? export_student_rows(db, get_students(db, filters, StoredRow::read), *chosen)
          : export_employee_rows(db, get_employees(db, filters, StoredRow::read), *chosen);
  const std::optional<ExportLog> log = newest_export_log(db, list.export_type, path);
  if (!log) return Response::redirect(return_to);
  return Response::redirect(with_query_param(return_to, "export_log", std::to_string(log->id)));
}

// The filled KIR-STAT form as a download; with open=1 it is first opened with its associated program.
Response kirstat_pdf_download(const Request& request, RequestContext& context) {
  const AppResources& app = context.resources();
  if (!app.enable_kirstat_pdf_assistant) return Response::redirect("/kirstat");
  const std::filesystem::path path =
      export_filled_kirstat_pdf(context.db(), KirstatPdfSource{app.kirstat_pdf_dir, app.pdf_engine},
                                query_or_empty(request, "template_id"));
  if (request.query_param("open") == "1") open_file(context.platform(), path);
  return download(path);
}

constexpr std::string_view kReportKindPrefix = "report-";

// A report of the catalogue (the rest of the kind is its key; an unknown key gives the first report) as
// its PDF with format=pdf, else as its workbook. With open=1 the file is opened with its associated
// program and the answer returns to the report library naming it; where nothing can open it (no desktop
// session) the file is handed out as a download instead, so the user still gets it.
Response report_download(const Request& request, RequestContext& context, std::string_view report_key) {
  Session& db = context.db();
  const std::filesystem::path path = request.query_param("format") == "pdf"
                                         ? export_report_pdf(db, report_key)
                                         : export_report(db, report_key);
  if (request.query_param("open") == "1" && open_file(context.platform(), path))
    return Response::redirect("/reports?opened=" + form_encode(path.filename().string()));
  return download(path);
}

Response exports(const Request& request, RequestContext& context) {
  const std::string kind = request.path_param("kind");
  if (kind == "kirstat-pdf") return kirstat_pdf_download(request, context);
  if (kind == "students") return person_export(request, context, kStudentList);
  if (kind == "employees") return person_export(request, context, kEmployeeList);
  if (kind.starts_with(kReportKindPrefix))
    return report_download(request, context, std::string_view(kind).substr(kReportKindPrefix.size()));
  return issues_download(request, context, kind == "issues");
}

Response check_group_failure(const Request& request, std::string_view check_key, std::string_view entity_type,
                             std::string_view severity) {
  const bool json_caller =
      request.header("Accept").value_or("").find("application/json") != std::string::npos;
  if (json_caller)
    return Response::json(nlohmann::ordered_json{{"ok", false}, {"message", kExportFailed}}, 500);
  return Response::redirect("/checks/detail/" + form_encode(check_key) +
                            "?entity_type=" + form_encode(entity_type) +
                            "&severity=" + form_encode(severity) + "&export_error=1");
}

Response check_group_export(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  for (const std::string_view required : {"entity_type", "severity"}) {
    if (!request.query_param(required)) throw ParameterError::missing(required);
  }
  const std::string entity_type = query_or_empty(request, "entity_type");
  const std::string severity = query_or_empty(request, "severity");
  Session& db = context.db();
  // What a failed export wrote stays uncommitted and is rolled back.
  return unless_fault(
      db, "checks", "Checks Excel export could not be created",
      [&] {
        if (!resolve_issue_group(db, check_key, entity_type, severity)) {
          return Response::json(nlohmann::ordered_json{{"ok", false}, {"message", kExportFailed}}, 404);
        }
        return download(export_issues(db, check_key, entity_type, severity,
                                      query_or_empty(request, "record_status"), ""));
      },
      [&] { return check_group_failure(request, check_key, entity_type, severity); });
}

// ---- Opening exported files and folders -----------------------------------------------------------------
// A page posts back a path it was shown; only paths this program wrote in the selected school year (its
// export log) and the export folders themselves are handed to the desktop, so a forged form cannot make
// the program open an arbitrary file. Each action answers with the same redirect whether it opened
// anything or not, and writes nothing.

// The report library is not open yet (its pages are deferred), so an action posted without a return
// address goes back to the dashboard rather than to a page that only says "coming".
constexpr std::string_view kDefaultReturn = "/dashboard";

std::string action_return_address(const Request& request) {
  return safe_return_address(request.form_value("return_url").value_or(""), kDefaultReturn);
}

// A folder path compared as written, without "." and ".." steps and without a closing separator.
std::filesystem::path comparable_folder(const std::filesystem::path& folder) {
  std::filesystem::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

Response export_open_file(const Request& request, RequestContext& context) {
  const std::filesystem::path path = required_form_value(request, "path");
  const std::string return_to = action_return_address(request);
  if (export_log_with_path(context.db(), path)) open_file(context.platform(), path);
  return Response::redirect(return_to);
}

Response export_open_folder(const Request& request, RequestContext& context) {
  const std::filesystem::path path = required_form_value(request, "path");
  const std::string return_to = action_return_address(request);
  Session& db = context.db();
  const std::filesystem::path folder = path.has_extension() ? path.parent_path() : path;
  const std::filesystem::path wanted = comparable_folder(folder);
  const bool allowed = export_log_with_path(db, path) || wanted == comparable_folder(export_dir(db)) ||
                       wanted == comparable_folder(exports_dir());
  if (allowed) open_folder(context.platform(), folder);
  return Response::redirect(return_to);
}

Response export_log_open(const Request& request, RequestContext& context) {
  const std::string return_to = action_return_address(request);
  if (const std::optional<ExportLog> log = find_export_log(context.db(), *request.id_param("log_id")))
    open_file(context.platform(), log->path);
  return Response::redirect(return_to);
}

}  // namespace

void register_exports_routes(RouteTable& table) {
  // Before the "{kind}" pattern, which fits these paths too.
  table.add(Method::post, "/exports/open-file", export_open_file);
  table.add(Method::post, "/exports/open-folder", export_open_folder);
  table.add(Method::post, "/exports/log/{log_id}/open", export_log_open);
  table.add(Method::get, "/exports/{kind}", exports);
  table.add(Method::get, "/checks/detail/{check_key}/export", check_group_export);
}

}  // namespace dorvas
