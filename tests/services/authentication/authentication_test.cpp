/*
 * Checks how the one password of an installation is stored, replaced and verified, against a real
 * SQLite file that holds a single table. A test usually acts through one Session and then reads
 * the row back through a fresh session or a separate read-only connection, so its assertions see
 * what was committed and not what is merely pending. States that set_password would not produce,
 * such as damaged text or a hash with smaller memory, are planted directly in the row first. Error
 * cases compare the message of the thrown exception and then confirm that the stored hash is
 * unchanged.
 */
#include "app/services/authentication/authentication.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstring>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/models/schema.h"
#include "app/services/authentication/password_hasher.h"
#include "app/services/authentication/password_rules.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

// A database holding only the authentication table.
class AuthenticationTest : public ::testing::Test {
 protected:
  AuthenticationTest() : path_(dir_.path() / "app.db") {
    auto connection = sqlite_connection(path_);
    for (const std::string& sql : table_ddl(require_table("application_authentication")))
      connection.execute(sql);
    engine_ = create_sqlite_engine(path_);
  }

  Session session() { return Session(engine_); }

  // The row as another connection sees it: only what was committed.
  ApplicationAuthentication committed_row() {
    Session fresh(engine_);
    return authentication_state(fresh);
  }

  // Counts over a plain read-only connection because authentication_state creates a missing row:
  // asking through it would turn a count of 0 into 1.
  std::int64_t committed_rows() {
    auto connection = sqlite_connection(path_, ReadOnly::yes);
    return std::get<std::int64_t>(
        connection.query("SELECT count(*) FROM application_authentication").front().at(0));
  }

  void store_hash(const std::string& encoded, const DateTime& configured, const DateTime& updated) {
    Session s = session();
    // Makes sure the row exists, since the update below changes a row by its id and does not
    // insert one.
    authentication_state(s);
    s.update_row(require_table("application_authentication"), AUTHENTICATION_ROW_ID,
                 {{"password_hash", encoded},
                  {"algorithm", std::string("argon2id")},
                  {"hash_version", std::int64_t{19}},
                  {"password_configured_at", configured},
                  {"password_updated_at", updated}});
    s.commit();
  }

  // Declaration order matters here: path_ is built from dir_, and members are destroyed in
  // reverse, so engine_ is released before dir_ goes.
  testing::TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<Engine> engine_;
};

// Far enough in the past that a later update time compares strictly greater, whatever the clock's
// resolution.
const DateTime kLongAgo{{2020, 1, 2}, 3, 4, 5, 0};

TEST_F(AuthenticationTest, CreatesTheRowWithAnInstallationIdentifierOnFirstUse) {
  EXPECT_EQ(committed_rows(), 0);
  Session s = session();
  const ApplicationAuthentication row = authentication_state(s);
  EXPECT_EQ(committed_rows(), 1);  // committed at once
  EXPECT_EQ(row.id, 1);
  ASSERT_EQ(row.installation_id.size(), 64u);
  EXPECT_EQ(row.installation_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(row.password_hash);
  EXPECT_FALSE(password_is_configured(s));
  // A second call reads the same row.
  EXPECT_EQ(authentication_state(s).installation_id, row.installation_id);
  EXPECT_EQ(committed_rows(), 1);
}

TEST_F(AuthenticationTest, DisplayIdIsTheFirstEightCharactersUpperCasedWithAHyphen) {
  // The first eight characters split into "3FA9" and "0C1E"; the 56 trailing letters only fill the
  // identifier up to 64 and must not show.
  EXPECT_EQ(installation_display_id_of("3fa90c1e" + std::string(56, 'b')), "3FA9-0C1E");
  Session s = session();
  const std::string id = authentication_state(s).installation_id;
  const std::string shown = installation_display_id(s);
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[4], '-');
  for (std::size_t i = 0; i < 8; ++i) {
    // The index steps over the hyphen at position 4: i = 3 reads shown[3], i = 4 reads shown[5].
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    EXPECT_EQ(shown[i < 4 ? i : i + 1], static_cast<char>(std::toupper(static_cast<unsigned char>(id[i]))));
  }
}

TEST_F(AuthenticationTest, SetPasswordStoresAnArgonTwoIdHash) {
  Session s = session();
  set_password(s, "Jelszó123", "Jelszó123");
  // Read through another session, so this also proves that set_password commits by default.
  const ApplicationAuthentication row = committed_row();
  ASSERT_TRUE(row.password_hash);
  EXPECT_TRUE(row.password_hash->starts_with("$argon2id$v=19$m=65536,t=3,p=4$"));
  EXPECT_EQ(row.algorithm, "argon2id");
  EXPECT_EQ(row.hash_version, 19);
  ASSERT_TRUE(row.password_configured_at);
  // The first password sets both times to the same value; they part only when the password is
  // replaced.
  EXPECT_EQ(row.password_configured_at, row.password_updated_at);
  EXPECT_TRUE(password_is_configured(s));
  EXPECT_TRUE(verify_password(s, "Jelszó123"));
  EXPECT_FALSE(verify_password(s, "jelszó123"));
}

TEST_F(AuthenticationTest, SetPasswordKeepsTheFirstConfiguredTime) {
  store_hash(hash_password("Elso1234"), kLongAgo, kLongAgo);
  Session s = session();
  // With no confirmation given, there is nothing to compare and the other rules still apply.
  set_password(s, "Masodik12", std::nullopt);
  const ApplicationAuthentication row = committed_row();
  EXPECT_EQ(row.password_configured_at, kLongAgo);
  EXPECT_GT(row.password_updated_at, kLongAgo);
  EXPECT_TRUE(verify_password(s, "Masodik12"));
}

TEST_F(AuthenticationTest, SetPasswordCanLeaveTheCommitToTheCaller) {
  {
    Session s = session();
    // Creates and commits the row beforehand, so the password is the only change still pending
    // when the session ends.
    authentication_state(s);
    set_password(s, "Jelszo123", "Jelszo123", CommitMode::leave_to_caller);
    // Destroyed without commit: rolled back.
  }
  EXPECT_FALSE(committed_row().password_hash);
}

TEST_F(AuthenticationTest, SetPasswordRefusesABrokenRuleAndWritesNothing) {
  Session s = session();
  try {
    set_password(s, "Jelszo123", "Jelszo124");
    FAIL() << "accepted a mismatching confirmation";
  } catch (const PasswordValidationError& error) {
    EXPECT_EQ(error.message(), PASSWORD_CONFIRMATION_MISMATCH);
  }
  // The refusal comes before any write: the row that committed_row finds, or creates, has no hash.
  EXPECT_FALSE(committed_row().password_hash);
}

TEST_F(AuthenticationTest, VerifyWithoutAStoredHashIsFalse) {
  Session s = session();
  EXPECT_FALSE(verify_password(s, "Jelszo123"));
  // A missing hash must not be taken for an empty password, so the empty string fails too.
  EXPECT_FALSE(verify_password(s, ""));
}

TEST_F(AuthenticationTest, UnreadableStoredHashFailsEveryVerification) {
  store_hash("$argon2id$garbage", kLongAgo, kLongAgo);
  Session s = session();
  // Being configured depends on a hash being present, not on its being readable. A damaged hash
  // therefore does not put the installation back into its first-use state.
  EXPECT_TRUE(password_is_configured(s));
  EXPECT_FALSE(verify_password(s, "Jelszo123"));
  EXPECT_EQ(committed_row().password_hash, "$argon2id$garbage");
}

TEST_F(AuthenticationTest, FirstLoginAfterAParameterChangeRehashesAndKeepsTheConfiguredTime) {
  // A hash made with smaller memory, as an installation with other parameters stored it.
  std::string old_hash(argon2_encodedlen(3, 1024, 4, 16, 32, Argon2_id), '\0');
  const std::string salt(16, 'S');
  // The arguments are 3 iterations, 1024 KiB of memory and 4 lanes; 9 is the byte length of the
  // password. Only the memory differs from the current parameters, which is enough to call for a
  // rehash.
  ASSERT_EQ(argon2id_hash_encoded(3, 1024, 4, "Jelszo123", 9, salt.data(), salt.size(), 32, old_hash.data(),
                                  old_hash.size()),
            ARGON2_OK);
  // argon2_encodedlen counts the terminating zero, so the buffer is cut at the first zero byte.
  // Otherwise the stored text would carry it and later comparisons would be off.
  old_hash.resize(std::strlen(old_hash.c_str()));
  store_hash(old_hash, kLongAgo, kLongAgo);

  Session s = session();
  EXPECT_FALSE(verify_password(s, "Jelszo124"));  // a failed login writes nothing
  EXPECT_EQ(committed_row().password_hash, old_hash);
  EXPECT_EQ(committed_row().password_updated_at, kLongAgo);

  // The plain password is at hand only during a successful login, so that is when the hash can be
  // renewed.
  EXPECT_TRUE(verify_password(s, "Jelszo123"));
  const ApplicationAuthentication row = committed_row();
  ASSERT_TRUE(row.password_hash);
  EXPECT_TRUE(row.password_hash->starts_with("$argon2id$v=19$m=65536,t=3,p=4$"));
  EXPECT_EQ(row.password_configured_at, kLongAgo);
  EXPECT_GT(row.password_updated_at, kLongAgo);
  // Verified again with the new hash, nothing more is written.
  const auto rewritten = row.password_hash;
  EXPECT_TRUE(verify_password(s, "Jelszo123"));
  // Each hash draws a new salt, so equal text proves that no second rehash took place.
  EXPECT_EQ(committed_row().password_hash, rewritten);
}

TEST_F(AuthenticationTest, ChangePasswordChecksTheCurrentPasswordFirst) {
  Session s = session();
  set_password(s, "Regi12345", "Regi12345");
  const auto before = committed_row().password_hash;
  // A wrong current password is reported even when the new one also breaks a rule.
  try {
    // The new password has only five characters, so two errors apply at once and the message shows
    // which check ran first.
    change_password(s, "Rossz1234", "rövid", "rövid");
    FAIL() << "accepted a wrong current password";
  } catch (const PasswordValidationError& error) {
    EXPECT_EQ(error.message(), INCORRECT_CURRENT_PASSWORD);
  }
  try {
    // Ten characters satisfy the length rule, which leaves the missing capital as the reason for
    // refusal.
    change_password(s, "Regi12345", "kisbetus12", "kisbetus12");
    FAIL() << "accepted a password without a capital";
  } catch (const PasswordValidationError& error) {
    EXPECT_EQ(error.message(), PASSWORD_UPPERCASE_MISSING);
  }
  EXPECT_EQ(committed_row().password_hash, before);

  change_password(s, "Regi12345", "Uj-jelszo-2026", "Uj-jelszo-2026");
  EXPECT_TRUE(verify_password(s, "Uj-jelszo-2026"));
  EXPECT_FALSE(verify_password(s, "Regi12345"));
}

}  // namespace
}  // namespace dorvas
