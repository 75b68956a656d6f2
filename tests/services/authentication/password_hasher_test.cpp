/*
 * Pins down the encoded form of password hashes, which hashes verify, which ones ask for renewal,
 * and how many may be computed at once. Hashes with differing parameters are built by calling the
 * Argon2 library directly, so reading them is tested apart from the code that writes new ones.
 * Verification and the need for an update are separate answers: an older hash gives yes to both,
 * an unreadable one fails verification and still asks for an update. The concurrency tests read a
 * limiter's recorded peak after their threads have been joined.
 */
#include "app/services/authentication/password_hasher.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dorvas {
namespace {

// An encoded hash made with other parameters than PASSWORD_HASHER, as an older installation stored it.
std::string hash_with(argon2_type type, std::uint32_t t, std::uint32_t m, std::uint32_t p,
                      std::size_t salt_length, std::size_t hash_length, const std::string& password) {
  // A constant salt is enough, because the cases depend on its length and not on its content.
  const std::vector<unsigned char> salt(salt_length, 0x5A);
  std::string encoded(argon2_encodedlen(t, m, p, static_cast<std::uint32_t>(salt_length),
                                        static_cast<std::uint32_t>(hash_length), type),
                      '\0');
  // The null pointer says that the raw hash is not wanted; only the encoded text is written.
  const int status = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), nullptr,
                                 hash_length, encoded.data(), encoded.size(), type, ARGON2_VERSION_13);
  EXPECT_EQ(status, ARGON2_OK);
  // Returning through c_str() ends the string at the first zero byte and so drops the terminator
  // that argon2_encodedlen counts.
  return encoded.c_str();
}

TEST(PasswordHasher, EncodesWithTheFixedParameters) {
  const std::string encoded = hash_password("Jelszó123");
  ASSERT_TRUE(encoded.starts_with("$argon2id$v=19$m=65536,t=3,p=4$")) << encoded;
  // 16-byte salt and 32-byte hash in unpadded Base64: 22 and 43 characters.
  const std::string tail = encoded.substr(std::string("$argon2id$v=19$m=65536,t=3,p=4$").size());
  // What remains is salt, dollar sign, hash, so the position of the dollar sign is also the length
  // of the encoded salt.
  const auto dollar = tail.find('$');
  ASSERT_NE(dollar, std::string::npos);
  // Each Base64 character carries 6 bits: 128 bits of salt round up to 22 characters, 256 bits of
  // hash to 43.
  EXPECT_EQ(dollar, 22u);
  EXPECT_EQ(tail.size() - dollar - 1, 43u);
  EXPECT_FALSE(password_hash_needs_update(encoded));
}

TEST(PasswordHasher, DrawsAFreshSaltForEveryHash) {
  EXPECT_NE(hash_password("Jelszo123"), hash_password("Jelszo123"));
}

TEST(PasswordHasher, VerifiesOnlyTheRightPassword) {
  const std::string encoded = hash_password("Árvíztűrő");
  EXPECT_TRUE(password_matches_hash(encoded, "Árvíztűrő"));
  EXPECT_FALSE(password_matches_hash(encoded, "árvíztűrő"));
  EXPECT_FALSE(password_matches_hash(encoded, ""));
}

TEST(PasswordHasher, UnreadableHashesNeverVerify) {
  for (const std::string& bad : {std::string(), std::string("plain text"), std::string("$argon2id$v=19$"),
                                 std::string("$scrypt$v=19$m=65536,t=3,p=4$c2FsdHNhbHRzYWx0$aGFzaA"),
                                 std::string("$argon2id$v=19$m=65536,t=3,p=4$***$***")}) {
    EXPECT_FALSE(password_matches_hash(bad, "Jelszo123")) << bad;
    // Asking for an update does not repair such a hash by itself, since a login against it fails
    // before any rehash.
    EXPECT_TRUE(password_hash_needs_update(bad)) << bad;
  }
}

TEST(PasswordHasher, VerifiesOlderParametersAndAsksForAnUpdate) {
  struct Case {
    const char* name;
    argon2_type type;
    std::uint32_t t, m, p;
    std::size_t salt, hash;
  };
  for (const Case& c :
       {Case{"memory", Argon2_id, 3, 1024, 4, 16, 32}, Case{"iterations", Argon2_id, 1, 65536, 4, 16, 32},
        Case{"parallelism", Argon2_id, 3, 65536, 1, 16, 32},
        Case{"salt length", Argon2_id, 3, 1024, 4, 8, 32}, Case{"hash length", Argon2_id, 3, 1024, 4, 16, 16},
        Case{"variant", Argon2_i, 3, 1024, 4, 16, 32}}) {
    const std::string encoded = hash_with(c.type, c.t, c.m, c.p, c.salt, c.hash, "Jelszo123");
    EXPECT_TRUE(password_matches_hash(encoded, "Jelszo123")) << c.name;
    EXPECT_FALSE(password_matches_hash(encoded, "Jelszo124")) << c.name;
    // The right password still verifies, so a user can log in once with the old hash and have it
    // replaced then.
    EXPECT_TRUE(password_hash_needs_update(encoded)) << c.name;
  }
  // Same parameters written by another tool: no update.
  EXPECT_FALSE(password_hash_needs_update(hash_with(Argon2_id, 3, 65536, 4, 16, 32, "Jelszo123")));
}

TEST(PasswordHasher, ReadsHashesWithoutVersionAsArgonOneZero) {
  // A hash without the version field is read as Argon2 version 1.0. It needs an update although
  // its memory, iterations and lanes equal the current ones.
  EXPECT_TRUE(
      password_hash_needs_update("$argon2id$m=65536,t=3,p=4$c2FsdHNhbHRzYWx0c2FsdA$"
                                 "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g"));
}

TEST(ConcurrencyLimiter, NeverGrantsMoreSlotsThanItsLimit) {
  ConcurrencyLimiter limiter(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&limiter] {
      // The slot is held by this local variable through the sleep and given back when the lambda
      // returns.
      const auto slot = limiter.acquire();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
  }
  for (auto& thread : threads) thread.join();
  // Six overlapping threads must reach the limit of 2 and not pass it, so the comparison is exact.
  EXPECT_EQ(limiter.peak(), 2);
  // A limit of 0 is raised to 1; with no slot at all, no caller could proceed.
  EXPECT_EQ(ConcurrencyLimiter(0).limit(), 1);
}

TEST(PasswordHasher, RunsAtMostTwoHashesAtOnce) {
  // Four hashes started together would all run at once without the limit (each takes well over the
  // time it takes to start the threads).
  std::vector<std::thread> threads;
  // Sized before the threads start: each writes only its own element and nothing reallocates, so
  // no lock is needed.
  std::vector<std::string> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = hash_password("Jelszo123"); });
  }
  for (auto& thread : threads) thread.join();
  // Read when no hash is running any more, so the value has to be the recorded maximum and not the
  // current use.
  EXPECT_EQ(password_hash_limiter().peak(), MAX_CONCURRENT_PASSWORD_HASHES);
  for (const auto& encoded : results) EXPECT_TRUE(password_matches_hash(encoded, "Jelszo123"));
}

}  // namespace
}  // namespace dorvas
