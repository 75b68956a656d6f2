#pragma once
// The standard output of a shell command, for the tests that read written files back with poppler's
// tools (pdfinfo, pdffonts, pdftotext). Arguments are the caller's to quote.

#include <cstdio>
#include <memory>
#include <string>

namespace dorvas::testing {

inline std::string command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// The value of one line "Name:   value" of pdfinfo about a PDF, "" when it has no such line.
inline std::string pdf_info(const std::string& path, const std::string& name) {
  const std::string info = command_output("pdfinfo '" + path + "' 2>/dev/null");
  const std::string key = "\n" + name + ":";
  const std::size_t at = ("\n" + info).find(key);
  if (at == std::string::npos) return {};
  std::size_t begin = at + key.size() - 1;
  while (begin < info.size() && info[begin] == ' ') ++begin;
  return info.substr(begin, info.find('\n', begin) - begin);
}

// The text of a PDF as pdftotext reads it, page breaks as form feeds.
inline std::string pdf_text(const std::string& path) {
  return command_output("pdftotext -enc UTF-8 '" + path + "' - 2>/dev/null");
}

}  // namespace dorvas::testing
