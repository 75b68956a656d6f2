#include "app/core/config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dorvas {
namespace {

// Routes, the deferred-module guard and the page context all find a menu row by its key and path.
TEST(MenuItems, EachRowLinksToTheRouteNamedByItsKey) {
  std::set<std::string_view> keys;
  for (const MenuItem& item : MENU_ITEMS) {
    EXPECT_EQ(std::string(item.path), "/" + std::string(item.key));
    EXPECT_FALSE(item.label.empty()) << item.key;
    EXPECT_TRUE(keys.insert(item.key).second) << "duplicate " << item.key;
  }
  EXPECT_EQ(MENU_ITEMS.front().key, "dashboard");
  EXPECT_EQ(MENU_ITEMS.back().key, "settings");
}

}  // namespace
}  // namespace dorvas
