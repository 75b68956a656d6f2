// The authoritative fingerprint of a project's timetable, which an undo or redo entry expects.
//
// Each row's canonical JSON text is written straight from the row, members in their sorted order, rather
// than built as a JSON tree first: the fingerprint runs twice per undo or redo over every card and
// placement of the project, and the tree cost several times the query. The bytes are those
// canonical_json would give for the same object.
//
// The rows go into the document in chunks of the ids that share id / CHUNK_IDS, each chunk as the SHA-256
// of its rows' texts joined by commas. A command changes a few rows, so the history, which remembers the
// chunks' digests, digests again only the chunks holding them: a digest over the whole document would
// have to run again from the first changed byte to the end, over half the school on average.

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/time.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

// One member of the document: the stored column and the name it goes under.
struct Member {
  std::string_view column;
  std::string_view name;
};

// Sorted by `name`.
constexpr std::array<Member, 12> CARD_MEMBERS = {{{"class_name", "class_name"},
                                                  {"default_week_type", "default_week_type"},
                                                  {"group_name", "group_name"},
                                                  {"id", "id"},
                                                  {"is_placed", "is_placed"},
                                                  {"preferred_room_id", "preferred_room_id"},
                                                  {"preferred_room_name", "preferred_room_name"},
                                                  {"schedule_target_id", "target_id"},
                                                  {"teacher_id", "teacher_id"},
                                                  {"teacher_name", "teacher_name"},
                                                  {"updated_at", "updated_at"},
                                                  {"week_assignment", "week_assignment"}}};
constexpr std::array<Member, 10> PLACEMENT_MEMBERS = {{{"lesson_card_id", "card_id"},
                                                       {"day", "day"},
                                                       {"id", "id"},
                                                       {"period", "period"},
                                                       {"room_name", "room_name"},
                                                       {"schedule_target_id", "target_id"},
                                                       {"updated_at", "updated_at"},
                                                       {"validity_end", "validity_end"},
                                                       {"validity_start", "validity_start"},
                                                       {"week_type", "week_type"}}};

// Time stamps and dates as ISO 8601 text.
void append_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += canonical_json(nlohmann::json(v));
        } else if constexpr (std::is_same_v<T, DateTime>) {
          std::string text = stored_datetime_text(v);
          text[10] = 'T';
          append_json_string(out, text);
        } else if constexpr (std::is_same_v<T, Date>) {
          append_json_string(out, stored_date_text(v));
        } else {
          append_json_string(out, v);
        }
      },
      value);
}

// What stands before each member's value in an object: `{"name":` for the first, `,"name":` after it.
template <std::size_t N>
std::array<std::string, N> member_keys(const std::array<Member, N>& members) {
  std::array<std::string, N> keys;
  for (std::size_t i = 0; i < N; ++i) {
    keys[i] = i == 0 ? "{" : ",";
    append_json_string(keys[i], members[i].name);
    keys[i] += ':';
  }
  return keys;
}

// One object of the document: the members' values in their order, each given by `value_of(i)`.
template <std::size_t N, class ValueOf>
void append_object(std::string& out, const std::array<std::string, N>& keys, const ValueOf& value_of) {
  for (std::size_t i = 0; i < N; ++i) {
    out += keys[i];
    append_value(out, value_of(i));
  }
  out += '}';
}

// Room for a chunk's text at once; a row is about this long.
constexpr std::size_t ROW_BYTES = 256;

constexpr std::int64_t CHUNK_IDS = 64;

// The chunk a row of `id` belongs to; ids in ascending order give chunks in ascending order.
std::int64_t chunk_of(std::int64_t id) { return id / CHUNK_IDS; }

// One array of the document, written as the digests of its chunks: rows are added in id order, and the
// rows of one chunk are joined and digested when the next chunk begins or the array closes.
class ChunkedArray {
 public:
  explicit ChunkedArray(std::string& out) : out_(out) { out_ += '['; }
  ChunkedArray(const ChunkedArray&) = delete;
  ChunkedArray& operator=(const ChunkedArray&) = delete;

  // The text the row of `id` is written into, once the chunk before it is done.
  std::string& row(std::int64_t id) {
    if (rows_ > 0 && chunk_of(id) != chunk_) finish();
    chunk_ = chunk_of(id);
    if (rows_++ > 0) text_ += ',';
    return text_;
  }
  void close() {
    if (rows_ > 0) finish();
    out_ += ']';
  }

 private:
  void finish() {
    if (chunks_++ > 0) out_ += ',';
    append_json_string(out_, sha256_hex(text_));
    text_.clear();
    rows_ = 0;
  }
  std::string& out_;
  std::string text_;
  std::int64_t chunk_ = 0;
  std::size_t rows_ = 0;
  std::size_t chunks_ = 0;
};

// The project's rows of `table` in id order, read from the statement as it steps (no intermediate rows).
template <std::size_t N>
void append_rows(std::string& out, Session& db, const TableDef& table, std::int64_t project_id,
                 const std::array<Member, N>& members) {
  std::vector<std::string> columns;
  for (const Member& member : members) columns.emplace_back(member.column);
  Query query(table);
  query.select_columns(columns).where_eq("workspace_id", project_id).order_by("id");
  const std::array<std::string, N> keys = member_keys(members);
  ChunkedArray array(out);
  bool first_row = true;
  std::array<std::size_t, N> position{};  // member -> result column
  std::size_t id_position = 0;
  db.select_each(query, [&](const RowView& view) {
    if (first_row) {
      for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t c = 0; c < view.size(); ++c) {
          if (view.column(c).name == members[i].column) position[i] = c;
        }
        if (members[i].column == "id") id_position = position[i];
      }
    }
    first_row = false;
    append_object(array.row(std::get<std::int64_t>(view.value(id_position))), keys,
                  [&](std::size_t i) { return view.value(position[i]); });
  });
  array.close();
}

// The row mapping's field of each member's column, for reading loaded rows back as the statement gave them.
template <class RowType, std::size_t N>
std::array<const RowField<RowType>*, N> member_fields(const std::array<Member, N>& members) {
  const RowMapping<RowType>& mapping = row_mapping<RowType>();
  std::array<const RowField<RowType>*, N> fields{};
  for (std::size_t i = 0; i < N; ++i) {
    for (const RowField<RowType>& field : mapping.fields) {
      if (field.name == members[i].column) fields[i] = &field;
    }
  }
  return fields;
}

// The same array from rows already in memory, through their row mapping: the members hold what the
// loader read, and the mapping gives each back as the value the statement gave it.
template <class RowType, std::size_t N>
void append_loaded_rows(std::string& out, const std::vector<RowType>& rows,
                        const std::array<Member, N>& members) {
  const std::array<const RowField<RowType>*, N> fields = member_fields<RowType>(members);
  const std::array<std::string, N> keys = member_keys(members);
  ChunkedArray array(out);
  for (const RowType& row : rows)
    append_object(array.row(row.id), keys, [&](std::size_t i) { return fields[i]->get(row); });
  array.close();
}

// append_loaded_rows, taking the text of every row equal to one `known` holds from it (both in id
// order; rows out of order are simply written again), and the digest of every chunk whose rows are all
// taken over and as many as before from `chunks`; this call's rows, texts and chunks are left in their
// place. Rows taken over in the same number as the chunk had are the chunk's rows, so its text is the same.
template <class RowType, std::size_t N>
void append_known_rows(std::string& out, const std::vector<RowType>& rows,
                       const std::array<Member, N>& members,
                       std::vector<FingerprintRowTexts::Known<RowType>>& known,
                       std::vector<FingerprintRowTexts::Chunk>& chunks) {
  const std::array<const RowField<RowType>*, N> fields = member_fields<RowType>(members);
  const std::array<std::string, N> keys = member_keys(members);
  std::vector<FingerprintRowTexts::Known<RowType>> next;
  std::vector<FingerprintRowTexts::Chunk> next_chunks;
  next.reserve(rows.size());
  out += '[';
  std::size_t k = 0;
  std::size_t c = 0;
  std::string text;
  for (std::size_t first = 0; first < rows.size();) {
    const std::int64_t chunk = chunk_of(rows[first].id);
    bool all_known = true;
    std::size_t end = first;
    for (; end < rows.size() && chunk_of(rows[end].id) == chunk; ++end) {
      const RowType& row = rows[end];
      while (k < known.size() && known[k].row.id < row.id) ++k;
      if (k < known.size() && known[k].row.id == row.id && known[k].row == row) {
        next.push_back(std::move(known[k]));
        ++k;
      } else {
        std::string row_text;
        append_object(row_text, keys, [&](std::size_t i) { return fields[i]->get(row); });
        next.push_back({row, std::move(row_text)});
        all_known = false;
      }
    }
    while (c < chunks.size() && chunks[c].chunk < chunk) ++c;
    FingerprintRowTexts::Chunk done{chunk, end - first, {}};
    if (all_known && c < chunks.size() && chunks[c].chunk == chunk && chunks[c].rows == done.rows) {
      done.digest = std::move(chunks[c].digest);
    } else {
      text.clear();
      text.reserve(done.rows * ROW_BYTES);
      for (std::size_t r = first; r < end; ++r) {
        if (r > first) text += ',';
        text += next[r].text;
      }
      done.digest = sha256_hex(text);
    }
    if (!next_chunks.empty()) out += ',';
    append_json_string(out, done.digest);
    next_chunks.push_back(std::move(done));
    first = end;
  }
  out += ']';
  known = std::move(next);
  chunks = std::move(next_chunks);
}

// The project row the document needs, or none for a project that is gone.
std::optional<Row> project_row(Session& db, const HistoryScope& scope) {
  Query project(table_of<TimetableWorkspace>());
  project.select_columns({"id", "status", "school_year_workspace_id", "updated_at"})
      .where_eq("id", scope.project_id);
  std::optional<Row> row = db.select_first(project);
  if (!row || std::get<std::int64_t>((*row)["id"]) != scope.project_id) return std::nullopt;
  return row;
}

// {"cards":[...],"placements":[...],"scope":{...},"workspace":{...}} around the two arrays `rows` writes.
// The scope keeps the keys the digest has always had: "timetable_id" repeats the project, "workspace_id"
// is its school year.
template <class AppendRows>
std::string digest(const HistoryScope& scope, const Row& project, const AppendRows& rows) {
  std::string out = "{\"cards\":";
  rows(out);
  out += ",\"scope\":{\"project_id\":" + std::to_string(scope.project_id) +
         ",\"timetable_id\":" + std::to_string(scope.project_id) +
         ",\"workspace_id\":" + std::to_string(scope.school_year_id) + "}";
  out += ",\"workspace\":{\"school_year_workspace_id\":";
  append_value(out, project["school_year_workspace_id"]);
  out += ",\"status\":";
  append_value(out, project["status"]);
  out += ",\"updated_at\":";
  append_value(out, project["updated_at"]);
  out += "}}";
  return sha256_hex(out);
}

}  // namespace

std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope) {
  const std::optional<Row> project = project_row(db, scope);
  if (!project) return "missing";
  return digest(scope, *project, [&](std::string& out) {
    append_rows(out, db, table_of<TimetableLessonCard>(), scope.project_id, CARD_MEMBERS);
    out += ",\"placements\":";
    append_rows(out, db, table_of<TimetablePlacement>(), scope.project_id, PLACEMENT_MEMBERS);
  });
}

std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope,
                                                const TimetableConflictSnapshot& snapshot) {
  if (snapshot.project_id != scope.project_id) return authoritative_timetable_fingerprint(db, scope);
  const std::optional<Row> project = project_row(db, scope);
  if (!project) return "missing";
  // The document has every placement of the project, so the snapshot stands in for the rows only when
  // its loader left none out.
  if (!snapshot.holds_every_placement()) return authoritative_timetable_fingerprint(db, scope);
  return digest(scope, *project, [&](std::string& out) {
    append_loaded_rows(out, snapshot.cards, CARD_MEMBERS);
    out += ",\"placements\":";
    append_loaded_rows(out, snapshot.placements, PLACEMENT_MEMBERS);
  });
}

std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope,
                                                const TimetableConflictSnapshot& snapshot,
                                                FingerprintRowTexts& known) {
  if (snapshot.project_id != scope.project_id) return authoritative_timetable_fingerprint(db, scope);
  const std::optional<Row> project = project_row(db, scope);
  if (!project) return "missing";
  // The document has every placement of the project, so the snapshot stands in for the rows only when
  // its loader left none out.
  if (!snapshot.holds_every_placement()) return authoritative_timetable_fingerprint(db, scope);
  return digest(scope, *project, [&](std::string& out) {
    append_known_rows(out, snapshot.cards, CARD_MEMBERS, known.cards, known.card_chunks);
    out += ",\"placements\":";
    append_known_rows(out, snapshot.placements, PLACEMENT_MEMBERS, known.placements, known.placement_chunks);
  });
}

std::string TimetableHistoryStore::fingerprint_now(Session& db, const HistoryScope& scope,
                                                   const TimetableConflictSnapshot* snapshot) {
  // Taken before anything is read: a value read later still belongs to this state, since any commit
  // in between would have moved the revision past it.
  const std::optional<SnapshotStamp> stamp = snapshot_stamp(db);
  if (stamp && known_fingerprint_ && known_fingerprint_->scope == scope &&
      known_fingerprint_->stamp.same(*stamp))
    return known_fingerprint_->value;
  std::string value = snapshot ? authoritative_timetable_fingerprint(db, scope, *snapshot, row_texts_)
                               : authoritative_timetable_fingerprint(db, scope);
  if (stamp) {
    known_fingerprint_ = KnownFingerprint{*stamp, scope, value};
  } else {
    known_fingerprint_.reset();
  }
  return value;
}

// The fingerprint of the state a commit of `edits` just left: from the snapshot the commit wrote, which
// spares reading every card and placement again, when it is still the file's state.
std::string TimetableHistoryStore::fingerprint_after(Session& db, const HistoryScope& scope,
                                                     const TimetableEditService& edits) {
  const TimetableConflictSnapshot* after = edits.committed_snapshot();
  const std::optional<std::uint64_t> revision = edits.committed_revision();
  // Not known to be the file's state (another write may have followed): the rows as they are, which is
  // what the next undo or redo compares with.
  const bool current = after && revision && db.data_revision() == revision;
  return fingerprint_now(db, scope, current ? after : nullptr);
}

}  // namespace dorvas
