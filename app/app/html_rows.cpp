#include "app/app/html_rows.h"

namespace dorvas {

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
  std::string joined;
  joined.reserve(page.size() + rows.size() + later_rows.size());
  joined.append(parts->before).append(rows).append(parts->between).append(later_rows).append(parts->after);
  page = std::move(joined);
}

void HtmlRowWriter::reserve(std::size_t rows, std::size_t bytes_per_row) {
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
  this->text(text);
  close_cell();
}

void HtmlRowWriter::cell_link(std::string_view href, std::string_view text, CellVisibility visibility) {
  open_cell(visibility);
  link(href, text);
  close_cell();
}

}  // namespace dorvas
