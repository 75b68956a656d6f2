#pragma once
// Product metadata: the application version and the values of the executable's version record.
//
// The version record of the Windows executable is built from these values: fixed file and product version
// WINDOWS_FILE_VERSION; CompanyName, FileDescription, FileVersion (WINDOWS_FILE_VERSION_TEXT),
// InternalName, LegalCopyright, OriginalFilename, ProductName, and ProductVersion = APP_VERSION.
// Every program entry point calls load_product_metadata() first, so invalid metadata stops every use.

#include <array>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

// Semantic version of the application (web application, `app_version` setting and page-context key,
// password-reset requests).
inline constexpr const char* APP_VERSION = "1.0.1";
// (major, minor, patch, 0), derived from APP_VERSION; validate_metadata checks the two agree.
inline constexpr std::array<unsigned, 4> WINDOWS_FILE_VERSION = {1, 0, 1, 0};
inline constexpr const char* WINDOWS_FILE_VERSION_TEXT = "1.0.1.0";
inline constexpr const char* PRODUCT_NAME = "DORVAS";
inline constexpr const char* INTERNAL_NAME = "DORVAS";
inline constexpr const char* COMPANY_NAME = "DORVAS";
inline constexpr const char* PUBLISHER = COMPANY_NAME;
inline constexpr const char* FILE_DESCRIPTION = "DORVAS helyi köznevelési adminisztrációs alkalmazás";
inline constexpr const char* EXECUTABLE_FILENAME = "DORVAS.exe";
inline constexpr const char* ORIGINAL_FILENAME = EXECUTABLE_FILENAME;
inline constexpr const char* LEGAL_COPYRIGHT = "Copyright (C) 2025 DORVAS";
inline constexpr const char* APPLICATION_ID = "7C3E9B1A-4F2D-4E8B-9A61-D05F2C8B7E43";
inline constexpr const char* WEBSITE_URL = "https://dorvas.hu";

// Raised for invalid product metadata and by windows_version_from_semantic. Not caught by the program:
// it ends the start like any other failed start.
class ProductMetadataError : public DorvasError {
 public:
  using DorvasError::DorvasError;
};

// (major, minor, patch, 0) of a semantic version: three dot-separated whole numbers without leading zeros
// (a lone 0 is allowed), optionally "-" and a pre-release of dot-separated identifiers (a whole number
// without leading zeros, or ASCII letters, digits and hyphens beginning with a letter or a hyphen). Build
// metadata ("+...") is refused. The pre-release does not reach the result.
// Throws ProductMetadataError "invalid semantic version: '<version>'", or
// "semantic version component exceeds 65535: '<version>'".
std::array<unsigned, 4> windows_version_from_semantic(std::string_view version);

// The fields that validate_metadata checks; shipped_product_metadata() holds the constants above.
struct ProductMetadata {
  std::string_view app_version;
  std::array<unsigned, 4> windows_file_version;
  std::string_view product_name;
  std::string_view executable_filename;
  std::string_view original_filename;
  std::string_view internal_name;
  std::string_view company_name;
  std::string_view file_description;
  std::string_view legal_copyright;
  std::string_view application_id;
};

ProductMetadata shipped_product_metadata();

// Checks, in this order, throwing ProductMetadataError at the first that fails:
// 1. windows_file_version equals windows_version_from_semantic(app_version), else
//    "canonical numeric and semantic versions differ" (an invalid app_version throws its own error);
// 2. product, executable, original, internal and company names, description, copyright and application id
//    each hold more than blanks, else "empty canonical metadata fields: " + the empty ones' names
//    (PRODUCT_NAME, EXECUTABLE_FILENAME, ... in that order) joined by ", ";
// 3. original_filename equals executable_filename, which ends in ".exe" (any letter case), else
//    "OriginalFilename must match the customer executable".
void validate_metadata(const ProductMetadata& metadata);

// Validates the shipped metadata. Every program entry point (launcher, tools, the application's start)
// calls it before anything else. Throws ProductMetadataError as validate_metadata does. Thread-safe.
void load_product_metadata();

}  // namespace dorvas
