/*
 * Turns a preview's payload into signed text and back. Issuing serialises the payload to JSON,
 * signs exactly those bytes and joins both parts in base64 with a dot. Checking splits and decodes
 * the text, compares the signature, and parses the JSON only once that matches. Both directions
 * use the signer's one key, so a token passes only with a signer that holds the same key.
 */
#include "app/services/timetable/editing/preview_token.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "app/core/bounded_json.h"
#include "app/core/crypto.h"
#include "app/services/timetable/editing/edit_command.h"

namespace dorvas {

namespace {

constexpr std::size_t KEY_BYTES = 32;

// A missing member, a null and a value of another type all give nullopt, so `get` is reached only
// with a type it can convert. The second branch takes whole numbers only: 1 is read, 1.0 is not.
template <class T>
std::optional<T> member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::nullopt;
  } else {
    if (!it->is_number_integer()) return std::nullopt;
  }
  return it->get<T>();
}

}  // namespace

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PreviewTokenSigner PreviewTokenSigner::with_random_key() {
  return PreviewTokenSigner(random_bytes(KEY_BYTES));
}

std::string PreviewTokenSigner::issue(PreviewTokenPayload payload) const {
  // Sorted before signing, so the order in which the warnings were found does not change the
  // token. `payload` is a copy, and the caller's list keeps its order.
  std::sort(payload.warning_codes.begin(), payload.warning_codes.end());
  const nlohmann::json document = {
      {"version", payload.version},
      {"issued_at", payload.issued_at},
      {"expires_at", payload.expires_at},
      {"workspace_id", payload.project_id ? nlohmann::json(*payload.project_id) : nlohmann::json()},
      {"command_hash", payload.command_hash},
      {"state_hash", payload.state_hash},
      {"status", payload.status},
      {"warning_codes", payload.warning_codes}};
  const std::string bytes = _json_bytes(document);
  return _b64encode(bytes) + "." + _b64encode(hmac_sha256(key_, bytes));
}

std::optional<PreviewTokenPayload> PreviewTokenSigner::check(std::string_view token, std::int64_t now) const {
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::optional<std::string> bytes = _b64decode(token.substr(0, dot));
  const std::optional<std::string> signature = _b64decode(token.substr(dot + 1));
  if (!bytes || !signature) return std::nullopt;
  // The HMAC runs over the decoded bytes as they came, not over JSON written again, so the check
  // does not depend on member order or number formatting.
  if (!constant_time_equal(hmac_sha256(key_, *bytes), *signature)) return std::nullopt;
  const nlohmann::json document = parse_bounded_json(*bytes, OnBadJson::discard);
  if (!document.is_object()) return std::nullopt;
  PreviewTokenPayload payload;
  const std::optional<std::int64_t> version = member<std::int64_t>(document, "version");
  // An empty optional differs from 1 too, so a missing version is refused here as well.
  if (version != 1) return std::nullopt;
  payload.expires_at = member<std::int64_t>(document, "expires_at").value_or(0);
  // The last second still counts: with expires_at 1000 the token passes at 1000 and is refused at
  // 1001.
  if (payload.expires_at < now) return std::nullopt;
  payload.issued_at = member<std::int64_t>(document, "issued_at").value_or(0);
  payload.project_id = member<std::int64_t>(document, "workspace_id");
  payload.command_hash = member<std::string>(document, "command_hash").value_or("");
  payload.state_hash = member<std::string>(document, "state_hash").value_or("");
  payload.status = member<std::string>(document, "status").value_or("");
  if (const auto codes = document.find("warning_codes"); codes != document.end() && codes->is_array()) {
    for (const nlohmann::json& code : *codes) {
      if (code.is_string()) payload.warning_codes.push_back(code.get<std::string>());
    }
  }
  return payload;
}

}  // namespace dorvas
