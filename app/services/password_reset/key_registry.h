#pragma once
// The registry of support keys that a password-reset response may be signed with: the public Ed25519
// keys listed in app/resources/support_reset_public_keys.json. The program never holds a private key and
// refuses a registry that looks as if it held one. Nothing is cached: every load reads the file again,
// so an edited registry takes effect at the next verification.
//
// File format (UTF-8 JSON, no byte-order mark):
//   {"schema_version": 1,
//    "expected_production_key_id": "<id of the one active key>",
//    "keys": [{"key_id": "...", "status": "active" | "previous", "algorithm": "Ed25519",
//              "public_key_b64": "<32 bytes, standard Base64>"}, ...]}

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/core/errors.h"

namespace dorvas {

inline constexpr int REGISTRY_SCHEMA_VERSION = 1;

// A registry that cannot be used as a whole. category() is one of the 25 validation categories
// (registry_missing, malformed_json, ... invalid_active_key_count) and is also the message and code.
// Caught by the password reset (answered as trust_unavailable) and by the launcher (a failed start).
class SupportResetKeyRegistryError : public DorvasError {
 public:
  explicit SupportResetKeyRegistryError(const std::string& category) : DorvasError(category, category) {}
  const std::string& category() const noexcept { return code(); }
};

// Key id → public key in canonical standard Base64 (the 32 bytes re-encoded, with padding), for every
// entry, active and previous. Ordered by key id in code-point order.
using PublicKeyRegistry = std::map<std::string, std::string>;

// The registry file among the program's resource files.
std::filesystem::path registry_resource_path();

// Reads and validates the registry at `path` (default registry_resource_path()).
// Throws SupportResetKeyRegistryError with the first failing category.
PublicKeyRegistry load_public_key_registry(const std::optional<std::filesystem::path>& path = std::nullopt);

// Validates an already parsed document (members in file order). Throws SupportResetKeyRegistryError.
PublicKeyRegistry validate_registry_document(const nlohmann::ordered_json& document);

// Whether `document` is an object with exactly the members `members`, every one present and no other: the
// registry and its key entries, and the reset request and response files, are refused otherwise.
bool has_exactly_members(const nlohmann::ordered_json& document, std::span<const std::string_view> members);

}  // namespace dorvas
