/*
 * Tests the helpers that element-wise operations share: combining shapes and element types,
 * looking up tensors by port index, and gathering real-valued inputs. A table of hand-worked cases
 * drives the shape rule through a node whose broadcast specification is replaced for each case.
 * Further tests reach the same rule through the type-merging and static-shape entry points, where
 * a bad input has to end in an exception. The accessor and input-scan tests stand apart and build
 * their own lists, maps and nodes.
 */
#include "inferium/ops/framework/broadcast_rules.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

namespace inferium::ops {
namespace {

using core::broadcast_kind;
using core::partial_shape;

constexpr broadcast_kind none = broadcast_kind::none;
// The name numpy stands for the right-aligned kind, which keeps the table below short.
constexpr broadcast_kind numpy = broadcast_kind::right_aligned;
constexpr broadcast_kind axis = broadcast_kind::axis_aligned;

partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

struct rule_case {
  broadcast_kind kind;
  // Counts for the axis kind; the rows of the other kinds leave it at 0.
  std::int64_t axis;
  const char* a;
  const char* b;
  const char* expected;  // nullptr: the shapes do not combine
};

// Hand-worked from the shape rule: numpy aligns at the right and a length (or interval) that
// admits 1 yields; axis aligns b at the axis and only b stretches; none intersects intervals.
const rule_case rule_cases[] = {
    {numpy, 0, "[2,3,4]", "[3,1]", "[2,3,4]"},
    {numpy, 0, "[2,1]", "[1,5]", "[2,5]"},
    {numpy, 0, "[]", "[4,5]", "[4,5]"},
    {numpy, 0, "[]", "[]", "[]"},
    {numpy, 0, "[1..3]", "[2..6]", "[2..6]"},
    {numpy, 0, "[1..3]", "[0..6]", "[0..6]"},
    {numpy, 0, "[0..2]", "[5]", "[5]"},
    {numpy, 0, "[2..4]", "[3..8]", "[3..4]"},
    {numpy, 0, "[2]", "[3]", nullptr},
    {numpy, 0, "[0,3]", "[1,3]", "[0,3]"},
    {numpy, 0, "...", "[2,3]", "..."},
    {numpy, 0, "[2,3]", "...", "..."},
    {axis, 0, "...", "[2,3]", "..."},
    {axis, 1, "[2,3,4,5]", "[3,4]", "[2,3,4,5]"},
    {axis, 1, "[2,3,4,5]", "[3,1]", "[2,3,4,5]"},
    {axis, -1, "[2,3,4,5]", "[4,5]", "[2,3,4,5]"},
    {axis, -1, "[2,3,1,1]", "[4,5]", nullptr},
    {axis, 1, "[2,1,4]", "[3]", nullptr},
    {axis, 1, "[2,1..4,4]", "[3]", "[2,3,4]"},
    {axis, 0, "[2]", "[2,3]", nullptr},
    {axis, -2, "[2,3]", "[3]", nullptr},
    {axis, 2, "[2,3]", "[3]", nullptr},
    {axis, -1, "[2,3]", "[]", "[2,3]"},
    {axis, 5, "[2,3]", "[]", nullptr},
    {none, 0, "[2,1..5]", "[2,3]", "[2,3]"},
    {none, 0, "[2,3]", "[2,3,1]", nullptr},
    {none, 0, "...", "[2,3]", "[2,3]"},
    {none, 0, "[2,?]", "...", "[2,?]"},
};

TEST(BroadcastRulesTest, TwoShapesCombineByKind) {
  element_wise_add_op node;
  // For example, [1..3] with [2..6] under numpy gives [2..6]: a length of 1 yields, and 2 or 3
  // already lies inside. [2..4] with [3..8] cannot yield on either side, so the two intersect to
  // [3..4]. For the axis kind, -1 means the difference in rank: [4,5] on a shape of rank 4 starts
  // at 4 - 2 = 2. Other negative axes are refused, and so is an axis past the end, even when b is
  // a scalar.
  for (const rule_case& c : rule_cases) {
    SCOPED_TRACE(std::string(c.a) + " with " + c.b + " kind " + std::to_string(static_cast<int>(c.kind)) +
                 " axis " + std::to_string(c.axis));
    // The rule is read from the node, so the specification must be replaced before each call;
    // otherwise the previous case's kind would apply.
    node.set_broadcast_spec({c.kind, c.axis});
    if (c.expected == nullptr) {
      EXPECT_THROW(broadcast_shape_infer(node, {ps(c.a), ps(c.b)}), core::general_error);
    } else {
      const std::vector<partial_shape> out = broadcast_shape_infer(node, {ps(c.a), ps(c.b)});
      ASSERT_EQ(out.size(), 1u);
      // The expected text is parsed and printed again, so the comparison does not depend on how a
      // shape is spelled in the table.
      EXPECT_EQ(core::partial_shape_to_text(out[0]), core::partial_shape_to_text(ps(c.expected)));
    }
  }
}

TEST(BroadcastRulesTest, ListLengthAndUnknownKindAreCheckFailures) {
  element_wise_add_op node;
  EXPECT_THROW(broadcast_shape_infer(node, {ps("[2]")}), core::general_error);
  EXPECT_THROW(broadcast_shape_infer(node, {ps("[2]"), ps("[2]"), ps("[2]")}), core::general_error);
  // The setter takes a kind outside the enumeration without complaint; the failure comes from
  // inference, and its message has to show the number.
  node.set_broadcast_spec({static_cast<broadcast_kind>(7), 0});
  try {
    broadcast_shape_infer(node, {ps("[2]"), ps("[2]")});
    FAIL() << "an unknown kind was accepted";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("7"), std::string::npos);
  }
}

graph::output_port input_of(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}

TEST(BroadcastRulesTest, TwoInputOutputMergesTypesBeforeShapes) {
  element_wise_add_op node(input_of(core::element_type_f32, "[2,1]"),
                           input_of(core::element_type_dynamic, "[3]"));
  // The dynamic type gives way to f32, and [2,1] with [3] becomes [2,3], as the trailing 1
  // stretches to 3 and the missing leading length is taken from the first input.
  const inferred_output out = infer_two_input_output(&node);
  EXPECT_EQ(out.element_type, core::element_type_f32);
  EXPECT_EQ(core::partial_shape_to_text(out.shape), "[2,3]");
  // A null node is reported as an error and not dereferenced.
  EXPECT_THROW(infer_two_input_output(nullptr), core::general_error);
  try {
    // The shapes do not broadcast either, but the type mismatch is the reported failure.
    element_wise_add_op mismatch(input_of(core::element_type_f32, "[2]"),
                                 input_of(core::element_type_i32, "[3]"));
    // Reached only if construction succeeded: the constructor already infers the output, so the
    // exception comes from the declaration above and not from a later call.
    FAIL() << "mismatched element types were accepted";
  } catch (const core::general_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(core::element_type_name(core::element_type_f32)), std::string::npos);
    EXPECT_NE(text.find(core::element_type_name(core::element_type_i32)), std::string::npos);
  }
}

TEST(BroadcastRulesTest, StaticShapesOfTensorsAndLengths) {
  element_wise_add_op node;
  EXPECT_EQ(infer_broadcast_shapes_output(node, {2, 1}, {3}), (core::static_shape{2, 3}));
  const core::allocator_handle allocator = core::make_default_allocator();
  // Nothing is written into these tensors, because the output shape depends on their shapes alone.
  const graph::tensor_list tensors{core::tensor_handle_allocate(core::element_type_f32, {4, 1, 3}, allocator),
                                   core::tensor_handle_allocate(core::element_type_f32, {5, 1}, allocator)};
  // Aligned at the right, 3 meets 1 and gives 3, 1 meets 5 and gives 5, and the 4 has no partner,
  // so the result is {4,5,3}.
  EXPECT_EQ(infer_broadcast_binary_output(node, tensors), (core::static_shape{4, 5, 3}));
  EXPECT_THROW(infer_broadcast_binary_output(node, {tensors[0]}), core::general_error);
}

std::uint64_t fnv1a_of_bytes(const unsigned char* bytes, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Xor comes before the multiplication, which is what makes this the 1a variant, and the unsigned
  // product wraps modulo 2^64 by design.
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

TEST(BroadcastRulesTest, TensorAccessors) {
  const core::allocator_handle allocator = core::make_default_allocator();
  const core::tensor_handle t0 = core::tensor_handle_allocate(core::element_type_i64, {2}, allocator);
  const core::tensor_handle t1 = core::tensor_handle_allocate(core::element_type_i64, {3}, allocator);

  const std::vector<core::tensor_handle> list{t0, t1};
  const vector_tensor_accessor by_index(list);
  // Comparing implementations shows that the accessor hands out the very tensor in the list and
  // not a copy of its data.
  EXPECT_EQ(by_index(1).implementation(), t1.implementation());
  // An index past the end gives an unset handle instead of an exception, so callers have to test
  // the handle.
  EXPECT_FALSE(core::handle_is_set(by_index(2)));

  port_tensor_map map;
  const map_tensor_accessor from_empty_map(map);
  EXPECT_FALSE(core::handle_is_set(from_empty_map(0)));
  map.emplace(4, t0);
  // The entry was added after the accessor was built and is still found. The accessor therefore
  // refers to the map and does not copy it, so the map has to outlive it.
  EXPECT_EQ(from_empty_map(4).implementation(), t0.implementation());
  EXPECT_FALSE(core::handle_is_set(from_empty_map(3)));

  EXPECT_FALSE(core::handle_is_set(empty_tensor_accessor()(0)));
  EXPECT_FALSE(core::handle_is_set(empty_tensor_accessor()(12345)));
  // Both calls return the same object, so a reference or pointer to it can be kept.
  EXPECT_EQ(&empty_tensor_accessor(), &empty_tensor_accessor());

  // The map's hash is FNV-1a over the index's bytes, lowest byte first (little-endian storage).
  for (std::uint64_t port : {0ull, 1ull, 0x0102030405060708ull, ~0ull}) {
    unsigned char bytes[8];
    // Copies the index as it lies in memory, so the bytes come lowest first on a little-endian
    // host, the order the hash is expected to use. The third sample has eight different bytes and
    // would expose a wrong order.
    std::memcpy(bytes, &port, 8);
    EXPECT_EQ(port_index_hash{}(port), fnv1a_of_bytes(bytes, 8));
  }
}

// A node with any number of inputs, for the real-input scan.
class many_input_node final : public graph::node_base {
 public:
  explicit many_input_node(const graph::output_port_list& inputs) : graph::node_base(inputs, 1) {}
  // Accepts whatever inputs it is given, so nodes with clashing or non-real types can be built and
  // the scan is left to reject them.
  void validate_node() override {}
  const core::type_info_record& node_type_info() const override {
    // Static because a reference is returned; a local record would be gone once the function ends.
    static const core::type_info_record record("many_inputs", "test1", nullptr);
    return record;
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

TEST(BroadcastRulesTest, RealInputCollection) {
  const many_input_node mixed(
      {input_of(core::element_type_f32, "[2]"), input_of(core::element_type_dynamic, "[?]")});
  const real_input_shapes out = collect_real_input_shapes(mixed);
  // The dynamic input neither decides the type nor causes a failure: f32 wins, and both shapes are
  // still collected, including the unknown one.
  EXPECT_EQ(out.element_type, core::element_type_f32);
  ASSERT_EQ(out.shapes.size(), 2u);
  EXPECT_EQ(core::partial_shape_to_text(out.shapes[1]), "[?]");

  const many_input_node all_dynamic({input_of(core::element_type_dynamic, "[2]")});
  // With no concrete type among the inputs, the result stays dynamic and is not an error.
  EXPECT_EQ(collect_real_input_shapes(all_dynamic).element_type, core::element_type_dynamic);

  struct failing {
    core::element_type first, second;
    const char* index_text;
  };
  // In the first pair f32 sets the type and f16 disagrees, so input 1 is blamed. In the second
  // pair the types agree but are integers, so the scan already stops at input 0.
  for (const failing& f : {failing{core::element_type_f32, core::element_type_f16, "Input 1"},
                           failing{core::element_type_i32, core::element_type_i32, "Input 0"}}) {
    const many_input_node node({input_of(f.first, "[2]"), input_of(f.second, "[2]")});
    try {
      collect_real_input_shapes(node);
      FAIL() << "accepted " << f.first << " and " << f.second;
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find(f.index_text), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace inferium::ops
