// The report files of the student list under a school year of 5,000 students with 20,000 findings, 400
// employees and the full made-up timetable school (tests/support/timetable_fixture.h): the workbook and
// the PDF of `student_summary`, each with the overview that every report file prints (the cards of all
// 37 reports), written into the export folder and logged; and the overview alone.
//
// Run: build/bench/reports_bench (RelWithDebInfo). Target: the workbook and the PDF <= 300 ms each.
// Quote the load average (uptime) and the CPU time: the machine is shared.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/reports/report_pdf.h"
#include "app/services/reports/report_workbook.h"
#include "app/services/reports/reports_overview.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"
#include "bench/support/registry_findings.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using bench::count_cpu;
using bench::process_cpu_ms;
constexpr int kReportStudents = 5000;  // four findings each
constexpr int kReportEmployees = 400;

constexpr const char* kReportJobCategories[] = {"Pedagógus", "Pedagógus",
                                                "Nevelő-oktató munkát közvetlenül segítő", "Egyéb", ""};

void add_employees(Session& session) {
  std::vector<Assignments> rows;
  for (int i = 0; i < kReportEmployees; ++i) {
    Employee e;
    e.education_id = std::to_string(79000000000LL + i);
    e.full_name = "Alkalmazott " + std::to_string(i);
    e.gender = i % 3 ? "Nő" : "Férfi";
    e.employment_status = i % 9 ? "Aktív" : "Tartósan távol";
    e.job_category = kReportJobCategories[i % std::size(kReportJobCategories)];
    e.work_time_type = i % 4 ? "Teljes munkaidő" : "Részmunkaidő";
    e.weekly_hours = i % 4 ? 40.0 : 20.0 + i % 10;
    e.is_leader = i == 0;
    rows.push_back(to_insert_values(e));
  }
  session.insert_many(require_table("employees"), rows);
  for (const char* key : {"student", "employee", "kreta_students", "kreta_employees"}) {
    ImportBatch batch;
    batch.export_type = key;
    batch.filename = std::string(key) + ".xlsx";
    batch.stored_path = "/tmp/" + batch.filename;
    batch.status = "Importálva";
    batch.imported_count = 100;
    session.insert(require_table("import_batches"), to_insert_values(batch));
  }
}

struct ReportSchool {
  ReportSchool() : folder("dorvas-reports-bench") {
    // The export folder lies in the application folder.
    ::setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    bench::add_students_with_findings(session, kReportStudents);
    add_employees(session);
    testing::build_timetable_fixture(session, 1, "Órarend", testing::FULL_SCHOOL);
    session.commit();
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
};

ReportSchool& report_school() {
  static ReportSchool instance;
  return instance;
}

void BM_StudentSummaryWorkbook(benchmark::State& state) {
  ReportSchool& s = report_school();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    Session session = bench::year_session(s.engine);
    const fs::path path = export_report(session, "student_summary");
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  count_cpu(state, cpu_before);
}
BENCHMARK(BM_StudentSummaryWorkbook)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudentSummaryPdf(benchmark::State& state) {
  ReportSchool& s = report_school();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    Session session = bench::year_session(s.engine);
    const fs::path path = export_report_pdf(session, "student_summary");
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  count_cpu(state, cpu_before);
}
BENCHMARK(BM_StudentSummaryPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportsOverview(benchmark::State& state) {
  ReportSchool& s = report_school();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    Session session = bench::year_session(s.engine);
    benchmark::DoNotOptimize(reports_overview(session));
  }
  count_cpu(state, cpu_before);
}
BENCHMARK(BM_ReportsOverview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
