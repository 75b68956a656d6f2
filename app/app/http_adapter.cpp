#include "app/app/http_adapter.h"

#include <httplib.h>

#include "app/app/request.h"
#include "app/app/response.h"

namespace dorvas {
namespace {

bool is_form_urlencoded(const httplib::Request& req) {
  return req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded");
}

}  // namespace

Request to_request(const httplib::Request& req) {
  Request request;
  request.method = req.method;
  request.path = req.path;
  request.target = req.target;
  request.query = make_page_request(req.path, req.target).query;
  request.headers.reserve(req.headers.size());
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  if (req.is_multipart_form_data()) {
    for (const auto& [name, part] : req.files) {
      if (part.filename.empty()) {
        request.form.emplace_back(name, part.content);
      } else {
        request.files.push_back(UploadedFile{name, part.filename, part.content_type, part.content});
      }
    }
  } else {
    if (is_form_urlencoded(req)) request.form = parse_query_string(req.body);
    request.body = req.body;
  }
  return request;
}

void write_response(Response&& response, httplib::Response& res) {
  res.status = response.status;
  for (auto& [name, value] : response.headers) res.set_header(name, value);
  if (!response.content_type.empty()) {
    res.set_content(std::move(response.body), response.content_type);
  } else {
    res.body = std::move(response.body);
  }
}

}  // namespace dorvas
