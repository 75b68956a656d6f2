#include "app/core/xlsx/shared_strings.h"

#include <algorithm>
#include <cstring>

#include "app/core/unicode_text.h"
#include "app/core/xlsx/cell_format.h"
#include "app/core/xlsx/part_xml.h"

namespace dorvas::xlsx::detail {
namespace {

// The bytes of the table's texts as read, counted as they come: one string of megabytes is refused once the
// table's texts pass the limit, not only after the part has been read to its end.
void count_shared_text(std::uint64_t& text_bytes, std::size_t more, const ReadLimits& limits) {
  text_bytes += more;
  if (text_bytes > limits.max_shared_string_bytes) {
    fail_read_limit(WorkbookLimit::shared_strings, limits.max_shared_string_bytes,
                    "the shared strings are larger than the limit");
  }
}

// The next string of the table, its text as read (escapes not decoded). `overflow`: the text was past the
// raw length a cell text may have, and is not given.
void add_shared_string(SharedStrings& out, std::string_view text, bool overflow, const ReadLimits& limits) {
  if (out.ends.size() >= limits.max_shared_strings) {
    fail_read_limit(WorkbookLimit::shared_strings, limits.max_shared_strings,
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

// The direct read of a whole table in the form shared_strings.h states: run() gives false, at the first
// thing outside it, with `out` holding whatever it had added (the caller starts over with expat).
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

}  // namespace

bool read_shared_strings(PartStream& stream, SharedStrings& out, const ReadLimits& limits, bool expat_only) {
  std::string bytes;
  bool whole = false;
  while (!expat_only && bytes.size() < kScannedSharedStrings) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kChunkBytes);
    const std::size_t n = stream.read(bytes.data() + at, kChunkBytes);
    bytes.resize(at + n);
    if (n == 0) {
      whole = true;
      break;
    }
  }
  if (whole && SharedStringsScan(bytes, out, limits).run()) return true;
  out = SharedStrings{};
  SharedStringsHandler handler;
  handler.out = &out;
  handler.limits = &limits;
  std::size_t given = 0;
  // The bytes the scan read are given to expat first, then the rest of the part.
  const auto read = [&](void* buffer, std::size_t size) -> std::size_t {
    if (given < bytes.size()) {
      const std::size_t n = std::min(size, bytes.size() - given);
      std::memcpy(buffer, bytes.data() + given, n);
      given += n;
      return n;
    }
    return whole ? 0 : stream.read(buffer, size);
  };
  parse_bytes(stream.name(), read, handler, limits.max_markup_bytes);
  return false;
}

}  // namespace dorvas::xlsx::detail
