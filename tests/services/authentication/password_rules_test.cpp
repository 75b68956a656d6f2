/*
 * Runs validate_password over a table of passwords and checks which message, if any, the exception
 * carries. Each row gives a password, an optional confirmation and the expected message, and the
 * parameterised test treats a row without a message as one that must be accepted. The table also
 * settles precedence: a password that is too short is reported as such even when its confirmation
 * differs as well. A separate test holds the literal wording of the messages.
 */
#include "app/services/authentication/password_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dorvas {
namespace {

struct RuleCase {
  // Becomes part of the generated test name, so it must be unique in the table and hold only
  // characters GoogleTest allows there.
  const char* name;
  std::string password;
  // No value means that no confirmation was asked for; an empty string is a given confirmation and
  // is compared.
  std::optional<std::string> confirmation;
  std::optional<std::string_view> expected;  // none: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase; failures then show the case name instead of raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class PasswordRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PasswordRules, ReportsTheFirstBrokenRule) {
  const RuleCase& c = GetParam();
  // Only a view into the parameter, which outlives the call.
  std::optional<std::string_view> confirmation;
  if (c.confirmation) confirmation = *c.confirmation;
  if (!c.expected) {
    EXPECT_NO_THROW(validate_password(c.password, confirmation));
    // Leaves before the code below, which dereferences the expected message.
    return;
  }
  try {
    validate_password(c.password, confirmation);
    FAIL() << "accepted " << c.password;
  } catch (const PasswordValidationError& error) {
    EXPECT_EQ(error.message(), *c.expected);
    EXPECT_EQ(error.code(), "");
  }
}

// Blanks alone do not make a password, yet they count beside other characters: eight blanks are
// too short, while "  Abc  d" passes with exactly eight characters, four of them blank.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordRules,
    ::testing::Values(
        RuleCase{"Empty", "", std::nullopt, PASSWORD_TOO_SHORT},
        RuleCase{"EightLowerCaseLetters", "abcdefgh", std::nullopt, PASSWORD_UPPERCASE_MISSING},
        RuleCase{"EightBlanks", "        ", std::nullopt, PASSWORD_TOO_SHORT},
        RuleCase{"EightTabsAndNoBreakSpaces", "\t\t\t\t\u00A0\u00A0\u00A0\u00A0", std::nullopt,
                 PASSWORD_TOO_SHORT},
        RuleCase{"SevenWithUpperCaseAndWrongConfirmation", "ABCdefg", std::string("x"), PASSWORD_TOO_SHORT},
        RuleCase{"EightPlainWithUpperCase", "Abcdefgh", std::nullopt, std::nullopt},
        RuleCase{"AccentedCapitalIsTheOnlyUpperCase", "Árvíztűrő", std::nullopt,
                 std::nullopt},  // nine letters, the only capital accented
        RuleCase{"DoubleAcuteCapital", "Őszibarack", std::nullopt, std::nullopt},
        // Eight characters of two bytes each (16 bytes): long enough by characters.
        RuleCase{"MultiByteCharactersCountedByCharacter", "Őőőőőőőő", std::nullopt, std::nullopt},
        // Seven characters of two bytes each (14 bytes): too short by characters.
        RuleCase{"SevenMultiByteCharactersTooShort", "Őőőőőőő", std::nullopt, PASSWORD_TOO_SHORT},
        RuleCase{"CyrillicCapitalCounts", "Жabcdefg", std::nullopt, std::nullopt},  // Ж
        RuleCase{"DigitsAndSymbolsAreNotUpperCase", "12345678!?", std::nullopt, PASSWORD_UPPERCASE_MISSING},
        RuleCase{"ConfirmationDiffersInLetterCase", "Jelszo123", std::string("jelszo123"),
                 PASSWORD_CONFIRMATION_MISMATCH},
        RuleCase{"ConfirmationMatches", "Jelszo123", std::string("Jelszo123"), std::nullopt},
        RuleCase{"EmptyConfirmationIsGivenAndDiffers", "Jelszo123", std::string(""),
                 PASSWORD_CONFIRMATION_MISMATCH},
        RuleCase{"NoMaximumLength", std::string(500, 'a') + "Z", std::nullopt, std::nullopt},
        RuleCase{"BlanksAroundCountAsCharacters", "  Abc  d", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordRuleMessages, AreTheUserTextsByteForByte) {
  // The table above compares with the constants themselves and would follow a changed wording;
  // these literals do not.
  EXPECT_EQ(PASSWORD_TOO_SHORT, "A jelszónak legalább 8 karakterből kell állnia.");
  EXPECT_EQ(PASSWORD_UPPERCASE_MISSING, "A jelszónak legalább egy nagybetűt kell tartalmaznia.");
  EXPECT_EQ(PASSWORD_CONFIRMATION_MISMATCH, "A két jelszó nem egyezik.");
  EXPECT_EQ(INCORRECT_CURRENT_PASSWORD, "A megadott jelenlegi jelszó nem megfelelő.");
}

}  // namespace
}  // namespace dorvas
