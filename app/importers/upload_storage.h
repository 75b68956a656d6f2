#pragma once
// Uploaded import files: the extension check and the time-stamped copy in the uploads folder.
//
// A stored upload is named <local time stamp YYYYMMDD_HHMMSS>_<sanitised upload name>. A second upload
// that would get the same name (same name within the same second) gets "-2", "-3", ... after the stamp
// instead of replacing the first: <stamp>-2_<name>. The name keeps its ending, so a registry export name
// stays recognisable at the end of the stored name. A name too long for the file system (255 bytes with the
// stamp) is shortened before its extension.
//
// Threads: any thread; concurrent uploads never share a file (each name is created exclusively).

#include <filesystem>
#include <istream>
#include <span>
#include <string>
#include <string_view>

namespace dorvas {

// Every character (a UTF-8 sequence counting as one; a stray byte as one) other than the ASCII letters,
// digits, "_", ".", " " and "-" becomes "_"; the result is trimmed of blanks; "export.xlsx" when nothing is
// left. The result never holds a folder separator: "../a.xlsx" gives ".._a.xlsx".
std::string sanitize_filename(std::string_view name);

// `name` cut to at most `max_bytes` bytes, its extension (from the last ".", when that is not the first
// character) kept whole at the end when it fits. `name` must be sanitised (ASCII only), so no character is
// cut in two.
std::string fit_name(std::string_view name, std::size_t max_bytes);

// The extension of a file name in ASCII lower case, with its dot (".xlsx"); empty when there is none
// (a name such as ".xlsx" has none).
std::string lower_extension(std::string_view filename);

// Throws ImportValidationError `unsupported_extension` unless the name's extension is ".xlsx" (any case).
void validate_xlsx_extension(std::string_view filename);

// Checks the extension of `filename` as uploaded (".xlsx" only, or one of `allowed_extensions`, given in
// lower case with their dots), creates the uploads folder when missing, copies `stream` to a new file
// there (naming above) and returns its path. The extension check throws ImportValidationError
// `unsupported_extension` before anything is written; file-system failures throw
// std::filesystem::filesystem_error (its code tells a full disk) and leave no partial or empty file behind:
// the copy is written under a temporary name (partial_file.h) and takes its name once it is complete.
std::filesystem::path save_upload_file(std::istream& stream, std::string_view filename);
std::filesystem::path save_upload_file(std::istream& stream, std::string_view filename,
                                       std::span<const std::string_view> allowed_extensions);

// The name a stored upload is shown under when its upload name is not at hand: the stored file name
// (`stored`, a name or a path) without the leading stamp of the naming above ("20260131_142501_ktan.xlsx"
// and "20260131_142501-2_ktan.xlsx" give "ktan.xlsx"); a name without such a stamp is given back whole.
std::string upload_display_name(std::string_view stored);

// The same, into `folder` instead of the uploads folder of the application folders.
std::filesystem::path save_upload_file_in(const std::filesystem::path& folder, std::istream& stream,
                                          std::string_view filename,
                                          std::span<const std::string_view> allowed_extensions);

}  // namespace dorvas
