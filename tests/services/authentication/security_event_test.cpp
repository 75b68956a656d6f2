/*
 * Sends each listed security event through the real authentication logger and compares the
 * captured level and text. An in-memory sink is attached to that logger for the duration of the
 * calls and its lines are then matched with the events in order.
 */
#include "app/services/authentication/security_event.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/core/logging.h"

namespace dorvas {
namespace {

TEST(SecurityEvent, WritesOneInformationLinePerEvent) {
  auto logger = module_logger(std::string(AUTHENTICATION_LOGGER));
  // Room for 16 lines, more than the events sent, so the ring overwrites none of them.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Level and message only; a time stamp would make the lines impossible to compare.
  sink->set_pattern("%l|%v");
  logger->sinks().push_back(sink);

  const std::pair<SecurityEvent, const char*> events[] = {
      {SecurityEvent::login_failed, "info|security_event=login_failed"},
      {SecurityEvent::login_succeeded, "info|security_event=login_succeeded"},
      {SecurityEvent::password_changed, "info|security_event=password_changed"},
      {SecurityEvent::reset_request_created, "info|security_event=reset_request_created"},
      {SecurityEvent::reset_response_rejected, "info|security_event=reset_response_rejected"},
      {SecurityEvent::reset_response_accepted, "info|security_event=reset_response_accepted"},
      {SecurityEvent::password_reset_completed, "info|security_event=password_reset_completed"},
  };
  for (const auto& [event, _] : events) security_event(event);
  // Detached before the assertions, because a failing ASSERT returns at once and would leave the
  // sink on the shared logger. It relies on this sink still being the last one.
  logger->sinks().pop_back();

  const std::vector<std::string> lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), std::size(events));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The formatter ends each line with the platform's line break, which is stripped before
    // comparing.
    std::string line = lines[i];
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    EXPECT_EQ(line, events[i].second);
  }
}

}  // namespace
}  // namespace dorvas
