// The rewrites of the step catalogue: one table of small models, each run through one class (or
// a group, layout or the whole device pipeline). Every row says whether the model must change and
// what it must hold afterwards; the model's results after the step are compared bit for bit with
// host evaluation of a copy taken before it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/squared_difference_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_not_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/negative_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/product_reduction_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/split_by_lengths_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/program_build/device_rewrite_pipeline.hpp"
#include "inferium/plugin/program_build/step_catalogue.hpp"
#include "tests/plugin/program_build/program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using core::element_type;
using graph::node_ptr;
using graph::output_port;
using transformations::step_sequence;

// Short names for the element types keep the table rows on one line. f16 and i16 serve only as
// conversion targets here: input() has no test values for them and would report a failure.
constexpr element_type f32 = core::element_type_f32;
constexpr element_type f16 = core::element_type_f16;
constexpr element_type i8 = core::element_type_i8;
constexpr element_type i16 = core::element_type_i16;
constexpr element_type i32 = core::element_type_i32;
constexpr element_type i64 = core::element_type_i64;
constexpr element_type u8 = core::element_type_u8;
constexpr element_type boolean = core::element_type_boolean;

// Most operations here have a single output, so the port index defaults to 0. With this the rows
// can nest one operation inside another.
output_port out(const node_ptr& node, std::uint64_t i = 0) { return node->output_port(i); }

// The model under test: its graph inputs (each fed by a fixed tensor) and the ports it returns.
struct test_model {
  // Filled by input() together with values: entry k of values feeds entry k of inputs. The two
  // lists must keep the same length and order, because evaluation matches them by position.
  graph::parameter_list inputs;
  graph::tensor_list values;
  // One result node is made per port, in this order, so result k means the same port before and
  // after the step.
  std::vector<output_port> results;
};

// A graph input of the type and shape, fed with fixed values of that type.
node_ptr input(test_model& t, element_type type, const core::static_shape& shape) {
  // Two calls with the same type and shape give two separate nodes holding identical data. Rows
  // that need the same value twice must therefore call this once and reuse the port.
  auto x = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(shape));
  t.inputs.push_back(x);
  // The product starts at 1, so a scalar shape {} gets one element, while a shape with a zero
  // dimension such as {0, 3} gets none and the fill loop is skipped.
  std::uint64_t count = 1;
  for (std::uint64_t d : shape) count *= d;
  // Reals hold a signed zero, a NaN and infinities among ordinary values.
  const float reals[] = {-2.5f,
                         -0.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         0.5f,
                         std::numeric_limits<float>::infinity(),
                         7.25f,
                         -1.0f,
                         100.0f,
                         -std::numeric_limits<float>::infinity(),
                         0.0f,
                         2.0f,
                         42.0f};
  // Source for the signed integer types. It is scaled before the cast so that fractions give
  // varied integers, and the cast cuts toward zero: -2.5 becomes -7 for i32 (-7.5 cut) and -12 for
  // i64 (-12.5 cut).
  const double pattern[] = {-2.5, -1.0, 0.0, 0.5, 3.0, 7.25, -0.0, 100.0, 1.0, -7.0, 2.0, 42.0};
  core::tensor_handle t_values = testing::host_tensor(type, shape);
  void* data = core::tensor_handle_data(t_values);
  for (std::uint64_t k = 0; k < count; ++k) {
    // The twelve values repeat for longer inputs. A {2, 3} input sees just the first six, which
    // for f32 are -2.5, -0, NaN, 0.5, +infinity and 7.25, so the common shape already covers the
    // special reals.
    const double v = pattern[k % 12];
    if (type == f32) {
      // Reals come from their own table, not from v, because the pattern table has neither a NaN
      // nor an infinity.
      static_cast<float*>(data)[k] = reals[k % 12];
    } else if (type == i64) {
      static_cast<std::int64_t*>(data)[k] = static_cast<std::int64_t>(v * 5);
    } else if (type == i32) {
      static_cast<std::int32_t*>(data)[k] = static_cast<std::int32_t>(v * 3);
    } else if (type == i8) {
      // The i8 rows take six elements, which gives -7, -3, 0, 1, 9 and 21, all within the range of
      // the type.
      static_cast<std::int8_t*>(data)[k] = static_cast<std::int8_t>(v * 3);
    } else if (type == u8) {
      // Steps of 37 wrapped at 256 spread over the unsigned range: 0, 37, 74, 111, 148, 185 for
      // six elements.
      static_cast<std::uint8_t*>(data)[k] = static_cast<std::uint8_t>(k * 37 % 256);
    } else if (type == boolean) {
      // Booleans are stored one per byte as 1 or 0. Six elements give 1, 0, 1, 1, 0, 1, so both
      // values occur in each row of a {2, 3} input.
      static_cast<std::uint8_t*>(data)[k] = (k % 3) != 1 ? 1 : 0;
    } else {
      // A new row with another element type ends up here: the test is marked failed, but building
      // goes on. Add a branch above before using such a type as an input.
      ADD_FAILURE() << "no test values of type " << type;
    }
  }
  // Pushed after the loop, once per input, which keeps this list in step with the inputs list
  // filled at the top.
  t.values.push_back(t_values);
  return x;
}

// T is the type the values are written in, not always the element type: boolean and i8 constants
// are given as 32-bit integers. The rows pass either as many values as the shape has elements or
// one value for the whole shape. The vector is taken by value, so a caller may change its own copy
// afterwards.
template <typename T>
output_port constant(element_type type, const core::static_shape& shape, std::vector<T> values) {
  return out(std::make_shared<graph::constant_node>(type, shape, values));
}
// Builds a rank 1 i64 constant of shape {n}, the form the rows use for target shapes, axes and
// transpose orders. An empty list gives shape {0}, which the reduction rows use to name no axis.
output_port index_list(const std::vector<std::int64_t>& values) {
  return constant(i64, {values.size()}, values);
}

// Wraps each returned port in a result node and passes the inputs along as they were recorded, so
// an input keeps its position even when a rewrite leaves it without readers.
std::shared_ptr<graph::model> model_of(const test_model& t) {
  graph::result_list results;
  for (const output_port& port : t.results) results.push_back(graph::make_result_node(port));
  return graph::model::construct_results_parameters(results, t.inputs, "catalogue_case");
}

// The output list is sized to the number of results beforehand and filled by the evaluation.
// Inputs must come in the order of the model's graph inputs, which is the order of
// test_model::values.
graph::tensor_list evaluate(graph::model& m, const graph::tensor_list& inputs) {
  graph::tensor_list outputs(m.results().size());
  core::property_map context;
  graph::model_evaluate(m, outputs, inputs, context);
  return outputs;
}

// Nodes of the model whose run-time class is T (or derives from it).
template <typename T>
std::size_t count_of(graph::model& m) {
  std::size_t n = 0;
  // The comparison adds 1 when the cast succeeds and 0 otherwise. Only nodes reachable in the
  // model's order are seen, so a node that was bypassed and has no reader left no longer counts.
  for (const node_ptr& node : m.ordered_nodes()) n += dynamic_cast<T*>(node.get()) != nullptr;
  return n;
}

using step_runner = std::function<bool(const std::shared_ptr<graph::model>&)>;

// Runs class T, built from the arguments, in a sequence of its own (a validation step behind it).
template <typename T, typename... Args>
step_runner run(Args... args) {
  // The arguments are captured by value because the runner is stored in the static table and
  // called long after run() has returned. Each call builds a fresh sequence, so no step state
  // passes from one model to another.
  return [=](const std::shared_ptr<graph::model>& m) {
    step_sequence sequence;
    register_step<T>(sequence, args...);
    // The returned flag says whether the model was changed; the table test compares it with the
    // changed field of the row.
    return transformations::run_step_sequence(sequence, m);
  };
}

// The repeat removal over the absolute value only. Its list argument is built when the step is
// (an initializer list does not outlive the expression that makes it, so it cannot be kept).
step_runner run_idempotent_absolute_value() {
  return [](const std::shared_ptr<graph::model>& m) {
    step_sequence sequence;
    // The list is written inside the call so that its backing array lives until the step has been
    // constructed. Naming absolute_value_op alone also lets one row show that a repeated class
    // outside the list is left as it is.
    register_step<catalogue_step_s50>(
        sequence, std::initializer_list<core::type_info_record>{ops::absolute_value_op::type_info()});
    return transformations::run_step_sequence(sequence, m);
  };
}

// One row of the table. The fields are filled by position, so their order matters. build makes the
// model, step rewrites it in place and returns whether it changed, and count is then read from the
// rewritten model and compared with expected.
struct rewrite_case {
  // Shown in the trace of a failing assertion, since one test runs the whole table and the line
  // number alone would not tell the rows apart.
  const char* label;
  std::function<void(test_model&)> build;
  step_runner step;
  // Kept apart from the count because some rewrites leave the count as it was: merging past a
  // shared reshape has two reshapes before and after, and only this flag shows that something
  // happened.
  bool changed;
  // What the rewritten model must hold: a count (of nodes of a class, of inputs, ...) and its value.
  std::function<std::size_t(graph::model&)> count;
  // An absolute number, not a difference. Nodes that the row itself adds, such as the
  // concatenation made by tail(), are included when their class is the one counted.
  std::size_t expected;
  // Nodes without host evaluation cannot be compared by evaluation.
  bool evaluate = true;
};

// Values of a constant longer than the chunk the value tests read at a time (1,024 values), all
// `value` but the last, which is `last`: a test that stops after the first chunk gets it wrong.
constexpr std::uint64_t past_one_chunk = 1025;
// Passing the same value twice gives a uniform constant, which is the positive counterpart of the
// rows with a differing end. With 1,025 values the last one, at index 1024, is alone in the second
// chunk.
template <typename T>
std::vector<T> all_but_last(T value, T last) {
  std::vector<T> values(past_one_chunk, value);
  values.back() = last;
  return values;
}

// A second copy of y joined to it: the results never read the node under test directly.
output_port tail(const output_port& y) { return out(ops::make_concatenation_op({y, y}, 0)); }

// Built once, on first use. Each builder is a lambda that runs later on an empty test_model, so
// rows share no nodes. They come largely in pairs: a model that must be rewritten, and a near
// neighbour that must stay as it is because the rewrite would change its type, shape or values.
const std::vector<rewrite_case>& cases() {
  static const std::vector<rewrite_case> table = {
      // Classes that run an engine step.
      {"same-type conversion removed",
       [](test_model& t) {
         t.results = {tail(out(ops::make_element_type_conversion_op(out(input(t, f32, {2, 3})), f32)))};
       },
       run<same_type_conversion_removal>(), true, count_of<ops::element_type_conversion_op>, 0},
      {"a conversion that changes the type stays",
       [](test_model& t) {
         // The result type would turn from f16 into f32 if this node were dropped.
         t.results = {tail(out(ops::make_element_type_conversion_op(out(input(t, f32, {2, 3})), f16)))};
       },
       run<same_type_conversion_removal>(), false, count_of<ops::element_type_conversion_op>, 1},
      {"multiply by one removed",
       [](test_model& t) {
         // The constant has shape {1} and broadcasts to {2, 3}, so dropping the multiplication
         // keeps the shape of x as well as its values.
         t.results = {tail(out(ops::make_multiply_op(out(input(t, f32, {2, 3})), constant(f32, {1}, std::vector<float>{1}))))};
       },
       run<neutral_arithmetic_removal>(), true, count_of<ops::multiply_op>, 0},
      {"real addition of +0 stays (it turns -0 into +0)",
       [](test_model& t) {
         // Element 1 of the input is -0, and -0 + +0 is +0. Dropping the addition would leave the
         // sign bit set, which the bytewise comparison of the results sees.
         t.results = {tail(out(ops::make_element_wise_add_op(out(input(t, f32, {2, 3})), constant(f32, {}, std::vector<float>{0.0f}))))};
       },
       run<neutral_arithmetic_removal>(), false, count_of<ops::element_wise_add_op>, 1},
      {"real addition of -0 removed",
       [](test_model& t) {
         // -0 is the true neutral element of real addition: -0 + -0 stays -0 and +0 + -0 stays +0.
         // The constant is the first operand here, so the class has to look at both sides.
         t.results = {tail(out(ops::make_element_wise_add_op(constant(f32, {}, std::vector<float>{-0.0f}), out(input(t, f32, {2, 3})))))};
       },
       run<neutral_arithmetic_removal>(), true, count_of<ops::element_wise_add_op>, 0},
      {"real subtraction of +0 removed",
       [](test_model& t) {
         // Subtracting +0 is the same as adding -0, so -0 - +0 stays -0 and the removal is exact,
         // unlike the addition of +0.
         t.results = {tail(out(ops::make_subtraction_op(out(input(t, f32, {2, 3})), constant(f32, {}, std::vector<float>{0.0f}))))};
       },
       run<neutral_arithmetic_removal>(), true, count_of<ops::subtraction_op>, 0},
      {"integer addition of 0 removed",
       [](test_model& t) {
         // Integers have a single zero, so the sign question of the real rows does not arise.
         t.results = {tail(out(ops::make_element_wise_add_op(out(input(t, i32, {2, 3})), constant(i32, {}, std::vector<std::int32_t>{0}))))};
       },
       run<neutral_arithmetic_removal>(), true, count_of<ops::element_wise_add_op>, 0},
      {"identity transpose removed",
       [](test_model& t) { t.results = {tail(out(ops::make_transpose_op(out(input(t, f32, {2, 3})), index_list({0, 1}))))}; },
       run<identity_transpose_removal>(), true, count_of<ops::transpose_op>, 0},

      // Shapes.
      {"reshape to the same shape removed",
       [](test_model& t) {
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({2, 3}), false)))};
       },
       run<same_shape_reshape_removal>(), true, count_of<ops::shape_reinterpret_op>, 0},
      {"reshape to another shape stays",
       [](test_model& t) {
         // The element count is the same, 6, but {2, 3} turns into {3, 2}, so the node does real
         // work even though no data moves.
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({3, 2}), false)))};
       },
       run<same_shape_reshape_removal>(), false, count_of<ops::shape_reinterpret_op>, 1},
      {"reshape there and back removed",
       [](test_model& t) {
         // The shapes go {2, 3}, {6}, {2, 3}. Nothing else reads the flat value, so both nodes
         // disappear and the count falls from 2 to 0.
         auto flat = ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({6}), false);
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(flat), index_list({2, 3}), false)))};
       },
       run<shape_round_trip_removal>(), true, count_of<ops::shape_reinterpret_op>, 0},
      {"reshape of a constant folded",
       [](test_model& t) {
         // Only constants feed this reshape, so its output is known without any input data. The
         // addition below puts the folded values into the result, where a wrong layout would show.
         auto c = ops::make_shape_reinterpret_op(constant(f32, {6}, std::vector<float>{1, 2, 3, 4, 5, 6}),
                                                 index_list({2, 3}), false);
         t.results = {out(ops::make_element_wise_add_op(out(input(t, f32, {2, 3})), out(c)))};
       },
       run<constant_layout_folding>(), true, count_of<ops::shape_reinterpret_op>, 0},
      {"transpose moving a unit axis becomes a reshape",
       [](test_model& t) {
         // The shape {2, 1, 3} becomes {1, 2, 3}. The moved axis has length 1, so the elements
         // keep their order in memory and a reshape gives the same bytes.
         t.results = {tail(out(ops::make_transpose_op(out(input(t, f32, {2, 1, 3})), index_list({1, 0, 2}))))};
       },
       run<unit_axis_transpose_to_reshape>(), true, count_of<ops::transpose_op>, 0},
      {"transpose that reorders data stays",
       [](test_model& t) { t.results = {tail(out(ops::make_transpose_op(out(input(t, f32, {2, 3})), index_list({1, 0}))))}; },
       run<unit_axis_transpose_to_reshape>(), false, count_of<ops::transpose_op>, 1},
      {"two reshapes become one",
       [](test_model& t) {
         // The chain {2, 3} to {6} to {3, 2} becomes one reshape from {2, 3} to {3, 2}; the shape
         // in the middle has no other reader.
         auto flat = ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({6}), false);
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(flat), index_list({3, 2}), false)))};
       },
       run<catalogue_step_s49>(false), true, count_of<ops::shape_reinterpret_op>, 1},
      {"a shared first reshape stays without the flag",
       [](test_model& t) {
         // flat is also returned as a result, so it has a second reader and must survive. Merging
         // would then not save a node, and without the flag the step leaves the chain alone.
         auto flat = ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({6}), false);
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(flat), index_list({3, 2}), false))), out(flat)};
       },
       run<catalogue_step_s49>(false), false, count_of<ops::shape_reinterpret_op>, 2},
      {"a shared first reshape is merged past with the flag",
       [](test_model& t) {
         // The second reshape now reads x directly, yet flat stays for the second result. The
         // count is therefore 2 both before and after, and the changed flag carries the test.
         auto flat = ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({6}), false);
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(flat), index_list({3, 2}), false))), out(flat)};
       },
       run<catalogue_step_s49>(true), true, count_of<ops::shape_reinterpret_op>, 2},
      {"unsqueeze then squeeze at the axis cancel",
       [](test_model& t) {
         // The shape goes {2, 3}, {2, 1, 3}, {2, 3}. The first argument of the step is the axis it
         // looks for, 1 here, which matches both nodes.
         auto u = ops::make_insert_unit_axes_op(out(input(t, f32, {2, 3})), index_list({1}));
         t.results = {tail(out(ops::make_length_one_axis_removal_op_v1(out(u), index_list({1}))))};
       },
       run<group_c_step_c7>(1, false), true, count_of<ops::insert_unit_axes_op>, 0},
      {"a pair at another axis stays",
       [](test_model& t) {
         // The same model as in the row above, but the step is asked for axis 0. The pair would
         // cancel just as well, so this checks that the axis argument is respected.
         auto u = ops::make_insert_unit_axes_op(out(input(t, f32, {2, 3})), index_list({1}));
         t.results = {tail(out(ops::make_length_one_axis_removal_op_v1(out(u), index_list({1}))))};
       },
       run<group_c_step_c7>(0, false), false, count_of<ops::insert_unit_axes_op>, 1},
      {"squeeze then unsqueeze cancel only with the flag",
       [](test_model& t) {
         // The opposite order: {1, 2, 3} to {2, 3} and back. The pair sits at the axis the step is
         // given, 0, so the false second argument is what holds the rewrite back.
         auto s = ops::make_length_one_axis_removal_op_v1(out(input(t, f32, {1, 2, 3})), index_list({0}));
         t.results = {tail(out(ops::make_insert_unit_axes_op(out(s), index_list({0}))))};
       },
       run<group_c_step_c7>(0, false), false, count_of<ops::insert_unit_axes_op>, 1},
      {"squeeze then unsqueeze with the flag",
       [](test_model& t) {
         // Same model and axis as the row above; only the flag differs.
         auto s = ops::make_length_one_axis_removal_op_v1(out(input(t, f32, {1, 2, 3})), index_list({0}));
         t.results = {tail(out(ops::make_insert_unit_axes_op(out(s), index_list({0}))))};
       },
       run<group_c_step_c7>(0, true), true, count_of<ops::insert_unit_axes_op>, 0},
      {"two transposes that undo each other removed",
       [](test_model& t) {
         auto a = ops::make_transpose_op(out(input(t, f32, {2, 3})), index_list({1, 0}));
         t.results = {tail(out(ops::make_transpose_op(out(a), index_list({1, 0}))))};
       },
       run<group_c_step_c9>(), true, count_of<ops::transpose_op>, 0},
      {"two rotations become one transpose",
       [](test_model& t) {
         // A rotation is not its own inverse, so the pair cannot simply vanish. Applying {1, 2, 0}
         // twice gives position i the axis p[p[i]]: p[1] = 2, p[2] = 0, p[0] = 1, so one transpose
         // with order {2, 0, 1} remains. The shape {2, 3, 2} has 12 elements, enough to use each
         // of the real test values.
         auto a = ops::make_transpose_op(out(input(t, f32, {2, 3, 2})), index_list({1, 2, 0}));
         t.results = {tail(out(ops::make_transpose_op(out(a), index_list({1, 2, 0}))))};
       },
       run<group_c_step_c9>(), true, count_of<ops::transpose_op>, 1},
      {"shape-of of a constant folded by the first-set class",
       [](test_model& t) {
         // Only the shape {2, 3} of this constant matters, not its contents. The sum with the i64
         // input, -12 and -5, gives -10 and -2, so a wrongly folded shape would show in the
         // result.
         auto c = constant(f32, {2, 3}, std::vector<float>{1});
         t.results = {out(ops::make_element_wise_add_op(out(input(t, i64, {2})), out(ops::make_shape_of_typed_op(c, i64))))};
       },
       run<first_set_pattern_step>(), true, count_of<ops::shape_of_typed_op>, 0},
      {"static shape-of becomes a constant",
       [](test_model& t) { t.results = {out(ops::make_shape_of_typed_op(out(input(t, f32, {2, 3})), i32))}; },
       run<catalogue_step_s47>(std::uint64_t{8}), true, count_of<ops::shape_of_typed_op>, 0},
      {"shape-of beyond the rank limit stays",
       [](test_model& t) { t.results = {out(ops::make_shape_of_typed_op(out(input(t, f32, {2, 3})), i32))}; },
       run<catalogue_step_s47>(std::uint64_t{1}), false, count_of<ops::shape_of_typed_op>, 1},

      // Concatenations and splits.
      {"empty concatenation inputs dropped",
       [](test_model& t) {
         // The empty input has shape {0, 3} and adds no rows: 2 + 0 + 2 = 4. Counting nodes would
         // not show the rewrite, so the row counts the inputs of the node that feeds the result,
         // which fall from 3 to 2.
         auto x = out(ops::make_absolute_value_op(out(input(t, f32, {2, 3}))));
         auto empty = constant(f32, {0, 3}, std::vector<float>{});
         t.results = {out(ops::make_concatenation_op({x, empty, x}, 0))};
       },
       run<empty_concat_input_removal>(), true,
       [](graph::model& m) { return m.results()[0]->input_source_node(0)->input_count(); }, 2},
      {"nested concatenation flattened",
       [](test_model& t) {
         auto x = out(input(t, f32, {2, 3}));
         // Both concatenations join along axis 0, the axis given to the step, so {{x, x}, x} can
         // be read as {x, x, x} with the same order of rows.
         auto inner = ops::make_concatenation_op({x, x}, 0);
         t.results = {out(ops::make_concatenation_op({out(inner), x}, 0))};
       },
       run<group_c_step_c8>(0), true, count_of<ops::concatenation_op>, 1},
      {"a shared inner concatenation stays",
       [](test_model& t) {
         auto x = out(input(t, f32, {2, 3}));
         // Here the inner concatenation is a result of its own and has to stay, so flattening the
         // outer one would not remove a node.
         auto inner = ops::make_concatenation_op({x, x}, 0);
         t.results = {out(ops::make_concatenation_op({out(inner), x}, 0)), out(inner)};
       },
       run<group_c_step_c8>(0), false, count_of<ops::concatenation_op>, 2},
      {"one-length split removed",
       [](test_model& t) {
         // The constant 1 is the axis, and the single length -1 stands for whatever is left of it,
         // here the whole length 3. The only part equals the input.
         auto split = ops::make_split_by_lengths_op(out(input(t, f32, {2, 3})), constant(i64, {}, std::vector<std::int64_t>{1}),
                                                    index_list({-1}));
         t.results = {tail(out(split))};
       },
       run<single_length_split_removal>(), true, count_of<ops::split_by_lengths_op>, 0},

      // Arithmetic and signs.
      {"double negation removed",
       [](test_model& t) {
         // Negation flips just the sign, so doing it twice restores the input, signed zero
         // included.
         t.results = {tail(out(ops::make_negative_op(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))))};
       },
       run<double_negation_removal>(), true, count_of<ops::negative_op>, 0},
      {"a single negation stays",
       [](test_model& t) { t.results = {tail(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))}; },
       run<double_negation_removal>(), false, count_of<ops::negative_op>, 1},
      {"maximum of a value with itself removed",
       [](test_model& t) {
         // Both operands are the same output port, which is what makes the maximum redundant
         // whatever the data holds.
         auto x = out(input(t, f32, {2, 3}));
         t.results = {tail(out(ops::make_elementwise_maximum_op(x, x)))};
       },
       run<self_operand_removal>(), true, count_of<ops::elementwise_maximum_op>, 0},
      {"maximum of two values stays",
       [](test_model& t) {
         // Two separate inputs with equal test data. The class must compare ports and not values,
         // so the maximum stays.
         t.results = {tail(out(ops::make_elementwise_maximum_op(out(input(t, f32, {2, 3})), out(input(t, f32, {2, 3})))))};
       },
       run<self_operand_removal>(), false, count_of<ops::elementwise_maximum_op>, 1},
      {"doubling becomes an addition",
       [](test_model& t) {
         // 2 * x and x + x are the same real number and so round alike; infinities and NaN behave
         // alike too. The constant comes first here, so the operand order must not matter.
         t.results = {tail(out(ops::make_multiply_op(constant(f32, {1}, std::vector<float>{2}), out(input(t, f32, {2, 3})))))};
       },
       run<doubling_to_addition>(), true, count_of<ops::multiply_op>, 0},
      {"a doubling that grows x stays",
       [](test_model& t) {
         // x has shape {3} and the constant stretches the result to {2, 3}. x + x would have shape
         // {3}, so the rewrite would lose the broadcast.
         t.results = {tail(out(ops::make_multiply_op(out(input(t, f32, {3})), constant(f32, {2, 3}, std::vector<float>{2}))))};
       },
       run<doubling_to_addition>(), false, count_of<ops::multiply_op>, 1},
      {"division by a power of two becomes a multiplication",
       [](test_model& t) {
         // 0.25 is 2 to the power -2, so its reciprocal 4 is exact and x / 0.25 equals x * 4 bit
         // for bit.
         t.results = {tail(out(ops::make_division_op(out(input(t, f32, {2, 3})), constant(f32, {1, 3}, std::vector<float>{0.25f}))))};
       },
       run<power_of_two_division_to_multiply>(), true, count_of<ops::division_op>, 0},
      {"division by three stays",
       [](test_model& t) {
         // 1/3 has no exact binary form, so multiplying by the rounded reciprocal could differ
         // from the division in the last bit.
         t.results = {tail(out(ops::make_division_op(out(input(t, f32, {2, 3})), constant(f32, {}, std::vector<float>{3}))))};
       },
       run<power_of_two_division_to_multiply>(), false, count_of<ops::division_op>, 1},
      {"integer division by two stays",
       [](test_model& t) {
         // The factor would have to be 0.5, which an integer constant cannot hold.
         t.results = {tail(out(ops::make_division_op(out(input(t, i32, {2, 3})), constant(i32, {}, std::vector<std::int32_t>{2}))))};
       },
       run<power_of_two_division_to_multiply>(), false, count_of<ops::division_op>, 1},
      {"squared difference with zero becomes a square",
       [](test_model& t) {
         // The difference x - 0 is x, so its square is x * x. The row checks only that the squared
         // difference is gone, not which operation replaces it.
         t.results = {tail(out(std::make_shared<ops::squared_difference_op>(
             out(input(t, f32, {2, 3})), constant(f32, {}, std::vector<float>{0}), ops::default_broadcast_spec)))};
       },
       run<squared_difference_with_zero_to_square>(), true, count_of<ops::squared_difference_op>, 0},
      {"relu of an absolute value removed",
       [](test_model& t) {
         t.results = {tail(out(ops::make_rectify_op(out(ops::make_absolute_value_op(out(input(t, f32, {2, 3})))))))};
       },
       run<rectified_absolute_value_removal>(), true, count_of<ops::rectify_op>, 0},
      {"relu of a negation stays",
       [](test_model& t) {
         // Negation gives both signs, for instance -(-2.5) = 2.5 but -(0.5) = -0.5, which the relu
         // turns into 0. The relu does work here, unlike behind an absolute value.
         t.results = {tail(out(ops::make_rectify_op(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))))};
       },
       run<rectified_absolute_value_removal>(), false, count_of<ops::rectify_op>, 1},
      {"floor of a ceiling removed",
       [](test_model& t) {
         // The ceiling is already integral, for example -2 for -2.5, so the floor returns it as it
         // is. The order matters to the result: the inner rounding is the one that must be kept.
         t.results = {tail(out(ops::make_floor_op(out(ops::make_ceiling_op(out(input(t, f32, {2, 3})))))))};
       },
       run<rounding_of_rounded_removal>(), true, count_of<ops::floor_op>, 0},
      {"power of zero becomes ones",
       [](test_model& t) {
         // The input holds a NaN and an infinity. The C library's power gives 1 for exponent 0
         // even for those, so a constant of ones matches the evaluated results.
         t.results = {tail(out(ops::make_power_op(out(input(t, f32, {2, 3})), constant(f32, {}, std::vector<float>{0}))))};
       },
       run<power_of_zero_to_ones>(), true, count_of<ops::power_op>, 0},
      {"absolute value of a negation reads x",
       [](test_model& t) {
         // The absolute value drops the sign that the negation flips, so it can read x directly
         // and the negation loses its only reader.
         t.results = {tail(out(ops::make_absolute_value_op(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))))};
       },
       run<absolute_value_of_negation>(), true, count_of<ops::negative_op>, 0},
      {"repeated absolute value removed",
       [](test_model& t) {
         // Applying it again changes nothing, so one of the two must go and the other must remain;
         // a count of 0 would mean that the operation was lost.
         t.results = {tail(out(ops::make_absolute_value_op(out(ops::make_absolute_value_op(out(input(t, f32, {2, 3})))))))};
       },
       run_idempotent_absolute_value(), true,
       count_of<ops::absolute_value_op>, 1},
      {"a class not in the list stays repeated",
       [](test_model& t) {
         // Negation is not idempotent: -(-x) is x and not -x. Collapsing the pair to one would
         // change the results, hence the step's list of classes for which it is allowed.
         t.results = {tail(out(ops::make_negative_op(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))))};
       },
       run_idempotent_absolute_value(), false,
       count_of<ops::negative_op>, 2},
      {"maximum with zero behind a relu removed",
       [](test_model& t) {
         // The relu gives no value below 0, so a maximum with 0 cannot raise anything. The
         // constant matches the 0.0 handed to the step.
         auto r = ops::make_rectify_op(out(input(t, f32, {2, 3})));
         t.results = {tail(out(ops::make_elementwise_maximum_op(out(r), constant(f32, {}, std::vector<float>{0}))))};
       },
       run<catalogue_step_s48>(0.0f), true, count_of<ops::elementwise_maximum_op>, 0},
      // The value tests read a constant past its first chunk.
      {"multiply by ones but the last stays",
       [](test_model& t) {
         // The flag and the count decide this row: input element 1024 is +infinity (1024 % 12 =
         // 4), which doubling leaves the same, so the data alone would not tell a removed
         // multiplication from a kept one.
         t.results = {tail(out(ops::make_multiply_op(out(input(t, f32, {past_one_chunk})),
                                                     constant(f32, {past_one_chunk}, all_but_last(1.0f, 2.0f)))))};
       },
       run<neutral_arithmetic_removal>(), false, count_of<ops::multiply_op>, 1},
      {"multiply by ones past one chunk removed",
       [](test_model& t) {
         t.results = {tail(out(ops::make_multiply_op(out(input(t, f32, {past_one_chunk})),
                                                     constant(f32, {past_one_chunk}, all_but_last(1.0f, 1.0f)))))};
       },
       run<neutral_arithmetic_removal>(), true, count_of<ops::multiply_op>, 0},
      {"real addition of -0 but a +0 last stays",
       [](test_model& t) {
         // A +0 in the last place makes the constant not neutral, because -0 + +0 is +0. The test
         // of the constant has to tell the two zeros apart by sign, since they compare equal.
         t.results = {tail(out(ops::make_element_wise_add_op(out(input(t, f32, {past_one_chunk})),
                                                             constant(f32, {past_one_chunk}, all_but_last(-0.0f, 0.0f)))))};
       },
       run<neutral_arithmetic_removal>(), false, count_of<ops::element_wise_add_op>, 1},
      {"select with a condition true but the last stays",
       [](test_model& t) {
         // One false element is enough to make the second branch count, so the condition may not
         // be treated as all true.
         t.results = {tail(out(ops::make_select_op(constant(boolean, {past_one_chunk}, all_but_last<std::int32_t>(1, 0)),
                                                   out(input(t, f32, {past_one_chunk})),
                                                   out(input(t, f32, {past_one_chunk})))))};
       },
       run<select_simplification>(), false, count_of<ops::select_op>, 1},
      {"maximum with zeros but a last one behind a relu stays",
       [](test_model& t) {
         // The last value, 1, can raise a relu output that lies between 0 and 1, so the maximum is
         // not redundant for the whole constant.
         auto r = ops::make_rectify_op(out(input(t, f32, {past_one_chunk})));
         t.results = {tail(out(ops::make_elementwise_maximum_op(
             out(r), constant(f32, {past_one_chunk}, all_but_last(0.0f, 1.0f)))))};
       },
       run<catalogue_step_s48>(0.0f), false, count_of<ops::elementwise_maximum_op>, 1},
      {"maximum with one behind a relu stays",
       [](test_model& t) {
         // Input element 3 is 0.5, which the maximum raises to 1, so dropping the node would
         // change the result.
         auto r = ops::make_rectify_op(out(input(t, f32, {2, 3})));
         t.results = {tail(out(ops::make_elementwise_maximum_op(out(r), constant(f32, {}, std::vector<float>{1}))))};
       },
       run<catalogue_step_s48>(0.0f), false, count_of<ops::elementwise_maximum_op>, 1},

      // Clamps, integers and conversions.
      {"clamp inside a wider clamp removed",
       [](test_model& t) {
         // Everything leaving the inner clamp already lies in [-1, 1], which is inside [-2, 2].
         // The outer clamp goes and the inner one is the 1 that is left.
         auto inner = ops::make_clamp_op(out(input(t, f32, {2, 3})), -1.0, 1.0);
         t.results = {tail(out(ops::make_clamp_op(out(inner), -2.0, 2.0)))};
       },
       run<nested_clamp_removal>(), true, count_of<ops::clamp_op>, 1},
      {"a narrower outer clamp stays",
       [](test_model& t) {
         // The ranges are swapped: an inner result of 2 is still cut to 1 by the outer clamp, so
         // the outer one is needed.
         auto inner = ops::make_clamp_op(out(input(t, f32, {2, 3})), -2.0, 2.0);
         t.results = {tail(out(ops::make_clamp_op(out(inner), -1.0, 1.0)))};
       },
       run<nested_clamp_removal>(), false, count_of<ops::clamp_op>, 2},
      {"absolute value of unsigned data removed",
       [](test_model& t) { t.results = {tail(out(ops::make_absolute_value_op(out(input(t, u8, {2, 3})))))}; },
       // Host evaluation has no absolute value of unsigned data, so only the rewrite is checked.
       run<unsigned_absolute_value_removal>(), true, count_of<ops::absolute_value_op>, 0, false},
      {"absolute value of signed data stays",
       [](test_model& t) { t.results = {tail(out(ops::make_absolute_value_op(out(input(t, i32, {2, 3})))))}; },
       run<unsigned_absolute_value_removal>(), false, count_of<ops::absolute_value_op>, 1},
      {"clamp over the whole i8 range removed",
       [](test_model& t) { t.results = {tail(out(ops::make_clamp_op(out(input(t, i8, {2, 3})), -200.0, 300.0)))}; },
       run<full_range_integer_clamp_removal>(), true, count_of<ops::clamp_op>, 0},
      {"clamp inside the i8 range stays",
       [](test_model& t) { t.results = {tail(out(ops::make_clamp_op(out(input(t, i8, {2, 3})), -5.0, 5.0)))}; },
       run<full_range_integer_clamp_removal>(), false, count_of<ops::clamp_op>, 1},
      {"maximum with the lowest i32 removed",
       [](test_model& t) {
         // No i32 is lower than this bound, so the maximum returns x. The constant of shape {1}
         // does not widen the result either.
         t.results = {tail(out(ops::make_elementwise_maximum_op(
             out(input(t, i32, {2, 3})), constant(i32, {1}, std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min()}))))};
       },
       run<integer_bound_removal>(), true, count_of<ops::elementwise_maximum_op>, 0},
      {"integer modulo one becomes zeros",
       [](test_model& t) {
         // The remainder of an integer divided by 1 is 0, so the result no longer depends on x and
         // only its shape and type have to be kept.
         t.results = {tail(out(ops::make_floor_modulo_op(out(input(t, i32, {2, 3})), constant(i32, {}, std::vector<std::int32_t>{1}))))};
       },
       run<integer_modulo_one_to_zeros>(), true, count_of<ops::floor_modulo_op>, 0},
      {"integer modulo two stays",
       [](test_model& t) {
         // The remainder depends on x: floor modulo gives 1 for -7 and 0 for 0.
         t.results = {tail(out(ops::make_floor_modulo_op(out(input(t, i32, {2, 3})), constant(i32, {}, std::vector<std::int32_t>{2}))))};
       },
       run<integer_modulo_one_to_zeros>(), false, count_of<ops::floor_modulo_op>, 1},
      {"floor of integers removed",
       [](test_model& t) { t.results = {tail(out(ops::make_floor_op(out(input(t, i32, {2, 3})))))}; },
       run<integral_rounding_removal>(), true, count_of<ops::floor_op>, 0},
      {"floor of reals stays",
       [](test_model& t) { t.results = {tail(out(ops::make_floor_op(out(input(t, f32, {2, 3})))))}; },
       run<integral_rounding_removal>(), false, count_of<ops::floor_op>, 1},
      {"exact conversion chain merged",
       [](test_model& t) {
         // i16 holds each i8 value exactly, so going through it loses nothing and a single
         // conversion from i8 to i32 gives the same numbers.
         auto a = ops::make_element_type_conversion_op(out(input(t, i8, {2, 3})), i16);
         t.results = {tail(out(ops::make_element_type_conversion_op(out(a), i32)))};
       },
       run<exact_conversion_chain_merge>(), true, count_of<ops::element_type_conversion_op>, 1},
      {"a rounding conversion chain stays",
       [](test_model& t) {
         // f16 has fewer significant bits than f32, so the first conversion may round and the
         // second cannot bring the lost bits back. Source and target type are equal, yet the chain
         // must not be dropped.
         auto a = ops::make_element_type_conversion_op(out(input(t, f32, {2, 3})), f16);
         t.results = {tail(out(ops::make_element_type_conversion_op(out(a), f32)))};
       },
       run<exact_conversion_chain_merge>(), false, count_of<ops::element_type_conversion_op>, 2},
      {"exact conversion round trip removed",
       [](test_model& t) {
         // f32 represents integers exactly up to 2 to the power 24, far beyond the i8 range, so
         // each value comes back unchanged.
         auto a = ops::make_element_type_conversion_op(out(input(t, i8, {2, 3})), f32);
         t.results = {tail(out(ops::make_element_type_conversion_op(out(a), i8)))};
       },
       run<conversion_round_trip_removal>(), true, count_of<ops::element_type_conversion_op>, 0},
      {"a round trip through a narrower type stays",
       [](test_model& t) {
         // i8 cannot carry an i32 such as 300 there and back. The six inputs here lie between -7
         // and 21 and do fit, so the flag and the count decide the row, not the data.
         auto a = ops::make_element_type_conversion_op(out(input(t, i32, {2, 3})), i8);
         t.results = {tail(out(ops::make_element_type_conversion_op(out(a), i32)))};
       },
       run<conversion_round_trip_removal>(), false, count_of<ops::element_type_conversion_op>, 2},
      {"conversion of an index constant folded",
       [](test_model& t) {
         // The constant is the target shape {2, 3, 1} of the reshape. Its conversion goes to i64,
         // the type named to the step, so it is folded into an i64 constant.
         auto c = ops::make_element_type_conversion_op(constant(i32, {3}, std::vector<std::int32_t>{2, 3, 1}), i64);
         t.results = {out(ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), out(c), false))};
       },
       run<catalogue_step_s51>(core::any_value(std::string("i64"))), true, count_of<ops::element_type_conversion_op>, 0},
      {"conversion to another type than named stays",
       [](test_model& t) {
         // The constant could be folded as such, but the conversion goes to f32 while the step is
         // told to handle i64.
         auto c = ops::make_element_type_conversion_op(constant(i32, {2, 3}, std::vector<std::int32_t>{4}), f32);
         t.results = {out(ops::make_element_wise_add_op(out(input(t, f32, {2, 3})), out(c)))};
       },
       run<catalogue_step_s51>(core::any_value(std::string("i64"))), false, count_of<ops::element_type_conversion_op>, 1},
      {"conversion of a shared constant stays without the flag",
       [](test_model& t) {
         // k has two readers, the conversion and the second addition. Folding would keep k and add
         // a converted copy beside it, which the false second argument of the step rules out.
         auto k = constant(i32, {2, 3}, std::vector<std::int32_t>{4});
         auto c = ops::make_element_type_conversion_op(k, f32);
         t.results = {out(ops::make_element_wise_add_op(out(input(t, f32, {2, 3})), out(c))),
                      out(ops::make_element_wise_add_op(out(input(t, i32, {2, 3})), k))};
       },
       run<catalogue_step_s51>(core::any_value(std::string()), false, nullptr), false,
       count_of<ops::element_type_conversion_op>, 1},

      // Constant folding and reductions.
      {"small integer expression folded",
       [](test_model& t) {
         // The sum of the two constants is 11, 22, 33 and has three elements, below the limit of
         // 16 passed to the step. The multiplication stays because it reads an input.
         auto sum = ops::make_element_wise_add_op(constant(i32, {3}, std::vector<std::int32_t>{1, 2, 3}),
                                                  constant(i32, {3}, std::vector<std::int32_t>{10, 20, 30}));
         t.results = {out(ops::make_multiply_op(out(input(t, i32, {2, 3})), out(sum)))};
       },
       run<catalogue_step_s46>(std::uint64_t{16}, true), true, count_of<ops::element_wise_add_op>, 0},
      {"an expression beyond the element limit stays",
       [](test_model& t) {
         // The same model with the limit lowered to 2: the three elements are too many, so the
         // addition stays.
         auto sum = ops::make_element_wise_add_op(constant(i32, {3}, std::vector<std::int32_t>{1, 2, 3}),
                                                  constant(i32, {3}, std::vector<std::int32_t>{10, 20, 30}));
         t.results = {out(ops::make_multiply_op(out(input(t, i32, {2, 3})), out(sum)))};
       },
       run<catalogue_step_s46>(std::uint64_t{2}, true), false, count_of<ops::element_wise_add_op>, 1},
      {"integer mean over a unit axis kept is removed",
       [](test_model& t) {
         // The reduced axis has length 1, so each mean is taken over one integer and equals it.
         // The axis is kept, so the shape {2, 1, 3} stays too and the node can be dropped
         // outright.
         t.results = {tail(out(ops::make_mean_reduction_op(out(input(t, i32, {2, 1, 3})), index_list({1}), true)))};
       },
       run<catalogue_step_s52>(std::int64_t{1}, std::int64_t{8}, step_config_record(true, 4, {}, true)), true,
       count_of<ops::mean_reduction_op>, 0},
      {"integer mean over a unit axis dropped becomes a reshape",
       [](test_model& t) {
         // The axis is not kept, so the shape turns from {2, 1, 3} into {2, 3}. The values need no
         // work but the shape does, which is why one reshape is expected in place of the mean.
         t.results = {tail(out(ops::make_mean_reduction_op(out(input(t, i32, {2, 1, 3})), index_list({1}), false)))};
       },
       run<catalogue_step_s52>(std::int64_t{1}, std::int64_t{8}, step_config_record(true, 4, {}, true)), true,
       count_of<ops::shape_reinterpret_op>, 1},
      {"real product over a unit axis removed",
       [](test_model& t) {
         // Axis -2 of a rank 3 shape is axis 1, the one of length 1, so negative axes must be
         // normalised first. A product starts from 1, and 1 * x keeps the sign of a zero, so the
         // real case is exact here.
         t.results = {tail(out(ops::make_product_reduction_op(out(input(t, f32, {2, 1, 3})), index_list({-2}), true)))};
       },
       run<catalogue_step_s52>(std::int64_t{1}, std::int64_t{8}, step_config_record(true, 4, {}, true)), true,
       count_of<ops::product_reduction_op>, 0},
      {"a real mean over a unit axis stays (its sum starts from +0)",
       [](test_model& t) {
         // Element 1 of the input is -0. A sum that starts from +0 turns it into +0, so dropping
         // the mean would change that sign bit.
         t.results = {tail(out(ops::make_mean_reduction_op(out(input(t, f32, {2, 1, 3})), index_list({1}), true)))};
       },
       run<catalogue_step_s52>(std::int64_t{1}, std::int64_t{8}, step_config_record(true, 4, {}, true)), false,
       count_of<ops::mean_reduction_op>, 1},
      {"mean over a real axis stays",
       [](test_model& t) {
         // Axis 2 has length 3, so three integers are combined into one and the node cannot be
         // replaced by a shape change.
         t.results = {tail(out(ops::make_mean_reduction_op(out(input(t, i32, {2, 1, 3})), index_list({2}), true)))};
       },
       run<catalogue_step_s52>(std::int64_t{1}, std::int64_t{8}, step_config_record(true, 4, {}, true)), false,
       count_of<ops::mean_reduction_op>, 1},
      {"a unit-axis reduction of an excluded type stays",
       [](test_model& t) {
         // The model is the one from the kept-axis row; only the type list in the record differs.
         // With an empty list the i32 mean was removed, while a list that names just i8 leaves it
         // in place.
         t.results = {tail(out(ops::make_mean_reduction_op(out(input(t, i32, {2, 1, 3})), index_list({1}), true)))};
       },
       run<catalogue_step_s52>(std::int64_t{1}, std::int64_t{8}, step_config_record(true, 4, {i8.code()}, true)), false,
       count_of<ops::mean_reduction_op>, 1},
      {"integer sum over no axis removed",
       [](test_model& t) {
         // The empty list names no axis, so nothing is combined and each integer stands for
         // itself; the shape stays {2, 3} even though the axes are not kept.
         t.results = {tail(out(ops::make_sum_reduction_op(out(input(t, i32, {2, 3})), index_list({}), false)))};
       },
       run<empty_axes_reduction_removal>(), true, count_of<ops::sum_reduction_op>, 0},
      {"a real sum over no axis stays",
       [](test_model& t) {
         // As with the real mean, the starting +0 matters: +0 + -0 is +0, so the sum over no axis
         // still changes a -0 input.
         t.results = {tail(out(ops::make_sum_reduction_op(out(input(t, f32, {2, 3})), index_list({}), false)))};
       },
       run<empty_axes_reduction_removal>(), false, count_of<ops::sum_reduction_op>, 1},

      // Logic.
      {"and with true removed",
       [](test_model& t) {
         // Boolean constants are written as 32-bit integers, 1 for true and 0 for false. And with
         // true returns the other operand.
         t.results = {tail(out(ops::make_logical_and_op(out(input(t, boolean, {2, 3})), constant(boolean, {1}, std::vector<std::int32_t>{1}))))};
       },
       run<logical_neutral_removal>(), true, count_of<ops::logical_and_op>, 0},
      {"and with false stays",
       [](test_model& t) {
         // And with false gives false everywhere, which is not the other operand, so this is no
         // neutral element.
         t.results = {tail(out(ops::make_logical_and_op(out(input(t, boolean, {2, 3})), constant(boolean, {1}, std::vector<std::int32_t>{0}))))};
       },
       run<logical_neutral_removal>(), false, count_of<ops::logical_and_op>, 1},
      {"or with false removed",
       [](test_model& t) {
         // False is the neutral element of or. The constant is the first operand and has shape
         // {3}, so the rewrite must work from either side and with a broadcast that leaves {2, 3}
         // as it is.
         t.results = {tail(out(ops::make_logical_or_op(constant(boolean, {3}, std::vector<std::int32_t>{0}), out(input(t, boolean, {2, 3})))))};
       },
       run<logical_neutral_removal>(), true, count_of<ops::logical_or_op>, 0},
      {"double logical not removed",
       [](test_model& t) {
         t.results = {tail(out(ops::make_logical_not_op(out(ops::make_logical_not_op(out(input(t, boolean, {2, 3})))))))};
       },
       run<double_logical_not_removal>(), true, count_of<ops::logical_not_op>, 0},
      {"select with an all-true condition reads its first branch",
       [](test_model& t) {
         // The condition already has the full result shape, so reading the first branch directly
         // keeps the shape.
         t.results = {tail(out(ops::make_select_op(constant(boolean, {2, 3}, std::vector<std::int32_t>{1}),
                                                   out(input(t, f32, {2, 3})), out(input(t, f32, {2, 3})))))};
       },
       run<select_simplification>(), true, count_of<ops::select_op>, 0},
      {"select of one value in both branches reads it",
       [](test_model& t) {
         // The condition is an input and unknown when rewriting, but both branches are the same
         // port, so its value does not matter.
         auto x = out(input(t, f32, {2, 3}));
         t.results = {tail(out(ops::make_select_op(out(input(t, boolean, {2, 3})), x, x)))};
       },
       run<select_simplification>(), true, count_of<ops::select_op>, 0},
      {"select with a mixed condition stays",
       [](test_model& t) {
         // The pattern 1, 0, 1 broadcasts over both rows and takes the middle column from the
         // second branch, so neither branch can stand for the whole result.
         t.results = {tail(out(ops::make_select_op(constant(boolean, {3}, std::vector<std::int32_t>{1, 0, 1}),
                                                   out(input(t, f32, {2, 3})), out(input(t, f32, {2, 3})))))};
       },
       run<select_simplification>(), false, count_of<ops::select_op>, 1},

      // Whole-model steps, groups, layouts and the pipeline.
      {"equal constants merged",
       [](test_model& t) {
         // The two constants are separate nodes with the same type, shape and bytes. After the
         // merge the addition and the multiplication read one shared node.
         auto x = out(input(t, f32, {2, 3}));
         auto a = ops::make_element_wise_add_op(x, constant(f32, {3}, std::vector<float>{1, 2, 3}));
         t.results = {out(ops::make_multiply_op(out(a), constant(f32, {3}, std::vector<float>{1, 2, 3})))};
       },
       run<constant_deduplication>(), true, count_of<graph::constant_node>, 1},
      {"different constants stay apart",
       [](test_model& t) {
         // The constants differ only in the last value, 3 against 4, so equal type, shape and
         // leading bytes are not enough to merge them.
         auto x = out(input(t, f32, {2, 3}));
         auto a = ops::make_element_wise_add_op(x, constant(f32, {3}, std::vector<float>{1, 2, 3}));
         t.results = {out(ops::make_multiply_op(out(a), constant(f32, {3}, std::vector<float>{1, 2, 4})))};
       },
       run<constant_deduplication>(), false, count_of<graph::constant_node>, 2},
      // Long constants are keyed by a sample of their bytes: equal ones merge, and ones that differ
      // in a single value between the sampled ones stay apart.
      {"equal long constants merged",
       [](test_model& t) {
         // 4,099 floats take 16,396 bytes, long enough for the key to be made from a sample. Equal
         // bytes give equal keys, so the pair must still be found.
         const std::vector<float> values(4099, 0.5f);
         auto x = out(input(t, f32, {1, 4099}));
         auto a = ops::make_element_wise_add_op(x, constant(f32, {4099}, values));
         t.results = {out(ops::make_multiply_op(out(a), constant(f32, {4099}, values)))};
       },
       run<constant_deduplication>(), true, count_of<graph::constant_node>, 1},
      {"long constants differing in one value between the sampled ones stay apart",
       [](test_model& t) {
         std::vector<float> values(4099, 0.5f);
         auto x = out(input(t, f32, {1, 4099}));
         auto a = ops::make_element_wise_add_op(x, constant(f32, {4099}, values));
         // Changed after the first constant was made from its own copy of the vector, so that one
         // keeps 0.5 at index 2001. If the sample misses this place the keys are equal, and only a
         // full comparison of the bytes keeps the two apart.
         values[2001] = 0.25f;
         t.results = {out(ops::make_multiply_op(out(a), constant(f32, {4099}, values)))};
       },
       run<constant_deduplication>(), false, count_of<graph::constant_node>, 2},
      {"equal readers merged",
       [](test_model& t) {
         auto x = out(input(t, f32, {2, 3}));
         // The two absolute values are separate nodes of the same class reading the same port, so
         // they compute the same thing. After the merge the concatenation reads one node twice.
         t.results = {out(ops::make_concatenation_op({out(ops::make_absolute_value_op(x)), out(ops::make_absolute_value_op(x))}, 0))};
       },
       run<equivalent_reader_merge>(), true, count_of<ops::absolute_value_op>, 1},
      {"an empty output read from a constant",
       [](test_model& t) {
         // The shape {0, 3} means there is nothing to compute, so an empty constant can stand in
         // for the operation. The concatenation still has 0 + 2 = 2 rows.
         auto e = ops::make_absolute_value_op(out(input(t, f32, {0, 3})));
         t.results = {out(ops::make_concatenation_op({out(e), out(input(t, f32, {2, 3}))}, 0))};
       },
       run<empty_output_to_constant>(), true, count_of<ops::absolute_value_op>, 0},
      {"strict revalidation of a valid model changes nothing",
       [](test_model& t) { t.results = {tail(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))}; },
       run<catalogue_step_s61>(true), false, count_of<ops::negative_op>, 1},
      {"arithmetic group",
       [](test_model& t) {
         // The chain is |x * 2 / 4| with a relu on top. It needs several classes of the group: the
         // division by 4 becomes a multiplication by 0.25, and the relu behind the absolute value
         // goes. Multiplications are not counted because the new one is expected to remain.
         auto doubled = ops::make_multiply_op(out(input(t, f32, {2, 3})), constant(f32, {}, std::vector<float>{2}));
         auto quarter = ops::make_division_op(out(doubled), constant(f32, {}, std::vector<float>{4}));
         t.results = {tail(out(ops::make_rectify_op(out(ops::make_absolute_value_op(out(quarter))))))};
       },
       run<rewrite_group_a>(), true,
       [](graph::model& m) { return count_of<ops::division_op>(m) + count_of<ops::rectify_op>(m); }, 0},
      {"shape and split group",
       [](test_model& t) {
         // The two transposes cancel, and the outer clamp to [-3, 3] is redundant behind the one
         // to [-1, 1]. No transpose and one clamp are left, which makes the expected sum 1.
         auto x = out(input(t, f32, {2, 3}));
         auto a = ops::make_transpose_op(x, index_list({1, 0}));
         auto b = ops::make_transpose_op(out(a), index_list({1, 0}));
         auto c = ops::make_clamp_op(out(ops::make_clamp_op(out(b), -1.0, 1.0)), -3.0, 3.0);
         t.results = {tail(out(c))};
       },
       run<rewrite_group_c>(true), true,
       [](graph::model& m) { return count_of<ops::transpose_op>(m) + count_of<ops::clamp_op>(m); }, 1},
      {"logic group",
       [](test_model& t) {
         // And with true leaves the boolean input itself as the condition. The select stays,
         // because that condition is not constant and the branches are two different ports.
         auto b = ops::make_logical_and_op(out(input(t, boolean, {2, 3})), constant(boolean, {}, std::vector<std::int32_t>{1}));
         t.results = {tail(out(ops::make_select_op(out(b), out(input(t, f32, {2, 3})), out(input(t, f32, {2, 3})))))};
       },
       run<rewrite_group_b>(), true, count_of<ops::logical_and_op>, 0},
      {"integer group",
       [](test_model& t) {
         // The clamp covers the whole i8 range and is dropped, and modulo 1 gives zeros. The clamp
         // feeds both results, so both readers must be moved to its input before it can disappear.
         auto c = ops::make_clamp_op(out(input(t, i8, {2, 3})), -1000.0, 1000.0);
         t.results = {tail(out(ops::make_floor_modulo_op(out(c), constant(i8, {}, std::vector<std::int32_t>{1})))),
                      tail(out(c))};
       },
       run<rewrite_group_d>(), true,
       [](graph::model& m) { return count_of<ops::clamp_op>(m) + count_of<ops::floor_modulo_op>(m); }, 0},
      {"single-input concatenation removed",
       [](test_model& t) { t.results = {tail(out(ops::make_concatenation_op({out(input(t, f32, {2, 3}))}, 1)))}; },
       run<single_input_concatenate_removal>(), true, count_of<ops::concatenation_op>, 1},
      {"shape chain layout",
       [](test_model& t) {
         auto flat = ops::make_shape_reinterpret_op(out(input(t, f32, {2, 3})), index_list({6}), false);
         t.results = {tail(out(ops::make_shape_reinterpret_op(out(flat), index_list({3, 2}), false)))};
       },
       run<shape_chain_layout>(), true, count_of<ops::shape_reinterpret_op>, 1},
      {"slice and split layout",
       [](test_model& t) {
         // Splitting axis 1 into a single part returns the whole input, so the layout must drop
         // the split.
         auto split = ops::make_equal_split_op(out(input(t, f32, {2, 3})), constant(i64, {}, std::vector<std::int64_t>{1}), 1);
         t.results = {tail(out(split))};
       },
       run<slice_and_split_layout>(), true, count_of<ops::equal_split_op>, 0},
      {"backward fusion sweep with no squeeze changes nothing",
       [](test_model& t) { t.results = {tail(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))}; },
       run<catalogue_group_s71>(true), false, count_of<ops::negative_op>, 1},
      {"repeated gather sweep with no gather changes nothing",
       [](test_model& t) { t.results = {tail(out(ops::make_negative_op(out(input(t, f32, {2, 3})))))}; },
       run<catalogue_group_s70>(3), false, count_of<ops::negative_op>, 1},
      {"neutral operation layout",
       [](test_model& t) {
         // Both a concatenation of one input and a conversion from f32 to f32 do nothing. The
         // lambda adds up both classes, and the remaining 1 is the concatenation from tail().
         auto x = ops::make_concatenation_op({out(ops::make_negative_op(out(input(t, f32, {2, 3}))))}, 0);
         t.results = {tail(out(ops::make_element_type_conversion_op(out(x), f32)))};
       },
       run<neutral_operation_layout>(), true,
       [](graph::model& m) {
         return count_of<ops::concatenation_op>(m) + count_of<ops::element_type_conversion_op>(m);
       },
       1},
      {"the device pipeline",
       [](test_model& t) {
         // From x to the first result each operation is undone or neutral: two negations, a
         // reshape to {6} and back, a multiplication by one, two transposes and a conversion to
         // the same type. Once they are gone, the concatenation reads x directly.
         auto x = out(input(t, f32, {2, 3}));
         auto flat = ops::make_shape_reinterpret_op(out(ops::make_negative_op(out(ops::make_negative_op(x)))), index_list({6}), false);
         auto back = ops::make_shape_reinterpret_op(out(flat), index_list({2, 3}), false);
         auto scaled = ops::make_multiply_op(out(back), constant(f32, {1}, std::vector<float>{1}));
         auto shift = ops::make_transpose_op(out(ops::make_transpose_op(out(scaled), index_list({1, 0}))), index_list({1, 0}));
         t.results = {tail(out(ops::make_element_type_conversion_op(out(shift), f32))),
                      out(ops::make_power_op(x, constant(f32, {}, std::vector<float>{1})))};
       },
       // Left: x, the concatenation and its result, and power(x, 1) with its constant and result (a
       // result may not read a graph input directly, so that power stays).
       [](const std::shared_ptr<graph::model>& m) { return run_device_simplification_pipeline(m); }, true,
       [](graph::model& m) { return m.ordered_nodes().size(); }, 6},
  };
  return table;
}

// The steps in one order: build, copy, rewrite, count, validate, evaluate both. The copy must be
// taken before the step because the step edits the model in place. The same input tensors then
// feed both models.
TEST(CatalogueRewrites, EachRowRewritesAsExpectedAndKeepsTheResults) {
  for (const rewrite_case& row : cases()) {
    SCOPED_TRACE(row.label);
    test_model t;
    row.build(t);
    auto m = model_of(t);
    auto before = graph::model_clone(*m);
    // Checked with EXPECT, so a row with a wrong flag or count still goes on to the comparison of
    // its results, and the later rows run too.
    EXPECT_EQ(row.step(m), row.changed);
    EXPECT_EQ(row.count(*m), row.expected);
    // Derives types and shapes anew after the edits, so a rewrite that left an inconsistent graph
    // shows up before anything is evaluated.
    m->validate();
    if (!row.evaluate) continue;
    const graph::tensor_list expected = evaluate(*before, t.values);
    const graph::tensor_list actual = evaluate(*m, t.values);
    // The loop below indexes both lists by the same k, so unequal sizes must stop the test here.
    // An ASSERT ends the whole test function, so the rows after a mismatch of this kind are not
    // run.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      // Type and shape are compared before the bytes, since equal bytes can hide a difference: {2,
      // 3} and {3, 2} reshaped from the same data have identical contents.
      ASSERT_EQ(core::tensor_handle_element_type(actual[k]), core::tensor_handle_element_type(expected[k]))
          << k;
      ASSERT_EQ(core::tensor_handle_shape(actual[k]), core::tensor_handle_shape(expected[k])) << k;
      const std::uint64_t bytes = core::tensor_handle_byte_size(expected[k]);
      // memcmp reads this many bytes from both tensors, so the sizes have to agree first.
      ASSERT_EQ(core::tensor_handle_byte_size(actual[k]), bytes) << k;
      // Bytes are compared instead of values because == would treat -0 and +0 as equal and a NaN
      // as different from itself. The input data holds both on purpose, so a rewrite must
      // reproduce the exact bits.
      EXPECT_EQ(
          std::memcmp(core::tensor_handle_data(actual[k]), core::tensor_handle_data(expected[k]), bytes), 0)
          << "result " << k << " differs";
    }
  }
}

// Collects the class names that the pipeline registers and checks them against the catalogue's
// numbering, so a class that was written but not registered is reported by name.
TEST(CatalogueRewrites, ThePipelineHoldsEveryCatalogueClass) {
  // Built with the optional classes switched off; they are still part of the sequence, so their
  // names are found as well.
  const step_sequence sequence = make_device_simplification_pipeline(false);
  std::set<std::string> names;
  std::size_t validations = 0;
  for (const auto& step : sequence.steps()) {
    names.insert(step->step_type_info().name);
    // Counted to show that the pipeline checks the model between or after its steps; the test asks
    // for at least one.
    validations += dynamic_cast<transformations::model_validation_step*>(step.get()) != nullptr;
    if (auto* group = dynamic_cast<transformations::rewrite_sweep*>(step.get())) {
      // A group counts under its own name and its members under theirs, so a class may be
      // registered either directly or inside a group. Only one level is opened: a group within a
      // group adds its name but not its members.
      for (const auto& member : group->steps()) names.insert(member->step_type_info().name);
    }
  }
  // The missing names are gathered and reported together, so one run lists everything that is not
  // registered.
  std::vector<std::string> missing;
  for (int n = 1; n <= 71; ++n) {
    // Seven numbers are left out, 53, 54 and 62 to 66, so 64 of the 71 are checked. A new class
    // above 71 needs the loop bound raised as well.
    if (n == 53 || n == 54 || n == 62 || (n >= 63 && n <= 66)) continue;
    if (!names.count(catalogue_class_name('S', n))) missing.push_back(catalogue_class_name('S', n));
  }
  // Each pair is a kind letter and the last number of that kind, counted from 1 and inclusive: 7 +
  // 2 + 9 + 5 = 23 member classes.
  const std::pair<char, int> members[] = {{'A', 7}, {'B', 2}, {'C', 9}, {'D', 5}};
  for (const auto& [kind, last] : members) {
    for (int n = 1; n <= last; ++n) {
      if (!names.count(catalogue_class_name(kind, n))) missing.push_back(catalogue_class_name(kind, n));
    }
  }
  for (const char* group : {"rewrite_group_a", "rewrite_group_b", "rewrite_group_c", "rewrite_group_d"}) {
    if (!names.count(group)) missing.push_back(group);
  }
  if (!names.count(first_set_pattern_step::type_info().name)) missing.push_back("first set step");
  if (!names.count(second_set_pattern_step::type_info().name)) missing.push_back("second set step");
  EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
  EXPECT_GT(validations, 0u);
  // Without being enabled, the two optional classes are held but disabled.
  EXPECT_TRUE(sequence.settings()->is_disabled(exact_conversion_chain_merge::type_info()));
  // The same builder with true must turn the class on, so the pair of checks shows that the
  // argument takes effect both ways.
  EXPECT_TRUE(make_device_simplification_pipeline(true).settings()->is_enabled(
      exact_conversion_chain_merge::type_info()));
}

// Wrong arguments must end in an exception derived from std::exception, and for a type name the
// message has to repeat the name so that the caller can find it.
TEST(CatalogueRewrites, BadArgumentsAreClearErrors) {
  try {
    // The name must be rejected in the constructor, before a model is involved. If it is accepted,
    // the next line marks the test as failed.
    catalogue_step_s51 step(core::any_value(std::string("no_such_type")));
    ADD_FAILURE() << "an unknown type name was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_type"), std::string::npos) << e.what();
  }
  constant_deduplication dedup;
  // A null model must be refused by a single step as well as by the whole pipeline, and not be
  // dereferenced.
  EXPECT_THROW(dedup.run_on_model(nullptr), std::exception);
  EXPECT_THROW(run_device_simplification_pipeline(nullptr), std::exception);
}

// Checks the counters a caller can read after a run: one that the caller owns and passes by
// pointer, and one that the step keeps itself.
TEST(CatalogueRewrites, FoldCounterAndCompositionRecordsCount) {
  std::uint64_t folds = 0;
  test_model t;
  // A single conversion to i64 whose constant has one reader, so exactly one fold is possible. The
  // values {3, 2, 1} are a valid target for the {1, 6} input, as both have 6 elements.
  auto c = ops::make_element_type_conversion_op(constant(i32, {3}, std::vector<std::int32_t>{3, 2, 1}), i64);
  t.results = {out(ops::make_shape_reinterpret_op(out(input(t, f32, {1, 6})), out(c), false))};
  auto m = model_of(t);
  step_sequence sequence;
  // The step writes through this pointer while the sequence runs, so folds has to live at least as
  // long as the sequence; it is declared before it and so is destroyed after it.
  register_step<catalogue_step_s51>(sequence, core::any_value(std::string("i64")), false, &folds);
  // The registered step is returned, so its counter can be read after the run. Both steps share
  // one sequence, which lets one run show a counter that moves and one that does not.
  auto c9 = register_step<group_c_step_c9>(sequence);
  EXPECT_TRUE(transformations::run_step_sequence(sequence, m));
  EXPECT_EQ(folds, 1u);
  // The model has no transposes, so there is nothing to compose and the counter must stay at 0
  // even though the sequence as a whole reports a change.
  EXPECT_EQ(c9->rewrites, 0u);
}

}  // namespace
}  // namespace inferium::plugin
