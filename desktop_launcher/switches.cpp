/*
 * Answers a verification switch with one line of text, which is returned rather than printed here.
 * A table ties each switch to the function that builds its line, and the function runs only when
 * its switch is found, so the key registry is not loaded for the metadata switch.
 */
#include "desktop_launcher/switches.h"

#include <algorithm>

#include "app/core/product_metadata.h"
#include "app/services/password_reset/key_registry.h"

namespace dorvas {

namespace {

bool has_argument(const std::vector<std::string>& arguments, const char* name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

std::string product_metadata_line() {
  return std::string("DORVAS_PRODUCT_METADATA_OK:") + APP_VERSION + ":" + WINDOWS_FILE_VERSION_TEXT + "\n";
}

std::string support_reset_registry_line() {
  PublicKeyRegistry registry = load_public_key_registry();
  // Two ids "a" and "b" end the line in ":2:a,b"; an empty registry ends it in ":0:".
  std::string ids;
  for (const auto& [key_id, public_key] : registry) {  // std::map: code-point order of the UTF-8 ids
    if (!ids.empty()) ids += ',';
    ids += key_id;
  }
  return "support-reset-registry-ok:" + std::to_string(registry.size()) + ":" + ids + "\n";
}

struct Switch {
  const char* name;
  std::string (*run)();
};

// The order of the entries is the order of precedence.
constexpr Switch kSwitches[] = {
    {"--verify-product-metadata", product_metadata_line},
    {"--verify-support-reset-registry", support_reset_registry_line},
};

}  // namespace

std::optional<std::string> verification_switch_output(const std::vector<std::string>& arguments) {
  for (const Switch& s : kSwitches) {
    if (has_argument(arguments, s.name)) return s.run();
  }
  return std::nullopt;
}

}  // namespace dorvas
