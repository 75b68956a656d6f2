/*
 * Keeps the institution sites of each school year and enforces their rules: at least one site,
 * exactly one headquarters, the headquarters active, and no normalised code twice in a year.
 * Create, update and delete follow one path: check that the year is selected and writable, refuse
 * what breaks a rule, write, flush, validate the whole year and only then commit. The onboarding
 * and copy functions validate in the same way but leave the commit to their caller. Whenever
 * onboarding, a create or an update stores a headquarters, its code and address are also written
 * to the global compatibility settings.
 */
#include "app/services/sites/sites.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "app/core/unicode_text.h"
#include "app/db/connection.h"
#include "app/db/rollback_on_failure.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

// The table is looked up on the first call and the reference kept for later ones.
const TableDef& sites_table() {
  static const TableDef& table = require_table("institution_sites");
  return table;
}

// ---- Texts ----

std::size_t character_count(std::string_view text) {
  // Steps by the length of each decoded character, so "épület" counts as 6 although it takes 8
  // bytes.
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_at(text, pos).length) ++count;
  return count;
}

// The stored form of an optional text: trimmed, null when empty.
std::optional<std::string> optional_text(std::string_view text) {
  std::string trimmed(trim_space(text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Turns a missing text into a database null. Texts that come from a form pass through
// optional_text first, so blanks are stored as null too.
Value stored_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

bool empty_text(const std::optional<std::string>& text) { return !text || text->empty(); }

// A person's site identifier as the reference test compares it: blanks trimmed (blanks only, as the
// database's trim), every letter folded like the normalised code, so "ÉPÜLET" names the site "épület".
std::string reference_form(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // The last position is inclusive, hence the + 1: in "  Ab " the letters stand at 2 and 3, which
  // gives a length of 2.
  return case_fold(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// ---- Rows ----

InstitutionSite site_from_row(const Row& row) { return from_row<InstitutionSite>(row.values()); }

Query year_sites(std::int64_t school_year_workspace_id) {
  // The year is named explicitly because it need not be the selected one: copy_active_sites reads
  // one year and validates another.
  Query query(sites_table());
  query.where_eq("school_year_workspace_id", school_year_workspace_id).include_all_workspaces();
  return query;
}

// Finds the site in whatever school year it belongs to. Callers that act for one year must compare
// school_year_workspace_id themselves, as update_site and delete_site do.
std::optional<InstitutionSite> find_site(Session& session, std::int64_t site_id) {
  Query query(sites_table());
  query.where_eq("id", site_id).include_all_workspaces();
  const auto row = session.select_first(query);
  if (!row) return std::nullopt;
  return site_from_row(*row);
}

InstitutionSite load_site(Session& session, std::int64_t site_id) {
  auto site = find_site(session, site_id);
  // Used for rows this code has just written or found, so a missing one is a program error and not
  // a refusal to show the user.
  if (!site) throw std::logic_error("institution site " + std::to_string(site_id) + " vanished");
  return *site;
}

// Without `active` it counts inactive sites as well.
std::int64_t count_year_sites(Session& session, std::int64_t school_year_workspace_id,
                              std::optional<bool> active = std::nullopt) {
  Query query = year_sites(school_year_workspace_id);
  if (active) query.where_eq("is_active", *active);
  return session.count(query);
}

bool normalized_code_taken(Session& session, std::int64_t school_year_workspace_id,
                           const std::string& normalized_code, std::optional<std::int64_t> except_site_id) {
  Query query = year_sites(school_year_workspace_id);
  query.where_eq("normalized_code", normalized_code);
  // Leaves out the site being updated, which would otherwise collide with its own code.
  if (except_site_id) query.where("id", Op::ne, *except_site_id);
  // One row is enough to answer the question.
  return session.count(query.limit(1)) > 0;
}

// Takes the headquarters flag from every headquarters of the year but `except_site_id`. Written through
// the write guard, before the new headquarters is written, so the one-headquarters index never sees two.
void clear_headquarters(Session& session, std::int64_t school_year_workspace_id,
                        std::optional<std::int64_t> except_site_id) {
  Query query(sites_table());
  query.where_eq("school_year_workspace_id", school_year_workspace_id).where_eq("is_headquarters", true);
  if (except_site_id) query.where("id", Op::ne, *except_site_id);
  session.update_where(query, {{"is_headquarters", false}});
}

// Shared by create and update. The two flags are separate arguments because the callers may have
// overruled those in `fields`. Blank optional texts become null, so an update with an empty field
// erases the stored value. The school year is not among the values; create_site adds it.
Assignments field_values(const SiteFields& fields, const std::string& site_code,
                         const std::string& normalized_code, bool is_headquarters, bool is_active) {
  return {
      {"site_code", site_code},
      {"normalized_code", normalized_code},
      {"short_name", stored_text(optional_text(fields.short_name))},
      {"official_name", stored_text(optional_text(fields.official_name))},
      {"site_type", fields.site_type},
      {"postal_code", stored_text(optional_text(fields.postal_code))},
      {"city", stored_text(optional_text(fields.city))},
      {"address_line", stored_text(optional_text(fields.address_line))},
      {"is_headquarters", is_headquarters},
      {"is_active", is_active},
  };
}

// ---- School year ----

// The access check of every change: the named school year must be the selected one, which may be
// written to.
void require_selected_school_year(Session& session, std::int64_t school_year_workspace_id) {
  // With no school year selected every change is refused, before write access is even asked for.
  const auto selected = selected_workspace_id(session);
  if (!selected || *selected != school_year_workspace_id) {
    throw SiteValidationError(site_error::workspace_not_selected);
  }
  require_workspace_access(session, AccessIntent::write);
}

void require_known_type(const std::string& site_type) {
  if (!site_type_label(site_type)) throw SiteValidationError(site_error::type_invalid);
}

bool is_constraint_refusal(const DatabaseError& error) { return error.code() == SQLITE_CONSTRAINT; }

// Runs the writing steps of a create or update: on a constraint refusal rolls back and reports a
// duplicate code (two writers racing for one code); on any other failure rolls back and passes it on.
template <class Write>
auto write_or_roll_back(Session& session, Write&& write) {
  // Declared outside the try block, so it covers each way out by exception, including a
  // SiteIntegrityError from the validation inside `write`. The callers commit within `write`,
  // before it returns normally.
  RollbackOnFailure undo(session);
  try {
    return write();
  } catch (const DatabaseError& error) {
    if (is_constraint_refusal(error)) throw SiteValidationError(site_error::code_duplicate);
    throw;
  }
}

// The index of the onboarding list's headquarters as given: nullopt for none; throws
// headquarters_required for a value that is not a whole number.
std::optional<std::int64_t> read_headquarters_index(const Value& index) {
  // No index is not an error yet: validate_onboarding_sites fills it in for a single site and
  // refuses it for several.
  if (is_null(index)) return std::nullopt;
  if (const auto* number = std::get_if<std::int64_t>(&index)) return *number;
  if (const auto* real = std::get_if<double>(&index)) {
    // 2.0 is accepted as 2, while 2.5, infinities and NaN are refused. The bound lies below the
    // largest 64-bit integer, about 9.22e18, so the cast that follows is always defined.
    if (std::isfinite(*real) && std::trunc(*real) == *real && std::fabs(*real) < 9.0e18) {
      return static_cast<std::int64_t>(*real);
    }
    throw SiteValidationError(site_error::headquarters_required);
  }
  if (const auto* text = std::get_if<std::string>(&index)) {
    const std::string trimmed(trim_space(*text));
    if (trimmed.empty()) return std::nullopt;
    // The sign is taken off by hand, as from_chars accepts no leading plus: " +1 " gives 1.
    // `digits` is a view into `trimmed`, which has to live as long.
    std::string_view digits = trimmed;
    const bool negative = digits.front() == '-';
    if (negative || digits.front() == '+') digits.remove_prefix(1);
    const bool whole = !digits.empty() &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (whole) {
      std::int64_t value = 0;
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // A whole number too large for 64 bits is outside every list all the same.
      if (result.ec != std::errc()) value = std::numeric_limits<std::int64_t>::max();
      // The value is at most the 64-bit maximum, so negating it cannot overflow. A negative index
      // is returned as it is and refused by the range check of the caller.
      return negative ? -value : value;
    }
    throw SiteValidationError(site_error::headquarters_required);
  }
  // Reached by a Value of any other type.
  throw SiteValidationError(site_error::headquarters_required);
}

}  // namespace

std::optional<std::string_view> site_type_label(std::string_view type) {
  for (const SiteTypeLabel& entry : SITE_TYPE_LABELS) {
    if (entry.type == type) return entry.label;
  }
  return std::nullopt;
}

// The form in which codes are compared, both for duplicates and against the identifiers stored
// with persons. Blanks go first, then letters are folded.
std::string normalize_site_code(std::string_view value) { return case_fold(trim_space(value)); }

// Returns the code as the user spelled it, without the blanks around it. The folded form is made
// separately by normalize_site_code, so both can be stored.
std::string clean_site_code(std::string_view value) {
  std::string code(trim_space(value));
  if (code.empty()) throw SiteValidationError(site_error::code_required);
  // Measured after trimming and in characters, not bytes: 64 times "é" fits although it takes 128
  // bytes.
  if (character_count(code) > SITE_CODE_MAX_LENGTH) throw SiteValidationError(site_error::code_too_long);
  return code;
}

std::vector<InstitutionSite> list_sites(Session& session, std::int64_t school_year_workspace_id,
                                        ActiveOnly active_only) {
  Query query = year_sites(school_year_workspace_id);
  if (active_only == ActiveOnly::yes) query.where_eq("is_active", true);
  // validate_site_integrity depends on the headquarters coming first. The id settles the order of
  // equal codes.
  query.order_by("is_headquarters", Direction::desc)
      .order_by("is_active", Direction::desc)
      .order_by("site_code")
      .order_by("id");
  std::vector<InstitutionSite> sites;
  for (const Row& row : session.select(query)) sites.push_back(site_from_row(row));
  return sites;
}

void validate_site_integrity(Session& session, std::int64_t school_year_workspace_id) {
  // Reads the rows back from the database, so callers flush their writes before calling this.
  const std::vector<InstitutionSite> sites = list_sites(session, school_year_workspace_id);
  if (sites.empty()) throw SiteIntegrityError(site_error::site_required);
  // The checks run from the general to the specific, and the first broken rule decides the
  // message.
  if (std::none_of(sites.begin(), sites.end(), [](const InstitutionSite& s) { return s.is_active; })) {
    throw SiteIntegrityError(site_error::active_site_required);
  }
  const auto headquarters =
      std::count_if(sites.begin(), sites.end(), [](const InstitutionSite& s) { return s.is_headquarters; });
  // Refuses none as well as several. Past this line the first site is the headquarters.
  if (headquarters != 1) throw SiteIntegrityError(site_error::headquarters_required);
  // list_sites puts the headquarters first.
  if (!sites.front().is_active) throw SiteIntegrityError(site_error::headquarters_inactive);
}

bool site_code_in_use(Session& session, std::int64_t school_year_workspace_id, std::string_view site_code) {
  const std::string code = normalize_site_code(site_code);
  // Every text contains the empty one, so an empty code would select all persons for nothing.
  if (code.empty()) return false;
  // The database narrows the persons down (an exact match always contains the code); the exact test of
  // trim and lower runs here, as the builder has no such expressions.
  const auto matches = [&](const TableDef& table, std::vector<std::string> columns) {
    // One condition per column, joined by "or": a person counts when either identifier names the
    // site.
    std::vector<Condition> alternatives;
    for (const std::string& column : columns)
      alternatives.push_back(Condition::compare(column, Op::contains, code));
    Query query(table);
    query.where_eq("school_year_workspace_id", school_year_workspace_id)
        .where(Condition::any_of(std::move(alternatives)))
        .select_columns(columns)
        .include_all_workspaces();
    for (const Row& row : session.select(query)) {
      for (const Value& value : row.values()) {
        const auto* text = std::get_if<std::string>(&value);
        // Containing the code is not enough: a search for "a1" may also bring back "a10", which
        // this comparison drops. Nulls were already skipped, as they hold no text.
        if (text != nullptr && reference_form(*text) == code) return true;
      }
    }
    return false;
  };
  static const TableDef& students = require_table("students");
  static const TableDef& employees = require_table("employees");
  // Students have two identifiers that can name a site, employees one. Employees are not queried
  // once a student matches.
  return matches(students, {"administrative_site_id", "service_site_id"}) ||
         matches(employees, {"main_site_id"});
}

std::vector<SiteDraft> validate_onboarding_sites(const std::vector<std::string>& site_codes,
                                                 const std::vector<std::string>& short_names,
                                                 const Value& headquarters_index) {
  if (site_codes.empty()) throw SiteValidationError(site_error::site_required);
  // Read before the single-site rule below, so an index such as "x" is refused even when there is
  // only one site.
  std::optional<std::int64_t> index = read_headquarters_index(headquarters_index);
  // A single site is the headquarters whatever number was given, even 5.
  if (site_codes.size() == 1) index = 0;
  // Three codes allow the indexes 0 to 2. Since the index lies in the list, exactly one draft
  // below becomes the headquarters.
  if (!index || *index < 0 || *index >= static_cast<std::int64_t>(site_codes.size())) {
    throw SiteValidationError(site_error::headquarters_required);
  }
  std::vector<SiteDraft> drafts;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < site_codes.size(); ++i) {
    SiteDraft draft;
    draft.site_code = clean_site_code(site_codes[i]);
    draft.normalized_code = normalize_site_code(draft.site_code);
    // Compares folded codes, so "A1" and "a1 " in one list are duplicates. insert reports false
    // when the code was already there.
    if (!seen.insert(draft.normalized_code).second) throw SiteValidationError(site_error::code_duplicate);
    // The list of short names may be shorter than that of the codes; sites beyond its end get
    // none.
    draft.short_name = optional_text(i < short_names.size() ? std::string_view(short_names[i]) : "");
    draft.is_headquarters = static_cast<std::int64_t>(i) == *index;
    draft.site_type = draft.is_headquarters ? "headquarters" : "other";
    drafts.push_back(std::move(draft));
  }
  return drafts;
}

// Replaces all sites of the year with the drafts and returns the stored rows in the order of the
// drafts. It does not commit, so the caller decides whether the deletion and the new rows last.
std::vector<InstitutionSite> replace_onboarding_sites(Session& session, std::int64_t school_year_workspace_id,
                                                      const std::vector<SiteDraft>& site_drafts,
                                                      std::string_view headquarters_postal_code,
                                                      std::string_view headquarters_city,
                                                      std::string_view headquarters_address) {
  if (site_drafts.empty()) throw SiteValidationError(site_error::site_required);
  // The old rows go first because the drafts may reuse their codes and bring a headquarters of
  // their own.
  session.delete_where(Query(sites_table()).where_eq("school_year_workspace_id", school_year_workspace_id));
  session.flush();
  std::vector<std::int64_t> ids;
  for (const SiteDraft& draft : site_drafts) {
    const bool headquarters = draft.is_headquarters;
    Assignments values = {
        {"school_year_workspace_id", school_year_workspace_id},
        {"site_code", draft.site_code},
        {"normalized_code", draft.normalized_code},
        {"short_name", stored_text(draft.short_name)},
        {"site_type", draft.site_type.empty() ? std::string(DEFAULT_SITE_TYPE) : draft.site_type},
        {"postal_code", headquarters ? stored_text(optional_text(headquarters_postal_code)) : Value()},
        {"city", headquarters ? stored_text(optional_text(headquarters_city)) : Value()},
        {"address_line", headquarters ? stored_text(optional_text(headquarters_address)) : Value()},
        {"is_headquarters", headquarters},
        {"is_active", true},
    };
    ids.push_back(session.insert(sites_table(), values));
  }
  session.flush();
  // Drafts are not checked one by one here; a list with no headquarters or with two is caught by
  // this validation of the stored result.
  validate_site_integrity(session, school_year_workspace_id);
  std::vector<InstitutionSite> sites;
  for (const std::int64_t id : ids) sites.push_back(load_site(session, id));
  const auto headquarters =
      std::find_if(sites.begin(), sites.end(), [](const InstitutionSite& s) { return s.is_headquarters; });
  if (headquarters != sites.end()) sync_headquarters_compatibility_settings(session, *headquarters);
  return sites;
}

void sync_headquarters_compatibility_settings(Session& session, const InstitutionSite& site) {
  // The code is always written, the address parts only when they hold text: an empty part leaves
  // the setting's earlier value in place. Nothing is committed here, so the settings belong to the
  // caller's transaction.
  write_setting(session, HEADQUARTERS_CODE_SETTING, site.site_code);
  if (!empty_text(site.postal_code))
    write_setting(session, HEADQUARTERS_POSTAL_CODE_SETTING, *site.postal_code);
  if (!empty_text(site.city)) write_setting(session, HEADQUARTERS_CITY_SETTING, *site.city);
  if (!empty_text(site.address_line))
    write_setting(session, HEADQUARTERS_ADDRESS_SETTING, *site.address_line);
}

InstitutionSite create_site(Session& session, std::int64_t school_year_workspace_id,
                            const SiteFields& fields) {
  require_selected_school_year(session, school_year_workspace_id);
  const std::string code = clean_site_code(fields.site_code);
  const std::string normalized = normalize_site_code(code);
  require_known_type(fields.site_type);
  // Gives the usual duplicate its message before anything is written. A second writer who gets in
  // after this check is caught by the database constraint in write_or_roll_back.
  if (normalized_code_taken(session, school_year_workspace_id, normalized, std::nullopt)) {
    throw SiteValidationError(site_error::code_duplicate);
  }
  bool headquarters = fields.is_headquarters;
  bool active = fields.is_active;
  // The first site of a year becomes its active headquarters whatever the form says, as the year
  // would otherwise fail the validation below.
  if (count_year_sites(session, school_year_workspace_id) == 0) headquarters = active = true;
  // A headquarters may not be inactive, so the flag is corrected here and not refused.
  if (headquarters) active = true;

  return write_or_roll_back(session, [&] {
    // The new site has no id yet, so there is none to leave out.
    if (headquarters) clear_headquarters(session, school_year_workspace_id, std::nullopt);
    Assignments values = field_values(fields, code, normalized, headquarters, active);
    // field_values leaves out the school year, which a new row needs.
    values.insert(values.begin(), {"school_year_workspace_id", school_year_workspace_id});
    const std::int64_t id = session.insert(sites_table(), values);
    session.flush();
    // Runs on the flushed rows but before the commit, so a broken rule throws and the insert is
    // rolled back.
    validate_site_integrity(session, school_year_workspace_id);
    if (headquarters) sync_headquarters_compatibility_settings(session, load_site(session, id));
    session.commit();
    return load_site(session, id);
  });
}

InstitutionSite update_site(Session& session, std::int64_t site_id, std::int64_t school_year_workspace_id,
                            const SiteFields& fields) {
  require_selected_school_year(session, school_year_workspace_id);
  const auto site = find_site(session, site_id);
  // An unknown id and a site of another year get the same answer.
  if (!site || site->school_year_workspace_id != school_year_workspace_id) {
    throw SiteValidationError(site_error::site_not_in_workspace);
  }
  const std::string code = clean_site_code(fields.site_code);
  const std::string normalized = normalize_site_code(code);
  require_known_type(fields.site_type);
  if (normalized_code_taken(session, school_year_workspace_id, normalized, site_id)) {
    throw SiteValidationError(site_error::code_duplicate);
  }
  // Only a change of the folded code cuts the tie to persons: "a1" may become "A1" although
  // persons refer to it. The test looks for the old code, the one they would still hold.
  if (normalized != site->normalized_code &&
      site_code_in_use(session, school_year_workspace_id, site->site_code)) {
    throw SiteValidationError(site_error::code_referenced);
  }
  // The flag cannot simply be taken off, which would leave the year without a headquarters. It
  // moves when another site is updated or created with it.
  if (site->is_headquarters && !fields.is_headquarters) {
    throw SiteValidationError(site_error::headquarters_move_first);
  }
  if (site->is_headquarters && !fields.is_active)
    throw SiteValidationError(site_error::headquarters_inactive);
  if (site->is_active && !fields.is_active &&
      count_year_sites(session, school_year_workspace_id, true) <= 1) {
    throw SiteValidationError(site_error::last_active_site);
  }
  const bool headquarters = fields.is_headquarters;
  // A site that becomes the headquarters is made active even if the form left it inactive.
  const bool active = headquarters || fields.is_active;

  return write_or_roll_back(session, [&] {
    // Skipped when the site already is the headquarters, since the flag then does not move.
    if (headquarters && !site->is_headquarters)
      clear_headquarters(session, school_year_workspace_id, site_id);
    session.update_row(sites_table(), site_id, field_values(fields, code, normalized, headquarters, active));
    session.flush();
    validate_site_integrity(session, school_year_workspace_id);
    InstitutionSite stored = load_site(session, site_id);
    // Also runs when the headquarters merely changed its code or address, which keeps the settings
    // in step with it.
    if (stored.is_headquarters) sync_headquarters_compatibility_settings(session, stored);
    session.commit();
    return load_site(session, site_id);
  });
}

void delete_site(Session& session, std::int64_t site_id, std::int64_t school_year_workspace_id) {
  require_selected_school_year(session, school_year_workspace_id);
  const auto site = find_site(session, site_id);
  if (!site || site->school_year_workspace_id != school_year_workspace_id) {
    throw SiteValidationError(site_error::site_not_in_workspace);
  }
  // Tested before the headquarters rule: a year's only site is normally its headquarters, and this
  // message names the reason that matters there.
  if (count_year_sites(session, school_year_workspace_id) <= 1)
    throw SiteValidationError(site_error::last_site);
  if (site->is_headquarters) throw SiteValidationError(site_error::headquarters_delete);
  // Persons name a site by its code, so deleting a site in use would leave their identifiers
  // pointing at nothing.
  if (site_code_in_use(session, school_year_workspace_id, site->site_code)) {
    throw SiteValidationError(site_error::site_referenced);
  }
  // Starts after the refusals, which have written nothing, and covers the deletion, the validation
  // and the commit.
  RollbackOnFailure undo(session);
  session.delete_row(sites_table(), site_id);
  session.flush();
  validate_site_integrity(session, school_year_workspace_id);
  session.commit();
}

// Copies the sites of one year into another as new rows with ids of their own and returns them in
// the order of list_sites. Inactive sites stay behind. The caller commits.
std::vector<InstitutionSite> copy_active_sites(Session& session, std::int64_t source_school_year_workspace_id,
                                               std::int64_t target_school_year_workspace_id) {
  const std::vector<InstitutionSite> sources =
      list_sites(session, source_school_year_workspace_id, ActiveOnly::yes);
  if (sources.empty()) throw SiteIntegrityError(site_error::source_active_site_required);
  // Counts among active sites only, so a source year whose headquarters is inactive is refused as
  // well.
  const auto headquarters = std::count_if(sources.begin(), sources.end(),
                                          [](const InstitutionSite& s) { return s.is_headquarters; });
  if (headquarters != 1) throw SiteIntegrityError(site_error::source_headquarters_integrity);
  std::vector<std::int64_t> ids;
  for (const InstitutionSite& source : sources) {
    ids.push_back(
        session.insert(sites_table(), {
                                          {"school_year_workspace_id", target_school_year_workspace_id},
                                          {"site_code", source.site_code},
                                          {"normalized_code", source.normalized_code},
                                          {"short_name", stored_text(source.short_name)},
                                          {"official_name", stored_text(source.official_name)},
                                          {"site_type", source.site_type},
                                          {"postal_code", stored_text(source.postal_code)},
                                          {"city", stored_text(source.city)},
                                          {"address_line", stored_text(source.address_line)},
                                          {"is_headquarters", source.is_headquarters},
                                          {"is_active", true},
                                      }));
  }
  session.flush();
  // Checks the target year as a whole, including sites it may have held before the copy.
  validate_site_integrity(session, target_school_year_workspace_id);
  std::vector<InstitutionSite> copies;
  for (const std::int64_t id : ids) copies.push_back(load_site(session, id));
  return copies;
}

CreatedSchoolYearWorkspace create_school_year_workspace(Session& session, std::string_view institution_name,
                                                        std::string_view school_year, Commit commit) {
  // Hands the site copying to the general function as a callback, which receives the session and
  // the ids of both years. The copies it returns are not needed here. An exception from
  // copy_active_sites passes through the callback.
  const SchoolYearSiteCopy copy_sites = [](Session& s, std::int64_t source, std::int64_t target) {
    copy_active_sites(s, source, target);
  };
  // Calls the overload with the callback parameter, not this function again.
  return create_school_year_workspace(session, institution_name, school_year, copy_sites, commit);
}

std::string site_display_label(const InstitutionSite& site) {
  // Code "A1" without a short name gives "A1 — Feladatellátási hely"; with one, the short name
  // takes the place of the general words.
  return site.site_code + " \u2014 " +
         (empty_text(site.short_name) ? "Feladatellátási hely" : *site.short_name);
}

std::string site_address_display(const InstitutionSite& site) {
  std::string place;
  // Walks over pointers to the optional fields, so nothing is copied; `**part` reads first the
  // pointer, then the optional.
  for (const auto* part : {&site.postal_code, &site.city}) {
    if (empty_text(*part)) continue;
    // The blank goes in only between two parts, so a city alone does not start with one.
    if (!place.empty()) place += ' ';
    place += **part;
  }
  if (empty_text(site.address_line)) return place;
  // "1011", "Budapest" and "Fő utca 1." give "1011 Budapest, Fő utca 1."; without postal code and
  // city the address line stands alone, with no comma.
  return place.empty() ? *site.address_line : place + ", " + *site.address_line;
}

}  // namespace dorvas
