#pragma once
// The two KIR registry exports (students and employees): their column maps, registry header -> person
// field, and the tables derived from them that the rest of the system uses for labels, list columns and
// value kinds. Everything here is a compile-time constant; safe to read from any thread.
//
// A map is walked in the order given (the order of the registry's own export), everywhere.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace dorvas {

// The two export kinds, with their keys "student" and "employee".
enum class KirKind { student, employee };

inline constexpr std::array<KirKind, 2> KIR_KINDS = {KirKind::student, KirKind::employee};

// "student" / "employee".
std::string_view kind_key(KirKind kind);
// The kind of a key; std::nullopt for any other text.
std::optional<KirKind> parse_kind_key(std::string_view key);
// "KIR tanuló export" / "KIR alkalmazott/pedagógus export" (the configuration's EXPORT_TYPES).
std::string_view kind_label(KirKind kind);
inline constexpr std::string_view UNRECOGNIZED_LABEL = "Nem felismerhető";

// How the person import normalises a column's cell.
enum class ValueKind {
  identifier,        // digits only, leading zeros kept; with a width, left-padded with zeros
  date,              // normalize_date
  yes_no,            // normalize_bool
  number,            // normalize_number
  open_ended_label,  // clean_open_ended_label
  text,              // clean_domain_text
};

struct KirColumn {
  std::string_view header;  // the registry's column header, matched by its comparison form
  std::string_view field;   // the person field it fills
  ValueKind kind;
  int width;           // zero-padding width of an identifier; 0 for none
  bool required;       // REQUIRED_FIELDS
  bool discriminator;  // TYPE_DISCRIMINATOR_FIELDS: only this kind has it
};

using VK = ValueKind;

inline constexpr std::array<KirColumn, 31> STUDENT_COLUMN_MAP = {{
    {"Oktatási azonosító", "education_id", VK::identifier, 0, true, false},
    {"Viselt név", "full_name", VK::text, 0, true, false},
    {"Anyja neve", "mother_name", VK::text, 0, true, false},
    {"Születési dátum", "birth_date", VK::date, 0, true, false},
    {"Nem", "gender", VK::text, 0, true, false},
    {"Sajátos nevelési igényű", "is_sni", VK::yes_no, 0, true, true},
    {"Beilleszkedéssel, tanulási, magatartási nehézséggel küzd", "is_btmn", VK::yes_no, 0, false, false},
    {"Intézmény OM azonosítója", "om_id", VK::identifier, 6, true, false},
    {"Ügyviteli hely azonosítója", "administrative_site_id", VK::identifier, 3, true, true},
    {"Ügyviteli hely címe", "administrative_site_address", VK::text, 0, false, false},
    {"Jogviszony státusza", "relationship_status", VK::text, 0, true, false},
    {"Jogviszony megszűnés jogcíme", "relationship_end_reason", VK::text, 0, false, false},
    {"Jogviszony jellege", "relationship_type", VK::text, 0, false, false},
    {"Jogviszony kezdete", "relationship_start_date", VK::date, 0, false, false},
    {"Jogviszony megszűnése", "relationship_end_date", VK::date, 0, false, false},
    {"Jogviszony szünetelés kezdete", "relationship_pause_start", VK::date, 0, false, false},
    {"Jogviszony szünetelés vége", "relationship_pause_end", VK::date, 0, false, false},
    {"Egyéni munkarend", "individual_work_schedule", VK::yes_no, 0, false, false},
    {"Vendégtanuló", "guest_student", VK::yes_no, 0, false, false},
    {"Ideiglenes óvodai/ideiglenes vendégtanulói jogviszony", "temporary_relationship", VK::yes_no, 0, false,
     false},
    {"Igénybevett szolgáltatás", "service_type", VK::text, 0, false, false},
    // "Szolgáltatási-" here but "Szolgáltatás-" in the next two: the registry's own spelling.
    {"Szolgáltatási-igénybevételi hely azonosítója", "service_site_id", VK::identifier, 3, false, false},
    {"Szolgáltatás-igénybevételi hely", "service_site_name", VK::text, 0, false, false},
    {"Szolgáltatás-igénybevételi hely címe", "service_site_address", VK::text, 0, false, false},
    {"Igénybevétel kezdete", "service_start_date", VK::date, 0, false, false},
    {"Igénybevétel vége", "service_end_date", VK::date, 0, false, false},
    {"Megszerzett végzettségi szint", "acquired_qualification_level", VK::text, 0, false, false},
    {"Jogviszony bejelentése a KIR rendszerbe", "kir_reported_at", VK::date, 0, false, false},
    {"Jogviszony megszüntetése a KIR rendszerben", "kir_ended_at", VK::date, 0, false, false},
    {"Hátrányos helyzet / halmozottan hátrányos helyzet, hátrányos helyzet hatályosság kezdete",
     "hh_hhh_start_date", VK::date, 0, false, false},
    {"Hátrányos helyzet / halmozottan hátrányos helyzet, hátrányos helyzet hatályosság vége",
     "hh_hhh_end_date", VK::date, 0, false, false},
}};

inline constexpr std::array<KirColumn, 33> EMPLOYEE_COLUMN_MAP = {{
    {"Oktatási azonosító", "education_id", VK::identifier, 0, true, false},
    {"Viselt név", "full_name", VK::text, 0, true, false},
    {"Anyja neve", "mother_name", VK::text, 0, true, false},
    {"Születési dátum", "birth_date", VK::date, 0, true, false},
    {"Nem", "gender", VK::text, 0, true, false},
    {"Végzettség szintje", "qualification_level", VK::text, 0, true, true},
    {"Intézmény OM azonosítója", "om_id", VK::identifier, 6, true, false},
    {"Kiemelt feladatellátási hely azonosítója", "main_site_id", VK::identifier, 3, true, true},
    {"Kiemelt feladatellátási hely címe", "main_site_address", VK::text, 0, false, false},
    {"Jogviszony státusza", "employment_status", VK::text, 0, true, false},
    {"Jogviszony típusa", "employment_type", VK::text, 0, false, false},
    {"Vezetői beosztás", "is_leader", VK::yes_no, 0, false, false},
    {"Vezetői megbízás időtartama", "leader_assignment_type", VK::text, 0, false, false},
    {"Vezetői megbízás kezdődátuma", "leader_start_date", VK::date, 0, false, false},
    {"Vezetői megbízás lejáratának dátuma", "leader_expiry_date", VK::date, 0, false, false},
    {"Vezetői megbízás végdátuma", "leader_end_date", VK::date, 0, false, false},
    {"Vezetőhelyettesi beosztás", "is_deputy_leader", VK::yes_no, 0, false, false},
    {"Vezetőhelyettesi megbízás időtartama", "deputy_assignment_type", VK::text, 0, false, false},
    {"Vezetőhelyettesi megbízás kezdődátuma", "deputy_start_date", VK::date, 0, false, false},
    {"Vezetőhelyettesi megbízás lejáratának dátuma", "deputy_expiry_date", VK::date, 0, false, false},
    {"Vezetőhelyettesi megbízás végdátuma", "deputy_end_date", VK::date, 0, false, false},
    {"Munkaidő mértéke", "work_time_type", VK::text, 0, true, true},
    {"Heti munkaidő", "weekly_hours", VK::number, 0, false, false},
    {"Jogviszony időtartama", "employment_duration_type", VK::text, 0, false, false},
    {"Jogviszony lejárata", "employment_expiry_date", VK::date, 0, false, false},
    {"Munkakör kategória", "job_category", VK::open_ended_label, 0, false, false},
    {"Besorolási kategória", "classification_category", VK::text, 0, false, false},
    {"Jogviszony kezdete", "employment_start_date", VK::date, 0, false, false},
    {"Jogviszony megszűnése", "employment_end_date", VK::date, 0, false, false},
    {"Jogviszony megszűnés jogcíme", "employment_end_reason", VK::text, 0, false, false},
    {"Jogviszony bejelentése a KIR rendszerbe", "kir_reported_at", VK::date, 0, false, false},
    {"Jogviszony megszüntetése a KIR rendszerben", "kir_ended_at", VK::date, 0, false, false},
    {"Munkakör megnevezése", "job_title", VK::text, 0, true, true},
}};

// EXPORT_COLUMN_MAPS: the map of each kind, student first.
struct KindColumnMap {
  KirKind kind;
  std::span<const KirColumn> columns;
};
inline constexpr std::array<KindColumnMap, 2> EXPORT_COLUMN_MAPS = {{
    {KirKind::student, STUDENT_COLUMN_MAP},
    {KirKind::employee, EMPLOYEE_COLUMN_MAP},
}};

std::span<const KirColumn> column_map(KirKind kind);

namespace kir_columns_detail {

inline constexpr std::size_t kAllColumns = STUDENT_COLUMN_MAP.size() + EMPLOYEE_COLUMN_MAP.size();

template <class T>
struct List {
  std::array<T, kAllColumns> items{};
  std::size_t size = 0;
};

template <const auto& Map, bool KirColumn::*Flag>
constexpr List<std::string_view> flagged() {
  List<std::string_view> out;
  for (const KirColumn& c : Map) {
    if (c.*Flag) out.items[out.size++] = c.field;
  }
  return out;
}

// The fields of both maps (student first) whose kind is `Kind`, each once.
template <ValueKind Kind>
constexpr List<std::string_view> of_kind() {
  List<std::string_view> out;
  for (const auto& map :
       {std::span<const KirColumn>(STUDENT_COLUMN_MAP), std::span<const KirColumn>(EMPLOYEE_COLUMN_MAP)}) {
    for (const KirColumn& c : map) {
      if (c.kind != Kind || std::find(out.items.begin(), out.items.begin() + out.size, c.field) !=
                                out.items.begin() + out.size) {
        continue;
      }
      out.items[out.size++] = c.field;
    }
  }
  return out;
}

struct FieldLabel {
  std::string_view field;
  std::string_view label;
};

// Every field once with its header; the shared fields carry the same header in both maps.
constexpr List<FieldLabel> labels() {
  List<FieldLabel> out;
  for (const auto& map :
       {std::span<const KirColumn>(STUDENT_COLUMN_MAP), std::span<const KirColumn>(EMPLOYEE_COLUMN_MAP)}) {
    for (const KirColumn& c : map) {
      bool seen = false;
      for (std::size_t i = 0; i < out.size; ++i) seen = seen || out.items[i].field == c.field;
      if (!seen) out.items[out.size++] = FieldLabel{c.field, c.header};
    }
  }
  return out;
}

template <const auto& L>
constexpr auto to_array() {
  std::array<typename decltype(L.items)::value_type, L.size> out{};
  std::copy_n(L.items.begin(), L.size, out.begin());
  return out;
}

inline constexpr auto kStudentRequired = flagged<STUDENT_COLUMN_MAP, &KirColumn::required>();
inline constexpr auto kEmployeeRequired = flagged<EMPLOYEE_COLUMN_MAP, &KirColumn::required>();
inline constexpr auto kStudentDiscriminators = flagged<STUDENT_COLUMN_MAP, &KirColumn::discriminator>();
inline constexpr auto kEmployeeDiscriminators = flagged<EMPLOYEE_COLUMN_MAP, &KirColumn::discriminator>();
inline constexpr auto kDates = of_kind<ValueKind::date>();
inline constexpr auto kBools = of_kind<ValueKind::yes_no>();
inline constexpr auto kNumbers = of_kind<ValueKind::number>();
inline constexpr auto kLabels = labels();

}  // namespace kir_columns_detail

// REQUIRED_FIELDS and TYPE_DISCRIMINATOR_FIELDS of each kind, in map order.
static_assert(kir_columns_detail::kStudentRequired.size == 9 &&
              kir_columns_detail::kEmployeeRequired.size == 11);
static_assert(kir_columns_detail::kStudentDiscriminators.size == 2 &&
              kir_columns_detail::kEmployeeDiscriminators.size == 4);
inline constexpr auto STUDENT_REQUIRED_FIELDS =
    kir_columns_detail::to_array<kir_columns_detail::kStudentRequired>();
inline constexpr auto EMPLOYEE_REQUIRED_FIELDS =
    kir_columns_detail::to_array<kir_columns_detail::kEmployeeRequired>();
inline constexpr auto STUDENT_DISCRIMINATOR_FIELDS =
    kir_columns_detail::to_array<kir_columns_detail::kStudentDiscriminators>();
inline constexpr auto EMPLOYEE_DISCRIMINATOR_FIELDS =
    kir_columns_detail::to_array<kir_columns_detail::kEmployeeDiscriminators>();

// REQUIRED_FIELDS and TYPE_DISCRIMINATOR_FIELDS: the lists above by kind, student first.
struct KindFields {
  KirKind kind;
  std::span<const std::string_view> fields;
};
inline constexpr std::array<KindFields, 2> REQUIRED_FIELDS = {{
    {KirKind::student, STUDENT_REQUIRED_FIELDS},
    {KirKind::employee, EMPLOYEE_REQUIRED_FIELDS},
}};
inline constexpr std::array<KindFields, 2> TYPE_DISCRIMINATOR_FIELDS = {{
    {KirKind::student, STUDENT_DISCRIMINATOR_FIELDS},
    {KirKind::employee, EMPLOYEE_DISCRIMINATOR_FIELDS},
}};

std::span<const std::string_view> required_fields(KirKind kind);
std::span<const std::string_view> type_discriminator_fields(KirKind kind);

// The value-kind sets over both maps: 20 date fields, 7 yes/no fields, 1 number field.
static_assert(kir_columns_detail::kDates.size == 20 && kir_columns_detail::kBools.size == 7 &&
              kir_columns_detail::kNumbers.size == 1);
inline constexpr auto DATE_FIELDS = kir_columns_detail::to_array<kir_columns_detail::kDates>();
inline constexpr auto BOOL_FIELDS = kir_columns_detail::to_array<kir_columns_detail::kBools>();
inline constexpr auto NUMBER_FIELDS = kir_columns_detail::to_array<kir_columns_detail::kNumbers>();

bool is_date_field(std::string_view field);
bool is_bool_field(std::string_view field);
bool is_number_field(std::string_view field);

// FIELD_LABELS: every field of both maps with its registry header (student map first).
using FieldLabel = kir_columns_detail::FieldLabel;
inline constexpr auto FIELD_LABELS = kir_columns_detail::to_array<kir_columns_detail::kLabels>();

// The registry header of `field` from FIELD_LABELS; std::nullopt for an unknown field.
std::optional<std::string_view> find_field_label(std::string_view field);

// The first header of the kind's map whose field is `field`, else the field name itself.
std::string_view field_label(KirKind kind, std::string_view field);

// List columns of the people pages and exports. `age` is the person's computed age.
struct ListColumn {
  std::string_view field;
  std::string_view title;
};
struct ListColumnChoice {
  std::string_view field;
  std::string_view title;
  bool shown_by_default;
};

inline constexpr std::array<ListColumn, 11> STUDENT_DEFAULT_COLUMNS = {{
    {"education_id", "Oktatási azonosító"},
    {"full_name", "Viselt név"},
    {"mother_name", "Anyja neve"},
    {"birth_date", "Születési dátum"},
    {"age", "Életkor"},
    {"gender", "Nem"},
    {"relationship_status", "Jogviszony státusza"},
    {"relationship_type", "Jogviszony jellege"},
    {"is_sni", "SNI"},
    {"is_btmn", "BTMN"},
    {"relationship_start_date", "Jogviszony kezdete"},
}};

inline constexpr std::array<ListColumn, 7> STUDENT_OPTIONAL_COLUMNS = {{
    {"individual_work_schedule", "Egyéni munkarend"},
    {"guest_student", "Vendégtanuló"},
    {"service_type", "Igénybevett szolgáltatás"},
    {"administrative_site_address", "Ügyviteli hely"},
    {"service_site_name", "Szolgáltatási hely"},
    {"service_start_date", "Igénybevétel kezdete"},
    {"kir_reported_at", "KIR bejelentés dátuma"},
}};

inline constexpr std::array<ListColumn, 16> EMPLOYEE_DEFAULT_COLUMNS = {{
    {"education_id", "Oktatási azonosító"},
    {"full_name", "Viselt név"},
    {"mother_name", "Anyja neve"},
    {"birth_date", "Születési dátum"},
    {"age", "Életkor"},
    {"gender", "Nem"},
    {"qualification_level", "Végzettség szintje"},
    {"employment_status", "Jogviszony státusza"},
    {"employment_type", "Jogviszony típusa"},
    {"job_category", "Munkakör kategória"},
    {"job_title", "Munkakör megnevezése"},
    {"classification_category", "Besorolási kategória"},
    {"work_time_type", "Munkaidő mértéke"},
    {"employment_duration_type", "Jogviszony időtartama"},
    {"employment_start_date", "Jogviszony kezdete"},
    {"employment_expiry_date", "Jogviszony lejárata"},
}};

inline constexpr std::array<ListColumn, 3> EMPLOYEE_OPTIONAL_COLUMNS = {{
    {"weekly_hours", "Heti munkaidő"},
    {"is_leader", "Vezetői beosztás"},
    {"is_deputy_leader", "Vezetőhelyettesi beosztás"},
}};

namespace kir_columns_detail {
template <std::size_t D, std::size_t O>
constexpr std::array<ListColumnChoice, D + O> list_columns(const std::array<ListColumn, D>& defaults,
                                                           const std::array<ListColumn, O>& optional) {
  std::array<ListColumnChoice, D + O> out{};
  for (std::size_t i = 0; i < D; ++i) out[i] = {defaults[i].field, defaults[i].title, true};
  for (std::size_t i = 0; i < O; ++i) out[D + i] = {optional[i].field, optional[i].title, false};
  return out;
}
}  // namespace kir_columns_detail

// The default columns (shown by default), then the optional ones, in the orders above.
inline constexpr auto STUDENT_LIST_COLUMNS =
    kir_columns_detail::list_columns(STUDENT_DEFAULT_COLUMNS, STUDENT_OPTIONAL_COLUMNS);
inline constexpr auto EMPLOYEE_LIST_COLUMNS =
    kir_columns_detail::list_columns(EMPLOYEE_DEFAULT_COLUMNS, EMPLOYEE_OPTIONAL_COLUMNS);

}  // namespace dorvas
