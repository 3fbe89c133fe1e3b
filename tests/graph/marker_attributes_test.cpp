/*
 * Checks three marker attributes that live as entries in a node's attribute map, each under its
 * own key. Setting and removing are repeated to show that a second call changes nothing, and
 * copying the map must carry the markers along. A separate table test covers the equality of
 * half-precision values given as raw bits.
 */
#include "inferium/graph/marker_attributes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "inferium/core/float16.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"

namespace inferium::graph {
namespace {

std::shared_ptr<graph_input_node> input() {
  return make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
}

TEST(MarkerAttributesTest, FirstMarkerIsStoredOnceUnderItsName) {
  EXPECT_EQ(first_marker_attribute_name().size(), 26u);
  auto n = input();
  // An unrelated entry makes the sizes telling: 1 other + 1 marker = 2 after two sets, and 1 is
  // left after two removals.
  n->attributes()["other"] = core::make_any_value(std::int64_t{3});
  set_first_marker_attribute(*n);
  set_first_marker_attribute(*n);
  EXPECT_TRUE(node_has_runtime_attribute(*n));
  EXPECT_EQ(n->attributes().size(), 2u);
  EXPECT_EQ(n->attributes().count(first_marker_attribute_name()), 1u);
  remove_first_marker_attribute(*n);
  remove_first_marker_attribute(*n);
  EXPECT_FALSE(node_has_runtime_attribute(*n));
  EXPECT_EQ(n->attributes().size(), 1u);

  // The by-name functions do the same on a bare property map, with no node involved.
  core::property_map plain;
  EXPECT_FALSE(map_has_first_marker_name(plain));
  put_first_marker_by_name(plain);
  put_first_marker_by_name(plain);
  EXPECT_TRUE(map_has_first_marker_name(plain));
  EXPECT_EQ(plain.size(), 1u);
}

TEST(MarkerAttributesTest, SecondMarkerAndMarkerCAreDistinctFromTheFirst) {
  auto n = input();
  // Mind the names: set_runtime_attribute stores the second marker, while
  // node_has_runtime_attribute looks for the first, which is why the latter stays false here.
  set_runtime_attribute(*n);
  set_runtime_attribute(*n);
  EXPECT_TRUE(node_has_second_marker_attribute(*n));
  EXPECT_FALSE(node_has_runtime_attribute(*n));
  EXPECT_FALSE(node_has_marker_attribute_c(*n));
  set_node_marker_attribute_c(*n);
  set_node_marker_attribute_c(*n);
  EXPECT_TRUE(node_has_marker_attribute_c(*n));
  EXPECT_EQ(n->attributes().size(), 2u);
  remove_node_marker_attribute_c(*n);
  remove_node_marker_attribute_c(*n);
  remove_second_marker_attribute(*n);
  EXPECT_TRUE(n->attributes().empty());
  // The markers share one map, so two equal keys would make setting one marker replace the other.
  EXPECT_NE(second_marker_attribute::key(), first_marker_attribute_name());
  EXPECT_NE(node_marker_attribute_c::key(), first_marker_attribute_name());
  EXPECT_NE(node_marker_attribute_c::key(), second_marker_attribute::key());
}

TEST(MarkerAttributesTest, CopiedAttributesKeepTheMarkersAsFreshObjects) {
  auto n = input();
  set_node_marker_attribute_c(*n);
  set_runtime_attribute(*n);
  auto copy = input();
  // Assigns the whole map between nodes; both markers must then be found on the copy under their
  // usual keys.
  copy->attributes() = n->attributes();
  EXPECT_TRUE(node_has_marker_attribute_c(*copy));
  EXPECT_TRUE(node_has_second_marker_attribute(*copy));
  // Assigning a marker value from another value of the same marker class is refused.
  EXPECT_THROW((void)(n->attributes().at(second_marker_attribute::key()) ==
                      copy->attributes().at(second_marker_attribute::key())),
               core::general_error);
}

TEST(MarkerAttributesTest, HalfValuesCompareAsFloats) {
  // Holds two bit patterns and the expected answer. A plain comparison of bits would fail two
  // rows: the zeros differ in bits but are equal, and the NaNs share their bits but are not.
  struct row {
    std::uint16_t a, b;
    bool equal;
  };
  const row rows[] = {
      {0x0000, 0x8000, true},   // +0 and -0
      {0x3c00, 0x3c00, true},   // 1 and 1
      {0x3c00, 0x3c01, false},  // 1 and the next value
      {0x7e00, 0x7e00, false},  // NaN and the same NaN
      {0x7c00, 0x7c00, true},   // infinity
      {0x0001, 0x0001, true},   // smallest subnormal
  };
  // The message prints the patterns in decimal, so 0x3c00 appears as 15360.
  for (const row& r : rows) EXPECT_EQ(f16_values_equal(r.a, r.b), r.equal) << r.a << " " << r.b;
}

}  // namespace
}  // namespace inferium::graph
