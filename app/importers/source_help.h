#pragma once
// The source help: for thirteen sources (the registry sources and the timetable sources, under the
// source keys their imports use) a title, a description, the menu steps to the export in the source
// system and an optional note. Every page receives the whole table (as `source_help_content`).
//
// The table is a constant of the program; it leaves this unit only as copies, so a page that changes
// what it received changes nothing else. Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvas {

struct SourceHelpEntry {
  std::string title;
  std::string description;
  std::vector<std::string> path;    // the menu steps in the source system, in order
  std::optional<std::string> note;  // only some entries have one

  bool operator==(const SourceHelpEntry&) const = default;
};

// Source key -> help entry, in the table's order.
using SourceHelpMapping = std::vector<std::pair<std::string, SourceHelpEntry>>;

// A copy of the whole table: "student", "employee", "kreta_employees", "kirstat_full", "kreta_students",
// "guardian_contacts", "employee_contacts", "kreta_groups", "kreta_classes", "kreta_subjects", "ttf",
// "kreta_rooms", "existing_timetable".
SourceHelpMapping source_help_mapping();

// A copy of the entry of `source_key`; std::nullopt for an empty or unknown key.
std::optional<SourceHelpEntry> source_help_definition(std::string_view source_key);

}  // namespace dorvas
