/*
 * Checks the DORVAS timetable archive, a JSON file that carries one project from a school year to
 * another. ArchiveFileTest needs no database: it writes files and looks at what inspection reads
 * or refuses. ArchiveProjectTest exports from the base fixture's year and imports into a project
 * of a second year, then compares committed rows. Many cases start from small_archive(), change
 * one detail of the JSON, write it to a temporary folder and compare the outcome with the exact
 * message or rows. Imports here commit by themselves, so conflicts are regenerated afterwards in a
 * session of their own.
 */
#include "app/services/timetable/imports/timetable_archive.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/existing_timetable_review.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/process_cpu_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::TimetableProjectTest;

std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, so the checks on the exported text see exactly what
  // was written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // An existing file is emptied first, which lets a loop reuse one path for all its cases. The
  // stream closes on return, so the text is on its way to the file system before a reader opens
  // the path.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A small archive: class 9.A, group 9.A angol linked to it, one placed card and one unplaced card.
json small_archive() {
  // Several records point at ids that the lists do not hold: source 999, parent class 77, linked
  // class 55, membership target 99 and teacher 1234. Others leave members out or set them to null.
  // The file is still readable, and DefaultsReferencesAndAnUnplacedCardFollowTheReadingRules shows
  // what becomes of each.
  return json::parse(R"({
    "format": "dorvas_timetable", "schema_version": 1, "exported_at": "2026-01-01T00:00:00+00:00",
    "workspace": {"name": "Régi", "school_year": "2025/2026", "source_version": null,
                  "settings": {"timetable_first_period": "0", "timetable_last_period": 7,
                               "timetable_default_validity_start": "2025.09.01"}},
    "data": {
      "master_data": [
        {"id": 3, "item_type": "teacher", "name": " Kiss Anna ", "active": true},
        {"id": 4, "item_type": "subject", "name": "Angol", "active": null},
        {"id": 5, "item_type": "subject", "name": "ANGOL"},
        {"id": 6, "item_type": "room", "name": "Straße"},
        {"id": 7, "item_type": "room", "name": "STRASSE"},
        {"id": 8, "item_type": "class", "name": "   "}
      ],
      "schedule_targets": [
        {"id": 10, "target_type": "class", "name": "9.A", "kreta_name": "9.A", "source_id": 999},
        {"id": 11, "target_type": "group", "name": "9.A angol", "kreta_name": "", "parent_class_id": 10},
        {"id": 12, "target_type": "group", "name": "Szakkör", "parent_class_id": 77,
         "raw_data_json": "{\"class_relationship_state\": \"none\"}"}
      ],
      "class_links": [
        {"id": 1, "schedule_target_id": 11, "class_target_id": 10},
        {"id": 2, "schedule_target_id": 11, "class_target_id": 55}
      ],
      "target_memberships": [
        {"id": 1, "schedule_target_id": 11, "education_id": "72345678901"},
        {"id": 2, "schedule_target_id": 99, "education_id": "70000000000"}
      ],
      "lesson_cards": [
        {"id": 20, "teacher_id": 3, "subject_id": 4, "schedule_target_id": 11, "teacher_name": "Kiss Anna",
         "subject_name": "Angol", "group_name": "9.A angol", "weekly_hours": 1, "card_index": 0,
         "lesson_length": null, "is_locked": null, "is_placed": true},
        {"id": 21, "teacher_id": 1234, "subject_name": "Matematika", "teacher_name": "Nagy Béla",
         "schedule_target_id": 10, "class_name": "9.A", "is_locked": 1}
      ],
      "placements": [
        {"id": 30, "lesson_card_id": 20, "schedule_target_id": 11, "day": "Hétfő", "period": 2,
         "validity_start": "2025.09.01", "validity_end": "2026.06.19"}
      ]
    }
  })");
}

// `text` with its one `placeholder` replaced by `by`: how the tests write nesting that printing a value
// would recurse through, and long lists quicker than a value would build them.
std::string spliced(std::string text, std::string_view placeholder, std::string_view by) {
  const std::size_t at = text.find(placeholder);
  // ASSERT_NE cannot be used here, since it returns without a value and this function returns a
  // string. The check below therefore keeps replace() from being called with npos, which would
  // throw std::out_of_range.
  EXPECT_NE(at, std::string::npos) << placeholder;
  if (at != std::string::npos) text.replace(at, placeholder.size(), by);
  return text;
}

// small_archive() with the data list `list` replaced by `count` records {"id": 1000, ...}.
std::string with_records(std::string_view list, std::size_t count) {
  json document = small_archive();
  // The list is first a plain marker string, so the rest of the document is still printed by the
  // JSON library.
  document["data"][std::string(list)] = "@@RECORDS@@";
  std::string records = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) records += ',';
    // Records carry nothing but an id, which is enough for the reader. A count of 2 gives
    // [{"id":1000},{"id":1001}].
    records += "{\"id\":" + std::to_string(1000 + i) + "}";
  }
  // The marker is replaced together with its quotes; otherwise the list would end up as text
  // inside a string.
  return spliced(document.dump(), "\"@@RECORDS@@\"", records + "]");
}

// small_archive() with the name of target 10 a list nested `depth` levels deep, which puts its innermost
// list `depth` + 4 levels deep in the document (document, data, list, record).
std::string with_deep_target_name(std::size_t depth) {
  json document = small_archive();
  document["data"]["schedule_targets"][0]["name"] = "@@DEEP@@";
  // A depth of 2 gives [[]]. A depth of 60 puts the innermost list at level 64, and 61 puts it at
  // 65.
  return spliced(document.dump(), "\"@@DEEP@@\"", std::string(depth, '[') + std::string(depth, ']'));
}

// The parameter is a plain function pointer, so only lambdas without captures can be passed.
std::string with_change(void (*change)(json&)) {
  json document = small_archive();
  change(document);
  return document.dump();
}

// A resident-memory reading of this process, in KiB ("VmRSS", "VmHWM").
long archive_test_memory_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon after the name makes sure that the whole key matches and not just its beginning.
    // std::stol then skips the blanks before the number and stops at the unit behind it.
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  }
  // Reached when the status file cannot be opened or has no such line. Both readings in cost_of
  // are then 0, and so is the growth.
  return 0;
}

// What `work` cost: its processor time, and how far this process's peak resident memory rose above its size
// before (the peak is reset first where the system lets it).
struct ArchiveReadCost {
  std::chrono::milliseconds time{0};
  long grown_mib = 0;
};
template <class Work>
ArchiveReadCost cost_of(Work&& work) {
  // Writing 5 to this Linux file sets the peak, VmHWM, back to the current size. The temporary
  // stream closes at the end of the statement, so the reset has happened before the first reading.
  // Where the write is refused, the peak of earlier work remains and the growth comes out larger.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = archive_test_memory_kib("VmRSS");
  // Processor time is used because time on the clock would also count waiting for other processes
  // on a busy machine.
  const auto start = process_cpu_time();
  work();
  ArchiveReadCost cost;
  cost.time = std::chrono::duration_cast<std::chrono::milliseconds>(process_cpu_time() - start);
  // The readings are in KiB and the division drops the remainder: a rise of 300,000 KiB counts as
  // 292 MiB.
  cost.grown_mib = (archive_test_memory_kib("VmHWM") - before) / 1024;
  return cost;
}

// Tests of the file alone. The folder belongs to the fixture, so each test has its own and the
// paths are good until the test ends.
class ArchiveFileTest : public ::testing::Test {
 protected:
  std::filesystem::path archive(const json& document, const std::string& name = "a.dorvas-orarend") {
    const auto path = dir_.path() / name;
    write_text(path, document.dump());
    return path;
  }

  // Turns the outcome into one string, so a table can hold refusals and successes side by side:
  // the message of the TimetableError, or "read" when nothing was thrown. An exception of another
  // type is not caught and fails the test.
  std::string inspect_error(const std::filesystem::path& path) {
    try {
      inspect_dorvas_timetable(path);
    } catch (const TimetableError& e) {
      return e.what();
    }
    return "read";
  }

  testing::TempDir dir_;
};

TEST(ArchiveFileName, TheEndingAloneMakesAnArchiveIgnoringCase) {
  // The ending has to come last and include its dot: a further .json after it, or the same letters
  // without the dot, make it another kind of file. A name that is nothing but the ending counts.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tanev.dorvas-orarend", true}, {"/x/y/TANEV.DORVAS-ORAREND", true},
      {".dorvas-orarend", true},      {"tanev.dorvas-orarend.json", false},
      {"tanev.xlsx", false},          {"dorvas-orarend", false}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_dorvas_timetable_file(name), expected) << name;
}

TEST_F(ArchiveFileTest, TheReaderRefusesInOrderWithItsMessages) {
  const auto with = [](auto change) {
    json document = small_archive();
    change(document);
    return document.dump();
  };
  // Each case damages an otherwise good archive in one place, from the outside in: JSON syntax and
  // encoding, format, version, the data part, then single lists and records. Types are strict, so
  // the version "1" and the id "11" written as text are refused. A list of the wrong type is
  // damage, but a list left out altogether is accepted, as the last case shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"format\": ", "A fájl nem érvényes DORVAS órarendfájl."},
      {"{\"format\": \"dorvas_timetable\", \"x\": \"\xff\"}", "A fájl nem érvényes DORVAS órarendfájl."},
      {"[1, 2]", "A fájl nem DORVAS órarend-export."},
      {with([](json& d) { d["format"] = "other"; }), "A fájl nem DORVAS órarend-export."},
      {with([](json& d) { d.erase("format"); }), "A fájl nem DORVAS órarend-export."},
      {with([](json& d) { d["schema_version"] = 2; }), "A DORVAS órarendfájl verziója nem támogatott."},
      {with([](json& d) { d["schema_version"] = "1"; }), "A DORVAS órarendfájl verziója nem támogatott."},
      {with([](json& d) { d["data"] = json::array(); }), "A DORVAS órarendfájl adatrésze hiányzik."},
      {with([](json& d) { d.erase("data"); }), "A DORVAS órarendfájl adatrésze hiányzik."},
      {with([](json& d) { d["data"]["placements"] = json::object(); }),
       "Sérült DORVAS órarendfájl: placements."},
      {with([](json& d) { d["data"]["class_links"].push_back(5); }),
       "Sérült DORVAS órarendfájl: class_links."},
      {with([](json& d) { d["data"]["schedule_targets"][1].erase("id"); }),
       "Sérült DORVAS órarendfájl: schedule_targets."},
      {with([](json& d) { d["data"]["schedule_targets"][1]["id"] = "11"; }),
       "Sérült DORVAS órarendfájl: schedule_targets."},
      {with([](json& d) { d["data"].erase("class_links"); }), "read"},
  };
  for (const auto& [text, expected] : cases) {
    const auto path = dir_.path() / "case.dorvas-orarend";
    write_text(path, text);
    // The text is cut to 80 bytes so that a failure does not print a whole archive.
    EXPECT_EQ(inspect_error(path), expected) << text.substr(0, 80);
  }
  // A file that does not exist gets the same message as one that is not JSON.
  EXPECT_EQ(inspect_error(dir_.path() / "missing.dorvas-orarend"), "A fájl nem érvényes DORVAS órarendfájl.");
}

TEST_F(ArchiveFileTest, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  // The archive is far shorter than the limit, so resize() below pads it. A longer text would be
  // cut and no longer parse.
  std::string text = small_archive().dump();
  text.resize(MAX_ARCHIVE_SIZE, ' ');  // trailing blanks are JSON white space
  const auto path = dir_.path() / "full.dorvas-orarend";
  write_text(path, text);
  // Ties the constant to its number, 32 x 1024 x 1024 bytes. Whoever changes MAX_ARCHIVE_SIZE has
  // to change this line too.
  ASSERT_EQ(std::filesystem::file_size(path), 33554432u);
  EXPECT_EQ(inspect_error(path), "read");
  // The added blank is harmless as JSON, so the size alone can be what the second reading is
  // refused for.
  text.push_back(' ');
  write_text(path, text);
  EXPECT_EQ(inspect_error(path), "A DORVAS órarendfájl túl nagy.");
}

TEST_F(ArchiveFileTest, EachBoundReadsItsLimitAndRefusesOneMore) {
  // The name has 32,767 characters but takes 65,534 bytes in UTF-8. It is read, which shows that
  // the limit counts characters and not bytes.
  const std::string name_32767 = [] {
    std::string name;
    for (int i = 0; i < 32767; ++i) name += "ő";  // two bytes, one character
    return name;
  }();
  // Both key and value can be chosen because the limit on texts holds for member names as well as
  // for values.
  const auto with_card_member = [](std::string key, std::string value) {
    json document = small_archive();
    document["data"]["lesson_cards"][0][key] = value;
    return document.dump();
  };
  // A target's raw_data_json has a larger limit of its own, 1,000,000 characters, and a separate
  // message.
  const auto with_raw_data = [](std::size_t length) {
    json document = small_archive();
    document["data"]["schedule_targets"][2]["raw_data_json"] = std::string(length, 'a');
    return document.dump();
  };
  // The list alone holds 2,000,000 zeros: the first one and 1,999,999 from the loop. The other
  // values of the archive take the total over the limit.
  const std::string too_many_values = [] {
    json document = small_archive();
    document["workspace"]["settings"]["x"] = "@@VALUES@@";
    std::string values = "[0";
    for (int i = 1; i < 2'000'000; ++i) values += ",0";
    return spliced(document.dump(), "\"@@VALUES@@\"", values + "]");
  }();
  // The limits on cards, memberships, text length, source rows and nesting are tried from both
  // sides: the last size that is read and the first that is refused. A comparison that is off by
  // one therefore fails in one of the two.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"15,000 cards", with_records("lesson_cards", 15000), "read"},
      {"15,001 cards", with_records("lesson_cards", 15001),
       "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 órakártya lehet benne."},
      {"15,001 placements", with_records("placements", 15001),
       "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 elhelyezés lehet benne."},
      {"15,001 targets", with_records("schedule_targets", 15001),
       "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 osztály és csoport lehet benne."},
      {"15,001 master rows", with_records("master_data", 15001),
       "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 törzsadat-sor lehet benne."},
      {"100,000 memberships", with_records("target_memberships", 100000), "read"},
      {"100,001 memberships", with_records("target_memberships", 100001),
       "A DORVAS órarendfájl túl nagy: legfeljebb 100 000 csoporttagság lehet benne."},
      {"over 2,000,000 values", too_many_values,
       "A DORVAS órarendfájl túl nagy: legfeljebb 2 000 000 adatelem lehet benne."},
      {"a name of 32,767 characters", with_card_member("teacher_name", name_32767), "read"},
      {"a name of 32,768 characters", with_card_member("teacher_name", name_32767 + "a"),
       "A DORVAS órarendfájl túl hosszú szöveget tartalmaz: egy szöveg legfeljebb 32 767 karakter lehet."},
      {"a member name of 32,768 characters", with_card_member(std::string(32768, 'k'), "x"),
       "A DORVAS órarendfájl túl hosszú szöveget tartalmaz: egy szöveg legfeljebb 32 767 karakter lehet."},
      {"a source row of 1,000,000 characters", with_raw_data(1000000), "read"},
      {"a source row of 1,000,001 characters", with_raw_data(1000001),
       "A DORVAS órarendfájl túl hosszú forrássort tartalmaz: egy forrássor legfeljebb 1 000 000 karakter "
       "lehet."},
      {"64 levels", with_deep_target_name(60), "read"},
      {"65 levels", with_deep_target_name(61),
       "A DORVAS órarendfájl túl mélyen egymásba ágyazott adatot tartalmaz: legfeljebb 64 szint "
       "megengedett."},
  };
  for (const auto& [name, text, expected] : cases) {
    const auto path = dir_.path() / "case.dorvas-orarend";
    write_text(path, text);
    EXPECT_EQ(inspect_error(path), expected) << name;
  }
}

TEST_F(ArchiveFileTest, InspectionCopiesEveryNameAndAsksForUnsettledGroups) {
  // Two groups are added that the file does not settle. Group 13 has an empty name and is shown as
  // "Csoport". Group 14 has source data that is not JSON, which leaves it unsettled but does not
  // make the file unreadable.
  json document = small_archive();
  document["data"]["schedule_targets"].push_back({{"id", 13}, {"target_type", "group"}, {"name", ""}});
  document["data"]["schedule_targets"].push_back(
      {{"id", 14}, {"target_type", "group"}, {"name", "Tánc"}, {"raw_data_json", "{broken"}});
  const DorvasTimetableInspection inspection = inspect_dorvas_timetable(archive(document));
  EXPECT_EQ(inspection.row_count, 1);  // placements
  // Tuples are collected first so that one comparison checks content, order and number of the
  // mappings together.
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> mappings;
  for (const auto& mapping : inspection.mappings) {
    EXPECT_EQ(mapping.status, "Cél-tanévi másolat");
    EXPECT_TRUE(mapping.candidates.empty());
    EXPECT_EQ(mapping.target_name, mapping.source_name);
    mappings.emplace_back(mapping.item_type, mapping.type_label, mapping.key, mapping.source_name);
  }
  // "ANGOL" and "STRASSE" repeat names already met (full case folding); the blank class name is none.
  EXPECT_EQ(mappings, (decltype(mappings){{"teacher", "Tanár", "kiss anna", "Kiss Anna"},
                                          {"subject", "Tantárgy", "angol", "Angol"},
                                          {"room", "Terem", "strasse", "Straße"}}));
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>, bool>> groups;
  // Group 11 is settled by its link to class 10; its other link, to class 55, adds no class
  // because the file has none by that id. Group 12 is settled by the state "none" in its source
  // data, although its parent class 77 is not in the file. Groups 13 and 14 have neither a link
  // nor a readable state, so they wait for an answer.
  for (const auto& decision : inspection.group_decisions)
    groups.emplace_back(decision.key, decision.name, decision.source_classes, decision.resolved);
  EXPECT_EQ(groups, (decltype(groups){{"archive_11", "9.A angol", {"9.A"}, true},
                                      {"archive_12", "Szakkör", {}, true},
                                      {"archive_13", "Csoport", {}, false},
                                      {"archive_14", "Tánc", {}, false}}));
  EXPECT_EQ(inspection.unresolved_count, 2);
  // Just the real class is offered as an answer for the unsettled groups, under the id it has in
  // the file.
  EXPECT_EQ(inspection.class_targets, (std::vector<ReviewClassTarget>{{10, "9.A"}}));

  // Without a list of placements the row count falls back to the number of cards.
  document["data"].erase("placements");
  EXPECT_EQ(inspect_dorvas_timetable(archive(document)).row_count, 2);  // cards
}

// The file's texts come in composed (NFC), however they are spelt in it: a name written decomposed is the
// same name as the one written composed, and is shown so.
TEST_F(ArchiveFileTest, TheFilesNamesAreReadComposed) {
  json document = small_archive();
  // An a followed by U+0301 is the decomposed spelling of á, so the two teachers are one name once
  // composed. The room ends in two such accents, and only the first can merge with its letter.
  document["data"]["master_data"] = json::array({
      {{"id", 3}, {"item_type", "teacher"}, {"name", "Kova\u0301cs Anna"}},
      {{"id", 4}, {"item_type", "teacher"}, {"name", "Kovács Anna"}},
      {{"id", 5}, {"item_type", "room"}, {"name", "Ro\u0308plabda\u0301\u0301"}},
  });
  // Written with the escapes, and with the characters themselves: both read alike.
  for (const std::string& text : {document.dump(), document.dump(-1, ' ', true)}) {
    const auto path = dir_.path() / "nfd.dorvas-orarend";
    write_text(path, text);
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& mapping : inspect_dorvas_timetable(path).mappings)
      names.emplace_back(mapping.item_type, mapping.source_name);
    // One teacher remains of two. The room keeps its second accent as a separate U+0301, because
    // composing has no single character for á with another acute.
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{{"teacher", "Kovács Anna"},
                                                                       {"room", "Röplabdá\u0301"}}));
  }
}

// Works with two school years: exports come from the base fixture's year, and imports go to
// target_, an initially empty project in other_year_.
class ArchiveProjectTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    // The new year is added through an unscoped session, since it does not exist yet and no
    // session can be bound to it. The commit has to come before the session below, which is opened
    // for that year.
    Session seed = db_.unscoped_session();
    other_year_ = testing::add_school_year(seed, "2027/2028 tanév");
    seed.commit();
    Session s = db_.session(other_year_);
    // Later sessions find this project although no commit follows here.
    target_ = create_workspace(s, "Új tanév", "manual_empty").id;
  }

  // The name is fixed, so a second call in the same test overwrites the first archive. A path from
  // an earlier call then leads to the new content.
  std::filesystem::path archive(const json& document) {
    const auto path = dir_.path() / "a.dorvas-orarend";
    write_text(path, document.dump());
    return path;
  }

  // Each call opens a session of its own in the target year, and the import commits through it
  // when it succeeds. The answer is the message of the refusal, or "imported". Answers for
  // unsettled groups are optional and keyed as the inspection names them, such as archive_11.
  std::string import_error(const std::filesystem::path& path, const ArchiveGroupResolutions& answers = {}) {
    Session s = db_.session(other_year_);
    try {
      import_dorvas_timetable(s, path, target_, Commit::yes, answers);
    } catch (const TimetableError& e) {
      return e.what();
    }
    return "imported";
  }

  // Reads committed data only, so a change that an import or export left uncommitted would not be
  // seen. Rows become plain lists of values, which can be compared with literals in one step.
  std::vector<std::vector<Value>> values(const std::string& sql,
                                         const std::vector<Value>& params = {}) const {
    std::vector<std::vector<Value>> out;
    for (const Row& row : db_.committed(sql, params)) out.push_back(row.values());
    return out;
  }

  testing::TempDir dir_;
  std::int64_t other_year_ = 0;
  std::int64_t target_ = 0;
};

// Short wrappers for the expected rows. The integer one takes a std::int64_t, so a literal such as
// 1 is stored as a 64-bit integer and not as another type that Value can hold.
Value t(std::string text) { return Value(std::move(text)); }
Value n(std::int64_t number) { return Value(number); }

TEST_F(ArchiveProjectTest, SavingAppendsTheEndingOnlyWhenMissingAndLeavesNoTemporaryFile) {
  std::int64_t project = 0;
  {
    Session s = session();
    project = create_workspace(s, "Mentett", "manual_empty").id;
  }
  // The ending is added to the name and replaces nothing, so tanev.json keeps its .json. An ending
  // in capitals is recognised and left as typed. The test does not create sub/dir; the export has
  // to do so.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tanev.json", "tanev.json.dorvas-orarend"},
      {"sub/dir/TANEV.DORVAS-ORAREND", "sub/dir/TANEV.DORVAS-ORAREND"},
      {"tanev", "tanev.dorvas-orarend"}};
  for (const auto& [given, expected] : cases) {
    Session s = session();
    const auto written = export_dorvas_timetable(s, dir_.path() / given, project);
    EXPECT_EQ(written, dir_.path() / expected);
    EXPECT_TRUE(std::filesystem::exists(written));
    // A file of this name beside the result would be a leftover of writing, so it must be gone
    // once the export returns.
    EXPECT_FALSE(std::filesystem::exists(written.string() + ".tmp"));
  }
  Session s = session();
  try {
    export_dorvas_timetable(s, dir_.path() / "x", project + 100);
    // Reached only if nothing was thrown; without it a silent success would pass the test.
    FAIL() << "saved a missing project";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "Nincs aktív órarend.");
  }
}

TEST_F(ArchiveProjectTest, TheDocumentIsCompactInItsFixedOrderWithTheProjectsOwnSettings) {
  std::int64_t project = 0;
  {
    Session s = session();
    project = create_workspace(s, "Ünnepi órarend", "manual_empty").id;
    // An empty setting is written to show that it is exported as an empty string and not dropped.
    // The last period is stored before the first, yet the document lists the first one first.
    write_setting(s, workspace_setting_key(project, "timetable_last_period"), "");
    write_setting(s, workspace_setting_key(project, "timetable_first_period"), "0");
    write_setting(s, "timetable_default_validity_end", "2027.06.01");  // global: not written
    s.insert(require_table("kreta_master_data"),
             {{"workspace_id", project}, {"item_type", "subject"}, {"name", "Ének-zene ő"}});
    // The export below runs in another session, which needs these rows committed.
    s.commit();
  }
  Session s = session();
  const std::string text = read_text(export_dorvas_timetable(s, dir_.path() / "doc", project));
  // Nothing in this project contains a colon or a comma followed by a blank, so finding one would
  // mean that the document was printed with spaces between its parts.
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  EXPECT_NE(text.find("Ének-zene ő"), std::string::npos);  // non-ASCII as it is
  // ordered_json keeps members as they stand in the file. Plain nlohmann::json sorts them by name,
  // which would hide the order being checked.
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
  std::vector<std::string> members, lists;
  for (const auto& [key, value] : document.items()) members.push_back(key);
  for (const auto& [key, value] : document["data"].items()) lists.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"format", "schema_version", "exported_at", "workspace", "data"}));
  EXPECT_EQ(lists, (std::vector<std::string>{"master_data", "schedule_targets", "target_memberships",
                                             "class_links", "parallel_blocks", "parallel_block_items",
                                             "assignments", "lesson_cards", "placements"}));
  // The settings appear under their short names, without the project prefix that
  // workspace_setting_key adds. The global validity end stored above is not among them.
  EXPECT_EQ(document["workspace"].dump(),
            R"({"name":"Ünnepi órarend","school_year":"2026/2027","source_version":null,)"
            R"("settings":{"timetable_first_period":"0","timetable_last_period":""}})");
  const std::string master = document["data"]["master_data"][0].dump();
  // The id is not known in advance, so the record is checked in two parts: that it begins with an
  // id, and that the remaining members follow as one piece up to the closing brace.
  EXPECT_TRUE(master.starts_with("{\"id\":")) << master;
  EXPECT_NE(master.find(R"("item_type":"subject","name":"Ének-zene ő","school_year":null,"external_id":null,)"
                        R"("category":null,"active":true,"raw_data_json":"{}"})"),
            std::string::npos)
      << master;
  const std::string stamp = document["exported_at"];
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  // Date, T, time and offset come to 10 + 1 + 8 + 6 = 25 characters; a point and six digits of
  // microseconds make it 32.
  EXPECT_TRUE(stamp.size() == 25 || stamp.size() == 32) << stamp;  // microseconds only when not zero
  EXPECT_EQ(stamp[10], 'T');
}

TEST_F(ArchiveProjectTest, AFixtureProjectComesBackInAnotherSchoolYearWithNewIds) {
  testing::TimetableFixture school;
  {
    Session s = session();
    // The fixture project supplies cards, lessons, targets and links, so the comparisons below
    // have rows to work on. The period range is set as well because it should travel with the
    // archive.
    school = testing::build_timetable_fixture(s, year_, "Minta órarend", testing::SMALL_SCHOOL);
    write_setting(s, workspace_setting_key(school.project_id, "timetable_first_period"), "0");
    write_setting(s, workspace_setting_key(school.project_id, "timetable_last_period"), "8");
    s.commit();
  }
  // Declared outside the block so that the path outlives the exporting session.
  std::filesystem::path path;
  {
    Session s = session();
    path = export_dorvas_timetable(s, dir_.path() / "minta", school.project_id);
  }
  {
    Session s = db_.session(other_year_);
    // The target's validity range has to be stored before the import, because the imported lessons
    // take it over in place of their archived dates.
    write_setting(s, workspace_setting_key(target_, "timetable_default_validity_start"), "2027.09.01");
    write_setting(s, workspace_setting_key(target_, "timetable_default_validity_end"), "2028.06.16");
    s.commit();
  }
  ASSERT_EQ(import_error(path), "imported");

  // The same cards, targets and lessons, compared without ids.
  const std::string cards =
      "SELECT c.teacher_name, c.subject_name, COALESCE(c.class_name, ''), COALESCE(c.group_name, ''), "
      "c.weekly_hours, c.weekly_weight, c.default_week_type, c.frequency, c.week_assignment, c.is_locked, "
      "c.source_type, COALESCE(t.kreta_name, ''), COALESCE(s.name, ''), c.is_placed FROM "
      "timetable_lesson_cards c LEFT JOIN schedule_targets t ON t.id = c.schedule_target_id LEFT JOIN "
      "kreta_master_data s ON s.id = c.subject_id WHERE c.workspace_id = ? ORDER BY 1, 2, 3, 4, 5, 6, 7, 8, "
      "9, "
      "10, 11, 12, 13, 14";
  // Parent class and master row are joined and shown by name, since ids differ between the
  // projects. A reference restored to the wrong row would appear here as a different name.
  const std::string targets =
      "SELECT t.target_type, t.name, t.kreta_name, t.is_technical, t.is_active, COALESCE(p.kreta_name, ''), "
      "COALESCE(m.name, '') FROM schedule_targets t LEFT JOIN schedule_targets p ON p.id = t.parent_class_id "
      "LEFT JOIN kreta_master_data m ON m.id = t.source_id WHERE t.workspace_id = ? ORDER BY 1, 2, 3, 4, 5, "
      "6, 7";
  const std::string lessons =
      "SELECT p.day, p.period, p.week_type, COALESCE(p.room_name, ''), c.subject_name, c.teacher_name, "
      "COALESCE(t.kreta_name, '') FROM timetable_placements p JOIN timetable_lesson_cards c ON c.id = "
      "p.lesson_card_id LEFT JOIN schedule_targets t ON t.id = p.schedule_target_id WHERE p.workspace_id = ? "
      "ORDER BY 1, 2, 3, 4, 5, 6, 7";
  const std::string links =
      "SELECT g.kreta_name, c.kreta_name, l.relation_type, l.is_primary, l.is_confirmed FROM "
      "schedule_target_class_links l JOIN schedule_targets g ON g.id = l.schedule_target_id JOIN "
      "schedule_targets c ON c.id = l.class_target_id WHERE l.workspace_id = ? ORDER BY 1, 2";
  // The statements for cards, targets and lessons sort by all the columns they select, so rows can
  // tie only when they are equal and the order never depends on ids. Links are sorted by the names
  // of group and class.
  for (const std::string& sql : {cards, targets, lessons, links}) {
    const auto before = values(sql, {school.project_id});
    // Two empty results would be equal and prove nothing, so the source project must have rows for
    // each statement.
    ASSERT_FALSE(before.empty()) << sql;
    EXPECT_EQ(values(sql, {target_}), before) << sql;
  }
  // New ids in the target year, the target's validity range, and the period range restored.
  EXPECT_EQ(values("SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ? AND "
                   "(school_year_workspace_id IS NOT ? OR id IN (SELECT id FROM timetable_lesson_cards WHERE "
                   "workspace_id = ?))",
                   {target_, other_year_, school.project_id}),
            (std::vector<std::vector<Value>>{{n(0)}}));
  EXPECT_EQ(
      values("SELECT DISTINCT validity_start, validity_end FROM timetable_placements WHERE workspace_id = ?",
             {target_}),
      (std::vector<std::vector<Value>>{{t("2027.09.01"), t("2028.06.16")}}));
  // These two settings come from the archive, while the validity dates above are the target
  // project's own.
  EXPECT_EQ(committed_setting(workspace_setting_key(target_, "timetable_first_period")), "0");
  EXPECT_EQ(committed_setting(workspace_setting_key(target_, "timetable_last_period")), "8");
  EXPECT_EQ(values("SELECT source_version FROM timetable_workspaces WHERE id = ?", {target_}),
            (std::vector<std::vector<Value>>{{t("dorvas-1")}}));
  // Master rows take the target's school-year text; year-wide teachers stay behind, their cards keep the
  // name.
  EXPECT_EQ(values("SELECT DISTINCT school_year FROM kreta_master_data WHERE workspace_id = ?", {target_}),
            (std::vector<std::vector<Value>>{{t("2027/2028 tanév")}}));
  EXPECT_EQ(
      values("SELECT COUNT(*) FROM timetable_lesson_cards c WHERE c.workspace_id = ? AND c.teacher_id IS "
             "NULL AND c.teacher_name <> ''",
             {target_}),
      values("SELECT COUNT(*) FROM timetable_lesson_cards c JOIN kreta_master_data m ON m.id = c.teacher_id "
             "WHERE c.workspace_id = ? AND m.workspace_id IS NULL",
             {school.project_id}));
  // Memberships keep their education ids; the target year has no students, so none has a student.
  EXPECT_EQ(values("SELECT COUNT(*), COUNT(student_id), COUNT(education_id) FROM target_memberships WHERE "
                   "workspace_id = ?",
                   {target_}),
            values("SELECT COUNT(*), 0, COUNT(education_id) FROM target_memberships WHERE workspace_id = ?",
                   {school.project_id}));
  // Both counts of a finished import are numbers of cards, not of placements.
  EXPECT_EQ(values("SELECT status, row_count, imported_count, export_type FROM import_batches WHERE "
                   "workspace_id = ?",
                   {target_}),
            (std::vector<std::vector<Value>>{
                {t("Importálva"), n(static_cast<std::int64_t>(school.card_ids.size())),
                 n(static_cast<std::int64_t>(school.card_ids.size())), t("existing_timetable")}}));
}

TEST_F(ArchiveProjectTest, DefaultsReferencesAndAnUnplacedCardFollowTheReadingRules) {
  {
    Session seed = db_.session(other_year_);
    // The id belongs to the first membership in small_archive(). Student and membership are
    // matched by this education id within the target year.
    seed.insert(require_table("students"), {{"education_id", "72345678901"}, {"full_name", "Tanuló Tamás"}});
    seed.commit();
  }
  ASSERT_EQ(import_error(archive(small_archive())), "imported");
  // What the file cannot back up becomes null: source 999 and parent class 77 are not in it. An
  // empty or absent kreta_name takes the target's name, and 9.A angol finds its parent again under
  // the new id.
  EXPECT_EQ(values("SELECT t.name, t.kreta_name, t.source_id IS NULL, COALESCE(p.name, '-') FROM "
                   "schedule_targets t LEFT JOIN schedule_targets p ON p.id = t.parent_class_id WHERE "
                   "t.workspace_id = ? ORDER BY t.id",
                   {target_}),
            (std::vector<std::vector<Value>>{{t("9.A"), t("9.A"), n(1), t("-")},
                                             {t("9.A angol"), t("9.A angol"), n(1), t("9.A")},
                                             {t("Szakkör"), t("Szakkör"), n(1), t("-")}}));
  // Card 20 shows the defaults: index 0 becomes 1, a null length becomes 1.0 and a null lock
  // becomes unlocked. Its teacher is in the file and is found. Card 21 names teacher 1234, who is
  // not, so it keeps the name without an id; it has no placement and counts as unplaced.
  EXPECT_EQ(
      values("SELECT c.subject_name, c.card_index, c.lesson_length, c.is_locked, c.is_placed, "
             "c.teacher_id IS NULL, c.source_type, c.default_week_type, COUNT(p.id) FROM "
             "timetable_lesson_cards c LEFT JOIN timetable_placements p ON p.lesson_card_id = c.id WHERE "
             "c.workspace_id = ? GROUP BY c.id ORDER BY c.id",
             {target_}),
      (std::vector<std::vector<Value>>{
          {t("Angol"), n(1), Value(1.0), n(0), n(1), n(0), t("dorvas_timetable"), t("Minden héten"), n(1)},
          {t("Matematika"), n(1), Value(1.0), n(1), n(0), n(1), t("dorvas_timetable"), t("Minden héten"),
           n(0)}}));
  // Only one link has both ends in the file; one membership names an archived target, and its student is
  // found.
  EXPECT_EQ(values("SELECT COUNT(*) FROM schedule_target_class_links WHERE workspace_id = ?", {target_}),
            (std::vector<std::vector<Value>>{{n(1)}}));
  // The membership of target 99 is missing from the result, because the file has no such target.
  EXPECT_EQ(
      values(
          "SELECT m.education_id, s.full_name, m.source_type FROM target_memberships m LEFT JOIN students s "
          "ON s.id = m.student_id WHERE m.workspace_id = ?",
          {target_}),
      (std::vector<std::vector<Value>>{{t("72345678901"), t("Tanuló Tamás"), t("dorvas_timetable")}}));
  // The period range comes back as text; the archived validity start does not.
  EXPECT_EQ(committed_setting(workspace_setting_key(target_, "timetable_last_period")), "7");
  EXPECT_EQ(committed_setting(workspace_setting_key(target_, "timetable_default_validity_start")),
            std::nullopt);
  // The target project has no range of its own, so the lesson gets one within its school year
  // 2027/2028. The archived dates 2025.09.01 and 2026.06.19 are not kept.
  EXPECT_EQ(values("SELECT validity_start, validity_end FROM timetable_placements WHERE workspace_id = ?",
                   {target_}),
            (std::vector<std::vector<Value>>{{t("2027.09.01"), t("2028.06.18")}}));
}

// Texts as long as a workbook cell holds (what the KRÉTA and TTF imports take) are saved and read back;
// one longer, which only a hand-made value could be, is refused by the export naming its record, and no
// file is written.
TEST_F(ArchiveProjectTest, TheLongestTextsAnotherRoadTakesComeBackAndLongerOnesAreNotSaved) {
  // As long as one text may be: 32,767 characters in 65,534 bytes. A limit counted in bytes would
  // refuse it.
  std::string longest;
  for (int i = 0; i < 32767; ++i) longest += "ő";
  testing::TimetableFixture school;
  std::int64_t card = 0;
  {
    Session s = session();
    school = testing::build_timetable_fixture(s, year_, "Minta órarend", testing::SMALL_SCHOOL);
    card = school.card_ids.front();
    // Written straight to the tables, because the point is what the export makes of such values
    // and not whether a form would accept them.
    s.execute_unscoped_sql("UPDATE timetable_lesson_cards SET teacher_name = ?, note = ? WHERE id = ?",
                           {Value(longest), Value(longest), Value(card)});
    // The source data holds the long text twice, 65,543 characters with its JSON around it. That
    // is beyond the limit for ordinary texts but well within the 1,000,000 characters allowed for
    // a source row.
    s.execute_unscoped_sql("UPDATE schedule_targets SET name = ?, raw_data_json = ? WHERE id = ?",
                           {Value(longest), Value("{\"x\": \"" + longest + longest + "\"}"),
                            Value(school.group_target_ids.front())});
    s.commit();
  }
  std::filesystem::path path;
  {
    Session s = session();
    path = export_dorvas_timetable(s, dir_.path() / "hosszu", school.project_id);
  }
  ASSERT_EQ(import_error(path), "imported");
  // Counts the card and the target that hold the long texts in a project. The numbered parameters
  // ?1 and ?2 let two values serve all the places where they are used.
  const auto long_texts = [&](std::int64_t project) {
    return values(
        "SELECT (SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ?1 AND teacher_name = ?2 "
        "AND "
        "note = ?2), (SELECT COUNT(*) FROM schedule_targets WHERE workspace_id = ?1 AND name = ?2 AND "
        "length(raw_data_json) > 65534)",
        {Value(project), Value(longest)});
  };
  EXPECT_EQ(long_texts(target_), (std::vector<std::vector<Value>>{{n(1), n(1)}}));
  // The same counts in the source project show that the texts matched there too and that the
  // export changed none of them.
  EXPECT_EQ(long_texts(target_), long_texts(school.project_id));

  {
    Session s = session();
    // One character more than the limit, in the same card, so the refusal has to name this card's
    // id and its note field.
    s.execute_unscoped_sql("UPDATE timetable_lesson_cards SET note = ? WHERE id = ?",
                           {Value(longest + "a"), Value(card)});
    s.commit();
  }
  Session s = session();
  // Keeps this value if the export throws nothing, and the comparison below then shows it.
  std::string refusal = "saved";
  try {
    export_dorvas_timetable(s, dir_.path() / "hosszabb", school.project_id);
  } catch (const TimetableError& e) {
    refusal = e.what();
  }
  EXPECT_EQ(refusal, "Az órarend nem menthető DORVAS órarendfájlba: az órakártya (azonosító " +
                         std::to_string(card) +
                         ") note mezője hosszabb 32767 karakternél; egy szöveg legfeljebb ennyi lehet.");
  // The name is given with its ending, as the export would have written it.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "hosszabb.dorvas-orarend"));
}

TEST_F(ArchiveProjectTest, AFailingImportChangesNothing) {
  // Content of the target project that a failed import must keep.
  {
    Session s = db_.session(other_year_);
    // The target gets content first, so that a failed import has something it could lose or mix
    // with its own rows.
    testing::fill_timetable_project(s, other_year_, target_, testing::SMALL_SCHOOL);
    s.commit();
  }
  const auto before = snapshot();
  // The refusals differ in kind. Sunday is readable but not a valid slot, so the projection turns
  // it down. The card without an id and the text in place of a list are damage to the file itself.
  json bad_day = small_archive();
  bad_day["data"]["placements"][0]["day"] = "Vasárnap";
  json no_card_id = small_archive();
  no_card_id["data"]["lesson_cards"][1].erase("id");
  json damaged_last = small_archive();
  // Placements are the last list in an exported document, so all lists before it are good when
  // this damage is met.
  damaged_last["data"]["placements"] = "none";
  const std::vector<std::pair<json, std::string>> cases = {
      {bad_day, "A DORVAS órarend cél-tanévi projekciója sikertelen: Angol: Érvénytelen nap vagy óraszám."},
      {no_card_id, "Sérült DORVAS órarendfájl: lesson_cards."},
      {damaged_last, "Sérült DORVAS órarendfájl: placements."},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(import_error(archive(document)), expected);
    // Compared after every case, so a change is reported with the case that made it.
    EXPECT_EQ(snapshot(), before) << expected;
  }
}

TEST_F(ArchiveProjectTest, ACraftedFileIsRefusedQuicklyInLittleMemoryAndChangesNothing) {
  {
    Session s = db_.session(other_year_);
    testing::fill_timetable_project(s, other_year_, target_, testing::SMALL_SCHOOL);
    s.commit();
  }
  const auto before = snapshot();
  // The oversized files still fit into the 32 MiB limit: a million records of at most 15 bytes,
  // for example, come to less than half of it. They are refused for their content and not for
  // their size. The nested name is 60,000 levels deep, so it must be turned down without recursing
  // through it.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"too many cards", with_records("lesson_cards", 100000),
       "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 órakártya lehet benne."},
      {"too many placements", with_records("placements", 1000000),
       "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 elhelyezés lehet benne."},
      {"a too long text",
       with_change([](json& d) { d["data"]["lesson_cards"][0]["note"] = std::string(5000000, 'x'); }),
       "A DORVAS órarendfájl túl hosszú szöveget tartalmaz: egy szöveg legfeljebb 32 767 karakter lehet."},
      {"a name nested 60,000 levels deep", with_deep_target_name(60000),
       "A DORVAS órarendfájl túl mélyen egymásba ágyazott adatot tartalmaz: legfeljebb 64 szint "
       "megengedett."},
  };
  for (const auto& [name, text, expected] : cases) {
    const std::filesystem::path path = dir_.path() / "crafted.dorvas-orarend";
    write_text(path, text);
    std::string refusal;
    // The refusal is assigned inside the measured call, so the cost covers opening a session,
    // reading the file and refusing it. Building and writing the file happen before and are not
    // counted.
    const ArchiveReadCost cost = cost_of([&] { refusal = import_error(path); });
    EXPECT_EQ(refusal, expected) << name;
    EXPECT_LT(cost.time, std::chrono::seconds(2)) << name;
    // The peak of this process is compared with its size just before the call, so the text held by
    // the table does not count as growth.
    EXPECT_LT(cost.grown_mib, 256) << name;
    EXPECT_EQ(snapshot(), before) << name;
  }
}

// small_archive() with `per_slot` more lessons of Kiss Anna and class 9.A in each of the first `slots` slots
// of the week from Tuesday on (five periods a day), each a card of its own.
json crowded_archive(std::size_t per_slot, std::size_t slots) {
  // Starts with Tuesday because small_archive() has its own lesson on Monday; Monday is filled
  // last. The list covers 40 slots, which is the most that may be asked for: a higher slot number
  // would read past its end.
  static const std::vector<std::string> kDays = {"Kedd", "Szerda", "Csütörtök", "Péntek", "Hétfő"};
  json document = small_archive();
  json& cards = document["data"]["lesson_cards"];
  json& placements = document["data"]["placements"];
  // Ids from 1000 on stay clear of those already in the archive. Card and placement share a
  // number, which is no clash because they are in different lists.
  std::int64_t id = 1000;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    for (std::size_t i = 0; i < per_slot; ++i, ++id) {
      cards.push_back({{"id", id},
                       {"schedule_target_id", 10},
                       {"teacher_name", "Kiss Anna"},
                       {"subject_name", "Matematika"},
                       {"class_name", "9.A"},
                       {"weekly_hours", 1},
                       {"weekly_weight", 1}});
      // slot / 8 gives the day and slot % 8 + 1 the period: slot 0 is Tuesday's first period, slot
      // 9 Wednesday's second and slot 33 Monday's second, where the archive already has a lesson
      // of Kiss Anna.
      placements.push_back({{"id", id},
                            {"lesson_card_id", id},
                            {"schedule_target_id", 10},
                            {"day", kDays[slot / 8]},
                            {"period", static_cast<std::int64_t>(slot % 8) + 1}});
    }
  }
  return document;
}

// Files no school has or the forms would not take: each is refused with what is wrong and where, at once,
// and the project keeps what it held.
TEST_F(ArchiveProjectTest, AFileBeyondWhatTheFormsAndASchoolAllowIsRefusedNamingTheRecord) {
  {
    Session s = db_.session(other_year_);
    testing::fill_timetable_project(s, other_year_, target_, testing::SMALL_SCHOOL);
    s.commit();
  }
  const auto before = snapshot();
  // Returns a changed copy as a JSON value, since the cases below are written to a file by
  // archive() and not by the table.
  const auto changed = [](auto change) {
    json document = small_archive();
    change(document);
    return document;
  };
  const std::string hours_message = "Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5.";
  // The end of the message is the same for teachers and classes; the cases differ in slot, name
  // and number. The limit is 20, so 21 is the first number refused.
  const std::string crowded_tail =
      " órája van. Egy idősávban egy tanárnak, osztálynak, csoportnak vagy teremnek legfeljebb 20 órája "
      "lehet; ennyi óra egy iskola órarendjében sem fordul elő.";
  // Weekly hours must be a whole or half number from a sensible range: -4, 1e308, a word and 1.25
  // get the message on the form of the number, while 200 is well formed but over the upper limit
  // of 168.5 and gets one of its own. The message names the kind of record and its id in the file,
  // so a user can find it.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"21 lessons of one teacher in a slot", crowded_archive(21, 1),
       "Túl zsúfolt órarend: Kedd 1. órájában a(z) Kiss Anna tanárnak 21" + crowded_tail},
      // The file's own lesson of Monday's second period comes first, and makes that slot's 101.
      {"4,000 lessons in 40 slots", crowded_archive(100, 40),
       "Túl zsúfolt órarend: Hétfő 2. órájában a(z) Kiss Anna tanárnak 101" + crowded_tail},
      {"21 lessons of one class in a slot, each of its own teacher",
       [] {
         json document = crowded_archive(21, 1);
         // Makes each card's teacher unique, such as T1000 and T1001. No teacher then has more
         // than one lesson in the slot, and the class is what exceeds the limit.
         for (json& card : document["data"]["lesson_cards"]) card["teacher_name"] = "T" + card["id"].dump();
         return document;
       }(),
       "Túl zsúfolt órarend: Kedd 1. órájában a(z) 9.A osztálynak vagy csoportnak 21" + crowded_tail},
      {"negative weekly hours", changed([](json& d) { d["data"]["lesson_cards"][0]["weekly_hours"] = -4; }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: az órakártya (azonosító 20), heti óraszám: " +
           hours_message},
      {"weekly hours of 1e308",
       changed([](json& d) { d["data"]["lesson_cards"][1]["weekly_hours"] = 1e308; }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: az órakártya (azonosító 21), heti óraszám: " +
           hours_message},
      {"weekly hours as a word",
       changed([](json& d) { d["data"]["lesson_cards"][0]["weekly_hours"] = "sok"; }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: az órakártya (azonosító 20), heti óraszám: " +
           hours_message},
      {"more weekly hours than a week holds",
       changed([](json& d) { d["data"]["lesson_cards"][0]["weekly_hours"] = 200; }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: az órakártya (azonosító 20), heti óraszám: A heti "
       "óraszám legfeljebb 168,5 lehet."},
      {"an assignment of a quarter hour", changed([](json& d) {
         d["data"]["assignments"] =
             json::array({{{"id", 40}, {"teacher_name", "Kiss Anna"}, {"weekly_hours", 1.25}}});
       }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: a tantárgyfelosztási sor (azonosító 40), heti "
       "óraszám: " +
           hours_message},
      {"a placement of a card the file does not hold", changed([](json& d) {
         // Card 999 is nowhere in the file. The good placement 30 stays, so one bad reference is
         // enough to refuse everything.
         d["data"]["placements"].push_back(
             {{"id", 31}, {"lesson_card_id", 999}, {"day", "Kedd"}, {"period", 1}});
       }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: az elhelyezés (azonosító 31) a fájlban nem szereplő "
       "órakártyára hivatkozik (azonosító 999)."},
      {"a placement of no card", changed([](json& d) {
         // There is no lesson_card_id at all here, and the message says "nincs" where the id would
         // stand.
         d["data"]["placements"].push_back({{"id", 32}, {"day", "Kedd"}, {"period", 1}});
       }),
       "A DORVAS órarendfájl hibás adatot tartalmaz: az elhelyezés (azonosító 32) a fájlban nem szereplő "
       "órakártyára hivatkozik (azonosító nincs)."},
      {"no card placed", changed([](json& d) { d["data"]["placements"] = json::array(); }),
       "A DORVAS órarend cél-tanévi projekciója sikertelen: Angol: Nincs elhelyezés.; Matematika: Nincs "
       "elhelyezés."},
  };
  // The last case differs from small_archive() only in having no placement. One unplaced card
  // beside a placed one is accepted there, but with nothing placed the import fails and names both
  // cards.
  for (const auto& [name, document, expected] : cases) {
    const std::filesystem::path path = archive(document);
    std::string refusal;
    // The time bound matters most for the crowded file with 4,000 lessons: comparing lessons pair
    // by pair grows with the square of their number in a slot, so the count has to be refused
    // before that.
    const ArchiveReadCost cost = cost_of([&] { refusal = import_error(path); });
    EXPECT_EQ(refusal, expected) << name;
    EXPECT_LT(cost.time, std::chrono::seconds(2)) << name;
    EXPECT_LT(cost.grown_mib, 256) << name;
    EXPECT_EQ(snapshot(), before) << name;
  }
}

// As many lessons in a slot as the bound lets through come back, with a row for each colliding pair.
TEST_F(ArchiveProjectTest, ASlotAtTheBoundComesBackWithItsCollisions) {
  // Two slots of 20 lessons are the largest number per slot that is let through. The archive's own
  // lesson on Monday is alone in its slot and adds no collision.
  ASSERT_EQ(import_error(archive(crowded_archive(20, 2))), "imported");
  {
    Session s = db_.session(other_year_);
    regenerate_timetable_conflicts(s, target_);
  }
  // Per slot 20 lessons, 190 pairs, two rows each, for the teacher and the class (no room).
  EXPECT_EQ(
      values("SELECT conflict_type, COUNT(*) FROM timetable_conflicts WHERE workspace_id = ? AND "
             "conflict_type LIKE '%collision' GROUP BY conflict_type ORDER BY conflict_type",
             {target_}),
      (std::vector<std::vector<Value>>{{t("target_collision"), n(760)}, {t("teacher_collision"), n(760)}}));
}

// A one-hour card the file places in two slots stands in the week twice: one row says so.
TEST_F(ArchiveProjectTest, ACardPlacedTwiceIsADuplicatePlacement) {
  // Card 20 has one weekly hour. The second placement takes a new id and another period, so it is
  // a real second lesson and not a repeat of the first.
  json document = small_archive();
  json twice = document["data"]["placements"][0];
  twice["id"] = 33;
  twice["period"] = 3;
  document["data"]["placements"].push_back(twice);
  ASSERT_EQ(import_error(archive(document)), "imported");
  {
    Session s = db_.session(other_year_);
    regenerate_timetable_conflicts(s, target_);
  }
  // There is one row, and it hangs on the later placement, in period 3. The earlier one in period
  // 2 is not reported.
  EXPECT_EQ(
      values("SELECT c.conflict_type, c.severity, c.title, c.description, k.subject_name, p.period FROM "
             "timetable_conflicts c JOIN timetable_lesson_cards k ON k.id = c.lesson_card_id JOIN "
             "timetable_placements p ON p.id = c.placement_id WHERE c.workspace_id = ? AND "
             "c.conflict_type = 'duplicate_placement'",
             {target_}),
      (std::vector<std::vector<Value>>{// The names as the project spells them, the file's first spellings.
                                       {t("duplicate_placement"), t("Kritikus"), t("Dupla elhelyezés"),
                                        t("Az órakártya többször van elhelyezve, mint ahány órát jelöl:  "
                                          "Kiss Anna  - ANGOL (9.A angol), 2 "
                                          "elhelyezés."),
                                        t("ANGOL"), n(3)}}));
}

TEST_F(ArchiveProjectTest, APlacementTheFileRepeatsComesBackOnce) {
  json document = small_archive();
  json& placements = document["data"]["placements"];
  // The repeat has the same card, day and period as placement 30 and differs in id and start date
  // alone. It is added twice, so the file holds the lesson three times.
  json repeat = placements[0];
  repeat["id"] = 32;
  repeat["validity_start"] = "2025.10.01";  // the project's own range replaces it anyway
  placements.push_back(repeat);
  placements.push_back(repeat);
  // The same card in another period is a different lesson, so it must survive while the repeats
  // are dropped.
  json later = placements[0];
  later["id"] = 33;
  later["period"] = 3;
  placements.push_back(later);
  ASSERT_EQ(import_error(archive(document)), "imported");
  {
    Session s = db_.session(other_year_);
    regenerate_timetable_conflicts(s, target_);
  }
  // Of four placements in the file two remain, one for each period.
  EXPECT_EQ(values("SELECT p.day, p.period, COALESCE(p.room_name, '') FROM timetable_placements p WHERE "
                   "p.workspace_id = ? ORDER BY p.period",
                   {target_}),
            (std::vector<std::vector<Value>>{{t("Hétfő"), n(2), t("")}, {t("Hétfő"), n(3), t("")}}));
  // Repeats kept as rows of their own would collide with each other in Monday's second period;
  // there must be no such row.
  EXPECT_EQ(values("SELECT COUNT(*) FROM timetable_conflicts WHERE workspace_id = ? AND conflict_type LIKE "
                   "'%collision%'",
                   {target_}),
            (std::vector<std::vector<Value>>{{n(0)}}));
}

TEST_F(ArchiveProjectTest, AnUnsettledGroupRestoresOnlyWithTheUsersAnswer) {
  json document = small_archive();
  // Group 11 still names class 10 as its parent_class_id, yet it now counts as unsettled: the
  // parent alone does not replace a link. Szakkör stays settled through its source data, so the
  // count is 1.
  document["data"]["class_links"] = json::array();  // 9.A angol has no class now
  const auto path = archive(document);
  EXPECT_EQ(inspect_dorvas_timetable(path).unresolved_count, 1);
  EXPECT_EQ(
      import_error(path),
      "A DORVAS órarend cél-tanévi projekciója sikertelen: Angol: A csoport osztálykapcsolata még nincs "
      "feloldva.");

  // An answer is either a list of classes, by their ids in the file, or the statement that the
  // group has none. The first gives one confirmed link to 9.A, the second no link at all.
  const std::vector<std::pair<GroupClassResolution, std::vector<std::vector<Value>>>> answers = {
      {{{10}, false}, {{t("9.A"), n(1)}}},
      {{{}, true}, {}},
  };
  for (const auto& [answer, expected_links] : answers) {
    // Both rounds import into the same project, and the second must find neither the link nor the
    // card of the first, so an import replaces what was there. The answer for archive_999 matches
    // no group and does no harm.
    ASSERT_EQ(import_error(path, {{"archive_11", answer}, {"archive_999", {{}, true}}}), "imported");
    EXPECT_EQ(
        values("SELECT c.kreta_name, l.is_confirmed FROM schedule_target_class_links l JOIN schedule_targets "
               "c ON c.id = l.class_target_id WHERE l.workspace_id = ?",
               {target_}),
        expected_links);
    // The lesson is placed under either answer: saying that a group has no class settles it as
    // well as naming one.
    EXPECT_EQ(values("SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ? AND is_placed = 1",
                     {target_}),
              (std::vector<std::vector<Value>>{{n(1)}}));
  }
}

// A target edit and a removed link live in the target's payload, which the archive carries: both hold in
// the project the archive is read into, through that project's own synchronisations.
TEST_F(ArchiveProjectTest, AHandSetTargetAndARemovedLinkComeBackThroughAnArchive) {
  std::filesystem::path path;
  {
    Session s = session();
    const std::int64_t source = create_workspace(s, "Kézi beállítások", "manual_empty").id;
    for (const auto& [type, name] : std::vector<std::pair<std::string, std::string>>{
             {"class", "9.A"}, {"class", "9.B"}, {"group", "9.A angol"}, {"group", "9.A/B angol"}})
      s.insert(require_table("kreta_master_data"), {{"workspace_id", source},
                                                    {"item_type", type},
                                                    {"name", name},
                                                    {"raw_data_json", std::string("{}")}});
    s.commit();
    // Builds the targets and their class links from the names of the master rows. This has to come
    // first, because the hand edits below work on those targets.
    migrate_legacy_timetable_targets(s, Commit::yes, source);
    const auto id_of = [&](const std::string& name) {
      // Looks up a target of the source project by name in committed data. at(0) throws if there
      // is none, so a missing target stops the test here.
      return std::get<std::int64_t>(
          db_.committed("SELECT id FROM schedule_targets WHERE workspace_id = ? AND kreta_name = ?",
                        {source, name})
              .at(0)
              .at(0));
    };
    // Gives 9.A angol the parent 9.B and the category szakkor, both of which differ from what its
    // name suggests. A later synchronisation that went by the name would put them back.
    update_schedule_target(s, id_of("9.A angol"), id_of("9.B"), "szakkor", false, true, source);
    // The name 9.A/B angol stands for both classes, so a link to 9.B exists and is looked up for
    // removal. Its link to 9.A is left alone.
    const auto link = db_.committed(
        "SELECT id FROM schedule_target_class_links WHERE schedule_target_id = ? AND class_target_id = ?",
        {id_of("9.A/B angol"), id_of("9.B")});
    ASSERT_EQ(link.size(), 1u);
    ASSERT_TRUE(remove_class_link(s, std::get<std::int64_t>(link[0].at(0)), source));
    path = export_dorvas_timetable(s, dir_.path() / "kezi", source);
  }
  ASSERT_EQ(import_error(path), "imported");
  // The synchronisation runs twice, since what the first run leaves alone could still be undone by
  // the next. The edits have to hold after both.
  for (int load = 0; load < 2; ++load) {
    Session s = db_.session(other_year_);
    migrate_legacy_timetable_targets(s, Commit::yes, target_);
  }
  EXPECT_EQ(
      values("SELECT t.kreta_name, t.target_category, COALESCE(p.kreta_name, '') FROM schedule_targets t "
             "LEFT JOIN schedule_targets p ON p.id = t.parent_class_id WHERE t.workspace_id = ? AND "
             "t.target_type <> 'class' ORDER BY 1",
             {target_}),
      (std::vector<std::vector<Value>>{{t("9.A angol"), t("szakkor"), t("9.B")},
                                       {t("9.A/B angol"), t("idegen_nyelv_bontas"), t("9.A")}}));
  // 9.A angol is linked with its old and its new parent class. 9.A/B angol has no link to 9.B, so
  // the removed one has not come back.
  EXPECT_EQ(
      values("SELECT g.kreta_name, c.kreta_name FROM schedule_target_class_links l JOIN schedule_targets "
             "g ON g.id = l.schedule_target_id JOIN schedule_targets c ON c.id = l.class_target_id WHERE "
             "l.workspace_id = ? AND g.target_type <> 'class' ORDER BY 1, 2",
             {target_}),
      (std::vector<std::vector<Value>>{
          {t("9.A angol"), t("9.A")}, {t("9.A angol"), t("9.B")}, {t("9.A/B angol"), t("9.A")}}));
}

TEST_F(ArchiveProjectTest, TheReviewOfAnArchiveRecordsAWaitingBatchAndTheImportFinishesIt) {
  const auto path = archive(small_archive());
  Session s = db_.session(other_year_);
  const ExistingTimetableReview review =
      existing_timetable_import_review(s, path, target_, std::nullopt, true);
  // The review leaves its batch in this session. The commit makes it visible to the importing
  // session and to values().
  s.commit();
  EXPECT_TRUE(review.archive_source);
  EXPECT_TRUE(review.can_commit);
  // The review counts placements, of which the file has one; the finished batch below counts its
  // two cards.
  EXPECT_EQ(review.row_count, 1);
  EXPECT_EQ(review.mappings.size(), 3u);
  EXPECT_EQ(review.review_counts, (ExistingTimetableReviewCounts{3, 0, 0, 0}));
  // ASSERT ends the test here if there is no batch, because the following lines dereference it.
  ASSERT_TRUE(review.batch);
  EXPECT_EQ(values("SELECT status, row_count FROM import_batches WHERE id = ?", {review.batch->id}),
            (std::vector<std::vector<Value>>{{t("Ellenőrzendő"), n(1)}}));
  Session importer = db_.session(other_year_);
  // Handing over the id of the waiting batch makes the import complete that one and not record a
  // new one.
  const ImportBatch batch =
      import_dorvas_timetable(importer, path, target_, Commit::yes, {}, review.batch->id);
  EXPECT_EQ(batch.id, review.batch->id);
  // There is no WHERE in this query, so a second batch would show up as an extra row and fail the
  // comparison.
  EXPECT_EQ(values("SELECT status, row_count, imported_count FROM import_batches"),
            (std::vector<std::vector<Value>>{{t("Importálva"), n(2), n(2)}}));
}

}  // namespace
}  // namespace dorvas
