/*
 * Turns the registry's field mappings into form cells with a value, a status and a position.
 * resolved_kirstat_pdf_fields computes the counts once through _calculated_values, then joins each
 * mapping with its table's geometry, the count behind its value_key and the texts of
 * kirstat_value_keys. That key has to be spelt alike in the registry, the calculation and the text
 * list. The small helpers read loosely typed cells and JSON members with a default in place of an
 * error, whereas a mapping that names an unknown table, row or column stops the whole call.
 */
#include "app/statistics/kirstat_pdf_fields.h"

#include <algorithm>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/settings.h"
#include "app/importers/source_queries.h"
#include "app/services/people/person_columns.h"
#include "app/services/timetable/targets/target_counts.h"

namespace dorvas {
namespace {

using json = nlohmann::ordered_json;

// This and kManualFilling are compared with a field's final status to decide can_stamp, so the
// spelling must equal the label that reaches the field; another spelling would let such a cell be
// stamped.
constexpr std::string_view kMissingSource = "Adatforrás hiányzik";
constexpr std::string_view kManualFilling = "Kézi kitöltés szükséges";
// A mapping with this row_id has no fixed row; its row follows from the institution type setting.
constexpr std::string_view kInstitutionTypeRow = "institution_type";
constexpr std::string_view kDefaultRow = "s02";

// Words of a job's key form that mark a pedagogue-like employee.
constexpr std::string_view kPedagogueWords[] = {"pedagog", "tanar",        "tanito",
                                                "oktato",  "gyogypedagog", "ovodapedagog"};
// Key forms of a female gender (besides those beginning with "no_").
constexpr std::string_view kFemaleGenders[] = {"no", "noi", "lany", "leany", "female"};
// Target types counted as classes or groups.
constexpr std::string_view kClassGroupTypes[] = {
    "class", "group", "club_group", "split_group", "development_group", "unknown_group"};

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::string text_value(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return "";
}

// Accepts a flag stored as a boolean or as a whole number, where any number but 0 is true. Null,
// text and decimals count as not set.
bool flag_value(const Value& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number != 0;
  return false;
}

// The gender is compared in key form. Only whole keys or the prefix with its underscore match, so
// a key such as "nos" is not taken for female.
bool is_female(std::string_view gender) {
  const std::string key = kirstat_pdf_key(gender);
  return one_of(key, kFemaleGenders) || key.starts_with("no_");
}

// Joins both job texts and looks for the words as substrings, so a match in either text is enough
// and compounds count: the key "kemiatanar" contains "tanar".
bool is_pedagogue_like(const std::string& job_category, const std::string& job_title) {
  const std::string key = kirstat_pdf_key(job_category + " " + job_title);
  return std::any_of(std::begin(kPedagogueWords), std::end(kPedagogueWords),
                     [&](std::string_view word) { return key.find(word) != std::string::npos; });
}

// An absent or non-numeric member reads as 0.0, so a cell with incomplete geometry is placed at 0
// and does not throw.
double number_of(const json& record, std::string_view member) {
  const auto it = record.find(member);
  return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

template <std::size_t N>
std::string label_or_same(std::string_view text,
                          const std::array<std::pair<std::string_view, std::string_view>, N>& labels) {
  for (const auto& [written, shown] : labels) {
    if (written == text) return std::string(shown);
  }
  return std::string(text);
}

// The reference returned points into record, so the caller has to keep that JSON alive while using
// it. An absent list, an absent key and an entry that is not an object all end in the same error,
// which names the mapping.
const json& member_or_fail(const json& record, std::string_view member, std::string_view key,
                           std::string_view what, std::string_view mapping_id) {
  const auto list = record.find(member);
  if (list != record.end() && list->is_object()) {
    const auto it = list->find(key);
    if (it != list->end() && it->is_object()) return *it;
  }
  throw KirstatPdfRegistryError("A KIR-STAT űrlapjegyzék „" + std::string(mapping_id) +
                                "” mezője ismeretlen " + std::string(what) +
                                "t nevez meg: " + std::string(key));
}

}  // namespace

// A value that is not text is written out as JSON, so the number 3 becomes "3"; absent and null
// members both become empty.
std::string kirstat_record_text(const json& record, std::string_view member) {
  const auto it = record.find(member);
  if (it == record.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Built on first use and kept until the program ends, so the reference and iterators into it stay
// valid. Its seven keys are the same ones _calculated_values returns; a key present in only one of
// them would give a field its number without its texts, or the reverse.
const std::vector<KirstatValueKey>& kirstat_value_keys() {
  static const std::vector<KirstatValueKey> keys = {
      {"active_students_total",
       {"Jogviszony státusza", "Oktatási azonosító"},
       "A KIR tanulói exportban aktívnak értelmezett jogviszonyú tanulók száma. A KIR-STAT nyitó létszámként "
       "használható előkészítő érték, kitöltés előtt intézményi ellenőrzés javasolt.",
       "/students?quick=active"},
      {"active_student_girls",
       {"Nem", "Jogviszony státusza"},
       "Az aktív tanulók közül azok száma, akiknél a KIR export nem mezője lány/nő értékre utal. Hiányos nem "
       "adat esetén részben számolható.",
       "/students?quick=active&gender=nő"},
      {"active_sni_students",
       {"Sajátos nevelési igényű", "Jogviszony státusza"},
       "Az aktív tanulók közül a KIR exportban SNI jelöléssel szereplők száma. Ez nem adatminőségi hiba, "
       "hanem "
       "KIR-STAT érintettségi szám.",
       "/students?quick=sni"},
      {"active_pedagogue_employees",
       {"Jogviszony státusza", "Munkakör kategória", "Munkakör megnevezése"},
       "Az aktív alkalmazottak közül a munkakör vagy munkakör-kategória alapján pedagógus/oktató jellegűként "
       "értelmezett dolgozók száma.",
       "/employees?quick=teacher"},
      {"active_pedagogue_women",
       {"Nem", "Jogviszony státusza", "Munkakör kategória", "Munkakör megnevezése"},
       "A pedagógus/oktató jellegű aktív alkalmazottak közül a nőként jelölt dolgozók száma.",
       "/employees?quick=teacher&gender=nő"},
      {"active_non_pedagogue_employees",
       {"Jogviszony státusza", "Munkakör kategória", "Munkakör megnevezése"},
       "Az aktív alkalmazottak közül azok száma, akik nem pedagógus/oktató jellegű munkakörként "
       "értelmezhetők. A pontos KIR-STAT besorolást érdemes ellenőrizni.",
       "/employees?quick=noks"},
      {"class_group_count",
       {"KRÉTA osztályok", "KRÉTA csoportok", "Órarendi célok"},
       "A KRÉTA osztály és csoport törzsadatokból képzett osztály/csoport szám. Ha ezek az exportok "
       "nincsenek "
       "betöltve, a cella nem számolható.",
       "/timetable/preparation"},
  };
  return keys;
}

// A status that is not listed passes through unchanged, so the registry may hold either a code or
// the finished label.
std::string kirstat_status_label(std::string_view status) {
  if (status.empty()) return "Ellenőrizendő";
  return label_or_same(status, kirstat_pdf::STATUS_LABELS);
}

// Only the newest batch decides: a failed import after a successful one makes the source count as
// absent.
bool kirstat_source_present(Session& db, std::string_view source_key) {
  const std::optional<ImportBatch> newest = newest_batch_of_year(db, source_key);
  return newest && is_successful_import(*newest);
}

std::vector<std::pair<std::string, CalculatedValue>> _calculated_values(Session& db) {
  const std::vector<Row> students =
      read_person_columns(db, "students", {"relationship_status", "gender", "is_sni"});
  const std::vector<Row> employees =
      read_person_columns(db, "employees", {"employment_status", "gender", "job_category", "job_title"});

  std::int64_t active_students = 0, girls = 0, sni = 0;
  bool gender_missing = false;
  for (const Row& student : students) {
    if (!is_active_status(text_value(student.at(0)))) continue;
    ++active_students;
    const std::string gender = text_value(student.at(1));
    // Only active students get this far, so a blank gender on an inactive one changes nothing. One
    // blank among 200 active students is enough to make the girls' figure partly calculable, as
    // that student might be missing from it.
    if (trim_space(gender).empty()) gender_missing = true;
    if (is_female(gender)) ++girls;
    if (flag_value(student.at(2))) ++sni;
  }
  std::int64_t pedagogues = 0, pedagogue_women = 0, non_pedagogues = 0;
  for (const Row& employee : employees) {
    if (!is_active_status(text_value(employee.at(0)))) continue;
    // Each active employee lands in exactly one of the two groups: 50 active with 38 recognised
    // gives 12 others. A job that contains none of the words therefore counts as non-pedagogue.
    if (is_pedagogue_like(text_value(employee.at(2)), text_value(employee.at(3)))) {
      ++pedagogues;
      if (is_female(text_value(employee.at(1)))) ++pedagogue_women;
    } else {
      ++non_pedagogues;
    }
  }

  const std::int64_t target_count = count_active_targets_of(db, kClassGroupTypes);

  // Tells a true zero from an unknown one. Rows at hand prove the source; with none, a successful
  // import still makes the count a valid 0, and without one the value is left out. The import is
  // looked up only when there are no rows.
  const bool student_source = !students.empty() || kirstat_source_present(db, "student");
  const bool employee_source = !employees.empty() || kirstat_source_present(db, "employee");
  const bool target_source = target_count > 0 || kirstat_source_present(db, "kreta_classes") ||
                             kirstat_source_present(db, "kreta_groups");

  const auto value = [](bool source, std::int64_t count, std::string_view status) {
    return source ? CalculatedValue{count, std::string(status)}
                  : CalculatedValue{std::nullopt, std::string(kMissingSource)};
  };
  return {
      {"active_students_total", value(student_source, active_students, "Számolható")},
      {"active_student_girls",
       value(student_source, girls, gender_missing ? "Részben számolható" : "Számolható")},
      {"active_sni_students", value(student_source, sni, "Számolható")},
      {"active_pedagogue_employees", value(employee_source, pedagogues, "Részben számolható")},
      {"active_pedagogue_women", value(employee_source, pedagogue_women, "Részben számolható")},
      {"active_non_pedagogue_employees", value(employee_source, non_pedagogues, "Részben számolható")},
      {"class_group_count", value(target_source, target_count, "Ellenőrizendő")},
  };
}

// The institution row: the geometry's map entry for the key; else, by what the key contains, the map's
// row for ovoda, kozepiskola (kozep or gimnazium) or ami (muveszet), each falling back to the default row
// when the map lacks it; else the default row (`default_row_id`, "s02" when missing).
std::string kirstat_institution_row(const json& geometry, std::string_view institution_key) {
  const std::string default_row = geometry.contains("default_row_id")
                                      ? kirstat_record_text(geometry, "default_row_id")
                                      : std::string(kDefaultRow);
  const json map = geometry.value("institution_row_map", json::object());
  const auto mapped = [&](std::string_view key) -> std::optional<std::string> {
    if (!map.is_object() || key.empty() || !map.contains(key)) return std::nullopt;
    return kirstat_record_text(map, key);
  };
  if (const auto row = mapped(institution_key)) return *row;
  const auto contains = [&](std::string_view part) {
    return institution_key.find(part) != std::string_view::npos;
  };
  std::string_view family;
  // The order matters for combined types: a key holding both "ovoda" and "gimnazium" takes the
  // ovoda row.
  if (contains("ovoda")) {
    family = "ovoda";
  } else if (contains("kozep") || contains("gimnazium")) {
    family = "kozepiskola";
  } else if (contains("muveszet")) {
    family = "ami";
  }
  if (family.empty()) return default_row;
  return mapped(family).value_or(default_row);
}

json resolved_kirstat_pdf_fields(Session& db, const KirstatPdfSource& source, std::string_view template_id) {
  const json registry = read_kirstat_pdf_registry(source);
  const json form_template = choose_kirstat_pdf_template(registry, template_id);
  const std::vector<std::pair<std::string, CalculatedValue>> values = _calculated_values(db);
  const std::string institution_key = kirstat_pdf_key(get_setting(db, "institution_type"));
  const json geometries = registry.value("table_geometries", json::object());

  json fields = json::array();
  for (const json& mapping : registry.value("field_mappings", json::array())) {
    const std::string id = kirstat_record_text(mapping, "id");
    const std::string table_code = kirstat_record_text(mapping, "table_code");
    // The test must come before the lookup below: operator[] on a const JSON object is undefined
    // for an absent key. One bad mapping makes the whole call fail, so no partial list is
    // returned.
    if (!geometries.is_object() || !geometries.contains(table_code) || !geometries[table_code].is_object()) {
      throw KirstatPdfRegistryError("A KIR-STAT űrlapjegyzék „" + id +
                                    "” mezője ismeretlen táblát nevez meg: " + table_code);
    }
    const json& geometry = geometries[table_code];
    const std::string row_id = kirstat_record_text(mapping, "row_id") == kInstitutionTypeRow
                                   ? kirstat_institution_row(geometry, institution_key)
                                   : kirstat_record_text(mapping, "row_id");
    const std::string column_id = kirstat_record_text(mapping, "column_id");
    const json& row = member_or_fail(geometry, "rows", row_id, "sor", id);
    const json& column = member_or_fail(geometry, "columns", column_id, "oszlop", id);

    const std::string value_key = kirstat_record_text(mapping, "value_key");
    // An unknown value_key is no error: the field keeps an empty value, the registry's own status
    // and its own source fields.
    const auto calculated = std::find_if(values.begin(), values.end(),
                                         [&](const auto& entry) { return entry.first == value_key; });
    const auto known = std::find_if(kirstat_value_keys().begin(), kirstat_value_keys().end(),
                                    [&](const KirstatValueKey& key) { return key.key == value_key; });
    json value = "";
    std::string status = kirstat_status_label(kirstat_record_text(mapping, "calculation_status"));
    // A calculated status replaces the registry's, even when there is no number. A count of 0
    // becomes "0" and can be stamped, while an absent source leaves the value an empty string and
    // the cell blank.
    if (calculated != values.end()) {
      status = calculated->second.status;
      if (calculated->second.value) value = *calculated->second.value;
    }
    const std::string display_value = value.is_string() ? value.get<std::string>() : value.dump();

    json source_data = json::array();
    for (const json& item : mapping.value("source_data", json::array())) {
      source_data.push_back(label_or_same(item.is_string() ? item.get<std::string>() : item.dump(),
                                          kirstat_pdf::SOURCE_LABELS));
    }
    json source_fields = json::array();
    if (known != kirstat_value_keys().end()) {
      for (const std::string_view field : known->source_fields) source_fields.push_back(field);
    } else {
      source_fields = mapping.value("source_fields", json::array());
    }

    const double page_width = number_of(geometry, "page_width");
    const double page_height = number_of(geometry, "page_height");
    const double x = number_of(column, "x"), width = number_of(column, "width");
    const double y = number_of(row, "y"), height = number_of(row, "height");
    // Turns a length into a percentage of the page, so 150 on a page 600 wide gives 25.0. A page
    // size of 0, which is also what an absent member reads as, gives 0 instead of a division by
    // zero.
    const auto share = [](double part, double whole) { return whole != 0 ? part / whole * 100.0 : 0.0; };
    // x, y, width and height stay in the geometry's units for stamping; the _pct members give the
    // same cell relative to the page size. can_stamp needs a non-empty text and a status that is
    // neither an absent source nor manual filling, and the export relies on this flag alone to
    // choose its cells.
    fields.push_back(json{
        {"id", id},
        {"template_id", kirstat_record_text(form_template, "id")},
        {"form_code", kirstat_record_text(mapping, "form_code")},
        {"table_code", table_code},
        {"page_number", mapping.value("page_number", 0)},
        {"row_id", row_id},
        {"row_label", kirstat_record_text(row, "label")},
        {"column_id", column_id},
        {"column_label", kirstat_record_text(column, "label")},
        {"cell_id", row_id + ":" + column_id},
        {"label", kirstat_pdf_field_label(mapping)},
        {"value_key", value_key},
        {"value", value},
        {"display_value", display_value},
        {"source_data", source_data},
        {"source_fields", source_fields},
        {"calculation_status", status},
        {"explanation", known != kirstat_value_keys().end() ? std::string(known->explanation) : ""},
        {"background_url",
         known != kirstat_value_keys().end() ? std::string(known->background_url) : "/kirstat"},
        {"x", x},
        {"y", y},
        {"width", width},
        {"height", height},
        {"left_pct", share(x, page_width)},
        {"top_pct", share(y, page_height)},
        {"width_pct", share(width, page_width)},
        {"height_pct", share(height, page_height)},
        {"can_stamp", !display_value.empty() && status != kMissingSource && status != kManualFilling},
    });
  }
  return fields;
}

}  // namespace dorvas
