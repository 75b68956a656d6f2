// The registry shipped among the static files is sound: what it names exists, so the assistant never
// fails on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/core/config.h"
#include "app/statistics/kirstat_pdf_fields.h"
#include "app/statistics/kirstat_pdf_registry.h"
#include "tests/support/kirstat_pdf_fixture.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;

// Follows the references in the registry from template to pages to tables, and from field mapping
// to label, value key and cell. Most checks are EXPECT, so one run reports several broken
// references together.
TEST(ShippedKirstatRegistry, NamesOnlyDefinedTablesRowsColumnsPagesAndValues) {
  const Json registry = testing::shipped_kirstat_registry();
  ASSERT_TRUE(registry["templates"].is_array());
  ASSERT_FALSE(registry["templates"].empty());
  // An empty id asks for the active template, but an active id that matches nothing falls back to
  // the first template. Comparing the ids exposes such a dangling active id.
  const Json form_template = choose_kirstat_pdf_template(registry, "");
  EXPECT_EQ(form_template["id"], registry["active_template_id"]) << "the active template exists";
  const int page_count = form_template["page_count"];
  const Json& geometries = registry["table_geometries"];

  for (const Json& page : form_template["mapped_pages"]) {
    EXPECT_GE(page["page_number"].get<int>(), 1);
    EXPECT_LE(page["page_number"].get<int>(), page_count);
    for (const Json& table : page["table_codes"]) EXPECT_TRUE(geometries.contains(table)) << table;
  }
  // Equal sizes together with the id lookup below reveal a label without a mapping as well as a
  // mapping without a label, provided the mapping ids are distinct.
  ASSERT_EQ(registry["field_mappings"].size(), kirstat_pdf::FIELD_LABELS.size());
  for (const Json& mapping : registry["field_mappings"]) {
    SCOPED_TRACE(mapping["id"].get<std::string>());
    EXPECT_TRUE(std::any_of(kirstat_pdf::FIELD_LABELS.begin(), kirstat_pdf::FIELD_LABELS.end(),
                            [&](const auto& label) { return label.first == mapping["id"]; }));
    EXPECT_TRUE(std::any_of(kirstat_value_keys().begin(), kirstat_value_keys().end(),
                            [&](const KirstatValueKey& key) { return key.key == mapping["value_key"]; }));
    EXPECT_GE(mapping["page_number"].get<int>(), 1);
    EXPECT_LE(mapping["page_number"].get<int>(), page_count);
    // This must be an ASSERT: a const Json may not be indexed with an absent key, and the next
    // line does exactly that lookup.
    ASSERT_TRUE(geometries.contains(mapping["table_code"]));
    const Json& geometry = geometries[mapping["table_code"].get<std::string>()];
    EXPECT_TRUE(geometry["columns"].contains(mapping["column_id"]));
    const std::string row = mapping["row_id"];
    // The row id institution_type is a placeholder resolved from a setting, so it is checked
    // through the lookup below; other row ids must exist literally.
    if (row != "institution_type") {
      EXPECT_TRUE(geometry["rows"].contains(row));
      continue;
    }
    // Every institution type the settings offer, and none, lands on a defined row.
    for (const std::string_view type : INSTITUTION_TYPES) {
      EXPECT_TRUE(geometry["rows"].contains(kirstat_institution_row(geometry, kirstat_pdf_key(type))))
          << type;
      // The row check alone is not enough, since an unmapped type falls back to a default row that
      // exists. This demands an entry of its own for the type.
      EXPECT_TRUE(geometry["institution_row_map"].contains(kirstat_pdf_key(type))) << type;
    }
    EXPECT_EQ(kirstat_institution_row(geometry, ""), "s02");
  }
  // Every cell lies on the page.
  for (const auto& [code, geometry] : geometries.items()) {
    // A cell is a row band crossed with a column band, so checking the bottom edge of each row and
    // the right edge of each column covers all their combinations.
    for (const auto& [id, row] : geometry["rows"].items()) {
      EXPECT_LE(row["y"].get<double>() + row["height"].get<double>(), geometry["page_height"].get<double>())
          << id;
    }
    for (const auto& [id, column] : geometry["columns"].items()) {
      EXPECT_LE(column["x"].get<double>() + column["width"].get<double>(),
                geometry["page_width"].get<double>())
          << id;
    }
  }
}

}  // namespace
}  // namespace dorvas
