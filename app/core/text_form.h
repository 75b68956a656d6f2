#pragma once
// The text form of a cell value: the one way a value is turned into text wherever a text is needed
// (cleaning, comparisons, fingerprints, "unchanged" tests). The forms follow the conventions of the
// registry tools the data come from, so a value reads the same in every place:
//   missing        the empty text
//   Boolean        "True" / "False"
//   whole number   its decimal digits, "-" first when negative
//   float          python_float_text below ("5.0", "0.1", "1e+16", "inf", "nan")
//   date           "YYYY-MM-DD" (year zero-padded to four digits)
//   date-time      "YYYY-MM-DD HH:MM:SS", then ".ffffff" only when the microseconds are not zero
//   text           itself
// All functions are pure and may run on any thread.

#include <string>

#include "app/core/value.h"

namespace dorvas {

// The shortest decimal text that reads back as the same double, with at least one digit after the
// point. Positional when the decimal exponent e (value = d.ddd x 10^e) satisfies -4 <= e < 16, else
// scientific with the mantissa's digits, "e", a sign and at least two exponent digits:
//   5 -> "5.0", 0.0001 -> "0.0001", 1e-05 -> "1e-05", 1e16 -> "1e+16", 1.5e300 -> "1.5e+300",
//   -0.0 -> "-0.0", infinities -> "inf" / "-inf", any NaN -> "nan".
std::string python_float_text(double value);

// "YYYY-MM-DD".
std::string date_text(const Date& date);

// "YYYY-MM-DD HH:MM:SS", plus ".ffffff" when the microseconds are not zero.
std::string datetime_text(const DateTime& value);

// The text form of `value` (table above).
std::string value_text(const Value& value);

}  // namespace dorvas
