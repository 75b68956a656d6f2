#pragma once
// A local HTML page run in headless chromium: the DOM as it stands once the page's timers have run
// (virtual time, five seconds), for tests of the page scripts against stand-ins.

#include <filesystem>
#include <string>

namespace dorvas::testing {

inline const std::filesystem::path kChromium = "/usr/bin/chromium";

// The serialised DOM of `page` after it ran; empty when chromium could not be started.
std::string dump_dom(const std::filesystem::path& page);

// The text between `<pre id="out">` and the next `</pre>` of `dom`, where the scenarios write what they
// saw; empty when there is none.
std::string scenario_output(const std::string& dom);

}  // namespace dorvas::testing
