#pragma once
// What the program takes as text from a request, checked once for every route before it runs: the decoded
// path, the query, the form fields (of a form body or a multipart form), the names of uploaded files and a
// body of its own (JSON) must be UTF-8, and a form field no longer than the page lets anyone type or send.
// A request that breaks one of these never reaches its route, so nothing is stored or written for it.
// Pure; any thread.

#include <cstddef>
#include <string_view>

#include "app/app/request.h"

namespace dorvas {

// The longest value of a one-line form field, in characters; the page's longest fields (names, titles,
// addresses) are far shorter.
inline constexpr std::size_t FORM_FIELD_MAX_CHARACTERS = 1000;
// The longest value of the few fields that carry longer text: a pasted reset response code (a signed
// document of up to 64 KiB in Base64, with line breaks), a signed preview token and a return address
// (`return_to`, `return_url`), which both grow with what they carry, and the path of an exported file a
// page shows (`path`, up to the system's 4096 bytes). A return address is a page's own address, whose
// request line had to fit the server's header buffer, so it always fits this bound.
inline constexpr std::size_t LONG_FORM_FIELD_MAX_CHARACTERS = 131072;

// The bound of the form field `name`.
std::size_t form_field_max_characters(std::string_view name);

// Whether the decoded path holds a NUL, which no address of the program has: such a path names no page,
// never the one its text before the NUL names.
bool path_holds_nul(const Request& request);

// Throws ParameterError (answered 422 with its message) for the first text of `request` that is not
// UTF-8, or for a form field longer than its bound. The path is checked first, then the query, the form
// fields, the file names and the body.
void check_request_text(const Request& request);

// Brings the query parameters, the form fields and the uploaded files' names of a checked request into
// Unicode composition (nfc, app/core/unicode_text.h), names and values alike, so that a name typed or
// pasted decomposed is stored, searched and compared as the same name typed composed.
void compose_request_text(Request& request);

}  // namespace dorvas
