/*
 * Checks that a project exported to an archive comes back whole through the general import call:
 * same cards, same placements, same number of conflicts. A small school is built, its conflicts
 * are regenerated and committed, and the archive is written once. Every round then imports that
 * one file into a fresh project and compares the committed rows there with the source.
 */
#include "app/services/timetable/imports/timetable_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/importers/timetable_import_recognition.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

class ArchiveDispatchTest : public testing::TimetableProjectTest {
 protected:
  std::int64_t count_in(std::string_view table, std::int64_t project) const {
    // A table name cannot be bound as a parameter, so it is joined into the text.
    return committed_int("SELECT COUNT(*) FROM " + std::string(table) + " WHERE workspace_id = ?", {project});
  }

  testing::TempDir dir_;
};

TEST_F(ArchiveDispatchTest, AnArchiveGoesToTheArchiveImportAndItsConflictsAreRegenerated) {
  testing::TimetableFixture school;
  std::filesystem::path path;
  {
    Session s = session();
    school = testing::build_timetable_fixture(s, year_, "Minta órarend", testing::SMALL_SCHOOL);
    // Leaves the commit to the next line, which stores the school and its conflicts together.
    regenerate_timetable_conflicts(s, school.project_id, Commit::no);
    s.commit();
    path = export_dorvas_timetable(s, dir_.path() / "minta", school.project_id);
  }
  const std::int64_t conflicts = count_in("timetable_conflicts", school.project_id);
  // Without at least one conflict in the source, the last comparison would hold even if the import
  // regenerated none.
  ASSERT_GT(conflicts, 0);

  // The first round names the kind and the second leaves it out, so the importer has to recognise
  // the archive itself; both must give the same batch.
  const std::vector<std::optional<std::string_view>> kinds = {timetable_import_kinds::EXISTING_TIMETABLE,
                                                              std::nullopt};
  int round = 0;
  for (const std::optional<std::string_view>& kind : kinds) {
    const std::string label = kind ? std::string(*kind) : "recognised";
    Session s = session();
    const std::int64_t project =
        create_workspace(s, "Visszatöltve " + std::to_string(++round), "manual_empty").id;
    const TimetableImportResult result =
        import_timetable_file(s, path, kind, project, std::nullopt, "replace", Commit::yes);
    EXPECT_EQ(result.batch.export_type, "existing_timetable") << label;
    EXPECT_EQ(result.batch.status, "Importálva") << label;
    EXPECT_EQ(result.batch.workspace_id, project) << label;
    EXPECT_EQ(count_in("timetable_lesson_cards", project), static_cast<std::int64_t>(school.card_ids.size()))
        << label;
    EXPECT_EQ(count_in("timetable_placements", project), school.placement_count) << label;
    EXPECT_EQ(count_in("timetable_conflicts", project), conflicts) << label;
  }
}

}  // namespace
}  // namespace dorvas
