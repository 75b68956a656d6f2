// The settings page's site actions: create, change and delete a site of the selected school year.
//
// Every answer returns to the settings page with `site_success` or `site_error` (the Hungarian text) and
// `site_form`, the part of the site panel to open again. A JSON caller of the create action (the page
// script) gets {"ok": true, "redirect": <that address>} or 409 {"ok": false, "message", "code"} instead.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app/request_context.h"
#include "app/app/request_guards.h"
#include "app/app/routes/routes.h"
#include "app/db/school_year_workspaces.h"
#include "app/services/sites/site_errors.h"
#include "app/services/sites/sites.h"

namespace dorvas {
namespace {

// Texts shown to the user; they travel in the redirect address, or for create in the JSON body, so
// they are plain text without markup.
constexpr std::string_view kNoSelectedYear = "Nem található kiválasztott tanévi munkatér.";
constexpr std::string_view kCreated = "A feladatellátási hely létrejött.";
constexpr std::string_view kUpdated = "A feladatellátási hely módosítása sikerült.";
constexpr std::string_view kDeleted = "A feladatellátási hely törlése sikerült.";

// A check box counts as ticked only with the value "1".
bool ticked(const Request& request, std::string_view key) { return request.form_value(key) == "1"; }

// Create and update both read the whole form here, so an update submits every field, not just the
// changed ones. A browser leaves an unticked box out of the form, so a missing `is_active` arrives
// as false. The default site type replaces only an absent field; a value sent empty is passed on
// as it is.
SiteFields site_fields(const Request& request) {
  SiteFields fields;
  fields.site_code = form_text(request, "site_code");
  fields.short_name = form_text(request, "short_name");
  fields.official_name = form_text(request, "official_name");
  fields.site_type = request.form_value("site_type").value_or(std::string(DEFAULT_SITE_TYPE));
  fields.postal_code = form_text(request, "postal_code");
  fields.city = form_text(request, "city");
  fields.address_line = form_text(request, "address_line");
  fields.is_headquarters = ticked(request, "is_headquarters");
  fields.is_active = ticked(request, "is_active");
  return fields;
}

// Missing headers count as empty text, so the decision then rests on the path and the other
// header.
bool json_caller(const Request& request) {
  return _wants_json(request.path, request.header("Accept").value_or(""),
                     request.header("X-Requested-With").value_or(""));
}

// `site_form` is joined into the address as given, so callers pass only plain tokens such as
// "new", "list" or "site-7"; the free text goes through with_query_param. For "site-7" the base is
// "/settings?site_form=site-7", and with an empty `site_form` it is just "/settings".
std::string settings_address(std::string_view site_form, std::string_view key, std::string_view text) {
  const std::string base =
      site_form.empty() ? std::string("/settings") : "/settings?site_form=" + std::string(site_form);
  return with_query_param(base, key, text);
}

std::optional<std::int64_t> selected_year(Session& db) {
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(db);
  if (!year) return std::nullopt;
  return year->id;
}

Response create_site_route(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const bool wants_json = json_caller(request);
  // Both refusals of this action leave through here, so a form post and a JSON caller get the same
  // message. The missing-year refusal has no code, and its body then carries no "code" key at all.
  auto refuse = [&](std::string_view message, std::string_view code) {
    if (wants_json) {
      nlohmann::ordered_json body{{"ok", false}, {"message", message}};
      if (!code.empty()) body["code"] = code;
      return Response::json(body, 409);
    }
    return Response::redirect(settings_address("new", "site_error", message));
  };
  const std::optional<std::int64_t> year = selected_year(db);
  if (!year) return refuse(kNoSelectedYear, "");
  try {
    create_site(db, *year, site_fields(request));
  } catch (const SiteValidationError& error) {
    // Drops what the session holds from the failed attempt before answering. Only validation
    // errors are turned into an answer here; any other exception leaves the handler.
    db.rollback();
    return refuse(error.message(), error.code());
  }
  const std::string address = settings_address("", "site_success", kCreated);
  if (wants_json) return Response::json(nlohmann::ordered_json{{"ok", true}, {"redirect", address}});
  return Response::redirect(address);
}

Response update_site_route(const Request& request, RequestContext& context) {
  Session& db = context.db();
  // Dereferenced without a check, so the route pattern must keep a segment named `site_id`.
  const std::int64_t site_id = *request.id_param("site_id");
  const std::optional<std::int64_t> year = selected_year(db);
  if (!year) return Response::redirect(settings_address("", "site_error", kNoSelectedYear));
  try {
    // The site id comes before the year id; both are std::int64_t, so swapping them would still
    // compile.
    update_site(db, site_id, *year, site_fields(request));
  } catch (const SiteValidationError& error) {
    db.rollback();
    // A refused change to site 7 returns with `site_form=site-7`, which names the form of that
    // very site.
    return Response::redirect(
        settings_address("site-" + std::to_string(site_id), "site_error", error.message()));
  }
  return Response::redirect(settings_address("", "site_success", kUpdated));
}

Response delete_site_route(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::int64_t site_id = *request.id_param("site_id");
  const std::optional<std::int64_t> year = selected_year(db);
  if (!year) return Response::redirect(settings_address("", "site_error", kNoSelectedYear));
  try {
    delete_site(db, site_id, *year);
  } catch (const SiteValidationError& error) {
    db.rollback();
    // A refused delete names the list, not a single site's form.
    return Response::redirect(settings_address("list", "site_error", error.message()));
  }
  return Response::redirect(settings_address("", "site_success", kDeleted));
}

}  // namespace

// Deleting has its own POST address because an HTML form can send only GET or POST.
void register_site_routes(RouteTable& table) {
  table.add(Method::post, "/settings/sites", create_site_route);
  table.add(Method::post, "/settings/sites/{site_id}", update_site_route);
  table.add(Method::post, "/settings/sites/{site_id}/delete", delete_site_route);
}

}  // namespace dorvas
