// The report-PDF writer over cairo's PDF surface and pango's text layout: the whole of the module
// libdorvas_pdf_writer.so (pdf_writer_module.h), which links nothing of the program.

#include "app/core/pdf_writer_module.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace dorvas::pdf {
namespace {

// Deleters for unique_ptr, so that the C objects are also released when an exception passes, as
// when check_surface() throws in Writer's constructor.
struct CairoSurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct GObjectFree {
  void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

void set_colour(cairo_t* cr, std::uint32_t colour) {
  // Each byte becomes a share of 255: 0x336699 gives 0.2, 0.4 and 0.6.
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       (colour & 0xFF) / 255.0);
}

// At size 9 without a leading the lines are 10.8 apart; a negative leading counts as unset too.
double leading_of(const TextStyle& style) { return style.leading > 0 ? style.leading : style.size * 1.2; }

// A text wrapped to a width, ready to be measured and drawn line by line at a fixed leading.
class TextBlock {
 public:
  TextBlock(cairo_t* cr, const std::string& family, const std::string& text, double size, double width,
            Align align)
      : layout_(pango_cairo_create_layout(cr)) {
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), family.c_str());
    // An absolute size is not scaled by the font map's resolution, so it counts in the surface's
    // points, like every other length here. Pango takes it in units of 1/PANGO_SCALE.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font.get());
    // A width of 0 leaves the text unwrapped, which is what drawing texts ask for.
    if (width > 0) {
      pango_layout_set_width(layout_.get(), static_cast<int>(width * PANGO_SCALE));
      // Breaks between words, and inside a word only when it is wider than the line by itself.
      pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_alignment(layout_.get(), align == Align::centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout_.get(), text.c_str(), static_cast<int>(text.size()));
  }

  // Pango reports one line even for an empty text; counting none keeps an empty paragraph from
  // taking up height.
  int line_count() const { return text_empty() ? 0 : pango_layout_get_line_count(layout_.get()); }

  // Draws the first line with its baseline starting at (x, baseline).
  void draw_at_baseline(cairo_t* cr, double x, double baseline) const {
    if (text_empty()) return;
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout_.get(), 0));
  }

  // Draws the lines from `top` downwards, one `leading` apart, each centred on its line box; `left` is
  // where the layout's width begins.
  void draw(cairo_t* cr, double left, double top, double leading) const {
    const int count = line_count();
    for (int i = 0; i < count; ++i) {
      PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), i);
      PangoRectangle logical;
      pango_layout_line_get_extents(line, nullptr, &logical);
      // The logical rectangle is measured from the baseline with y downwards, so its top is
      // negative and the ascent is that value negated.
      const double ascent = -static_cast<double>(logical.y) / PANGO_SCALE;
      const double height = static_cast<double>(logical.height) / PANGO_SCALE;
      const double x = left + static_cast<double>(line_x(logical)) / PANGO_SCALE;
      // With top 100, leading 12, a line height of 10 and an ascent of 8, the first baseline is
      // 100 + 1 + 8 = 109 and the next 121. A line made taller by a fallback font does not shift
      // the lines after it.
      const double baseline = top + i * leading + (leading - height) / 2 + ascent;
      cairo_move_to(cr, x, baseline);
      pango_cairo_show_layout_line(cr, line);
    }
  }

 private:
  bool text_empty() const { return pango_layout_get_character_count(layout_.get()) == 0; }

  // The line's offset inside the layout's width (alignment).
  int line_x(const PangoRectangle& logical) const {
    // Pango applies the alignment when a whole layout is shown; lines shown one by one need it
    // worked out here. Both widths are in Pango units.
    const int width = pango_layout_get_width(layout_.get());
    if (width <= 0 || pango_layout_get_alignment(layout_.get()) != PANGO_ALIGN_CENTER) return 0;
    return (width - logical.width) / 2;
  }

  std::unique_ptr<PangoLayout, GObjectFree> layout_;
};

// Places the blocks one below another: `y_` is the top edge of the next block, and each place()
// moves it down by what it used. The document is held by reference and must outlive the writer.
// write() may run only once, because it gives up the drawing context.
class Writer {
 public:
  Writer(const std::filesystem::path& path, const Document& document)
      : document_(document),
        surface_(cairo_pdf_surface_create(path.c_str(), document.page_width, document.page_height)),
        top_(document.margin),
        bottom_(document.page_height - document.margin),
        left_(document.margin),
        width_(document.page_width - 2 * document.margin) {
    // cairo returns a surface object even when it fails and records the error in it, so the status
    // has to be asked for.
    check_surface("create PDF " + path.string());
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, document.title.c_str());
    cr_.reset(cairo_create(surface_.get()));
    y_ = top_;
  }

  void write() {
    for (const Block& block : document_.blocks) {
      std::visit([this](const auto& b) { place(b); }, block);
    }
    cr_.reset();
    // Finishing writes out what is left of the document, the last page included, so a failed write
    // may show only in the status read after it. The context is released first because it refers
    // to the surface.
    cairo_surface_finish(surface_.get());
    check_surface("write PDF");
  }

 private:
  void check_surface(const std::string& what) const {
    const cairo_status_t status = cairo_surface_status(surface_.get());
    if (status != CAIRO_STATUS_SUCCESS) throw PdfWriteError(what + ": " + cairo_status_to_string(status));
  }

  // Judged by height alone: a page holding nothing but empty blocks still counts as empty, and two
  // page breaks in a row start only one new page.
  bool at_top() const { return y_ <= top_; }

  void new_page() {
    cairo_show_page(cr_.get());
    y_ = top_;
  }

  // Space before a block, dropped at the top of a page.
  void space(double height) {
    if (!at_top()) y_ += height;
  }

  // Moves to a new page when `height` does not fit below (unless the page is still empty).
  void make_room(double height) {
    // A block taller than the text area is not split. The second test keeps such a block from
    // leaving a blank page before it.
    if (y_ + height > bottom_ && !at_top()) new_page();
  }

  void place(const Paragraph& paragraph) {
    const TextStyle& style = paragraph.style;
    const TextBlock text(cr_.get(), document_.font_family, paragraph.text, style.size, width_, style.align);
    const double leading = leading_of(style);
    // Added before the fit is tested, so it counts towards the height; when the block moves on,
    // new_page() resets `y_` and the space is gone.
    space(style.space_before);
    make_room(text.line_count() * leading);
    set_colour(cr_.get(), style.colour);
    text.draw(cr_.get(), left_, y_, leading);
    y_ += text.line_count() * leading + style.space_after;
  }

  void place(const Spacer& spacer) { space(spacer.height); }

  void place(const PageBreak&) {
    if (!at_top()) new_page();
  }

  void place(const Drawing& drawing) {
    make_room(drawing.height);
    cairo_t* cr = cr_.get();
    // The drawing's y grows upwards from its bottom edge; the page's grows downwards from its top.
    const double bottom = y_ + drawing.height;
    for (const DrawingRect& rect : drawing.rects) {
      set_colour(cr, rect.fill);
      // cairo wants the upper edge: a drawing 100 high at `y_` 50 has its bottom at 150, so a
      // rectangle at y 10 with height 20 starts at 120.
      cairo_rectangle(cr, left_ + rect.x, bottom - rect.y - rect.height, rect.width, rect.height);
      cairo_fill(cr);
    }
    for (const DrawingText& text : drawing.texts) {
      const TextBlock block(cr, document_.font_family, text.text, text.size, 0, Align::left);
      set_colour(cr, text.colour);
      block.draw_at_baseline(cr, left_ + text.x, bottom - text.y);
    }
    y_ += drawing.height;
  }

  struct LaidRow {
    std::vector<TextBlock> cells;
    double height = 0;
  };

  LaidRow lay_out(const Table& table, const std::vector<std::string>& row) const {
    LaidRow laid;
    const double leading = leading_of(table.text);
    // Starts at one, so a row of empty cells is still one line high.
    int lines = 1;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      static const std::string kEmpty;
      // A short row is filled up with empty cells, since draw_row() expects one cell for each
      // column; texts beyond the last column are ignored.
      const std::string& text = c < row.size() ? row[c] : kEmpty;
      laid.cells.emplace_back(cr_.get(), document_.font_family, text, table.text.size,
                              std::max(0.0, table.columns[c].width - 2 * table.padding_x), Align::left);
      lines = std::max(lines, laid.cells.back().line_count());
    }
    // Two lines at leading 10.8 with a padding of 3 give 21.6 + 6 = 27.6.
    laid.height = lines * leading + 2 * table.padding_y;
    return laid;
  }

  void draw_row(const Table& table, const LaidRow& row, double x, bool header) {
    cairo_t* cr = cr_.get();
    const double leading = leading_of(table.text);
    double cell_x = x;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const TableColumn& column = table.columns[c];
      // The column's colour goes before the table's, and in a repeated row the header's colour
      // goes before both.
      std::optional<std::uint32_t> background = column.background ? column.background : table.background;
      if (header && table.header_background) background = table.header_background;
      if (background) {
        set_colour(cr, *background);
        cairo_rectangle(cr, cell_x, y_, column.width, row.height);
        cairo_fill(cr);
      }
      std::uint32_t colour = column.text_colour.value_or(table.text.colour);
      if (header && table.header_text_colour) colour = *table.header_text_colour;
      set_colour(cr, colour);
      row.cells[c].draw(cr, cell_x + table.padding_x, y_ + table.padding_y, leading);
      // The frame comes after the fill, which would otherwise cover its inner half. The next
      // cell's fill covers half of the shared edge again, and that cell's own frame restores it.
      if (table.grid_width > 0) {
        set_colour(cr, table.grid_colour);
        cairo_set_line_width(cr, table.grid_width);
        cairo_rectangle(cr, cell_x, y_, column.width, row.height);
        cairo_stroke(cr);
      }
      cell_x += column.width;
    }
    y_ += row.height;
  }

  void place(const Table& table) {
    if (table.columns.empty()) return;
    double total = 0;
    for (const TableColumn& column : table.columns) total += column.width;
    // With a text width of 500 and columns adding up to 300 the table starts 100 right of the
    // margin; one that is too wide starts at the margin itself.
    const double x = left_ + std::max(0.0, (width_ - total) / 2);
    const std::size_t repeat = std::min(table.repeat_rows, table.rows.size());
    // Laid out once and drawn again on each page the table reaches.
    std::vector<LaidRow> header;
    double header_height = 0;
    for (std::size_t r = 0; r < repeat; ++r) {
      header.push_back(lay_out(table, table.rows[r]));
      header_height += header.back().height;
    }
    const auto draw_header = [&] {
      for (const LaidRow& row : header) draw_row(table, row, x, true);
    };
    if (table.rows.size() > repeat) {
      // Room is made for the header together with the first row below it, so that a header does
      // not stand alone at the foot of a page.
      make_room(header_height + lay_out(table, table.rows[repeat]).height);
    } else {
      make_room(header_height);
    }
    draw_header();
    for (std::size_t r = repeat; r < table.rows.size(); ++r) {
      const LaidRow row = lay_out(table, table.rows[r]);
      // The second test holds only when a body row already stands on this page. Without it, a row
      // too tall for any page would leave behind a page with nothing but the header.
      if (y_ + row.height > bottom_ && y_ > top_ + header_height) {
        new_page();
        draw_header();
      }
      draw_row(table, row, x, false);
    }
  }

  const Document& document_;
  // Declared before `cr_`, so that after an exception the context is destroyed first and the
  // surface last.
  std::unique_ptr<cairo_surface_t, CairoSurfaceFree> surface_;
  std::unique_ptr<cairo_t, CairoFree> cr_;
  double top_;
  double bottom_;
  double left_;
  double width_;
  double y_;
};

}  // namespace

}  // namespace dorvas::pdf

extern "C" const char* dorvas_pdf_writer_mark() {
  // Static, so that the returned pointer stays valid after the call.
  static const std::string mark = dorvas::pdf::pdf_writer_module_build_mark();
  return mark.c_str();
}

// C linkage gives the function a plain name that dlsym() can find. The arguments are still C++
// objects, so the program and the module must agree on the layout of Document. `failure` is set
// only when the result is false.
extern "C" bool dorvas_pdf_writer_write(const std::filesystem::path& path,
                                        const dorvas::pdf::Document& document,
                                        std::string& failure) noexcept {
  // Nothing is thrown across the boundary: the program turns the text into its own PdfWriteError.
  try {
    dorvas::pdf::Writer writer(path, document);
    writer.write();
    return true;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "the PDF writer failed";
  }
  return false;
}
