#include "app/core/xlsx/workbook_reader.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/core/unicode_text.h"

namespace dorvas::xlsx {
namespace {

// Inflated bytes handed to the XML parser at a time.
constexpr int kChunkBytes = 64 * 1024;

// The largest shared-string table read whole to be scanned rather than parsed (a real one is well under).
constexpr std::size_t kScannedSharedStrings = std::size_t{8} << 20;

[[noreturn]] void fail(const std::string& what) { throw WorkbookReadError(what); }

[[noreturn]] void fail_limit(WorkbookLimit limit, std::uint64_t value, const std::string& what) {
  throw WorkbookLimitError(limit, value, what);
}

// The raw bytes a text of `chars` characters can take before its "_xHHHH_" escapes are decoded: seven
// for an escaped character, so a text longer than this is too long whatever it holds.
std::size_t raw_text_cap(std::uint32_t chars) { return std::size_t{chars} * 7; }

// Element and attribute names are compared by their local part, so prefixed forms ("x:c") read alike.
// One pass over the name: this runs for every element of every sheet.
std::string_view local_name(const XML_Char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p != '\0'; ++p) {
    if (*p == ':') start = p + 1;
  }
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

bool is_name(const XML_Char* name, char c) { return name[0] == c && name[1] == '\0'; }

const XML_Char* find_attr(const XML_Char** atts, std::string_view name) {
  for (; atts[0] != nullptr; atts += 2) {
    if (name == atts[0]) return atts[1];
  }
  return nullptr;
}

// The relationship id of a <sheet> is "r:id" (any prefix); a bare "id" is not it.
const XML_Char* find_prefixed_attr(const XML_Char** atts, std::string_view local) {
  for (; atts[0] != nullptr; atts += 2) {
    const char* colon = std::strrchr(atts[0], ':');
    if (colon != nullptr && local == colon + 1) return atts[1];
  }
  return nullptr;
}

std::optional<std::uint32_t> parse_uint(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool is_true_attr(const XML_Char* v) {
  return v != nullptr && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

}  // namespace

// ---- Archive access -------------------------------------------------------------------------------

// A Workbook's State and a SheetReader's Impl have the linkage of their classes, so the types they hold
// (the archive, the budget, the shared strings, the part stream, the sheet handler and its parser) stand
// outside the anonymous namespace; everything they do not hold stays inside it.

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct Budget {
  ReadLimits limits;
  std::uint64_t total_bytes = 0;
};

// One part of the archive, inflated piece by piece under the read limits.
class PartStream {
 public:
  PartStream(zip_t* zip, zip_uint64_t index, std::string name, Budget& budget)
      : name_(std::move(name)), budget_(&budget) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0) {
      compressed_ = st.comp_size;
    }
    file_.reset(zip_fopen_index(zip, index, 0));
    if (!file_) fail("cannot open part " + name_ + ": " + zip_strerror(zip));
  }

  // Reads up to `size` inflated bytes; 0 at the end of the part.
  std::size_t read(void* buffer, std::size_t size) {
    const zip_int64_t n = zip_fread(file_.get(), buffer, size);
    if (n < 0) fail("cannot inflate part " + name_ + ": " + zip_file_strerror(file_.get()));
    const auto got = static_cast<std::uint64_t>(n);
    inflated_ += got;
    budget_->total_bytes += got;
    const ReadLimits& limits = budget_->limits;
    if (inflated_ > limits.max_part_bytes) {
      fail_limit(WorkbookLimit::inflated_size, limits.max_part_bytes,
                 "part " + name_ + " inflates past the size limit");
    }
    if (budget_->total_bytes > limits.max_total_bytes) {
      fail_limit(WorkbookLimit::inflated_size, limits.max_total_bytes,
                 "workbook inflates past the total size limit");
    }
    if (inflated_ > limits.ratio_grace_bytes &&
        (compressed_ == 0 || inflated_ / compressed_ > limits.max_compression_ratio)) {
      fail_limit(WorkbookLimit::inflated_size, limits.max_compression_ratio,
                 "part " + name_ + " inflates past the compression ratio limit");
    }
    return static_cast<std::size_t>(got);
  }

  const std::string& name() const { return name_; }
  // Takes this part's bytes out of the workbook's total again, before the part is read anew from its start.
  void forget() { budget_->total_bytes -= inflated_; }

 private:
  std::unique_ptr<zip_file_t, ZipFileClose> file_;
  std::string name_;
  std::uint64_t compressed_ = 0;
  std::uint64_t inflated_ = 0;
  Budget* budget_;
};

namespace {

std::optional<zip_uint64_t> locate(zip_t* zip, const std::string& name) {
  zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; "/x" is from the root.
std::string resolve_target(const std::string& source_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    const std::size_t slash = source_part.rfind('/');
    joined =
        (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) + std::string(target);
  }
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (const auto& seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

// ---- The archive's directory ---------------------------------------------------------------------

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The number of entries the archive's end record declares (its zip64 record's when it has one), read
// before the archive is opened: opening it allocates for every entry of the directory, so a directory
// of half a million empty entries costs a second and 150 MB before anything can be refused. 0 when the
// record cannot be found; opening the archive then says what is wrong with it.
std::uint64_t declared_entries(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  // The end record (22 bytes) may be followed by a comment of up to 65,535 bytes, and a zip64 archive
  // puts a 20-byte locator before it.
  const long tail = std::min<long>(size, 22 + 65535 + 20);
  if (tail < 22 || std::fseek(file, size - tail, SEEK_SET) != 0) return 0;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(tail));
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return 0;
  for (std::size_t at = bytes.size() - 22 + 1; at-- > 0;) {
    if (std::memcmp(&bytes[at], "PK\x05\x06", 4) != 0) continue;
    const std::uint64_t entries = little_endian(&bytes[at + 10], 2);
    if (entries != 0xFFFF || at < 20 || std::memcmp(&bytes[at - 20], "PK\x06\x07", 4) != 0) return entries;
    // zip64: the locator gives the offset of the zip64 end record, which holds the count in 8 bytes.
    const std::uint64_t record = little_endian(&bytes[at - 20 + 8], 8);
    unsigned char zip64[40];
    if (record > static_cast<std::uint64_t>(size) - sizeof zip64 ||
        std::fseek(file, static_cast<long>(record), SEEK_SET) != 0 ||
        std::fread(zip64, 1, sizeof zip64, file) != sizeof zip64 ||
        std::memcmp(zip64, "PK\x06\x06", 4) != 0) {
      return 0;
    }
    return little_endian(zip64 + 32, 8);
  }
  return 0;
}

std::string rels_part_of(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// ---- XML parsing ----------------------------------------------------------------------------------

}  // namespace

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
      fail_limit(WorkbookLimit::structure, limit_, part + ": a piece of markup longer than the limit");
    }
  }

 private:
  std::uint64_t limit_;
  std::uint64_t quiet_ = 0;
};

namespace {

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
[[noreturn]] void fail_handler(const HandlerBase& handler, const std::string& part) {
  if (handler.limit) std::rethrow_exception(handler.limit);
  fail(part + ": " + handler.error);
}

[[noreturn]] void fail_parse(XML_Parser parser, const HandlerBase& handler, const std::string& part) {
  if (handler.limit || !handler.error.empty()) fail_handler(handler, part);
  fail(part + ": malformed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
       XML_ErrorString(XML_GetErrorCode(parser)));
}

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

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

struct RelsHandler : HandlerBase {
  std::uint64_t max_relationships = 0;
  std::vector<Relationship> rels;
  void start(std::string_view name, const XML_Char** atts) {
    if (name != "Relationship") return;
    if (rels.size() >= max_relationships) {
      fail_limit(WorkbookLimit::structure, max_relationships, "more relationships than the limit");
    }
    const char* mode = find_attr(atts, "TargetMode");
    if (mode != nullptr && std::strcmp(mode, "External") == 0) return;
    const char* id = find_attr(atts, "Id");
    const char* type = find_attr(atts, "Type");
    const char* target = find_attr(atts, "Target");
    if (id == nullptr || target == nullptr) return abort("relationship without Id or Target");
    rels.push_back({id, type != nullptr ? type : "", target});
  }
  void end(std::string_view) {}
  void text(std::string_view) {}
};

struct WorkbookHandler : HandlerBase {
  struct Sheet {
    std::string name;
    std::string rel_id;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  bool in_sheets = false;
  std::uint64_t max_sheets = 0;
  std::uint32_t max_name_chars = 0;

  void start(std::string_view name, const XML_Char** atts) {
    if (name == "workbookPr") {
      date1904 = is_true_attr(find_attr(atts, "date1904"));
    } else if (name == "sheets") {
      in_sheets = true;
    } else if (in_sheets && name == "sheet") {
      const char* sheet_name = find_attr(atts, "name");
      const char* rel_id = find_prefixed_attr(atts, "id");
      if (sheet_name == nullptr || rel_id == nullptr) return abort("sheet without name or relationship id");
      if (sheets.size() >= max_sheets)
        fail_limit(WorkbookLimit::structure, max_sheets, "more sheets than the limit");
      if (utf8_longer_than(sheet_name, max_name_chars)) {
        fail_limit(WorkbookLimit::structure, max_name_chars, "a sheet name longer than the limit");
      }
      sheets.push_back({sheet_name, rel_id});
    }
  }
  void end(std::string_view name) {
    if (name == "sheets") finish();  // nothing after the sheet list matters here
  }
  void text(std::string_view) {}
};

struct StylesHandler : HandlerBase {
  // numFmtId -> kind of its format code; a workbook may redefine an id, and the later definition holds.
  std::unordered_map<std::uint32_t, DateFormat> custom;
  std::uint64_t custom_seen = 0;
  std::vector<std::uint32_t> xf_number_formats;  // cellXfs index -> numFmtId
  std::uint64_t max_formats = 0;
  bool in_num_fmts = false;
  bool in_cell_xfs = false;

  void start(std::string_view name, const XML_Char** atts) {
    if (name == "numFmts") {
      in_num_fmts = true;
    } else if (in_num_fmts && name == "numFmt") {
      if (++custom_seen > max_formats) {
        fail_limit(WorkbookLimit::structure, max_formats, "more number formats than the limit");
      }
      const char* id = find_attr(atts, "numFmtId");
      const char* code = find_attr(atts, "formatCode");
      const auto parsed = id != nullptr ? parse_uint(id) : std::nullopt;
      if (parsed && code != nullptr) custom[*parsed] = classify_format_code(code);
    } else if (name == "cellXfs") {
      in_cell_xfs = true;
    } else if (in_cell_xfs && name == "xf") {
      if (xf_number_formats.size() >= max_formats) {
        fail_limit(WorkbookLimit::structure, max_formats, "more cell formats than the limit");
      }
      const char* id = find_attr(atts, "numFmtId");
      xf_number_formats.push_back(id != nullptr ? parse_uint(id).value_or(0) : 0);
    }
  }
  void end(std::string_view name) {
    if (name == "numFmts") in_num_fmts = false;
    if (name == "cellXfs") finish();  // later sections hold no number formats of cells
  }
  void text(std::string_view) {}

  std::vector<DateFormat> date_formats() const {
    std::vector<DateFormat> out;
    out.reserve(xf_number_formats.size());
    for (const std::uint32_t id : xf_number_formats) {
      const auto redefined = custom.find(id);  // a workbook may redefine a built-in id
      out.push_back(redefined != custom.end() ? redefined->second : classify_builtin_format(id));
    }
    return out;
  }
};

}  // namespace

// All shared strings in one buffer: a table of many short texts costs one allocation, not one each. A
// string longer than a cell may hold is kept empty and listed in `too_long`: the table is refused only
// when a cell uses it, and the refusal can name that cell.
struct SharedStrings {
  std::string data;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> too_long;  // ascending indexes
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(data).substr(begin, ends[i] - begin);
  }
  bool is_too_long(std::size_t i) const { return std::binary_search(too_long.begin(), too_long.end(), i); }
};

namespace {

// The bytes of the table's texts as read, counted as they come: one string of megabytes is refused once the
// table's texts pass the limit, not only after the part has been read to its end.
void count_shared_text(std::uint64_t& text_bytes, std::size_t more, const ReadLimits& limits) {
  text_bytes += more;
  if (text_bytes > limits.max_shared_string_bytes) {
    fail_limit(WorkbookLimit::shared_strings, limits.max_shared_string_bytes,
               "the shared strings are larger than the limit");
  }
}

// The next string of the table, its text as read (escapes not decoded). `overflow`: the text was past the
// raw length a cell text may have, and is not given.
void add_shared_string(SharedStrings& out, std::string_view text, bool overflow, const ReadLimits& limits) {
  if (out.ends.size() >= limits.max_shared_strings) {
    fail_limit(WorkbookLimit::shared_strings, limits.max_shared_strings,
               "the shared-string table holds more strings than the limit");
  }
  std::string decoded_text;
  if (text.find("_x") != std::string_view::npos) text = decoded_text = decode_escapes(text);
  if (!is_nfc(text)) text = decoded_text = nfc(text);
  if (overflow || utf8_longer_than(text, limits.max_cell_chars)) {
    out.too_long.push_back(out.ends.size());
  } else {
    out.data += text;
  }
  out.ends.push_back(out.data.size());
}

struct SharedStringsHandler : HandlerBase {
  SharedStrings* out = nullptr;
  const ReadLimits* limits = nullptr;
  std::string current;
  bool overflow = false;         // the current string is past the raw length a cell text may have
  std::uint64_t text_bytes = 0;  // of every string's text as read, a string past the cell limit's too
  bool in_si = false;
  bool in_t = false;
  int phonetic_depth = 0;

  void start(std::string_view name, const XML_Char**) {
    if (name == "si") {
      in_si = true;
      overflow = false;
      current.clear();
    } else if (in_si && name == "rPh") {
      ++phonetic_depth;
    } else if (in_si && name == "t" && phonetic_depth == 0) {
      in_t = true;
    }
  }
  void end(std::string_view name) {
    if (name == "t") {
      in_t = false;
    } else if (name == "rPh") {
      if (phonetic_depth > 0) --phonetic_depth;
    } else if (name == "si") {
      in_si = false;
      add_shared_string(*out, current, overflow, *limits);
    }
  }
  void text(std::string_view s) {
    if (!in_t) return;
    count_shared_text(text_bytes, s.size(), *limits);
    if (overflow) return;
    if (current.size() + s.size() > raw_text_cap(limits->max_cell_chars)) {
      overflow = true;
      current.clear();
      return;
    }
    current.append(s);
  }
};

// ---- Shared strings read straight from their bytes ------------------------------------------------

// The length of the UTF-8 character at p when it is one expat takes as it is: 2, 3 or 4; 0 otherwise (a
// malformed or overlong sequence, a surrogate, U+FFFE or U+FFFF, and the C1 controls, which this reader
// leaves to expat rather than judge itself).
std::size_t plain_utf8_length(const unsigned char* p, const unsigned char* end) {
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

// Reads a shared-string table given in the one form spreadsheet programs write it, straight from its bytes,
// at a fraction of what expat takes: the XML declaration as they write it (or none), <sst> with plain
// attributes, then strings <si><t>text</t></si> (or <t xml:space="preserve">) with blanks between the tags,
// texts of characters and the five named entities. The strings go into `out` by the rules of the
// handler, limits included. Anything else (rich-text or phonetic runs, a comment, a character reference, a
// carriage return, which XML reads as a line feed, a character this scan does not judge) makes it return
// false, and expat reads the part; so the scan reads only what expat reads alike.
class SharedStringsScan {
 public:
  SharedStringsScan(std::string_view xml, SharedStrings& out, const ReadLimits& limits)
      : p_(reinterpret_cast<const unsigned char*>(xml.data())),
        end_(p_ + xml.size()),
        out_(out),
        limits_(limits) {}

  bool run() {
    if (!take(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") &&
        !take(R"(<?xml version="1.0" encoding="UTF-8"?>)")) {
      if (take("<?")) return false;
    }
    skip_blanks();
    if (!take("<sst") || !root_attributes()) return false;
    std::uint64_t text_bytes = 0;
    for (;;) {
      skip_blanks();
      if (take("</sst")) {
        skip_blanks();
        if (!take(">")) return false;
        skip_blanks();
        return p_ == end_;
      }
      if (!take("<si>")) return false;
      skip_blanks();
      if (!take("<t>") && !take(R"(<t xml:space="preserve">)")) return false;
      text_.clear();
      if (!text() || !take("</t>")) return false;
      skip_blanks();
      if (!take("</si>")) return false;
      count_shared_text(text_bytes, text_.size(), limits_);
      const bool overflow = text_.size() > raw_text_cap(limits_.max_cell_chars);
      add_shared_string(out_, overflow ? std::string_view() : std::string_view(text_), overflow, limits_);
    }
  }

 private:
  static bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  void skip_blanks() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }

  bool take(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
        std::memcmp(p_, literal.data(), literal.size()) != 0) {
      return false;
    }
    p_ += literal.size();
    return true;
  }

  // The attributes of <sst> up to its ">": names of letters, digits and "_:.-" given once each, values of
  // printable ASCII without "<" and "&"; none is needed.
  bool root_attributes() {
    std::vector<std::string_view> names;
    for (;;) {
      const unsigned char* before = p_;
      skip_blanks();
      if (take(">")) return true;
      if (p_ == before || p_ == end_ || !(is_letter(*p_) || *p_ == '_' || *p_ == ':')) return false;
      const unsigned char* name = p_;
      while (p_ < end_ &&
             (is_letter(*p_) || is_digit(*p_) || *p_ == '_' || *p_ == ':' || *p_ == '-' || *p_ == '.'))
        ++p_;
      const std::string_view n(reinterpret_cast<const char*>(name), static_cast<std::size_t>(p_ - name));
      if (std::find(names.begin(), names.end(), n) != names.end()) return false;
      names.push_back(n);
      skip_blanks();
      if (!take("=")) return false;
      skip_blanks();
      if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const unsigned char quote = *p_++;
      while (p_ < end_ && *p_ != quote) {
        if (*p_ < 0x20 || *p_ > 0x7E || *p_ == '<' || *p_ == '&') return false;
        ++p_;
      }
      if (p_ == end_) return false;
      ++p_;
    }
  }

  // A text up to the "<" after it, into text_.
  bool text() {
    for (;;) {
      const unsigned char* run = p_;
      while (p_ < end_) {
        const unsigned char c = *p_;
        if (c >= 0x20 && c < 0x7F && c != '<' && c != '&' && c != ']') {
          ++p_;
        } else if (c >= 0x80) {
          const std::size_t n = plain_utf8_length(p_, end_);
          if (n == 0) return false;
          p_ += n;
        } else {
          break;
        }
      }
      text_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '<') return true;
      if (c == '\t' || c == '\n') {
        text_ += static_cast<char>(c);
        ++p_;
      } else if (c == ']') {
        if (end_ - p_ >= 3 && p_[1] == ']' && p_[2] == '>') return false;  // "]]>" ends no text
        text_ += ']';
        ++p_;
      } else if (c == '&') {
        if (take("&amp;")) {
          text_ += '&';
        } else if (take("&lt;")) {
          text_ += '<';
        } else if (take("&gt;")) {
          text_ += '>';
        } else if (take("&quot;")) {
          text_ += '"';
        } else if (take("&apos;")) {
          text_ += '\'';
        } else {
          return false;
        }
      } else {
        return false;
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  SharedStrings& out_;
  const ReadLimits& limits_;
  std::string text_;
};

// ---- ISO 8601 cells (t="d") -----------------------------------------------------------------------

std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

bool valid_day(int y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= (m == 2 && leap ? 29u : kDays[m - 1]);
}

// "2024-09-01" -> Date; "2024-09-01T08:30:00(.fff)(Z)" -> DateTime; anything else -> nullopt.
std::optional<Value> parse_iso_cell(std::string_view s) {
  const auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !m || !d || s[4] != '-' || s[7] != '-' || !valid_day(static_cast<int>(*y), *m, *d)) {
    return std::nullopt;
  }
  const Date date{static_cast<int>(*y), *m, *d};
  if (s.size() == 10) return Value{date};
  if (s[10] != 'T') return std::nullopt;
  const auto hh = digits(s, 11, 2), mm = digits(s, 14, 2), ss = digits(s, 17, 2);
  if (!hh || !mm || !ss || s[13] != ':' || s[16] != ':' || *hh > 23 || *mm > 59 || *ss > 59) {
    return std::nullopt;
  }
  DateTime dt{date, *hh, *mm, *ss, 0};
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    unsigned scale = 100000;
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      dt.microsecond += static_cast<unsigned>(s[pos] - '0') * scale;
      scale /= 10;
    }
  }
  if (pos < s.size() && s[pos] == 'Z') ++pos;
  if (pos != s.size()) return std::nullopt;
  return Value{dt};
}

// ---- Sheets ---------------------------------------------------------------------------------------

}  // namespace

enum class CellType : std::uint8_t {
  number,
  shared_string,
  inline_string,
  formula_string,
  boolean,
  error,
  iso
};

namespace {

CellType cell_type_of(const XML_Char* t) {
  if (t == nullptr) return CellType::number;
  if (t[0] != '\0' && t[1] == '\0') {  // the one-letter types, "s" above all
    switch (t[0]) {
      case 's':
        return CellType::shared_string;
      case 'b':
        return CellType::boolean;
      case 'e':
        return CellType::error;
      case 'd':
        return CellType::iso;
      default:
        return CellType::number;
    }
  }
  if (std::strcmp(t, "str") == 0) return CellType::formula_string;
  if (std::strcmp(t, "inlineStr") == 0) return CellType::inline_string;
  return CellType::number;
}

// The elements of a sheet part that the reader acts on, by their local names.
enum class SheetTag : std::uint8_t { other, c, v, t, is, phonetic, row, sheet_data };

// The tag of a local name, or other.
SheetTag local_sheet_tag(const char* local) {
  switch (local[0]) {
    case 'c':
      if (local[1] == '\0') return SheetTag::c;
      break;
    case 'v':
      if (local[1] == '\0') return SheetTag::v;
      break;
    case 't':
      if (local[1] == '\0') return SheetTag::t;
      break;
    case 'i':
      if (local[1] == 's' && local[2] == '\0') return SheetTag::is;
      break;
    case 'r':
      if (local[1] == 'o' && local[2] == 'w' && local[3] == '\0') return SheetTag::row;
      if (local[1] == 'P' && local[2] == 'h' && local[3] == '\0') return SheetTag::phonetic;
      break;
    case 's':
      if (std::strcmp(local, "sheetData") == 0) return SheetTag::sheet_data;
      break;
    default:
      break;
  }
  return SheetTag::other;
}

SheetTag sheet_tag(const XML_Char* name) {
  // A name the tags know is its own local name; only another one may carry a prefix ("x:c").
  const SheetTag tag = local_sheet_tag(name);
  if (tag != SheetTag::other) return tag;
  const char* colon = std::strrchr(name, ':');
  return colon == nullptr ? SheetTag::other : local_sheet_tag(colon + 1);
}

// The cells of a sheet are read by the hundred thousand, so the texts of their attributes are read in place
// (expat ends each with a NUL) rather than measured first. Each gives what its general form gives for the
// same text.

// parse_row_number of the text.
std::optional<std::uint32_t> row_number_at(const char* p) {
  std::uint64_t row = 0;
  int count = 0;
  for (unsigned digit; (digit = static_cast<unsigned char>(p[count]) - '0') <= 9; ++count) {
    row = row * 10 + digit;
  }
  if (p[count] != '\0' || count == 0 || count > 10 || row < 1 || row > kMaxRows) return std::nullopt;
  return static_cast<std::uint32_t>(row);
}

// The column of parse_cell_ref of the text (its row checked alike), or 0 when that gives nullopt.
std::uint32_t ref_column_at(const char* p) {
  std::uint32_t column = 0;
  int letters = 0;
  for (;; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    if (++letters > 3) return 0;
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
  }
  if (letters == 0 || column > kMaxColumns || !row_number_at(p)) return 0;
  return column;
}

// parse_uint of the text: the plain digits every writer gives read directly, anything else as parse_uint
// reads it (blanks around the digits).
std::optional<std::uint32_t> uint_at(const char* text, std::size_t size) {
  if (size == 0 || size > 9) return parse_uint(std::string_view(text, size));
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return parse_uint(std::string_view(text, size));
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

std::optional<std::uint32_t> uint_at(const char* text) { return uint_at(text, std::strlen(text)); }

// parse_number_text of the text into `value` (false when it gives nullopt), with the plain whole numbers
// (up to 18 digits, no sign) read directly.
bool read_number(std::string_view text, Value& value) {
  if (!text.empty() && text.size() <= 18) {
    std::int64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + (text[i] - '0');
    if (i == text.size()) {
      value.emplace<std::int64_t>(whole);
      return true;
    }
  }
  auto parsed = parse_number_text(text);
  if (!parsed) return false;
  value = std::move(*parsed);
  return true;
}

// A cell's text into `value`, reusing the text that the value already holds (its storage, not its content).
void assign_text(Value& value, std::string_view text) {
  if (auto* held = std::get_if<std::string>(&value)) {
    held->clear();
    held->append(text);
  } else {
    value.emplace<std::string>(text);
  }
}

}  // namespace

// The text of the cell being read. Its storage only grows, so that reading a cell's text allocates nothing.
class CellText {
 public:
  std::size_t size() const { return size_; }
  std::string_view view() const { return {storage_.data(), size_}; }
  void clear() { size_ = 0; }
  void append(std::string_view s) {
    if (storage_.size() - size_ < s.size()) storage_.resize(std::max(size_ + s.size(), 2 * storage_.size()));
    std::memcpy(storage_.data() + size_, s.data(), s.size());
    size_ += s.size();
  }

 private:
  std::string storage_ = std::string(64, '\0');
  std::size_t size_ = 0;
};

struct SheetHandler : HandlerBase {
  const SharedStrings* shared = nullptr;
  const std::vector<DateFormat>* date_formats = nullptr;
  const ReadLimits* limits = nullptr;
  std::string sheet_name;
  bool date1904 = false;
  std::uint64_t cells_seen = 0;
  std::uint64_t rows_seen = 0;

  Row row;
  bool row_ready = false;             // `row` is complete and goes to the caller
  std::uint64_t rows_handed_out = 0;  // rows already given by an earlier read of the part, not given again
  std::size_t filled = 0;      // the cells of `row` read so far; the slots past them are from earlier rows
  std::vector<Cell> spare;     // slots no row uses at present, their texts' storage kept
  bool row_unordered = false;  // a cell came at or left of the one before it
  bool in_sheet_data = false;
  bool in_row = false;
  bool in_cell = false;
  bool in_inline = false;
  bool collecting = false;
  int phonetic_depth = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_column = 0;

  // The cell being read.
  std::uint32_t column = 0;  // 1-based, as in its reference
  std::uint32_t style = 0;
  CellType type = CellType::number;
  bool has_value = false;
  CellText text_buffer;

  static constexpr bool kRawNames = true;

  void start(const XML_Char* name, const XML_Char** atts) {
    const SheetTag tag = sheet_tag(name);
    if (in_cell) {
      if (tag == SheetTag::v) {
        collecting = true;
        has_value = true;
      } else if (tag == SheetTag::is) {
        in_inline = true;
        has_value = true;
      } else if (in_inline && tag == SheetTag::phonetic) {
        ++phonetic_depth;
      } else if (in_inline && tag == SheetTag::t && phonetic_depth == 0) {
        collecting = true;
      }
    } else if (in_row) {
      if (tag == SheetTag::c) begin_cell(atts);
    } else if (in_sheet_data) {
      if (tag == SheetTag::row) begin_row(atts);
    } else if (tag == SheetTag::sheet_data) {
      in_sheet_data = true;
    }
  }

  void end(const XML_Char* name) {
    const SheetTag tag = sheet_tag(name);
    if (in_cell) {
      if (tag == SheetTag::c) {
        in_cell = false;
        finish_cell();
      } else if (tag == SheetTag::v || tag == SheetTag::t) {
        collecting = false;
      } else if (tag == SheetTag::phonetic) {
        if (phonetic_depth > 0) --phonetic_depth;
      } else if (tag == SheetTag::is) {
        in_inline = false;
      }
    } else if (in_row) {
      if (tag == SheetTag::row) {
        in_row = false;
        close_row();
        if (rows_seen <= rows_handed_out) return;  // handed out before the part was read anew
        row_ready = true;
        // Hand the row out; the reader resumes for the next one.
        if (parser != nullptr) XML_StopParser(parser, XML_TRUE);
      }
    } else if (in_sheet_data && tag == SheetTag::sheet_data) {
      finish();  // what follows the cells (merges, formatting, drawings) is not read
    }
  }

  void text(std::string_view s) {
    if (!collecting) return;
    if (text_buffer.size() + s.size() > raw_text_cap(limits->max_cell_chars)) refuse_long_text();
    text_buffer.append(s);
  }

  [[noreturn]] void refuse_long_text() const {
    const CellRef cell{column, row.number};
    throw WorkbookLimitError(
        WorkbookLimit::cell_text, limits->max_cell_chars,
        "sheet " + sheet_name + ", cell " + cell_ref_text(cell) + ": a text longer than the limit",
        sheet_name, cell);
  }

  void begin_row(const XML_Char** atts) {
    if (++rows_seen > limits->max_sheet_rows) {
      throw WorkbookLimitError(WorkbookLimit::sheet_rows, limits->max_sheet_rows,
                               "sheet " + sheet_name + " holds more rows than the limit", sheet_name);
    }
    const char* r = nullptr;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      if (is_name(a[0], 'r')) {
        r = a[1];
        break;
      }
    }
    std::uint32_t number = 0;
    if (r != nullptr) {
      const auto parsed = row_number_at(r);
      if (!parsed) return abort(std::string("row number out of range or malformed: ") + r);
      number = *parsed;
    } else {
      if (last_row >= kMaxRows) return abort("row past the last row of a sheet");
      number = last_row + 1;
    }
    last_row = number;
    last_column = 0;
    row.number = number;
    filled = 0;
    row_unordered = false;
    in_row = true;
  }

  void begin_cell(const XML_Char** atts) {
    const char* r = nullptr;
    const char* t = nullptr;
    const char* s = nullptr;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      const XML_Char* name = a[0];
      if (name[0] == '\0' || name[1] != '\0') continue;
      if (name[0] == 'r') {
        r = a[1];
      } else if (name[0] == 't') {
        t = a[1];
      } else if (name[0] == 's') {
        s = a[1];
      }
    }
    if (r != nullptr) {
      column = ref_column_at(r);
      if (column == 0) return abort(std::string("cell reference out of range or malformed: ") + r);
    } else {
      if (last_column >= kMaxColumns) return abort("cell past the last column of a sheet");
      column = last_column + 1;
    }
    last_column = column;
    type = cell_type_of(t);
    style = s != nullptr ? uint_at(s).value_or(0) : 0;
    has_value = false;
    collecting = false;
    in_inline = false;
    phonetic_depth = 0;
    text_buffer.clear();
    in_cell = true;
  }

  // The slot the next cell is read into: a cell of an earlier row that this row has not used yet, so that
  // its text's storage serves again, or a new one.
  Cell& next_slot() {
    std::vector<Cell>& cells = row.cells;
    if (filled < cells.size()) return cells[filled];
    if (!spare.empty()) {
      cells.push_back(std::move(spare.back()));
      spare.pop_back();
    } else {
      cells.emplace_back();
    }
    return cells.back();
  }

  // Hands the row its cells: the slots it did not use go to the spare ones.
  void close_row() {
    std::vector<Cell>& cells = row.cells;
    if (cells.size() > filled) {
      spare.insert(spare.end(), std::make_move_iterator(cells.begin() + static_cast<std::ptrdiff_t>(filled)),
                   std::make_move_iterator(cells.end()));
      cells.resize(filled);
    }
    if (row_unordered) put_in_column_order();
  }

  bool text_too_long(std::string_view text) const {
    return text.size() > limits->max_cell_chars && utf8_longer_than(text, limits->max_cell_chars);
  }

  void finish_cell() {
    if (!has_value) return;  // a cell with only a style is missing
    const std::string_view text = text_buffer.view();
    // Whatever the type, the stored text is held to the limit of a cell's text (a number of megabytes of
    // digits is as crafted as a name of megabytes); strings are measured once their escapes are decoded.
    const bool escaped = type == CellType::inline_string || type == CellType::formula_string;
    if (!escaped && text_too_long(text)) refuse_long_text();
    Cell& cell = next_slot();
    Value& value = cell.value;
    switch (type) {
      case CellType::shared_string: {
        const auto index = uint_at(text.data(), text.size());
        if (!index || *index >= shared->size()) return abort("shared string index out of range");
        if (!shared->too_long.empty() && shared->is_too_long(*index)) refuse_long_text();
        assign_text(value, shared->at(*index));
        break;
      }
      case CellType::inline_string:
      case CellType::formula_string:
        if (const bool escapes = text.find("_x") != std::string_view::npos; escapes || !is_nfc(text)) {
          std::string decoded = escapes ? decode_escapes(text) : std::string(text);
          to_nfc(decoded);
          if (text_too_long(decoded)) refuse_long_text();
          value = std::move(decoded);
        } else {
          if (text_too_long(text)) refuse_long_text();
          assign_text(value, text);
        }
        break;
      case CellType::error:
        assign_text(value, text);
        break;
      case CellType::boolean:
        if (text == "1" || text == "true") {
          value = true;
        } else if (text == "0" || text == "false") {
          value = false;
        } else {
          return abort("malformed boolean cell");
        }
        break;
      case CellType::iso:
        if (auto parsed = parse_iso_cell(text)) {
          value = std::move(*parsed);
        } else {
          assign_text(value, text);
        }
        break;
      case CellType::number:
        if (!read_number(text, value)) return abort("malformed number cell: " + std::string(text));
        if (is_null(value)) return;  // an empty number is no value; the slot stays free
        if (style < date_formats->size() && (*date_formats)[style] != DateFormat::none) {
          const double serial = std::holds_alternative<std::int64_t>(value)
                                    ? static_cast<double>(std::get<std::int64_t>(value))
                                    : std::get<double>(value);
          if (auto date = date_from_serial(serial, date1904, (*date_formats)[style]))
            value = std::move(*date);
        }
        break;
    }
    if (++cells_seen > limits->max_sheet_cells) {
      throw WorkbookLimitError(WorkbookLimit::sheet_cells, limits->max_sheet_cells,
                               "sheet " + sheet_name + " holds more cells than the limit", sheet_name);
    }
    const std::uint32_t index = column - 1;
    if (filled > 0 && index <= row.cells[filled - 1].column) row_unordered = true;
    cell.column = index;
    ++filled;
  }

  // Cells the file gives out of column order, or a column twice: sorted, and of one column the later kept.
  void put_in_column_order() {
    std::vector<Cell>& cells = row.cells;
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.column < b.column; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i + 1 < cells.size() && cells[i + 1].column == cells[i].column) continue;
      if (kept != i) cells[kept] = std::move(cells[i]);
      ++kept;
    }
    cells.resize(kept);
  }
};

namespace {

// The presentation elements of a sheet part; everything else, cells included, is passed over.
struct LayoutHandler : HandlerBase {
  SheetLayout layout;

  void start(std::string_view name, const XML_Char** atts) {
    if (name == "pane") {
      const char* state = find_attr(atts, "state");
      const char* top_left = find_attr(atts, "topLeftCell");
      if (state == nullptr || std::strncmp(state, "frozen", 6) != 0 || top_left == nullptr) return;
      const auto ref = parse_cell_ref(top_left);
      if (!ref) return abort(std::string("pane with a malformed top-left cell ") + top_left);
      layout.frozen_top_left = *ref;
    } else if (name == "autoFilter") {
      const char* ref = find_attr(atts, "ref");
      if (ref != nullptr) layout.auto_filter = ref;
    } else if (name == "col") {
      const auto first = parse_uint(attr_or_empty(atts, "min"));
      const auto last = parse_uint(attr_or_empty(atts, "max"));
      const char* width = find_attr(atts, "width");
      if (!first || !last || *first == 0 || *last < *first || *last > kMaxColumns)
        return abort("column range outside the sheet");
      ColumnWidth column{*first, *last, 0};
      if (width != nullptr) {
        const auto number = parse_number_text(width);
        if (!number) return abort(std::string("malformed column width ") + width);
        column.width = std::holds_alternative<double>(*number)
                           ? std::get<double>(*number)
                           : static_cast<double>(std::get<std::int64_t>(*number));
      }
      layout.columns.push_back(column);
    }
  }
  void end(std::string_view) {}
  void text(std::string_view) {}

  static std::string_view attr_or_empty(const XML_Char** atts, std::string_view name) {
    const char* value = find_attr(atts, name);
    return value != nullptr ? std::string_view(value) : std::string_view();
  }
};

}  // namespace

// ---- Sheets read straight from their bytes --------------------------------------------------------

// Tokenises a sheet part in the plain form spreadsheet programs write it and gives the SheetHandler the
// events expat would give it for the same bytes, at a fraction of expat's cost: elements and attributes
// with ASCII names, attribute values of printable ASCII without "<" and "&", texts of characters and the
// five named entities, blanks around the root. At the first thing it does not take for certain (the
// XML declaration in another form, a comment, a character reference, a carriage return in a value, a
// character it does not judge, a tag longer than a piece of markup may be, a document it does not see
// closed) it says fallback, having given nothing of it; the reader then has expat read the part anew from
// its start, giving only the rows not given yet. So what is read is what expat reads, errors and limits
// included: they come from the same handler.
class SheetScan {
 public:
  enum class Step : std::uint8_t { row, more, end, fallback };

  SheetScan(SheetHandler& handler, std::uint64_t max_markup_bytes)
      : handler_(handler), max_markup_(max_markup_bytes) {}

  // Adds the next inflated piece of the part through read(buffer, size); false at the part's end.
  template <class Read>
  bool refill(Read&& read) {
    buf_.erase(0, pos_);
    pos_ = 0;
    const std::size_t at = buf_.size();
    buf_.resize(at + kChunkBytes);
    const std::size_t n = read(buf_.data() + at, kChunkBytes);
    buf_.resize(at + n);
    eof_ = n == 0;
    return !eof_;
  }

  // Gives events until a row is complete, the bytes run out, the handler is done, or fallback. A failure
  // the handler records is raised as the parse would raise it.
  Step step(const std::string& part) {
    for (;;) {
      if (handler_.stopped) {
        if (handler_.finished) return Step::end;
        fail_handler(handler_, part);
      }
      if (handler_.row_ready) {
        handler_.row_ready = false;
        return Step::row;
      }
      if (!declared_) {
        if (buf_.size() - pos_ < 64 && !eof_) return Step::more;
        if (!take(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") &&
            !take(R"(<?xml version="1.0" encoding="UTF-8"?>)") && at("<?")) {
          return Step::fallback;
        }
        declared_ = true;
        continue;
      }
      if (pos_ == buf_.size()) {
        if (!eof_) return Step::more;
        return root_closed_ && open_.empty() ? Step::end : Step::fallback;
      }
      const Step got = buf_[pos_] == '<' ? markup() : text();
      if (got != Step::row) return got;  // row here means: go on
    }
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Names are taken in their plain ASCII form only, a colon only between two other characters ("x:c").
  static bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
  }
  static bool plain_name(std::string_view name) {
    if (name.empty() || !is_name_start(name.front()) || name.back() == ':') return false;
    return name.find("::") == std::string_view::npos;
  }

  bool at(std::string_view literal) const {
    return buf_.size() - pos_ >= literal.size() &&
           std::memcmp(buf_.data() + pos_, literal.data(), literal.size()) == 0;
  }
  bool take(std::string_view literal) {
    if (!at(literal)) return false;
    pos_ += literal.size();
    return true;
  }

  // One tag at pos_ ("<" there).
  Step markup() {
    const std::size_t gt = buf_.find('>', pos_ + 1);
    if (gt == std::string::npos) {
      if (eof_ || buf_.size() - pos_ > max_markup_) return Step::fallback;
      return Step::more;
    }
    if (gt - pos_ > max_markup_) return Step::fallback;
    const char* p = buf_.data() + pos_ + 1;
    const char* const end = buf_.data() + gt;
    quiet_ = 0;
    if (p < end && *p == '/') {
      ++p;
      const char* name = p;
      while (p < end && is_name_char(*p)) ++p;
      const std::string_view n(name, static_cast<std::size_t>(p - name));
      while (p < end && is_blank(*p)) ++p;
      if (p != end || open_.empty() || open_.back() != n) return Step::fallback;
      pos_ = gt + 1;
      end_element();
      return Step::row;
    }
    if (p == end || !is_name_start(*p) || (open_.empty() && root_closed_)) return Step::fallback;
    // The name and each attribute's name and value, each ended by a NUL, for the handler.
    scratch_.clear();
    bounds_.clear();
    const char* name = p;
    while (p < end && is_name_char(*p)) ++p;
    if (!plain_name(std::string_view(name, static_cast<std::size_t>(p - name)))) return Step::fallback;
    add_string(name, p);
    bool empty_element = false;
    for (;;) {
      const char* before = p;
      while (p < end && is_blank(*p)) ++p;
      if (p == end) break;
      if (*p == '/' && p + 1 == end) {
        empty_element = true;
        break;
      }
      if (p == before || !is_name_start(*p)) return Step::fallback;
      const char* attribute = p;
      while (p < end && is_name_char(*p)) ++p;
      const std::string_view a(attribute, static_cast<std::size_t>(p - attribute));
      if (!plain_name(a)) return Step::fallback;
      for (std::size_t i = 1; i < bounds_.size(); i += 2) {
        if (std::string_view(scratch_.data() + bounds_[i].first, bounds_[i].second) == a)
          return Step::fallback;
      }
      add_string(attribute, p);
      while (p < end && is_blank(*p)) ++p;
      if (p == end || *p != '=') return Step::fallback;
      ++p;
      while (p < end && is_blank(*p)) ++p;
      if (p == end || (*p != '"' && *p != '\'')) return Step::fallback;
      const char quote = *p++;
      const char* value = p;
      while (p < end && *p != quote) {
        if (*p < 0x20 || *p > 0x7E || *p == '<' || *p == '&') return Step::fallback;
        ++p;
      }
      if (p == end) return Step::fallback;
      add_string(value, p);
      ++p;
    }
    atts_.clear();
    for (std::size_t i = 1; i < bounds_.size(); ++i) atts_.push_back(scratch_.data() + bounds_[i].first);
    atts_.push_back(nullptr);
    pos_ = gt + 1;
    const char* element = scratch_.data();
    handler_.guard([&] { handler_.start(element, atts_.data()); });
    if (empty_element) {
      handler_.guard([&] { handler_.end(element); });
      if (open_.empty()) root_closed_ = true;
    } else {
      open_.emplace_back(element, bounds_[0].second);
    }
    return Step::row;
  }

  void add_string(const char* from, const char* to) {
    bounds_.emplace_back(scratch_.size(), static_cast<std::size_t>(to - from));
    scratch_.append(from, to);
    scratch_ += '\0';
  }

  void end_element() {
    const std::string name = std::move(open_.back());
    open_.pop_back();
    if (open_.empty()) root_closed_ = true;
    handler_.guard([&] { handler_.end(name.c_str()); });
  }

  // Character data from pos_ up to the next "<" or as far as the bytes reach.
  Step text() {
    const bool inside = !open_.empty();
    for (;;) {
      const char* const begin = buf_.data() + pos_;
      const char* const end = buf_.data() + buf_.size();
      const char* p = begin;
      if (!inside) {
        // Around the root element only blanks are allowed, and expat reports none of them: so many in a row
        // are as much a piece of markup as a long tag.
        while (p < end && is_blank(*p)) ++p;
        quiet_ += static_cast<std::uint64_t>(p - begin);
        pos_ += static_cast<std::size_t>(p - begin);
        if (quiet_ > max_markup_ || (p < end && *p != '<')) return Step::fallback;
        return p == end && !eof_ ? Step::more : Step::row;
      }
      while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '<' && c != '&' && c != ']') {
          ++p;
        } else if (c >= 0x80) {
          const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
          if (static_cast<std::size_t>(end - p) < need && !eof_) break;  // the rest comes with the next piece
          const std::size_t n = plain_utf8_length(reinterpret_cast<const unsigned char*>(p),
                                                  reinterpret_cast<const unsigned char*>(end));
          if (n == 0) return Step::fallback;
          p += n;
        } else {
          break;
        }
      }
      give(begin, p);
      pos_ += static_cast<std::size_t>(p - begin);
      if (p == end) return eof_ ? Step::fallback : Step::more;
      const char c = *p;
      if (c == '<') return Step::row;
      if (static_cast<unsigned char>(c) >= 0x80) return Step::more;  // a character cut by the piece's end
      if (c == '\t' || c == '\n') {
        give(p, p + 1);
        ++pos_;
      } else if (c == '\r') {
        if (handler_.collecting) return Step::fallback;  // XML reads it as a line feed
        ++pos_;
      } else if (c == ']') {
        if (buf_.size() - pos_ < 3 && !eof_) return Step::more;
        if (at("]]>")) return Step::fallback;
        give(p, p + 1);
        ++pos_;
      } else if (c == '&') {
        if (buf_.size() - pos_ < 6 && !eof_ && buf_.find(';', pos_) == std::string::npos) return Step::more;
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        const auto* found = std::find_if(std::begin(kEntities), std::end(kEntities),
                                         [&](const auto& e) { return at(e.first); });
        if (found == std::end(kEntities)) return Step::fallback;
        pos_ += found->first.size();
        give(&found->second, &found->second + 1);
      } else {
        return Step::fallback;
      }
      if (handler_.stopped) return Step::row;
    }
  }

  // Text inside an element, for the handler when it is collecting (otherwise the handler ignores it).
  void give(const char* from, const char* to) {
    if (from == to || !handler_.collecting) return;
    handler_.guard([&] { handler_.text(std::string_view(from, static_cast<std::size_t>(to - from))); });
  }

  SheetHandler& handler_;
  std::uint64_t max_markup_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool declared_ = false;
  bool root_closed_ = false;
  std::uint64_t quiet_ = 0;
  std::vector<std::string> open_;  // the open elements' names, the innermost last
  std::string scratch_;
  std::vector<std::pair<std::size_t, std::size_t>> bounds_;  // offset and length in scratch_
  std::vector<const char*> atts_;
};

// ---- Workbook -------------------------------------------------------------------------------------

struct Workbook::State {
  ZipPtr zip;
  Budget budget;
  std::vector<std::string> sheet_names;
  std::vector<std::string> sheet_parts;
  bool date1904 = false;
  std::string shared_strings_part;  // empty when the workbook has none
  std::string styles_part;

  bool cell_tables_loaded = false;
  SharedStrings shared;
  std::vector<DateFormat> date_formats;

  template <class H>
  void parse(const std::string& part, H& handler) {
    const auto index = locate(zip.get(), part);
    if (!index) fail("missing part " + part);
    PartStream stream(zip.get(), *index, part, budget);
    parse_part(stream, handler, budget.limits.max_markup_bytes);
  }

  std::vector<Relationship> relationships(const std::string& part) {
    RelsHandler handler;
    handler.max_relationships = budget.limits.max_relationships;
    parse(part, handler);
    return std::move(handler.rels);
  }

  // The shared strings: a table of up to kScannedSharedStrings inflated bytes is read whole and scanned
  // (SharedStringsScan); a larger one, or one the scan leaves, is parsed by expat, from the bytes already
  // read on.
  void load_shared_strings() {
    const auto index = locate(zip.get(), shared_strings_part);
    if (!index) fail("missing part " + shared_strings_part);
    PartStream stream(zip.get(), *index, shared_strings_part, budget);
    std::string bytes;
    bool whole = false;
    while (bytes.size() < kScannedSharedStrings) {
      const std::size_t at = bytes.size();
      bytes.resize(at + kChunkBytes);
      const std::size_t n = stream.read(bytes.data() + at, kChunkBytes);
      bytes.resize(at + n);
      if (n == 0) {
        whole = true;
        break;
      }
    }
    if (whole && SharedStringsScan(bytes, shared, budget.limits).run()) return;
    shared = SharedStrings{};
    SharedStringsHandler handler;
    handler.out = &shared;
    handler.limits = &budget.limits;
    std::size_t given = 0;
    const auto read = [&](void* buffer, std::size_t size) -> std::size_t {
      if (given < bytes.size()) {
        const std::size_t n = std::min(size, bytes.size() - given);
        std::memcpy(buffer, bytes.data() + given, n);
        given += n;
        return n;
      }
      return whole ? 0 : stream.read(buffer, size);
    };
    parse_bytes(shared_strings_part, read, handler, budget.limits.max_markup_bytes);
  }

  void load_cell_tables() {
    if (cell_tables_loaded) return;
    if (!shared_strings_part.empty()) load_shared_strings();
    if (!styles_part.empty()) {
      StylesHandler handler;
      handler.max_formats = budget.limits.max_formats;
      parse(styles_part, handler);
      date_formats = handler.date_formats();
    }
    cell_tables_loaded = true;
  }
};

Workbook::Workbook(const std::filesystem::path& path, ReadLimits limits) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.budget.limits = limits;
  if (declared_entries(path) > limits.max_archive_entries) {
    fail_limit(WorkbookLimit::structure, limits.max_archive_entries,
               "the archive holds more entries than the limit");
  }
  int code = 0;
  s.zip.reset(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!s.zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail("cannot open " + path.string() + " as a zip archive: " + text);
  }

  // The package relationships name the workbook part; "xl/workbook.xml" is where every writer puts it.
  std::string workbook_part = "xl/workbook.xml";
  if (locate(s.zip.get(), "_rels/.rels")) {
    for (const auto& rel : s.relationships("_rels/.rels")) {
      if (rel.type.ends_with("/officeDocument")) {
        workbook_part = resolve_target("", rel.target);
        break;
      }
    }
  }
  if (!locate(s.zip.get(), workbook_part)) fail("the archive holds no workbook part");

  WorkbookHandler workbook;
  workbook.max_sheets = limits.max_sheets;
  workbook.max_name_chars = limits.max_sheet_name_chars;
  s.parse(workbook_part, workbook);
  s.date1904 = workbook.date1904;

  const std::vector<Relationship> rels = s.relationships(rels_part_of(workbook_part));
  std::unordered_map<std::string_view, const Relationship*> by_id;  // of one id given twice, the later
  for (const auto& rel : rels) {
    if (rel.type.ends_with("/sharedStrings"))
      s.shared_strings_part = resolve_target(workbook_part, rel.target);
    if (rel.type.ends_with("/styles")) s.styles_part = resolve_target(workbook_part, rel.target);
    by_id[rel.id] = &rel;
  }
  for (const auto& sheet : workbook.sheets) {
    const auto found = by_id.find(sheet.rel_id);
    if (found == by_id.end()) fail("sheet " + sheet.name + " has no relationship");
    s.sheet_names.push_back(sheet.name);
    s.sheet_parts.push_back(resolve_target(workbook_part, found->second->target));
  }
}

Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

const std::vector<std::string>& Workbook::sheet_names() const { return state_->sheet_names; }
bool Workbook::uses_1904_dates() const { return state_->date1904; }

// ---- SheetReader ----------------------------------------------------------------------------------

struct SheetReader::Impl {
  std::shared_ptr<const void> workbook;  // keeps the archive and the cell tables alive
  zip_t* zip = nullptr;
  zip_uint64_t entry = 0;
  Budget* budget = nullptr;
  std::string part;
  std::optional<PartStream> stream;
  SheetHandler handler;
  std::optional<SheetScan> scan;  // while the part is read straight from its bytes
  std::uint64_t rows_given = 0;   // by the scan
  ParserPtr parser;
  std::optional<MarkupWatch> watch;
  bool suspended = false;
  bool final_fed = false;
  bool done = false;

  // The part read anew from its start by expat, with the rows the scan gave left out.
  void hand_to_expat() {
    scan.reset();
    stream->forget();
    stream.reset();
    stream.emplace(zip, entry, part, *budget);
    SheetHandler fresh;
    fresh.shared = handler.shared;
    fresh.date_formats = handler.date_formats;
    fresh.date1904 = handler.date1904;
    fresh.limits = handler.limits;
    fresh.sheet_name = handler.sheet_name;
    fresh.rows_handed_out = rows_given;
    handler = std::move(fresh);
    parser = make_parser(handler);
    watch.emplace(budget->limits.max_markup_bytes);
  }

  Row* next() {
    if (done) return nullptr;
    try {
      while (scan) {
        switch (scan->step(part)) {
          case SheetScan::Step::row:
            ++rows_given;
            return &handler.row;
          case SheetScan::Step::more:
            scan->refill([&](void* buffer, std::size_t size) { return stream->read(buffer, size); });
            break;
          case SheetScan::Step::end:
            close();
            return nullptr;
          case SheetScan::Step::fallback:
            hand_to_expat();
            break;
        }
      }
      for (;;) {
        XML_Status status;
        if (suspended) {
          suspended = false;
          status = XML_ResumeParser(parser.get());
        } else {
          void* buffer = XML_GetBuffer(parser.get(), kChunkBytes);
          if (buffer == nullptr) throw std::bad_alloc();
          const std::size_t n = stream->read(buffer, kChunkBytes);
          final_fed = n == 0;
          status = XML_ParseBuffer(parser.get(), static_cast<int>(n), final_fed);
          if (status == XML_STATUS_OK && !final_fed) watch->fed(handler, n, stream->name());
        }
        if (status == XML_STATUS_SUSPENDED) {
          suspended = true;
          handler.row_ready = false;
          return &handler.row;
        }
        if (status == XML_STATUS_ERROR) {
          if (handler.finished) break;
          fail_parse(parser.get(), handler, stream->name());
        }
        if (final_fed) break;
      }
    } catch (...) {
      close();
      throw;
    }
    close();
    return nullptr;
  }

  void close() {
    done = true;
    scan.reset();
    parser.reset();
    stream.reset();
  }
};

SheetReader Workbook::open_sheet(std::size_t index) {
  State& s = *state_;
  if (index >= s.sheet_parts.size()) throw std::out_of_range("sheet index out of range");
  s.load_cell_tables();
  const std::string& part = s.sheet_parts[index];
  const auto entry = locate(s.zip.get(), part);
  if (!entry) fail("missing part " + part);

  auto impl = std::make_unique<SheetReader::Impl>();
  impl->workbook = state_;
  impl->stream.emplace(s.zip.get(), *entry, part, s.budget);
  impl->handler.shared = &s.shared;
  impl->handler.date_formats = &s.date_formats;
  impl->handler.date1904 = s.date1904;
  impl->handler.limits = &s.budget.limits;
  impl->handler.sheet_name = s.sheet_names[index];
  impl->zip = s.zip.get();
  impl->entry = *entry;
  impl->budget = &s.budget;
  impl->part = part;
  impl->scan.emplace(impl->handler, s.budget.limits.max_markup_bytes);
  return SheetReader(std::move(impl));
}

SheetLayout Workbook::sheet_layout(std::size_t index) {
  State& s = *state_;
  if (index >= s.sheet_parts.size()) throw std::out_of_range("sheet index out of range");
  LayoutHandler handler;
  s.parse(s.sheet_parts[index], handler);
  return std::move(handler.layout);
}

SheetReader::SheetReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SheetReader::~SheetReader() = default;
SheetReader::SheetReader(SheetReader&&) noexcept = default;
SheetReader& SheetReader::operator=(SheetReader&&) noexcept = default;

Row* SheetReader::next() { return impl_ ? impl_->next() : nullptr; }

const Value& Row::at(std::size_t column) const {
  static const Value missing;
  const auto found =
      std::lower_bound(cells.begin(), cells.end(), column,
                       [](const Cell& cell, std::size_t wanted) { return cell.column < wanted; });
  return found != cells.end() && found->column == column ? found->value : missing;
}

}  // namespace dorvas::xlsx
