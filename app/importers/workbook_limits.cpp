/*
 * Turns sizes past a limit into refusals a user can read. A limit error of the reader goes through
 * message_of, and the kind of limit decides both the text and the code. A sheet that grows too
 * large while its rows are built is refused by BuiltCells instead. workbook_limit_message works
 * backwards, from a caught failure of either sort to its text.
 */
#include "app/importers/workbook_limits.h"

namespace dorvas {
namespace {

// 2097152 -> "2 097 152", as Hungarian texts group digits.
std::string grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The space goes before a digit when the count of digits left, itself included, is a multiple
    // of three: 32767 has three left at i = 2 and becomes "32 767". Without i > 0 a six-digit
    // number would start with a space.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string sheet_phrase(const std::string& sheet) { return "A(z) „" + sheet + "” munkalap"; }

std::string column_letters(const xlsx::CellRef& cell) {
  const std::string ref = xlsx::cell_ref_text(cell);
  return ref.substr(0, ref.find_first_of("0123456789"));
}

// The refusal's own text for the limits a large file of a real program could come near; none for the
// archive, string-table and structure limits, which only a crafted file meets: it is refused as any
// damaged file is.
std::optional<std::string> message_of(const xlsx::WorkbookLimitError& error) {
  const std::string limit = grouped(error.limit_value());
  switch (error.limit()) {
    case xlsx::WorkbookLimit::sheet_cells:
      return sheet_phrase(error.sheet()) + " több mint " + limit +
             " kitöltött cellát tartalmaz, ezért nem dolgozható fel.";
    case xlsx::WorkbookLimit::sheet_rows:
      return sheet_phrase(error.sheet()) + " több mint " + limit +
             " sort tartalmaz, ezért nem dolgozható fel.";
    case xlsx::WorkbookLimit::cell_text:
      // The text needs the cell for its reference, row and column; an error without one ends as
      // nullopt and is refused as a corrupted workbook.
      if (!error.cell()) break;
      return sheet_phrase(error.sheet()) + " " + xlsx::cell_ref_text(*error.cell()) + " cellájában (" +
             std::to_string(error.cell()->row) + ". sor, " + column_letters(*error.cell()) + " oszlop) " +
             limit + " karakternél hosszabb szöveg áll, ezért a fájl nem dolgozható fel.";
    case xlsx::WorkbookLimit::inflated_size:
    case xlsx::WorkbookLimit::shared_strings:
    case xlsx::WorkbookLimit::structure:
      break;
  }
  return std::nullopt;
}

bool is_limit_code(std::string_view code) {
  return code == CELL_TEXT_TOO_LONG_CODE || code == WORKBOOK_TOO_LARGE_CODE;
}

}  // namespace

ImportValidationError workbook_limit_refusal(const xlsx::WorkbookLimitError& error) {
  std::optional<std::string> message = message_of(error);
  if (!message) {
    return ImportValidationError(std::string(CORRUPTED_WORKBOOK_MESSAGE),
                                 std::string(CORRUPTED_WORKBOOK_CODE));
  }
  const std::string_view code =
      error.limit() == xlsx::WorkbookLimit::cell_text ? CELL_TEXT_TOO_LONG_CODE : WORKBOOK_TOO_LARGE_CODE;
  return ImportValidationError(std::move(*message), std::string(code));
}

void BuiltCells::add(std::size_t cells) {
  // The row is counted before the test, so exactly kMaxSheetCells cells still pass and the first
  // row beyond them throws.
  count_ += cells;
  if (count_ <= xlsx::kMaxSheetCells) return;
  throw ImportValidationError(
      sheet_phrase(sheet_) + " táblázata túl nagy: az adatsorok a fejléc oszlopaival együtt több mint " +
          grouped(xlsx::kMaxSheetCells) + " cellát adnának, ezért nem dolgozható fel.",
      std::string(WORKBOOK_TOO_LARGE_CODE));
}

std::optional<std::string> workbook_limit_message(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  // Rethrowing is how the type behind an exception_ptr is found; the last catch keeps any other
  // failure from leaving this function.
  try {
    std::rethrow_exception(failure);
  } catch (const xlsx::WorkbookLimitError& error) {
    return message_of(error);
  } catch (const ImportValidationError& refusal) {
    // A corrupted_workbook refusal does not pass this test and ends as nullopt.
    if (is_limit_code(refusal.code())) return refusal.message();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace dorvas
