#pragma once
// The seam between the HTTP library and the program: the library's request becomes our Request, our
// Response is written into the library's response. Only http_adapter.cpp and application.cpp include
// the library's header.

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace dorvas {

struct Request;
struct Response;

// The request as handlers see it: method, decoded path, target, the target's query parameters in address
// order, headers, and the body. An application/x-www-form-urlencoded body is parsed into `form` (the raw
// body is kept too); a multipart body gives its parts without file name as `form` and the others as
// `files` (body left empty).
Request to_request(const httplib::Request& req);

// Status, headers in order (Set-Cookie may repeat), Content-Type and body. For HEAD the server leaves
// the body out.
void write_response(Response&& response, httplib::Response& res);

}  // namespace dorvas
