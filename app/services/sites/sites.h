#pragma once
// Institution sites (feladatellátási helyek) of a school year: the headquarters and the further premises,
// each known by the site code that the registry exports also use.
//
// Invariants, held for every school year after every write made here: at least one site, at least one
// active site, exactly one headquarters, and the headquarters is active. The database backs three of them
// (uq_institution_site_workspace_code on the normalised code, the partial unique index of one
// headquarters per year, the check that a headquarters is active); the rest are checked here after each
// write and before its commit (validate_site_integrity).
//
// The headquarters' code and address are mirrored into the global settings site_identifier, postal_code,
// city and address, which the settings page and the setup wizard read as the institution's data.
//
// Sites are matched to persons by code, not by a reference: a site is in use when, in its school year, a
// student's administrative_site_id or service_site_id, or an employee's main_site_id, equals its
// normalised code once trimmed of blanks and case-folded like the code (every letter, not only A-Z). A
// site in use is never deleted and keeps its code except for a change of letter case.
//
// Reads name their school year themselves (they span school years, so they also reach a year that is not
// selected); writes go through the session's write guard. Every call belongs to the session's thread.
//
// Errors: the rules raise SiteValidationError / SiteIntegrityError (site_errors.h) with the codes and
// messages listed there; database failures pass through as DatabaseError, after a rollback where the
// call commits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/commit.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/sites/site_errors.h"

namespace dorvas {

inline constexpr std::size_t SITE_CODE_MAX_LENGTH = 64;  // characters (code points) of the trimmed code

struct SiteTypeLabel {
  std::string_view type;
  std::string_view label;
};

// The four site types, in this order. The type is a label of its own and does not follow the
// headquarters flag: a site that loses the flag keeps its type.
inline constexpr std::array<SiteTypeLabel, 4> SITE_TYPE_LABELS = {{
    {"headquarters", "Székhely"},
    {"branch", "Telephely"},
    {"member_institution", "Tagintézmény"},
    {"other", "Egyéb"},
}};
inline constexpr std::string_view DEFAULT_SITE_TYPE = "other";

// The label of `type`, or nullopt for a type that is not one of the four.
std::optional<std::string_view> site_type_label(std::string_view type);

// The global settings that mirror the headquarters.
inline constexpr std::string_view HEADQUARTERS_CODE_SETTING = "site_identifier";
inline constexpr std::string_view HEADQUARTERS_POSTAL_CODE_SETTING = "postal_code";
inline constexpr std::string_view HEADQUARTERS_CITY_SETTING = "city";
inline constexpr std::string_view HEADQUARTERS_ADDRESS_SETTING = "address";

// The code trimmed (Unicode white space) and fully case-folded (Unicode full case folding, so "Straße"
// and "STRASSE" both give "strasse"); the empty text for an empty one.
std::string normalize_site_code(std::string_view value);

// The trimmed code. Throws SiteValidationError site_code_required when it is empty, site_code_too_long
// when it is longer than SITE_CODE_MAX_LENGTH characters.
std::string clean_site_code(std::string_view value);

// What a create or update asks for. Texts are as entered (the empty text for a value not given); they are
// stored trimmed, an empty one as null.
struct SiteFields {
  std::string site_code;
  std::string short_name;
  std::string official_name;
  std::string site_type = std::string(DEFAULT_SITE_TYPE);
  std::string postal_code;
  std::string city;
  std::string address_line;
  bool is_headquarters = false;
  bool is_active = true;
};

// One site of the setup wizard's list, validated but not yet stored.
struct SiteDraft {
  std::string site_code;        // trimmed
  std::string normalized_code;  // normalize_site_code(site_code)
  std::optional<std::string> short_name;
  std::string site_type;  // "headquarters" for the headquarters, "other" for the rest
  bool is_headquarters = false;
  bool is_active = true;  // always true
};

enum class ActiveOnly { no, yes };

// The school year's sites: the headquarters first, then active before inactive, then by site_code in plain
// character (code point) order. With ActiveOnly::yes only the active ones, in the same order.
std::vector<InstitutionSite> list_sites(Session& session, std::int64_t school_year_workspace_id,
                                        ActiveOnly active_only = ActiveOnly::no);

// Checks the invariants over all sites of the school year, in this order: no site (site_required), no
// active site (active_site_required), not exactly one headquarters (headquarters_required), an inactive
// headquarters (headquarters_inactive). Throws SiteIntegrityError; reads only.
void validate_site_integrity(Session& session, std::int64_t school_year_workspace_id);

// Whether a person of the school year refers to `site_code` (the reference test above).
bool site_code_in_use(Session& session, std::int64_t school_year_workspace_id, std::string_view site_code);

// The setup wizard's list before the school year exists. `short_names` is padded with empty names to the
// length of `site_codes` (surplus names are ignored). `headquarters_index` is missing, a whole number, a
// floating-point number with a whole value, or a text holding a whole number; missing and the empty (or
// blank) text mean none. Throws SiteValidationError, in this order: no code (site_required); an index that
// is not a whole number (headquarters_required); with more than one code, no index or one outside the
// list (headquarters_required; a single code is the headquarters whatever the index); per code in order,
// clean_site_code's errors and a normalised code seen earlier in the list (site_code_duplicate).
std::vector<SiteDraft> validate_onboarding_sites(const std::vector<std::string>& site_codes,
                                                 const std::vector<std::string>& short_names,
                                                 const Value& headquarters_index);

// Replaces every site of the school year with one active site per draft, in order (no reference test);
// only the headquarters gets the given address. Runs the integrity check and writes the headquarters
// settings from the first headquarters. Never commits: the caller commits, or rolls back on any failure.
// Throws SiteValidationError site_required for no draft, SiteIntegrityError from the check.
std::vector<InstitutionSite> replace_onboarding_sites(Session& session, std::int64_t school_year_workspace_id,
                                                      const std::vector<SiteDraft>& site_drafts,
                                                      std::string_view headquarters_postal_code,
                                                      std::string_view headquarters_city,
                                                      std::string_view headquarters_address);

// Writes site_identifier = the site's code, and postal_code, city and address from the site where its value
// is not empty (a cleared one leaves the setting as it was). Pending in the session: no commit.
void sync_headquarters_compatibility_settings(Session& session, const InstitutionSite& site);

// Creates a site and commits; returns it as stored. The first site of a school year becomes the active
// headquarters whatever was asked; a new headquarters is active and takes the flag from the former one
// (which keeps its type and stays active). Throws SiteValidationError (site_workspace_mismatch when
// `school_year_workspace_id` is not the selected school year, clean_site_code's errors,
// site_type_invalid, site_code_duplicate, also for a uniqueness refusal of the database, after a
// rollback) or SiteIntegrityError (after a rollback); WorkspaceAccessError of the write access check
// passes through.
InstitutionSite create_site(Session& session, std::int64_t school_year_workspace_id,
                            const SiteFields& fields);

// Changes every field of the site and commits; returns it as stored. Refuses, in this order: another
// school year than the selected one, an unknown site or one of another year (site_workspace_mismatch),
// clean_site_code's errors, site_type_invalid, a normalised code of another site of the year
// (site_code_duplicate), a new code (beyond letter case) for a site in use (site_code_referenced), taking
// the flag off the headquarters (headquarters_required), deactivating the headquarters
// (headquarters_inactive), deactivating the only active site (last_active_site). Marking the site as the
// headquarters makes it active and takes the flag from the former one. Failures while writing as for
// create_site.
InstitutionSite update_site(Session& session, std::int64_t site_id, std::int64_t school_year_workspace_id,
                            const SiteFields& fields);

// Deletes the site and commits. Refuses, in this order: another school year than the selected one, an
// unknown site or one of another year (site_workspace_mismatch), the only site of the year (last_site,
// even when it is the headquarters), the headquarters (headquarters_delete), a site in use
// (site_referenced). A failure of the deletion rolls back and passes on.
void delete_site(Session& session, std::int64_t site_id, std::int64_t school_year_workspace_id);

// create_school_year_workspace (school_year_workspaces.h) with copy_active_sites as its site copy: the
// way the program creates a school year.
CreatedSchoolYearWorkspace create_school_year_workspace(Session& session, std::string_view institution_name,
                                                        std::string_view school_year,
                                                        Commit commit = Commit::yes);

// Copies the active sites of the source school year into the target one (same code, names, type, address
// and headquarters flag; active), in list order, and checks the target's integrity; returns the copies.
// Never commits. Throws SiteIntegrityError active_site_required ("A korábbi tanévi munkatérhez ...") when
// the source has no active site, site_headquarters_integrity when its active sites hold no headquarters or
// several. The caller switches the write guard off around it (the target is not the selected year yet).
std::vector<InstitutionSite> copy_active_sites(Session& session, std::int64_t source_school_year_workspace_id,
                                               std::int64_t target_school_year_workspace_id);

// "{code} — {short name}" (em dash), with "Feladatellátási hely" for an empty short name.
std::string site_display_label(const InstitutionSite& site);

// Postal code and city joined by a blank, then that and the address line joined by ", "; empty parts are
// left out.
std::string site_address_display(const InstitutionSite& site);

}  // namespace dorvas
