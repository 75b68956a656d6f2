#pragma once
// The direct read of a sheet part, for the reader (workbook_reader.h): a tokeniser of the plain form in
// which spreadsheet programs write sheets, giving the SheetHandler (sheet_cells.h) the events expat would
// give it for the same bytes, at a fraction of expat's cost.
//
// It takes exactly this, and nothing else:
//   - at the start, <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, or the same without
//     standalone, or no declaration; no other processing instruction, no byte order mark;
//   - around the root element only blanks (space, tab, line feed, carriage return), no more of them in a
//     row than a piece of markup may be long (ReadLimits::max_markup_bytes);
//   - start tags <name attr="value" ...> and <name .../>, end tags </name> with blanks before the ">":
//     element and attribute names of ASCII letters, digits and "_-.:", starting with a letter or "_",
//     not ending in ":" and without "::"; each attribute after a blank, given once, "=" with blanks
//     around it allowed, its value in ' or " of printable ASCII without "<", "&" and ">"; an end tag
//     names the element it closes; a tag no longer than max_markup_bytes; one root element;
//   - texts of printable ASCII, tab, line feed, UTF-8 characters of 2 to 4 bytes that expat takes as they
//     are (plain_utf8_length in part_xml.h), "]" not in "]]>", the entities &amp; &lt; &gt; &quot;
//     &apos;, and carriage returns outside the texts the handler collects (<v>, <t>), which it ignores;
//   - the part ending with its root element closed.
// At anything else (a comment, a CDATA section, a document type, a character reference or another
// entity, a carriage return in a value, which XML reads as a line feed, a control character, a character
// it does not judge, a part cut short) it says fallback, having given nothing of it; the reader then has
// expat read the part anew from its start with a fresh handler, giving only the rows not given yet. So
// what is read is what expat reads, errors and limits included: both feed the same handler.
// tests/core/xlsx_read_paths_test holds the two to that over the workbooks the tests write.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/xlsx/archive.h"
#include "app/core/xlsx/part_xml.h"
#include "app/core/xlsx/sheet_cells.h"

namespace dorvas::xlsx::detail {

class SheetScan {
 public:
  enum class Step : std::uint8_t { row, more, end, fallback };

  SheetScan(SheetHandler& handler, std::uint64_t max_markup_bytes)
      : handler_(handler), max_markup_(max_markup_bytes) {}

  // Adds the next inflated piece of the part; false at the part's end.
  bool refill(PartStream& stream) {
    buf_.erase(0, pos_);
    pos_ = 0;
    const std::size_t at = buf_.size();
    buf_.resize(at + kChunkBytes);
    const std::size_t n = stream.read(buf_.data() + at, kChunkBytes);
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

}  // namespace dorvas::xlsx::detail
