/*
 * Builds workbooks from rows of cells, imports them as named sources, and gives the outcome back
 * as plain strings. A test derived from the class imports its sources first, then calls
 * regenerate, and only then reads findings or conflict_fields. All of these work on the same fx_
 * database.
 */
#pragma once
// The cross-source reconciliation over real imports: a school year with the generic sources imported from
// fixture workbooks, the reconciliation run on demand, and the findings and conflicts it left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/checks/cross_source_findings.h"
#include "tests/checks/source_fixture.h"
#include "tests/support/values.h"

namespace dorvas::testing {

// A KIR-STAT row: education id, birth date, gender, SNI, individual work schedule, mother's name.
inline std::vector<Value> kirstat_row(const std::string& id, Value birth_date, Value gender = Value(),
                                      Value sni = Value(), Value individual = Value(),
                                      Value mother = Value()) {
  // Cells are positional and must match the order of kirstat_header(). Arguments left out become
  // empty values, and the fixed ones are the same for every student, so they never differ between
  // rows.
  return {id,
          std::string("Tanuló"),
          mother,
          birth_date,
          gender,
          std::string("5"),
          std::string("001"),
          sni,
          Value(),
          individual,
          Value()};
}

inline std::vector<Value> kreta_row(const std::string& id, const std::string& name, Value mother = Value(),
                                    Value birth = Value()) {
  return {id, name, std::string("5.a"), std::string("Igen"), mother, Value(), birth};
}

// GoogleTest creates a new object for each test, so imports and the file counter start afresh
// every time.
class SourceDiscrepancyTest : public ::testing::Test {
 protected:
  void import_kirstat(const std::vector<std::vector<Value>>& rows, Merge merge = Merge::no) {
    SheetRows sheet = {testing::kirstat_header()};
    // The header has to be the first row of the sheet, with the data rows after it.
    sheet.insert(sheet.end(), rows.begin(), rows.end());
    // The counter is raised before use and shared by all the import methods: a KIR-STAT import
    // followed by a Kréta one gives kirstat1.xlsx and kreta2.xlsx, and a repeated import never
    // reuses a file name.
    fx_.import(fx_.workbook("kirstat" + std::to_string(++files_) + ".xlsx", "KirStat", sheet), "kirstat_full",
               merge);
  }
  void import_kreta(const std::vector<std::vector<Value>>& rows, Merge merge = Merge::no) {
    SheetRows sheet = {testing::kreta_students_header()};
    sheet.insert(sheet.end(), rows.begin(), rows.end());
    fx_.import(fx_.workbook("kreta" + std::to_string(++files_) + ".xlsx", "Tanulók", sheet), "kreta_students",
               merge);
  }
  void import_guardians(const std::vector<std::vector<Value>>& rows) {
    SheetRows sheet = {testing::guardian_header()};
    sheet.insert(sheet.end(), rows.begin(), rows.end());
    fx_.import(fx_.workbook("szulok" + std::to_string(++files_) + ".xlsx", "Szülők", sheet),
               "guardian_contacts");
  }
  void import_kreta_employees(const std::vector<std::vector<Value>>& rows) {
    SheetRows sheet = {testing::kreta_employees_header()};
    sheet.insert(sheet.end(), rows.begin(), rows.end());
    fx_.import(fx_.workbook("alk" + std::to_string(++files_) + ".xlsx", "Alkalmazottak", sheet),
               "kreta_employees");
  }

  void regenerate() {
    // Uses a short-lived session of its own and commits, so the results outlast it.
    Session s = fx_.session();
    generate_source_discrepancy_issues(s, Commit::yes);
  }

  // "check_key entity_type/entity_id field raw" of every finding, in id order.
  std::vector<std::string> findings() const {
    std::vector<std::string> out;
    for (const Row& row : fx_.rows("SELECT check_key, entity_type, entity_id, field_name, raw_value FROM "
                                   "data_quality_issues ORDER BY id")) {
      out.push_back(text_or_null(row.at(0)) + " " + text_or_null(row.at(1)) + "/" + text_or_null(row.at(2)) +
                    " " + text_or_null(row.at(3)) + " " + text_or_null(row.at(4)));
    }
    return out;
  }

  // One entry per conflict row, oldest first, so a field in conflict for two people appears twice.
  std::vector<std::string> conflict_fields() const {
    std::vector<std::string> out;
    for (const Row& row : fx_.rows("SELECT field_name FROM field_conflicts ORDER BY id"))
      out.push_back(text_or_null(row.at(0)));
    return out;
  }

  SourceFixture fx_;
  int files_ = 0;
};

}  // namespace dorvas::testing
