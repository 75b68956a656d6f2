#pragma once
// One logger per module, named after it. The program sets no sink of its own: spdlog's default
// (stderr) applies unless an embedding program configures one.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace dorvas {

// Returns the logger named `name`, creating it on first use. Thread-safe.
std::shared_ptr<spdlog::logger> module_logger(const std::string& name);

}  // namespace dorvas
