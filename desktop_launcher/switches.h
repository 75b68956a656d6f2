#pragma once
// The launcher's verification switches. Each counts when it equals one of the arguments exactly; they are
// tested in this order and only the first present runs:
//   --verify-product-metadata        "DORVAS_PRODUCT_METADATA_OK:<APP_VERSION>:<file version text>"
//   --verify-support-reset-registry  "support-reset-registry-ok:<count>:<ids in code-point order,
//   comma-joined>"
// Neither touches the data store or creates a folder.

#include <optional>
#include <string>
#include <vector>

namespace dorvas {

// The line (with its line end) that the first switch present prints, or none when no switch is given.
// Throws SupportResetKeyRegistryError when the registry cannot be loaded.
std::optional<std::string> verification_switch_output(const std::vector<std::string>& arguments);

}  // namespace dorvas
