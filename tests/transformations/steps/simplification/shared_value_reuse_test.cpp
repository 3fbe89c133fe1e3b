/*
 * Checks how outputs that carry the same value come to share one node. The first tests cover the
 * node order and the whole step run on a model, with evaluations to show that the numbers survive.
 * The later ones call the helpers directly: one fits a recorded value to a new reader, another
 * merges outputs through a key map that is shared between calls. Symbols and value tensors are set
 * by hand on the output descriptors, so a test decides exactly what is known about an element.
 */
#include "inferium/transformations/steps/simplification/shared_value_reuse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// Allocates a tensor and fills it element by element. Types other than i64 are written as 32-bit
// integers, so only i64 and i32 fit, and values must hold exactly as many entries as the shape has
// elements.
core::tensor_handle int_tensor(core::element_type type, const core::static_shape& shape,
                               const std::vector<std::int64_t>& values) {
  core::tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (type == core::element_type_i64) {
      static_cast<std::int64_t*>(core::tensor_handle_data(t))[i] = values[i];
    } else {
      static_cast<std::int32_t*>(core::tensor_handle_data(t))[i] = static_cast<std::int32_t>(values[i]);
    }
  }
  return t;
}

// Evaluates with tensors from the caller, since evaluate() derives its inputs from static
// parameter shapes and the model here has a dynamic one. The outputs are read as f32, so the
// results must have that type.
std::vector<std::vector<float>> run_with(const std::shared_ptr<graph::model>& m,
                                         const graph::tensor_list& inputs) {
  graph::tensor_list outputs(m->results().size());
  core::property_map context;
  graph::model_evaluate(*m, outputs, inputs, context);
  std::vector<std::vector<float>> values;
  for (const auto& t : outputs) values.push_back(testing::read_f32(t));
  return values;
}

// Builds a new chain on every call: shape, gather of one dimension, conversion to f32. Two calls
// for the same dimension therefore yield duplicates for the step to merge. A [4,3] input with
// index 0 gives 4.0.
graph::output_port dimension_as_f32(const graph::output_port& of, std::int64_t index) {
  auto dims = ops::make_shape_of_op(of);
  auto gather = ops::make_gather_op_2(dims->output_port(0), scalar_port(index), scalar_port(0), 0);
  return ops::make_element_type_conversion_op(gather->output_port(0), core::element_type_f32)->output_port(0);
}

TEST(OutputDistanceOrder, FarthestFirstAndStillADependencyOrder) {
  auto x = testing::make_input(partial_shape_from_text("[2]"));
  auto a = testing::make_op({x->output_port(0)});
  auto p = testing::make_op({x->output_port(0)});
  auto q = testing::make_op({p->output_port(0)});
  auto r = testing::make_op({q->output_port(0)});
  // Two branches of unequal length leave x: a feeds a result directly, while p reaches its result
  // through q and r.
  auto m = model_of({a->output_port(0), r->output_port(0)}, {x});
  const graph::node_list order = order_nodes_by_output_distance(m);
  // Equal counts show that the reordering neither drops nor repeats nodes, given that the checks
  // below find them in the list.
  ASSERT_EQ(order.size(), m->ordered_nodes().size());
  // Position in the order; a node that is absent gets order.size(), behind the others.
  auto at = [&order](const graph::node_ptr& n) {
    return std::find(order.begin(), order.end(), n) - order.begin();
  };
  for (const graph::node_ptr& node : order) {
    for (std::uint64_t i = 0; i < node->input_count(); ++i)
      EXPECT_LT(at(node->input_source_node(i)), at(node));
  }
  // a is one node from an output, q two: q comes first.
  EXPECT_LT(at(q), at(a));
  EXPECT_LT(at(p), at(a));
  // Whatever the ordering needs to remember about distances, it must not leave it behind in the
  // node attributes.
  for (const graph::node_ptr& node : order) EXPECT_TRUE(node->attributes().empty());
}

TEST(SharedValueReuse, OneElementValuesOfOneSymbolShareOneGather) {
  const core::symbol_ref s = fresh();
  // Both chains read the dimension labelled s. The shared symbol is what tells the step that they
  // compute one number, as the length itself is unknown.
  auto x = testing::make_input(labelled("[?,3]", {s}));
  auto m = model_of({dimension_as_f32(x->output_port(0), 0), dimension_as_f32(x->output_port(0), 0)}, {x});
  // Only the first length, 4, reaches the results; the twelve ones merely fill the tensor.
  const graph::tensor_list inputs{testing::make_f32_tensor({4, 3}, std::vector<float>(12, 1.0f))};
  const auto before = run_with(m, inputs);
  EXPECT_EQ(before, (std::vector<std::vector<float>>{{4.0f}, {4.0f}}));
  // This step works on the whole model and is run directly, not through run_step, which wraps a
  // pattern step in a sweep.
  shared_value_reuse_step step;
  EXPECT_TRUE(step.run_on_model(m));
  m->validate();
  // Both conversions now read one gather of the dimension (the second through the first's reuse).
  const graph::node_ptr first = result_source(m, 0)->input_source_node(0);
  // The conversions stay two separate nodes; what they share is the gather beneath them.
  const graph::node_ptr second = result_source(m, 1)->input_source_node(0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(run_with(m, inputs), before);
}

TEST(SharedValueReuse, ConcatenationAxisLengthIsTheSumOfItsPieces) {
  const core::symbol_ref s0 = fresh();
  const core::symbol_ref s1 = fresh();
  const core::symbol_ref total = fresh();
  auto a = testing::make_input(labelled("[?,3]", {s0}));
  auto b = testing::make_input(labelled("[?,3]", {s1}));
  auto concat = ops::make_concatenation_op({a->output_port(0), b->output_port(0)}, 0);
  // Gives the joined axis a symbol of its own, unrelated to s0 and s1. It is set before the shape
  // and gather nodes are made, so that they are built over the labelled shape.
  concat->set_output_type(0, core::element_type_f32, labelled("[?,3]", {total}));
  auto dims = ops::make_shape_of_op(concat->output_port(0));
  auto gather = ops::make_gather_op_2(dims->output_port(0), scalar_port(0), scalar_port(0), 0);
  auto m = model_of({gather->output_port(0)}, {a, b});
  shared_value_reuse_step step;
  EXPECT_TRUE(step.run_on_model(m));
  auto sum = result_source(m, 0);
  // The gather on the joined shape must be gone from the result, replaced by an addition of the
  // two piece lengths.
  ASSERT_NE(sum, gather);
  EXPECT_EQ(sum->node_type_info().name, std::string("add"));
  ASSERT_EQ(sum->output_descriptor(0).value_symbols().size(), 1u);
  // The new sum has to carry the symbol of the value it replaces, or later readers of that length
  // could not be matched to it.
  EXPECT_EQ(sum->output_descriptor(0).value_symbols()[0], total);
  m->validate();
  graph::tensor_list outputs(1);
  core::property_map context;
  // Called directly because the result is i64, which run_with would read as f32. Lengths 2 and 5
  // along axis 0 must add up to 7.
  graph::model_evaluate(*m, outputs,
                        {testing::make_f32_tensor({2, 3}, std::vector<float>(6, 0.0f)),
                         testing::make_f32_tensor({5, 3}, std::vector<float>(15, 0.0f))},
                        context);
  EXPECT_EQ(static_cast<const std::int64_t*>(core::tensor_handle_data(outputs[0]))[0], 7);
}

TEST(SharedValueReuse, ARecordedValueIsShapedAndTypedForItsNewReader) {
  struct row {
    const char* label;
    const char* recorded;
    const char* wanted;
    core::element_type wanted_type;
    const char* first_op;  // the node built over the recorded value ("" when none)
  };
  // A row needs at most one node over the recorded value: a reshape to add axes, a squeeze to drop
  // the single axis, or a convert for the type.
  const row rows[] = {
      {"same shape and type", "[]", "[]", core::element_type_i64, ""},
      {"scalar to [1,1]", "[]", "[1,1]", core::element_type_i64, "reshape"},
      {"[1] to a scalar", "[1]", "[]", core::element_type_i64, "squeeze"},
      {"another element type", "[]", "[]", core::element_type_i32, "convert"},
  };
  for (const row& r : rows) {
    const core::symbol_ref s = fresh();
    auto recorded = testing::make_input(partial_shape_from_text(r.recorded), core::element_type_i64);
    auto wanted = testing::make_input(partial_shape_from_text(r.wanted), r.wanted_type);
    symbol_port_map values{{s, recorded->output_port(0)}};
    // The wanted port only supplies the shape and element type; the value has to come from the
    // port recorded under s.
    const graph::output_port v = reuse_recorded_symbol_value(s, wanted->output_port(0), values);
    ASSERT_NE(v.node(), nullptr) << r.label;
    EXPECT_EQ(v.partial_shape(), partial_shape_from_text(r.wanted)) << r.label;
    EXPECT_EQ(v.element_type(), r.wanted_type) << r.label;
    // With nothing to adapt, the recorded node itself is returned and no new node is put on top.
    if (std::string(r.first_op).empty()) {
      EXPECT_EQ(v.node_shared(), recorded) << r.label;
    } else {
      EXPECT_EQ(v.node()->type_name(), r.first_op) << r.label;
    }
    // A symbol without an entry gives a port with a null node, which callers have to test before
    // they use it.
    EXPECT_EQ(reuse_recorded_symbol_value(fresh(), wanted->output_port(0), values).node(), nullptr)
        << r.label;
  }
}

struct key_case {
  const char* label;
  core::element_type first_type;
  core::element_type second_type;
  const char* second_shape;
  bool second_symbol_exact;  // element 1 of the second output known exactly instead of by symbol
  bool merged;
};

TEST(EqualValueMerging, LaterOutputsWithTheSameKeyReadTheFirst) {
  const key_case cases[] = {
      {"same exact values", core::element_type_i64, core::element_type_i64, "[2]", true, true},
      {"exact value and a symbol of the same class", core::element_type_i64, core::element_type_i64, "[2]",
       false, true},
      {"another static shape", core::element_type_i64, core::element_type_i64, "[1,2]", true, false},
      {"narrower integer type gets a conversion", core::element_type_i64, core::element_type_i32, "[2]", true,
       true},
  };
  for (const key_case& c : cases) {
    const core::symbol_ref root = fresh();
    const core::symbol_ref child = fresh();
    // The symbols remain two objects but belong to one class from here on, so a key must compare
    // classes and not pointers.
    core::dimension_symbols_merge(child, root);
    auto x1 = testing::make_input(partial_shape_from_text("[2]"), c.first_type);
    auto x2 = testing::make_input(partial_shape_from_text(c.second_shape), c.second_type);
    // x1: {4, s} with s only known by its symbol; x2: {4, 7} exactly, or {4, s'} with s' in s's class.
    const core::static_shape first_shape{2};
    const core::static_shape second_shape =
        core::partial_shape_to_lengths(partial_shape_from_text(c.second_shape));
    // Element 0 is 4 in both tensors and so known exactly. Element 1 is 0 in both for an exact
    // row; otherwise it is 0 in one and 9 in the other, which leaves only its symbol to identify
    // it.
    x1->output_descriptor(0).set_value_tensor_1(int_tensor(c.first_type, first_shape, {4, 0}));
    x1->output_descriptor(0).set_value_tensor_2(
        int_tensor(c.first_type, first_shape, {4, c.second_symbol_exact ? 0 : 9}));
    // Element 0 gets a different fresh symbol in x1 and x2, so it can match only by its exact
    // value 4.
    x1->output_descriptor(0).set_value_symbols({fresh(), root});
    if (c.second_symbol_exact) {
      // Element 1 of x1 is 0 exactly, and so is x2's.
      x2->output_descriptor(0).set_value_tensor_1(int_tensor(c.second_type, second_shape, {4, 0}));
      x2->output_descriptor(0).set_value_tensor_2(int_tensor(c.second_type, second_shape, {4, 0}));
    } else {
      x2->output_descriptor(0).set_value_tensor_1(int_tensor(c.second_type, second_shape, {4, 0}));
      x2->output_descriptor(0).set_value_tensor_2(int_tensor(c.second_type, second_shape, {4, 9}));
    }
    x2->output_descriptor(0).set_value_symbols({fresh(), child});
    auto r1 = testing::make_op({x1->output_port(0)});
    auto r2 = testing::make_op({x2->output_port(0)});
    auto m = model_of({r1->output_port(0), r2->output_port(0)}, {x1, x2});
    // One map serves both calls and the order matters: the first call records x1 under its key,
    // the second finds it there and redirects the readers of x2.
    value_key_map keys;
    merge_equal_value_outputs(x1, keys);
    merge_equal_value_outputs(x2, keys);
    if (!c.merged) {
      EXPECT_EQ(r2->input_source_node(0), x2) << c.label;
      continue;
    }
    if (c.first_type == c.second_type) {
      EXPECT_EQ(r2->input_source_node(0), x1) << c.label;
    } else {
      // The key matches across integer types, but r2 was built for i32, so it must read x1 through
      // a conversion to i32 instead of the i64 output itself.
      auto conversion = std::dynamic_pointer_cast<ops::element_type_conversion_op>(r2->input_source_node(0));
      ASSERT_NE(conversion, nullptr) << c.label;
      EXPECT_EQ(conversion->input_source_node(0), x1) << c.label;
      EXPECT_EQ(conversion->output_element_type(0), c.second_type) << c.label;
    }
  }
}

TEST(EqualValueMerging, KeysNeedAnEntryForEveryElement) {
  auto f = testing::make_input(partial_shape_from_text("[2]"), core::element_type_f32);
  f->output_descriptor(0).set_value_tensor_1(testing::make_f32_tensor({2}, {4, 7}));
  f->output_descriptor(0).set_value_tensor_2(testing::make_f32_tensor({2}, {4, 7}));
  // Element 0 has a symbol and element 1 has none. One element without an entry is enough to leave
  // the whole output without a key.
  f->output_descriptor(0).set_value_symbols({fresh(), nullptr});
  EXPECT_FALSE(value_key_of_output(f->output_port(0)).has_value());  // no integers for a real type
  // A single element that has only a symbol yields no key here, although its symbol is set.
  auto one = testing::make_input(partial_shape_from_text("[1]"), core::element_type_i64);
  one->output_descriptor(0).set_value_symbols({fresh()});
  EXPECT_FALSE(value_key_of_output(one->output_port(0)).has_value());
  const std::int64_t v = 42;
  // The integer is passed by pointer and must be held as a 64-bit integer; the type is asserted
  // before the typed read.
  const core::any_value held = any_value_from_int64(&v);
  ASSERT_TRUE(held.is<std::int64_t>());
  EXPECT_EQ(held.as<std::int64_t>(), 42);
}

}  // namespace
}  // namespace inferium::transformations
