/*
 * Copies an id list slice by slice into new value vectors, calling back for one before building
 * the next.
 */
#include "app/db/id_chunks.h"

#include <algorithm>

namespace dorvas {

void for_each_id_chunk(const std::vector<std::int64_t>& ids,
                       const std::function<void(std::vector<Value>)>& fn) {
  for (std::size_t start = 0; start < ids.size(); start += ID_CHUNK_SIZE) {
    // Clamped to the list's end: 1200 ids give 0-500, 500-1000 and 1000-1200.
    const std::size_t end = std::min(ids.size(), start + ID_CHUNK_SIZE);
    fn(std::vector<Value>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                          ids.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace dorvas
