#include "inferium/startup/unsigned_bound_sets.hpp"

#include <gtest/gtest.h>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::startup {
namespace {

// For each unsigned width, 2^k - 1 and 2^k, computed here in 64 bits.
std::vector<std::uint64_t> expected_bounds() {
  std::vector<std::uint64_t> values;
  for (const unsigned k : {4u, 8u, 16u, 32u}) {
    values.push_back((std::uint64_t{1} << k) - 1);
    values.push_back(std::uint64_t{1} << k);
  }
  return values;
}

// What a reader in another object finds when it runs during load before the library's own
// start-up sequence: the copies and the object must be complete whenever they are first used.
struct load_time_reading {
  std::vector<std::vector<std::uint64_t>> copies;
  bool predicate_object_made = false;
};

load_time_reading read_during_load() {
  load_time_reading reading;
  for (std::size_t i = 0; i < unsigned_bound_set_copies; ++i) {
    const unsigned_bound_set& set = unsigned_bound_set_copy(i);
    reading.copies.emplace_back(set.begin(), set.end());
  }
  reading.predicate_object_made = bound_set_predicate_object() && bound_set_predicate_object()->predicate;
  return reading;
}

// Runs before every initialiser of default priority, the library's start-up sequence among them.
__attribute__((init_priority(101))) const load_time_reading reading_at_load = read_during_load();

TEST(UnsignedBoundSets, AReaderDuringLoadFindsEveryCopyBuilt) {
  ASSERT_EQ(reading_at_load.copies.size(), unsigned_bound_set_copies);
  for (std::size_t i = 0; i < unsigned_bound_set_copies; ++i)
    EXPECT_EQ(reading_at_load.copies[i], expected_bounds()) << "copy " << i;
  EXPECT_TRUE(reading_at_load.predicate_object_made);
}

TEST(UnsignedBoundSets, EveryCopyHoldsTheEightBoundsInOrder) {
  const std::vector<std::uint64_t> expected = expected_bounds();
  for (std::size_t i = 0; i < unsigned_bound_set_copies; ++i) {
    const unsigned_bound_set& set = unsigned_bound_set_copy(i);
    EXPECT_EQ(std::vector<std::uint64_t>(set.begin(), set.end()), expected) << "copy " << i;
    // The two largest bounds are one apart and both kept: the values are 64 bits wide.
    EXPECT_EQ(set.count(4294967295ull) + set.count(4294967296ull), 2u);
  }
  EXPECT_THROW((void)unsigned_bound_set_copy(unsigned_bound_set_copies), std::out_of_range);
}

// Each call makes a set of its own: changing one leaves the next one made, and the copies the
// objects own, as they were.
TEST(UnsignedBoundSets, EachMadeSetIsANewSet) {
  unsigned_bound_set changed = make_unsigned_bound_set();
  changed.erase(255);
  changed.insert(7);
  EXPECT_EQ(changed.size(), 8u);
  EXPECT_EQ(changed.count(255), 0u);
  const unsigned_bound_set fresh = make_unsigned_bound_set();
  EXPECT_EQ(std::vector<std::uint64_t>(fresh.begin(), fresh.end()), expected_bounds());
  EXPECT_EQ(unsigned_bound_set_copy(0).count(255), 1u);
  EXPECT_EQ(unsigned_bound_set_copy(0).count(7), 0u);
}

// The object built among the copies has no inputs, and its predicate takes a port exactly when a
// node stands behind it.
TEST(UnsignedBoundSets, ThePredicateObjectTakesPortsWithANode) {
  const auto& object = bound_set_predicate_object();
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->inputs.empty());
  ASSERT_TRUE(object->predicate);
  EXPECT_FALSE(object->predicate(graph::output_port()));
  const auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape({2, 3}));
  EXPECT_TRUE(object->predicate(input->output_port(0)));
  // The maker keeps what it is given.
  const auto made = make_input_predicate_object({input->output_port(0)},
                                                [](const graph::output_port& port) { return port.empty(); });
  ASSERT_EQ(made->inputs.size(), 1u);
  EXPECT_FALSE(made->inputs[0].empty());
  EXPECT_TRUE(made->predicate(graph::output_port()));
  EXPECT_NE(made, object);
}

}  // namespace
}  // namespace inferium::startup
