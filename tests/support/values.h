#pragma once
// Values as the tests spell them out in their tables of cells, rows and cases, and back as text.

#include <string>

#include "app/core/value.h"

namespace dorvas::testing {

// A text Value.
Value text(const char* value);

// No value: an empty cell, a NULL column.
extern const Value kNone;

// The value as value_text shows it, "<null>" for no value.
std::string text_or_null(const Value& value);

}  // namespace dorvas::testing
