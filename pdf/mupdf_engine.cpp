/*
 * Counts, rasterises and stamps PDF pages, with one MuPDF context per public call. A Call object
 * owns that context, the open document and the stamp font, and the small functions around fz_try
 * borrow them and answer 1 or 0 with a message. The public methods turn a 0 into a PdfError, so no
 * MuPDF jump crosses C++ code that has destructors. Stamping checks the page numbers first, adds
 * one font, then appends a content stream page by page and saves once at the end, to the
 * destination path.
 */
#include "pdf/mupdf_engine.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/core/logging.h"
#include "app/core/pdf_stamp_layout.h"

namespace dorvas {
namespace {

// MuPDF reports failures by longjmp out of fz_try. Each fz_try below sits in a small function of its own
// that holds no C++ object with a destructor and hands its results out through pointers, so a jump skips
// nothing that needed cleaning up and no local is clobbered; the caller turns the failure into one
// exception after the MuPDF state is released.

constexpr std::size_t kMessageSize = 256;
using Message = char[kMessageSize];

// The key under which append_content files the font and the name page_content selects with Tf; the
// two have to agree or the text has no font.
constexpr const char* kFontResource = "DorvasHelv";

// Must run inside fz_catch, while the context still holds the error. The copy outlives the context
// and is cut to 255 characters plus the terminator.
void copy_caught(fz_context* ctx, Message message) {
  std::snprintf(message, kMessageSize, "%s", fz_caught_message(ctx));
}

// If counting the pages fails after the open succeeded, *doc is already set, so the caller still
// has to drop it; Call's destructor does.
int open_document(fz_context* ctx, const char* path, pdf_document** doc, int* pages, Message message) {
  fz_try(ctx) {
    *doc = pdf_open_document(ctx, path);
    *pages = pdf_count_pages(ctx, *doc);
  }
  fz_catch(ctx) {
    copy_caught(ctx, message);
    return 0;
  }
  // The success return stands after the try block, because returning from inside fz_try would
  // leave MuPDF's exception stack unbalanced.
  return 1;
}

// `index` counts from 0 and `zoom` is pixels per PDF point: a 595 x 842 point page at zoom 2 gives
// 1190 x 1684 pixels. On success the caller owns *png. The final 0 asks for no alpha channel, so
// the page is drawn on an opaque background.
int render_png(fz_context* ctx, pdf_document* doc, int index, float zoom, fz_buffer** png, Message message) {
  fz_pixmap* volatile pixmap = nullptr;
  // volatile and fz_var keep the pointer's value readable in fz_always after a jump; otherwise the
  // drop could see a stale register copy.
  fz_var(pixmap);
  fz_try(ctx) {
    pixmap =
        fz_new_pixmap_from_page_number(ctx, &doc->super, index, fz_scale(zoom, zoom), fz_device_rgb(ctx), 0);
    *png = fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params);
  }
  fz_always(ctx) { fz_drop_pixmap(ctx, pixmap); }
  fz_catch(ctx) {
    copy_caught(ctx, message);
    return 0;
  }
  return 1;
}

// The matrix that maps the page's top-left coordinates back into its PDF user space.
int page_inverse_transform(fz_context* ctx, pdf_document* doc, int index, fz_matrix* inverse,
                           Message message) {
  pdf_page* volatile page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
    fz_rect box;
    fz_matrix ctm;
    // The transform leads from user space to the top-left page coordinates, so the inverse is what
    // the stamp needs.
    pdf_page_transform(ctx, page, &box, &ctm);
    *inverse = fz_invert_matrix(ctm);
  }
  fz_always(ctx) { fz_drop_page(ctx, reinterpret_cast<fz_page*>(page)); }
  fz_catch(ctx) {
    copy_caught(ctx, message);
    return 0;
  }
  return 1;
}

// Adds the Helvetica font object to the document; its reference goes to *font.
int add_font(fz_context* ctx, pdf_document* doc, pdf_obj** font, Message message) {
  // The reference is stored in *font before the entries are filled in, so a failure halfway still
  // leaves it with the Call that drops it.
  fz_try(ctx) {
    *font = pdf_add_new_dict(ctx, doc, 4);
    pdf_dict_put(ctx, *font, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, *font, PDF_NAME(Subtype), PDF_NAME(Type1));
    // The new name carries a reference of its own, which the _drop variant takes over; the
    // predefined PDF_NAME values need no drop.
    pdf_dict_put_drop(ctx, *font, PDF_NAME(BaseFont), pdf_new_name(ctx, "Helvetica"));
    pdf_dict_put(ctx, *font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
  }
  fz_catch(ctx) {
    copy_caught(ctx, message);
    return 0;
  }
  return 1;
}

// Wraps the page's contents in q … Q, appends `content` as a stream of its own and names `font` in the
// page's own font resources.
int append_content(fz_context* ctx, pdf_document* doc, int index, pdf_obj* font, const char* content,
                   std::size_t content_size, Message message) {
  fz_buffer* volatile open_buffer = nullptr;
  fz_buffer* volatile close_buffer = nullptr;
  pdf_obj* volatile contents = nullptr;
  fz_var(open_buffer);
  fz_var(close_buffer);
  fz_var(contents);
  fz_try(ctx) {
    // This is a borrowed reference, as are the results of the pdf_dict_get calls below, so none of
    // them is dropped here.
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, index);
    open_buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("q\n"), 2);
    close_buffer =
        fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content), content_size);
    // The 4 is just the initial capacity; the array grows. A page with streams [a b] ends as [q a
    // b stamp], one with a single stream s as [q s stamp], and an empty page as [q stamp].
    contents = pdf_new_array(ctx, doc, 4);
    pdf_array_push_drop(ctx, contents, pdf_add_stream(ctx, doc, open_buffer, nullptr, 0));
    pdf_obj* existing = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, existing)) {
      for (int i = 0, n = pdf_array_len(ctx, existing); i < n; ++i) {
        pdf_array_push(ctx, contents, pdf_array_get(ctx, existing, i));
      }
    } else if (existing) {
      pdf_array_push(ctx, contents, existing);
    }
    // The stamp's own text begins with Q, which closes the q stream pushed first. Pushing it
    // anywhere but last would leave the page's graphics state in force for the stamp.
    pdf_array_push_drop(ctx, contents, pdf_add_stream(ctx, doc, close_buffer, nullptr, 0));
    pdf_dict_put(ctx, page, PDF_NAME(Contents), contents);

    // Resources inherited from the page tree are copied onto the page before they are added to, so no
    // other page gains the font.
    pdf_obj* resources = pdf_dict_get(ctx, page, PDF_NAME(Resources));
    if (!resources) {
      pdf_obj* inherited = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
      if (inherited) {
        pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), pdf_copy_dict(ctx, inherited));
      } else {
        pdf_dict_put_dict(ctx, page, PDF_NAME(Resources), 1);
      }
      resources = pdf_dict_get(ctx, page, PDF_NAME(Resources));
    }
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    // An existing Font dictionary is extended, so the fonts the page already uses stay reachable.
    if (!fonts) fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    pdf_dict_puts(ctx, fonts, kFontResource, font);
  }
  fz_always(ctx) {
    // These drops release the references held here; the page keeps its own reference to the array.
    // Pointers still null after an early failure are accepted.
    pdf_drop_obj(ctx, contents);
    fz_drop_buffer(ctx, open_buffer);
    fz_drop_buffer(ctx, close_buffer);
  }
  fz_catch(ctx) {
    copy_caught(ctx, message);
    return 0;
  }
  return 1;
}

int save_document(fz_context* ctx, pdf_document* doc, const char* path, Message message) {
  fz_try(ctx) {
    pdf_write_options options = pdf_default_write_options;
    // Streams are written compressed, the appended ones included.
    options.do_compress = 1;
    pdf_save_document(ctx, doc, path, &options);
  }
  fz_catch(ctx) {
    copy_caught(ctx, message);
    return 0;
  }
  return 1;
}

void quiet(void*, const char*) {}

// One call's MuPDF state, released when the call ends (never inside an fz_try).
class Call {
 public:
  Call() : ctx_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
    if (!ctx_) throw PdfError("A PDF-kezelő nem indítható el.");
    // MuPDF would print its messages itself; the caught ones are logged with their file instead.
    fz_set_error_callback(ctx_, quiet, nullptr);
    fz_set_warning_callback(ctx_, quiet, nullptr);
  }
  ~Call() {
    // The font and the document have to go before the context, since dropping them needs it.
    if (font_) pdf_drop_obj(ctx_, font_);
    if (doc_) pdf_drop_document(ctx_, doc_);
    fz_drop_context(ctx_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  fz_context* ctx() const { return ctx_; }
  pdf_document* doc() const { return doc_; }
  int pages() const { return pages_; }
  // Returned by reference so that add_font can store the new object straight into the field the
  // destructor drops.
  pdf_obj*& font() { return font_; }

  void open(const std::filesystem::path& path) {
    Message message{};
    if (!open_document(ctx_, path.c_str(), &doc_, &pages_, message)) {
      fail("A PDF-fájl nem nyitható meg.", path, message);
    }
  }

  // The log gets the path and MuPDF's cause, while the exception carries just the user's text.
  [[noreturn]] static void fail(const char* text, const std::filesystem::path& path, const char* cause) {
    module_logger("pdf")->error("{}: {}", path.string(), cause);
    throw PdfError(text);
  }

 private:
  fz_context* ctx_;
  pdf_document* doc_ = nullptr;
  int pages_ = 0;
  pdf_obj* font_ = nullptr;
};

std::string number(double value) {
  char text[32];
  // Fixed notation, since PDF numbers have no exponent form: 0.5 becomes "0.5000".
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// A PDF string literal in the Windows encoding: Latin-1 as it is, anything else "?".
std::string pdf_string(std::string_view utf8) {
  std::string out = "(";
  for (std::size_t pos = 0; pos < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[pos]);
    char32_t cp = lead;
    std::size_t length = 1;
    // Two-byte sequences are decoded: "é" is C3 A9, giving (3 << 6) | 0x29 = 0xE9, which fits in
    // one byte. "ő" is C5 91, giving 0x151, which the range check below turns into "?".
    if (lead >= 0xC0 && lead < 0xE0 && pos + 1 < utf8.size()) {
      cp = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[pos + 1]) & 0x3F);
      length = 2;
    } else if (lead >= 0x80) {
      cp = '?';
      // The whole sequence is skipped, so a three-byte character such as "€" yields one "?". A
      // stray continuation byte or a cut-off lead counts as one byte.
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 1;
    }
    pos += length;
    // Codes 0x80 to 0x9F are controls in Latin-1 but printable characters in the Windows encoding,
    // so copying them would show something else.
    if (cp > 0xFF || (cp >= 0x80 && cp < 0xA0)) cp = '?';
    // Unescaped, these three could end the literal early or swallow the next character.
    if (cp == '(' || cp == ')' || cp == '\\') out += '\\';
    out += static_cast<char>(cp);
  }
  return out + ")";
}

std::string page_content(const fz_matrix& to_user, const std::vector<const PdfTextLine*>& lines) {
  std::string content = "Q\nq " + number(to_user.a) + " " + number(to_user.b) + " " + number(to_user.c) +
                        " " + number(to_user.d) + " " + number(to_user.e) + " " + number(to_user.f) +
                        " cm BT /" + kFontResource + " " + number(STAMP_FONT_SIZE) + " Tf " +
                        number(STAMP_COLOUR.red) + " " + number(STAMP_COLOUR.green) + " " +
                        number(STAMP_COLOUR.blue) + " rg\n";
  // The page's y grows downwards, so each line's text matrix flips it back for upright glyphs.
  for (const PdfTextLine* line : lines) {
    // On an unrotated page 842 points high, to_user is 1 0 0 -1 0 842. A baseline at 100 lands at
    // 842 - 100 = 742 in user space, and the two flips cancel, leaving the glyphs upright.
    content += "1 0 0 -1 " + number(line->x) + " " + number(line->baseline_y) + " Tm " +
               pdf_string(line->text) + " Tj\n";
  }
  return content + "ET Q\n";
}

}  // namespace

int MupdfEngine::page_count(const std::filesystem::path& pdf) const {
  Call call;
  call.open(pdf);
  return call.pages();
}

std::string MupdfEngine::render_page_png(const std::filesystem::path& pdf, int page_number,
                                         double zoom) const {
  Call call;
  call.open(pdf);
  // An empty document is refused first, as std::clamp needs its upper bound to be no less than 1.
  if (call.pages() < 1) Call::fail("A PDF-fájlnak nincs oldala.", pdf, "no pages");
  // An out-of-range page shows the nearest one: on three pages, 0 gives index 0 and 99 gives index
  // 2.
  const int index = std::clamp(page_number, 1, call.pages()) - 1;
  fz_buffer* png = nullptr;
  Message message{};
  if (!render_png(call.ctx(), call.doc(), index, static_cast<float>(zoom), &png, message)) {
    Call::fail("A PDF-oldal képe nem készíthető el.", pdf, message);
  }
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(call.ctx(), png, &data);
  // The storage still belongs to the buffer, so the bytes are copied before it is dropped.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fz_drop_buffer(call.ctx(), png);
  return bytes;
}

void MupdfEngine::write_stamped(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const std::vector<PdfTextLine>& lines) const {
  Call call;
  call.open(source);
  // The map holds pointers into `lines`, which outlives it, and visits the pages in ascending
  // order.
  std::map<int, std::vector<const PdfTextLine*>> by_page;
  for (const PdfTextLine& line : lines) {
    // All lines are checked before the document is touched, so one bad page number means no
    // destination file is written.
    if (line.page_number < 1 || line.page_number > call.pages()) {
      throw PdfError("A(z) " + std::to_string(line.page_number) + ". oldal nem létezik a(z) " +
                     std::to_string(call.pages()) + " oldalas PDF-sablonban.");
    }
    by_page[line.page_number].push_back(&line);
  }
  Message message{};
  // One font object serves all stamped pages. Without lines nothing is added and the document is
  // just saved to the destination.
  if (!by_page.empty() && !add_font(call.ctx(), call.doc(), &call.font(), message)) {
    Call::fail("A PDF-fájl nem tölthető ki.", source, message);
  }
  for (const auto& [page_number, page_lines] : by_page) {
    fz_matrix to_user;
    if (!page_inverse_transform(call.ctx(), call.doc(), page_number - 1, &to_user, message)) {
      Call::fail("A PDF-fájl nem tölthető ki.", source, message);
    }
    const std::string content = page_content(to_user, page_lines);
    if (!append_content(call.ctx(), call.doc(), page_number - 1, call.font(), content.data(), content.size(),
                        message)) {
      Call::fail("A PDF-fájl nem tölthető ki.", source, message);
    }
  }
  if (!save_document(call.ctx(), call.doc(), destination.c_str(), message)) {
    Call::fail("A kitöltött PDF-fájl nem menthető.", destination, message);
  }
}

}  // namespace dorvas
