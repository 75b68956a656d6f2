/*
 * Keeps the password hash and the installation identifier in one database row, reached through the
 * caller's session. Every operation that needs the row goes through authentication_state, which
 * creates it when missing, and hash writes go through apply_password_hash. Changing a password
 * chains verification and setting, so the steps can commit separately.
 */
#include "app/services/authentication/authentication.h"

#include <cctype>

#include "app/core/crypto.h"
#include "app/core/time.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/authentication/password_hasher.h"
#include "app/services/authentication/password_rules.h"

namespace dorvas {
namespace {

const TableDef& authentication_table() {
  static const TableDef& table = require_table("application_authentication");
  return table;
}

// `_apply_password_hash`: stores `encoded_hash` made now; the configured time is set only once.
void apply_password_hash(Session& session, const ApplicationAuthentication& row,
                         const std::string& encoded_hash) {
  // One time value serves both columns, so they are equal when the first password is set.
  const DateTime now = now_utc();
  Assignments values = {{"password_hash", encoded_hash},
                        {"algorithm", std::string(PASSWORD_ALGORITHM)},
                        {"hash_version", PASSWORD_HASH_VERSION},
                        {"password_updated_at", now}};
  if (!row.password_configured_at) values.emplace_back("password_configured_at", now);
  session.update_row(authentication_table(), AUTHENTICATION_ROW_ID, values);
}

}  // namespace

ApplicationAuthentication authentication_state(Session& session) {
  if (const auto found = session.get(authentication_table(), AUTHENTICATION_ROW_ID)) {
    return from_row<ApplicationAuthentication>(found->values());
  }
  ApplicationAuthentication row;
  row.id = AUTHENTICATION_ROW_ID;
  row.installation_id = random_hex(32);
  session.insert(authentication_table(), to_insert_values(row));
  // This commits the caller's session, so earlier uncommitted writes in it are committed too.
  session.commit();
  return from_row<ApplicationAuthentication>(
      session.get(authentication_table(), AUTHENTICATION_ROW_ID)->values());
}

bool password_is_configured(Session& session) {
  const ApplicationAuthentication row = authentication_state(session);
  return row.password_hash && !row.password_hash->empty();
}

// An identifier starting "3fa90c1e" gives "3FA9-0C1E"; one of four characters or fewer gets no
// hyphen.
std::string installation_display_id_of(std::string_view installation_id) {
  std::string head(installation_id.substr(0, 8));
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (head.size() <= 4) return head;
  return head.substr(0, 4) + "-" + head.substr(4);
}

std::string installation_display_id(Session& session) {
  return installation_display_id_of(authentication_state(session).installation_id);
}

void set_password(Session& session, std::string_view password, std::optional<std::string_view> confirmation,
                  CommitMode commit) {
  // Validation throws before anything is hashed or written.
  validate_password(password, confirmation);
  const std::string encoded = hash_password(password);
  apply_password_hash(session, authentication_state(session), encoded);
  if (commit == CommitMode::commit) session.commit();
}

bool verify_password(Session& session, std::string_view password) {
  const ApplicationAuthentication row = authentication_state(session);
  if (!row.password_hash || row.password_hash->empty()) return false;
  if (!password_matches_hash(*row.password_hash, password)) return false;
  // The plain password is at hand only here, after it matched, so this is where an outdated hash
  // can be replaced.
  if (password_hash_needs_update(*row.password_hash)) {
    apply_password_hash(session, row, hash_password(password));
    session.commit();
  }
  return true;
}

void change_password(Session& session, std::string_view current_password, std::string_view new_password,
                     std::optional<std::string_view> confirmation) {
  // A re-hash done by this check stays committed even if the new password is then rejected.
  if (!verify_password(session, current_password)) throw PasswordValidationError(INCORRECT_CURRENT_PASSWORD);
  set_password(session, new_password, confirmation, CommitMode::commit);
}

}  // namespace dorvas
