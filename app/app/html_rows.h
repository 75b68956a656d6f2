#pragma once
// Table rows written as one trusted markup text, for pages whose tables are too large to hand to the
// renderer cell by cell (the people lists, the timetable's card and grid pages). Every text and
// attribute value goes through append_escaped_html, so the result is as safe as the renderer's own
// output; only the tags written here and markup passed to `markup()` are taken as they are.
//
//   HtmlRowWriter rows(html);
//   rows.open_row({{"data-id", "12"}, {"data-name", "Kiss Anna"}});
//   rows.cell_link("/students/12", "Kiss Anna");
//   rows.cell_text("4.a", CellVisibility::hidden);
//   rows.close_row();
// gives <tr data-id="12" data-name="Kiss Anna"><td><a href="/students/12">Kiss Anna</a></td><td
// hidden>4.a</td></tr>.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvas {

// `text` appended to `out` with the five characters the renderer escapes escaped alike:
// & < > " ' as &amp; &lt; &gt; &quot; &apos;.
void append_escaped_html(std::string& out, std::string_view text);

// Where markup written here joins a page that the template renderer made: the template inserts a marker
// raw ({{{rows_marker}}}, {{{later_rows_marker}}}) and the handler puts the markup in its place once the
// page is rendered, in one step. Passing megabytes of markup through the page context and the renderer
// copies them half a dozen times, and the renderer slows down with every value it is handed. No rendered
// text can hold a marker: every value is escaped, and "<" becomes "&lt;".
inline constexpr std::string_view kRowsMarker = "<!--dorvas-rows-->";
inline constexpr std::string_view kLaterRowsMarker = "<!--dorvas-later-rows-->";

// A rendered page cut at its first kRowsMarker and the first kLaterRowsMarker after it: the text before
// the first, between the two and after the second. None when either marker is missing.
struct RowsMarkerParts {
  std::string_view before;
  std::string_view between;
  std::string_view after;
};
std::optional<RowsMarkerParts> split_at_rows_markers(std::string_view page);

// Replaces the first kRowsMarker of `page` by `rows` and the first kLaterRowsMarker after it by
// `later_rows`. A page missing either marker stays as it is. A handler that writes megabytes of rows writes
// them straight between the parts of split_at_rows_markers instead, so that they are not copied again.
void insert_rows_markup(std::string& page, std::string_view rows, std::string_view later_rows);

// Rewrites a whole page so that it holds no character above U+00FF as such: in text and attribute values as
// a character reference ("ő" becomes "&#337;"), inside a script element as a \u escape (a pair of them past
// U+FFFF), which JSON and scripts read as the same character. Style elements, bytes that are no UTF-8 and
// characters up to U+00FF (á, é, ö, ü …) stay as they are. The browser decodes a text of only such
// characters into its narrow strings, twice as fast as one with a single "ő" in it, which a large
// Hungarian page has in every other line.
void escape_beyond_latin1(std::string& page);

enum class CellVisibility { shown, hidden };

// Writes into a text the caller owns and keeps; the writer holds a reference to it.
class HtmlRowWriter {
 public:
  using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  explicit HtmlRowWriter(std::string& out) : out_(out) {}

  // Reserves room for `rows` more rows of about `bytes_per_row`: growing a text of megabytes step by step
  // copies it again at every step.
  void reserve(std::size_t rows, std::size_t bytes_per_row);

  // <tr name="value" ...>; attribute names are taken as they are, values escaped.
  void open_row(Attributes attributes = {});
  void close_row();

  // <td [class="..."] [hidden]> ... </td> around the content written between them.
  void open_cell(CellVisibility visibility = CellVisibility::shown, std::string_view css_class = "");
  void close_cell();

  // Content inside an open cell.
  void text(std::string_view text);
  void link(std::string_view href, std::string_view text);
  void markup(std::string_view trusted);

  // A whole cell holding `text`, or a link.
  void cell_text(std::string_view text, CellVisibility visibility = CellVisibility::shown);
  void cell_link(std::string_view href, std::string_view text,
                 CellVisibility visibility = CellVisibility::shown);

 private:
  std::string& out_;
};

}  // namespace dorvas
