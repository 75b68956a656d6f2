#pragma once
// The KIR-STAT preparation pages: five pages of prepared figures for the official forms, built from the
// students and employees of the selected school year.
//
// Every call reads the year's students and employees once each (only the columns the items use) and
// builds everything anew; nothing is cached and nothing is written. The item statuses are fixed per item
// and do not depend on the data: of the 33 items 15 are "Számolható", 6 "Részben számolható", 5 "Kézi
// ellenőrzés javasolt" and 7 "Hiányzó export szükséges".
//
// Runs on the session's thread. DatabaseError passes through.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/db/session.h"
#include "app/statistics/grouping.h"

namespace dorvas {

// The four calculation statuses of the prepared items, in the order the pages count them.
inline constexpr std::string_view KIRSTAT_CALCULABLE = "Számolható";
inline constexpr std::string_view KIRSTAT_PARTLY_CALCULABLE = "Részben számolható";
inline constexpr std::string_view KIRSTAT_MANUAL_CHECK = "Kézi ellenőrzés javasolt";
inline constexpr std::string_view KIRSTAT_MISSING_EXPORT = "Hiányzó export szükséges";
inline constexpr std::array<std::string_view, 4> KIRSTAT_ITEM_STATUSES = {
    KIRSTAT_CALCULABLE, KIRSTAT_PARTLY_CALCULABLE, KIRSTAT_MANUAL_CHECK, KIRSTAT_MISSING_EXPORT};

// An item's value: a count, a placeholder text ("Beállításokból tölthető", "-"), or grouped counts
// (group_records rows, most frequent first; the fixed two-entry lists carry percentage 0).
using KirstatValue = std::variant<std::int64_t, std::string, std::vector<GroupingRow>>;

// One prepared figure for a form cell or table (a04t16), a code range (a01t02-a01t05) or a whole form
// (OSA5SZAK).
struct KirstatItem {
  std::string code;
  std::string title;
  KirstatValue value;
  std::string status{KIRSTAT_CALCULABLE};
  std::vector<std::string> source_fields;  // the KIR export fields the value comes from
  std::string explanation;
  std::string url;             // the application page listing the underlying records
  std::string missing_export;  // the further export the item needs; empty when none
};

struct KirstatPage {
  std::string key;  // osa1int, osa2felh, osa4tanu, alkalmazott, hianyzo
  std::string title;
  std::string pdf_pages;  // which pages of the sample form it covers
  std::string description;
  std::vector<KirstatItem> items;
};

// `kirstat_pages`: the five pages in the order osa1int, osa2felh, osa4tanu, alkalmazott, hianyzo.
std::vector<KirstatPage> kirstat_pages(Session& db);

}  // namespace dorvas
