#pragma once
// The large parts of the timetable pages written as escaped HTML in one pass: the editor grid, the
// unplaced-card panel, the daily and the several-day overview grids, the lesson card table and the print
// sheets. The pages insert them once into the rendered page (kRowsMarker, html_rows.h): a grid of a
// thousand lessons handed to the template renderer value by value costs more than the rest of the page.
//
// Every text and attribute value is escaped (append_escaped_html); the data attributes carry the fixed
// identities the page scripts find cells and cards by (row, cell, projection, card and placement ids,
// bundle counts). Pure functions over what the caller read; any thread.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/timetable/lesson_card_payloads.h"
#include "app/app/timetable/lesson_card_table.h"
#include "app/app/timetable/page_helpers.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/views/daily_overview.h"
#include "app/services/timetable/views/printable_timetable.h"
#include "app/services/timetable/views/weekly_overview.h"

namespace dorvas {

// The teachers' colours of a page as classes: a thousand cards name a few dozen teachers, and the style
// text was the largest part of a card. A class is named after its colour ("tc" and 8 hex digits of a
// digest of the style), so a grid drawn again later names the same colour alike. The page writes
// style_element() into its head (the layout's head_styles); a redraw of the grid takes the head's element
// along (board.js).
class CardColours {
 public:
  // The class of `teacher`'s colour, "" for a teacher without one (_teacher_color_style "").
  const std::string& of(std::string_view teacher);
  // <style id="timetable-colours">.tc…{background-color:…;border-color:…}…</style> of every class asked
  // for: the card's background and border of the teacher's colour style.
  std::string style_element() const;

 private:
  std::map<std::string, std::string> classes_;  // style -> class name
};

// What marks a card besides its own fields.
struct CardMarks {
  const std::set<std::int64_t>* highlight = nullptr;  // highlighted card ids
  const std::set<std::int64_t>* conflict = nullptr;   // cards with a stored real clash
  std::string density = "normal";                     // "normal", "compact" or "detailed"
  // Set: the overviews' lessons and the panel's cards carry their teacher's colour as a class from here;
  // none: as a style attribute of their own.
  CardColours* colours = nullptr;
};

// The editor grid of one view: a table of periods by days.
struct EditorGridHead {
  std::string view;
  std::string view_name;
  std::string week_type;
  std::string valid_on;
};
void write_editor_grid(std::string& out, const std::vector<GridRow>& grid, const EditorGridHead& head,
                       const std::map<std::int64_t, ScheduleTarget>& targets, const CardMarks& marks);

// One group of the unplaced panel; `key` "" for the flat list.
struct UnplacedGroup {
  std::string key;
  std::string title;
  const std::vector<TimetableLessonCard>* cards = nullptr;
};
struct UnplacedPanelData {
  std::vector<UnplacedGroup> groups;
  const std::map<std::int64_t, ScheduleTarget>* targets = nullptr;
  const std::map<std::int64_t, std::string>* bundle_keys = nullptr;
  const std::map<std::int64_t, BundleProjection>* bundles = nullptr;
  // Overview pages: the row keys each card may be dropped on.
  const std::map<std::int64_t, std::vector<std::string>>* compatibility = nullptr;
  std::string empty_text;
  // The cards after this many shown ones go into a <template data-later-cards> of their list, which the
  // board adds after the page's first frame: the panel shows a screenful, and the hundreds of cards below
  // it are not styled, laid out and painted before the page can be used.
  std::size_t shown_at_once = std::numeric_limits<std::size_t>::max();
};
void write_unplaced_panel(std::string& out, const UnplacedPanelData& data, const CardMarks& marks);

void write_daily_overview(std::string& out, const DailyOverview& overview, const CardMarks& marks);

// The cells of a several-day grid that wait to be drawn until the grid scrolls near them: every cell with
// lessons below the first screen's rows or after the first day, except those holding a column's widest
// cards (found from their texts), which set the columns' widths at once. None at the detailed density, whose
// cards wrap, nor when fewer than a quarter of the cells with lessons would wait.
// The rows below the first screen also wait as a whole (their row group is drawn after the page's first
// frame): a column's widest cards among them are copied into a collapsed row of the first screen, which
// holds the columns' widths without a box of its own.
struct LaterCells {
  std::vector<std::vector<bool>> later;  // [row][column], the columns day by day
  std::vector<int> lines;                // per row: its most cards in one cell, 0 when no cell of it waits
  std::size_t first_later_row = 0;       // the first row below the first screen; the rows' count if none
};
LaterCells later_cells(const WeeklyOverview& overview, bool compact, std::string_view density);
void write_weekly_overview(std::string& out, const WeeklyOverview& overview, bool compact,
                           const CardMarks& marks);

// The rows (<tr>) of the cards page's table.
void write_card_table_rows(std::string& out, std::span<const LessonCardTableRow> rows);

// One <section> per sheet, headed by the school and the school year; `days` the columns.
void write_print_sheets(std::string& out, const std::vector<PrintPage>& pages, const PrintHeading& heading,
                        const std::vector<std::string>& days, std::string_view week_label,
                        std::string_view valid_on);

// A JSON text fit for a <script type="application/json"> element: every "<" written as \u003c, so no
// text of it can end the element or open a comment.
std::string script_json(std::string_view json_text);

}  // namespace dorvas
