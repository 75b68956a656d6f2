#include "app/app/http_adapter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/logging.h"
#include "app/core/unicode_text.h"

// The library is libmicrohttpd: a few polling threads watch the sockets through epoll (each its share of
// the connections), so idle and slow connections cost a little memory each instead of a thread, and it
// hands over a request's header before its body. A request that writes or carries a body is suspended
// while a worker thread does its work, and resumed with the answer; a GET or HEAD without a body (pages,
// lists, static files) is answered on its polling thread, because every hand-over to a worker and back
// costs two thread wake-ups, which a busy machine pays in milliseconds. A slow page therefore holds up
// the other requests of its polling thread, never a slow client.
//
// Life of one request (Exchange::stage):
//   fresh -> admitting (suspended; a worker runs `admit`) -> admitted -> receiving (body chunks)
//         -> handling (suspended; a worker runs `handle`) -> answering -> done
//   A refusal from `admit` goes from admitting to refused -> discarding: the body is read and thrown away
//   and the refusal answered once it has all arrived. Answered in the middle of the body, the library
//   would close the connection with the rest of the body unread, and the kernel then resets it: a client
//   that sends its whole body before it reads (most do) got "broken pipe" instead of the answer. Only a
//   body declared larger than kDiscardMaxBytes goes from admitting straight to answering, before any
//   byte of it. A body that outgrows its limit while it is read (a chunked one, a multipart field) turns
//   from receiving to discarding the same way.
//   A request without a body goes from fresh to receiving at once and is admitted with its handler, in
//   the library's call for the end of the request (which follows the first call at once): a GET or HEAD
//   on the polling thread, anything else in one visit to a worker. Suspended in the first call and
//   answered from there, a keep-alive connection never answered its next request.

namespace dorvas {
namespace {

using Clock = std::chrono::steady_clock;

// Form fields of a multipart body are held in memory; together they may take this much.
constexpr std::uint64_t kMaxFormFieldBytes = 1024 * 1024;
// The library's per-connection buffer: the request header must fit in it.
constexpr std::size_t kConnectionMemory = 64 * 1024;
constexpr std::size_t kPostBufferBytes = 16 * 1024;
// A refused body is read and thrown away up to this many bytes in all, so that its answer reaches the
// client; one larger is not worth the wait, and its connection is closed after the answer (or at once,
// when the body outgrows it while it is read). Far above any form or JSON a page sends.
constexpr std::uint64_t kDiscardMaxBytes = 16 * 1024 * 1024;

constexpr std::string_view kShuttingDown = "A program éppen leáll. Kérjük, indítsa el újra.";

std::shared_ptr<spdlog::logger> logger() { return module_logger("http"); }

// A file part of a multipart body on its way to disk. The file is created private (0600) and removed
// with the object.
class SpoolFile {
 public:
  explicit SpoolFile(const std::filesystem::path& folder) {
    std::string pattern = (folder / "upload-XXXXXX").string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
      throw std::filesystem::filesystem_error("cannot create a spool file", folder,
                                              std::error_code(errno, std::generic_category()));
    }
    ::fchmod(fd_, S_IRUSR | S_IWUSR);
    path_ = pattern;
  }
  ~SpoolFile() {
    close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // 0, or the errno of the write that failed.
  int write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace

// The server's Impl has the linkage of HttpServer, so the worker pool and the connection links it holds
// stand outside the anonymous namespace.

// A fixed set of threads that run the requests' work in the order it came.
// Jobs go to the worker that became idle last. A user's requests come one after another, so they keep
// landing on one warm thread (its stack, its malloc arena and its processor's caches); handed round the
// threads in turn, each of them first faulted in a heap of its own, and the first commits of a large
// timetable cost twice the processor time of later ones.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (Idle* idle : idle_) idle->wake.notify_one();
    }
    for (std::thread& thread : threads_) thread.join();
  }
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) {
      jobs_.push_back(std::move(job));
      return;
    }
    Idle* idle = idle_.back();
    idle_.pop_back();
    idle->job = std::move(job);
    idle->wake.notify_one();
  }

 private:
  struct Idle {
    std::condition_variable wake;
    std::function<void()> job;  // guarded by mutex_
  };

  void run() {
    Idle self;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else if (stopping_) {
          return;
        } else {
          idle_.push_back(&self);
          self.wake.wait(lock, [&] { return self.job || stopping_; });
          if (!self.job) {
            std::erase(idle_, &self);
            return;
          }
          job = std::exchange(self.job, nullptr);
        }
      }
      job();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_; waiting while no worker is idle
  std::vector<Idle*> idle_;                 // guarded by mutex_; the last to become idle at the back
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

// One TCP connection, as the header deadline sees it.
struct Link {
  int fd = -1;
  Clock::time_point deadline;
  bool awaiting_header = true;  // from the start and after every answer, until a header is complete
  bool cut = false;             // shut down by the deadline
  std::string raw_target;       // the request target as sent, of the request being read
};

namespace {

enum class Stage { fresh, admitting, admitted, refused, discarding, receiving, handling, answering, done };

struct Exchange;

}  // namespace

struct HttpServer::Impl {
  Impl(ServerLimits limits_in, std::filesystem::path spool_dir_in, Admit admit_in, Handle handle_in)
      : limits(limits_in),
        spool_dir(std::move(spool_dir_in)),
        admit(std::move(admit_in)),
        handle(std::move(handle_in)) {}

  ~Impl() { close_listen_socket(); }

  const ServerLimits limits;
  const std::filesystem::path spool_dir;
  const Admit admit;
  const Handle handle;

  // The listening socket is ours from bind() until the library's start takes it; once started, the library
  // closes it when it stops, so the port refuses connections as soon as serve() returns.
  int listen_fd = -1;
  struct stat listen_identity {};  // which socket listen_fd names, to tell it from a reused descriptor
  std::unique_ptr<WorkerPool> pool;
  MHD_Daemon* daemon = nullptr;

  // Connections awaiting their header; the deadline thread cuts those past their deadline.
  std::mutex links_mutex;
  std::set<Link*> links;  // guarded by links_mutex, as is every Link's content
  std::condition_variable links_changed;
  bool deadline_thread_stopping = false;  // guarded by links_mutex
  std::thread deadline_thread;

  std::mutex state_mutex;
  std::condition_variable state_changed;
  bool stop_requested = false;  // guarded by state_mutex
  // Guarded by state_mutex: requests being worked on, each until its handler's answer has gone out, and
  // the workers' calls into the library to resume a connection.
  int busy = 0;
  bool draining = false;  // guarded by state_mutex: new work is refused

  void watch_deadlines();
  void close_listen_socket();
  // After a start that failed: the library closes the socket on some of its failures and not on others
  // (an early refusal of a flag or an option), so it is closed only while the descriptor still names it.
  // A number the library closed may already be another thread's file.
  void close_listen_socket_unless_taken(int fd);
  // Suspends the exchange's connection and runs `work` on a worker, which resumes it; false (nothing
  // done) once the server is stopping.
  bool run_on_worker(Exchange* exchange, std::function<void(Exchange&)> work);
  // Counts a request answered on its polling thread until its answer has gone out; false once the server
  // is stopping.
  bool begin_work(Exchange& exchange);
  // The answer of the exchange has gone out, or its connection is gone.
  void answer_done(Exchange& exchange);
  void end_work();
};

namespace {

struct Exchange {
  HttpServer::Impl* server = nullptr;
  MHD_Connection* connection = nullptr;
  Link* link = nullptr;
  Stage stage = Stage::fresh;
  Request request;
  BodyLimits limits;
  bool multipart = false;
  std::uint64_t received = 0;
  std::uint64_t form_bytes = 0;
  MHD_PostProcessor* post = nullptr;
  std::vector<std::unique_ptr<SpoolFile>> spools;
  // The part the multipart parser is in: its index in files or form (none before the first).
  enum class Part { none, field, file } part = Part::none;
  bool part_failed = false;
  bool admitted = false;  // `admit` has run; a request without a body is admitted with its handler
  std::optional<Response> response;
  // A handler's answer holds the server's stop until it has gone out: one of `busy`, given back when
  // the library reports the request complete.
  bool answer_pending = false;

  ~Exchange() {
    if (post) MHD_destroy_post_processor(post);
  }
};

Link* link_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

// A file part that cannot be stored (the disk is full, say) cannot be answered in the middle of the body:
// its spool files go at once, the rest of the body is read within the route's limit and thrown away, and
// the request is handed on with Request::spool_error, which the pipeline answers.
void spool_failed(Exchange& x, int error) {
  x.request.spool_error = std::error_code(error, std::generic_category());
  x.spools.clear();
  x.request.files.clear();
  x.part = Exchange::Part::none;
  logger()->warn("{} {}: the upload could not be stored: {}", x.request.method, x.request.path,
                 x.request.spool_error.message());
}

// The multipart parser's callback: one piece of one part. A part begins with offset 0.
MHD_Result on_part(void* cls, MHD_ValueKind, const char* key, const char* filename, const char* content_type,
                   const char*, const char* data, std::uint64_t offset, std::size_t size) {
  Exchange& x = *static_cast<Exchange*>(cls);
  const bool is_file = filename != nullptr && *filename != '\0';
  if (offset == 0) {
    if (is_file && x.request.spool_error) {
      x.part = Exchange::Part::none;
    } else if (is_file) {
      try {
        x.spools.push_back(std::make_unique<SpoolFile>(x.server->spool_dir));
        x.request.files.push_back(UploadedFile{key ? key : "", filename, content_type ? content_type : "",
                                               x.spools.back()->path(), 0});
        x.part = Exchange::Part::file;
      } catch (const std::filesystem::filesystem_error& error) {
        spool_failed(x, error.code().value());
      }
    } else {
      x.request.form.emplace_back(key ? key : "", "");
      x.part = Exchange::Part::field;
    }
  }
  if (size == 0) return MHD_YES;
  if (x.part == Exchange::Part::file) {
    UploadedFile& file = x.request.files.back();
    const std::uint64_t room = file.size < x.limits.max_file ? x.limits.max_file - file.size : 0;
    const std::size_t stored = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
    if (stored > 0) {
      if (const int error = x.spools.back()->write(data, stored); error != 0) {
        spool_failed(x, error);
        return MHD_YES;
      }
    }
    file.size += size;
    return MHD_YES;
  }
  if (x.part == Exchange::Part::field) {
    x.form_bytes += size;
    if (x.form_bytes > kMaxFormFieldBytes) {
      x.part_failed = true;
      return MHD_NO;
    }
    x.request.form.back().second.append(data, size);
  }
  return MHD_YES;
}

MHD_Result queue(Exchange& x) {
  Response& response = *x.response;
  MHD_Response* out =
      MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_PERSISTENT);
  if (out == nullptr) return MHD_NO;
  for (const auto& [name, value] : response.headers)
    MHD_add_response_header(out, name.c_str(), value.c_str());
  if (!response.content_type.empty()) {
    MHD_add_response_header(out, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
  }
  const MHD_Result queued = MHD_queue_response(x.connection, static_cast<unsigned>(response.status), out);
  MHD_destroy_response(out);
  x.stage = Stage::done;
  return queued;
}

MHD_Result shutting_down(Exchange& x) {
  x.response = Response::text(std::string(kShuttingDown), 503);
  return queue(x);
}

// The body as far as it is read: multipart into parts, anything else kept whole. A body that cannot be
// taken gets its refusal as the exchange's response, and the rest of it is to be discarded.
bool take_body(Exchange& x, const char* data, std::size_t size) {
  x.received += size;
  if (x.received > x.limits.max_body) {
    x.response = oversized_body_response(x.request, x.limits);
    return false;
  }
  if (!x.multipart) {
    x.request.body.append(data, size);
    return true;
  }
  if (x.post != nullptr && MHD_post_process(x.post, data, size) == MHD_YES) return true;
  x.response = x.part_failed ? oversized_body_response(x.request, x.limits)
                             : Response::text("A kérés formája nem értelmezhető.", 400);
  return false;
}

// Drops what a refused body has stored so far; the rest of it is counted and thrown away.
void stop_taking_body(Exchange& x) {
  if (x.post) {
    MHD_destroy_post_processor(x.post);
    x.post = nullptr;
  }
  x.spools.clear();
  x.request.files.clear();
  x.request.form.clear();
  x.request.body.clear();
  x.request.body.shrink_to_fit();
}

// Whether a refused request's body is read to its end before the answer: one of unknown length (chunked)
// up to the bound, one of declared length when it is within it.
bool discards_body(const Request& head) {
  const std::optional<std::string> value = head.header("Content-Length");
  if (!value) return true;
  try {
    return std::stoull(*value) <= kDiscardMaxBytes;
  } catch (const std::exception&) {
    return false;
  }
}

void finish_body(Exchange& x) {
  if (x.post) {
    MHD_destroy_post_processor(x.post);
    x.post = nullptr;
  }
  for (const auto& spool : x.spools) spool->close();
  if (!x.multipart && starts_with_ignoring_case(x.request.header("Content-Type").value_or(""),
                                                "application/x-www-form-urlencoded")) {
    x.request.form = parse_query_string(x.request.body);
  }
}

// Whether the request line held a NUL inside its target. The library hands the target over as a C string,
// so it arrives cut at the NUL ("/cards/2<NUL>x" as "/cards/2"); in the library's buffer the target is
// followed by one terminator and the HTTP version, so a version further away than that shows the cut.
bool target_was_cut(const char* url, const char* version, std::size_t target_size) {
  if (url == nullptr || version == nullptr) return false;
  const auto from = reinterpret_cast<std::uintptr_t>(url);
  const auto to = reinterpret_cast<std::uintptr_t>(version);
  // A version outside the request line (none was sent) tells nothing.
  if (to <= from || to - from > kConnectionMemory) return false;
  return to - from != target_size + 1;
}

void fill_head(Exchange& x, const char* url, const char* method, const char* version,
               std::string raw_target) {
  Request& request = x.request;
  request.method = method ? method : "";
  if (!raw_target.empty() && target_was_cut(url, version, raw_target.size())) {
    // What followed the NUL is lost; the NUL is kept, so the path names no page instead of a shorter one.
    raw_target.push_back('\0');
  }
  // The path is decoded from the target as sent: the library's decoded path is a C string, which a %00
  // would cut short ("/cards/2%00" would name card 2).
  request.path = !raw_target.empty() ? decode_target_path(raw_target) : std::string(url ? url : "/");
  request.target = !raw_target.empty() ? std::move(raw_target) : std::string(url ? url : "/");
  request.query = make_page_request(request.path, request.target).query;
  MHD_get_connection_values(x.connection, MHD_HEADER_KIND, collect_header, &request.headers);
  x.multipart = is_multipart_form(request);
}

std::optional<std::uint64_t> declared_length(const Request& head) {
  const std::optional<std::string> value = head.header("Content-Length");
  if (!value) return std::nullopt;
  try {
    return std::stoull(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The header step's verdict on the exchange: the limits, or a refusal as its response.
void take_admission(Exchange& exchange) {
  Admission admission = exchange.server->admit(exchange.request);
  exchange.admitted = true;
  exchange.limits = admission.limits;
  const std::optional<std::uint64_t> length = declared_length(exchange.request);
  if (!admission.refusal && length && *length > exchange.limits.max_body)
    admission.refusal = oversized_body_response(exchange.request, exchange.limits);
  if (admission.refusal) exchange.response = std::move(admission.refusal);
}

MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* upload_data, std::size_t* upload_size, void** context) {
  auto* server = static_cast<HttpServer::Impl*>(cls);
  auto* x = static_cast<Exchange*>(*context);
  if (x == nullptr) {
    x = new Exchange();  // owned by the library's request context; deleted in on_completed
    *context = x;
    x->server = server;
    x->connection = connection;
    x->link = link_of(connection);
    std::string raw_target;
    if (x->link) {
      std::lock_guard lock(server->links_mutex);
      x->link->awaiting_header = false;
      raw_target = std::move(x->link->raw_target);
      x->link->raw_target.clear();
    }
    fill_head(*x, url, method, version, raw_target);
    if (!announces_body(x->request)) {
      // Nothing to bound: the limits stay zero, so a stray body byte closes the connection.
      x->stage = Stage::receiving;
      return MHD_YES;
    }
    x->stage = Stage::admitting;
    const bool started = server->run_on_worker(x, [](Exchange& exchange) {
      take_admission(exchange);
      if (!exchange.response) {
        exchange.stage = Stage::admitted;
      } else {
        exchange.stage = discards_body(exchange.request) ? Stage::refused : Stage::answering;
      }
    });
    return started ? MHD_YES : shutting_down(*x);
  }

  switch (x->stage) {
    case Stage::admitted:
      // The library calls again after the resume, still before the body.
      x->stage = Stage::receiving;
      if (x->multipart) {
        x->post = MHD_create_post_processor(connection, kPostBufferBytes, on_part, x);
        if (x->post == nullptr) {
          x->response = Response::text("A kérés formája nem értelmezhető.", 400);
          return queue(*x);
        }
      }
      return MHD_YES;
    case Stage::receiving:
      if (*upload_size > 0) {
        const std::size_t size = *upload_size;
        *upload_size = 0;
        if (!take_body(*x, upload_data, size)) {
          logger()->warn("{} {}: body refused after {} bytes", x->request.method, x->request.path,
                         x->received);
          stop_taking_body(*x);
          x->stage = Stage::discarding;
          // Beyond the bound the answer is not worth the wait: the connection is closed instead.
          return x->received > kDiscardMaxBytes ? MHD_NO : MHD_YES;
        }
        return MHD_YES;
      }
      finish_body(*x);
      if (!x->admitted && (x->request.method == "GET" || x->request.method == "HEAD")) {
        if (!server->begin_work(*x)) return shutting_down(*x);
        take_admission(*x);
        if (!x->response) x->response = server->handle(std::move(x->request));
        return queue(*x);
      }
      x->stage = Stage::handling;
      return server->run_on_worker(x,
                                   [](Exchange& exchange) {
                                     if (!exchange.admitted) take_admission(exchange);
                                     if (!exchange.response) {
                                       exchange.response =
                                           exchange.server->handle(std::move(exchange.request));
                                     }
                                     exchange.stage = Stage::answering;
                                   })
                 ? MHD_YES
                 : shutting_down(*x);
    case Stage::refused:
    case Stage::discarding:
      if (*upload_size > 0) {
        x->received += *upload_size;
        *upload_size = 0;
        if (x->received > kDiscardMaxBytes) {
          logger()->warn("{} {}: refused body dropped after {} bytes", x->request.method, x->request.path,
                         x->received);
          return MHD_NO;
        }
        x->stage = Stage::discarding;
        return MHD_YES;
      }
      // The library calls once after the resume, before the body; the next call without data is its end.
      if (x->stage == Stage::refused) {
        x->stage = Stage::discarding;
        return MHD_YES;
      }
      return queue(*x);
    case Stage::answering:
      return queue(*x);
    case Stage::fresh:
    case Stage::admitting:
    case Stage::handling:
    case Stage::done:
      *upload_size = 0;
      return MHD_YES;
  }
  return MHD_NO;
}

void on_completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  auto* server = static_cast<HttpServer::Impl*>(cls);
  if (auto* exchange = static_cast<Exchange*>(*context)) {
    server->answer_done(*exchange);
    delete exchange;
  }
  *context = nullptr;
  if (Link* link = link_of(connection)) {
    std::lock_guard lock(server->links_mutex);
    link->awaiting_header = true;
    link->deadline = Clock::now() + server->limits.header_deadline;
  }
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HttpServer::Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto link = std::make_unique<Link>();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    link->fd = info ? info->connect_fd : -1;
    link->deadline = Clock::now() + server->limits.header_deadline;
    std::lock_guard lock(server->links_mutex);
    server->links.insert(link.get());
    *socket_context = link.release();
    server->links_changed.notify_all();
    return;
  }
  // Closed: the library closes the socket after this call, so the deadline thread never cuts a reused fd.
  auto* link = static_cast<Link*>(*socket_context);
  {
    std::lock_guard lock(server->links_mutex);
    server->links.erase(link);
  }
  delete link;
  *socket_context = nullptr;
}

void* on_request_line(void* cls, const char* uri, MHD_Connection* connection) {
  auto* server = static_cast<HttpServer::Impl*>(cls);
  if (Link* link = link_of(connection)) {
    std::lock_guard lock(server->links_mutex);
    link->raw_target = uri ? uri : "";
  }
  return nullptr;
}

void on_library_error(void*, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, arguments);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  logger()->debug("{}", line);
}

}  // namespace

bool HttpServer::Impl::run_on_worker(Exchange* exchange, std::function<void(Exchange&)> work) {
  {
    std::lock_guard lock(state_mutex);
    if (draining) return false;
    ++busy;
  }
  MHD_suspend_connection(exchange->connection);
  pool->post([this, exchange, work = std::move(work)] {
    MHD_Connection* connection = exchange->connection;
    work(*exchange);
    if (exchange->response) {
      std::lock_guard lock(state_mutex);
      ++busy;
      exchange->answer_pending = true;
    }
    // From the resume on, the polling thread owns the exchange again (and may already have deleted it).
    // The resume call itself still uses the library's state, so the stop waits until it has returned.
    MHD_resume_connection(connection);
    end_work();
  });
  return true;
}

bool HttpServer::Impl::begin_work(Exchange& exchange) {
  std::lock_guard lock(state_mutex);
  if (draining) return false;
  ++busy;
  exchange.answer_pending = true;
  return true;
}

void HttpServer::Impl::answer_done(Exchange& exchange) {
  if (!exchange.answer_pending) return;
  exchange.answer_pending = false;
  end_work();
}

void HttpServer::Impl::end_work() {
  std::lock_guard lock(state_mutex);
  --busy;
  state_changed.notify_all();
}

void HttpServer::Impl::close_listen_socket() {
  if (listen_fd >= 0) ::close(listen_fd);
  listen_fd = -1;
}

void HttpServer::Impl::close_listen_socket_unless_taken(int fd) {
  struct stat now {};
  if (::fstat(fd, &now) == 0 && now.st_dev == listen_identity.st_dev &&
      now.st_ino == listen_identity.st_ino) {
    ::close(fd);
  }
}

void HttpServer::Impl::watch_deadlines() {
  std::unique_lock lock(links_mutex);
  const auto tick = std::max(std::chrono::milliseconds(10), limits.header_deadline / 10);
  while (!deadline_thread_stopping) {
    links_changed.wait_for(lock, tick);
    const Clock::time_point now = Clock::now();
    for (Link* link : links) {
      if (link->awaiting_header && !link->cut && now >= link->deadline && link->fd >= 0) {
        // The library sees the end of the stream and closes the connection on its own thread.
        ::shutdown(link->fd, SHUT_RDWR);
        link->cut = true;
      }
    }
  }
}

HttpServer::HttpServer(ServerLimits limits, std::filesystem::path spool_dir, Admit admit, Handle handle)
    : impl_(std::make_unique<Impl>(limits, std::move(spool_dir), std::move(admit), std::move(handle))) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR only: it allows rebinding a port in TIME_WAIT, where SO_REUSEPORT would let a second
  // server share the port and take half of the connections.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, impl_->limits.listen_backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::fstat(fd, &impl_->listen_identity) != 0) {
    ::close(fd);
    return -1;
  }
  impl_->listen_fd = fd;
  return ntohs(address.sin_port);
}

bool HttpServer::serve() {
  Impl& s = *impl_;
  if (s.listen_fd < 0) return false;
  {
    std::lock_guard lock(s.state_mutex);
    if (s.stop_requested) {
      s.close_listen_socket();
      return true;
    }
  }
  std::error_code ignored;
  std::filesystem::create_directories(s.spool_dir, ignored);
  s.pool = std::make_unique<WorkerPool>(s.limits.worker_threads);
  s.deadline_thread = std::thread([&s] { s.watch_deadlines(); });
  const auto idle = static_cast<unsigned>(std::max<std::int64_t>(1, s.limits.idle_timeout.count()));
  const int listen_fd = std::exchange(s.listen_fd, -1);
  s.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC |
          MHD_USE_ERROR_LOG,
      0, nullptr, nullptr, on_access, &s, MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_CONNECTION_TIMEOUT,
      idle, MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, s.limits.polling_threads), MHD_OPTION_CONNECTION_LIMIT,
      s.limits.connection_limit, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, &s, MHD_OPTION_NOTIFY_CONNECTION, on_connection, &s,
      MHD_OPTION_URI_LOG_CALLBACK, on_request_line, &s, MHD_OPTION_EXTERNAL_LOGGER, on_library_error, nullptr,
      MHD_OPTION_END);
  bool started = s.daemon != nullptr;
  if (started) {
    std::unique_lock lock(s.state_mutex);
    s.state_changed.wait(lock, [&s] { return s.stop_requested; });
    // New requests get the stopping notice from here on; those being worked on are answered before the
    // library stops, which it may only do with no request suspended. The listening socket stays with the
    // polling threads until the library stops and closes it: taking it away while they run
    // (MHD_quiesce_daemon) races their own removal of it from their epoll sets, and the library aborts the
    // process on the loser's failed removal.
    s.draining = true;
    s.state_changed.wait(lock, [&s] { return s.busy == 0; });
    lock.unlock();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
  } else {
    s.close_listen_socket_unless_taken(listen_fd);
  }
  {
    std::lock_guard lock(s.links_mutex);
    s.deadline_thread_stopping = true;
  }
  s.links_changed.notify_all();
  s.deadline_thread.join();
  s.pool.reset();
  return started;
}

void HttpServer::stop() {
  std::lock_guard lock(impl_->state_mutex);
  impl_->stop_requested = true;
  impl_->state_changed.notify_all();
}

}  // namespace dorvas
