#pragma once
// The report PDF: any report of the catalogue as an A4 portrait document with margins of 14 mm, titled by
// the report's title.
//
// Content: the title (18 pt, centred, #164563) and the description; a table of "Rekordok" and "Készült";
// the heading "Áttekintés" and a table of the overview's metrics; a bar chart of each of the first three
// overview charts that has rows; a page break, the heading "Riport adatok" and, when the report has
// headers, its data table: the first eight columns, each 180 mm divided by their number wide, the header
// row repeated on every page, the first 300 rows through `_display`, then for a longer report a note
// row naming the number of all rows.
//
// The file is "{local YYYYMMDD_HHMMSS}_{stem}.pdf" in the export folder, the stem as
// report_file_stem (report_workbook.h) gives it (a counter added when that name is taken); after the save
// its export log row "riport_pdf:{key}" is added and the session committed. A failure (folder, file, query,
// or the PDF writer's module missing: PdfWriterMissingError, whose Hungarian text the page shows) reaches
// the caller with no export log row committed.
//
// Threads: single-threaded, like the Session.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/pdf_document.h"
#include "app/db/session.h"
#include "app/services/reports/report_payloads.h"
#include "app/services/reports/reports_overview.h"

namespace dorvas {

inline constexpr std::string_view REPORT_PDF_EXPORT_TYPE_PREFIX = "riport_pdf:";
inline constexpr std::size_t REPORT_PDF_MAX_ROWS = 300;
inline constexpr std::size_t REPORT_PDF_MAX_COLUMNS = 8;

// `_pdf_bar_chart`: a drawing 500 points wide and max(92, 26 + 20 x rows) high, y up from its
// bottom-left: the title at the top, then for each of the first seven rows its label (cut to 32
// characters, "Nincs adat" when empty), a bar 280 x count / largest count wide (at least 2) from x = 170,
// and the count at x = 460.
pdf::Drawing _pdf_bar_chart(const std::string& title, const std::vector<ReportChartRow>& rows);

// The whole document of a report.
pdf::Document report_pdf_document(const ReportPayload& payload, const ReportsOverview& overview);

// `export_report_pdf`.
std::filesystem::path export_report_pdf(Session& db, std::string_view report_key);

}  // namespace dorvas
