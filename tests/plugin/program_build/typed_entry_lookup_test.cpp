/*
 * Checks the lookup of an entry stored in a map under its own type. The lookup returns a pointer
 * into the map, so a write through it changes the stored entry; a holder of another type raises an
 * error, and a missing key ends the process.
 */
#include <gtest/gtest.h>

#include "inferium/plugin/program_build/typed_entry_lookup.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

struct layer_entry {
  int value = 0;
};
using entry_ptr = std::shared_ptr<layer_entry>;

TEST(TypedEntryLookup, ReturnsTheStoredPointer) {
  typed_entry_map map;
  map[typeid(int)] = 3;
  map[typeid(entry_ptr)] = std::make_shared<layer_entry>(layer_entry{5});
  entry_ptr* first = find_entry_of_fixed_type<entry_ptr>(map);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)->value, 5);
  EXPECT_EQ(find_entry_of_fixed_type<entry_ptr>(map), first);
  *first = std::make_shared<layer_entry>(layer_entry{9});
  EXPECT_EQ(std::any_cast<entry_ptr>(map[typeid(entry_ptr)])->value, 9);
}

TEST(TypedEntryLookup, EmptyOrMistypedHolderIsAnError) {
  typed_entry_map map;
  // An empty holder under the right key is reported like a wrong type.
  map[typeid(entry_ptr)] = std::any();
  EXPECT_GENERAL_ERROR(find_entry_of_fixed_type<entry_ptr>(map), "another type");
  map[typeid(entry_ptr)] = 4;
  EXPECT_GENERAL_ERROR(find_entry_of_fixed_type<entry_ptr>(map), "another type");
}

TEST(TypedEntryLookupDeathTest, MissingEntryEndsTheProcess) {
  typed_entry_map map;
  map[typeid(int)] = 1;
  // EXPECT_DEATH runs the call in a child process, since a missing entry cannot be caught as an
  // exception here.
  EXPECT_DEATH(find_entry_of_fixed_type<entry_ptr>(map),
               "typed_entry_lookup.hpp:[0-9]+: .*no entry of the required type");
}

}  // namespace
}  // namespace inferium::plugin
