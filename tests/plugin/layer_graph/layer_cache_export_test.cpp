/*
 * Checks how a layer is turned into a cache record of sorted operation names, group text, labels
 * and name, and how the texts that feed grouping are made. Export looks at the members of a layer,
 * finds those that read from or feed something outside, and also takes in conversions of constants
 * that the members read. The layer is only read, so exporting it twice is fine. The end-to-end
 * tests build one model in different ways and compare the records for all its layers.
 */
#include "inferium/plugin/layer_graph/layer_cache_export.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"
#include "inferium/plugin/layer_graph/pointer_address_text.hpp"
#include "inferium/plugin/layer_graph/single_layer_mode.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;
using strings = std::vector<std::string>;

TEST(LayerCacheExport, OneMemberReadingAnInputAndFeedingAResult) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  m.result(a, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  layer_ptr layer = context->layer_of_node(a);
  const layer_cache_record record = layer_record_to_cache_record(*layer);
  // The node a reads a graph input and feeds a result. Both lie outside the layer, so a is its
  // entry and its exit at once.
  EXPECT_EQ(record.input_op_names, strings{"a"});
  EXPECT_EQ(record.output_op_names, strings{"a"});
  EXPECT_EQ(record.layer_op_names, strings{"a"});
  std::uint32_t bits = 0;
  // The value is copied into an integer to compare its exact bits, so a slightly different
  // constant would fail, which a tolerance could hide.
  std::memcpy(&bits, &record.layer_value, sizeof(bits));
  EXPECT_EQ(bits, 0x38d1b717u);
  EXPECT_TRUE(record.group_key.empty());
  EXPECT_TRUE(record.excluded_devices.empty());
  EXPECT_TRUE(record.kind.empty());
  EXPECT_FALSE(record.generated_key);
}

TEST(LayerCacheExport, FeedingConversionBecomesAMemberOnly) {
  model_builder m;
  auto x = m.input("x");
  auto w = m.constant("w", core::element_type_f16);
  auto unpack = m.convert(w, core::element_type_f32, "unpack");
  // Only a reads the conversion, and the conversion itself has no layer. Without export taking it
  // in, its name would not appear in any record.
  auto a = m.add(unpack, unpack, "a");
  auto b = m.add(a, x, "b");
  m.result(b, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  layer_ptr layer = context->layer_of_node(a);
  // The labels are added as zz, aa and come out as "aa,zz", sorted and joined by a comma. A single
  // label, as in the second record below, has no comma.
  layer->add_label("zz");
  layer->add_label("aa");
  layer->set_name("block");
  const layer_cache_record record = layer_record_to_cache_record(*layer);
  EXPECT_EQ(record.layer_op_names, (strings{"a", "unpack"}));
  // The conversion feeds a, yet it is listed neither as input nor as output; it only joins the
  // member names.
  EXPECT_EQ(record.input_op_names, strings{"a"});
  EXPECT_EQ(record.output_op_names, strings{"a"});
  EXPECT_EQ(record.excluded_devices, "aa,zz");
  EXPECT_EQ(record.kind, "block");
  // The layer itself is not changed.
  EXPECT_EQ(layer->member_count(), 1u);
  layer_ptr sum = context->layer_of_node(b);
  sum->add_label("one");
  const layer_cache_record second = layer_record_to_cache_record(*sum);
  EXPECT_EQ(second.excluded_devices, "one");
  EXPECT_EQ(second.input_op_names, strings{"b"});
}

TEST(LayerCacheExport, GroupTextUnlessListedAndSortedNames) {
  model_builder m;
  auto x = m.input("x");
  auto zeta = m.add(x, x, "zeta");
  auto alpha = m.add(zeta, zeta, "alpha");
  auto mid = m.add(alpha, zeta, "mid");
  m.result(mid, "out");
  auto context = layer_testing::context_for(m.build());
  build_layer_graph(*context);
  layer_ptr layer = context->layer_of_node(zeta);
  // Members are added by hand here, which puts three nodes into one layer without running a
  // merging pass. They go in as zeta, alpha, mid and are exported in alphabetical order.
  layer->add_member(alpha);
  layer->add_member(mid);
  auto g = std::make_shared<layer_group>();
  layer->set_group(g);
  layer_cache_record record = layer_record_to_cache_record(*layer);
  EXPECT_EQ(record.layer_op_names, (strings{"alpha", "mid", "zeta"}));
  // How a stream prints a pointer depends on the standard library, so the expected text is made
  // the same way and not written out.
  std::ostringstream address;
  address << static_cast<const void*>(g.get());
  EXPECT_EQ(record.group_key, address.str());
  // The group is still set on the layer. Being listed is enough to leave its text out of the
  // record.
  layer->mark_listed();
  EXPECT_TRUE(layer_record_to_cache_record(*layer).group_key.empty());
}

// A conversion that reads a conversion is a layer node of its own and is not absorbed.
TEST(LayerCacheExport, ConversionOfALayerNodeStaysOutside) {
  model_builder m;
  auto w = m.constant("w");
  auto cast = m.convert(w, core::element_type_f16, "cast");
  auto back = m.convert(cast, core::element_type_f32, "back");
  auto a = m.add(back, back, "a");
  m.result(a, "out");
  // The set of members is both input and output: it starts with a and may grow during the call. It
  // stays at one member here, since back reads another conversion and not a constant.
  model_node_set entries, exits, members{a};
  collect_layer_boundary(entries, exits, members);
  EXPECT_EQ(members.size(), 1u);
  EXPECT_EQ(layer_testing::names_of(exits), strings{"a"});
}

TEST(NodeSignatureText, DescribesTypesShapesAndAttributesInNameOrder) {
  model_builder m;
  auto x = m.input("x");
  auto y = m.input("y");
  auto a = m.add(x, y, "a");
  auto b = m.add(y, x, "b");
  auto c = m.convert(a, core::element_type_f16, "c");
  const std::string text = node_signature_text(a);
  // The inputs are swapped and the node names differ, but types, shapes and attributes are equal,
  // so both texts are the same and the nodes can be grouped.
  EXPECT_EQ(text, node_signature_text(b));
  EXPECT_EQ(text.back(), ' ');
  // An addition has two inputs and one output, which makes three pairs of type and shape after the
  // type name. Searching backwards from position 0 tests whether the text starts with this prefix.
  EXPECT_EQ(text.rfind(a->type_name() + " f32 [2,3] f32 [2,3] f32 [2,3] ", 0), 0u) << text;
  // Both conversions read a and differ only in the target type, so the text must contain it.
  EXPECT_NE(node_signature_text(c), node_signature_text(m.convert(a, core::element_type_i32, "d")));
  EXPECT_THROW(node_signature_text(nullptr), core::general_error);
}

TEST(NodeSignatureText, VisitorKeepsTheFirstTextAndJoinsLists) {
  signature_attribute_visitor visitor;
  std::vector<std::int64_t> list{1, -2, 3};
  ops::int64_list_adapter adapter(list);
  visitor.on_int64_list_adapter("zlist", adapter);
  std::vector<std::int64_t> one{5};
  ops::int64_list_adapter single(one);
  visitor.on_int64_list_adapter("alist", single);
  // This second value for zlist is dropped; the first text, "1,-2,3", stays. The texts are kept by
  // attribute name, so alist comes first although it was visited later.
  visitor.on_int64_list_adapter("zlist", single);
  EXPECT_EQ(visitor.texts().at("zlist"), "1,-2,3");
  EXPECT_EQ(visitor.texts().at("alist"), "5");
  EXPECT_EQ(visitor.texts().begin()->first, "alist");
}

TEST(PointerAddressText, AddressTextOrError) {
  int value = 0;
  std::ostringstream out;
  out << static_cast<const void*>(&value);
  EXPECT_EQ(pointer_address_text(&value), out.str());
  // A null pointer gives an error and not the text of a null address, so it cannot end up as a
  // key.
  EXPECT_THROW(pointer_address_text(std::shared_ptr<int>()), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

// Holds just the three name lists of a record, so whole exports can be compared with one equality
// check. Group text, labels and the layer name are left out of that comparison.
struct exported {
  std::vector<std::string> inputs, outputs, members;
  friend bool operator==(const exported&, const exported&) = default;
};

std::vector<exported> export_all(grouping_context& context) {
  std::vector<exported> records;
  // The records follow the order of the layers, so the expected lists in the tests depend on that
  // order too.
  for (const layer_ptr& layer : layer_testing::layers_in_order(context)) {
    const layer_cache_record r = layer_record_to_cache_record(*layer);
    records.push_back({r.input_op_names, r.output_op_names, r.layer_op_names});
  }
  return records;
}

// x -> a -> b (also reading converted weights) -> c -> out.
std::shared_ptr<grouping_context> weighted_chain(layer_testing::model_builder& m) {
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  auto w = m.convert(m.constant("w", core::element_type_f16), core::element_type_f32, "w_f32");
  auto b = m.add(a, w, "b");
  auto c = m.add(b, b, "c");
  m.result(c, "out");
  // The context is returned before any layer exists, so each test can choose how to build the
  // graph. Both builders need it in this state.
  auto context = layer_testing::context_for(m.build(), 0);
  return context;
}

TEST(LayerRecordsEndToEnd, OneLayerPerNodeThenChainMerging) {
  layer_testing::model_builder m;
  auto context = weighted_chain(m);
  build_layer_graph(*context);
  using v = std::vector<std::string>;
  EXPECT_EQ(export_all(*context),
            (std::vector<exported>{
                {v{"a"}, v{"a"}, v{"a"}}, {v{"b"}, v{"b"}, v{"b", "w_f32"}}, {v{"c"}, v{"c"}, v{"c"}}}));
  // The three layers become one. Its entry is a and its exit is c, while b drops out of both
  // lists, because its neighbours a, c and w_f32 now belong to the same record.
  merge_single_link_chains(*context);
  EXPECT_EQ(export_all(*context), (std::vector<exported>{{v{"a"}, v{"c"}, v{"a", "b", "c", "w_f32"}}}));
}

TEST(LayerRecordsEndToEnd, SingleLayerModeExportsTheWholeModel) {
  layer_testing::model_builder m;
  auto context = weighted_chain(m);
  build_single_layer(*context);
  using v = std::vector<std::string>;
  // This is the same record that chain merging produces above, reached without building one layer
  // per node first.
  EXPECT_EQ(export_all(*context), (std::vector<exported>{{v{"a"}, v{"c"}, v{"a", "b", "c", "w_f32"}}}));
}

}  // namespace
}  // namespace inferium::transformations
