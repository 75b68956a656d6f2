// Settings, credentials, school years, institution sites, timetable projects, import batches, the person
// registry, findings and export records: the first eleven tables in creation order.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/table_builder.h"

namespace dorvas::schema_detail {

namespace {

// A key/value table with the text key as its primary key and no `id`. The value is nullable, so a
// key can be present without a value.
TableDef app_settings() {
  TableBuilder t("app_settings", "AppSetting");
  // SQLite accepts NULL in a primary key that is not INTEGER, so a text key has to be declared NOT
  // NULL explicitly.
  t.varchar("key").not_null();
  t.text("value");
  t.updated_at();  // refreshed on every change, like every updated_at
  t.primary_key({"key"});
  // build() can be called only on an rvalue, so the builder is given up here and every column must
  // be declared before this line.
  return std::move(t).build();
}

// The password columns are nullable, so the row can exist with its installation_id before a
// password has been set.
TableDef application_authentication() {
  TableBuilder t("application_authentication", "ApplicationAuthentication");
  // The explicit std::int64_t is needed: a plain 1 converts equally well to bool, std::int64_t and
  // double, and the default_to call would be ambiguous.
  t.id().default_to(std::int64_t{1});  // the single row
  t.text("password_hash");
  t.varchar("algorithm", 32);
  t.integer("hash_version");
  t.datetime("password_configured_at");
  t.datetime("password_updated_at");
  t.varchar("installation_id", 64).not_null().unique_index();
  t.created_at();
  t.updated_at();
  return std::move(t).build();
}

TableDef password_reset_requests() {
  TableBuilder t("password_reset_requests", "PasswordResetRequest");
  t.varchar("request_id", 64).not_null();
  // A plain index, unlike the unique one in application_authentication, so one installation can
  // have several requests.
  t.varchar("installation_id", 64).not_null().indexed();
  t.varchar("request_nonce", 64).not_null();
  t.created_at();
  t.varchar("app_version", 32).not_null();
  t.varchar("status", 16).not_null().default_to("pending").indexed();
  // This and the next two times are nullable and have no default; each stays NULL until something
  // writes it.
  t.datetime("invalidated_at");
  t.datetime("authorized_at");
  t.datetime("used_at");
  t.primary_key({"request_id"});
  // Serves a search for one status ordered or limited by time, for example the oldest pending
  // requests; created_at has no index of its own here.
  t.index("ix_password_reset_requests_status_created", {"status", "created_at"});
  return std::move(t).build();
}

TableDef school_year_workspaces() {
  TableBuilder t("school_year_workspaces", "SchoolYearWorkspace");
  t.id();
  t.varchar("institution_name", 255).not_null();
  // The length is part of the declared type only; SQLite itself neither cuts nor rejects longer
  // text.
  t.varchar("school_year", 9).not_null().indexed();
  t.boolean("ktan_import_completed").not_null().default_to(false);
  t.boolean("kped_import_completed").not_null().default_to(false);
  t.boolean("setup_completed").not_null().default_to(false).indexed();
  t.created_at().indexed();
  // Set at insert but, unlike an updated_at column, not refreshed by later changes, so code that
  // opens the school year has to write it.
  t.datetime("last_opened_at").not_null().default_now().indexed();
  // One row per school year whatever the institution name: a second row for the same year is
  // rejected.
  t.unique("uq_school_year_workspace_school_year", {"school_year"});
  return std::move(t).build();
}

TableDef institution_sites() {
  TableBuilder t("institution_sites", "InstitutionSite");
  t.id();
  // Tightens the column, which is nullable by default. SQLite treats NULLs as distinct in unique
  // indexes, so without NOT NULL the two uniqueness rules below would not hold for rows lacking a
  // school year.
  t.school_year_column().not_null();
  t.varchar("site_code", 64).not_null();
  t.varchar("normalized_code", 64).not_null();
  t.varchar("short_name", 160);
  t.varchar("official_name", 255);
  t.varchar("site_type", 32).not_null().default_to("other").indexed();
  t.varchar("postal_code", 24);
  t.varchar("city", 160);
  t.varchar("address_line", 255);
  t.boolean("is_headquarters").not_null().default_to(false).indexed();
  t.boolean("is_active").not_null().default_to(true).indexed();
  t.created_at();
  t.updated_at();
  // Compares the normalized code, not site_code: two spellings that normalize to the same code
  // collide within a school year, while another year may use that code again.
  t.unique("uq_institution_site_workspace_code", {"school_year_workspace_id", "normalized_code"});
  // Rejects only the pair headquarters = 1, active = 0; the other three combinations pass. To
  // deactivate the headquarters, clear is_headquarters in the same update or before it.
  t.check("ck_institution_site_headquarters_active", "is_headquarters = 0 OR is_active = 1");
  // A partial index: only rows with is_headquarters = 1 enter it, so a school year has at most one
  // headquarters and may have none. When moving the flag from site A to site B, clear A first,
  // because SQLite checks uniqueness as rows are written, not at commit.
  t.unique_index("uq_institution_site_single_headquarters", {"school_year_workspace_id"},
                 "is_headquarters = 1");
  t.index("ix_institution_sites_workspace_active", {"school_year_workspace_id", "is_active"});
  return std::move(t).build();
}

TableDef timetable_workspaces() {
  TableBuilder t("timetable_workspaces", "TimetableWorkspace");
  t.id();
  // Stays nullable here, so a project can exist without a school year workspace and carry only the
  // school_year text below.
  t.school_year_column();
  t.varchar("name", 120).not_null().indexed();
  t.varchar("school_year", 32).indexed();
  t.varchar("creation_mode", 32).not_null().default_to("manual_empty").indexed();
  t.varchar("status", 32).not_null().default_to("ready").indexed();
  t.varchar("pending_return_route", 255);
  t.text("pending_missing_sources_json").not_null().default_empty_list();
  t.datetime("source_initialized_at");
  t.varchar("source_version", 64);
  t.boolean("legacy_reimport_required").not_null().default_to(false).indexed();
  t.created_at().indexed();
  t.updated_at();
  t.datetime("last_opened_at").not_null().default_now().indexed();
  // Project names are unique per school_year text and, by the next rule, per school year
  // workspace. Both leading columns are nullable and NULLs count as distinct, so two projects with
  // neither set may share a name.
  t.unique("uq_timetable_workspace_school_year_name", {"school_year", "name"});
  t.unique("uq_timetable_workspace_academic_name", {"school_year_workspace_id", "name"});
  return std::move(t).build();
}

TableDef import_batches() {
  TableBuilder t("import_batches", "ImportBatch");
  t.id();
  t.school_year_column();
  t.project_column();
  t.varchar("export_type").not_null().indexed();
  t.varchar("filename").not_null();
  t.text("original_path");
  t.text("stored_path").not_null();
  // The size and the counters are NOT NULL and start at 0, so a batch can be inserted before its
  // rows are counted and sums need no NULL handling.
  t.integer("file_size").not_null().default_to(std::int64_t{0});
  t.text("sheet_names_json").not_null().default_empty_list();
  t.text("columns_json").not_null().default_empty_list();
  t.integer("row_count").not_null().default_to(std::int64_t{0});
  t.integer("imported_count").not_null().default_to(std::int64_t{0});
  t.integer("skipped_count").not_null().default_to(std::int64_t{0});
  t.integer("warning_count").not_null().default_to(std::int64_t{0});
  t.integer("error_count").not_null().default_to(std::int64_t{0});
  // Hungarian for "being processed". The text is stored as data, so changing it here leaves
  // existing rows with the old wording.
  t.varchar("status").not_null().default_to("Feldolgozás alatt");
  t.created_at().indexed();
  // Usable for the school year alone, for year and project, or for all three columns, but not for
  // export_type alone, which has its own index.
  t.index("ix_import_batches_project_source", {"school_year_workspace_id", "workspace_id", "export_type"});
  return std::move(t).build();
}

TableDef students() {
  TableBuilder t("students", "Student");
  t.id();
  t.school_year_column();
  // Nullable, so a student need not come from an import. With foreign keys enforced, NO ACTION
  // blocks deleting a batch while students still refer to it.
  t.integer("import_batch_id").references("import_batches");
  // Indexed but not unique, so the same id can appear in several rows, for instance once per
  // school year.
  t.varchar("education_id").indexed();
  t.varchar("full_name").indexed();
  t.varchar("mother_name");
  t.date("birth_date");
  // Stored beside birth_date; nothing in the schema keeps the two in step.
  t.integer("age");
  t.varchar("gender");
  // The flags are NOT NULL with a false default, so "not given" cannot be told from "no", unlike
  // the nullable text and date columns.
  t.boolean("is_sni").not_null().default_to(false);
  t.boolean("is_btmn").not_null().default_to(false);
  t.varchar("om_id");
  t.varchar("administrative_site_id");
  t.text("administrative_site_address");
  t.varchar("relationship_status").indexed();
  t.varchar("relationship_end_reason");
  t.varchar("relationship_type");
  t.date("relationship_start_date");
  t.date("relationship_end_date");
  t.date("relationship_pause_start");
  t.date("relationship_pause_end");
  t.boolean("individual_work_schedule").not_null().default_to(false);
  t.boolean("guest_student").not_null().default_to(false);
  t.boolean("temporary_relationship").not_null().default_to(false);
  t.varchar("service_type");
  t.varchar("service_site_id");
  t.varchar("service_site_name");
  t.text("service_site_address");
  t.date("service_start_date");
  t.date("service_end_date");
  t.varchar("acquired_qualification_level");
  t.date("kir_reported_at");
  t.date("kir_ended_at");
  t.date("hh_hhh_start_date");
  t.date("hh_hhh_end_date");
  t.text("raw_data_json").not_null().default_empty_object();
  t.created_at();
  t.updated_at();
  t.index("ix_students_workspace_education", {"school_year_workspace_id", "education_id"});
  return std::move(t).build();
}

TableDef employees() {
  TableBuilder t("employees", "Employee");
  t.id();
  t.school_year_column();
  t.integer("import_batch_id").references("import_batches");
  t.varchar("education_id").indexed();
  t.varchar("full_name").indexed();
  t.varchar("mother_name");
  t.date("birth_date");
  t.integer("age");
  t.varchar("gender");
  t.varchar("qualification_level");
  t.varchar("om_id");
  t.varchar("main_site_id");
  t.text("main_site_address");
  t.varchar("employment_status").indexed();
  t.varchar("employment_type");
  // The leader flag and the deputy flag further down are independent, each with its own type and
  // dates; the schema does not exclude both being set.
  t.boolean("is_leader").not_null().default_to(false);
  t.varchar("leader_assignment_type");
  t.date("leader_start_date");
  t.date("leader_expiry_date");
  t.date("leader_end_date");
  t.boolean("is_deputy_leader").not_null().default_to(false);
  t.varchar("deputy_assignment_type");
  t.date("deputy_start_date");
  t.date("deputy_expiry_date");
  t.date("deputy_end_date");
  t.varchar("work_time_type");
  // Nullable without a default, so unknown hours stay distinct from 0 hours.
  t.floating("weekly_hours");
  t.varchar("employment_duration_type");
  t.date("employment_expiry_date");
  t.varchar("job_category");
  t.varchar("classification_category");
  t.date("employment_start_date");
  t.date("employment_end_date");
  t.varchar("employment_end_reason");
  t.date("kir_reported_at");
  t.date("kir_ended_at");
  t.varchar("job_title");
  t.text("raw_data_json").not_null().default_empty_object();
  t.created_at();
  t.updated_at();
  t.index("ix_employees_workspace_education", {"school_year_workspace_id", "education_id"});
  return std::move(t).build();
}

TableDef data_quality_issues() {
  // The owner (entity_type, entity_id) has no foreign key: findings name students, employees, source rows
  // and timetable rows alike.
  TableBuilder t("data_quality_issues", "DataQualityIssue");
  t.id();
  t.school_year_column();
  t.varchar("entity_type").not_null().indexed();
  // Nullable, so a finding can name a kind of entity without pointing at one row.
  t.integer("entity_id").indexed();
  t.varchar("check_key").not_null().indexed();
  t.varchar("severity").not_null().indexed();
  t.varchar("title").not_null();
  t.text("description").not_null();
  t.varchar("field_name");
  t.text("raw_value");
  t.text("normalized_value");
  // Hungarian for "error"; severity has no default, so the writer must always supply it.
  t.varchar("status").not_null().default_to("Hiba").indexed();
  t.created_at();
  return std::move(t).build();
}

TableDef export_logs() {
  TableBuilder t("export_logs", "ExportLog");
  t.id();
  t.school_year_column();
  t.varchar("export_type").not_null().indexed();
  t.varchar("filename").not_null();
  t.text("path").not_null();
  // Declared after path, not next to the school year column, and the order of these calls is the
  // column order. It is nullable, so an export need not belong to a project.
  t.project_column();
  t.created_at();
  return std::move(t).build();
}

}  // namespace

// Referenced tables come before the tables that refer to them: school years before sites and
// projects, projects before import batches, batches before students and employees. Keep that order
// when adding a table.
std::vector<TableDef> registry_tables() {
  std::vector<TableDef> tables;
  tables.push_back(app_settings());
  tables.push_back(application_authentication());
  tables.push_back(password_reset_requests());
  tables.push_back(school_year_workspaces());
  tables.push_back(institution_sites());
  tables.push_back(timetable_workspaces());
  tables.push_back(import_batches());
  tables.push_back(students());
  tables.push_back(employees());
  tables.push_back(data_quality_issues());
  tables.push_back(export_logs());
  return tables;
}

}  // namespace dorvas::schema_detail
