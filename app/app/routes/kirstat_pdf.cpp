// The KIR-STAT PDF form assistant's pages: GET /kirstat/pdf and GET /kirstat/pdf/page-image. Both stand
// behind the application's switch (AppResources); the filled PDF is the kirstat-pdf kind of
// GET /exports/{kind} (routes/exports.cpp).

#include <nlohmann/json.hpp>

#include "app/app/parameter_error.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/core/bounded_json.h"
#include "app/core/unicode_text.h"
#include "app/services/setup/setup_state.h"
#include "app/statistics/kirstat_pdf_assistant.h"

namespace dorvas {
namespace {

using ojson = nlohmann::ordered_json;

// Title handed to context.page together with the "kirstat" key, the same key the /kirstat handler
// passes.
constexpr std::string_view kTitle = "KIR-STAT PDF asszisztens";

// The colour family each calculation status is shown in.
std::string_view pdf_status_tone(std::string_view status) {
  // The status texts are compared byte for byte, accents included. A status whose wording changes
  // elsewhere matches none of these and falls through to "neutral" without an error.
  if (status == "Számolható") return "success";
  if (status == "Részben számolható") return "warning";
  if (status == "Adatforrás hiányzik") return "danger";
  if (status == "Kézi kitöltés szükséges") return "info";
  return "neutral";
}

// The optional whole-number query parameter `page`; 422 for one that is not a whole number.
std::optional<int> page_param(const Request& request) {
  const std::optional<std::string> text = request.query_param("page");
  // An absent and an empty parameter mean the same, so "?page=" counts as no page chosen and not
  // as a bad number.
  if (!text || text->empty()) return std::nullopt;
  const std::optional<std::int64_t> number = parse_whole_number(*text);
  if (!number) throw ParameterError::not_whole_number("page");
  // The clamp runs in 64 bits, before the narrowing, so the cast always fits an int: 5000000000
  // becomes 1000000. It does not fit the number to the template's pages; 0 and negative numbers
  // pass through to the caller.
  return static_cast<int>(std::clamp<std::int64_t>(*number, -1'000'000, 1'000'000));
}

// What the page draws besides the assistant's own context: the template chooser, the page links, the
// status rows with their colours and the boxes over the page image.
ojson page_view(const ojson& assistant) {
  // The brackets on a const ojson insert nothing, so the keys read that way in this function have
  // to be present in the assistant's context. Only the value() calls bring a default for an absent
  // key.
  const std::string template_id = assistant["template"].value("id", "");
  const std::string query = assistant.value("query", "");
  const auto page_href = [&](const ojson& page) -> ojson {
    // A null page number gives a null link, so there is nothing to follow in that direction. Page
    // 3 gives a link ending in "&page=3"; the search text is not carried along.
    if (page.is_null()) return nullptr;
    return "/kirstat/pdf?template_id=" + template_id + "&page=" + std::to_string(page.get<int>());
  };
  ojson templates = ojson::array();
  for (const ojson& form_template : assistant["templates"]) {
    const std::string id = form_template.value("id", "");
    templates.push_back({{"id", id}, {"selected", id == template_id}});
  }
  ojson statuses = ojson::array();
  // The rows follow status_order, and each count is looked up by the status text, so a status
  // listed there needs its entry in status_counts.
  for (const ojson& status : assistant["status_order"]) {
    statuses.push_back({{"label", status},
                        {"count", assistant["status_counts"][status.get<std::string>()]},
                        {"tone", pdf_status_tone(status.get<std::string>())}});
  }
  ojson boxes = ojson::array();
  for (const ojson& field : assistant["page_fields"]) {
    // A field without a calculation status gets an empty one and with it the "neutral" tone. The
    // position and size values are copied unchanged from the assistant's field.
    const std::string status = field.value("calculation_status", "");
    boxes.push_back({{"id", field["id"]},
                     {"label", field["label"]},
                     {"cell_id", field["cell_id"]},
                     {"display_value", field["display_value"]},
                     {"status", status},
                     {"tone", pdf_status_tone(status)},
                     {"explanation", field["explanation"]},
                     {"background_url", field["background_url"]},
                     {"left_pct", field["left_pct"]},
                     {"top_pct", field["top_pct"]},
                     {"width_pct", field["width_pct"]},
                     {"height_pct", field["height_pct"]}});
  }
  // The last two flags together let the template tell "nothing was searched" from "searched
  // without a hit".
  return {{"templates", templates},
          {"previous_href", page_href(assistant["previous_page"])},
          {"next_href", page_href(assistant["next_page"])},
          {"statuses", statuses},
          {"boxes", boxes},
          {"has_results", !assistant["search_results"].empty()},
          {"searched", !query.empty()}};
}

// Both handlers build their source here, so the page and its image are drawn from the same
// directory and engine.
KirstatPdfSource source_of(const RequestContext& context) {
  return {context.resources().kirstat_pdf_dir, context.resources().pdf_engine};
}

Response kirstat_pdf(const Request& request, RequestContext& context) {
  // Parsed before the setup and switch checks, so a malformed page number is refused even where
  // the request would otherwise be redirected.
  const std::optional<int> page = page_param(request);
  Session& db = context.db();
  // Setup is checked before the switch: an installation that needs setup goes to "/setup" whether
  // or not the assistant is enabled.
  if (_require_setup(db)) return Response::redirect("/setup");
  if (!context.resources().enable_kirstat_pdf_assistant) return Response::redirect("/kirstat");
  const std::string query(trim_space(request.query_param("q").value_or("")));
  // The page is passed on as an optional, which leaves the choice of a starting page to the
  // assistant when the address names none.
  const ojson assistant = kirstat_pdf_context(db, source_of(context),
                                              request.query_param("template_id").value_or(""), page, query);
  ojson extra = {{"assistant", assistant}, {"assistant_view", page_view(assistant)}};
  // The ordered JSON crosses into the page's values as text, dumped and parsed again. With the
  // library's default settings dump() throws on a string that is not valid UTF-8.
  return context.page(request, "kirstat_pdf.html", "kirstat", kTitle, parse_bounded_json(extra.dump()));
}

Response kirstat_pdf_page_image(const Request& request, RequestContext& context) {
  // Here an absent page means page 1, unlike in kirstat_pdf, because an image needs one definite
  // page.
  const int page = page_param(request).value_or(1);
  // The answer is for an image request, so a switched-off assistant gives a bare 404 and not the
  // redirect the HTML page uses.
  if (!context.resources().enable_kirstat_pdf_assistant) {
    Response response;
    response.status = 404;
    return response;
  }
  Response response;
  response.status = 200;
  response.content_type = "image/png";
  // The string carries the raw image bytes. An exception from the renderer is not caught here and
  // leaves the handler.
  response.body =
      render_kirstat_pdf_page(source_of(context), request.query_param("template_id").value_or(""), page);
  return response;
}

}  // namespace

void register_kirstat_pdf_routes(RouteTable& table) {
  table.add(Method::get, "/kirstat/pdf", kirstat_pdf);
  table.add(Method::get, "/kirstat/pdf/page-image", kirstat_pdf_page_image);
}

}  // namespace dorvas
