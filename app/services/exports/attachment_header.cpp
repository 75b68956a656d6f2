/*
 * Builds both file names of a download header in one pass, deciding for each byte what goes into
 * the plain form and what into the percent-encoded one.
 */
#include "app/services/exports/attachment_header.h"

namespace dorvas {
namespace {

bool is_ascii_token_char(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%';
}

}  // namespace

std::string attachment_disposition(std::string_view name) {
  std::string ascii;
  std::string encoded;
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing here, so "é" (C3 A9)
    // gives one "_" in ascii but "%C3%A9" in encoded.
    if ((c & 0xC0) != 0x80) ascii += is_ascii_token_char(c) ? ch : '_';  // one stand-in per character
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace dorvas
