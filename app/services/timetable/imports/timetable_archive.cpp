/*
 * Saves a timetable project as one JSON document and reads such a document back, replacing what
 * the target project held. Saving turns the project's rows into records, holds them to the
 * reader's own bounds and writes through a temporary file. Reading parses under those bounds;
 * inspection then summarises the document without a session, while the import checks it, deletes
 * the project's content and inserts the records anew. Ids in the file are those of the saved
 * project, so inserted records that others name enter old-to-new id maps, and each restoring step
 * must follow the steps whose maps it reads.
 */
#include "app/services/timetable/imports/timetable_archive.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/bounded_json.h"
#include "app/core/normalize.h"
#include "app/core/on_failure.h"
#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/id_chunks.h"
#include "app/db/rollback_on_failure.h"
#include "app/db/settings.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/archive_bounds.h"
#include "app/services/timetable/imports/placement_projection.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using timetable_tables::project_rows;
using IdMap = std::unordered_map<std::int64_t, std::int64_t>;
namespace messages = archive_messages;

// The order here is the order in the saved settings. All four are saved, but restore_period_range
// puts back just the two period keys.
constexpr std::array<std::string_view, 4> kSettingKeys = {
    timetable_settings::FIRST_PERIOD, timetable_settings::LAST_PERIOD, timetable_settings::VALIDITY_START,
    timetable_settings::VALIDITY_END};

// Marked noreturn because callers such as required_id go on to use a value whose absence this call
// has ruled out.
[[noreturn]] void damaged(std::string_view list) {
  throw TimetableError(std::string(messages::DAMAGED_LIST) + std::string(list) + ".");
}

// The length is tested first because the subtraction below would wrap around for a name shorter
// than the extension. The name's ending is lowered but the constant is not, so FILE_EXTENSION
// itself has to be in lower case.
bool ends_with_extension(std::string_view name) {
  if (name.size() < FILE_EXTENSION.size()) return false;
  return ascii_lower(name.substr(name.size() - FILE_EXTENSION.size())) == FILE_EXTENSION;
}

// ---- Saving ----

ordered_json archive_value_json(const Value& value) {
  // An empty value becomes null, and dates and datetimes become text. Whatever else the variant
  // holds is handed to the JSON library in its own type, so a new alternative of Value must either
  // convert by itself or get a branch here.
  return std::visit(
      [](const auto& held) -> ordered_json {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Date>) {
          return date_text(held);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return stored_datetime_text(held);
        } else {
          return held;
        }
      },
      value);
}

// One record per row: `id` first, then `fields` in the order given.
template <class RowType>
ordered_json records_of(const std::vector<RowType>& rows, std::initializer_list<std::string_view> fields) {
  const RowMapping<RowType>& mapping = row_mapping<RowType>();
  // The getters are looked up once, before any row is read. An unknown column name therefore
  // throws even when the table is empty, so a mistake in a field list shows on the first save and
  // not just with certain data.
  std::vector<Value (*)(const RowType&)> getters;
  for (const std::string_view name : fields) {
    const auto found = std::find_if(mapping.fields.begin(), mapping.fields.end(),
                                    [&](const RowField<RowType>& field) { return field.name == name; });
    if (found == mapping.fields.end()) throw std::logic_error("no column " + std::string(name));
    getters.push_back(found->get);
  }
  ordered_json list = ordered_json::array();
  for (const RowType& row : rows) {
    ordered_json record = ordered_json::object();
    record["id"] = row.id;
    // Getters and field names are walked side by side: the n-th getter was found for the n-th
    // name, so both must keep the same order and length.
    auto getter = getters.begin();
    for (const std::string_view name : fields)
      record[std::string(name)] = archive_value_json((*getter++)(row));
    list.push_back(std::move(record));
  }
  return list;
}

// ISO 8601 in UTC with "+00:00", the microseconds only when there are any.
std::string exported_at_text(const DateTime& utc) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", utc.date.year, utc.date.month,
                utc.date.day, utc.hour, utc.minute, utc.second);
  std::string out(text);
  // The fraction is padded to six digits: 1500 microseconds add ".001500", while 0 adds nothing
  // and leaves whole seconds.
  if (utc.microsecond != 0) {
    std::snprintf(text, sizeof text, ".%06u", utc.microsecond);
    out += text;
  }
  return out + "+00:00";
}

// The project's own stored values of the archived settings (an empty value included), in key order.
ordered_json own_settings(Session& session, std::int64_t project_id) {
  std::vector<Value> keys;
  for (const std::string_view key : kSettingKeys) keys.emplace_back(workspace_setting_key(project_id, key));
  // The query sets no order, so the values are first gathered by key and then written in the order
  // of kSettingKeys. A setting without a stored row is left out of the object, which the import
  // reads as "leave the project's own value alone".
  std::unordered_map<std::string, Value> stored;
  for (const Row& row :
       session.select(Query(app_settings_table()).where_in("key", keys).select_columns({"key", "value"}))) {
    stored.emplace(std::get<std::string>(row.at(0)), row.at(1));
  }
  ordered_json settings = ordered_json::object();
  for (const std::string_view key : kSettingKeys) {
    const auto found = stored.find(workspace_setting_key(project_id, key));
    if (found != stored.end()) settings[std::string(key)] = archive_value_json(found->second);
  }
  return settings;
}

// The list and field names written here are the file format: all_lists and the restoring steps
// look them up by the same texts. Renaming one needs the same change on the reading side, and
// files saved earlier would still carry the old name.
ordered_json archive_document(Session& session, const TimetableWorkspace& project) {
  const std::int64_t id = project.id;
  ordered_json data = ordered_json::object();
  data["master_data"] =
      records_of(project_rows<KretaMasterData>(session, id),
                 {"item_type", "name", "school_year", "external_id", "category", "active", "raw_data_json"});
  data["schedule_targets"] =
      records_of(project_rows<ScheduleTarget>(session, id),
                 {"target_type", "name", "kreta_name", "source_type", "source_id", "parent_class_id",
                  "target_category", "student_count", "is_technical", "is_active", "raw_data_json"});
  // A membership travels with its education id and without its student id, which would mean
  // nothing in another school year or database. restore_memberships finds the student again from
  // the education id.
  data["target_memberships"] = records_of(project_rows<TargetMembership>(session, id),
                                          {"schedule_target_id", "education_id", "source_type"});
  data["class_links"] = records_of(project_rows<ScheduleTargetClassLink>(session, id),
                                   {"schedule_target_id", "class_target_id", "relation_type", "confidence",
                                    "source_type", "source_note", "is_primary", "is_confirmed"});
  data["parallel_blocks"] = records_of(project_rows<ParallelBlock>(session, id),
                                       {"name", "block_type", "parent_class_id", "notes", "is_active"});
  data["parallel_block_items"] =
      records_of(project_rows<ParallelBlockItem>(session, id), {"parallel_block_id", "schedule_target_id"});
  data["assignments"] =
      records_of(project_rows<TimetableTeachingAssignment>(session, id),
                 {"teacher_name", "subject_name", "schedule_target_id", "class_name", "group_name",
                  "weekly_hours", "source_sheet", "source_cell", "raw_data_json"});
  // is_placed is saved but not read back: restore_cards writes false for every card, and
  // check_projection sets it from the placements that were restored.
  data["lesson_cards"] =
      records_of(project_rows<TimetableLessonCard>(session, id),
                 {"assignment_id",     "teacher_id",          "subject_id",        "schedule_target_id",
                  "parallel_block_id", "source_type",         "card_index",        "series_id",
                  "teacher_name",      "subject_name",        "class_name",        "group_name",
                  "preferred_room_id", "preferred_room_name", "room_type",         "weekly_hours",
                  "weekly_weight",     "lesson_length",       "default_week_type", "frequency",
                  "week_assignment",   "is_locked",           "is_placed",         "note",
                  "source_row",        "source_column"});
  // The validity dates are saved but not read back either: restore_placements gives each placement
  // the validity range of the project it is read into.
  data["placements"] = records_of(project_rows<TimetablePlacement>(session, id),
                                  {"lesson_card_id", "schedule_target_id", "week_type", "day", "period",
                                   "room_name", "validity_start", "validity_end"});

  ordered_json workspace = ordered_json::object();
  workspace["name"] = project.name;
  workspace["school_year"] = project.school_year ? ordered_json(*project.school_year) : ordered_json();
  workspace["source_version"] =
      project.source_version ? ordered_json(*project.source_version) : ordered_json();
  workspace["settings"] = own_settings(session, id);

  ordered_json document = ordered_json::object();
  document["format"] = FORMAT_ID;
  document["schema_version"] = SCHEMA_VERSION;
  document["exported_at"] = exported_at_text(now_utc());
  document["workspace"] = std::move(workspace);
  document["data"] = std::move(data);
  return document;
}

// Refuses, naming the record, a document the reader would refuse: a list with more records than its
// bound, a text or source row longer than theirs, more values than the document's bound.
void check_savable(const ordered_json& document) {
  const auto refuse = [](const std::string& what) {
    throw TimetableError(std::string(archive_bound_messages::CANNOT_SAVE) + what);
  };
  std::size_t values = 0;
  // Counts as the reader's put does: lists and objects are values themselves, member names are
  // not. {"a": [1, 2]} gives 4: the object, the list and the two numbers. If the two counts
  // drifted apart, a file could be saved that the reader refuses. The lambda takes itself as a
  // parameter because it has no name to call itself by.
  const auto count = [&](const auto& self, const ordered_json& value) -> void {
    ++values;
    if (!value.is_structured()) return;
    for (const ordered_json& item : value) self(self, item);
  };
  count(count, document);
  for (const auto& [name, value] : document.items()) {
    // The texts under data are checked further down, record by record, where the message can name
    // the record and raw_data_json has a limit of its own.
    if (name == "data") continue;
    const auto check = [&](const auto& self, const ordered_json& item) -> void {
      if (item.is_string() &&
          utf8_longer_than(item.get_ref<const std::string&>(), archive_bounds::MAX_TEXT_CHARS))
        refuse("a projekt adataiban (" + name + ") egy szöveg hosszabb " +
               std::to_string(archive_bounds::MAX_TEXT_CHARS) + " karakternél.");
      if (!item.is_structured()) return;
      for (const ordered_json& inner : item) self(self, inner);
    };
    check(check, value);
  }
  const ordered_json& data = document.at("data");
  for (const ArchiveListBound& bound : ARCHIVE_LIST_BOUNDS) {
    const ordered_json& list = data.at(std::string(bound.list));
    if (list.size() > bound.max_records) {
      // The bound's message is worded for the reader. Its part up to the first colon and space is
      // cut off, and refuse puts the saving prefix in front of the rest, so each refusal text in
      // ARCHIVE_LIST_BOUNDS needs that separator.
      const std::string_view refusal = bound.refusal;
      refuse(std::string(refusal.substr(refusal.find(": ") + 2)));
    }
    for (const ordered_json& record : list) {
      for (const auto& [field, value] : record.items()) {
        if (!value.is_string()) continue;
        const bool raw = field == "raw_data_json";
        const std::size_t limit = raw ? archive_bounds::MAX_RAW_DATA_CHARS : archive_bounds::MAX_TEXT_CHARS;
        if (!utf8_longer_than(value.get_ref<const std::string&>(), limit)) continue;
        // The id can be read without a test here, because records_of writes one into every record.
        refuse(std::string(bound.record) + " (azonosító " +
               std::to_string(record.at("id").get<std::int64_t>()) + ") " + field + " mezője hosszabb " +
               std::to_string(limit) + " karakternél; egy " + (raw ? "forrássor" : "szöveg") +
               " legfeljebb ennyi lehet.");
      }
    }
  }
  // This total comes last on purpose: an overlong list or text has by then been reported by name,
  // which tells the user more than a count of values.
  if (values > archive_bounds::MAX_VALUES)
    refuse("legfeljebb " + std::to_string(archive_bounds::MAX_VALUES) + " adatelem lehet benne.");
}

// The text goes into a ".tmp" file beside the target and is renamed over it at the end. A write
// that breaks off, on a full disk for example, thus leaves an earlier file at the target as it
// was. Lying in the same directory, the temporary file is normally on the same file system, which
// a rename needs.
void write_whole_file(const std::filesystem::path& target, const std::string& text) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  OnFailure forget_temporary([&] {
    // The removal reports into an error code that nobody reads, so it cannot throw while the
    // original error is on its way to the caller.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  });
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw std::filesystem::filesystem_error("cannot create", temporary,
                                              std::make_error_code(std::errc::io_error));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand before the state is tested: the last buffered bytes are written at this
    // point, and a failure in the destructor would go unnoticed and let a cut-off file be renamed
    // into place.
    out.close();
    if (!out) {
      throw std::filesystem::filesystem_error("cannot write", temporary,
                                              std::make_error_code(std::errc::io_error));
    }
  }
  std::filesystem::rename(temporary, target);
}

// ---- Reading ----

constexpr std::string_view kRawDataMember = "raw_data_json";

// The document built from the parser's events, as the library's own parse builds it, while every value is
// checked against the bounds of archive_bounds.h: a crafted file is refused at the first value beyond a
// bound, before the rest of it is read or built.
class BoundedArchiveParse final : public nlohmann::json::json_sax_t {
 public:
  json document;
  // Set when a bound stopped the parse. If it is empty after a failed parse, the text was not
  // valid JSON, and read_document reports that instead.
  std::optional<std::string_view> refusal;

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  // JSON text has no binary values; the handler is here because the library's interface declares
  // it pure virtual.
  bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

  bool string(string_t& text) override {
    // A text is raw when it is the direct value of a raw_data_json member, at any depth. If that
    // member holds a list or object instead, the texts inside it count as ordinary ones: they get
    // the ordinary limit and are normalised.
    const bool raw = !open_.empty() && open_.back().container->is_object() && open_.back().member_is_raw_data;
    if (utf8_longer_than(text, raw ? archive_bounds::MAX_RAW_DATA_CHARS : archive_bounds::MAX_TEXT_CHARS))
      return refuse(raw ? archive_bound_messages::RAW_DATA_TOO_LONG : archive_bound_messages::TEXT_TOO_LONG);
    // The file's names meet the project's in one spelling; the raw rows stay as the source gave them.
    if (!raw) to_nfc(text);
    return add(std::move(text));
  }

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (utf8_longer_than(name, archive_bounds::MAX_TEXT_CHARS))
      return refuse(archive_bound_messages::TEXT_TOO_LONG);
    // The parser reports a name before its value, so what is noted here is what string and put
    // need to know when the value arrives. The top of the stack is the object the name belongs to.
    Open& object = open_.back();
    object.member_is_raw_data = name == kRawDataMember;
    if (open_.size() == 1) object.member_is_data = name == "data";
    if (open_.size() == 2 && open_[0].member_is_data) {
      // Cleared first, so that a name without a bound does not inherit the bound of the list
      // before it.
      object.member_list = nullptr;
      for (const ArchiveListBound& bound : ARCHIVE_LIST_BOUNDS) {
        if (bound.list == name) object.member_list = &bound;
      }
    }
    // A name given twice keeps its last value, as the library's parse does.
    member_ = &(*object.container)[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  // A list or object still open, and what the bounds need of where it stands.
  struct Open {
    // Points to the value where it stands in the document. The stack's depth tells the level:
    // entry 0 is the document, entry 1 its data object, entry 2 one of the lists in it.
    json* container = nullptr;
    bool member_is_data = false;                    // the document: its current member is `data`
    const ArchiveListBound* member_list = nullptr;  // `data`: the list its current member is
    bool member_is_raw_data = false;                // an object: its current member is `raw_data_json`
    std::size_t items = 0;                          // a data list: its items so far
  };

  bool refuse(std::string_view message) {
    // A handler that returns false makes the parser stop, so the rest of the text is not turned
    // into values.
    refusal = message;
    return false;
  }

  // Every value counts toward the document's bound, and an item of a data list toward its list's. The value
  // goes into the open list, or into the open object under the last name read, or is the document.
  template <class Value>
  json* put(Value&& value) {
    // Counted before the value is stored, so the document under construction never holds more than
    // MAX_VALUES values.
    if (++values_ > archive_bounds::MAX_VALUES) {
      refuse(archive_bound_messages::TOO_MANY_VALUES);
      return nullptr;
    }
    if (open_.empty()) {
      // Built with parentheses, since braces could be taken as a list of one element. When the
      // value is a value_t, this gives an empty list or object of that type, which later events
      // fill.
      document = json(std::forward<Value>(value));
      return &document;
    }
    json& parent = *open_.back().container;
    if (parent.is_object()) {
      *member_ = json(std::forward<Value>(value));
      return member_;
    }
    // Three open containers with data as the current member mean that the value is an item of one
    // of the data lists. Values deeper inside a record see a longer stack and count toward the
    // total alone.
    if (open_.size() == 3 && open_[0].member_is_data) {
      const ArchiveListBound* bound = open_[1].member_list;
      // The count is raised before the comparison: with a bound of 3, the fourth item makes it 4
      // and is refused before it is stored. A list name given twice starts again at 0, because
      // each opened list has its own entry.
      if (bound != nullptr && ++open_[2].items > bound->max_records) {
        refuse(bound->refusal);
        return nullptr;
      }
    }
    parent.push_back(json(std::forward<Value>(value)));
    return &parent.back();
  }

  template <class Value>
  bool add(Value&& value) {
    return put(std::forward<Value>(value)) != nullptr;
  }

  // A list or object stays where it was put while it is open: nothing more goes into its parent before it
  // closes.
  bool open(json::value_t type) {
    // The container is put into its parent before it goes on the stack, because put takes the top
    // of the stack as the parent.
    json* container = put(type);
    if (container == nullptr) return false;
    open_.push_back(Open{container});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  // The slot that key made for the next value, null until the value arrives. It stays valid
  // because nothing else is inserted into that object in between; a nested object replaces the
  // pointer only after its own container has been put in the slot.
  json* member_ = nullptr;
  std::size_t values_ = 0;
};

// The tests go from cheap to costly: the size before any memory is taken, the nesting depth on the
// plain text, then the bounded parse, and last whether the result is an archive of this version.
// Each test that fails ends in a TimetableError with a message of its own kind.
json read_document(const std::filesystem::path& source) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(source, error);
  if (error) throw TimetableError(std::string(messages::NOT_VALID));
  if (size > MAX_ARCHIVE_SIZE) throw TimetableError(std::string(messages::TOO_LARGE));
  json document;
  {
    // Text and parser live in an inner block, so the file's text is freed before the document is
    // examined and used.
    std::string text(static_cast<std::size_t>(size), '\0');
    std::ifstream in(source, std::ios::binary);
    // Exactly the measured number of bytes is asked for, so a file that became shorter in the
    // meantime fails here as not valid.
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size())))
      throw TimetableError(std::string(messages::NOT_VALID));
    // Tested on the text, before the first event, so that a deeply nested file is refused without
    // building any of it.
    if (!json_depth_within(text)) throw TimetableError(std::string(messages::TOO_DEEP));
    BoundedArchiveParse parse;
    // The parser refuses text that is not UTF-8, inside strings as well as outside.
    if (!json::sax_parse(text, &parse)) {
      throw TimetableError(std::string(parse.refusal.value_or(messages::NOT_VALID)));
    }
    document = std::move(parse.document);
  }
  if (!document.is_object()) throw TimetableError(std::string(messages::NOT_ARCHIVE));
  const auto format = document.find("format");
  if (format == document.end() || !format->is_string() || format->get<std::string>() != FORMAT_ID)
    throw TimetableError(std::string(messages::NOT_ARCHIVE));
  // Compared as a double, so a version written with a zero fraction, such as 2.0 for 2, is
  // accepted. A version given as text is refused.
  const auto version = document.find("schema_version");
  if (version == document.end() || !version->is_number() ||
      version->get<double>() != static_cast<double>(SCHEMA_VERSION))
    throw TimetableError(std::string(messages::VERSION));
  // list_of depends on this test: it takes data with at() and searches it as an object.
  const auto data = document.find("data");
  if (data == document.end() || !data->is_object()) throw TimetableError(std::string(messages::NO_DATA));
  return document;
}

// The list `name` of the document's data: empty when missing; a member that is not a list of objects is
// a damaged file.
const json& list_of(const json& document, std::string_view name) {
  // Static because a reference to it is returned and must outlive the call. The other result
  // refers into the document, so the document has to live as long as the lists taken from it.
  static const json empty = json::array();
  const json& data = document.at("data");
  const auto found = data.find(std::string(name));
  if (found == data.end()) return empty;
  if (!found->is_array()) damaged(name);
  for (const json& record : *found) {
    if (!record.is_object()) damaged(name);
  }
  return *found;
}

// Null means that the member is absent. A member holding JSON null gives a real pointer, and
// callers such as flag treat the two differently.
const json* member(const json& record, std::string_view key) {
  const auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

// A whole-number id or reference: a JSON integer, or a number without fraction.
std::optional<std::int64_t> whole_number(const json* value) {
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // 5.0 gives 5, while 5.5 gives nothing. The limit lies just under the largest 64-bit integer,
    // about 9.22e18, because converting a double outside the integer's range is undefined.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e18)
      return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// The import calls this first from all_lists, before anything is deleted. The later calls in the
// restoring steps reread ids that have already passed, so they do not break off an import halfway.
std::int64_t required_id(const json& record, std::string_view list) {
  const std::optional<std::int64_t> id = whole_number(member(record, "id"));
  if (!id) damaged(list);
  return *id;
}

// Missing, null, false, zero, the empty text, list or object: the default applies.
bool is_empty(const json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number()) return value->get<double>() == 0.0;
  // Just the text of length zero is empty: "0" and a single space are values.
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  return value->empty();
}

// Gives text for any JSON value: strings without their quotes, booleans as "True" or "False",
// lists and objects as compact JSON in which invalid UTF-8 is replaced instead of throwing.
std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) return python_float_text(value.get<double>());
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string text_or(const json& record, std::string_view key, std::string_view fallback) {
  // Empty values give way to the fallback here, unlike in stored_text: a name of 0 with the
  // fallback "" reads as "", whereas stored_text would give "0".
  const json* value = member(record, key);
  return is_empty(value) ? std::string(fallback) : text_of(*value);
}

// "As stored": null stays null, anything else as text (an empty text included).
Value stored_text(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (value == nullptr || value->is_null()) return Value();
  return text_of(*value);
}

Value stored_whole(const json& record, std::string_view key) {
  // A number with a fraction, or a number written as text, is stored as null; whole_or is the
  // lenient counterpart.
  const std::optional<std::int64_t> number = whole_number(member(record, key));
  return number ? Value(*number) : Value();
}

std::int64_t whole_or(const json& record, std::string_view key, std::int64_t fallback) {
  const json* value = member(record, key);
  if (is_empty(value)) return fallback;
  // Cuts off a fraction where whole_number would refuse it: 2.7 reads as 2. A text is read up to
  // its first non-digit, so " 3 " gives 3, and a text that does not start with a number, or is too
  // large, ends in the fallback.
  if (value->is_number()) return static_cast<std::int64_t>(value->get<double>());
  if (value->is_string()) {
    try {
      return std::stoll(std::string(trim_space(value->get_ref<const std::string&>())));
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

double decimal_or(const json& record, std::string_view key, double fallback) {
  const json* value = member(record, key);
  // A stored 0 counts as empty. For most callers the fallback is 0 as well, but a lesson_length of
  // 0 comes back as 1.0.
  if (is_empty(value)) return fallback;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    try {
      return std::stod(std::string(trim_space(value->get_ref<const std::string&>())));
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

// Booleans keep their default only when missing; null is false, any other value by its truth.
bool flag(const json& record, std::string_view key, bool fallback) {
  const json* value = member(record, key);
  if (value == nullptr) return fallback;
  return !is_empty(value);
}

// Turns a reference of the file into the id of the restored row. With the map {7: 120}, 7 gives
// 120 and 8 gives an empty value, so a reference the file cannot satisfy becomes null instead of
// pointing at some unrelated row that has the number 8 in this database.
Value translated(const IdMap& ids, const json& record, std::string_view key) {
  const std::optional<std::int64_t> old_id = whole_number(member(record, key));
  if (!old_id) return Value();
  const auto found = ids.find(*old_id);
  return found == ids.end() ? Value() : Value(found->second);
}

// `kreta_name`, else `name`, else `fallback`.
std::string target_label(const json& target, std::string_view fallback) {
  return text_or(target, "kreta_name", text_or(target, "name", fallback));
}

bool marked_without_class(const json& target) {
  const json* raw = member(target, "raw_data_json");
  json payload;
  // The raw data is normally a text that itself holds JSON, but an object given directly is taken
  // too. Text that does not parse to an object counts as unmarked, so the group stays open for the
  // user to answer.
  if (raw != nullptr && raw->is_string()) {
    payload = parse_bounded_json(raw->get_ref<const std::string&>(), OnBadJson::discard);
  } else if (raw != nullptr) {
    payload = *raw;
  }
  if (!payload.is_object()) return false;
  const auto state = payload.find(std::string(CLASS_RELATIONSHIP_STATE));
  return state != payload.end() && state->is_string() && state->get<std::string>() == RELATIONSHIP_NONE;
}

std::string_view type_label(std::string_view item_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLabels = {{
      {master_item_types::TEACHER, "Tanár"},
      {master_item_types::SUBJECT, "Tantárgy"},
      {master_item_types::ROOM, "Terem"},
      {master_item_types::CLASS, "Osztály"},
      {master_item_types::GROUP, "Csoport"},
  }};
  for (const auto& [type, label] : kLabels) {
    if (type == item_type) return label;
  }
  // An unknown type is its own label. The view then refers to the caller's text, so it has to be
  // copied while that text lives, as the inspection does.
  return item_type;
}

// ---- Importing ----

struct ArchiveLists {
  // Each pointer refers into the parsed document or to list_of's shared empty list. Nothing is
  // owned here, so the document must outlive this struct; run_import holds it until its end.
  const json* master_data = nullptr;
  const json* schedule_targets = nullptr;
  const json* target_memberships = nullptr;
  const json* class_links = nullptr;
  const json* parallel_blocks = nullptr;
  const json* parallel_block_items = nullptr;
  const json* assignments = nullptr;
  const json* lesson_cards = nullptr;
  const json* placements = nullptr;
};

// Every list, and the ids the import remembers, checked before anything changes.
ArchiveLists all_lists(const json& document) {
  ArchiveLists lists;
  lists.master_data = &list_of(document, "master_data");
  lists.schedule_targets = &list_of(document, "schedule_targets");
  lists.target_memberships = &list_of(document, "target_memberships");
  lists.class_links = &list_of(document, "class_links");
  lists.parallel_blocks = &list_of(document, "parallel_blocks");
  lists.parallel_block_items = &list_of(document, "parallel_block_items");
  lists.assignments = &list_of(document, "assignments");
  lists.lesson_cards = &list_of(document, "lesson_cards");
  lists.placements = &list_of(document, "placements");
  // These five lists fill the id maps, so each of their records needs a usable id. Records of the
  // other four are not named by anything, and a missing id there does no harm.
  const std::array<std::pair<std::string_view, const json*>, 5> remembered = {{
      {"master_data", lists.master_data},
      {"schedule_targets", lists.schedule_targets},
      {"parallel_blocks", lists.parallel_blocks},
      {"assignments", lists.assignments},
      {"lesson_cards", lists.lesson_cards},
  }};
  for (const auto& [name, list] : remembered) {
    for (const json& record : *list) required_id(record, name);
  }
  return lists;
}

// The weekly hours of a record held to the card form's rule (a positive whole or half number, no more than
// a week holds); missing, empty or zero reads as the default 0, as the reading rules have it.
void check_weekly_hours(const json& record, std::string_view record_label) {
  const json* value = member(record, "weekly_hours");
  if (is_empty(value)) return;
  const auto refuse = [&](std::string_view message) {
    // The id is used without a test for null: all_lists must have run before, and it requires an
    // id of every assignment and card.
    throw TimetableError(std::string(messages::BAD_VALUE) + std::string(record_label) + " (azonosító " +
                         text_of(*member(record, "id")) + "), heti óraszám: " + std::string(message));
  };
  // The value keeps its JSON type, so parse_weekly_hours judges a whole number, a decimal and a
  // text by its own rule for each.
  Value hours;
  if (value->is_number_integer()) {
    hours = Value(value->get<std::int64_t>());
  } else if (value->is_number()) {
    hours = Value(value->get<double>());
  } else if (value->is_string()) {
    hours = Value(value->get<std::string>());
  } else {
    // What is left here is true or a non-empty list or object; false and the empty ones have
    // already returned above.
    refuse(WEEKLY_HOURS_MESSAGE);
  }
  try {
    parse_weekly_hours(hours);
  } catch (const TimetableError& e) {
    // Thrown again with the record's kind and id in front, since the rule's own message does not
    // say which of perhaps hundreds of records is meant.
    refuse(e.what());
  }
  // Hours can satisfy the number rule and still give no card weights; that is reported as
  // exceeding the weekly limit.
  if (_card_weights(hours).empty()) refuse(WEEKLY_HOURS_LIMIT_MESSAGE);
}

// What the import would otherwise take in silently or drop: values the forms refuse, and placements of
// cards the file does not hold (a placement left out is a lesson lost).
void check_records(const ArchiveLists& lists) {
  for (const json& record : *lists.assignments) check_weekly_hours(record, "a tantárgyfelosztási sor");
  // The card ids are gathered in full before the placements are looked at, so the order of records
  // in the file does not matter.
  std::unordered_set<std::int64_t> cards;
  for (const json& record : *lists.lesson_cards) {
    check_weekly_hours(record, "az órakártya");
    cards.insert(required_id(record, "lesson_cards"));
  }
  for (const json& record : *lists.placements) {
    const std::optional<std::int64_t> card = whole_number(member(record, "lesson_card_id"));
    if (card && cards.contains(*card)) continue;
    // all_lists does not require ids of placements, so the message has to cope with a missing id
    // as well as a missing card reference.
    const json* id = member(record, "id");
    const json* named = member(record, "lesson_card_id");
    throw TimetableError(std::string(messages::BAD_VALUE) + "az elhelyezés (azonosító " +
                         (id == nullptr ? std::string("nincs") : text_of(*id)) +
                         ") a fájlban nem szereplő órakártyára hivatkozik (azonosító " +
                         (named == nullptr || named->is_null() ? std::string("nincs") : text_of(*named)) +
                         ").");
  }
}

void delete_project_content(Session& session, std::int64_t project_id) {
  // Rows go before the rows they refer to: placements before cards, cards before assignments,
  // block items before blocks, and targets after everything that names them but before the master
  // data they come from. A new table with a reference to one of these has to be placed ahead of
  // it.
  const std::array<const TableDef*, 10> tables = {
      &table_of<TimetableConflict>(),   &table_of<TimetablePlacement>(),
      &table_of<TimetableLessonCard>(), &table_of<TimetableTeachingAssignment>(),
      &table_of<TargetMembership>(),    &table_of<ScheduleTargetClassLink>(),
      &table_of<ParallelBlockItem>(),   &table_of<ParallelBlock>(),
      &table_of<ScheduleTarget>(),      &table_of<KretaMasterData>()};
  for (const TableDef* table : tables) {
    // Targets name their parent class among themselves; cleared first so the rows can go in one step.
    if (table == &table_of<ScheduleTarget>()) {
      session.update_where(
          Query(*table).where_eq("workspace_id", project_id).where_not_null("parent_class_id"),
          {{"parent_class_id", Value()}});
    }
    // Selected by project alone, so rows of the project that carry another school year, or none,
    // go too.
    session.delete_where(Query(*table).where_eq("workspace_id", project_id));
  }
}

// education id -> the student of the school year with it (the first by id).
std::unordered_map<std::string, std::int64_t> students_by_education_id(
    Session& session, std::optional<std::int64_t> school_year, const json& memberships) {
  // Each education id is wanted once, however many memberships name it. Numbers become text here,
  // as they do when the membership is stored, so the later lookup compares like with like.
  std::vector<std::string> wanted;
  std::unordered_set<std::string> seen;
  for (const json& record : memberships) {
    const json* value = member(record, "education_id");
    if (is_empty(value)) continue;
    std::string id = text_of(*value);
    if (seen.insert(id).second) wanted.push_back(std::move(id));
  }
  std::unordered_map<std::string, std::int64_t> out;
  // Without a school year there is no telling whose student is meant, so nobody is matched and the
  // memberships keep their education id alone.
  if (wanted.empty() || !school_year) return out;
  const TableDef& students = require_table("students");
  // Asked for in groups of 500 to keep the parameter list of one query short: 1200 ids take three
  // queries of 500, 500 and 200.
  for (std::size_t begin = 0; begin < wanted.size(); begin += 500) {
    std::vector<Value> chunk;
    for (std::size_t i = begin; i < std::min(wanted.size(), begin + 500); ++i) chunk.emplace_back(wanted[i]);
    Query query(students);
    query.select_columns({"id", "education_id"})
        .where_eq("school_year_workspace_id", *school_year)
        .where_in("education_id", std::move(chunk))
        .order_by("id");
    for (const Row& row : session.select(query)) {
      // try_emplace keeps the first student found, and the query is ordered by id, so the lowest
      // id wins. This holds over the whole result because an education id appears in one chunk
      // only.
      if (const auto* education_id = std::get_if<std::string>(&row.at(1)))
        out.try_emplace(*education_id, std::get<std::int64_t>(row.at(0)));
    }
  }
  return out;
}

// Callers that use the returned ids pair them with their rows by position. An empty list returns
// at once without a call to the session.
std::vector<std::int64_t> insert_all(Session& session, const TableDef& table, std::vector<Assignments> rows) {
  if (rows.empty()) return {};
  return session.insert_many(table, rows);
}

// The archived groups the user answered: each settled as a confirmed relationship of the user.
void settle_answered_groups(Session& session, const ArchiveGroupResolutions& answers, const IdMap& targets,
                            std::int64_t project_id) {
  for (const auto& [key, answer] : answers) {
    // The prefix must match the one inspect_dorvas_timetable puts into a decision's key. The
    // number after it is the group's id in the file, not in the database.
    constexpr std::string_view kPrefix = "archive_";
    if (!key.starts_with(kPrefix)) continue;
    std::int64_t file_id = 0;
    try {
      std::size_t used = 0;
      file_id = std::stoll(key.substr(kPrefix.size()), &used);
      // The number has to fill the rest of the key: "archive_12" is target 12, while "archive_12x"
      // is passed over, as are keys without a number.
      if (used != key.size() - kPrefix.size()) continue;
    } catch (const std::exception&) {
      continue;
    }
    const auto group = targets.find(file_id);
    if (group == targets.end()) continue;
    std::vector<std::int64_t> class_ids;
    // The answered classes are also named by their ids in the file. One that was not restored is
    // dropped from the answer.
    for (const std::int64_t class_file_id : answer.class_target_ids) {
      if (const auto found = targets.find(class_file_id); found != targets.end())
        class_ids.push_back(found->second);
    }
    // Commit::no keeps the answer inside the import's transaction, so it is undone together with
    // the restored rows if a later step fails.
    set_group_class_relationship(session, group->second, std::move(class_ids), answer.no_class, true,
                                 Commit::no, project_id);
  }
}

// Every card's `is_placed` becomes its projection status. A card the archive held without a placement
// comes back unplaced, as a project in progress was saved, unless no card has one: such a file holds no
// timetable, and it is refused, each card named as unplaced. Any card the grid could not show refuses it.
void check_projection(Session& session, const TimetableWorkspace& project,
                      const std::pair<std::string, std::string>& range) {
  // Everything the projection test could read for itself is read once here and passed along, so
  // the test adds no queries for each card.
  const ScheduleTargetLookups lookups = _schedule_target_lookups(session, project.id);
  const std::unordered_set<std::int64_t> resolved = resolved_group_target_ids(session, project.id, lookups);
  const std::vector<ScheduleTarget> targets = project_rows<ScheduleTarget>(session, project.id);
  std::unordered_map<std::int64_t, const ScheduleTarget*> by_id;
  // The map points into the vector above, which must therefore stay unchanged until the last card
  // has been tested.
  for (const ScheduleTarget& target : targets) by_id.emplace(target.id, &target);
  ProjectionInputs inputs;
  inputs.workspace = &project;
  inputs.targets_by_id = &by_id;
  inputs.resolved_group_target_ids = &resolved;
  inputs.target_validity_dates = range;

  std::unordered_map<std::int64_t, TimetablePlacement> last_placement;
  // When a card has several placements, the last one read replaces the others, and the card is
  // judged by that one alone.
  for (TimetablePlacement& placement : project_rows<TimetablePlacement>(session, project.id))
    last_placement.insert_or_assign(placement.lesson_card_id, std::move(placement));
  std::vector<std::int64_t> placed;
  std::vector<std::string> failures;
  for (const TimetableLessonCard& card : project_rows<TimetableLessonCard>(session, project.id)) {
    const auto placement = last_placement.find(card.id);
    if (placement == last_placement.end()) {
      if (last_placement.empty() && failures.size() < 5)
        failures.push_back(card.subject_name + ": " + std::string(projection_reasons::NO_PLACEMENT));
      continue;
    }
    const ProjectionStatus status =
        imported_placement_projection_status(session, card, &placement->second, project.id, inputs);
    if (status.projectable) {
      placed.push_back(card.id);
    } else if (failures.size() < 5) {
      // At most five failures are listed, to keep the message readable; the remaining cards are
      // still walked but add nothing to it.
      failures.push_back(card.subject_name + ": " + status.reason);
    }
  }
  // A single failure is enough to throw, before any card is marked as placed. A project without
  // cards has no failures and passes.
  if (!failures.empty()) {
    std::string message(messages::PROJECTION_FAILED);
    for (std::size_t i = 0; i < failures.size(); ++i) message += (i == 0 ? "" : "; ") + failures[i];
    throw TimetableError(message);
  }
  // The update runs in chunks of ids. Cards outside the list need no write, since restore_cards
  // stored them as unplaced.
  for_each_id_chunk(placed, [&](std::vector<Value> chunk) {
    session.update_where(Query(table_of<TimetableLessonCard>()).where_in("id", std::move(chunk)),
                         {{"is_placed", true}});
  });
}

// The project an archive is read into: the one named, else the current one.
TimetableWorkspace archive_target_project(Session& session, std::optional<std::int64_t> workspace_id) {
  const std::optional<std::int64_t> project_id = _workspace_id(session, workspace_id);
  std::optional<TimetableWorkspace> found = project_id ? find_workspace(session, *project_id) : std::nullopt;
  if (!found) throw TimetableError(std::string(messages::NO_PROJECT));
  return std::move(*found);
}

// What the restoring steps share: where the rows go, the lists they come from, and the new id of every
// record that others name by its id in the file.
struct ArchiveRestore {
  // Session, project and lists are references, so run_import's local variables must outlive this
  // object.
  Session& session;
  const TimetableWorkspace& project;
  const ArchiveLists& lists;
  std::optional<std::int64_t> school_year;
  // An empty value when the project has no school year, so the restored rows then store null for
  // it.
  Value year_value;
  // Stays 0 until run_import has the batch. The master data and the assignments write it into
  // their rows, so the batch must come before both.
  std::int64_t batch_id = 0;
  // Each map is filled by the step that inserts its records. A step that ran too early would find
  // a map empty and store null references or drop records without any error, so run_import's order
  // matters.
  IdMap masters, targets, blocks, assignments, cards;

  // `values` after the school year and the project every restored row carries.
  Assignments with(Assignments values) const {
    Assignments row = {{"school_year_workspace_id", year_value}, {"workspace_id", project.id}};
    row.insert(row.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return row;
  }
};

// The batch the import is recorded under (the reviewed upload's, else a new one), marked imported.
ImportBatch start_archive_batch(const ArchiveRestore& restore, const std::filesystem::path& source,
                                std::optional<std::int64_t> source_batch_id) {
  Session& session = restore.session;
  const std::int64_t project_id = restore.project.id;
  const auto card_count = static_cast<std::int64_t>(restore.lists.lesson_cards->size());
  // A reviewed upload already has its batch, which is used again so that the upload does not
  // appear twice.
  ImportBatch batch = source_batch_id ? reload_batch(session, *source_batch_id)
                                      : _create_batch(session, source, EXISTING_TIMETABLE_KIND, card_count,
                                                      {}, {}, project_id, Commit::no);
  // The status is written ahead of the rows it speaks of. Both belong to one transaction that
  // run_import commits at the end, if at all.
  session.update_row(table_of<ImportBatch>(), batch.id,
                     {{"school_year_workspace_id", restore.year_value},
                      {"workspace_id", project_id},
                      {"row_count", card_count},
                      {"imported_count", card_count},
                      {"status", std::string(timetable_batch_statuses::IMPORTED)}});
  // This copy was read before the update above. run_import uses just its id and reloads the batch
  // for the caller.
  return batch;
}

void restore_masters(ArchiveRestore& restore) {
  // The school year's text comes from the project read into; the one saved with the record is
  // ignored, as the rows now belong to this project's year.
  const Value school_year_text = restore.project.school_year ? Value(*restore.project.school_year) : Value();
  for (const json& record : *restore.lists.master_data) {
    // Inserted one at a time because the new id goes straight into the map. Should the file repeat
    // an id, both rows are stored and references lead to the later one.
    restore.masters[required_id(record, "master_data")] =
        restore.session.insert(table_of<KretaMasterData>(),
                               restore.with({{"import_batch_id", restore.batch_id},
                                             {"item_type", text_or(record, "item_type", "")},
                                             {"name", text_or(record, "name", "")},
                                             {"school_year", school_year_text},
                                             {"external_id", stored_text(record, "external_id")},
                                             {"category", stored_text(record, "category")},
                                             {"active", flag(record, "active", true)},
                                             {"raw_data_json", text_or(record, "raw_data_json", "{}")}}));
  }
}

// The targets, then their parent classes, which name targets among themselves.
void restore_targets(ArchiveRestore& restore) {
  Session& session = restore.session;
  const TableDef& target_table = table_of<ScheduleTarget>();
  for (const json& record : *restore.lists.schedule_targets) {
    const std::string name = text_or(record, "name", "");
    // source_id names a master-data record of the file, so restore_masters must have run. A target
    // whose source is not in the file is kept with an empty source_id.
    restore.targets[required_id(record, "schedule_targets")] = session.insert(
        target_table, restore.with({{"target_type", text_or(record, "target_type", "class")},
                                    {"name", name},
                                    {"kreta_name", text_or(record, "kreta_name", name)},
                                    {"source_type", stored_text(record, "source_type")},
                                    {"source_id", translated(restore.masters, record, "source_id")},
                                    {"target_category", stored_text(record, "target_category")},
                                    {"student_count", stored_whole(record, "student_count")},
                                    {"is_technical", flag(record, "is_technical", false)},
                                    {"is_active", flag(record, "is_active", true)},
                                    {"raw_data_json", stored_text(record, "raw_data_json")}}));
  }
  // A second pass, because a group may stand before its class in the list: for target 5 with
  // parent 9 further down, 9 has no new id yet when 5 is inserted. A parent that the file lacks
  // leaves the column empty.
  for (const json& record : *restore.lists.schedule_targets) {
    const Value parent = translated(restore.targets, record, "parent_class_id");
    if (std::holds_alternative<std::int64_t>(parent))
      session.update_row(target_table, restore.targets.at(required_id(record, "schedule_targets")),
                         {{"parent_class_id", parent}});
  }
}

void restore_blocks(ArchiveRestore& restore) {
  for (const json& record : *restore.lists.parallel_blocks) {
    // A block whose parent class did not come back is kept without one, unlike the links and items
    // below, which mean nothing without both of their ends.
    restore.blocks[required_id(record, "parallel_blocks")] = restore.session.insert(
        table_of<ParallelBlock>(),
        restore.with({{"name", text_or(record, "name", "")},
                      {"block_type", stored_text(record, "block_type")},
                      {"parent_class_id", translated(restore.targets, record, "parent_class_id")},
                      {"notes", stored_text(record, "notes")},
                      {"is_active", flag(record, "is_active", true)}}));
  }
}

// The class links whose two targets came back.
void restore_class_links(ArchiveRestore& restore) {
  // Gathered and inserted together, since nothing refers to a link by its id and no map is needed.
  std::vector<Assignments> links;
  for (const json& record : *restore.lists.class_links) {
    const Value target = translated(restore.targets, record, "schedule_target_id");
    const Value class_target = translated(restore.targets, record, "class_target_id");
    if (std::holds_alternative<std::monostate>(target) ||
        std::holds_alternative<std::monostate>(class_target))
      continue;
    links.push_back(restore.with({{"schedule_target_id", target},
                                  {"class_target_id", class_target},
                                  {"relation_type", text_or(record, "relation_type", "imported")},
                                  {"confidence", text_or(record, "confidence", "medium")},
                                  {"source_type", stored_text(record, "source_type")},
                                  {"source_note", stored_text(record, "source_note")},
                                  {"is_primary", flag(record, "is_primary", false)},
                                  {"is_confirmed", flag(record, "is_confirmed", false)}}));
  }
  insert_all(restore.session, table_of<ScheduleTargetClassLink>(), std::move(links));
}

// The block items whose block and target came back.
void restore_block_items(ArchiveRestore& restore) {
  std::vector<Assignments> items;
  for (const json& record : *restore.lists.parallel_block_items) {
    // Needs the maps of both restore_blocks and restore_targets, so it has to run after the two.
    const Value block = translated(restore.blocks, record, "parallel_block_id");
    const Value target = translated(restore.targets, record, "schedule_target_id");
    if (std::holds_alternative<std::monostate>(block) || std::holds_alternative<std::monostate>(target))
      continue;
    items.push_back(restore.with({{"parallel_block_id", block}, {"schedule_target_id", target}}));
  }
  insert_all(restore.session, table_of<ParallelBlockItem>(), std::move(items));
}

// The memberships whose target came back, each tied to the school year's student of its education id.
void restore_memberships(ArchiveRestore& restore) {
  // The students of all memberships are looked up together beforehand, so the loop makes no query
  // per record.
  const std::unordered_map<std::string, std::int64_t> students =
      students_by_education_id(restore.session, restore.school_year, *restore.lists.target_memberships);
  std::vector<Assignments> memberships;
  for (const json& record : *restore.lists.target_memberships) {
    const Value target = translated(restore.targets, record, "schedule_target_id");
    if (std::holds_alternative<std::monostate>(target)) continue;
    const Value education_id = stored_text(record, "education_id");
    // Stays empty when no student of the school year has this education id. The membership is
    // stored all the same, with the id as text, so the group does not lose a member.
    Value student;
    if (const auto* text = std::get_if<std::string>(&education_id)) {
      if (const auto found_student = students.find(*text); found_student != students.end())
        student = found_student->second;
    }
    memberships.push_back(restore.with({{"schedule_target_id", target},
                                        {"student_id", student},
                                        {"education_id", education_id},
                                        {"source_type", text_or(record, "source_type", ARCHIVE_SOURCE_TYPE)},
                                        {"source_record_id", Value()}}));
  }
  insert_all(restore.session, table_of<TargetMembership>(), std::move(memberships));
}

void restore_assignments(ArchiveRestore& restore) {
  std::vector<Assignments> assignment_rows;
  // Every record yields exactly one row, with none skipped. The pairing of ids and records after
  // the insert relies on this.
  for (const json& record : *restore.lists.assignments) {
    assignment_rows.push_back(
        restore.with({{"import_batch_id", restore.batch_id},
                      {"teacher_name", text_or(record, "teacher_name", "")},
                      {"subject_name", text_or(record, "subject_name", "")},
                      {"schedule_target_id", translated(restore.targets, record, "schedule_target_id")},
                      {"class_name", stored_text(record, "class_name")},
                      {"group_name", stored_text(record, "group_name")},
                      {"weekly_hours", decimal_or(record, "weekly_hours", 0.0)},
                      {"source_sheet", stored_text(record, "source_sheet")},
                      {"source_cell", stored_text(record, "source_cell")},
                      {"raw_data_json", text_or(record, "raw_data_json", "{}")}}));
  }
  const std::vector<std::int64_t> assignment_ids =
      insert_all(restore.session, table_of<TimetableTeachingAssignment>(), std::move(assignment_rows));
  // The n-th new id belongs to the n-th record of the file. Skipping a record in the loop above
  // would shift the ids and tie cards to the wrong assignments.
  for (std::size_t i = 0; i < assignment_ids.size(); ++i)
    restore.assignments[required_id((*restore.lists.assignments)[i], "assignments")] = assignment_ids[i];
}

// The lesson cards, every one unplaced until the projection check settles it.
void restore_cards(ArchiveRestore& restore) {
  const IdMap& masters = restore.masters;
  const IdMap& targets = restore.targets;
  std::vector<Assignments> card_rows;
  // Teacher, subject and room are stored both as reference and as name, so a card whose master
  // record is not in the file keeps its names with an empty reference. As with the assignments, no
  // record may be skipped here.
  for (const json& record : *restore.lists.lesson_cards) {
    card_rows.push_back(
        restore.with({{"assignment_id", translated(restore.assignments, record, "assignment_id")},
                      {"teacher_id", translated(masters, record, "teacher_id")},
                      {"subject_id", translated(masters, record, "subject_id")},
                      {"schedule_target_id", translated(targets, record, "schedule_target_id")},
                      {"parallel_block_id", translated(restore.blocks, record, "parallel_block_id")},
                      {"source_type", text_or(record, "source_type", ARCHIVE_SOURCE_TYPE)},
                      {"card_index", whole_or(record, "card_index", 1)},
                      {"series_id", stored_text(record, "series_id")},
                      {"teacher_name", text_or(record, "teacher_name", "")},
                      {"subject_name", text_or(record, "subject_name", "")},
                      {"class_name", stored_text(record, "class_name")},
                      {"group_name", stored_text(record, "group_name")},
                      {"preferred_room_id", translated(masters, record, "preferred_room_id")},
                      {"preferred_room_name", stored_text(record, "preferred_room_name")},
                      {"room_type", stored_text(record, "room_type")},
                      {"weekly_hours", decimal_or(record, "weekly_hours", 0.0)},
                      {"weekly_weight", decimal_or(record, "weekly_weight", 0.0)},
                      {"lesson_length", decimal_or(record, "lesson_length", 1.0)},
                      {"default_week_type", text_or(record, "default_week_type", "Minden héten")},
                      {"frequency", text_or(record, "frequency", "weekly")},
                      {"week_assignment", text_or(record, "week_assignment", "unassigned")},
                      {"is_locked", flag(record, "is_locked", false)},
                      {"is_placed", false},
                      {"note", stored_text(record, "note")},
                      {"source_row", stored_whole(record, "source_row")},
                      {"source_column", stored_text(record, "source_column")}}));
  }
  const std::vector<std::int64_t> card_ids =
      insert_all(restore.session, table_of<TimetableLessonCard>(), std::move(card_rows));
  // Paired by position as in restore_assignments; a shift here would move lessons to other cards.
  for (std::size_t i = 0; i < card_ids.size(); ++i)
    restore.cards[required_id((*restore.lists.lesson_cards)[i], "lesson_cards")] = card_ids[i];
}

// The placements of the cards that came back, each valid for the target project's range.
void restore_placements(ArchiveRestore& restore, const std::pair<std::string, std::string>& range) {
  std::vector<Assignments> placement_rows;
  // A placement the file holds twice (the same card, target, week, day, period and room; the validity is
  // the project's anyway) would put the card twice into its slot, colliding with itself: like the other
  // records the import cannot use, the repeat is left out.
  std::set<std::tuple<Value, Value, std::string, std::string, std::int64_t, Value>> placed_once;
  for (const json& record : *restore.lists.placements) {
    Value card = translated(restore.cards, record, "lesson_card_id");
    // check_records has already refused a file with a placement of an unknown card, so no lesson
    // is lost at this point.
    if (std::holds_alternative<std::monostate>(card)) continue;
    // A target that the file does not hold becomes empty, and the projection test then falls back
    // to the card's own target.
    Value target = translated(restore.targets, record, "schedule_target_id");
    std::string week_type = text_or(record, "week_type", "Minden héten");
    std::string day = text_or(record, "day", "");
    const std::int64_t period = whole_or(record, "period", 0);
    Value room = stored_text(record, "room_name");
    // The key is copied into the set before the values are moved into the row below. Two records
    // of one card on the same day and period count as a repeat when target, week and room agree as
    // well; with different rooms both are kept.
    if (!placed_once.emplace(card, target, week_type, day, period, room).second) continue;
    placement_rows.push_back(restore.with({{"lesson_card_id", std::move(card)},
                                           {"schedule_target_id", std::move(target)},
                                           {"week_type", std::move(week_type)},
                                           {"day", std::move(day)},
                                           {"period", period},
                                           {"room_name", std::move(room)},
                                           {"validity_start", range.first},
                                           {"validity_end", range.second}}));
  }
  insert_all(restore.session, table_of<TimetablePlacement>(), std::move(placement_rows));
}

// Only the period range comes back: the validity range belongs to the target project's school year.
void restore_period_range(Session& session, const json& document, std::int64_t project_id) {
  const auto workspace = document.find("workspace");
  // A file without a usable settings object changes nothing, and a key that is absent leaves the
  // project's present value as it is. A null is written as an empty text.
  if (workspace == document.end() || !workspace->is_object()) return;
  const auto settings = workspace->find("settings");
  if (settings == workspace->end() || !settings->is_object()) return;
  for (const std::string_view key : {timetable_settings::FIRST_PERIOD, timetable_settings::LAST_PERIOD}) {
    if (const auto value = settings->find(std::string(key)); value != settings->end())
      _set_workspace_setting_without_commit(session, project_id, key, text_of(*value));
  }
}

ImportBatch run_import(Session& session, const std::filesystem::path& source,
                       std::optional<std::int64_t> workspace_id, Commit commit,
                       const ArchiveGroupResolutions& answers, std::optional<std::int64_t> source_batch_id) {
  // Everything up to the construction of the restore object reads and checks. No row is changed
  // before the file is parsed, a project is found and the records are accepted, so most refusals
  // leave nothing to undo.
  const json document = read_document(source);
  const TimetableWorkspace project = archive_target_project(session, workspace_id);
  // The project's own school year comes first; one looked up for the project stands in when it has
  // none.
  const std::optional<std::int64_t> school_year = project.school_year_workspace_id
                                                      ? project.school_year_workspace_id
                                                      : _academic_workspace_id(session, project.id);
  // One range serves both restore_placements and check_projection, so the restored placements are
  // judged by the very dates they were given.
  const std::pair<std::string, std::string> range = default_validity_dates(session, project.id);
  const ArchiveLists lists = all_lists(document);
  check_records(lists);
  ArchiveRestore restore{session, project, lists, school_year, school_year ? Value(*school_year) : Value()};

  delete_project_content(session, project.id);
  const ImportBatch batch = start_archive_batch(restore, source, source_batch_id);
  restore.batch_id = batch.id;
  restore_masters(restore);
  restore_targets(restore);
  restore_blocks(restore);
  restore_class_links(restore);
  // Answers are applied after the file's class links have been inserted, so the user's decision is
  // made on top of what the archive says. The targets must be back too, since the answers name
  // them by their ids in the file.
  settle_answered_groups(session, answers, restore.targets, project.id);
  restore_block_items(restore);
  restore_memberships(restore);
  restore_assignments(restore);
  restore_cards(restore);
  restore_placements(restore, range);
  restore_period_range(session, document, project.id);
  session.update_row(table_of<TimetableWorkspace>(), project.id,
                     {{"source_version", std::string(ARCHIVE_SOURCE_VERSION)}});
  // Writes out what is still pending, so that the two checks below, which read the project from
  // the database, see it as restored.
  session.flush();
  refuse_crowded_timetable(session, project.id);
  check_projection(session, project, range);

  // With Commit::no the caller owns the transaction: the rows are written out but not yet final,
  // and the caller can still drop them.
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
  return reload_batch(session, batch.id);
}

}  // namespace

bool is_dorvas_timetable_file(const std::filesystem::path& path) {
  // Judged by the name alone; the file is not opened. Whether it really holds an archive is for
  // read_document to find out.
  return ends_with_extension(path.filename().string());
}

std::filesystem::path export_dorvas_timetable(Session& session, const std::filesystem::path& destination,
                                              std::int64_t workspace_id) {
  const std::optional<TimetableWorkspace> project = find_workspace(session, workspace_id);
  if (!project) throw TimetableError(std::string(messages::NO_PROJECT));
  const ordered_json document = archive_document(session, *project);
  // Checked before anything is written, so a project too large for the format leaves neither a new
  // file nor a damaged old one.
  check_savable(document);
  const std::string text = document.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  // The same limit that read_document sets, compared in bytes after the text is built, because the
  // size is not known before. The division by 1048576 turns bytes into MiB for the message.
  if (text.size() > MAX_ARCHIVE_SIZE)
    throw TimetableError(std::string(archive_bound_messages::CANNOT_SAVE) + "a fájl nagyobb lenne " +
                         std::to_string(MAX_ARCHIVE_SIZE / 1048576) + " MiB-nál.");
  std::filesystem::path target = destination;
  // The extension is added to the full name and replaces nothing: a dot in a name such as
  // "plan.v2" does not cost it its ending.
  if (!ends_with_extension(target.filename().string())) target += std::string(FILE_EXTENSION);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  write_whole_file(target, text);
  return target;
}

DorvasTimetableInspection inspect_dorvas_timetable(const std::filesystem::path& source) {
  const json document = read_document(source);
  const json& masters = list_of(document, "master_data");
  const json& targets = list_of(document, "schedule_targets");
  const json& links = list_of(document, "class_links");
  const json& cards = list_of(document, "lesson_cards");
  const json& placements = list_of(document, "placements");

  DorvasTimetableInspection out;
  // Placements are counted as rows when there are any, else cards: 30 cards with 28 placements
  // give 28, and the same cards without placements give 30.
  out.row_count = static_cast<std::int64_t>(placements.empty() ? cards.size() : placements.size());
  out.lesson_count = static_cast<std::int64_t>(placements.size());
  out.card_count = static_cast<std::int64_t>(cards.size());
  std::unordered_map<std::int64_t, const json*> target_by_id;
  for (const json& target : targets) target_by_id.emplace(required_id(target, "schedule_targets"), &target);
  // target id -> its placements: a placement's own target when the file holds it, else its card's
  std::unordered_map<std::int64_t, std::int64_t> card_target;
  for (const json& card : cards) {
    const std::optional<std::int64_t> id = whole_number(member(card, "id"));
    const std::optional<std::int64_t> target = whole_number(member(card, "schedule_target_id"));
    // A card without a usable id or target is passed over here; the import is the place where a
    // bad card id refuses the file.
    if (id && target) card_target.emplace(*id, *target);
  }
  std::unordered_map<std::int64_t, std::int64_t> placed_lessons;
  for (const json& placement : placements) {
    std::optional<std::int64_t> target = whole_number(member(placement, "schedule_target_id"));
    // A target that the file does not hold is treated like a missing one, and the lesson is
    // counted for its card's target.
    if (!target || !target_by_id.contains(*target)) {
      const std::optional<std::int64_t> card = whole_number(member(placement, "lesson_card_id"));
      const auto found = card ? card_target.find(*card) : card_target.end();
      target = found == card_target.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    }
    if (target) ++placed_lessons[*target];
  }
  // group id -> its links' classes that are targets of the file, in file order
  std::unordered_map<std::int64_t, std::vector<std::string>> classes_of;
  for (const json& link : links) {
    const std::optional<std::int64_t> group = whole_number(member(link, "schedule_target_id"));
    const std::optional<std::int64_t> class_id = whole_number(member(link, "class_target_id"));
    if (!group || !class_id) continue;
    const auto class_target = target_by_id.find(*class_id);
    // A link to a class that is not in the file says nothing the user could recognise, so it does
    // not help to resolve the group.
    if (class_target == target_by_id.end()) continue;
    classes_of[*group].push_back(target_label(*class_target->second, ""));
  }
  for (const json& target : targets) {
    const std::int64_t id = required_id(target, "schedule_targets");
    if (text_or(target, "target_type", "class") == "class") {
      out.class_targets.push_back({id, target_label(target, "")});
      continue;
    }
    ExistingTimetableGroupDecision decision;
    // settle_answered_groups parses this key back into the file's id, so prefix and number must
    // keep this form.
    decision.key = "archive_" + std::to_string(id);
    decision.name = target_label(target, "Csoport");
    if (const auto found = classes_of.find(id); found != classes_of.end())
      decision.source_classes = found->second;
    // A group is settled when the file names at least one of its classes or expressly marks it as
    // having none; otherwise the user is asked.
    decision.resolved = !decision.source_classes.empty() || marked_without_class(target);
    if (const auto placed = placed_lessons.find(id); placed != placed_lessons.end())
      decision.placed_lessons = placed->second;
    if (!decision.resolved) ++out.unresolved_count;
    out.group_decisions.push_back(std::move(decision));
  }
  std::unordered_set<std::string> seen;
  for (const json& record : masters) {
    const json* raw_name = member(record, "name");
    if (raw_name == nullptr || raw_name->is_null()) continue;
    const std::string name(trim_space(text_of(*raw_name)));
    if (name.empty()) continue;
    const std::string item_type = text_or(record, "item_type", "");
    const std::string key = canonical_text(name);
    // The item type is part of the key, so a teacher and a room of the same name stay two entries.
    // Spellings with the same canonical form give one entry, shown as first met.
    if (!seen.insert(item_type + '\n' + key).second) continue;
    ExistingTimetableNameMapping mapping;
    mapping.key = key;
    mapping.item_type = item_type;
    mapping.type_label = std::string(type_label(item_type));
    mapping.source_name = name;
    // Both names are the same because the import takes over the file's names without mapping them
    // to others.
    mapping.target_name = name;
    mapping.status = std::string(messages::MAPPING_STATUS);
    out.mappings.push_back(std::move(mapping));
  }
  return out;
}

ImportBatch import_dorvas_timetable(Session& session, const std::filesystem::path& source,
                                    std::optional<std::int64_t> workspace_id, Commit commit,
                                    const ArchiveGroupResolutions& group_class_resolutions,
                                    std::optional<std::int64_t> source_batch_id) {
  // Set up before run_import starts, so that a failure in any step, the closing checks included,
  // undoes the deletion of the old content along with the new rows.
  RollbackOnFailure undo(session);
  return run_import(session, source, workspace_id, commit, group_class_resolutions, source_batch_id);
}

}  // namespace dorvas
