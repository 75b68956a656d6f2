/*
 * Reads stored review statuses leniently, checks new ones strictly, and words the refusals of a
 * status change. For reading, canonical_finding_status folds the text with finding_status_key and
 * looks the key up in NOT_ERROR_STATUS_KEYS; whatever is not listed there counts as ERROR_STATUS.
 * For writing, is_writable_finding_status accepts the two canonical texts alone, byte for byte.
 * FindingStatusError derives both its message and its code from a single Reason.
 */
#include "app/findings/finding_status.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

std::string_view code_of(FindingStatusError::Reason reason) {
  switch (reason) {
    case FindingStatusError::Reason::invalid_status:
      return "INVALID_FINDING_STATUS";
    case FindingStatusError::Reason::not_found:
      return "FINDING_NOT_FOUND";
    case FindingStatusError::Reason::owner_mismatch:
      return "FINDING_OWNER_MISMATCH";
    // Both kinds of missing owner share one code; the message and the kept reason still tell them
    // apart.
    case FindingStatusError::Reason::person_not_found:
    case FindingStatusError::Reason::source_record_not_found:
      return "FINDING_OWNER_NOT_FOUND";
    case FindingStatusError::Reason::stale_finding:
      return "FINDING_CHANGED";
  }
  return {};
}

std::string_view message_of(FindingStatusError::Reason reason) {
  switch (reason) {
    case FindingStatusError::Reason::invalid_status:
      return "Az ellenőrzés állapota nem érvényes.";
    case FindingStatusError::Reason::not_found:
      return "Az ellenőrzési találat nem található ebben a tanévben.";
    case FindingStatusError::Reason::owner_mismatch:
      return "Az ellenőrzési találat nem ehhez a személyhez tartozik.";
    case FindingStatusError::Reason::person_not_found:
      return "Az ellenőrzési találathoz tartozó személy nem található.";
    case FindingStatusError::Reason::source_record_not_found:
      return "Az ellenőrzési találathoz tartozó forrássor nem található.";
    case FindingStatusError::Reason::stale_finding:
      return "A találatok listája időközben megváltozott, ezért az állapot nem módosult. Kérjük, töltse be "
             "újra az oldalt.";
  }
  return {};
}

}  // namespace

std::string finding_status_key(std::string_view text) {
  if (text.empty()) return {};
  utf8proc_uint8_t* mapped = nullptr;
  // Decomposition separates accents from their letters, which lets STRIPMARK drop them, and case
  // folding evens out capitals: "NEM Hibá" becomes "nem hiba".
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPAT |
                                                      UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK);
  // The size is passed explicitly because a string_view need not end in a NUL. Invalid UTF-8 gives
  // a negative length, and the key is then empty.
  const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                               static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
  if (length < 0) return {};
  // utf8proc_map allocates the buffer with malloc, so it is released with free, on the early
  // return below as well.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);

  // Split on white space and join the words with single blanks.
  std::string key;
  bool pending_blank = false;
  utf8proc_ssize_t pos = 0;
  while (pos < length) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t step = utf8proc_iterate(mapped + pos, length - pos, &cp);
    if (step <= 0) return {};
    if (is_space_or_separator(static_cast<char32_t>(cp))) {
      // The blank is held back until another word follows, so leading and trailing white space
      // leaves nothing and a run inside shrinks to one blank.
      pending_blank = !key.empty();
    } else {
      if (pending_blank) key.push_back(' ');
      pending_blank = false;
      key.append(reinterpret_cast<const char*>(mapped + pos), static_cast<std::size_t>(step));
    }
    pos += step;
  }
  return key;
}

std::string_view canonical_finding_status(std::optional<std::string_view> status) {
  if (!status) return ERROR_STATUS;
  const std::string key = finding_status_key(*status);
  // The comparison is with the folded key, so a list entry containing capitals, accents or double
  // blanks could never match.
  const bool not_error = std::find(NOT_ERROR_STATUS_KEYS.begin(), NOT_ERROR_STATUS_KEYS.end(), key) !=
                         NOT_ERROR_STATUS_KEYS.end();
  return not_error ? NOT_ERROR_STATUS : ERROR_STATUS;
}

bool is_writable_finding_status(std::string_view status) {
  return status == ERROR_STATUS || status == NOT_ERROR_STATUS;
}

FindingStatusError::FindingStatusError(Reason reason)
    : DorvasError(std::string(message_of(reason)), std::string(code_of(reason))), reason_(reason) {}

}  // namespace dorvas
