#pragma once
// Stored registry rows keep their cells as JSON; the readers judge such a cell by the cell value it was
// imported from. Both directions live here: a cell written as JSON, and the cell value a stored JSON cell
// stands for. Pure; any thread.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "app/core/value.h"

namespace dorvas {

// The cell value of a stored JSON cell: a string as text, a boolean as bool, a whole number as int64, a
// floating-point number as double, null as missing, and anything else (objects, lists) as its JSON text.
Value json_cell_value(const nlohmann::json& cell);

// Appends `value` as the JSON of a stored cell: a missing value as null, a Boolean as true or false, a
// whole number as its digits, a floating-point number as python_float_text (app/core/text_form.h) and
// the infinities and NaN, which JSON lacks, as null; a text, a date ("YYYY-MM-DD") and a date-time
// (datetime_text) as a JSON string (append_json_string, app/core/canonical_json.h).
void append_json_cell(std::string& out, const Value& value);

}  // namespace dorvas
