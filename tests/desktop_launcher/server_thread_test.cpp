/*
 * Drives the application over real loopback sockets, first through ServerThread and then by
 * calling bind and listen directly. A test sets up the data store before create_app, and hands the
 * app and a ServerFailures to the ServerThread. The server is declared after both, so it is
 * destroyed before them. Failures are checked in two places: the report in ServerFailures and the
 * app's own failed() flag.
 */
#include "desktop_launcher/server_thread.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app/application.h"
#include "app/app/static_files.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "desktop_launcher/failure_report.h"
#include "desktop_launcher/readiness_probe.h"
#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/fake_platform.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

// create_app brings up the data store: each test gets an application folder and an engine of its own.
struct ScopedDataStore {
  // Being a member, the folder exists before the constructor body creates the engine and goes away
  // only after the destructor body has disposed of it.
  testing::ScopedLocalAppData local;
  ScopedDataStore() { recreate_engine(); }
  ~ScopedDataStore() { dispose_engine(); }
};

TEST(ServerThread, ServesTheAppUntilStoppedAndJoins) {
  ScopedDataStore data_store;
  testing::FakePlatform platform;
  auto app = create_app(platform);
  {
    // The inner block ends this session before the server thread starts.
    Session session = SessionLocal();
    testing::make_database_current(session);
  }
  const int port = free_loopback_port();
  ServerFailures failures;
  ServerThread server(*app, port, failures);
  // The server starts on another thread, so the requests below must wait until it answers.
  wait_for_server("http://127.0.0.1:" + std::to_string(port), failures, 10s);

  httplib::Client client("127.0.0.1", port);
  auto root = client.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 303);
  EXPECT_EQ(root->get_header_value("Location"), "/login");
  auto startup = client.Get("/startup");
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->status, 200);
  EXPECT_NE(startup->body.find("<title>DORVAS indítása</title>"), std::string::npos);
  EXPECT_NE(startup->body.find("Helyi adatbázis előkészítése…"), std::string::npos);
  // The address contains a version taken from the static files, so it is computed here; the quotes
  // in the check below make the page's address match as a whole.
  const std::string host_address = versioned_static_root(static_version_of(static_dir())) + "/js/host.js";
  EXPECT_NE(startup->body.find("\"" + host_address + "\""), std::string::npos);
  auto host_js = client.Get(host_address);
  ASSERT_TRUE(host_js);
  EXPECT_EQ(host_js->status, 200);
  EXPECT_NE(host_js->body.find("window.DesktopApi"), std::string::npos);
  auto missing = client.Get("/static/js/no-such-file.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  EXPECT_TRUE(server.stop_and_join(5s));
  const httplib::Result after_stop = client.Get("/startup");
  EXPECT_FALSE(after_stop) << "the server no longer answers";
  EXPECT_EQ(after_stop.error(), httplib::Error::Connection)
      << "the port refuses at once instead of leaving the client waiting for an answer";
  // An ordinary stop must not count as a failure, neither in the list nor in the app.
  EXPECT_FALSE(failures.first());
  EXPECT_FALSE(app->failed());
}

TEST(ServerThread, StopBeforeTheServerStartedIsNotLost) {
  ScopedDataStore data_store;
  testing::FakePlatform platform;
  // Nothing waits between the start and the stop, so over 20 rounds the stop can meet the thread
  // at different points of its start. A lost stop would show as a join that exceeds 5 s. Port 0
  // keeps the rounds from depending on one fixed port.
  for (int i = 0; i < 20; ++i) {
    auto app = create_app(platform);
    ServerFailures failures;
    ServerThread server(*app, 0, failures);
    EXPECT_TRUE(server.stop_and_join(5s)) << "round " << i;
  }
}

// A listening socket of "another program" on a free loopback port.
class OtherProgramsSocket {
 public:
  OtherProgramsSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // Set only when bind, listen and getsockname all succeeded; otherwise port() stays 0, which
      // the test rejects before using it.
      port_ = ntohs(address.sin_port);
    }
  }
  ~OtherProgramsSocket() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ServerThread, PortTakenByAnotherProgramIsReportedAndLogged) {
  ScopedDataStore data_store;
  OtherProgramsSocket other;
  const int port = other.port();
  ASSERT_GT(port, 0);
  testing::FakePlatform platform;
  auto app = create_app(platform);
  ServerFailures failures;
  ServerThread server(*app, port, failures);
  // The failure is recorded from the server's thread, so wait for it; the assertion also guards
  // the dereference of first() below.
  ASSERT_TRUE(failures.wait_for(5s));
  const std::string report = *failures.first();
  EXPECT_NE(report.find("kind: std::runtime_error"), std::string::npos) << report;
  EXPECT_NE(report.find(std::to_string(port)), std::string::npos) << report;
  EXPECT_EQ(read_file(launcher_error_log_path()), report);
  EXPECT_TRUE(app->failed());
  // Stopping must also succeed when the server never got to serve.
  EXPECT_TRUE(server.stop_and_join(5s));
}

TEST(Application, BindsPortZeroToAFreePortThatNoSecondServerCanShare) {
  ScopedDataStore data_store;
  testing::FakePlatform platform;
  auto app = create_app(platform);
  // Binding alone already holds the port: the second app is refused although the first never calls
  // listen.
  const int port = app->bind(0);
  EXPECT_GT(port, 0);
  auto second = create_app(platform);
  EXPECT_THROW(second->bind(port), std::runtime_error) << "no port sharing between two servers";
  EXPECT_TRUE(second->failed());
}

TEST(Application, ListenWithoutBindFails) {
  ScopedDataStore data_store;
  testing::FakePlatform platform;
  auto app = create_app(platform);
  EXPECT_THROW(app->listen(), std::runtime_error);
  EXPECT_TRUE(app->failed());
}

}  // namespace
}  // namespace dorvas
