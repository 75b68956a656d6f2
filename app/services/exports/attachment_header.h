#pragma once
// The Content-Disposition value under which an export file is handed to the browser as a download.
// Pure; any thread.

#include <string>
#include <string_view>

namespace dorvas {

// `attachment; filename="<stand-in>"; filename*=UTF-8''<name>`: the file name as UTF-8 in filename*
// (RFC 5987/6266: every byte outside the letters, digits and !#$&+-.^_`|~ as %XX, upper-case hexadecimal),
// which browsers prefer, and an ASCII stand-in in filename for those that read only that (each character
// outside printable ASCII, and each quote, backslash and "%", as "_").
std::string attachment_disposition(std::string_view file_name);

}  // namespace dorvas
