#pragma once
// Password reset through the support service, without any network connection. The program writes a
// request (a JSON document, offered as a file and as a transfer code), support answers with a response
// signed with Ed25519 by one of the keys of the registry (key_registry.h), and an accepted response lets
// the holder of the resulting reset session set a new password once.
//
// Request lifecycle: pending -> authorized (a valid response was loaded) -> used (the new password was
// saved). Creating a request moves every pending or authorized request to invalidated. There is no
// expiry: a pending request stays answerable across restarts until it is used or replaced.
//
// Documents and codes (the contract with the support service's signing tool):
//   request document: format, schema_version, installation_id, request_id, request_nonce, created_at,
//     app_version (written to the file in this order);
//   response document: exactly format, schema_version, installation_id, request_id, request_nonce,
//     action, issued_at, key_id, signature; schema_version a whole number, the others texts;
//   canonical payload: the response without `signature` as canonical JSON (canonical_json.h) in UTF-8;
//     the signature is pure Ed25519 over it, in URL-safe Base64 with or without "=" padding;
//   transfer code: prefix + URL-safe Base64 without padding of the document's canonical JSON.
//
// Every call works through the caller's Session on the caller's thread; database failures
// (DatabaseError) and random-source failures (std::runtime_error) pass through.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/core/errors.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

class ProcessSessionStore;
class TimetableHistoryStore;

inline constexpr std::string_view REQUEST_FORMAT = "DORVAS-PASSWORD-RESET-REQUEST";
inline constexpr std::string_view RESPONSE_FORMAT = "DORVAS-PASSWORD-RESET-RESPONSE";
inline constexpr int SCHEMA_VERSION = 1;
inline constexpr std::string_view RESET_ACTION = "AUTHORIZE_PASSWORD_RESET";
inline constexpr std::string_view REQUEST_CODE_PREFIX = "DPR1.";
inline constexpr std::string_view RESPONSE_CODE_PREFIX = "DPS1.";

// Longest document content read, in bytes; one byte more is unreadable.
inline constexpr std::size_t MAX_RESET_DOCUMENT_BYTES = 65536;

// Request statuses.
inline constexpr std::string_view RESET_STATUS_PENDING = "pending";
inline constexpr std::string_view RESET_STATUS_AUTHORIZED = "authorized";
inline constexpr std::string_view RESET_STATUS_USED = "used";
inline constexpr std::string_view RESET_STATUS_INVALIDATED = "invalidated";

// Error codes and their messages.
inline constexpr std::string_view RESET_ERROR_UNREADABLE = "unreadable";
inline constexpr std::string_view RESET_ERROR_INVALID = "invalid";
inline constexpr std::string_view RESET_ERROR_USED = "used";
inline constexpr std::string_view RESET_ERROR_TRUST_UNAVAILABLE = "trust_unavailable";
inline constexpr std::string_view RESET_ERROR_INVALID_REQUEST = "invalid_request";

inline constexpr std::string_view UNREADABLE_RESPONSE_MESSAGE =
    "A visszaállítási fájl nem olvasható vagy sérült.";
inline constexpr std::string_view UNREADABLE_RESPONSE_CODE_MESSAGE =
    "A visszaállítási válaszkód nem olvasható vagy sérült.";
inline constexpr std::string_view INVALID_RESPONSE_MESSAGE =
    "A visszaállítási válasz nem érvényes ehhez a telepítéshez vagy kéréshez.";
inline constexpr std::string_view USED_RESPONSE_MESSAGE = "Ez a visszaállítási válasz már nem használható.";
inline constexpr std::string_view TRUST_UNAVAILABLE_MESSAGE =
    "A jelszó-visszaállítás hitelesítési beállítása nem érhető el. Kérjük, forduljon a DORVAS "
    "támogatásához.";
inline constexpr std::string_view INVALID_REQUEST_MESSAGE = "A kérésfájl formátuma nem megfelelő.";

// A refused document or response. code() is one of the RESET_ERROR_* codes (the only part that travels
// in the reset page's address); message() is the Hungarian text of the code. Caught by the reset routes.
class ResetProtocolError : public DorvasError {
 public:
  ResetProtocolError(std::string_view code, std::string_view message)
      : DorvasError(std::string(message), std::string(code)) {}
};

// ---- Requests ---------------------------------------------------------------------------------------

// Invalidates every pending or authorized request (invalidated_at = now) and adds a new pending one:
// request_id and request_nonce 32 lower-case hex digits from 16 secure random bytes each, the
// installation identifier of the authentication row, created_at the same now, APP_VERSION. Commits once
// and logs the security event reset_request_created. Returns the new request.
PasswordResetRequest create_reset_request(Session& session);

// The newest request (by created_at) in status pending or authorized, or none.
std::optional<PasswordResetRequest> active_request(Session& session);

// The request with this id, or none.
std::optional<PasswordResetRequest> find_reset_request(Session& session, std::string_view request_id);

// The request document, members in file order. created_at is "YYYY-MM-DDTHH:MM:SS[.ffffff]Z", the
// fraction only when the microseconds are not zero.
nlohmann::ordered_json request_document(const PasswordResetRequest& request);

// The request file's text: the request document with an indent of two spaces, non-ASCII characters as
// they are, and one line end.
std::string request_file_text(const PasswordResetRequest& request);

// REQUEST_CODE_PREFIX + the transfer code of the request document.
std::string request_transfer_code(const PasswordResetRequest& request);

// `prefix` + URL-safe Base64 without padding of canonical_json(document).
std::string encode_transfer_code(const nlohmann::ordered_json& document, std::string_view prefix);

// The receiver's check of a request document; returns it unchanged. Throws ResetProtocolError
// invalid_request when the members are not exactly the seven request members, a member has another type,
// format or schema_version differ from the constants, or one of the five other texts is blank.
const nlohmann::ordered_json& validate_request_document(const nlohmann::ordered_json& document);

// ---- Reading documents --------------------------------------------------------------------------------

// The JSON object in `content`. Throws ResetProtocolError unreadable with `unreadable_message` for
// content longer than MAX_RESET_DOCUMENT_BYTES, content that is not UTF-8, a leading byte-order mark,
// text that is not JSON, or JSON that is not an object.
nlohmann::ordered_json parse_json_document(std::string_view content,
                                           std::string_view unreadable_message = UNREADABLE_RESPONSE_MESSAGE);

// Removes every white-space character (Unicode White_Space) from `value`; when the rest begins with
// `prefix`, decodes what follows as URL-safe Base64 (missing "=" padding added) and reads it with
// parse_json_document, else reads the rest itself. Throws ResetProtocolError unreadable with
// `unreadable_message` on any failure.
nlohmann::ordered_json parse_transfer_code(std::string_view value, std::string_view prefix,
                                           std::string_view unreadable_message = UNREADABLE_RESPONSE_MESSAGE);

// ---- Responses ----------------------------------------------------------------------------------------

// The bytes the response's signature covers: the document without `signature`, as canonical JSON.
std::string canonical_payload(const nlohmann::ordered_json& response);

// Checks the response in this order, the first failure throwing ResetProtocolError:
//   1. exactly the nine members, each of its type                               -> invalid
//   2. format, schema_version and action equal the constants                    -> invalid
//   3. its request (by request_id) is authorized or used                         -> used
//   4. no such request, or it is not pending (invalidated)                       -> invalid
//   5. installation_id equals the authentication row's and the request's, and
//      request_nonce the request's                                               -> invalid
//   6. the key registry at `registry_path` (default: the resource file) cannot
//      be loaded (the warning "support-reset registry unavailable: <category>"
//      is logged)                                                                -> trust_unavailable
//   7. key_id is not a key of the registry (active and previous alike)           -> invalid
//   8. the signature (URL-safe Base64, padding optional, 64 bytes) does not
//      verify over canonical_payload with the key                                -> invalid
// Then sets the request authorized (authorized_at = now), commits and returns it. A refusal writes
// nothing.
PasswordResetRequest verify_reset_response(
    Session& session, const nlohmann::ordered_json& response,
    const std::optional<std::filesystem::path>& registry_path = std::nullopt);

// The two ways a response arrives: the uploaded file's bytes (the caller reads at most
// MAX_RESET_DOCUMENT_BYTES + 1 of them) read with parse_json_document, or a pasted code read with
// parse_transfer_code, RESPONSE_CODE_PREFIX and UNREADABLE_RESPONSE_CODE_MESSAGE; then
// verify_reset_response. Logs the security event reset_response_accepted, or reset_response_rejected
// before passing a ResetProtocolError on. The caller opens the reset session for the returned request.
PasswordResetRequest load_reset_response_file(
    Session& session, std::string_view content,
    const std::optional<std::filesystem::path>& registry_path = std::nullopt);
PasswordResetRequest load_reset_response_code(
    Session& session, std::string_view code,
    const std::optional<std::filesystem::path>& registry_path = std::nullopt);

// ---- Completing -------------------------------------------------------------------------------------

enum class ResetCompletion {
  completed,
  request_not_authorized,  // no request of that id in status authorized: the caller sends to the login
};

// Sets the new password of the authorised request `request_id`. In one transaction: set_password
// (which checks the rules) without its own commit, the request becomes used (used_at = now), commit.
// Then ends every login session (sessions.invalidate_all), forgets the whole timetable undo/redo
// history (history.clear) and logs the security event password_reset_completed.
// A broken password rule throws PasswordValidationError, any other failure passes through; both after
// rolling the session back, so the request stays authorised and the password unchanged.
ResetCompletion complete_password_reset(Session& session, std::string_view request_id,
                                        std::string_view password,
                                        std::optional<std::string_view> confirmation,
                                        ProcessSessionStore& sessions, TimetableHistoryStore& history);

}  // namespace dorvas
