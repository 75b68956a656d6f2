/*
 * Pins down how finding statuses are read, written and reported. Reading is lenient: case, accents
 * and blanks are ignored, and whatever is not recognised, including null, ends up as "Hiba".
 * Writing and the list of stored values are exact, so a spelling can read as "Nem hiba" and still
 * be refused or absent there. The last test ties each error reason to its code and message.
 */
#include "app/findings/finding_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace dorvas {
namespace {

TEST(CanonicalFindingStatus, MapsEveryOlderSpellingToOneOfTheTwoStatuses) {
  struct Case {
    // Optional, so that a missing status and an empty one are separate cases.
    std::optional<std::string_view> status;
    std::string_view expected;
  };
  // Only runs of blanks are normalised, no-break spaces included; a hyphen or a missing space
  // makes a different word, so "Nem-hiba" and "nemhiba" fall back to "Hiba".
  const std::vector<Case> cases = {
      {"Hiba", "Hiba"},
      {"Nem hiba", "Nem hiba"},
      {"nem hiba", "Nem hiba"},
      {"NEM HIBA", "Nem hiba"},
      {"Elfogadva", "Nem hiba"},
      {"accepted", "Nem hiba"},
      {"ACCEPTED", "Nem hiba"},
      {"Ignored", "Nem hiba"},
      {"Figyelmen kívül hagyva", "Nem hiba"},
      {"FIGYELMEN KÍVÜL HAGYVA", "Nem hiba"},
      {"figyelmen kivul hagyva", "Nem hiba"},
      {"  Figyelmen \t kívül\u00a0\u00a0hagyva \n", "Nem hiba"},
      // Composed and decomposed accents read alike.
      {"Figyelmen ki\u0301vu\u0308l hagyva", "Nem hiba"},
      {std::nullopt, "Hiba"},
      {"", "Hiba"},
      {"   ", "Hiba"},
      {"Új", "Hiba"},
      {"Nem-hiba", "Hiba"},
      {"nemhiba", "Hiba"},
      {"\xff\xfe", "Hiba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status ? std::string(*c.status) : "<none>");
    EXPECT_EQ(canonical_finding_status(c.status), c.expected);
  }
}

TEST(FindingStatusKey, FoldsCaseDropsAccentsAndCollapsesBlanks) {
  EXPECT_EQ(finding_status_key("  Figyelmen   KÍVÜL hagyva "), "figyelmen kivul hagyva");
  // Folding can change the length: ß becomes two letters.
  EXPECT_EQ(finding_status_key("Straße"), "strasse");
  EXPECT_EQ(finding_status_key(""), "");
}

TEST(FindingStatusVocabulary, CanonicalStatusesAreTheWritableOnesInListOrder) {
  // Fatal on mismatch, because the next lines index both elements.
  ASSERT_EQ(CANONICAL_FINDING_STATUSES.size(), 2u);
  EXPECT_EQ(CANONICAL_FINDING_STATUSES[0], "Hiba");
  EXPECT_EQ(CANONICAL_FINDING_STATUSES[1], "Nem hiba");
  for (std::string_view status : CANONICAL_FINDING_STATUSES) EXPECT_TRUE(is_writable_finding_status(status));
  // Statuses that read as "Nem hiba" in memory are still refused as writes.
  for (std::string_view status : {"nem hiba", "Elfogadva", "accepted", "", "Új", "Hiba "}) {
    // "Hiba " fails on its trailing blank alone: nothing is trimmed before the write check.
    EXPECT_FALSE(is_writable_finding_status(status)) << status;
  }
}

TEST(FindingStatusVocabulary, EveryPersistedNotErrorValueReadsAsNotErrorInMemory) {
  // Adding or removing a stored value means updating this count as well.
  EXPECT_EQ(PERSISTED_NOT_ERROR_VALUES.size(), 7u);
  for (std::string_view value : PERSISTED_NOT_ERROR_VALUES) {
    EXPECT_EQ(canonical_finding_status(value), "Nem hiba") << value;
  }
  // The database-side rule is exact: a capitalised spelling is not among the stored values although it
  // reads as "Nem hiba" on its own row.
  const auto persisted = [](std::string_view v) {
    return std::find(PERSISTED_NOT_ERROR_VALUES.begin(), PERSISTED_NOT_ERROR_VALUES.end(), v) !=
           PERSISTED_NOT_ERROR_VALUES.end();
  };
  EXPECT_FALSE(persisted("ACCEPTED"));
  EXPECT_EQ(canonical_finding_status("ACCEPTED"), "Nem hiba");
}

TEST(FindingStatusError, CarriesCodeAndHungarianMessagePerReason) {
  using Reason = FindingStatusError::Reason;
  struct Case {
    Reason reason;
    std::string_view code;
    std::string_view message;
  };
  // The two missing-owner reasons share one code, so only the message and reason() tell them
  // apart.
  const std::vector<Case> cases = {
      {Reason::invalid_status, "INVALID_FINDING_STATUS", "Az ellenőrzés állapota nem érvényes."},
      {Reason::not_found, "FINDING_NOT_FOUND", "Az ellenőrzési találat nem található ebben a tanévben."},
      {Reason::owner_mismatch, "FINDING_OWNER_MISMATCH",
       "Az ellenőrzési találat nem ehhez a személyhez tartozik."},
      {Reason::person_not_found, "FINDING_OWNER_NOT_FOUND",
       "Az ellenőrzési találathoz tartozó személy nem található."},
      {Reason::source_record_not_found, "FINDING_OWNER_NOT_FOUND",
       "Az ellenőrzési találathoz tartozó forrássor nem található."},
  };
  for (const Case& c : cases) {
    const FindingStatusError error(c.reason);
    // Code and text are read through the base type, as a handler catching DorvasError would see
    // them.
    const DorvasError& base = error;
    EXPECT_EQ(base.code(), c.code);
    EXPECT_EQ(base.message(), c.message);
    // A string_view need not end in a null character, so it is copied into a string for the
    // C-string comparison.
    EXPECT_STREQ(base.what(), std::string(c.message).c_str());
    EXPECT_EQ(error.reason(), c.reason);
  }
}

}  // namespace
}  // namespace dorvas
