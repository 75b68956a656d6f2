#pragma once
// What the reader's parts share for their XML (workbook_reader.h): the expat parse of a part under the read
// limits, the handler base its handlers derive from, the attribute look-ups, and the UTF-8 judgement of the
// direct reads (shared_strings.cpp, sheet_scan.h).

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/xlsx/archive.h"

namespace dorvas::xlsx::detail {

// Inflated bytes handed to the XML parser at a time.
inline constexpr int kChunkBytes = 64 * 1024;

// The raw bytes a text of `chars` characters can take before its "_xHHHH_" escapes are decoded: seven
// for an escaped character, so a text longer than this is too long whatever it holds.
inline std::size_t raw_text_cap(std::uint32_t chars) { return std::size_t{chars} * 7; }

// Element and attribute names are compared by their local part, so prefixed forms ("x:c") read alike.
// One pass over the name: this runs for every element of every sheet.
inline std::string_view local_name(const XML_Char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p != '\0'; ++p) {
    if (*p == ':') start = p + 1;
  }
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

inline bool is_name(const XML_Char* name, char c) { return name[0] == c && name[1] == '\0'; }

const XML_Char* find_attr(const XML_Char** atts, std::string_view name);

// The relationship id of a <sheet> is "r:id" (any prefix); a bare "id" is not it.
const XML_Char* find_prefixed_attr(const XML_Char** atts, std::string_view local);

// Digits with blanks around them, up to 2^32 - 1.
std::optional<std::uint32_t> parse_uint(std::string_view s);

bool is_true_attr(const XML_Char* v);

// The length of the UTF-8 character at p when it is one expat takes as it is: 2, 3 or 4; 0 otherwise (a
// malformed or overlong sequence, a surrogate, U+FFFE or U+FFFF, and the C1 controls, which this reader
// leaves to expat rather than judge itself).
inline std::size_t plain_utf8_length(const unsigned char* p, const unsigned char* end) {
  const auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char b0 = p[0];
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (end - p < 2 || !continues(p[1]) || (b0 == 0xC2 && p[1] < 0xA0)) return 0;
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (end - p < 3 || !continues(p[1]) || !continues(p[2])) return 0;
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] >= 0xA0) ||
        (b0 == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) {
      return 0;
    }
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (end - p < 4 || !continues(p[1]) || !continues(p[2]) || !continues(p[3])) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserFree>;

// Handlers run inside expat, which is C: nothing may be thrown through it. A handler records its
// failure and stops the parser; the caller raises it once expat has returned. A limit a handler meets
// is thrown as a WorkbookLimitError and raised again as it is.
struct HandlerBase {
  static constexpr bool kRawNames = false;  // start and end take local names (see make_parser)
  XML_Parser parser = nullptr;
  std::string error;
  std::exception_ptr limit;
  bool finished = false;  // stopped on purpose: the rest of the part is not needed
  bool stopped = false;   // failed or finished: expat's remaining reports are not heard
  bool heard = false;     // expat reported something since the caller last looked

  // (Without a parser the events come from a scan of the part's bytes, which looks at `stopped` itself.)
  void abort(std::string why) {
    if (error.empty()) error = std::move(why);
    stopped = true;
    if (parser != nullptr) XML_StopParser(parser, XML_FALSE);
  }
  void finish() {
    finished = true;
    stopped = true;
    if (parser != nullptr) XML_StopParser(parser, XML_FALSE);
  }
  template <class F>
  void guard(F&& f) noexcept {
    heard = true;
    if (stopped) return;
    try {
      f();
    } catch (const WorkbookLimitError&) {
      limit = std::current_exception();
      abort("limit");
    } catch (const std::exception& e) {
      abort(e.what());
    } catch (...) {
      abort("unexpected failure");
    }
  }
};

// Expat holds a piece of markup (a start tag with its attributes, a comment) whole until it ends, and
// reports nothing meanwhile. Counting the bytes fed without a report bounds what it may hold.
class MarkupWatch {
 public:
  explicit MarkupWatch(std::uint64_t limit) : limit_(limit) {}

  void fed(HandlerBase& handler, std::size_t bytes, const std::string& part) {
    if (handler.heard) {
      handler.heard = false;
      quiet_ = 0;
      return;
    }
    quiet_ += bytes;
    if (quiet_ > limit_) {
      fail_read_limit(WorkbookLimit::structure, limit_, part + ": a piece of markup longer than the limit");
    }
  }

 private:
  std::uint64_t limit_;
  std::uint64_t quiet_ = 0;
};

// A parser that hands `handler` the elements (their local names, or the raw names for a handler of
// kRawNames) and texts of a part, and refuses a document type.
template <class H>
ParserPtr make_parser(H& handler) {
  ParserPtr parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw std::bad_alloc();
  handler.parser = parser.get();
  XML_SetUserData(parser.get(), &handler);
  if constexpr (H::kRawNames) {
    // The handler reads the names itself (the sheet's, element by element by the million).
    XML_SetElementHandler(
        parser.get(),
        [](void* ud, const XML_Char* name, const XML_Char** atts) {
          auto& h = *static_cast<H*>(ud);
          h.guard([&] { h.start(name, atts); });
        },
        [](void* ud, const XML_Char* name) {
          auto& h = *static_cast<H*>(ud);
          h.guard([&] { h.end(name); });
        });
  } else {
    XML_SetElementHandler(
        parser.get(),
        [](void* ud, const XML_Char* name, const XML_Char** atts) {
          auto& h = *static_cast<H*>(ud);
          h.guard([&] { h.start(local_name(name), atts); });
        },
        [](void* ud, const XML_Char* name) {
          auto& h = *static_cast<H*>(ud);
          h.guard([&] { h.end(local_name(name)); });
        });
  }
  XML_SetCharacterDataHandler(parser.get(), [](void* ud, const XML_Char* s, int len) {
    auto& h = *static_cast<H*>(ud);
    h.guard([&] { h.text(std::string_view(s, static_cast<std::size_t>(len))); });
  });
  // No part of a workbook has a document type; refusing it rules out entity expansion tricks.
  XML_SetStartDoctypeDeclHandler(parser.get(),
                                 [](void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                                   static_cast<H*>(ud)->abort("document type declarations are not allowed");
                                 });
  return parser;
}

// The failure a handler recorded.
[[noreturn]] void fail_handler(const HandlerBase& handler, const std::string& part);

// The failure of a parse that expat gave up: the handler's when it recorded one, else expat's own.
[[noreturn]] void fail_parse(XML_Parser parser, const HandlerBase& handler, const std::string& part);

// Parses a whole part with `handler` (until it finishes early); read(buffer, size) gives its bytes as
// PartStream::read does.
template <class H, class Read>
void parse_bytes(const std::string& part, Read&& read, H& handler, std::uint64_t max_markup_bytes) {
  ParserPtr parser = make_parser(handler);
  MarkupWatch watch(max_markup_bytes);
  for (;;) {
    void* buffer = XML_GetBuffer(parser.get(), kChunkBytes);
    if (buffer == nullptr) throw std::bad_alloc();
    const std::size_t n = read(buffer, kChunkBytes);
    const bool final = n == 0;
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), final) != XML_STATUS_OK) {
      if (handler.finished) return;
      fail_parse(parser.get(), handler, part);
    }
    if (final) return;
    watch.fed(handler, n, part);
  }
}

template <class H>
void parse_part(PartStream& stream, H& handler, std::uint64_t max_markup_bytes) {
  parse_bytes(
      stream.name(), [&](void* buffer, std::size_t size) { return stream.read(buffer, size); }, handler,
      max_markup_bytes);
}

}  // namespace dorvas::xlsx::detail
