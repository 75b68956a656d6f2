/*
 * Makes and prints the tests' Values; the explicit std::string keeps a C string a text.
 */
#include "tests/support/values.h"

#include "app/core/text_form.h"

namespace dorvas::testing {

Value text(const char* value) { return Value(std::string(value)); }

const Value kNone{};

std::string text_or_null(const Value& value) { return is_null(value) ? "<null>" : value_text(value); }

}  // namespace dorvas::testing
