/*
 * Hands out named spdlog loggers whose messages are escaped before any sink sees them. A caller
 * asks for a logger by name; spdlog's registry holds the loggers, and each log call passes through
 * the escaper on its way to the sinks. The mutex guards lookup and creation together.
 */
#include "app/core/logging.h"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace dorvas {
namespace {

// A logger whose messages reach every sink, present or added later, with their control characters
// escaped.
class EscapingLogger final : public spdlog::logger {
 public:
  EscapingLogger(std::string name, spdlog::sink_ptr sink)
      : spdlog::logger(std::move(name), std::move(sink)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string escaped =
        escape_control_characters(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy = msg;
    // The payload is only a view, so `escaped` must live until the base call returns.
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    spdlog::logger::sink_it_(copy);
  }
};

}  // namespace

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass the `< 0x20` test.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::shared_ptr<spdlog::logger> module_logger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Without the lock, two threads could both miss here, and registering the second logger would
  // throw.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger =
      std::make_shared<EscapingLogger>(name, std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace dorvas
