#include "tests/support/headless_page.h"

#include <array>
#include <cstdio>
#include <memory>

#include "tests/support/temp_dir.h"

namespace dorvas::testing {

namespace {

// `text` as one word of a shell command, whatever it holds.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string dump_dom(const std::filesystem::path& page) {
  // Left to itself chromium keeps a profile of every run under $HOME/.cache and writes other state
  // (settings, crash reports) into $HOME. The run gets a profile folder and a home of its own,
  // both inside one temporary folder removed when the run ends.
  const TempDir scratch;
  const std::filesystem::path home = scratch.path() / "home";
  const std::filesystem::path profile = scratch.path() / "profile";
  std::filesystem::create_directory(home);
  std::filesystem::create_directory(profile);
  const std::string command = "HOME=" + shell_quoted(home.string()) +
                              " XDG_CONFIG_HOME=" + shell_quoted((home / ".config").string()) +
                              " XDG_CACHE_HOME=" + shell_quoted((home / ".cache").string()) + " " +
                              kChromium.string() +
                              " --headless --no-sandbox --disable-gpu --disable-background-networking"
                              " --disable-component-update --disable-sync --virtual-time-budget=5000"
                              " --user-data-dir=" +
                              shell_quoted(profile.string()) + " --dump-dom " +
                              shell_quoted("file://" + page.string()) + " 2>/dev/null";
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
