#pragma once
// What the user is told after a timetable action: its text and its tone. The web layer words every
// outcome (app/app/timetable/timetable_messages.h); the services only store what it wrote as the last
// message (project_settings.h), so this room holds the shape and none of the words.
//
// Pure values; any thread.

#include <string>
#include <string_view>

namespace dorvas {

// Whether a message tells a success, a warning or a failure, shown in the alert of that tone.
enum class MessageTone { success, warning, danger };

// The tone's stored and shown name: "success", "warning", "danger".
constexpr std::string_view message_tone_name(MessageTone tone) {
  switch (tone) {
    case MessageTone::warning:
      return "warning";
    case MessageTone::danger:
      return "danger";
    case MessageTone::success:
      break;
  }
  return "success";
}

struct TimetableNotice {
  std::string text;
  MessageTone tone = MessageTone::success;
};

}  // namespace dorvas
