/*
 * Fills the session's school year with generated students and their findings, all derived from the
 * running number i, so the same count gives the same names, education ids and statuses.
 */
#include "bench/support/registry_findings.h"

#include <string>

#include "app/findings/finding_lifecycle.h"
#include "app/models/schema.h"

namespace dorvas::bench {

namespace {

const char* const kSurnames[] = {"Kiss", "Nagy", "Szabó", "Tóth", "Horváth", "Varga", "Kovács", "Molnár"};
const char* const kGivenNames[] = {"Éva", "Ádám", "Ödön", "Anna", "Béla", "Zsófia", "Gergő", "Júlia"};

}  // namespace

void add_students_with_findings(Session& session, int students) {
  const TableDef& student_table = require_table("students");
  const TableDef& findings = require_table("data_quality_issues");
  for (int i = 0; i < students; ++i) {
    // The 8 surnames and 8 given names form 64 pairs before repeating, and the number at the end
    // keeps the names distinct: i = 9 gives "Nagy Ádám 9".
    const std::string name =
        std::string(kSurnames[i % 8]) + " " + kGivenNames[(i / 8) % 8] + " " + std::to_string(i);
    const std::int64_t id = session.insert(
        student_table,
        {{"full_name", name}, {"education_id", std::to_string(71000000000LL + i)}, {"age", 45}});
    add_finding(session, "student", id, "missing_gender", "Kritikus", "gender");
    add_finding(session, "student", id, "missing_service_type", "Figyelmeztetés", "service_type");
    add_finding(session, "student", id, "unusual_age", "Gyanús adat", "age", Value(),
                Value{std::int64_t{45}});
    const auto suspicious = add_finding(session, "student", id, "suspicious_date_value", "Gyanús adat",
                                        "birth_date", Value{std::string("40")});
    // Students 0, 5, 10 and so on get the changed status; with 7 students that is 2 of them.
    if (i % 5 == 0) session.update_row(findings, suspicious.id, {{"status", std::string("Nem hiba")}});
  }
}

}  // namespace dorvas::bench
