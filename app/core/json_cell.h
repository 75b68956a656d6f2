#pragma once
// Stored registry rows keep their cells as JSON; the readers judge such a cell by the cell value it was
// imported from. Pure; any thread.

#include <nlohmann/json_fwd.hpp>

#include "app/core/value.h"

namespace dorvas {

// The cell value of a stored JSON cell: a string as text, a boolean as bool, a whole number as int64, a
// floating-point number as double, null as missing, and anything else (objects, lists) as its JSON text.
Value json_cell_value(const nlohmann::json& cell);

}  // namespace dorvas
