/*
 * Checks that the lookup of a vertex's layer entry returns the address of the stored pointer, and
 * that fatal errors end the process with a message giving file, line and condition.
 */
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"

#include <gtest/gtest.h>

#include "inferium/plugin/layer_graph/fatal_error.hpp"

namespace inferium::transformations {
namespace {

TEST(FixedTypeEntry, FindsTheStoredLayerPointer) {
  attribute_map map;
  // The stored layer pointer is null on purpose: the lookup returns the address of the entry,
  // which is not null.
  layer_ptr none;
  attribute_insert(map, none);
  layer_ptr* first = find_entry_of_fixed_type(map);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, find_entry_of_fixed_type(map));
  *map.find(std::type_index(typeid(layer_ptr))) = std::any(3);
  // The key still names the layer type but the value is now an int, so the lookup gives null
  // instead of ending the process.
  EXPECT_EQ(find_entry_of_fixed_type(map), nullptr);
}

TEST(FatalErrorDeathTest, WritesFileLineConditionAndMessage) {
  // In this style the child process runs the test binary anew instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fatal_error_at("cond", 42, "file.cpp", "message text"), "file.cpp:42: cond: message text");
  // Here the key itself is absent, and that is fatal, unlike a wrong value under the right key.
  attribute_map empty;
  attribute_insert(empty, 1);
  EXPECT_DEATH(find_entry_of_fixed_type(empty), "the vertex carries no layer");
}

}  // namespace
}  // namespace inferium::transformations
