/*
 * Checks the product's metadata: a semantic version is turned into the four-number Windows form,
 * and a metadata record is validated against it. The shipped constants must agree with each other
 * and pass. The validation tests start from a copy of the shipped record and spoil single fields,
 * so they depend on that record being valid. Error texts are compared in full, which makes any
 * rewording a change to these tests too.
 */
#include "app/core/product_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvas {
namespace {

TEST(WindowsVersionFromSemantic, DerivesFourNumbers) {
  // The fourth number stays 0 and the pre-release part is dropped, so 1.2.3-beta.1 gives the same
  // numbers as 1.2.3 would. In "1.0.0--" the first hyphen is the separator and the second is the
  // pre-release name itself.
  const std::vector<std::pair<std::string, std::array<unsigned, 4>>> cases = {
      {"1.0.1", {1, 0, 1, 0}},
      {"1.2.3-beta.1", {1, 2, 3, 0}},
      {"0.0.0", {0, 0, 0, 0}},
      {"10.20.30", {10, 20, 30, 0}},
      {"65535.65535.65535", {65535, 65535, 65535, 0}},
      {"1.0.0-alpha-1.0.x-y", {1, 0, 0, 0}},
      {"1.0.0--", {1, 0, 0, 0}},
      {"2.0.0-rc.0", {2, 0, 0, 0}},
  };
  for (const auto& [version, expected] : cases) {
    EXPECT_EQ(windows_version_from_semantic(version), expected) << version;
  }
}

TEST(WindowsVersionFromSemantic, RefusesWithExactTexts) {
  // The input is quoted unchanged, even its newline. A well-formed number that is too large gets
  // its own message, and 99999999999999999999 exceeds even 64 bits, so it must neither wrap round
  // nor be reported as malformed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01.0.0", "invalid semantic version: '01.0.0'"},
      {"1.0", "invalid semantic version: '1.0'"},
      {"1.0.0+build", "invalid semantic version: '1.0.0+build'"},
      {"1.0.0-beta+build", "invalid semantic version: '1.0.0-beta+build'"},
      {"1.0.0.0", "invalid semantic version: '1.0.0.0'"},
      {"", "invalid semantic version: ''"},
      {"1.0.0-", "invalid semantic version: '1.0.0-'"},
      {"1.0.0-a..b", "invalid semantic version: '1.0.0-a..b'"},
      {"1.0.0-01", "invalid semantic version: '1.0.0-01'"},
      {"1.0.0-1a", "invalid semantic version: '1.0.0-1a'"},  // must begin with a letter or hyphen
      {"1.0.0-é", "invalid semantic version: '1.0.0-é'"},
      {"v1.0.0", "invalid semantic version: 'v1.0.0'"},
      {" 1.0.0", "invalid semantic version: ' 1.0.0'"},
      {"1.0.0\n", "invalid semantic version: '1.0.0\n'"},
      {"65536.0.0", "semantic version component exceeds 65535: '65536.0.0'"},
      {"1.99999.0", "semantic version component exceeds 65535: '1.99999.0'"},
      {"1.0.99999999999999999999", "semantic version component exceeds 65535: '1.0.99999999999999999999'"},
  };
  for (const auto& [version, message] : cases) {
    try {
      windows_version_from_semantic(version);
      ADD_FAILURE() << "accepted " << version;
    } catch (const ProductMetadataError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(ProductMetadata, ShippedMetadataValidates) {
  EXPECT_NO_THROW(load_product_metadata());
  // Ties the separately kept numeric version to the text version: 1.0.1 must stand beside {1, 0,
  // 1, 0}.
  EXPECT_EQ(windows_version_from_semantic(APP_VERSION), WINDOWS_FILE_VERSION);
  std::string joined;
  for (unsigned n : WINDOWS_FILE_VERSION) joined += (joined.empty() ? "" : ".") + std::to_string(n);
  EXPECT_EQ(joined, WINDOWS_FILE_VERSION_TEXT);
  // The version is written out here, so a new APP_VERSION needs this line changed as well.
  EXPECT_STREQ(APP_VERSION, "1.0.1");
  EXPECT_STREQ(PUBLISHER, COMPANY_NAME);
  EXPECT_STREQ(ORIGINAL_FILENAME, EXECUTABLE_FILENAME);
}

// Gives the message of the refusal, or an empty string when the metadata is accepted. An exception
// of another type passes through and fails the calling test.
std::string validation_error(const ProductMetadata& metadata) {
  try {
    validate_metadata(metadata);
  } catch (const ProductMetadataError& e) {
    return e.message();
  }
  return "";
}

TEST(ValidateMetadata, ReportsTheFirstFailingCheck) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(ProductMetadata&);
    std::string message;
  };
  // Cases with two faults fix the order of the checks: version first, then empty fields, then file
  // names. Empty fields are reported together in a set order, whatever the order of assignment:
  // application_id is blanked first below but listed last.
  const std::vector<Case> cases = {
      {"versions differ",
       [](ProductMetadata& m) {
         m.windows_file_version = {1, 0, 2, 0};
       },
       "canonical numeric and semantic versions differ"},
      {"fourth number set",
       [](ProductMetadata& m) {
         m.windows_file_version = {1, 0, 1, 1};
       },
       "canonical numeric and semantic versions differ"},
      {"invalid version", [](ProductMetadata& m) { m.app_version = "1.0"; },
       "invalid semantic version: '1.0'"},
      {"one empty", [](ProductMetadata& m) { m.company_name = ""; },
       "empty canonical metadata fields: COMPANY_NAME"},
      {"blanks count as empty, listed in order",
       [](ProductMetadata& m) {
         m.application_id = " \t";
         m.product_name = "   ";
         m.legal_copyright = "";
       },
       "empty canonical metadata fields: PRODUCT_NAME, LEGAL_COPYRIGHT, APPLICATION_ID"},
      {"all empty",
       [](ProductMetadata& m) {
         m.product_name = m.executable_filename = m.original_filename = m.internal_name = "";
         m.company_name = m.file_description = m.legal_copyright = m.application_id = "";
       },
       "empty canonical metadata fields: PRODUCT_NAME, EXECUTABLE_FILENAME, ORIGINAL_FILENAME, "
       "INTERNAL_NAME, "
       "COMPANY_NAME, FILE_DESCRIPTION, LEGAL_COPYRIGHT, APPLICATION_ID"},
      {"version checked before the empty fields",
       [](ProductMetadata& m) {
         m.windows_file_version = {9, 9, 9, 0};
         m.product_name = "";
       },
       "canonical numeric and semantic versions differ"},
      {"empty fields checked before the file names",
       [](ProductMetadata& m) {
         m.internal_name = "";
         m.original_filename = "other.exe";
       },
       "empty canonical metadata fields: INTERNAL_NAME"},
      {"original file name differs", [](ProductMetadata& m) { m.original_filename = "Other.exe"; },
       "OriginalFilename must match the customer executable"},
      {"not an .exe",
       [](ProductMetadata& m) {
         m.executable_filename = "DORVAS";
         m.original_filename = "DORVAS";
       },
       "OriginalFilename must match the customer executable"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's change from reaching the next.
    ProductMetadata metadata = shipped_product_metadata();
    c.change(metadata);
    EXPECT_EQ(validation_error(metadata), c.message) << c.what;
  }
}

TEST(ValidateMetadata, ExeSuffixIgnoresLetterCase) {
  for (const char* name : {"DORVAS.EXE", "dorvas.Exe", "x.exe"}) {
    ProductMetadata metadata = shipped_product_metadata();
    // Both names are set alike, because a mismatch would be refused whatever the suffix.
    metadata.executable_filename = metadata.original_filename = name;
    EXPECT_EQ(validation_error(metadata), "") << name;
  }
}

TEST(ValidateMetadata, ErrorIsAUserFacingError) {
  ProductMetadata metadata = shipped_product_metadata();
  // The suffix is valid here; the refusal comes from the name no longer matching
  // executable_filename.
  metadata.original_filename = "x.exe";
  // EXPECT_THROW also accepts types derived from the named one, so a ProductMetadataError passes
  // as long as it remains a DorvasError.
  EXPECT_THROW(validate_metadata(metadata), DorvasError);
}

}  // namespace
}  // namespace dorvas
