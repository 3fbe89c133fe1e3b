#include "inferium/startup/unsigned_bound_sets.hpp"

#include <gtest/gtest.h>

namespace inferium::startup {
namespace {

// For each unsigned width, 2^k and 2^k - 1, computed here in 64 bits.
std::vector<std::uint64_t> expected_bounds() {
  std::vector<std::uint64_t> values;
  for (const unsigned k : {4u, 8u, 16u, 32u}) {
    values.push_back((std::uint64_t{1} << k) - 1);
    values.push_back(std::uint64_t{1} << k);
  }
  return values;
}

TEST(UnsignedBoundSets, EveryCopyHoldsTheEightBoundsInOrder) {
  const std::vector<std::uint64_t> expected = expected_bounds();
  ASSERT_EQ(expected,
            (std::vector<std::uint64_t>{15, 16, 255, 256, 65535, 65536, 4294967295ull, 4294967296ull}));
  for (std::size_t i = 0; i < unsigned_bound_set_copies; ++i) {
    const unsigned_bound_set& set = unsigned_bound_set_copy(i);
    EXPECT_EQ(std::vector<std::uint64_t>(set.begin(), set.end()), expected) << "copy " << i;
    EXPECT_EQ(set.count(4294967295ull) + set.count(4294967296ull), 2u);
  }
  EXPECT_NE(&unsigned_bound_set_copy(0), &unsigned_bound_set_copy(70)) << "each object owns its copy";
  EXPECT_THROW((void)unsigned_bound_set_copy(unsigned_bound_set_copies), std::out_of_range);
}

TEST(UnsignedBoundSets, PredicateObjectHasNoInputs) {
  const auto& object = bound_set_predicate_object();
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->inputs.empty());
  ASSERT_TRUE(object->predicate);
  EXPECT_FALSE(object->predicate(graph::output_port()));
}

}  // namespace
}  // namespace inferium::startup
