/*
 * Builds table rows as HTML text and fits them into a page that is already rendered. The row
 * writer appends to the caller's string, sending text and attribute values through the escaper,
 * and it keeps no record of open tags, so the caller must open and close rows and cells in
 * matching order. The finished rows then take the place of two markers in the page. A separate
 * pass can rewrite a whole page so that characters beyond Latin-1 become ASCII escapes, and it has
 * to see the complete page because the form of the escape depends on the element around it.
 */
#include "app/app/html_rows.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "app/core/unicode_text.h"

namespace dorvas {

// Working byte by byte is enough for UTF-8, since the bytes of a multibyte character are all 0x80
// or above and match none of the cases. Text that is already escaped gets escaped again: "&amp;"
// becomes "&amp;amp;".
void append_escaped_html(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

// The parts are views into `page`, so they hold only while its text is neither changed nor freed.
std::optional<RowsMarkerParts> split_at_rows_markers(std::string_view page) {
  const std::size_t rows_at = page.find(kRowsMarker);
  if (rows_at == std::string_view::npos) return std::nullopt;
  const std::size_t between_at = rows_at + kRowsMarker.size();
  const std::size_t later_at = page.find(kLaterRowsMarker, between_at);
  if (later_at == std::string_view::npos) return std::nullopt;
  return RowsMarkerParts{page.substr(0, rows_at), page.substr(between_at, later_at - between_at),
                         page.substr(later_at + kLaterRowsMarker.size())};
}

void insert_rows_markup(std::string& page, std::string_view rows, std::string_view later_rows) {
  const std::optional<RowsMarkerParts> parts = split_at_rows_markers(page);
  if (!parts) return;
  // The parts still point into `page`, so the result is built in a separate string and moved over
  // it last.
  std::string joined;
  joined.reserve(page.size() + rows.size() + later_rows.size());
  joined.append(parts->before).append(rows).append(parts->between).append(later_rows).append(parts->after);
  page = std::move(joined);
}

namespace {

bool starts_tag(std::string_view page, std::size_t at, std::string_view name) {
  // "<name" or "</name" (at the "<") followed by a space, "/" or ">", any case.
  std::size_t i = at + 1;
  if (i < page.size() && page[i] == '/') ++i;
  // The size check demands one byte beyond the name, which makes the read of `next` valid. That
  // byte keeps "<scripts>" from passing as "script".
  if (page.size() - i <= name.size() || !equals_ignoring_ascii_case(page.substr(i, name.size()), name))
    return false;
  const char next = page[i + name.size()];
  return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
         next == '\f';
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

void escape_beyond_latin1(std::string& page) {
  // Bytes below 0xC4 are ASCII or belong to the characters up to U+00FF: a page of only those stays.
  const auto beyond = [](char c) { return static_cast<unsigned char>(c) >= 0xC4; };
  if (std::none_of(page.begin(), page.end(), beyond)) return;
  std::string out;
  out.reserve(page.size() + page.size() / 32);
  enum class Inside { markup, script, style } inside = Inside::markup;
  std::size_t i = 0;
  while (i < page.size()) {
    // Up to the next tag or character beyond Latin-1, copied as it is.
    std::size_t next = i;
    while (next < page.size() && page[next] != '<' && !beyond(page[next])) ++next;
    out.append(page, i, next - i);
    i = next;
    if (i == page.size()) break;
    if (page[i] == '<') {
      // For a "<" at the very end this reads the string's terminating NUL, which is no slash.
      const bool closing = page[i + 1] == '/';
      // Opening tags matter only in markup. Inside a script, the text "<style>" is content and
      // must not change the state.
      if (inside == Inside::markup && !closing &&
          (starts_tag(page, i, "script") || starts_tag(page, i, "style"))) {
        inside = starts_tag(page, i, "script") ? Inside::script : Inside::style;
        const std::size_t end = page.find('>', i);
        const std::size_t stop = end == std::string::npos ? page.size() : end + 1;
        out.append(page, i, stop - i);
        i = stop;
        continue;
      }
      if (closing && ((inside == Inside::script && starts_tag(page, i, "script")) ||
                      (inside == Inside::style && starts_tag(page, i, "style"))))
        inside = Inside::markup;
      // Only the "<" is copied here. The rest of the tag goes through the loop as ordinary text,
      // which is how its attribute values get their references.
      out += '<';
      ++i;
      continue;
    }
    const auto [point, length, valid] = decode_utf8_at(page, i);
    // Style content takes neither of the two escapes written below, so it is copied. One byte is
    // enough per step: continuation bytes lie below 0xC4 and go out with the next plain run.
    if (!valid || inside == Inside::style) {
      out += page[i];
      ++i;
      continue;
    }
    if (inside == Inside::script) {
      if (point > 0xFFFF) {
        append_u_escape(out, 0xD800 + ((point - 0x10000) >> 10));
        append_u_escape(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
      } else {
        append_u_escape(out, point);
      }
    } else {
      out += "&#";
      out += std::to_string(static_cast<std::uint32_t>(point));
      out += ';';
    }
    i += length;
  }
  page = std::move(out);
}

void HtmlRowWriter::reserve(std::size_t rows, std::size_t bytes_per_row) {
  // The current size is added because string capacity counts the whole text, not just the part
  // still to come.
  out_.reserve(out_.size() + rows * bytes_per_row);
}

void HtmlRowWriter::open_row(Attributes attributes) {
  out_ += "<tr";
  for (const auto& [name, value] : attributes) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped_html(out_, value);
    out_ += '"';
  }
  out_ += '>';
}

void HtmlRowWriter::close_row() { out_ += "</tr>"; }

void HtmlRowWriter::open_cell(CellVisibility visibility, std::string_view css_class) {
  out_ += "<td";
  if (!css_class.empty()) {
    out_ += " class=\"";
    append_escaped_html(out_, css_class);
    out_ += '"';
  }
  if (visibility == CellVisibility::hidden) out_ += " hidden";
  out_ += '>';
}

void HtmlRowWriter::close_cell() { out_ += "</td>"; }

void HtmlRowWriter::text(std::string_view text) { append_escaped_html(out_, text); }

void HtmlRowWriter::link(std::string_view href, std::string_view text) {
  out_ += "<a href=\"";
  append_escaped_html(out_, href);
  out_ += "\">";
  append_escaped_html(out_, text);
  out_ += "</a>";
}

void HtmlRowWriter::markup(std::string_view trusted) { out_ += trusted; }

void HtmlRowWriter::cell_text(std::string_view text, CellVisibility visibility) {
  open_cell(visibility);
  // The parameter hides the method of the same name, hence `this->`.
  this->text(text);
  close_cell();
}

void HtmlRowWriter::cell_link(std::string_view href, std::string_view text, CellVisibility visibility) {
  open_cell(visibility);
  link(href, text);
  close_cell();
}

}  // namespace dorvas
