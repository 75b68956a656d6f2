#pragma once
// The refusals of a workbook larger than any real school's file: the reader's limits
// (xlsx::WorkbookLimitError) and the rows an importer builds from a sheet, each as an ImportValidationError
// with a Hungarian message that says what was too large and, where there is one, the sheet and the cell.
// Nothing is stored before a refusal: every import reads its file whole before it writes.
//
// Pure functions; any thread.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/xlsx/workbook_reader.h"
#include "app/importers/import_validation_error.h"

namespace dorvas {

// Codes of the refusals: a cell's text past the character limit, and every other limit.
inline constexpr std::string_view CELL_TEXT_TOO_LONG_CODE = "cell_text_too_long";
inline constexpr std::string_view WORKBOOK_TOO_LARGE_CODE = "workbook_too_large";

// The refusal of a file past one of the reader's limits. A cell's text too long, a sheet of too many
// cells or rows get a text of their own that names the sheet (and the cell), e.g. "A(z) „Munka1” munkalap
// C12 cellájában (12. sor, C oszlop) 32 767 karakternél hosszabb szöveg áll, ezért a fájl nem dolgozható
// fel."; what only a crafted archive holds (a zip bomb, a string table or structure of absurd size) is
// `corrupted_workbook`, as a damaged file is.
ImportValidationError workbook_limit_refusal(const xlsx::WorkbookLimitError& error);

// The cells the data rows of one sheet are built into: each row holds a cell under every header column,
// filled or not, so a header of thousands of columns over rows of one cell each would build far more
// cells than the sheet holds. add() counts one row's cells and refuses the sheet once they pass
// xlsx::kMaxSheetCells (WORKBOOK_TOO_LARGE_CODE, naming the sheet).
class BuiltCells {
 public:
  explicit BuiltCells(std::string sheet) : sheet_(std::move(sheet)) {}
  void add(std::size_t cells);

 private:
  std::string sheet_;
  std::uint64_t count_ = 0;
};

// The Hungarian text of a failure that is one of the refusals above with a text of its own (or the
// reader's limit error behind one), for the callers that report every other failure with a message of
// their own; nullopt for any other failure.
std::optional<std::string> workbook_limit_message(const std::exception_ptr& failure);

}  // namespace dorvas
