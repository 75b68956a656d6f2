/*
 * Saves the editing settings of a timetable, its period range and validity dates, and reads them
 * back from the committed settings. What the save returns and what it stores are both compared
 * with one joined text, so a value corrected in only one of the two places fails. One test saves
 * with an active project, the other without one, which decides the keys the values go under.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

class EditingSettingsTest : public TimetableProjectTest {
 protected:
  // The four stored values under the project's keys (none: the global ones), "?" for a missing one.
  std::string stored(std::optional<std::int64_t> project) const {
    std::string out;
    for (const std::string_view key :
         {timetable_settings::FIRST_PERIOD, timetable_settings::LAST_PERIOD,
          timetable_settings::VALIDITY_START, timetable_settings::VALIDITY_END}) {
      const std::string full = project ? workspace_setting_key(*project, key) : std::string(key);
      out += (out.empty() ? "" : "|") + committed_setting(full).value_or("?");
    }
    return out;
  }
};

TEST_F(EditingSettingsTest, PeriodsAreHeldInRangeAndEmptyDatesTakeTheDefaults) {
  struct Case {
    EditingSettings sent;
    std::string stored;  // first|last|start|end
  };
  const std::string defaults = std::string(DEFAULT_VALIDITY_START) + "|" + std::string(DEFAULT_VALIDITY_END);
  // Periods are held between 0 and 12, and the last is never below the first: -2 and 20 become 0
  // and 12, 9 and 4 become 9 and 9, and 15 and 3 become 12 and 12. Dates lose the blanks around
  // them, so one made only of blanks counts as empty.
  const Case cases[] = {
      {{3, 6, " 2026.09.02 ", "2027.06.10\t"}, "3|6|2026.09.02|2027.06.10"},
      {{-2, 20, "", "  "}, "0|12|" + defaults},
      {{9, 4, "", ""}, "9|9|" + defaults},
      {{15, 3, "", ""}, "12|12|" + defaults},
  };
  std::int64_t project = 0;
  {
    Session s = session();
    // Creating the project also makes it the active one, which is how the save below, given no
    // project, finds its keys.
    project = create_workspace(s, "Beállítások", "manual_empty").id;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Session s = session();
    const EditingSettings saved = save_editing_settings(s, c.sent);
    EXPECT_FALSE(s.in_transaction());
    EXPECT_EQ(std::to_string(saved.first_period) + "|" + std::to_string(saved.last_period) + "|" +
                  saved.validity_start + "|" + saved.validity_end,
              c.stored);
    EXPECT_EQ(stored(project), c.stored);
  }
}

TEST_F(EditingSettingsTest, WithoutAnActiveProjectTheGlobalSettingsAreSaved) {
  Session s = session();
  save_editing_settings(s, {2, 7, "2026.09.03", "2027.06.11"});
  EXPECT_EQ(stored(std::nullopt), "2|7|2026.09.03|2027.06.11");
}

}  // namespace
}  // namespace dorvas
