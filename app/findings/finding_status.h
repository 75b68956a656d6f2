#pragma once
// The two review statuses of a finding and the older spellings that count as them.
//
// This system writes only "Hiba" (the finding stands as an error) and "Nem hiba" (the user marked it
// as not an error). A database from an earlier version may hold other texts. Two rules read them:
//  - in memory, `canonical_finding_status` maps a status key (case-folded, accents dropped, blanks
//    collapsed) to one of the two, so "ELFOGADVA" and "figyelmen kivul hagyva" read as "Nem hiba";
//  - inside SQL, only the seven exact texts of PERSISTED_NOT_ERROR_VALUES count as "Nem hiba".
// The two rules differ on purpose for texts such as "ACCEPTED": such a row shows as "Nem hiba" but
// is counted as "Hiba" by database-side counts and filters.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

inline constexpr std::string_view ERROR_STATUS = "Hiba";
inline constexpr std::string_view NOT_ERROR_STATUS = "Nem hiba";
// In the order pages list them.
inline constexpr std::array<std::string_view, 2> CANONICAL_FINDING_STATUSES = {ERROR_STATUS,
                                                                               NOT_ERROR_STATUS};

// Status keys (see finding_status_key) that read as "Nem hiba".
inline constexpr std::array<std::string_view, 5> NOT_ERROR_STATUS_KEYS = {
    "ignored", "accepted", "elfogadva", "nem hiba", "figyelmen kivul hagyva"};

// The exact stored texts that database-side counts and filters treat as "Nem hiba"; any other stored
// text, and an empty status, counts as "Hiba" there.
inline constexpr std::array<std::string_view, 7> PERSISTED_NOT_ERROR_VALUES = {
    "Nem hiba", "Accepted", "accepted", "Elfogadva", "Ignored", "ignored", "Figyelmen kívül hagyva"};

// The status key of a text: trimmed, Unicode case-folded, decomposed (NFKD) with every combining mark
// dropped, and its words joined by single blanks. Invalid UTF-8 gives the empty key.
std::string finding_status_key(std::string_view text);

// "Nem hiba" when the status key of `status` is one of NOT_ERROR_STATUS_KEYS, else "Hiba" (also for a
// missing, empty or unknown status). Never throws. The result points at a static constant.
std::string_view canonical_finding_status(std::optional<std::string_view> status);

// True when `status` is exactly "Hiba" or "Nem hiba": the only texts a status change accepts.
bool is_writable_finding_status(std::string_view status);

// The refusal of a status change (set_finding_status). The HTTP layer turns it into an answer with its
// code and Hungarian message; the caller rolls back.
class FindingStatusError : public DorvasError {
 public:
  enum class Reason {
    invalid_status,           // INVALID_FINDING_STATUS
    not_found,                // FINDING_NOT_FOUND
    owner_mismatch,           // FINDING_OWNER_MISMATCH
    person_not_found,         // FINDING_OWNER_NOT_FOUND (student or employee)
    source_record_not_found,  // FINDING_OWNER_NOT_FOUND (source row)
    stale_finding,            // FINDING_CHANGED: the page showed another finding under this id
  };

  explicit FindingStatusError(Reason reason);

  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

}  // namespace dorvas
