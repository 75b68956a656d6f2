/*
 * Checks how HTML rows are written and how a finished page is completed. The row writer appends to
 * a string owned by its caller, and its calls must come in document order: open a row, add cells,
 * close the row. Ready rows markup then goes in at two markers, which count only when the rows
 * marker comes before the later one. The last test covers replacing characters beyond Latin-1,
 * where the form of the replacement depends on the element around the character.
 */
#include "app/app/html_rows.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

// Input is taken as plain text, so the ampersand of an existing entity is escaped again; escaping
// a value twice would show the entity to the reader.
TEST(HtmlRows, EscapesTheFiveCharactersTheRendererEscapes) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  for (const Case& c : {
           Case{"Kiss Anna", "Kiss Anna"},
           Case{"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
           Case{"\"x\" & 'y'", "&quot;x&quot; &amp; &apos;y&apos;"},
           Case{"&amp;", "&amp;amp;"},
           Case{"Őry Ügyes", "Őry Ügyes"},
           Case{"", ""},
       }) {
    // The prefix proves that the function appends and keeps what the string already holds.
    std::string out = "pre:";
    append_escaped_html(out, c.text);
    EXPECT_EQ(out, std::string("pre:") + c.escaped) << c.text;
  }
}

TEST(HtmlRows, WritesRowsWhoseValuesCannotBreakOutOfTheirCells) {
  std::string html = "<tbody>";
  // The writer works on html itself, so html has to outlive it.
  HtmlRowWriter rows(html);
  rows.reserve(2, 100);
  // Unescaped, the quote and bracket at the start of this value would end the attribute and open a
  // new tag.
  rows.open_row({{"data-id", "12"}, {"data-name", "\"><img src=x>"}});
  rows.cell_link("/students/12?return_to=%2Fstudents&x=1", "<b>Kiss</b>");
  rows.cell_text("4.a", CellVisibility::hidden);
  rows.open_cell(CellVisibility::shown, "num");
  // markup() writes its argument as it is, so a caller must escape any value inside it first.
  rows.markup("<span class=\"badge\">3</span>");
  rows.close_cell();
  rows.close_row();
  rows.open_row();
  // Empty text still makes a cell, which keeps the columns in line.
  rows.cell_text("");
  rows.close_row();
  EXPECT_EQ(html,
            "<tbody><tr data-id=\"12\" data-name=\"&quot;&gt;&lt;img src=x&gt;\">"
            "<td><a href=\"/students/12?return_to=%2Fstudents&amp;x=1\">&lt;b&gt;Kiss&lt;/b&gt;</a></td>"
            "<td hidden>4.a</td><td class=\"num\"><span class=\"badge\">3</span></td></tr>"
            "<tr><td></td></tr>");
}

// The parts a handler writes its rows between: the first rows marker, then the first later-rows marker after
// it; without both there are no parts.
TEST(HtmlRows, APageSplitsAtItsFirstRowsMarkerAndTheLaterMarkerAfterIt) {
  const std::string rows(kRowsMarker);
  const std::string later(kLaterRowsMarker);
  // The second pair of markers must stay in the last part as ordinary text.
  const std::string page = "<a>" + rows + "<b>" + later + "<c>" + rows + later + "<d>";
  const std::optional<RowsMarkerParts> parts = split_at_rows_markers(page);
  // Stops the test here, as reading an empty optional below would be undefined.
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->before, "<a>");
  EXPECT_EQ(parts->between, "<b>");
  EXPECT_EQ(parts->after, "<c>" + rows + later + "<d>");
  const std::optional<RowsMarkerParts> adjacent = split_at_rows_markers(rows + later);
  ASSERT_TRUE(adjacent.has_value());
  EXPECT_EQ(adjacent->before, "");
  EXPECT_EQ(adjacent->between, "");
  EXPECT_EQ(adjacent->after, "");
  // In the last input both markers are present but in the wrong order; the later one is searched
  // for only after the rows marker.
  for (const std::string& incomplete : {std::string("<p></p>"), rows, later, later + rows})
    EXPECT_FALSE(split_at_rows_markers(incomplete).has_value()) << incomplete;
}

// Only the first rows marker is replaced. The second stands before the later marker and stays as
// text.
TEST(HtmlRows, RowsMarkupTakesThePlaceOfBothMarkersInOrder) {
  const std::string page = std::string("<table>") + std::string(kRowsMarker) + "</table><p>" +
                           std::string(kRowsMarker) + "</p>" + std::string(kLaterRowsMarker) + "<end>";
  std::string joined = page;
  insert_rows_markup(joined, "<tr>1</tr>", "<div>2</div>");
  EXPECT_EQ(joined, "<table><tr>1</tr></table><p>" + std::string(kRowsMarker) + "</p><div>2</div><end>");

  // With a marker absent or out of order nothing is inserted, so a page is never half filled.
  for (const std::string& incomplete :
       {std::string("<table></table>"), std::string(kLaterRowsMarker) + std::string(kRowsMarker)}) {
    std::string unchanged = incomplete;
    insert_rows_markup(unchanged, "<tr>1</tr>", "<div>2</div>");
    EXPECT_EQ(unchanged, incomplete);
  }
}

TEST(HtmlRows, APageHoldsNoCharacterBeyondLatin1AsSuch) {
  struct Case {
    std::string page;
    std::string written;
  };
  const Case cases[] = {
      {"<p title=\"Hétfő\">Kőszegi Szűcs Ödön</p>",
       "<p title=\"Hétf&#337;\">K&#337;szegi Sz&#369;cs Ödön</p>"},
      {"<p>áéíóöúü ÁÉÍÓÖÚÜ</p>", "<p>áéíóöúü ÁÉÍÓÖÚÜ</p>"},
      {"<p>😀 – €</p>", "<p>&#128512; &#8211; &#8364;</p>"},
      // Scripts and JSON read a \u escape as the character; a character reference would stay as it is.
      {"<script type=\"application/json\" id=\"d\">{\"day\":\"Hétfő\"}</script><p>ő</p>",
       "<script type=\"application/json\" id=\"d\">{\"day\":\"Hétf\\u0151\"}</script><p>&#337;</p>"},
      {"<SCRIPT>x = \"😀\";</Script >ű", "<SCRIPT>x = \"\\ud83d\\ude00\";</Script >&#369;"},
      {"<style>.a::after{content:\"ő\"}</style>ő", "<style>.a::after{content:\"ő\"}</style>&#337;"},
      {"<scripts>ő</scripts>", "<scripts>&#337;</scripts>"},
      // Bytes that are no UTF-8 (a lone lead byte, a cut sequence, an overlong form) stay.
      {"a\xC5 b\xE2\x80", "a\xC5 b\xE2\x80"},
      {"\xE0\x80\x80ő", "\xE0\x80\x80&#337;"},
  };
  for (const Case& c : cases) {
    // The function edits in place, so it gets a copy and the original stays for the failure
    // message.
    std::string page = c.page;
    escape_beyond_latin1(page);
    EXPECT_EQ(page, c.written) << c.page;
  }
}

}  // namespace
}  // namespace dorvas
