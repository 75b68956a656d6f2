#pragma once
// The refusals of the institution-site rules: a Hungarian message and a lower snake-case machine code.
//
// SiteValidationError is raised for every rule a requested change breaks; SiteIntegrityError (a
// SiteValidationError) when a school year's sites, as they stand in the database, break the invariants
// (validate_site_integrity) or cannot be copied into a new school year (copy_active_sites). The settings
// routes catch SiteValidationError and show the message; create_school_year_workspace lets the copy's
// SiteIntegrityError through to its caller.

#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

// One refusal: its machine code and its message, byte for byte as the user sees them.
struct SiteErrorText {
  std::string_view code;
  std::string_view message;
};

inline constexpr std::string_view SITE_INVALID_CODE = "site_invalid";

namespace site_error {
inline constexpr SiteErrorText code_required{"site_code_required",
                                             "A feladatellátási hely azonosítója kötelező."};
inline constexpr SiteErrorText code_too_long{
    "site_code_too_long", "A feladatellátási hely azonosítója legfeljebb 64 karakter lehet."};
inline constexpr SiteErrorText code_duplicate{"site_code_duplicate",
                                              "Ez a feladatellátásihely-azonosító már szerepel a listában."};
inline constexpr SiteErrorText type_invalid{"site_type_invalid", "Ismeretlen feladatellátásihely-típus."};
// The change names a school year other than the selected one.
inline constexpr SiteErrorText workspace_not_selected{
    "site_workspace_mismatch", "A feladatellátási hely nem a kiválasztott tanévi munkatérhez tartozik."};
// The site does not exist or belongs to another school year.
inline constexpr SiteErrorText site_not_in_workspace{
    "site_workspace_mismatch", "A feladatellátási hely nem található ebben a tanévi munkatérben."};
inline constexpr SiteErrorText code_referenced{
    "site_code_referenced",
    "A feladatellátási hely már kapcsolódik adatokhoz, ezért az azonosítója nem módosítható."};
inline constexpr SiteErrorText site_referenced{
    "site_referenced",
    "A feladatellátási hely már kapcsolódik adatokhoz, ezért nem törölhető. Inaktiválással megőrizhetők a "
    "korábbi kapcsolatok."};
// No headquarters, or several.
inline constexpr SiteErrorText headquarters_required{"headquarters_required",
                                                     "Jelöld ki az intézmény székhelyét."};
// The headquarters flag is taken off the headquarters.
inline constexpr SiteErrorText headquarters_move_first{
    "headquarters_required", "Előbb jelölj ki másik feladatellátási helyet székhelyként."};
inline constexpr SiteErrorText headquarters_inactive{"headquarters_inactive",
                                                     "A székhely nem lehet inaktív."};
inline constexpr SiteErrorText headquarters_delete{"headquarters_delete", "A székhely nem törölhető."};
inline constexpr SiteErrorText last_active_site{"last_active_site",
                                                "Az utolsó aktív feladatellátási hely nem inaktiválható."};
inline constexpr SiteErrorText last_site{"last_site", "Az utolsó feladatellátási hely nem törölhető."};
inline constexpr SiteErrorText site_required{"site_required", "Adj meg legalább egy feladatellátási helyet."};
inline constexpr SiteErrorText active_site_required{"active_site_required",
                                                    "Legalább egy aktív feladatellátási hely szükséges."};
// Copying from a school year without an active site.
inline constexpr SiteErrorText source_active_site_required{
    "active_site_required", "A korábbi tanévi munkatérhez nem tartozik aktív feladatellátási hely."};
inline constexpr SiteErrorText source_headquarters_integrity{
    "site_headquarters_integrity", "A korábbi tanévi munkatér székhelyadatai sérültek."};
}  // namespace site_error

class SiteValidationError : public DorvasError {
 public:
  explicit SiteValidationError(std::string message, std::string code = std::string(SITE_INVALID_CODE))
      : DorvasError(std::move(message), std::move(code)) {}
  explicit SiteValidationError(const SiteErrorText& text)
      : SiteValidationError(std::string(text.message), std::string(text.code)) {}
};

class SiteIntegrityError : public SiteValidationError {
 public:
  using SiteValidationError::SiteValidationError;
};

}  // namespace dorvas
