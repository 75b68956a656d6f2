/*
 * Both functions round by printing with "%.1f"; share_percentage reads that text back as a double,
 * so share_text prints the same digit again.
 */
#include "app/core/percentage.h"

#include <cstdio>
#include <cstdlib>

namespace dorvas {

double share_percentage(std::int64_t count, std::int64_t total) {
  const double share = static_cast<double>(count) / static_cast<double>(total == 0 ? 1 : total) * 100.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", share);
  return std::strtod(text, nullptr);
}

std::string share_text(double percentage) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", percentage);
  std::string out(text);
  // A locale that already prints a comma leaves nothing to replace.
  if (const auto point = out.find('.'); point != std::string::npos) out[point] = ',';
  return out + "%";
}

}  // namespace dorvas
