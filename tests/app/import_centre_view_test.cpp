/*
 * Checks the two functions that prepare a card's data for the page, with plain values and no
 * application or database. One turns the catalogue's wording into a group and a label, the other
 * turns an optional batch into JSON.
 */
#include "app/app/routes/import_centre_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dorvas {
namespace {

// Required and optional cards get a fixed label, so "KÖTELEZŐ az első tanévben" becomes
// "Kötelező". A recommended card keeps its own wording, and an empty text counts as "Ajánlott".
TEST(ImportCentreView, GroupsACardByTheImportanceItsCatalogueNames) {
  struct Case {
    const char* importance;
    ImportCardImportance expected;
  };
  for (const Case& c : {
           Case{"Kötelező", {"required", "Kötelező"}},
           Case{"KÖTELEZŐ az első tanévben", {"required", "Kötelező"}},  // "telez" in any letter case
           Case{"Opcionális", {"optional", "Opcionális"}},
           Case{"OPCIONÁLIS", {"optional", "Opcionális"}},
           Case{"Ajánlott", {"recommended", "Ajánlott"}},
           Case{"Erősen ajánlott", {"recommended", "Erősen ajánlott"}},
           Case{"", {"recommended", "Ajánlott"}},
       }) {
    EXPECT_EQ(import_card_importance(c.importance), c.expected) << c.importance;
  }
}

// An absent batch gives JSON null, not an empty object. The stored type "student" comes out as a
// readable source label.
TEST(ImportCentreView, ABatchShowsItsCountsAndNoBatchIsNull) {
  EXPECT_TRUE(import_batch_view(std::nullopt).is_null());
  ImportBatch batch;
  batch.id = 7;
  batch.export_type = "student";
  batch.filename = "ktan.xlsx";
  batch.status = "Import sikeres";
  batch.row_count = 12;
  batch.imported_count = 11;
  batch.error_count = 1;
  const nlohmann::json view = import_batch_view(batch);
  EXPECT_EQ(view["id"], 7);
  EXPECT_EQ(view["source_label"], "KIR tanulói export (ktan)");
  EXPECT_EQ(view["filename"], "ktan.xlsx");
  EXPECT_EQ(view["row_count"], 12);
  EXPECT_EQ(view["imported_count"], 11);
  EXPECT_EQ(view["error_count"], 1);
}

}  // namespace
}  // namespace dorvas
