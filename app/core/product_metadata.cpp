/*
 * Turns a semantic version text into four numbers and checks a metadata record against them.
 * load_product_metadata passes the compiled-in constants to validate_metadata, which parses the
 * version first, so a malformed version surfaces as the parser's own error. The helpers in the
 * unnamed namespace work on views of the caller's text and report by return value; the two
 * throwing functions turn a failed test into a ProductMetadataError.
 */
#include "app/core/product_metadata.h"

#include <string>
#include <utility>
#include <vector>

namespace dorvas {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A whole number without leading zeros (a lone 0 is allowed).
bool is_numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  // "0" and "10" pass, "01" does not.
  return s.size() == 1 || s.front() != '0';
}

// ASCII letters, digits and hyphens, beginning with a letter or a hyphen.
bool is_alphanumeric_identifier(std::string_view s) {
  // A digit in front is refused, so "1a" fails both identifier tests: the numeric one stops at the
  // "a", this one at the "1".
  if (s.empty() || !(is_ascii_letter(s.front()) || s.front() == '-')) return false;
  for (char c : s) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '-')) return false;
  }
  return true;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// identifier tests refuse empty parts, which is how stray dots are caught. The parts point into
// the text behind `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Nothing but blanks, or nothing at all, both give npos.
bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

bool ends_with_exe_ignoring_case(std::string_view name) {
  // Without this test the subtraction below would wrap around for a shorter name and substr would
  // throw.
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  constexpr std::string_view kExe = ".exe";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExe[i]) return false;
  }
  return true;
}

}  // namespace

std::array<unsigned, 4> windows_version_from_semantic(std::string_view version) {
  const auto quoted = [&] { return "'" + std::string(version) + "'"; };
  const auto invalid = [&] { return ProductMetadataError("invalid semantic version: " + quoted()); };

  std::string_view core = version;
  // The first hyphen ends the core, so later ones belong to the pre-release: "1.2.3-a-b" has the
  // core "1.2.3" and the single identifier "a-b". A bare trailing hyphen leaves one empty
  // identifier, which is refused.
  if (const std::size_t hyphen = version.find('-'); hyphen != std::string_view::npos) {
    core = version.substr(0, hyphen);
    for (std::string_view identifier : split_dots(version.substr(hyphen + 1))) {
      if (!is_numeric_identifier(identifier) && !is_alphanumeric_identifier(identifier)) throw invalid();
    }
  }
  const std::vector<std::string_view> numbers = split_dots(core);
  if (numbers.size() != 3) throw invalid();
  for (std::string_view number : numbers) {
    if (!is_numeric_identifier(number)) throw invalid();
  }
  // The loop fills the first three places; the fourth stays 0.
  std::array<unsigned, 4> result = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    // More than five digits without a leading zero is above 65535; parse only what fits.
    if (numbers[i].size() > 5)
      throw ProductMetadataError("semantic version component exceeds 65535: " + quoted());
    // At most five digits arrive here, so the value cannot pass 99999 and the sum cannot overflow.
    // "65535" is accepted, "65536" is caught by the test after the loop.
    unsigned value = 0;
    for (char c : numbers[i]) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) throw ProductMetadataError("semantic version component exceeds 65535: " + quoted());
    result[i] = value;
  }
  return result;
}

ProductMetadata shipped_product_metadata() {
  // The text fields are views of string literals, so the record stays valid however long it is
  // kept.
  return ProductMetadata{
      .app_version = APP_VERSION,
      .windows_file_version = WINDOWS_FILE_VERSION,
      .product_name = PRODUCT_NAME,
      .executable_filename = EXECUTABLE_FILENAME,
      .original_filename = ORIGINAL_FILENAME,
      .internal_name = INTERNAL_NAME,
      .company_name = COMPANY_NAME,
      .file_description = FILE_DESCRIPTION,
      .legal_copyright = LEGAL_COPYRIGHT,
      .application_id = APPLICATION_ID,
  };
}

void validate_metadata(const ProductMetadata& metadata) {
  if (metadata.windows_file_version != windows_version_from_semantic(metadata.app_version)) {
    throw ProductMetadataError("canonical numeric and semantic versions differ");
  }

  const std::pair<const char*, std::string_view> required[] = {
      {"PRODUCT_NAME", metadata.product_name},
      {"EXECUTABLE_FILENAME", metadata.executable_filename},
      {"ORIGINAL_FILENAME", metadata.original_filename},
      {"INTERNAL_NAME", metadata.internal_name},
      {"COMPANY_NAME", metadata.company_name},
      {"FILE_DESCRIPTION", metadata.file_description},
      {"LEGAL_COPYRIGHT", metadata.legal_copyright},
      {"APPLICATION_ID", metadata.application_id},
  };
  // Gathers the names of all blank fields before throwing, so that one error reports them
  // together.
  std::string empty;
  for (const auto& [name, value] : required) {
    if (!is_blank(value)) continue;
    if (!empty.empty()) empty += ", ";
    empty += name;
  }
  if (!empty.empty()) throw ProductMetadataError("empty canonical metadata fields: " + empty);

  // The two names must agree exactly, letter case included; only the ".exe" ending is compared
  // without regard to case.
  if (metadata.original_filename != metadata.executable_filename ||
      !ends_with_exe_ignoring_case(metadata.executable_filename)) {
    throw ProductMetadataError("OriginalFilename must match the customer executable");
  }
}

void load_product_metadata() { validate_metadata(shipped_product_metadata()); }

}  // namespace dorvas
