// The server under hostile local clients, on loopback:
//   - GET /login on a fresh connection while 200 connections sit idle and 50 send their header one byte at
//     a time (the answer's latency is the figure);
//   - the growth of the server's peak memory while a logged-in client uploads a 2 GiB workbook (the
//     counter peak_growth_MiB; the upload is read to its end and refused with the import centre's message).
//
// Run: build/bench/server_limits_bench

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/db/database.h"
#include "bench/support/bench_app.h"

namespace dorvas {
namespace {

bench::ServedApp& limits_app() {
  static bench::ServedApp app("dorvas-server-limits-bench");
  [[maybe_unused]] static const bool seeded = [] {
    Session session = SessionLocal();
    bench::make_finished_installation(session, "Kossuth Lajos Gimnázium");
    app.log_in();
    return true;
  }();
  return app;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The status of the first answer on `fd`, 0 when none came.
int read_status(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return 0;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return std::atoi(head.c_str() + head.find(' ') + 1);
}

void BM_LoginWithIdleAndDrippingConnections(benchmark::State& state) {
  bench::ServedApp& app = limits_app();
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_to(app.port()));
  std::vector<int> dripping;
  for (int i = 0; i < 50; ++i) dripping.push_back(connect_to(app.port()));
  std::atomic<bool> done{false};
  // One header byte per connection every 100 ms; stops with the benchmark (or after 60 s at most).
  std::thread dripper([&] {
    const std::string header = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (std::size_t step = 0; step < 600 && !done; ++step) {
      for (const int fd : dripping) send_all(fd, header.substr(step % header.size(), 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string request = "GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                              "\r\nAccept: text/html\r\n\r\n";
  std::int64_t failures = 0;
  for (auto _ : state) {
    bench::HttpConnection connection(app.port());  // a new connection each time, as a new tab opens one
    if (connection.get(request).status != 200) ++failures;
  }
  done = true;
  dripper.join();
  for (const int fd : idle) ::close(fd);
  for (const int fd : dripping) ::close(fd);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_LoginWithIdleAndDrippingConnections)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// VmHWM or VmRSS of this process in KiB.
long memory_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

void BM_TwoGibUploadPeakMemory(benchmark::State& state) {
  bench::ServedApp& app = limits_app();
  constexpr std::uint64_t kFileBytes = std::uint64_t{2} * 1024 * 1024 * 1024;
  const std::string before =
      "--dorvasboundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"tanulok.xlsx\"\r\n\r\n";
  const std::string after = "\r\n--dorvasboundary--\r\n";
  const std::string chunk(1024 * 1024, 'x');
  int status = 0;
  long growth_kib = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the present size
    const long start_kib = memory_kib("VmRSS");
    const int fd = connect_to(app.port());
    const std::string head =
        "POST /uploads/student HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
        "\r\nCookie: dorvas_session=" + app.token() +
        "\r\nContent-Type: multipart/form-data; boundary=dorvasboundary\r\nContent-Length: " +
        std::to_string(before.size() + kFileBytes + after.size()) + "\r\n\r\n" + before;
    bool sent = send_all(fd, head);
    for (std::uint64_t n = 0; sent && n < kFileBytes / chunk.size(); ++n) sent = send_all(fd, chunk);
    if (sent) send_all(fd, after);
    status = read_status(fd);
    ::close(fd);
    growth_kib = memory_kib("VmHWM") - start_kib;
  }
  state.counters["status"] = status;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth_kib) / 1024.0;
}
BENCHMARK(BM_TwoGibUploadPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
