/*
 * Checks how lower and upper bounds of output values are found by walking back through the
 * producers. Most tests build small graphs of scripted operations, ask for an output's bounds or
 * whether its value is known, and then inspect the descriptors, where results are stored for later
 * questions. A walk first collects an order with producers ahead of readers, then evaluates it and
 * stops at the first node that gives no bounds. The later tests call the helper rules directly:
 * tensor equality, ranges of exact inputs, evaluation on one bound, and the propagation of value
 * symbols through operations that only select elements.
 */
#include "inferium/graph/value_bounds.hpp"

#include <gtest/gtest.h>

#include "tests/support/bound_test_ops.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/skip_invalidation.hpp"
#include "inferium/graph/half_compression_marks.hpp"

using namespace inferium::graph;

namespace inferium::ops {
namespace {

using testing::bounded_input;
using testing::i32_constant;
using testing::i32_elementwise;
using testing::i32_tensor;
using testing::scripted_op;
using testing::tensor_values;

// Adds up the values that the inputs hold for one element. With a single input it hands the value
// through unchanged, and many tests below use it as such a pass-through node.
auto sum_of = [](const std::vector<std::int32_t>& a) {
  std::int32_t s = 0;
  for (std::int32_t v : a) s += v;
  return s;
};

std::shared_ptr<scripted_op> sum_op(const graph::output_port_list& inputs) {
  return std::make_shared<scripted_op>(inputs, i32_elementwise(sum_of));
}

TEST(BoundWalk, GraphInputsDeclineAndConstantsAreKnown) {
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({2}));
  auto c = i32_constant({1, 2});
  // One known and one unknown input: the constant does not help, because a sum needs both.
  auto over_input = sum_op({input->output_port(0), c->output_port(0)});
  EXPECT_FALSE(output_value_is_known(input->output_port(0)));
  EXPECT_FALSE(output_value_is_known(over_input->output_port(0)));
  EXPECT_FALSE(core::handle_is_set(over_input->output_descriptor(0).lower_value()));
  // A constant is answered without any evaluation.
  EXPECT_TRUE(output_value_is_known(c->output_port(0)));
  // The question above was answered from the node itself, so no bounds were written to the
  // constant's descriptor.
  EXPECT_FALSE(core::handle_is_set(c->output_descriptor(0).lower_value()));
}

TEST(BoundWalk, ChainOfExactValuesEvaluatesProducersFirst) {
  auto a = i32_constant({1, 2});
  auto b = i32_constant({10, 20});
  auto first = sum_op({a->output_port(0), b->output_port(0)});
  auto second = sum_op({first->output_port(0), a->output_port(0)});
  std::vector<graph::node_base*> order;
  ASSERT_TRUE(collect_bound_evaluation_order(second->output_port(0), order));
  // The constant a is read by both sums but is listed once, and each producer comes before its
  // readers.
  EXPECT_EQ(order, (std::vector<graph::node_base*>{a.get(), b.get(), first.get(), second.get()}));

  ASSERT_TRUE(output_value_is_known(second->output_port(0)));
  const output_bounds bounds = output_bounds_copy(second->output_port(0));
  // The two sums give 1 + 10 + 1 = 12 and 2 + 20 + 2 = 24.
  EXPECT_EQ(tensor_values(bounds.lower), (std::vector<std::int32_t>{12, 24}));
  EXPECT_TRUE(first->output_descriptor(0).bounds_share_data());
  // Known bounds are not evaluated again.
  const int evaluations = second->evaluations;
  evaluate_output_bounds(second->output_port(0));
  EXPECT_EQ(second->evaluations, evaluations);
}

TEST(BoundWalk, ShapeReadingOperationIsALeaf) {
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({3, 4}));
  // The node is given the type record of the shape-reading operation, by which the walk recognises
  // it. It has no evaluation function, since this test only collects the order.
  auto shape = std::make_shared<scripted_op>(graph::output_port_list{input->output_port(0)}, nullptr,
                                             &graph::shape_of_op_type_info());
  auto reader = sum_op({shape->output_port(0)});
  std::vector<graph::node_base*> order;
  ASSERT_TRUE(collect_bound_evaluation_order(reader->output_port(0), order));
  // The graph input would make the collection fail if it were visited. It is not, because the
  // values of a shape do not depend on the values of the tensor.
  EXPECT_EQ(order, (std::vector<graph::node_base*>{shape.get(), reader.get()}));
}

TEST(BoundWalk, DecompressionMarkDeclinesUnlessExempted) {
  auto c = i32_constant({1, 2});
  auto marked = sum_op({c->output_port(0)});
  graph::set_decompression_mark(*marked);
  auto reader = sum_op({marked->output_port(0)});
  std::vector<graph::node_base*> order;
  EXPECT_FALSE(collect_bound_evaluation_order(reader->output_port(0), order));
  EXPECT_FALSE(output_value_is_known(reader->output_port(0)));
  // The exemption is added after the reader was already found unknown, so the earlier negative
  // answer must not stick.
  graph::add_node_marker_attribute(*marked);
  EXPECT_TRUE(output_value_is_known(reader->output_port(0)));
}

TEST(BoundWalk, FailedUpperBoundStopsTheWalkAfterEarlierProducers) {
  auto c = i32_constant({1, 2});
  auto first = sum_op({c->output_port(0)});
  auto middle = sum_op({first->output_port(0)});
  // Only the upper rule is replaced. The node's lower bound must stay unset all the same, so a
  // node never ends up here with half a result.
  middle->upper = [](const graph::node_base&, graph::tensor_list&) { return false; };
  auto last = sum_op({middle->output_port(0)});
  evaluate_output_bounds(last->output_port(0));
  EXPECT_TRUE(first->output_descriptor(0).bounds_share_data());
  EXPECT_FALSE(core::handle_is_set(middle->output_descriptor(0).lower_value()));
  EXPECT_FALSE(core::handle_is_set(last->output_descriptor(0).lower_value()));
  // The last node was in the order but its turn never came, because the walk ended at the node
  // before it.
  EXPECT_EQ(last->evaluations, 0);
}

TEST(BoundWalk, BoundsOfDifferentValuesAreStoredApartAndEqualOnesTogether) {
  // Element 0 lies between 1 and 3 and element 1 is exactly 5. One open element is enough for the
  // whole output to count as not known.
  auto input = bounded_input({1, 5}, {3, 5});
  auto plus = sum_op({input->output_port(0)});
  // Each rule runs the node's own evaluation on one side of its input bounds. For a sum this is
  // right, since larger inputs never give a smaller result.
  plus->lower = [](const graph::node_base& n, graph::tensor_list& out) {
    return evaluate_node_on_lower_bounds(n, out);
  };
  plus->upper = [](const graph::node_base& n, graph::tensor_list& out) {
    return evaluate_node_on_upper_bounds(n, out);
  };
  const output_bounds bounds = output_bounds_copy(plus->output_port(0));
  EXPECT_EQ(tensor_values(bounds.lower), (std::vector<std::int32_t>{1, 5}));
  EXPECT_EQ(tensor_values(bounds.upper), (std::vector<std::int32_t>{3, 5}));
  EXPECT_FALSE(output_value_is_known(plus->output_port(0)));

  auto same = bounded_input({4}, {4});
  auto over_same = sum_op({same->output_port(0)});
  // The rules capture nothing and get the node as an argument, so they can be reused for another
  // node.
  over_same->lower = plus->lower;
  over_same->upper = plus->upper;
  // Equal contents in separate tensors: the inputs count as exact and one tensor is stored.
  EXPECT_TRUE(output_value_is_known(over_same->output_port(0)));
}

TEST(BoundWalk, OneBoundVariantsComputeOnlyTheirBound) {
  auto input = bounded_input({1}, {3});
  auto op = sum_op({input->output_port(0)});
  int lower_calls = 0;
  int upper_calls = 0;
  // The counters are captured by reference, which tells apart a bound that was computed from one
  // that was read from the descriptor.
  op->lower = [&](const graph::node_base& n, graph::tensor_list& out) {
    ++lower_calls;
    return evaluate_node_on_lower_bounds(n, out);
  };
  op->upper = [&](const graph::node_base& n, graph::tensor_list& out) {
    ++upper_calls;
    return evaluate_node_on_upper_bounds(n, out);
  };
  EXPECT_EQ(tensor_values(output_upper_bound_copy(op->output_port(0))), (std::vector<std::int32_t>{3}));
  // Asking for the upper bound must not fill in the lower one as a side effect.
  EXPECT_FALSE(core::handle_is_set(op->output_descriptor(0).lower_value()));
  EXPECT_EQ(tensor_values(output_lower_bound_copy(op->output_port(0))), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(lower_calls, 1);
  // The upper rule still has one call after the lower bound was requested, so neither request runs
  // the other's rule.
  EXPECT_EQ(upper_calls, 1);
}

TEST(BoundWalk, LargeInputBoundsAreReleasedAfterTheirOnlyReader) {
  struct row {
    std::size_t length;
    int readers;
    bool kept;
  };
  // Ten elements are still kept and eleven are released, which fixes the limit from both sides.
  // With a second reader the eleven stay, because that reader may still need them.
  for (const row& r : {row{10, 1, true}, row{11, 1, false}, row{11, 2, true}}) {
    SCOPED_TRACE(r.length);
    auto c = i32_constant(std::vector<std::int32_t>(r.length, 1));
    auto producer = sum_op({c->output_port(0)});
    auto reader = sum_op({producer->output_port(0)});
    std::shared_ptr<scripted_op> other;
    if (r.readers == 2) other = sum_op({producer->output_port(0)});
    ASSERT_TRUE(output_value_is_known(reader->output_port(0)));
    EXPECT_EQ(core::handle_is_set(producer->output_descriptor(0).lower_value()), r.kept);
    // Releasing the input's bounds must not touch the result that was computed from them.
    EXPECT_TRUE(reader->output_descriptor(0).bounds_share_data());
  }
  // A marked output keeps its bounds.
  auto c = i32_constant(std::vector<std::int32_t>(11, 1));
  auto producer = sum_op({c->output_port(0)});
  auto reader = sum_op({producer->output_port(0)});
  // The marker overrides the release: these eleven elements with one reader would otherwise be
  // dropped, as in the second row above.
  graph::mark_skip_invalidation(producer->output_port(0));
  evaluate_output_bounds(reader->output_port(0));
  EXPECT_TRUE(producer->output_descriptor(0).bounds_share_data());
}

TEST(BoundWalk, CycleIsAnErrorInsteadOfAnEndlessWalk) {
  auto c = i32_constant({1});
  // The second input starts as the constant because the node that closes the loop does not exist
  // yet.
  auto a = sum_op({c->output_port(0), c->output_port(0)});
  auto b = sum_op({a->output_port(0)});
  a->set_input_source(1, b->output_port(0));
  std::vector<graph::node_base*> order;
  EXPECT_THROW(collect_bound_evaluation_order(b->output_port(0), order), core::general_error);
  // Opens the loop again, so that the nodes no longer refer to each other when the test ends.
  a->set_input_source(1, c->output_port(0));
}

// Asking for the bounds of every node of a long chain over a graph input, from its start on: each
// answer is that the value is unknown (a walk stops at the node before, found unknowable by the
// walk before it). Reconnecting the chain's head to a constant forgets what was found behind it,
// so that the whole chain becomes known.
TEST(BoundWalk, LongChainOverAGraphInputStopsAtNodesFoundUnknowable) {
  constexpr int length = 20000;
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({2}));
  auto one = i32_constant({1, 1});
  std::vector<std::shared_ptr<scripted_op>> chain;
  graph::output_port port = input->output_port(0);
  for (int k = 0; k < length; ++k) {
    chain.push_back(sum_op({port, one->output_port(0)}));
    port = chain.back()->output_port(0);
  }
  // Without remembered answers, question k would walk back over k + 1 chain nodes, about 200
  // million visits for the 20000 questions.
  for (int k = 0; k < length; ++k) {
    ASSERT_FALSE(output_value_is_known(chain[k]->output_port(0))) << k;
  }
  std::vector<graph::node_base*> order;
  EXPECT_FALSE(collect_bound_evaluation_order(chain.back()->output_port(0), order));
  // The order stays empty, so the walk gave up before it listed a node, even the constant.
  EXPECT_TRUE(order.empty());

  // A constant in place of the graph input: node k holds the constant plus k + 1.
  auto start = i32_constant({5, 7});
  // Reconnecting the first node has to clear the negative answers of all nodes behind it and not
  // just its own, or the last node would still count as unknown.
  chain.front()->input_port(0).set_source(start->output_port(0));
  ASSERT_TRUE(output_value_is_known(chain.back()->output_port(0)));
  EXPECT_EQ(tensor_values(output_bounds_copy(chain.back()->output_port(0)).lower),
            (std::vector<std::int32_t>{5 + length, 7 + length}));
  // Node 99 is the hundredth sum, so it adds 100 to the start values 5 and 7.
  EXPECT_EQ(tensor_values(output_bounds_copy(chain[99]->output_port(0)).lower),
            (std::vector<std::int32_t>{105, 107}));
}

TEST(TensorsEqual, SharedBufferBytesAndTypes) {
  const core::tensor_handle a = i32_tensor({1, 2});
  EXPECT_TRUE(graph::tensors_equal(a, a));
  EXPECT_TRUE(graph::tensors_equal(a, i32_tensor({1, 2})));
  EXPECT_FALSE(graph::tensors_equal(a, i32_tensor({1, 3})));
  // The same numbers in another shape are not equal.
  EXPECT_FALSE(graph::tensors_equal(a, i32_tensor({1, 2}, {2, 1})));
  // Wraps the memory of the first tensor under another type, so the bytes are identical and only
  // the type can make the comparison fail.
  core::tensor_handle as_u32 =
      core::tensor_handle_wrap_memory(core::element_type_u32, {2}, core::tensor_handle_data(a));
  EXPECT_FALSE(graph::tensors_equal(a, as_u32));
  // An unset handle compares as unequal and does not throw.
  EXPECT_FALSE(graph::tensors_equal(a, core::tensor_handle()));
}

TEST(BoundRules, ExactInputRanges) {
  auto c = i32_constant({1});
  auto open = bounded_input({1}, {2});
  auto op = sum_op({c->output_port(0), open->output_port(0)});
  // A constant's descriptor gets its bounds through the walk.
  evaluate_output_bounds(c->output_port(0));
  ASSERT_TRUE(c->output_descriptor(0).bounds_share_data());
  // Both ends of the range are included: 0 to 0 covers only the constant, while 0 to 1 takes in
  // the open input and fails. A range whose first index is above its last is empty and holds
  // trivially.
  EXPECT_TRUE(inputs_have_exact_values(*op, 0, 0));
  EXPECT_FALSE(inputs_have_exact_values(*op, 0, 1));
  EXPECT_TRUE(inputs_have_exact_values(*op, 1, 0));
  EXPECT_FALSE(inputs_have_exact_values(*op, 0, 2));
}

TEST(BoundRules, EvaluationThatRejectsItsInputsGivesNoBound) {
  auto input = bounded_input({1}, {2});
  auto op =
      std::make_shared<scripted_op>(graph::output_port_list{input->output_port(0)},
                                    [](graph::tensor_list&, const graph::tensor_list&) { return false; });
  // The result tensor is allocated by the caller, and the return value alone says whether it holds
  // a bound.
  graph::tensor_list out = {i32_tensor({0})};
  EXPECT_FALSE(evaluate_node_on_lower_bounds(*op, out));
  // The evaluation did run once and refused. The second half shows the other case, where a missing
  // input bound ends the attempt before the evaluation is called.
  EXPECT_EQ(op->evaluations, 1);
  auto bare = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  auto unbounded = sum_op({bare->output_port(0)});
  EXPECT_FALSE(evaluate_node_on_upper_bounds(*unbounded, out));
  EXPECT_EQ(unbounded->evaluations, 0);
}

// The input's length is taken from the list, because a descriptor demands exactly one symbol per
// element.
std::shared_ptr<graph::graph_input_node> input_with_symbols(const std::vector<core::symbol_ref>& symbols) {
  auto input = graph::make_graph_input_node(
      core::element_type_i32, core::partial_shape_from_lengths({static_cast<std::int64_t>(symbols.size())}));
  input->output_descriptor(0).set_value_symbols(symbols);
  return input;
}

TEST(BoundRules, SymbolsFollowSelectedElementsByRoot) {
  auto s = std::make_shared<core::symbol_node>();
  auto t = std::make_shared<core::symbol_node>();
  auto alias = std::make_shared<core::symbol_node>();
  // After the merge the two symbols have a common root. An element that carries the alias is
  // therefore expected to come out with that root and not with the alias itself.
  core::dimension_symbols_merge(alias, s);  // alias and s stand for one value
  auto x = input_with_symbols({s, t});
  auto y = input_with_symbols({alias, nullptr});
  // Picks x[1], y[0], x[0]: a selection, so symbols survive.
  auto pick = std::make_shared<scripted_op>(
      graph::output_port_list{x->output_port(0), y->output_port(0)},
      [](graph::tensor_list& out, const graph::tensor_list& in) {
        const auto* a = core::tensor_handle_data_as<const std::int32_t>(in[0], core::element_type_i32);
        const auto* b = core::tensor_handle_data_as<const std::int32_t>(in[1], core::element_type_i32);
        // The output has three elements although both inputs have two, so the symbols must follow
        // the elements and not their positions.
        core::tensor_handle_set_shape(out[0], {3});
        auto* o = core::tensor_handle_data_as<std::int32_t>(out[0], core::element_type_i32);
        o[0] = a[1];
        o[1] = b[0];
        o[2] = a[0] + 7;  // a number the operation made up
        return true;
      });
  graph::symbol_lists symbols;
  // An empty index list makes all inputs symbol inputs, so both x and y take part.
  ASSERT_TRUE(propagate_value_symbols(*pick, {}, symbols));
  ASSERT_EQ(symbols.size(), 1u);
  ASSERT_EQ(symbols[0].size(), 3u);
  EXPECT_EQ(symbols[0][0], t);
  EXPECT_EQ(symbols[0][1], core::dimension_symbol_root(s));
  // The number made up by the operation belongs to no input element, so its entry is null while
  // the call as a whole still succeeds.
  EXPECT_EQ(symbols[0][2], nullptr);
}

TEST(BoundRules, SymbolPropagationPreconditions) {
  auto s = std::make_shared<core::symbol_node>();
  auto copy = [](graph::tensor_list& out, const graph::tensor_list& in) {
    core::tensor_handle_set_shape(out[0], core::tensor_handle_shape(in[0]));
    core::tensor_handle_copy_into(in[0], out[0]);
    return true;
  };
  auto partly = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({2}));
  auto through = std::make_shared<scripted_op>(graph::output_port_list{partly->output_port(0)}, copy);
  graph::symbol_lists symbols;
  EXPECT_FALSE(propagate_value_symbols(*through, {0}, symbols));  // no symbol at all

  auto with = input_with_symbols({s, nullptr});
  // Rank 1 with an unknown length, so the number of elements is not known.
  auto dynamic = graph::make_graph_input_node(
      core::element_type_i32, core::partial_shape_dynamic_of_rank(core::dimension_from_bounds(1, 1)));
  auto two = std::make_shared<scripted_op>(
      graph::output_port_list{with->output_port(0), dynamic->output_port(0)}, copy);
  // Input 1 as a value input must be known exactly; as a symbol input it must be static.
  EXPECT_FALSE(propagate_value_symbols(*two, {0}, symbols));
  EXPECT_FALSE(propagate_value_symbols(*two, {}, symbols));
  auto known = i32_constant({5, 6});
  // The values must be in the descriptor before the call below, since propagation reads exact
  // inputs from there.
  evaluate_output_bounds(known->output_port(0));
  two->set_input_source(1, known->output_port(0));
  ASSERT_TRUE(propagate_value_symbols(*two, {0}, symbols));
  // The null entry of the input stays null in the result, as one symbol is enough for the
  // propagation to go ahead.
  EXPECT_EQ(symbols[0], (std::vector<core::symbol_ref>{s, nullptr}));
}

TEST(BoundRules, ArithmeticNeverNamesAnotherElementsSymbol) {
  // x + 1 over ids [1, 2] would compute [2, 3], and id 2 would wrongly name x[1]'s symbol for
  // element 0: arithmetic gives no symbol where it changes the value.
  auto s = std::make_shared<core::symbol_node>();
  auto t = std::make_shared<core::symbol_node>();
  auto x = input_with_symbols({s, t});
  auto one = i32_constant({1});
  evaluate_output_bounds(one->output_port(0));
  auto sum = ops::make_element_wise_add_op(x->output_port(0), one->output_port(0));
  // The caller provides one list per output, and the sum has a single output.
  graph::symbol_lists symbols(1);
  ASSERT_TRUE(sum->compute_value_symbols(symbols));
  // The call succeeds and gives a full list with one entry per element, but both entries are null.
  EXPECT_EQ(symbols, (graph::symbol_lists{{nullptr, nullptr}}));
}

}  // namespace
}  // namespace inferium::ops
