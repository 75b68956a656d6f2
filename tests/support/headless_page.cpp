#include "tests/support/headless_page.h"

#include <array>
#include <cstdio>
#include <memory>

namespace dorvas::testing {

std::string dump_dom(const std::filesystem::path& page) {
  const std::string command = kChromium.string() +
                              " --headless --no-sandbox --disable-gpu --disable-background-networking"
                              " --disable-component-update --disable-sync --virtual-time-budget=5000"
                              " --dump-dom file://" +
                              page.string() + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
    out.append(buffer.data(), n);
  return out;
}

std::string scenario_output(const std::string& dom) {
  const std::string open_tag = "<pre id=\"out\">";
  const auto begin = dom.find(open_tag);
  if (begin == std::string::npos) return {};
  const auto end = dom.find("</pre>", begin);
  if (end == std::string::npos) return {};
  return dom.substr(begin + open_tag.size(), end - begin - open_tag.size());
}

}  // namespace dorvas::testing
