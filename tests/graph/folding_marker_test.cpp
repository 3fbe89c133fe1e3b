/*
 * Exercises the per-node markers that steer constant folding: the foldable flag read through
 * output ports, the names given to folded outputs, and the disabling and promoted markers. The
 * markers live as entries in a node's attribute map, so each test builds fresh constants, changes
 * their entries through the helper functions and reads the effect back.
 */
#include "inferium/graph/folding_marker.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/bound_test_ops.hpp"
#include "inferium/core/errors.hpp"

using namespace inferium::graph;

namespace inferium::ops {
namespace {

using testing::i32_constant;
using testing::scripted_op;

TEST(FoldingAttributes, FoldableFlagOfPortsAndRanges) {
  auto a = i32_constant({1});
  auto b = i32_constant({2});
  graph::output_port_list ports = {a->output_port(0), b->output_port(0)};
  // An empty range counts as foldable, as there is no port in it to object.
  EXPECT_TRUE(inputs_foldable(ports.begin(), ports.begin()));
  EXPECT_TRUE(inputs_foldable(ports.begin(), ports.end()));
  set_foldable_flag(*b, true);
  EXPECT_TRUE(inputs_foldable(ports.begin(), ports.end()));
  // A single false flag is enough to fail the whole range; ports[0] has no flag set and still
  // passes by itself.
  set_foldable_flag(*b, false);
  EXPECT_FALSE(inputs_foldable(ports.begin(), ports.end()));
  EXPECT_TRUE(port_foldable(ports[0]));
  EXPECT_FALSE(port_foldable(ports[1]));
  // A flag entry holding an int32 is an error, not a truthy value.
  b->attributes()[graph::foldable_flag_key] = core::make_any_value(std::int32_t{3});
  EXPECT_ANY_THROW(port_foldable(ports[1]));
}

TEST(FoldingAttributes, FoldedOutputNames) {
  auto c = i32_constant({1});
  c->set_given_name("n");
  EXPECT_EQ(folded_output_name(*c, 1, 0), "n");
  // With several outputs the index is appended after a dot, so index 2 of 3 gives "n.2"; a lone
  // output keeps the bare name.
  EXPECT_EQ(folded_output_name(*c, 3, 2), "n.2");
  EXPECT_EQ(folded_output_name(*c, 3, 0), "n.0");
  auto unnamed = i32_constant({1});
  EXPECT_EQ(folded_output_name(*unnamed, 2, 1), unnamed->generated_name() + ".1");
}

TEST(FoldingAttributes, DisableMarkerKeepsAnEntryAlreadyThere) {
  auto c = i32_constant({1});
  EXPECT_FALSE(is_constant_folding_disabled(c.get()));
  disable_constant_folding(*c);
  EXPECT_TRUE(is_constant_folding_disabled(c.get()));
  core::property_map map;
  map["k"] = core::any_value("kept");
  auto [entry, inserted] = graph::emplace_folding_disabled(map, "k");
  // An occupied key is left as it is: the returned entry still holds "kept" and the bool reports
  // that nothing was stored.
  EXPECT_FALSE(inserted);
  EXPECT_EQ(entry->second.as<std::string>(), "kept");
  EXPECT_TRUE(graph::emplace_folding_disabled(map, "other").second);
  enable_constant_folding(*c);
  // The second call finds no marker left and must be harmless.
  enable_constant_folding(*c);
  EXPECT_FALSE(is_constant_folding_disabled(c.get()));
  EXPECT_THROW(graph::is_constant_folding_disabled(nullptr), core::check_failure_error);
}

TEST(FoldingAttributes, MarkersHaveNoTextFormAndDistinctKeys) {
  EXPECT_NE(graph::folding_disabled_attribute_key(), graph::promoted_folding_attribute_key());
  auto c = i32_constant({1});
  add_promoted_folding_attribute(*c);
  EXPECT_TRUE(has_promoted_folding_attribute(*c));
  std::ostringstream out;
  EXPECT_THROW(out << c->attributes().at(graph::promoted_folding_attribute_key()), core::general_error);
  remove_promoted_folding_attribute(*c);
  EXPECT_FALSE(has_promoted_folding_attribute(*c));
  EXPECT_EQ(std::string(graph::foldable_flag_key).size(), 13u);
}

}  // namespace
}  // namespace inferium::ops
