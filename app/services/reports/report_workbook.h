#pragma once
// The report workbook: any report of the catalogue as an Excel file of two sheets.
//
// "Riport": A1 the title (bold, 18 pt, colour 164563), A2 the description, A4/B4 "Rekordok" and the row
// count, A5/B5 "Készült" and the local creation time as the text "YYYY.MM.DD. HH:MM"; A7 "Gyors áttekintés"
// and from row 8 one row per overview metric (label, value, hint); two blank rows below them the first
// overview chart that has rows: its title and "Darab" on one row, then label and count per row, and a
// horizontal bar chart of them anchored at column E of the title row. Without such a chart the block is
// left out.
// "Adatok": the report's headers, then its rows, every value through `_display`.
// Both sheets: row 1 on the D9EAF7 fill (bold on "Adatok"), panes frozen at A2, an auto-filter over the
// used range, columns min(max(L + 2, 12), 48) wide.
//
// The file is "{local YYYYMMDD_HHMMSS}_{stem}.xlsx" in the export folder, the stem as
// `report_file_stem` gives it (a counter added when that name is taken); after the save its export log row
// "riport:{key}" is added and the session committed. A failure (folder, file, query) reaches the caller with
// no export log row committed.
//
// Threads: single-threaded, like the Session.

#include <filesystem>
#include <string_view>

#include "app/db/session.h"
#include "app/services/reports/report_payloads.h"
#include "app/services/reports/reports_overview.h"

namespace dorvas {

inline constexpr std::string_view REPORT_EXPORT_TYPE_PREFIX = "riport:";

// The report's Hungarian title as a file name part: accents dropped, lower case, every run of other
// characters one "_" ("Intézményi összefoglaló" -> "intezmenyi_osszefoglalo"), so the office finds the
// file by the name it knows from the reports page and any file system takes it. The key when the title
// gives nothing.
std::string report_file_title(const ReportDefinition& definition);

// The file name of a report without its time stamp and ending: the title, then "_riport" unless the
// title's last word already is "riport" or one of its forms ("utkozesek_riportja", not
// "utkozesek_riportja_riport").
std::string report_file_stem(const ReportDefinition& definition);

// "YYYY.MM.DD. HH:MM", the creation time shown inside the report files.
std::string report_created_text(const DateTime& local_time);

// `write_report_xlsx` with the overview given (the overview of the same session's data).
std::filesystem::path write_report_xlsx(Session& db, const ReportPayload& payload,
                                        const ReportsOverview& overview);

// `write_report_xlsx`: the overview built here.
std::filesystem::path write_report_xlsx(Session& db, const ReportPayload& payload);

// `export_report`: write_report_xlsx of report_payload(db, report_key).
std::filesystem::path export_report(Session& db, std::string_view report_key);

}  // namespace dorvas
