#pragma once
// Product metadata: the application version and the values of the executable's version record.

#include <array>

namespace dorvas {

inline constexpr const char* APP_VERSION = "1.0.1";
inline constexpr std::array<unsigned, 4> WINDOWS_FILE_VERSION = {1, 0, 1, 0};
inline constexpr const char* WINDOWS_FILE_VERSION_TEXT = "1.0.1.0";
inline constexpr const char* PRODUCT_NAME = "DORVAS";

}  // namespace dorvas
