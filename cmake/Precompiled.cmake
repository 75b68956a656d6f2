# Precompiled headers: nearly every file of ours includes the standard library, nlohmann json and spdlog
# (tests GoogleTest too), and reading those headers was most of each compile. One header set for the
# program's libraries and one for the tests and benchmarks, each compiled once and reused by every target of
# its kind (REUSE_FROM needs the same compile flags, which every target here shares).
option(DORVAS_PRECOMPILE_HEADERS "Compile the common headers once per build" ON)

set(DORVAS_PCH_PRODUCT
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional> <set>
  <stdexcept> <string> <string_view> <unordered_map> <utility> <vector>
  <nlohmann/json.hpp> <spdlog/spdlog.h>)
set(DORVAS_PCH_TESTS ${DORVAS_PCH_PRODUCT} <fstream> <gtest/gtest.h> <gmock/gmock.h>)

# dorvas_precompile(<owner> PRODUCT|TESTS|REUSE <targets...>): the owner compiles that header set (REUSE:
# the owner's set, compiled already), the targets reuse it.
function(dorvas_precompile owner kind)
  if(NOT DORVAS_PRECOMPILE_HEADERS)
    return()
  endif()
  if(NOT kind STREQUAL "REUSE")
    target_precompile_headers(${owner} PRIVATE ${DORVAS_PCH_${kind}})
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()
