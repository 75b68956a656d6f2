#pragma once
// Id lists travel into SQL as bound parameters (`IN (?, ?, ...)`); they are cut into chunks that stay
// far below SQLite's parameter limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/value.h"

namespace dorvas {

inline constexpr std::size_t ID_CHUNK_SIZE = 500;

// Calls `fn` with the ids in order, ID_CHUNK_SIZE at a time (the last chunk may be shorter); never with an
// empty chunk. Exceptions of `fn` pass through.
void for_each_id_chunk(const std::vector<std::int64_t>& ids,
                       const std::function<void(std::vector<Value>)>& fn);

}  // namespace dorvas
