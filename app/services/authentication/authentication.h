#pragma once
// The application password and the installation identifier, kept in the single authentication row
// (table application_authentication, id 1). The row is created on first use with a new installation
// identifier and committed at once; the login guard asks password_is_configured on every request that
// reaches it, so the row exists before any handler reads it.
//
// Every call reads and writes through the caller's session. Database failures (DatabaseError) pass
// through; so do failures of the random source or the hashing library (std::runtime_error), which the
// routes treat as a failed save.

#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::int64_t AUTHENTICATION_ROW_ID = 1;
inline constexpr std::string_view PASSWORD_ALGORITHM = "argon2id";
inline constexpr std::int64_t PASSWORD_HASH_VERSION = 19;  // Argon2 1.3

// Whether a write commits the session or leaves the commit to the caller.
enum class CommitMode { commit, leave_to_caller };

// The authentication row. When it does not exist, creates it with 64 lower-case hexadecimal characters
// from 32 secure random bytes as installation identifier, commits at once, and returns it.
ApplicationAuthentication authentication_state(Session& session);

// Whether a password hash is stored (the row is created when missing).
bool password_is_configured(Session& session);

// The short form of the installation identifier that the reset page shows: its first eight characters
// in upper case, a hyphen after the fourth ("3FA9-0C1E").
std::string installation_display_id(Session& session);
std::string installation_display_id_of(std::string_view installation_id);

// Checks the rules (validate_password, which throws PasswordValidationError), hashes the password and
// stores it: password_hash, algorithm "argon2id", hash_version 19, password_configured_at only when it is
// still empty, password_updated_at always. Commits unless asked to leave the commit to the caller.
void set_password(Session& session, std::string_view password, std::optional<std::string_view> confirmation,
                  CommitMode commit = CommitMode::commit);

// Whether `password` is the stored one. False when no hash is stored and for any verification failure
// (a wrong password, a hash that cannot be read); nothing is written then. After a successful check of a
// hash made with other parameters than PASSWORD_HASHER, hashes the password again, stores it as
// set_password does (the configured time is kept) and commits.
bool verify_password(Session& session, std::string_view password);

// verify_password(current_password), which may re-hash; when it fails, throws PasswordValidationError
// with INCORRECT_CURRENT_PASSWORD. Otherwise set_password(new_password, confirmation) with commit, so the
// rules are checked only after the current password was accepted.
void change_password(Session& session, std::string_view current_password, std::string_view new_password,
                     std::optional<std::string_view> confirmation);

}  // namespace dorvas
