/*
 * Pulls the values of chosen keys out of one JSON object held as text, in a single walk that
 * builds no tree. read_row_members drives a Scanner over the outer object: wanted members go
 * through read_value, which yields text, and the rest through skip_value, which checks the syntax
 * and keeps nothing. Both rest on the same string, number and literal readers, which share one
 * position in the text and move it forward as they accept bytes. A false from any reader ends the
 * walk, so one malformed byte, even in an unwanted member, costs the whole result.
 */
#include "app/checks/raw_row_members.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "app/core/text_form.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

// Containers nested deeper than this are refused, so a hostile row cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// The bytes a string holds as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  // Bytes of 0x80 and above stay false too, which sends them to the UTF-8 check in string().
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// A validating single-pass reader of RFC 8259 JSON text. Every member returns false on malformed input.
class Scanner {
 public:
  // Keeps a view only, so the text must outlive the scanner and the views string_view_of hands
  // out.
  explicit Scanner(std::string_view text) : s_(text) {}

  // Allows trailing white space but no further content; without this check, text such as {} {}
  // would pass.
  bool done() {
    skip_space();
    return i_ == s_.size();
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Skips white space first, and that skip stays even when the character does not match. A false
  // result is therefore no error in itself: callers use it to test for an optional comma or
  // closing bracket.
  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // A string at the current position; its unescaped text goes to `out` when given.
  bool string(std::string* out) {
    if (!take('"')) return false;
    // Plain bytes are copied in runs rather than singly. For ab\ncd, "ab" is appended at the
    // backslash, escape() adds the line feed, and "cd" follows at the closing quote. `out` is
    // appended to, not cleared, and may hold a partial text after a failure.
    std::size_t run = i_;  // start of the bytes not yet copied to `out`
    auto copy_run = [&] {
      if (out) out->append(s_.substr(run, i_ - run));
    };
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (kPlainStringBytes[c]) {
        ++i_;
        continue;
      }
      if (c == '"') {
        copy_run();
        ++i_;
        return true;
      }
      if (c == '\\') {
        copy_run();
        if (!escape(out)) return false;
        // The next run starts behind the escape, so its raw bytes are not copied as well.
        run = i_;
        continue;
      }
      if (c < 0x80) return false;  // a control character
      const std::size_t length = utf8_sequence_length(i_);
      if (length == 0) return false;
      i_ += length;
    }
    // The text ended before the closing quote.
    return false;
  }

  // A string at the current position as `view`: its bytes in the text when it holds no escape (the
  // common case, nothing copied), else its unescaped text, kept in `buffer`.
  bool string_view_of(std::string_view& view, std::string& buffer) {
    skip_space();
    // The first byte after the opening quote. The white space has to be skipped beforehand, or
    // this would not point there.
    const std::size_t start = i_ + 1;
    if (!string(nullptr)) return false;
    // string() stopped just behind the closing quote, so i_ - 1 is that quote and the view
    // excludes both quotes.
    view = s_.substr(start, i_ - 1 - start);
    if (view.find('\\') == std::string_view::npos) return true;
    buffer.clear();
    // Goes back to the opening quote and reads the string again, this time unescaping. The
    // resulting view points into `buffer` and holds only until the buffer next changes.
    i_ = start - 1;
    if (!string(&buffer)) return false;
    view = buffer;
    return true;
  }

  // A number at the current position; its text form (see the header) goes to `out` when given.
  bool number(std::string* out) {
    skip_space();
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      // Nothing may follow a leading zero but a fraction or an exponent: for 012 the reader stops
      // after 0, and the caller then fails on the 1.
      ++i_;
    } else if (is_digit(s_[i_])) {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    } else {
      return false;
    }
    // A fraction or an exponent makes the number a floating-point one even if its value is whole,
    // as in 1e2.
    bool whole = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      whole = false;
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      whole = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    if (out) *out = number_text(s_.substr(start, i_ - start), whole);
    return true;
  }

  bool literal(std::string_view word) {
    skip_space();
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // Any value; skipped, its text form not wanted.
  bool skip_value(int depth) {
    skip_space();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '"':
        return string(nullptr);
      case '{':
        return container(depth, '{', '}', true);
      case '[':
        return container(depth, '[', ']', false);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Anything else must be a number; a stray character, such as the ] after a trailing comma,
        // fails there.
        return number(nullptr);
    }
  }

  // A value whose text form is wanted: nullopt for null.
  bool read_value(std::optional<std::string>& out) {
    skip_space();
    if (i_ >= s_.size()) return false;
    std::string text;
    switch (s_[i_]) {
      case '"':
        if (!string(&text)) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        text = "True";
        break;
      case 'f':
        if (!literal("false")) return false;
        text = "False";
        break;
      case 'n':
        if (!literal("null")) return false;
        // Clears a value left by an earlier member of the same name.
        out.reset();
        return true;
      case '{':
      case '[': {
        const std::size_t start = i_;
        // A nested container is only validated, then returned as its source text, inner spacing
        // and escapes unchanged. Depth 1 counts the row object around it.
        if (!skip_value(1)) return false;
        text = std::string(s_.substr(start, i_ - start));
        break;
      }
      default:
        if (!number(&text)) return false;
    }
    out = std::move(text);
    return true;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > start;
  }

  // Tries signed 64 bits, then unsigned, then double. 9223372036854775808 is one too large for the
  // signed type but fits the unsigned one, so its digits stay exact; 18446744073709551616 fits
  // neither and becomes a double. Going through an integer also turns -0 into 0.
  static std::string number_text(std::string_view token, bool whole) {
    if (whole) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error == std::errc() && end == token.data() + token.size()) return std::to_string(value);
      std::uint64_t unsigned_value = 0;
      const auto [uend, uerror] = std::from_chars(token.data(), token.data() + token.size(), unsigned_value);
      if (uerror == std::errc() && uend == token.data() + token.size()) return std::to_string(unsigned_value);
    }
    // strtod gives the nearest double, and infinity or zero beyond the range.
    const std::string copy(token);
    return python_float_text(std::strtod(copy.c_str(), nullptr));
  }

  bool container(int depth, char open, char close, bool members) {
    // The row object is depth 0 and its values start at 1, so with a limit of 256 the row may hold
    // 255 further levels.
    if (depth >= kMaxDepth || !take(open)) return false;
    if (take(close)) return true;
    do {
      if (members) {
        if (!string(nullptr) || !take(':')) return false;
      }
      if (!skip_value(depth + 1)) return false;
    } while (take(','));
    return take(close);
  }

  // Reads four hex digits, moving the position only on success; -1 cannot be confused with a
  // value, which lies in 0 to 0xFFFF.
  int hex4() {
    if (i_ + 4 > s_.size()) return -1;
    int value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value |= c - 'A' + 10;
      } else {
        return -1;
      }
    }
    i_ += 4;
    return value;
  }

  bool escape(std::string* out) {
    ++i_;  // the backslash
    if (i_ >= s_.size()) return false;
    const char c = s_[i_++];
    char plain = 0;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        const int unit = hex4();
        if (unit < 0) return false;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate must be followed at once by an escaped low one.
          if (s_.substr(i_, 2) != "\\u") return false;
          i_ += 2;
          const int low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out) *out += plain;
    return true;
  }

  // The length of the well-formed UTF-8 sequence of two or more bytes at `at`, or 0.
  std::size_t utf8_sequence_length(std::size_t at) const {
    auto byte = [&](std::size_t k) -> unsigned {
      // Past the end the result is 0x100, which lies outside every range below, so a truncated
      // sequence is refused without a separate length check.
      return at + k < s_.size() ? static_cast<unsigned char>(s_[at + k]) : 0x100u;
    };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned lead = byte(0);
    if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    // The narrower second-byte ranges shut out bad encodings: after E0 and F0 overlong forms,
    // after ED the surrogates, after F4 code points above 0x10FFFF.
    if (lead == 0xE0) return in(byte(1), 0xA0, 0xBF) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    if (in(lead, 0xE1, 0xEC) || lead == 0xEE || lead == 0xEF) {
      return in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (lead == 0xED) return in(byte(1), 0x80, 0x9F) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0)
      return in(byte(1), 0x90, 0xBF) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    if (in(lead, 0xF1, 0xF3)) {
      return in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    if (lead == 0xF4)
      return in(byte(1), 0x80, 0x8F) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// The result runs parallel to `keys`. An entry is nullopt when its key is absent or null, while an
// empty string comes back as an empty text; the outer nullopt means the text is not one
// well-formed JSON object.
std::optional<std::vector<std::optional<std::string>>> read_row_members(
    std::string_view json, std::span<const std::string_view> keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  Scanner scanner(json);
  if (!scanner.take('{')) return std::nullopt;
  if (!scanner.take('}')) {
    std::string buffer;
    std::string_view key;
    do {
      if (!scanner.string_view_of(key, buffer) || !scanner.take(':')) return std::nullopt;
      std::size_t wanted = keys.size();
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == key) wanted = k;
      }
      if (wanted < keys.size()) {
        // A repeated member overwrites the earlier one: {"a":1,"a":2} gives "2" for a.
        if (!scanner.read_value(values[wanted])) return std::nullopt;
      } else if (!scanner.skip_value(1)) {
        return std::nullopt;
      }
    } while (scanner.take(','));
    if (!scanner.take('}')) return std::nullopt;
  }
  if (!scanner.done()) return std::nullopt;
  return values;
}

}  // namespace dorvas
