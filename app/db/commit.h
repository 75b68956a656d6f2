#pragma once
// Whether an operation that writes commits the session itself or leaves the commit to its caller (who
// chains several writers and commits once).

namespace dorvas {

enum class Commit { yes, no };

}  // namespace dorvas
