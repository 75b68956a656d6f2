/*
 * Takes a password reset from request to new password, with the status column of the request's row
 * as the state shared by all steps. A request is created first; a response, from a file or a
 * pasted code, is parsed and sent through one verifier that authorizes the row; completion then
 * uses the row up in the same transaction that saves the password. Each step reads the row again
 * and refuses a status it does not expect, so the steps may lie far apart in time. Problems with a
 * document surface as ResetProtocolError, while completion reports an unsuitable request through
 * its return value.
 */
#include "app/services/password_reset/password_reset.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <span>

#include <nlohmann/json.hpp>

#include "app/core/bounded_json.h"
#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/logging.h"
#include "app/core/normalize.h"
#include "app/core/product_metadata.h"
#include "app/core/time.h"
#include "app/db/rollback_on_failure.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/security_event.h"
#include "app/services/authentication/session_store.h"
#include "app/services/password_reset/key_registry.h"
#include "app/services/timetable/editing/history_store.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;

// Used for both the presence check and the type check in validate_request_document, which takes
// every member except schema_version to be a text.
constexpr std::array<std::string_view, 7> REQUEST_MEMBERS = {
    "format",        "schema_version", "installation_id", "request_id",
    "request_nonce", "created_at",     "app_version"};
constexpr std::array<std::string_view, 9> RESPONSE_MEMBERS = {
    "format", "schema_version", "installation_id", "request_id", "request_nonce",
    "action", "issued_at",      "key_id",          "signature"};
constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// The table is looked up at the first call, not at program start, and the reference is reused
// afterwards.
const TableDef& requests_table() {
  static const TableDef& table = require_table("password_reset_requests");
  return table;
}

[[noreturn]] void refuse(std::string_view code, std::string_view message) {
  throw ResetProtocolError(code, message);
}
// Unrelated failures share this one code and message, so the answer does not tell which check
// refused the response.
[[noreturn]] void refuse_invalid() { refuse(RESET_ERROR_INVALID, INVALID_RESPONSE_MESSAGE); }

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // Allowed range of the second byte only; the special lead bytes below narrow it, and later
    // bytes always use 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII;
      // they fall through to the refusal, as does a continuation byte without a lead.
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 80 80 would be an overlong zero, so the second byte must be at least 0xA0.
      if (lead == 0xE0) low = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 0x9F.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // Below F0 90 the value would fit into three bytes, which makes the four-byte form overlong.
      if (lead == 0xF0) low = 0x90;
      // F4 90 80 80 would be U+110000, one past the last code point.
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A text cut off inside a character stops here before the loop reads past its end: after E2
    // 82, the first two bytes of the euro sign, three bytes are needed and two remain.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// An empty text counts as blank too, since no character other than white space is found in it.
bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// Throws a JSON library exception, not ResetProtocolError, when the member is absent or not a
// text. Callers must therefore check members and types first. The reference lives only as long as
// the document.
const std::string& text_member(const Json& document, std::string_view member) {
  return document.at(member).get_ref<const std::string&>();
}

std::string iso_utc_text(const DateTime& value) {
  std::array<char, 48> buffer{};
  int written = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02u:%02u:%02u", value.date.year,
                              value.date.month, value.date.day, value.hour, value.minute, value.second);
  std::string text(buffer.data(), static_cast<std::size_t>(written));
  // The fraction is padded to six digits, so 500 microseconds become ".000500" and not ".500",
  // which would mean half a second.
  if (value.microsecond != 0) {
    written = std::snprintf(buffer.data(), buffer.size(), ".%06u", value.microsecond);
    text.append(buffer.data(), static_cast<std::size_t>(written));
  }
  return text + "Z";
}

PasswordResetRequest request_of(const Row& row) { return from_row<PasswordResetRequest>(row.values()); }

// Pure Ed25519 (RFC 8032) verification of `signature` over `message` with the raw 32-byte key.
bool ed25519_verifies(std::string_view public_key, std::string_view signature, std::string_view message) {
  // The lengths are checked first so that wrongly sized input is an ordinary mismatch and never
  // reaches the library.
  if (public_key.size() != ED25519_PUBLIC_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here and takes
  // the whole message in one EVP_DigestVerify call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // The result must be compared with 1: a mismatch gives 0, but other errors may give a negative
  // number, which would count as true.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Passes the result on and logs whether the response was accepted or refused.
template <class Load>
PasswordResetRequest logged_load(Load&& load) {
  // Only protocol refusals are logged as rejected. A database failure passes through without that
  // event, because it says nothing about the response.
  try {
    PasswordResetRequest request = load();
    security_event(SecurityEvent::reset_response_accepted);
    return request;
  } catch (const ResetProtocolError&) {
    security_event(SecurityEvent::reset_response_rejected);
    throw;
  }
}

}  // namespace

// ---- Requests ---------------------------------------------------------------------------------------

PasswordResetRequest create_reset_request(Session& session) {
  PasswordResetRequest request;
  request.installation_id = authentication_state(session).installation_id;
  request.request_id = random_hex(16);
  request.request_nonce = random_hex(16);
  // One reading of the clock serves both rows, so the old request's invalidated_at equals the new
  // one's created_at.
  const DateTime now = now_utc();
  request.created_at = now;
  request.app_version = APP_VERSION;
  request.status = RESET_STATUS_PENDING;

  // Has to run before the insert: the new row is pending as well and would otherwise be
  // invalidated along with the old ones. The single commit makes both changes visible together.
  session.update_where(
      Query(requests_table())
          .where_in("status", {std::string(RESET_STATUS_PENDING), std::string(RESET_STATUS_AUTHORIZED)}),
      {{"status", std::string(RESET_STATUS_INVALIDATED)}, {"invalidated_at", now}});
  session.insert(requests_table(), to_insert_values(request));
  session.commit();
  security_event(SecurityEvent::reset_request_created);
  return request;
}

std::optional<PasswordResetRequest> active_request(Session& session) {
  const std::optional<Row> row = session.select_first(
      Query(requests_table())
          .where_in("status", {std::string(RESET_STATUS_PENDING), std::string(RESET_STATUS_AUTHORIZED)})
          .order_by("created_at", Direction::desc));
  if (!row) return std::nullopt;
  return request_of(*row);
}

std::optional<PasswordResetRequest> find_reset_request(Session& session, std::string_view request_id) {
  // Returns the row whatever its status. verify_reset_response depends on this to tell a used
  // request from an unknown one, so callers check the status themselves.
  const std::optional<Row> row = session.get(requests_table(), std::string(request_id));
  if (!row) return std::nullopt;
  return request_of(*row);
}

Json request_document(const PasswordResetRequest& request) {
  return Json{{"format", REQUEST_FORMAT},
              {"schema_version", SCHEMA_VERSION},
              {"installation_id", request.installation_id},
              {"request_id", request.request_id},
              {"request_nonce", request.request_nonce},
              {"created_at", iso_utc_text(request.created_at)},
              {"app_version", request.app_version}};
}

std::string request_file_text(const PasswordResetRequest& request) {
  // With the replace handler, bytes that are not valid UTF-8 are written as U+FFFD; the library's
  // default would throw instead.
  return request_document(request).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string encode_transfer_code(const Json& document, std::string_view prefix) {
  return std::string(prefix) + base64url_encode(canonical_json(document), Base64Padding::without);
}

std::string request_transfer_code(const PasswordResetRequest& request) {
  return encode_transfer_code(request_document(request), REQUEST_CODE_PREFIX);
}

const Json& validate_request_document(const Json& document) {
  const auto fail = [] { refuse(RESET_ERROR_INVALID_REQUEST, INVALID_REQUEST_MESSAGE); };
  if (!document.is_object() || !has_exactly_members(document, REQUEST_MEMBERS)) fail();
  for (std::string_view member : REQUEST_MEMBERS) {
    const Json& value = document.at(member);
    // schema_version must be a JSON integer, so 1.0 is refused here even though it equals 1. Once
    // this loop has passed, text_member can read the other members without throwing.
    if (member == "schema_version" ? !value.is_number_integer() : !value.is_string()) fail();
  }
  if (text_member(document, "format") != REQUEST_FORMAT || document.at("schema_version") != SCHEMA_VERSION)
    fail();
  for (std::string_view member :
       {"installation_id", "request_id", "request_nonce", "created_at", "app_version"}) {
    if (is_blank(text_member(document, member))) fail();
  }
  return document;
}

// ---- Reading documents --------------------------------------------------------------------------------

Json parse_json_document(std::string_view content, std::string_view unreadable_message) {
  const auto fail = [&] { refuse(RESET_ERROR_UNREADABLE, unreadable_message); };
  // Content of exactly the maximum size is still read. The length comes first, so oversized
  // content is refused without being scanned byte by byte.
  if (content.size() > MAX_RESET_DOCUMENT_BYTES || !is_utf8(content)) fail();
  // The JSON library would skip a byte-order mark; a document that carries one is not plain JSON.
  if (content.starts_with("\xEF\xBB\xBF")) fail();
  Json document = parse_bounded_ordered_json(content, OnBadJson::discard);
  // Valid JSON such as [] or 5 is refused too, since the callers look up members by name.
  if (document.is_discarded() || !document.is_object()) fail();
  return document;
}

Json parse_transfer_code(std::string_view value, std::string_view prefix,
                         std::string_view unreadable_message) {
  // clean_text collapses every run of Unicode white space into one blank; dropping the blanks then
  // leaves the value without any white space.
  std::string compact;
  // When no text is left, compact stays empty, fails the prefix test and is refused as unreadable
  // by the JSON reader.
  if (std::optional<std::string> cleaned = clean_text(value, MissingAsNone::no)) {
    compact.reserve(cleaned->size());
    for (char c : *cleaned) {
      if (c != ' ') compact.push_back(c);
    }
  }
  // Input without the prefix is taken as the JSON document itself, so pasting the file's content
  // works as well. The comparison is case-sensitive.
  if (!compact.starts_with(prefix)) return parse_json_document(compact, unreadable_message);
  std::optional<std::string> decoded =
      base64url_decode(std::string_view(compact).substr(prefix.size()), MissingPadding::accept);
  if (!decoded) refuse(RESET_ERROR_UNREADABLE, unreadable_message);
  // The size limit and the UTF-8 check apply here to the decoded bytes, not to the longer Base64
  // text.
  return parse_json_document(*decoded, unreadable_message);
}

// ---- Responses ----------------------------------------------------------------------------------------

std::string canonical_payload(const Json& response) {
  // Works on a copy because the caller still needs the signature from its own document. All other
  // members, key_id included, stay in the signed text.
  Json unsigned_part = response;
  unsigned_part.erase("signature");
  return canonical_json(unsigned_part);
}

PasswordResetRequest verify_reset_response(Session& session, const Json& response,
                                           const std::optional<std::filesystem::path>& registry_path) {
  // 1. Members and types.
  if (!response.is_object() || !has_exactly_members(response, RESPONSE_MEMBERS)) refuse_invalid();
  // From here on every member is known to exist with its type, so the reads below cannot raise a
  // JSON exception in place of a refusal.
  for (std::string_view member : RESPONSE_MEMBERS) {
    const Json& value = response.at(member);
    if (member == "schema_version" ? !value.is_number_integer() : !value.is_string()) refuse_invalid();
  }
  // 2. Constants.
  if (text_member(response, "format") != RESPONSE_FORMAT || response.at("schema_version") != SCHEMA_VERSION ||
      text_member(response, "action") != RESET_ACTION) {
    refuse_invalid();
  }
  // 3.-4. The request answered.
  std::optional<PasswordResetRequest> request =
      find_reset_request(session, text_member(response, "request_id"));
  // Tested ahead of the nonce and the signature, so loading an accepted response a second time
  // gives the "used" message and not the general one.
  if (request && (request->status == RESET_STATUS_AUTHORIZED || request->status == RESET_STATUS_USED)) {
    refuse(RESET_ERROR_USED, USED_RESPONSE_MESSAGE);
  }
  if (!request || request->status != RESET_STATUS_PENDING) refuse_invalid();
  // 5. Installation and nonce.
  const std::string& installation_id = text_member(response, "installation_id");
  // Compared with the current installation as well as with the one stored in the request, which
  // would differ if the identifier had changed since the request was made.
  if (installation_id != authentication_state(session).installation_id ||
      installation_id != request->installation_id ||
      text_member(response, "request_nonce") != request->request_nonce) {
    refuse_invalid();
  }
  // 6. Trusted keys, read afresh so an edited registry takes effect now.
  PublicKeyRegistry keys;
  // Only the registry's own error is translated. The log receives the exact category, while the
  // user sees one general message.
  try {
    keys = load_public_key_registry(registry_path);
  } catch (const SupportResetKeyRegistryError& e) {
    module_logger("password_reset")->warn("support-reset registry unavailable: {}", e.category());
    refuse(RESET_ERROR_TRUST_UNAVAILABLE, TRUST_UNAVAILABLE_MESSAGE);
  }
  // 7. The signing key.
  const auto key = keys.find(text_member(response, "key_id"));
  if (key == keys.end()) refuse_invalid();
  // 8. The signature.
  const std::optional<std::string> public_key = base64_decode(key->second, MissingPadding::refuse);
  // A 64-byte signature is 86 characters without padding and 88 with it; both are accepted here.
  const std::optional<std::string> signature =
      base64url_decode(text_member(response, "signature"), MissingPadding::accept);
  // The signed text is built again from the parsed document, so indentation and line breaks in the
  // received file have no effect on the signature.
  if (!public_key || !signature || !ed25519_verifies(*public_key, *signature, canonical_payload(response))) {
    refuse_invalid();
  }
  // 9. Authorise.
  const DateTime now = now_utc();
  session.update_row(requests_table(), request->request_id,
                     {{"status", std::string(RESET_STATUS_AUTHORIZED)}, {"authorized_at", now}});
  session.commit();
  // The struct is updated by hand with the values just written, so the caller sees the committed
  // state without another read.
  request->status = RESET_STATUS_AUTHORIZED;
  request->authorized_at = now;
  return *request;
}

PasswordResetRequest load_reset_response_file(Session& session, std::string_view content,
                                              const std::optional<std::filesystem::path>& registry_path) {
  // Parsing happens inside the lambda so that an unreadable file is logged as a rejected response
  // too, not only one that fails verification.
  return logged_load(
      [&] { return verify_reset_response(session, parse_json_document(content), registry_path); });
}

PasswordResetRequest load_reset_response_code(Session& session, std::string_view code,
                                              const std::optional<std::filesystem::path>& registry_path) {
  return logged_load([&] {
    return verify_reset_response(
        session, parse_transfer_code(code, RESPONSE_CODE_PREFIX, UNREADABLE_RESPONSE_CODE_MESSAGE),
        registry_path);
  });
}

// ---- Completing -------------------------------------------------------------------------------------

ResetCompletion complete_password_reset(Session& session, std::string_view request_id,
                                        std::string_view password,
                                        std::optional<std::string_view> confirmation,
                                        ProcessSessionStore& sessions, TimetableHistoryStore& history) {
  // An early answer that leaves the password alone when the request is already unsuitable. It does
  // not replace the conditional update below, because the status can change in between.
  const std::optional<PasswordResetRequest> request = find_reset_request(session, request_id);
  if (!request || request->status != RESET_STATUS_AUTHORIZED) return ResetCompletion::request_not_authorized;
  {
    RollbackOnFailure undo(session);
    // Leaving the commit to this function ties the password to the status change. With a commit of
    // its own, a failure before the update would leave a new password and a request that could be
    // used again.
    set_password(session, password, confirmation, CommitMode::leave_to_caller);
    // Conditional on the status, inside the transaction: of two completions of one request racing
    // each other, only the first one saves a password.
    const std::int64_t changed =
        session.update_where(Query(requests_table())
                                 .where_eq("request_id", request->request_id)
                                 .where_eq("status", std::string(RESET_STATUS_AUTHORIZED)),
                             {{"status", std::string(RESET_STATUS_USED)}, {"used_at", now_utc()}});
    // If two completions both read "authorized" above and the first commits, the second one's
    // update matches no row and changed is 0. It leaves without committing the password it has
    // just set.
    if (changed != 1) {
      session.close();
      return ResetCompletion::request_not_authorized;
    }
    session.commit();
  }
  // Follows the commit on purpose: if the commit throws, nobody is logged out and the undo history
  // survives, in keeping with the unchanged password.
  sessions.invalidate_all();
  history.clear();
  security_event(SecurityEvent::password_reset_completed);
  return ResetCompletion::completed;
}

}  // namespace dorvas
