#pragma once
// Row structs of the registry tables (one per table, members named and ordered as the columns).
// Settings, credentials, school years, sites, projects, import batches, the person registry, findings
// and export records.
// Member types, nullability and the meaning of initial values: see row_mapping.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/value.h"
#include "app/models/row_mapping.h"

namespace dorvas {

// `app_settings`: one named text setting; the primary key is `key`.
struct AppSetting {
  std::string key;
  std::optional<std::string> value;
  DateTime updated_at;

  bool operator==(const AppSetting&) const = default;
};
template <>
const RowMapping<AppSetting>& row_mapping<AppSetting>();

// `application_authentication`: the single row (id 1) holding the application password hash. The hash never
// leaves the server.
struct ApplicationAuthentication {
  std::int64_t id = 1;
  std::optional<std::string> password_hash;
  std::optional<std::string> algorithm;
  std::optional<std::int64_t> hash_version;
  std::optional<DateTime> password_configured_at;
  std::optional<DateTime> password_updated_at;
  std::string installation_id;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const ApplicationAuthentication&) const = default;
};
template <>
const RowMapping<ApplicationAuthentication>& row_mapping<ApplicationAuthentication>();

// `password_reset_requests`: one password-reset request through support; the primary key is `request_id`.
struct PasswordResetRequest {
  std::string request_id;
  std::string installation_id;
  std::string request_nonce;
  DateTime created_at;
  std::string app_version;
  std::string status = "pending";
  std::optional<DateTime> invalidated_at;
  std::optional<DateTime> authorized_at;
  std::optional<DateTime> used_at;

  bool operator==(const PasswordResetRequest&) const = default;
};
template <>
const RowMapping<PasswordResetRequest>& row_mapping<PasswordResetRequest>();

// `school_year_workspaces`: one school year; every school-data row belongs to one.
struct SchoolYearWorkspace {
  std::int64_t id = 0;
  std::string institution_name;
  std::string school_year;
  bool ktan_import_completed = false;
  bool kped_import_completed = false;
  bool setup_completed = false;
  DateTime created_at;
  DateTime last_opened_at;

  bool operator==(const SchoolYearWorkspace&) const = default;
};
template <>
const RowMapping<SchoolYearWorkspace>& row_mapping<SchoolYearWorkspace>();

// `institution_sites`: one site of the institution within a school year (at most one active headquarters per
// year).
struct InstitutionSite {
  std::int64_t id = 0;
  std::int64_t school_year_workspace_id = 0;
  std::string site_code;
  std::string normalized_code;
  std::optional<std::string> short_name;
  std::optional<std::string> official_name;
  std::string site_type = "other";
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> address_line;
  bool is_headquarters = false;
  bool is_active = true;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const InstitutionSite&) const = default;
};
template <>
const RowMapping<InstitutionSite>& row_mapping<InstitutionSite>();

// `timetable_workspaces`: one timetable project of a school year, its name unique within the year.
struct TimetableWorkspace {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::string name;
  std::optional<std::string> school_year;
  std::string creation_mode = "manual_empty";
  std::string status = "ready";
  std::optional<std::string> pending_return_route;
  std::string pending_missing_sources_json = "[]";
  std::optional<DateTime> source_initialized_at;
  std::optional<std::string> source_version;
  bool legacy_reimport_required = false;
  DateTime created_at;
  DateTime updated_at;
  DateTime last_opened_at;

  bool operator==(const TimetableWorkspace&) const = default;
};
template <>
const RowMapping<TimetableWorkspace>& row_mapping<TimetableWorkspace>();

// `import_batches`: one import run of one file.
struct ImportBatch {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> workspace_id;
  std::string export_type;
  std::string filename;
  std::optional<std::string> original_path;
  std::string stored_path;
  std::int64_t file_size = 0;
  std::string sheet_names_json = "[]";
  std::string columns_json = "[]";
  std::int64_t row_count = 0;
  std::int64_t imported_count = 0;
  std::int64_t skipped_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t error_count = 0;
  std::string status = "Feldolgozás alatt";
  DateTime created_at;

  bool operator==(const ImportBatch&) const = default;
};
template <>
const RowMapping<ImportBatch>& row_mapping<ImportBatch>();

// `students`: one pupil of the school year, with the fields of the KIR student export.
struct Student {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> import_batch_id;
  std::optional<std::string> education_id;
  std::optional<std::string> full_name;
  std::optional<std::string> mother_name;
  std::optional<Date> birth_date;
  std::optional<std::int64_t> age;
  std::optional<std::string> gender;
  bool is_sni = false;
  bool is_btmn = false;
  std::optional<std::string> om_id;
  std::optional<std::string> administrative_site_id;
  std::optional<std::string> administrative_site_address;
  std::optional<std::string> relationship_status;
  std::optional<std::string> relationship_end_reason;
  std::optional<std::string> relationship_type;
  std::optional<Date> relationship_start_date;
  std::optional<Date> relationship_end_date;
  std::optional<Date> relationship_pause_start;
  std::optional<Date> relationship_pause_end;
  bool individual_work_schedule = false;
  bool guest_student = false;
  bool temporary_relationship = false;
  std::optional<std::string> service_type;
  std::optional<std::string> service_site_id;
  std::optional<std::string> service_site_name;
  std::optional<std::string> service_site_address;
  std::optional<Date> service_start_date;
  std::optional<Date> service_end_date;
  std::optional<std::string> acquired_qualification_level;
  std::optional<Date> kir_reported_at;
  std::optional<Date> kir_ended_at;
  std::optional<Date> hh_hhh_start_date;
  std::optional<Date> hh_hhh_end_date;
  std::string raw_data_json = "{}";
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const Student&) const = default;
};
template <>
const RowMapping<Student>& row_mapping<Student>();

// `employees`: one staff member of the school year, with the fields of the KIR employee export.
struct Employee {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::optional<std::int64_t> import_batch_id;
  std::optional<std::string> education_id;
  std::optional<std::string> full_name;
  std::optional<std::string> mother_name;
  std::optional<Date> birth_date;
  std::optional<std::int64_t> age;
  std::optional<std::string> gender;
  std::optional<std::string> qualification_level;
  std::optional<std::string> om_id;
  std::optional<std::string> main_site_id;
  std::optional<std::string> main_site_address;
  std::optional<std::string> employment_status;
  std::optional<std::string> employment_type;
  bool is_leader = false;
  std::optional<std::string> leader_assignment_type;
  std::optional<Date> leader_start_date;
  std::optional<Date> leader_expiry_date;
  std::optional<Date> leader_end_date;
  bool is_deputy_leader = false;
  std::optional<std::string> deputy_assignment_type;
  std::optional<Date> deputy_start_date;
  std::optional<Date> deputy_expiry_date;
  std::optional<Date> deputy_end_date;
  std::optional<std::string> work_time_type;
  std::optional<double> weekly_hours;
  std::optional<std::string> employment_duration_type;
  std::optional<Date> employment_expiry_date;
  std::optional<std::string> job_category;
  std::optional<std::string> classification_category;
  std::optional<Date> employment_start_date;
  std::optional<Date> employment_end_date;
  std::optional<std::string> employment_end_reason;
  std::optional<Date> kir_reported_at;
  std::optional<Date> kir_ended_at;
  std::optional<std::string> job_title;
  std::string raw_data_json = "{}";
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const Employee&) const = default;
};
template <>
const RowMapping<Employee>& row_mapping<Employee>();

// The `entity_type` of a student's and of an employee's findings, field values, conflicts and source links;
// also the source keys of the two KIR exports.
inline constexpr std::string_view kStudent = "student";
inline constexpr std::string_view kEmployee = "employee";

// `data_quality_issues`: one finding; its owner (`entity_type`, `entity_id`) has no foreign key.
struct DataQualityIssue {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string check_key;
  std::string severity;
  std::string title;
  std::string description;
  std::optional<std::string> field_name;
  std::optional<std::string> raw_value;
  std::optional<std::string> normalized_value;
  std::string status = "Hiba";
  DateTime created_at;

  bool operator==(const DataQualityIssue&) const = default;
};
template <>
const RowMapping<DataQualityIssue>& row_mapping<DataQualityIssue>();

// `export_logs`: one written export file.
struct ExportLog {
  std::int64_t id = 0;
  std::optional<std::int64_t> school_year_workspace_id;
  std::string export_type;
  std::string filename;
  std::string path;
  std::optional<std::int64_t> workspace_id;
  DateTime created_at;

  bool operator==(const ExportLog&) const = default;
};
template <>
const RowMapping<ExportLog>& row_mapping<ExportLog>();

}  // namespace dorvas
