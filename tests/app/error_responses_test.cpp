/*
 * Calls the error-answer functions directly, without a server, and compares whole answers. A case
 * throws through a callable, failure_from catches that and makes a Failure of it, failure_response
 * turns the Failure into a response for the given request, and summary shortens the response to
 * one line of text. The context argument is nullptr throughout, so page answers come out as plain
 * text. unless_fault is tried on a database with the real schema, where commits show what was
 * kept. The last two tests treat the full disk, first through thrown error codes and then through
 * an SQLite file that may not grow.
 */
#include "app/app/error_responses.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "app/app/parameter_error.h"
#include "app/core/disk_full_error.h"
#include "app/db/connection.h"
#include "app/db/workspace_access_error.h"
#include "app/findings/finding_status.h"
#include "app/importers/import_validation_error.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

// The three ways of asking that the handler tells apart: no special header, an Accept header
// naming JSON, or the XMLHttpRequest marker.
enum class Caller { page, json, xhr };

// Builds a request by hand. A page caller gets neither marker header, so "page" is what is left
// when nothing identifies a script. The extra headers are appended after the standard ones, and
// the form supplies fields such as return_to.
Request request(std::string method, Caller caller, HeaderList extra = {}, QueryParams form = {}) {
  Request r;
  r.method = std::move(method);
  r.path = "/people/action";
  r.target = r.path;
  r.headers = {{"Host", "127.0.0.1:8123"}};
  if (caller == Caller::json) r.headers.emplace_back("Accept", "application/json");
  if (caller == Caller::xhr) r.headers.emplace_back("X-Requested-With", "XMLHttpRequest");
  for (auto& header : extra) r.headers.push_back(std::move(header));
  r.form = std::move(form);
  return r;
}

// "status", then the Location of a redirect, or the body.
std::string summary(const Response& response) {
  const std::string status = std::to_string(response.status);
  // A Location wins over the body, so a redirect's body is not compared. A 303 to /checks gives
  // "303 /checks", a 400 gives "400 " and its text.
  if (const auto location = response.header("Location")) return status + " " + *location;
  return status + " " + response.body;
}

// The failure of what `raise` throws, as the handler takes it in a catch block.
Failure failure_from(const std::function<void()>& raise) {
  // current_failure takes no argument and works from the exception being handled, so it has to be
  // called inside the catch block. The catch-all also takes thrown values that are no exceptions,
  // such as the int in the next test.
  try {
    raise();
  } catch (...) {
    return current_failure();
  }
  // Reached when raise returns normally. The test is marked as failed but goes on with an empty
  // Failure, so the remaining cases of the table still run.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(ErrorResponses, EveryKindOfFailureHasItsAnswerForEachCaller) {
  const auto workspace = [] { throw WorkspaceAccessError::unknown_workspace(); };
  const auto missing_parameter = [] { throw ParameterError::missing("status"); };
  const auto not_a_number = [] { throw ParameterError::not_whole_number("detail_page"); };
  const auto finding_gone = [] { throw FindingStatusError(FindingStatusError::Reason::not_found); };
  const auto bad_status = [] { throw FindingStatusError(FindingStatusError::Reason::invalid_status); };
  // The details carry the column names apart from the message. The JSON case expects them joined
  // with a comma and added behind it: "... oszlopok. Név, Osztály".
  const auto refused_file = [] {
    throw ImportValidationError(std::string(MISSING_COLUMNS_MESSAGE), std::string(MISSING_COLUMNS_CODE),
                                {{"missing_columns", std::vector<std::string>{"Név", "Osztály"}}});
  };
  // The same refusal with and without a title: the third argument is optional, and an answer must
  // be possible without it.
  const auto refusal = [] { throw DorvasError("Hibás adat.", "bad_input", "Hibás kérés"); };
  const auto untitled = [] { throw DorvasError("Hibás adat.", "bad_input"); };
  const auto fault = [] { throw std::runtime_error("SQL logic error near 'secret'"); };
  // An int has no what() and does not derive from std::exception, so a handler catching just
  // exceptions would let it through.
  const auto not_an_exception = [] { throw 42; };

  // A workspace failure has its own JSON shape, an "error" object with code, title and message,
  // instead of the flat "ok", "message" and "code" of the other refusals.
  const std::string workspace_json =
      R"(409 {"error":{"code":"WORKSPACE_NOT_FOUND","title":"A tanévi munkatér nem használható",)"
      R"("message":"A kiválasztott tanévi munkatér nem található."}})";
  const std::string server_error_json =
      R"(500 {"ok":false,"message":"Váratlan hiba történt. A részletek a naplóban olvashatók.",)"
      R"("code":"SERVER_ERROR"})";
  // The message in form encoding: the space becomes + and á its two UTF-8 bytes, %C3%A1. The
  // expected addresses put this after ? or &, depending on whether the target already has a query.
  const std::string toast = "toast=Hib%C3%A1s+adat.&toast_type=danger";

  struct Case {
    const char* name;
    std::function<void()> raise;
    Request request;
    std::string expected;
  };
  // For a page the method decides how a DorvasError is answered: GET and HEAD give its text with
  // status 400, a POST gives a 303 with a toast. The target is return_to, then the referrer, then
  // /dashboard. A fragment stays last, so /settings?tab=sites#x becomes
  // /settings?tab=sites&toast=...#x. A missing parameter and a fault give no redirect even after a
  // POST, but their text with 422 or 500.
  const Case cases[] = {
      {"school year, JSON caller", workspace, request("GET", Caller::json), workspace_json},
      {"school year, XHR caller", workspace, request("POST", Caller::xhr), workspace_json},
      {"school year, page", workspace, request("POST", Caller::page),
       "303 /settings?workspace_error=WORKSPACE_NOT_FOUND"},
      // A page gets a page (here, without a context to render it with, its text).
      {"missing parameter, page", missing_parameter, request("POST", Caller::page),
       "422 A(z) status paraméter hiányzik."},
      {"missing parameter, page script", missing_parameter, request("POST", Caller::xhr),
       R"(422 {"detail":"A(z) status paraméter hiányzik."})"},
      {"parameter not a number, JSON", not_a_number, request("GET", Caller::json),
       R"(422 {"detail":"A(z) detail_page paraméter nem egész szám."})"},
      {"finding not found, JSON", finding_gone, request("POST", Caller::json),
       R"(404 {"ok":false,"message":"Az ellenőrzési találat nem található ebben a tanévben.",)"
       R"("code":"FINDING_NOT_FOUND"})"},
      {"finding status refused, JSON", bad_status, request("POST", Caller::json),
       R"(400 {"ok":false,"message":"Az ellenőrzés állapota nem érvényes.","code":"INVALID_FINDING_STATUS"})"},
      {"finding status refused, page", bad_status,
       request("POST", Caller::page, {}, {{"return_to", "/checks"}}),
       "303 /checks?toast=Az+ellen%C5%91rz%C3%A9s+%C3%A1llapota+nem+%C3%A9rv%C3%A9nyes.&toast_type=danger"},
      {"refused file, JSON: the missing columns named", refused_file, request("POST", Caller::json),
       R"(400 {"ok":false,"message":"A fájlból hiányoznak a szükséges oszlopok. Név, Osztály",)"
       R"("code":"missing_columns"})"},
      {"refusal, JSON", refusal, request("POST", Caller::json),
       R"(400 {"ok":false,"message":"Hibás adat.","code":"bad_input"})"},
      {"refusal, page read: the message page (plain without a context)", refusal,
       request("GET", Caller::page), "400 Hibás adat."},
      {"refusal without a title, HEAD", untitled, request("HEAD", Caller::page), "400 Hibás adat."},
      {"refusal, form: back to return_to", refusal,
       request("POST", Caller::page, {}, {{"return_to", "/imports?preview=student"}}),
       "303 /imports?preview=student&" + toast},
      {"refusal, form: back to the referring page of our own host", refusal,
       request("POST", Caller::page, {{"Referer", "http://127.0.0.1:8123/settings?tab=sites#x"}}),
       "303 /settings?tab=sites&" + toast + "#x"},
      {"refusal, form: a foreign referrer is not followed", refusal,
       request("POST", Caller::page, {{"Referer", "http://127.0.0.1:9999/settings"}}),
       "303 /dashboard?" + toast},
      {"refusal, form: an unsafe return_to falls back to the referrer", refusal,
       request("POST", Caller::page, {{"Referer", "http://127.0.0.1:8123/students"}},
               {{"return_to", "//evil.example/x"}}),
       "303 /students?" + toast},
      {"refusal, form: a referrer that only begins like our host", refusal,
       request("POST", Caller::page, {{"Referer", "http://127.0.0.1:81234/students"}}),
       "303 /dashboard?" + toast},
      {"fault, JSON: no internal text", fault, request("GET", Caller::json), server_error_json},
      {"fault, page: no internal text", fault, request("POST", Caller::page),
       "500 Váratlan hiba történt. A részletek a naplóban olvashatók."},
      {"not an exception at all", not_an_exception, request("GET", Caller::json), server_error_json},
  };
  // The table holds callables, not failures, so each exception is thrown and caught here, and
  // c.name tells which case went wrong.
  for (const Case& c : cases) {
    EXPECT_EQ(summary(failure_response(c.request, nullptr, failure_from(c.raise))), c.expected) << c.name;
  }
}

TEST(ErrorResponses, JsonAnswersAreJsonAndPageAnswersWithoutAPageArePlainText) {
  // failure_of takes an exception object directly, so no throw is needed here as it is with
  // failure_from.
  const Response json = failure_response(request("GET", Caller::json), nullptr,
                                         failure_of(DorvasError("Hibás adat.", "bad_input")));
  EXPECT_EQ(json.content_type, "application/json");
  const Response text = failure_response(request("GET", Caller::page), nullptr,
                                         failure_of(DorvasError("Hibás adat.", "bad_input")));
  // The charset is part of the expected type because the messages hold accented Hungarian letters
  // in UTF-8.
  EXPECT_EQ(text.content_type, "text/plain; charset=utf-8");
}

TEST(ErrorResponses, AnAddressWithoutARouteAndAWrongMethodAnswerByCaller) {
  struct Case {
    const char* name;
    Response response;
    std::string expected;
  };
  // Neither function takes a Failure; the request alone decides the form. The page case of the
  // wrong method is a POST and still gets its text with 405, not the redirect with a toast that a
  // refused form gets.
  const Case cases[] = {
      {"not found, JSON", not_found_response(request("GET", Caller::json), nullptr),
       R"(404 {"ok":false,"message":"A megadott címen nincs oldal. A menüből vagy a Kezdőlapról folytathatja )"
       R"(a munkát.","code":"NOT_FOUND"})"},
      {"not found, page", not_found_response(request("GET", Caller::page), nullptr),
       "404 A megadott címen nincs oldal. A menüből vagy a Kezdőlapról folytathatja a munkát."},
      {"wrong method, XHR", method_not_allowed_response(request("DELETE", Caller::xhr), nullptr),
       R"(405 {"ok":false,"message":"A kérés módja ezen a címen nem engedélyezett.","code":"METHOD_NOT_ALLOWED"})"},
      {"wrong method, page", method_not_allowed_response(request("POST", Caller::page), nullptr),
       "405 A kérés módja ezen a címen nem engedélyezett."},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.response), c.expected) << c.name;
}

// The contract of unless_fault: it returns the work's result, or on a fault undoes the work and
// returns the fallback's result. Refusals and full-disk errors leave it as exceptions, for the
// general handler to answer.
TEST(ErrorResponses, UnlessFaultAnswersAFaultItselfRollsBackAndPassesRefusalsOn) {
  testing::SchemaDatabase db;
  Session session = db.unscoped_session();
  int year = 2030;
  const auto work_then = [&](const std::function<void()>& raise) {
    return unless_fault(
        session, "test", "the test's work failed",
        [&] {
          // Raised before each insert, so no two runs add the same school year: the first adds
          // 2031/2032, the second 2032/2033. The insert comes before raise(), so there is pending
          // work when the exception flies.
          ++year;
          testing::add_school_year(session, std::to_string(year) + "/" + std::to_string(year + 1));
          raise();
          return std::string("done");
        },
        [] { return std::string("fault answered"); });
  };

  // The run without an exception sets the baseline: one committed row, against which the faulty
  // run is measured.
  EXPECT_EQ(work_then([] {}), "done");
  session.commit();
  EXPECT_EQ(db.committed_count("school_year_workspaces"), 1);

  EXPECT_EQ(work_then([] { throw std::runtime_error("disk I/O error"); }), "fault answered");
  // This commit is what makes the check meaningful. Had the row of the faulty run stayed pending
  // in the session, it would be stored now and the count would be 2.
  session.commit();
  EXPECT_EQ(db.committed_count("school_year_workspaces"), 1) << "the faulty work was rolled back";

  // The exact type is expected, so an exception must arrive as it was thrown and not wrapped in
  // another.
  EXPECT_THROW(work_then([] { throw WorkspaceAccessError::no_selected_workspace(); }), WorkspaceAccessError);
  EXPECT_THROW(work_then([] { throw ParameterError::missing("q"); }), ParameterError);
  // A full disk is no fault of the route's: the handler says so.
  EXPECT_THROW(work_then([] { throw DiskFullError("save workbook"); }), DiskFullError);
  // The same full disk as an operating system error. The type alone does not decide: a
  // filesystem_error passes here because its code is ENOSPC.
  EXPECT_THROW(work_then([] {
                 throw std::filesystem::filesystem_error("copy",
                                                         std::error_code(ENOSPC, std::generic_category()));
               }),
               std::filesystem::filesystem_error);
  // And as SQLite reports it, by result code. The runtime_error above, whose text also speaks of
  // the disk, was treated as a fault, so the wording does not count.
  EXPECT_THROW(
      work_then([] { throw DatabaseError("insert: database or disk is full", SQLITE_FULL, SQLITE_FULL); }),
      DatabaseError);
}

// The answers to a full disk, whichever form it reaches the handler in.
TEST(ErrorResponses, AFullDiskInAnyFormIsAnsweredWith507AndTheOneMessage) {
  // Built from DISK_FULL_MESSAGE, so a change of the wording needs no change here; the status, the
  // code and the JSON shape stay fixed.
  const std::string json_answer =
      R"(507 {"ok":false,"message":")" + std::string(DISK_FULL_MESSAGE) + R"(","code":"DISK_FULL"})";
  const std::string page_answer = "507 " + std::string(DISK_FULL_MESSAGE);
  const std::string fault_answer =
      R"(500 {"ok":false,"message":"Váratlan hiba történt. A részletek a naplóban olvashatók.",)"
      R"("code":"SERVER_ERROR"})";
  // Returns a thrower for the given errno value. The inner lambda must capture it by copy, because
  // the parameter is gone by the time raise runs.
  const auto system_error = [](int error) {
    return [error] {
      throw std::filesystem::filesystem_error("copy", std::error_code(error, std::generic_category()));
    };
  };
  struct Case {
    const char* name;
    std::function<void()> raise;
    Caller caller;
    std::string expected;
  };
  // The two SQLITE_IOERR_WRITE cases differ only in the last argument, the system error: ENOSPC
  // gives 507, EIO stays a 500. Likewise a filesystem_error is a full disk with ENOSPC or EDQUOT
  // but a fault with EACCES. The EFBIG case uses the system category where the others use the
  // generic one, so both have to be recognised.
  const Case cases[] = {
      {"the workbook writer's DiskFullError, JSON", [] { throw DiskFullError("save workbook"); },
       Caller::json, json_answer},
      {"the same, a form post: the message page, not a toast", [] { throw DiskFullError("save workbook"); },
       Caller::page, page_answer},
      {"a copy that found no room", system_error(ENOSPC), Caller::page, page_answer},
      {"a quota used up", system_error(EDQUOT), Caller::xhr, json_answer},
      {"a file that cannot grow", [] { throw std::system_error(EFBIG, std::system_category(), "write"); },
       Caller::json, json_answer},
      {"SQLITE_FULL",
       [] { throw DatabaseError("commit: database or disk is full", SQLITE_FULL, SQLITE_FULL); },
       Caller::json, json_answer},
      {"an SQLite write that found no room",
       [] { throw DatabaseError("insert: disk I/O error", SQLITE_IOERR, SQLITE_IOERR_WRITE, ENOSPC); },
       Caller::json, json_answer},
      {"any other SQLite I/O error stays a fault",
       [] { throw DatabaseError("insert: disk I/O error", SQLITE_IOERR, SQLITE_IOERR_WRITE, EIO); },
       Caller::json, fault_answer},
      {"a copy refused access stays a fault", system_error(EACCES), Caller::json, fault_answer},
  };
  for (const Case& c : cases) {
    const Failure failure = failure_from(c.raise);
    // Every case is a POST. For a page that would turn an ordinary refusal into a 303 with a
    // toast, so the expected "507 ..." text also proves that a full disk is exempt from that.
    EXPECT_EQ(summary(failure_response(request("POST", c.caller), nullptr, failure)), c.expected) << c.name;
  }
}

// SQLite's own SQLITE_FULL, from a database whose page limit is reached, is answered as a full disk.
TEST(ErrorResponses, ADatabaseThatCannotGrowIsAFullDisk) {
  // Declared before the connection, so that it is destroyed after it and the database is closed
  // while its directory object still exists.
  testing::TempDir dir;
  Connection connection = Connection::open(dir.path() / "kicsi.db");
  // Has to run before the limit is set: the table needs a page of its own beside the schema page,
  // which a limit of one page would refuse.
  connection.execute_script("CREATE TABLE t (x BLOB)");
  // The limit cannot go below the file's size: the file may not grow any further.
  connection.execute_script("PRAGMA max_page_count = 1");
  try {
    // 64 KiB equals the largest page size SQLite allows, 65536 bytes, and a row also needs room
    // for headers. The value therefore cannot fit into the table's existing page at any page size,
    // and the file would have to grow.
    connection.execute("INSERT INTO t VALUES (?)", {Value(std::string(64 * 1024, 'x'))});
    ADD_FAILURE() << "the row fitted";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.code(), SQLITE_FULL) << error.what();
    // The error caught here was raised by SQLite itself, so the path from the library's result
    // code to the 507 is covered without a made-up exception.
    EXPECT_EQ(summary(failure_response(request("POST", Caller::json), nullptr, failure_of(error))),
              R"(507 {"ok":false,"message":")" + std::string(DISK_FULL_MESSAGE) + R"(","code":"DISK_FULL"})");
  }
}

}  // namespace
}  // namespace dorvas
