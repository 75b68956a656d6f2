/*
 * Runs hand-built requests through a whole RequestPipeline, without a socket, and checks the
 * response and whether a handler was reached. The fixture wires the pipeline to a temporary static
 * directory, a small route table and facts of a finished installation, so a plain request() passes
 * the guards. Tests then change one thing, such as a header, the path or the form. Two counters
 * show how far a request came: fact_reads_ for the guards and handler_calls for the routes.
 */
#include "app/app/request_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/core/app_dirs.h"
#include "app/db/workspace_access_error.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

// Host and Origin in the requests must carry this port, because the pipeline is told it with
// set_port(). A request for localhost:1 gets 403.
constexpr int kPipelinePort = 40404;

// Facts of a finished installation with a set-up school year.
class ReadyFacts final : public GuardFacts {
 public:
  // The count lives outside, as the pipeline gets its facts from a factory and the tests have no
  // hold on the objects it makes.
  explicit ReadyFacts(std::atomic<int>& reads) : reads_(reads) {}
  SchoolYearFacts school_year() override {
    // Both methods add to the same counter, so 0 proves that neither group of facts was read.
    ++reads_;
    return SchoolYearFacts{true, true, "", 6};
  }
  LoginFacts login() override {
    ++reads_;
    return LoginFacts{true, true};
  }

 private:
  std::atomic<int>& reads_;
};

// Global because the handlers are plain functions that can't see the fixture. The fixture's
// constructor resets it.
std::atomic<int> handler_calls{0};

// Dereferences the id without a check. This relies on the pipeline answering 422 before the
// handler when thing_id is not a whole number.
Response echo_id(const Request& request, RequestContext&) {
  ++handler_calls;
  return Response::text("thing " + std::to_string(*request.id_param("thing_id")));
}
// Counts first and throws after, so the count shows that the handler ran even though it returns no
// response.
Response refuse_year(const Request&, RequestContext&) {
  ++handler_calls;
  throw WorkspaceAccessError::unknown_workspace();
}
// The text "boom" is there to be searched for: it must not turn up in the response.
Response fail(const Request&, RequestContext&) {
  ++handler_calls;
  throw std::runtime_error("boom");
}
// Puts the form field and the session kind into the body, so one response shows that both reached
// the handler. A missing field gives an empty text, a missing session "none".
Response form_echo(const Request& request, RequestContext& context) {
  ++handler_calls;
  return Response::text(request.form_value("name").value_or("") + "|" +
                        (context.login() ? std::string(session_kind_name(context.login()->kind)) : "none"));
}

// GoogleTest builds a new fixture for each test, so routes, sessions and counters start afresh.
class RequestPipelineTest : public ::testing::Test {
 protected:
  // The session factory in resources_ throws, so a request that tries to open a database session
  // can't go unnoticed. The last argument of pipeline_ makes new facts on each call, all adding to
  // fact_reads_.
  RequestPipelineTest()
      : templates_(templates_dir()),
        resources_{platform_,
                   templates_,
                   sessions_,
                   history_,
                   signer_,
                   snapshots_,
                   group_keys_,
                   static_dir_.path(),
                   []() -> Session { throw std::logic_error("no request session in these tests"); }},
        pipeline_(resources_, routes_, [this] { return std::make_unique<ReadyFacts>(fact_reads_); }) {
    // Routes are added after pipeline_ was built with routes_, so the pipeline has to look at the
    // table itself and not at an earlier copy.
    routes_.add(Method::get, "/things/{thing_id}", echo_id);
    routes_.add(Method::get, "/years/select", refuse_year);
    routes_.add(Method::post, "/years/select", refuse_year);
    routes_.add(Method::get, "/api/years", refuse_year);
    routes_.add(Method::get, "/fail", fail);
    routes_.add(Method::post, "/form", form_echo);
    pipeline_.set_port(kPipelinePort);
    // request() puts this token in its Cookie header, so requests are logged in unless a test
    // replaces or removes it.
    token_ = sessions_.create(SessionKind::authenticated);
    // The temporary stream is closed at the end of this statement, so the content is written
    // before any test asks for the file.
    std::ofstream(static_dir_.path() / "site.css") << "body{}";
    handler_calls = 0;
  }

  // Builds a logged-in request from the right host. A header in extra replaces the default of the
  // same name: passing Host removes the default Host and appends the new one.
  Request request(std::string method, std::string path, HeaderList extra = {}) {
    Request request;
    request.method = std::move(method);
    request.path = path;
    request.target = path;
    // Cookie stays last when extra is empty; a test removes it with pop_back().
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(kPipelinePort)},
                       {"Cookie", "dorvas_session=" + token_}};
    for (auto& header : extra) {
      // Removing comes before the move below, which would leave header.first unusable for the
      // comparison. Names are compared exactly, so extra must spell them as above.
      std::erase_if(request.headers, [&](const auto& h) { return h.first == header.first; });
      request.headers.push_back(std::move(header));
    }
    return request;
  }

  testing::FakePlatform platform_;
  testing::TempDir static_dir_;
  Templates templates_;
  ProcessSessionStore sessions_;
  TimetableHistoryStore history_;
  PreviewTokenSigner signer_{std::string(32, 'k')};
  SnapshotKeeper snapshots_;
  IssueGroupKeys group_keys_;
  RouteTable routes_;
  // Members are initialised in the order of declaration, so resources_ has to come after the
  // objects it is built from and before pipeline_.
  AppResources resources_;
  // Declared before pipeline_, whose factory refers to it, so it also outlives the pipeline.
  std::atomic<int> fact_reads_{0};
  RequestPipeline pipeline_;
  std::string token_;
};

// The route pattern itself matches these paths, so the answer is 422 and not 404. The request for
// /things/17 shows that the same route works with a whole number.
TEST_F(RequestPipelineTest, IdParametersThatAreNotWholeNumbersAnswer422BeforeTheHandler) {
  for (const char* path : {"/things/abc", "/things/1.5", "/things/1e3", "/things/%20"}) {
    const Response response = pipeline_.handle(request("GET", path));
    EXPECT_EQ(response.status, 422) << path;
  }
  EXPECT_EQ(handler_calls, 0);
  const Response ok = pipeline_.handle(request("GET", "/things/17"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "thing 17");
}

// The same exception becomes 303 or 409 depending on the caller. Here X-Requested-With is enough
// for JSON, unlike in the guard for an unfinished school year, and /api/years needs no header at
// all.
TEST_F(RequestPipelineTest, WorkspaceAccessErrorOfARouteAnswersJsonCallersWith409AndPagesWithARedirect) {
  const std::string json_body =
      R"({"error":{"code":"WORKSPACE_NOT_FOUND","title":"A tanévi munkatér nem használható",)"
      R"("message":"A kiválasztott tanévi munkatér nem található."}})";
  struct Case {
    const char* method;
    const char* path;
    HeaderList headers;
    int status;
  };
  // The first four cases share a path, so method and headers account for the differences.
  const Case cases[] = {
      {"GET", "/years/select", {}, 303},
      {"POST", "/years/select", {}, 303},
      {"GET", "/years/select", {{"Accept", "application/json"}}, 409},
      {"POST", "/years/select", {{"X-Requested-With", "XMLHttpRequest"}}, 409},  // the broad test
      {"GET", "/api/years", {}, 409},
  };
  for (const Case& c : cases) {
    const Response response = pipeline_.handle(request(c.method, c.path, c.headers));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    if (c.status == 303) {
      EXPECT_EQ(response.header("Location"), "/settings?workspace_error=WORKSPACE_NOT_FOUND");
    } else {
      EXPECT_EQ(response.content_type, "application/json");
      EXPECT_EQ(response.body, json_body);
    }
  }
}

TEST_F(RequestPipelineTest, OtherFailuresOfARouteAnswer500) {
  const Response response = pipeline_.handle(request("GET", "/fail"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.find("boom"), std::string::npos) << "no internals in the answer";
}

TEST_F(RequestPipelineTest, RefusedRequestsNeverReachTheHandler) {
  struct Case {
    const char* why;
    Request request;
    int status;
  };
  Request anonymous = request("POST", "/form");
  // Drops the Cookie header, which request() puts last.
  anonymous.headers.pop_back();
  // A request without a valid session is redirected, while a foreign Host or Origin gets 403. The
  // foreign host carries the right port, so it is the name that is refused.
  const Case cases[] = {
      {"no session", anonymous, 303},
      {"foreign host", request("POST", "/form", {{"Host", "evil.example:40404"}}), 403},
      {"foreign origin", request("POST", "/form", {{"Origin", "https://evil.example"}}), 403},
      {"discarded session", request("POST", "/form", {{"Cookie", "dorvas_session=unknown"}}), 303},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipeline_.handle(c.request).status, c.status) << c.why;
  }
  EXPECT_EQ(handler_calls, 0);
}

// The request's own text is checked before any route: a NUL in the path names no page, text that is not
// UTF-8 and an overlong field are refused with the HTTP layer's 422.
TEST_F(RequestPipelineTest, RequestTextIsCheckedBeforeTheHandler) {
  // The length is given because a plain literal would end at the NUL: 8 characters of "/things/",
  // the digit and the NUL make 10. The next path is 16 characters, the NUL and ".x", so 19.
  Request nul_id = request("GET", std::string("/things/1\0", 10));
  Request nul_static = request("GET", std::string("/static/site.css\0.x", 19));
  // Page scripts' requests: the refusal as JSON (a page's is a page, error_responses_test).
  const HeaderList script = {{"Origin", "http://localhost:40404"}, {"Accept", "application/json"}};
  Request bad_form = request("POST", "/form", script);
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" can't continue it.
  bad_form.form = {{"name", "\xC3("}};
  Request long_form = request("POST", "/form", script);
  // One character over the limit of 1000 that the answer names.
  long_form.form = {{"name", std::string(1001, 'x')}};
  Request bad_body = request("POST", "/form", script);
  // These three bytes would encode the surrogate U+D800, which UTF-8 doesn't allow, though their
  // bit pattern looks like a regular three-byte character.
  bad_body.body = "{\"name\":\"\xED\xA0\x80\"}";
  Request bad_file = request("POST", "/form", script);
  // The byte 0xFF doesn't occur in UTF-8 at all. It is in the file's name, and the content stays
  // empty.
  bad_file.files.push_back(UploadedFile{"file", "\xFF.xlsx", "", {}, 0});
  struct Case {
    const char* why;
    Request request;
    int status;
    // Empty means that the body isn't compared, as for the two 404 answers.
    std::string body;
  };
  const Case cases[] = {
      {"NUL in an id", nul_id, 404, ""},
      {"NUL in a static file's name", nul_static, 404, ""},
      {"form value", bad_form, 422, R"({"detail":"A(z) name paraméter érvénytelen karaktert tartalmaz."})"},
      {"long form value", long_form, 422,
       R"({"detail":"A(z) name paraméter túl hosszú: legfeljebb 1000 karakter lehet."})"},
      {"body", bad_body, 422, R"({"detail":"A kérés törzse érvénytelen karaktert tartalmaz."})"},
      {"file name", bad_file, 422, R"({"detail":"A feltöltött fájl neve érvénytelen karaktert tartalmaz."})"},
  };
  for (const Case& c : cases) {
    const Response response = pipeline_.handle(c.request);
    EXPECT_EQ(response.status, c.status) << c.why;
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.why;
    }
  }
  EXPECT_EQ(handler_calls, 0);
}

// The wrong port is refused before any facts are read, so a request that fails the host check
// costs no look at the stored state.
TEST_F(RequestPipelineTest, LoopbackRefusalComesBeforeTheGuardsRead) {
  const Response response = pipeline_.handle(request("GET", "/things/1", {{"Host", "localhost:1"}}));
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(fact_reads_, 0);
}

TEST_F(RequestPipelineTest, HandlersGetFormFieldsPathAndLoginSession) {
  Request post = request("POST", "/form", {{"Origin", "http://localhost:40404"}});
  // The field is sent twice and form_value() returns the last one, so the body starts with
  // "Kovács".
  post.form = {{"name", "első"}, {"name", "Kovács"}};
  const Response response = pipeline_.handle(post);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "Kovács|authenticated");
}

// A known path with the wrong method gives 405, but under /static/ a POST gives 404. Static files
// answer to GET and HEAD.
TEST_F(RequestPipelineTest, UnknownPathsMethodsAndStaticFiles) {
  EXPECT_EQ(pipeline_.handle(request("GET", "/no-such-page")).status, 404);
  EXPECT_EQ(pipeline_.handle(request("POST", "/things/1")).status, 405);
  const Response css = pipeline_.handle(request("GET", "/static/site.css"));
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(pipeline_.handle(request("HEAD", "/static/site.css")).status, 200);
  EXPECT_EQ(pipeline_.handle(request("POST", "/static/site.css")).status, 404);
  // Dot segments, empty segments and backslashes are refused even where the file system would
  // resolve them to the existing site.css, as with /static/./site.css. The C++ escape puts a
  // single backslash in the last path.
  for (const char* path : {"/static/missing.css", "/static/", "/static/../site.css", "/static/./site.css",
                           "/static//site.css", "/static/..\\site.css"}) {
    EXPECT_EQ(pipeline_.handle(request("GET", path)).status, 404) << path;
  }
}

}  // namespace
}  // namespace dorvas
