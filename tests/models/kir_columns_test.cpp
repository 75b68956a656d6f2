/*
 * Checks the column tables of the two KIR exports, student and employee, and the facts derived
 * from them: required and discriminator fields, value kinds, labels and list columns. Sizes are
 * pinned for whole tables and contents mostly by samples, so adding a column means updating the
 * counts here. Several numbers depend on each other, such as the label count, which follows from
 * both maps and the fields they share.
 */
#include "app/models/kir_columns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/core/config.h"

namespace dorvas {
namespace {

// Accepts any range whose elements can construct a std::string, so the tests need not depend on
// the container type that the tables use.
template <class Range>
std::vector<std::string> strings(const Range& range) {
  return std::vector<std::string>(std::begin(range), std::end(range));
}

TEST(KirColumns, RequiredAndDiscriminatorFieldsFollowTheMaps) {
  EXPECT_EQ(STUDENT_COLUMN_MAP.size(), 31u);
  EXPECT_EQ(EMPLOYEE_COLUMN_MAP.size(), 33u);
  EXPECT_EQ(strings(required_fields(KirKind::student)),
            (std::vector<std::string>{"education_id", "full_name", "mother_name", "birth_date", "gender",
                                      "is_sni", "om_id", "administrative_site_id", "relationship_status"}));
  EXPECT_EQ(strings(required_fields(KirKind::employee)),
            (std::vector<std::string>{"education_id", "full_name", "mother_name", "birth_date", "gender",
                                      "qualification_level", "om_id", "main_site_id", "employment_status",
                                      "work_time_type", "job_title"}));
  // The discriminators are fields required for one kind and missing from the other kind's required
  // list. A field that both lists require, such as gender, could not tell the exports apart.
  EXPECT_EQ(strings(type_discriminator_fields(KirKind::student)),
            (std::vector<std::string>{"is_sni", "administrative_site_id"}));
  EXPECT_EQ(strings(type_discriminator_fields(KirKind::employee)),
            (std::vector<std::string>{"qualification_level", "main_site_id", "work_time_type", "job_title"}));
}

TEST(KirColumns, ValueKindSetsCoverBothMaps) {
  EXPECT_EQ(DATE_FIELDS.size(), 20u);
  for (const char* field : {"birth_date", "relationship_pause_end", "hh_hhh_end_date", "leader_expiry_date",
                            "employment_expiry_date", "kir_reported_at", "kir_ended_at"}) {
    EXPECT_TRUE(is_date_field(field)) << field;
  }
  // Compared as sets, so the order of BOOL_FIELDS is free; a duplicate would also go unnoticed
  // here.
  EXPECT_EQ((std::set<std::string>(BOOL_FIELDS.begin(), BOOL_FIELDS.end())),
            (std::set<std::string>{"is_sni", "is_btmn", "is_leader", "guest_student", "is_deputy_leader",
                                   "temporary_relationship", "individual_work_schedule"}));
  EXPECT_EQ(strings(NUMBER_FIELDS), (std::vector<std::string>{"weekly_hours"}));
  EXPECT_FALSE(is_date_field("education_id"));
  EXPECT_FALSE(is_bool_field("weekly_hours"));
  EXPECT_TRUE(is_number_field("weekly_hours"));
}

TEST(KirColumns, SharedFieldsCarryTheSameHeaderInBothMaps) {
  for (const char* field : {"education_id", "full_name", "mother_name", "birth_date", "gender", "om_id",
                            "kir_reported_at", "kir_ended_at"}) {
    EXPECT_EQ(field_label(KirKind::student, field), field_label(KirKind::employee, field)) << field;
  }
  // Eight fields occur in both maps and are counted once: 31 + 33 - 8 = 56. This works only while
  // the shared fields carry the same header, which the loop above checks.
  EXPECT_EQ(FIELD_LABELS.size(), 31u + 33u - 8u);
  EXPECT_EQ(find_field_label("relationship_start_date"), "Jogviszony kezdete");
  EXPECT_EQ(find_field_label("employment_start_date"), "Jogviszony kezdete");
  EXPECT_EQ(find_field_label("service_site_id"), "Szolgáltatási-igénybevételi hely azonosítója");
  EXPECT_EQ(find_field_label("service_site_name"), "Szolgáltatás-igénybevételi hely");
  // An unknown field gives no value here, whereas field_label() below falls back to the field name
  // itself.
  EXPECT_EQ(find_field_label("age"), std::nullopt);
  EXPECT_EQ(field_label(KirKind::student, "job_title"), "job_title");  // not in the student map
  EXPECT_EQ(field_label(KirKind::employee, "job_title"), "Munkakör megnevezése");
}

TEST(KirColumns, KindsHaveTheConfiguredKeysAndLabels) {
  for (const ExportType& type : EXPORT_TYPES) {
    // Key to kind and back must return the same key, which ties the configured export types to the
    // enum in both directions.
    const auto kind = parse_kind_key(type.key);
    ASSERT_TRUE(kind.has_value()) << type.key;
    EXPECT_EQ(kind_key(*kind), type.key);
    EXPECT_EQ(kind_label(*kind), type.label);
  }
  EXPECT_EQ(parse_kind_key("Student"), std::nullopt);
  EXPECT_EQ(EXPORT_COLUMN_MAPS[0].kind, KirKind::student);
  EXPECT_EQ(EXPORT_COLUMN_MAPS[1].columns.size(), 33u);
}

// Probes both sides of the boundary between default and optional columns. Indexes are zero-based:
// student columns 0 to 10 are defaults and 11 to 17 optional, employee columns 0 to 15 defaults
// and 16 to 18 optional. The "age" column has no export header label.
TEST(KirColumns, ListColumnsAreTheDefaultsThenTheOptionalOnes) {
  ASSERT_EQ(STUDENT_LIST_COLUMNS.size(), 18u);
  ASSERT_EQ(EMPLOYEE_LIST_COLUMNS.size(), 19u);
  EXPECT_EQ(STUDENT_LIST_COLUMNS[4].field, "age");
  EXPECT_EQ(STUDENT_LIST_COLUMNS[8].title, "SNI");
  EXPECT_TRUE(STUDENT_LIST_COLUMNS[10].shown_by_default);
  EXPECT_EQ(STUDENT_LIST_COLUMNS[11].field, "individual_work_schedule");
  EXPECT_FALSE(STUDENT_LIST_COLUMNS[11].shown_by_default);
  EXPECT_EQ(STUDENT_LIST_COLUMNS[17].title, "KIR bejelentés dátuma");
  EXPECT_TRUE(EMPLOYEE_LIST_COLUMNS[15].shown_by_default);
  EXPECT_EQ(EMPLOYEE_LIST_COLUMNS[15].field, "employment_expiry_date");
  EXPECT_EQ(EMPLOYEE_LIST_COLUMNS[16].field, "weekly_hours");
  EXPECT_FALSE(EMPLOYEE_LIST_COLUMNS[18].shown_by_default);
  EXPECT_EQ(EMPLOYEE_LIST_COLUMNS[18].title, "Vezetőhelyettesi beosztás");
}

}  // namespace
}  // namespace dorvas
