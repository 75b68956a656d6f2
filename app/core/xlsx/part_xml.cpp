/*
 * Looks up and reads XML attributes, and turns a failed parse into an exception. A look-up returns
 * the pointer held in the array it was given, or null when the name is absent.
 */
#include "app/core/xlsx/part_xml.h"

namespace dorvas::xlsx::detail {

const XML_Char* find_attr(const XML_Char** atts, std::string_view name) {
  for (; atts[0] != nullptr; atts += 2) {
    if (name == atts[0]) return atts[1];
  }
  return nullptr;
}

// The relationship id of a <sheet> is "r:id" (any prefix); a bare "id" is not it.
const XML_Char* find_prefixed_attr(const XML_Char** atts, std::string_view local) {
  for (; atts[0] != nullptr; atts += 2) {
    const char* colon = std::strrchr(atts[0], ':');
    if (colon != nullptr && local == colon + 1) return atts[1];
  }
  return nullptr;
}

std::optional<std::uint32_t> parse_uint(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  // Ten digits fit the 64-bit sum, so 4294967296 is refused by the comparison below rather than
  // wrapping to 0.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool is_true_attr(const XML_Char* v) {
  return v != nullptr && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

void fail_handler(const HandlerBase& handler, const std::string& part) {
  // HandlerBase::guard also records an error text for a limit, so the limit is tested first to
  // keep its exception type.
  if (handler.limit) std::rethrow_exception(handler.limit);
  fail_read(part + ": " + handler.error);
}

void fail_parse(XML_Parser parser, const HandlerBase& handler, const std::string& part) {
  // A handler that stops the parser makes expat report an abort, so the handler's own reason takes
  // precedence.
  if (handler.limit || !handler.error.empty()) fail_handler(handler, part);
  fail_read(part + ": malformed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
            XML_ErrorString(XML_GetErrorCode(parser)));
}

}  // namespace dorvas::xlsx::detail
