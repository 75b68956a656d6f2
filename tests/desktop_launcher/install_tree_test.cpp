// cmake --install lays out a program folder that runs on its own: installed into a temporary prefix and
// started in browser mode with the checkout hidden (an empty file system mounted over it in a namespace
// of its own, where the system allows one), it serves the login page.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/read_file.h"

#ifndef DORVAS_BUILD_DIR
#error "DORVAS_BUILD_DIR must name the build folder to install from"
#endif
#ifndef DORVAS_SOURCE_ROOT
#error "DORVAS_SOURCE_ROOT must name the checkout to hide"
#endif

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::LauncherProcess;

// Whether this system lets an unprivileged process mount over the checkout in a namespace of its own.
bool can_hide_checkout() {
  const std::string probe = "unshare -rm sh -c 'mount -t tmpfs none \"$0\"' '" +
                            std::string(DORVAS_SOURCE_ROOT) + "' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

TEST(InstallTree, TheInstalledProgramServesTheLoginPageWithTheCheckoutOutOfReach) {
  testing::TempDir temp;
  const fs::path prefix = temp.path() / "prefix";
  const fs::path install_log = temp.path() / "install.log";
  const std::string install = "cmake --install '" + std::string(DORVAS_BUILD_DIR) + "' --prefix '" +
                              prefix.string() + "' >'" + install_log.string() + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << testing::read_file(install_log);

  const fs::path program = prefix / "lib" / "dorvas";
  for (const char* file :
       {"desktop_launcher", "libdorvas_window.so", "libdorvas_pdf_writer.so", "inspect_schema",
        "app/templates/auth.html", "app/static", "app/resources/support_reset_public_keys.json"}) {
    EXPECT_TRUE(fs::exists(program / file)) << file;
  }
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "dorvas"), fs::path("../lib/dorvas/desktop_launcher"));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(program)) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path() << ": the program folder holds copies, no links";
  }

  const fs::path local = temp.path() / "local";
  testing::prepare_current_database(local);
  const bool hidden = can_hide_checkout();
  if (!hidden) std::printf("no mount namespace here: the installed program runs beside the checkout\n");
  // Inside the namespace the checkout is an empty folder; the program starts from / with no override.
  const std::string script = hidden
                                 ? "mount -t tmpfs none \"$1\" && [ ! -e \"$1/app\" ] && cd / && exec \"$0\""
                                 : "cd / && exec \"$0\"";
  const std::vector<std::string> arguments =
      hidden ? std::vector<std::string>{"-rm",
                                        "sh",
                                        "-c",
                                        script,
                                        (prefix / "bin" / "dorvas").string(),
                                        DORVAS_SOURCE_ROOT}
             : std::vector<std::string>{"-c", script, (prefix / "bin" / "dorvas").string()};
  LauncherProcess launcher(arguments, testing::headless_environment(local),
                           hidden ? "/usr/bin/unshare" : "/bin/sh");
  ASSERT_TRUE(launcher.wait_for_output("/startup\n", 30s)) << launcher.out() << launcher.err();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(launcher.out(), match, std::regex(R"((http://127\.0\.0\.1:\d+)/startup)")));

  httplib::Client client(match.str(1));
  auto login = client.Get("/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_NE(login->body.find("action=\"/auth/login\""), std::string::npos);
  std::smatch stylesheet;
  ASSERT_TRUE(std::regex_search(login->body, stylesheet, std::regex(R"re(href="(/static/[^"]+\.css)")re")));
  auto css = client.Get(stylesheet.str(1));
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200) << "the static files came from the program folder too";

  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();
}

}  // namespace
}  // namespace dorvas
