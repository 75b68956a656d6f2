#pragma once
// One logger per module, named after it. The program sets no sink of its own: spdlog's default
// (stderr) applies unless an embedding program configures one.
//
// Log lines carry text from requests (addresses, headers, file names). Every message of a module logger
// has its control characters escaped, so such text can neither forge a line nor send terminal commands.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace dorvas {

// Returns the logger named `name`, creating it on first use. Thread-safe.
std::shared_ptr<spdlog::logger> module_logger(const std::string& name);

// `text` with every byte below 0x20, DEL and the backslash written as an escape: "\n", "\r", "\t", "\\",
// else "\x1b". Other bytes (UTF-8 letters too) stay as they are.
std::string escape_control_characters(std::string_view text);

}  // namespace dorvas
