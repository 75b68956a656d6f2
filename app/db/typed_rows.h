#pragma once
// Reading a builder query's rows straight into row structs (row_mapping.h): each value goes from the
// statement into its member, with no Row of Values in between. The members get exactly what from_row
// would give them from Session::select's rows (the same typed values, NULL as an empty std::optional).
//
// The query's columns are matched to the struct's members by name once per query, so a query that selects
// only some columns fills only those members; the others keep their initial values.

#include <cstdint>
#include <string>
#include <vector>

#include "app/db/id_chunks.h"
#include "app/db/query.h"
#include "app/db/row.h"
#include "app/db/session.h"
#include "app/models/row_mapping.h"

namespace dorvas {

// The rows of `query` as `RowType`, in the query's order; one statement. Throws RowMappingError when the
// query is over another table than RowType's or a value does not fit its member (see from_row).
template <class RowType>
std::vector<RowType> rows_as(Session& session, const Query& query) {
  const RowMapping<RowType>& mapping = row_mapping<RowType>();
  if (query.table().name != mapping.table) {
    throw RowMappingError(std::string(mapping.table) + ": rows of table " + query.table().name);
  }
  std::vector<const RowField<RowType>*> fields;  // per result column
  std::vector<RowType> out;
  session.select_each(query, [&](const RowView& view) {
    if (fields.empty()) {
      out.reserve(view.expected_rows());
      fields.reserve(view.size());
      for (std::size_t i = 0; i < view.size(); ++i) {
        const RowField<RowType>* found = nullptr;
        for (const RowField<RowType>& field : mapping.fields) {
          if (field.name == view.column(i).name) found = &field;
        }
        if (found == nullptr) {
          throw RowMappingError(std::string(mapping.table) + ": no column " + view.column(i).name);
        }
        fields.push_back(found);
      }
    }
    RowType& row = out.emplace_back();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const ValueView value = view.view(i);
      if (!fields[i]->fill(row, value)) row_detail::refuse(mapping.table, fields[i]->name, owned(value));
    }
  });
  // Sized by the statement's previous run: a result much smaller than that gives the room back.
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();
  return out;
}

// The rows of `query` whose `column` is one of `ids`, as `RowType`: one statement per chunk of ids
// (id_chunks.h), each chunk's rows in the query's order, the chunks in the order of `ids`. None for no ids.
template <class RowType>
std::vector<RowType> rows_as_where_in(Session& session, const Query& query, const std::string& column,
                                      const std::vector<std::int64_t>& ids) {
  std::vector<RowType> out;
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    Query part = query;
    for (RowType& row : rows_as<RowType>(session, part.where_in(column, std::move(chunk))))
      out.push_back(std::move(row));
  });
  return out;
}

}  // namespace dorvas
