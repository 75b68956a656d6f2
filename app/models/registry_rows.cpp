/*
 * Builds, for each row struct declared in the header, one table description that pairs the table
 * name with an ordered list of its columns. Calling row_mapping with a row type selects the
 * matching specialization, which creates its mapping on the first call and hands out a reference
 * to that same constant object afterwards. The column lists are written by hand in the order of
 * the struct members, so a struct, its list here and the database table have to change together.
 * The mappings share no state with one another, and no order of calls is needed.
 */
#include "app/models/registry_rows.h"

namespace dorvas {

// Produces both halves of a column entry from one token: inside the AppSetting specialization,
// DORVAS_FIELD(key) becomes row_field<&AppSetting::key>("key"). Name and member therefore cannot
// drift apart, and a misspelt member fails to compile. The column name is exactly the member name,
// so renaming a member also renames the column the code refers to. The macro depends on a type
// called Row being in scope where it is used, and it is undefined again at the end so that the
// name does not spread further.
#define DORVAS_FIELD(member) row_field<&Row::member>(#member)

// Explicit specialization of the accessor declared beside AppSetting in the header. The
// declaration there lets other source files refer to this definition instead of instantiating the
// general template, so the two signatures must stay identical. The local alias Row is what ties
// the shared macro to this struct.
template <>
const RowMapping<AppSetting>& row_mapping<AppSetting>() {
  using Row = AppSetting;
  // A function-local static is initialised when control first reaches it, and C++ guarantees that
  // this happens once even when several threads call at the same time. It also lets code running
  // during static initialisation elsewhere ask for a mapping without depending on the order in
  // which source files are initialised. The text primary key is listed like an ordinary column;
  // nothing in the list marks it as the key.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "app_settings", {DORVAS_FIELD(key), DORVAS_FIELD(value), DORVAS_FIELD(updated_at)});
  // Returning a reference is sound because the object has static storage duration, so callers may
  // keep it after the call; it lasts until static objects are destroyed at program exit.
  return mapping;
}

template <>
const RowMapping<ApplicationAuthentication>& row_mapping<ApplicationAuthentication>() {
  using Row = ApplicationAuthentication;
  // The password hash is an ordinary entry in this list. Code that turns rows into output by
  // walking the mapping has to leave that column out, or the header's rule that the hash stays on
  // the server no longer holds.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "application_authentication",
      {DORVAS_FIELD(id), DORVAS_FIELD(password_hash), DORVAS_FIELD(algorithm), DORVAS_FIELD(hash_version),
       DORVAS_FIELD(password_configured_at), DORVAS_FIELD(password_updated_at), DORVAS_FIELD(installation_id),
       DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  return mapping;
}

template <>
const RowMapping<PasswordResetRequest>& row_mapping<PasswordResetRequest>() {
  using Row = PasswordResetRequest;
  // The key here is the text member request_id, not an integer id as in most of the other tables,
  // so code working on mappings in general cannot assume that the first column is a number or is
  // called id.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "password_reset_requests",
      {DORVAS_FIELD(request_id), DORVAS_FIELD(installation_id), DORVAS_FIELD(request_nonce),
       DORVAS_FIELD(created_at), DORVAS_FIELD(app_version), DORVAS_FIELD(status),
       DORVAS_FIELD(invalidated_at), DORVAS_FIELD(authorized_at), DORVAS_FIELD(used_at)});
  return mapping;
}

template <>
const RowMapping<SchoolYearWorkspace>& row_mapping<SchoolYearWorkspace>() {
  using Row = SchoolYearWorkspace;
  // None of these members is optional, so a row of this table has no place for a null in any
  // column.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "school_year_workspaces",
      {DORVAS_FIELD(id), DORVAS_FIELD(institution_name), DORVAS_FIELD(school_year),
       DORVAS_FIELD(ktan_import_completed), DORVAS_FIELD(kped_import_completed),
       DORVAS_FIELD(setup_completed), DORVAS_FIELD(created_at), DORVAS_FIELD(last_opened_at)});
  return mapping;
}

template <>
const RowMapping<InstitutionSite>& row_mapping<InstitutionSite>() {
  using Row = InstitutionSite;
  // The link to the school year is a plain integer here, while the other tables that carry this
  // column hold it as an optional. The member pointer passes that difference on through its type,
  // so nothing about nullability is written in the list.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "institution_sites", {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(site_code),
                            DORVAS_FIELD(normalized_code), DORVAS_FIELD(short_name),
                            DORVAS_FIELD(official_name), DORVAS_FIELD(site_type), DORVAS_FIELD(postal_code),
                            DORVAS_FIELD(city), DORVAS_FIELD(address_line), DORVAS_FIELD(is_headquarters),
                            DORVAS_FIELD(is_active), DORVAS_FIELD(created_at), DORVAS_FIELD(updated_at)});
  return mapping;
}

template <>
const RowMapping<TimetableWorkspace>& row_mapping<TimetableWorkspace>() {
  using Row = TimetableWorkspace;
  // The list carries names and members only. Starting values such as "manual_empty", "ready" and
  // "[]" come from the struct's member initialisers, so a changed default is edited there and not
  // here.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "timetable_workspaces", {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(name),
                               DORVAS_FIELD(school_year), DORVAS_FIELD(creation_mode), DORVAS_FIELD(status),
                               DORVAS_FIELD(pending_return_route), DORVAS_FIELD(pending_missing_sources_json),
                               DORVAS_FIELD(source_initialized_at), DORVAS_FIELD(source_version),
                               DORVAS_FIELD(legacy_reimport_required), DORVAS_FIELD(created_at),
                               DORVAS_FIELD(updated_at), DORVAS_FIELD(last_opened_at)});
  return mapping;
}

template <>
const RowMapping<ImportBatch>& row_mapping<ImportBatch>() {
  using Row = ImportBatch;
  // Two neighbouring columns are both optional integers: the school year and the timetable
  // project. Exchanging their entries would still pair each name with its own member, but would
  // break the agreement with the column order.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "import_batches", {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(workspace_id),
                         DORVAS_FIELD(export_type), DORVAS_FIELD(filename), DORVAS_FIELD(original_path),
                         DORVAS_FIELD(stored_path), DORVAS_FIELD(file_size), DORVAS_FIELD(sheet_names_json),
                         DORVAS_FIELD(columns_json), DORVAS_FIELD(row_count), DORVAS_FIELD(imported_count),
                         DORVAS_FIELD(skipped_count), DORVAS_FIELD(warning_count), DORVAS_FIELD(error_count),
                         DORVAS_FIELD(status), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<Student>& row_mapping<Student>() {
  using Row = Student;
  // One entry per line in struct order makes it easy to compare with the header. The
  // administrative and service site ids are optional text, unlike the integer id of
  // InstitutionSite, so they cannot be compared with it directly.
  static const RowMapping<Row> mapping =
      make_row_mapping<Row>("students", {DORVAS_FIELD(id),
                                         DORVAS_FIELD(school_year_workspace_id),
                                         DORVAS_FIELD(import_batch_id),
                                         DORVAS_FIELD(education_id),
                                         DORVAS_FIELD(full_name),
                                         DORVAS_FIELD(mother_name),
                                         DORVAS_FIELD(birth_date),
                                         DORVAS_FIELD(age),
                                         DORVAS_FIELD(gender),
                                         DORVAS_FIELD(is_sni),
                                         DORVAS_FIELD(is_btmn),
                                         DORVAS_FIELD(om_id),
                                         DORVAS_FIELD(administrative_site_id),
                                         DORVAS_FIELD(administrative_site_address),
                                         DORVAS_FIELD(relationship_status),
                                         DORVAS_FIELD(relationship_end_reason),
                                         DORVAS_FIELD(relationship_type),
                                         DORVAS_FIELD(relationship_start_date),
                                         DORVAS_FIELD(relationship_end_date),
                                         DORVAS_FIELD(relationship_pause_start),
                                         DORVAS_FIELD(relationship_pause_end),
                                         DORVAS_FIELD(individual_work_schedule),
                                         DORVAS_FIELD(guest_student),
                                         DORVAS_FIELD(temporary_relationship),
                                         DORVAS_FIELD(service_type),
                                         DORVAS_FIELD(service_site_id),
                                         DORVAS_FIELD(service_site_name),
                                         DORVAS_FIELD(service_site_address),
                                         DORVAS_FIELD(service_start_date),
                                         DORVAS_FIELD(service_end_date),
                                         DORVAS_FIELD(acquired_qualification_level),
                                         DORVAS_FIELD(kir_reported_at),
                                         DORVAS_FIELD(kir_ended_at),
                                         DORVAS_FIELD(hh_hhh_start_date),
                                         DORVAS_FIELD(hh_hhh_end_date),
                                         DORVAS_FIELD(raw_data_json),
                                         DORVAS_FIELD(created_at),
                                         DORVAS_FIELD(updated_at)});
  return mapping;
}

template <>
const RowMapping<Employee>& row_mapping<Employee>() {
  using Row = Employee;
  // Many columns repeat those of the student table, but the two structs have no common base, so a
  // change to a shared column such as birth_date has to be made in both lists. The leader and
  // deputy groups each consist of a plain flag followed by four optional details, and weekly_hours
  // is the one floating-point column among these tables.
  static const RowMapping<Row> mapping =
      make_row_mapping<Row>("employees", {DORVAS_FIELD(id),
                                          DORVAS_FIELD(school_year_workspace_id),
                                          DORVAS_FIELD(import_batch_id),
                                          DORVAS_FIELD(education_id),
                                          DORVAS_FIELD(full_name),
                                          DORVAS_FIELD(mother_name),
                                          DORVAS_FIELD(birth_date),
                                          DORVAS_FIELD(age),
                                          DORVAS_FIELD(gender),
                                          DORVAS_FIELD(qualification_level),
                                          DORVAS_FIELD(om_id),
                                          DORVAS_FIELD(main_site_id),
                                          DORVAS_FIELD(main_site_address),
                                          DORVAS_FIELD(employment_status),
                                          DORVAS_FIELD(employment_type),
                                          DORVAS_FIELD(is_leader),
                                          DORVAS_FIELD(leader_assignment_type),
                                          DORVAS_FIELD(leader_start_date),
                                          DORVAS_FIELD(leader_expiry_date),
                                          DORVAS_FIELD(leader_end_date),
                                          DORVAS_FIELD(is_deputy_leader),
                                          DORVAS_FIELD(deputy_assignment_type),
                                          DORVAS_FIELD(deputy_start_date),
                                          DORVAS_FIELD(deputy_expiry_date),
                                          DORVAS_FIELD(deputy_end_date),
                                          DORVAS_FIELD(work_time_type),
                                          DORVAS_FIELD(weekly_hours),
                                          DORVAS_FIELD(employment_duration_type),
                                          DORVAS_FIELD(employment_expiry_date),
                                          DORVAS_FIELD(job_category),
                                          DORVAS_FIELD(classification_category),
                                          DORVAS_FIELD(employment_start_date),
                                          DORVAS_FIELD(employment_end_date),
                                          DORVAS_FIELD(employment_end_reason),
                                          DORVAS_FIELD(kir_reported_at),
                                          DORVAS_FIELD(kir_ended_at),
                                          DORVAS_FIELD(job_title),
                                          DORVAS_FIELD(raw_data_json),
                                          DORVAS_FIELD(created_at),
                                          DORVAS_FIELD(updated_at)});
  return mapping;
}

template <>
const RowMapping<DataQualityIssue>& row_mapping<DataQualityIssue>() {
  using Row = DataQualityIssue;
  // The owner is spread over two columns that have to be read together: an entity_id of 42 means
  // nothing until entity_type says whether it is a "student" or an "employee". With no foreign key
  // behind the pair, the database does not remove or reject findings whose owner is gone.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "data_quality_issues",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(entity_type),
       DORVAS_FIELD(entity_id), DORVAS_FIELD(check_key), DORVAS_FIELD(severity), DORVAS_FIELD(title),
       DORVAS_FIELD(description), DORVAS_FIELD(field_name), DORVAS_FIELD(raw_value),
       DORVAS_FIELD(normalized_value), DORVAS_FIELD(status), DORVAS_FIELD(created_at)});
  return mapping;
}

template <>
const RowMapping<ExportLog>& row_mapping<ExportLog>() {
  using Row = ExportLog;
  // The project id stands after path here, whereas in the import batch list it directly follows
  // the school year. Each list follows its own struct, so entries should not be copied across in
  // the other table's order.
  static const RowMapping<Row> mapping = make_row_mapping<Row>(
      "export_logs",
      {DORVAS_FIELD(id), DORVAS_FIELD(school_year_workspace_id), DORVAS_FIELD(export_type),
       DORVAS_FIELD(filename), DORVAS_FIELD(path), DORVAS_FIELD(workspace_id), DORVAS_FIELD(created_at)});
  return mapping;
}

#undef DORVAS_FIELD

}  // namespace dorvas
