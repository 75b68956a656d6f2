#pragma once
// The one error with which the KIR reader, the person import, the generic source import and the import
// routes refuse a file. It carries a Hungarian message safe to show, a lower-snake-case code and a map of
// details (empty when none is given). The import routes catch it and turn it into a stored message and a
// redirect; every other DorvasError handler may show its message as it is.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/errors.h"
#include "app/models/kir_columns.h"

namespace dorvas {

// The values a detail may hold: a text, a whole number, or a list of either.
using ImportErrorDetail =
    std::variant<std::string, std::int64_t, std::vector<std::string>, std::vector<std::int64_t>>;
using ImportErrorDetails = std::map<std::string, ImportErrorDetail, std::less<>>;

class ImportValidationError : public DorvasError {
 public:
  ImportValidationError(std::string message, std::string code, ImportErrorDetails details = {})
      : DorvasError(std::move(message), std::move(code)), details_(std::move(details)) {}

  const ImportErrorDetails& details() const noexcept { return details_; }

 private:
  ImportErrorDetails details_;
};

// Codes and messages of the reader (details: none, except `missing_columns`, which lists the missing
// required headers under the key "missing_columns").
inline constexpr std::string_view UNSUPPORTED_EXTENSION_CODE = "unsupported_extension";
inline constexpr std::string_view UNSUPPORTED_EXTENSION_MESSAGE =
    "Csak .xlsx formátumú Excel-fájl tölthető fel.";
inline constexpr std::string_view CORRUPTED_WORKBOOK_CODE = "corrupted_workbook";
inline constexpr std::string_view CORRUPTED_WORKBOOK_MESSAGE = "Az Excel-fájl nem olvasható vagy sérült.";
inline constexpr std::string_view UNKNOWN_IMPORT_TYPE_CODE = "unknown_import_type";
inline constexpr std::string_view UNKNOWN_IMPORT_TYPE_MESSAGE =
    "A fájl szerkezete alapján nem azonosítható támogatott KIR-exportként.";
inline constexpr std::string_view WRONG_IMPORT_TYPE_CODE = "wrong_import_type";
inline constexpr std::string_view MISSING_COLUMNS_CODE = "missing_columns";
inline constexpr std::string_view MISSING_COLUMNS_MESSAGE = "A fájlból hiányoznak a szükséges oszlopok.";
// Raised by the person import (with the details key "row_numbers").
inline constexpr std::string_view ROW_VALIDATION_CODE = "row_validation";
inline constexpr std::string_view ROW_VALIDATION_MESSAGE =
    "A fájl egyes sorai nem dolgozhatók fel. Ellenőrizd a részleteket.";

}  // namespace dorvas
