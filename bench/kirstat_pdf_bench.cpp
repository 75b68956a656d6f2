// The KIR-STAT PDF assistant at 5,000 students and 300 employees: the filled form written through the
// MuPDF engine (the form values computed from the whole year, the template stamped and saved, the export
// logged), and one page image of the template, which is drawn by cairo as the tests draw it.
//
// Run: build/bench/kirstat_pdf_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/db/engine.h"
#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/statistics/kirstat_pdf_assistant.h"
#include "bench/support/bench_app.h"
#include "pdf/mupdf_engine.h"
#include "tests/support/kirstat_pdf_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

// Both benchmarks share one fixture: a scratch folder holding a seeded year database, the form
// templates and the export folder. The first call of fixture() builds it, ahead of the timed
// loops, and later calls reuse it. The filled-form benchmark opens a new session in each iteration
// and passes it on with the template source, while the page-image benchmark needs only that
// source.
constexpr int kPdfStudents = 5000;
constexpr int kPdfEmployees = 300;

// The folder is declared first and so destroyed last, after the two engines that work on files
// inside it.
struct Fixture {
  bench::ScratchFolder folder{"dorvas-kirstat-pdf-bench"};
  std::shared_ptr<Engine> engine;
  MupdfEngine pdf;

  Fixture() {
    const fs::path db = folder.path() / "app.db";
    bench::create_year_database(db);
    engine = create_sqlite_engine(db);
    testing::write_kirstat_pdf_folder(forms(), testing::shipped_kirstat_registry());
    Session session = bench::year_session(engine);
    for (int i = 0; i < kPdfStudents; ++i) {
      Student student;
      student.school_year_workspace_id = 1;
      student.full_name = "Tanuló " + std::to_string(i);
      student.gender = i % 2 ? "Fiú" : "Lány";
      // Fixed remainders give the same data in each run: i % 23 marks 218 of the 5,000 students
      // here, and i % 40 below gives 125 of them the ended status.
      student.is_sni = i % 23 == 0;
      student.relationship_status = i % 40 == 0 ? "Megszűnt" : "Jogviszonyban áll";
      session.insert(require_table("students"), to_insert_values(student));
    }
    for (int i = 0; i < kPdfEmployees; ++i) {
      Employee employee;
      employee.school_year_workspace_id = 1;
      employee.full_name = "Dolgozó " + std::to_string(i);
      employee.gender = i % 3 ? "Nő" : "Férfi";
      employee.employment_status = "Aktív";
      employee.job_category = i % 5 ? "Pedagógus" : "Technikai dolgozó";
      session.insert(require_table("employees"), to_insert_values(employee));
    }
    write_setting(session, "default_export_folder", (folder.path() / "exports").string());
    session.commit();
  }
  fs::path forms() const { return folder.path() / "kirstat_pdf"; }
  // The source points at this object's own pdf member, so it must not outlive the fixture.
  KirstatPdfSource source() const { return {forms(), &pdf}; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FilledKirstatPdf(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Session session = bench::year_session(f.engine);
    const fs::path path = export_filled_kirstat_pdf(session, f.source(), "");
    // The size check and the removal stay out of the measured time, and removing the form keeps
    // the exports from piling up over the iterations.
    state.PauseTiming();
    bytes = fs::file_size(path);
    fs::remove(path);
    state.ResumeTiming();
  }
  state.counters["students"] = kPdfStudents;
  state.counters["pdf_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_FilledKirstatPdf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_KirstatPdfPageImage(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  // Each pass overwrites the size, so the counter shows the last image.
  for (auto _ : state) bytes = render_kirstat_pdf_page(f.source(), "", 3).size();
  state.counters["png_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_KirstatPdfPageImage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace dorvas
