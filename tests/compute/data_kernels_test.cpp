// The data movement kernels on what the operation table cannot state: shapes known only when a
// plan runs (each run of one plan with other lengths), and indices outside their axis, which are
// errors rather than reads outside the data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/gather/gather_along_axis_op.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/gather/index_tuple_gather_ops.hpp"
#include "inferium/ops/indexing/elementwise_index_op.hpp"
#include "inferium/ops/indexing/last_axis_index_op.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/per_axis_amount_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/split_by_lengths_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::compute {
namespace {

// Each "?" in the shape text leaves that axis open until a tensor arrives at the run, while a
// number fixes it when the plan is built. The tests below choose between the two by the text
// alone.
std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
}

// Only output 0 of the operation becomes a result, so operations with several outputs build their
// model themselves. The order of `parameters` is the order in which the tests pass tensors to the
// run.
std::shared_ptr<graph::model> model_of(const graph::node_ptr& op, const graph::parameter_list& parameters) {
  return graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, parameters,
                                                    "data");
}

// The tensor is made over the vector's own memory, which is why the vector is taken by non-const
// reference: it has to outlive the run and must not be resized meanwhile. T has to be the storage
// type of `type`, as nothing here compares the two.
template <typename T>
core::tensor_handle tensor_of(std::vector<T>& data, core::element_type type, core::static_shape shape) {
  return core::tensor_handle_wrap_memory(type, shape, data.data());
}

// Copies the elements out, so that the result can be compared after the tensor is gone. T must
// have the width of the tensor's element type, because the pointer is cast without a check and the
// count is in elements, not bytes.
template <typename T>
std::vector<T> values_of(const core::tensor_handle& t) {
  const T* p = static_cast<const T*>(core::tensor_handle_data(t));
  return std::vector<T>(p, p + core::tensor_handle_element_count(t));
}

// Both inputs leave both lengths open, so one plan built from this model can be run with any
// matrix sizes. The gather axis is fixed at 1, the columns.
std::shared_ptr<graph::model> gather_elements_model() {
  auto data = input(core::element_type_f32, "[?,?]");
  auto indices = input(core::element_type_i64, "[?,?]");
  return model_of(ops::make_gather_along_axis_op(data->output_port(0), indices->output_port(0), 1),
                  {data, indices});
}

TEST(DataKernels, GatherElementsTakesShapesKnownOnlyAtRunTime) {
  auto plan = execution_plan::build(gather_elements_model());
  plan_workspace workspace(*plan);
  std::vector<float> data = {1, 2, 3, 4, 5, 6};
  // Each index picks a column within its own row: row 0 takes columns 2 and 0 (3 and 1), row 1
  // takes -1, which counts from the end to column 2 (6), and then column 1 (5).
  std::vector<std::int64_t> indices = {2, 0, -1, 1};
  tensor_list out(1);
  plan->run(
      workspace,
      {tensor_of(data, core::element_type_f32, {2, 3}), tensor_of(indices, core::element_type_i64, {2, 2})},
      out);
  EXPECT_EQ(core::tensor_handle_shape(out[0]), (core::static_shape{2, 2}));
  EXPECT_EQ(values_of<float>(out[0]), (std::vector<float>{3, 1, 6, 5}));

  // The second run reuses the plan and the workspace with a wider row and another number of picks,
  // so lengths kept from the first run would show as a wrong shape or wrong values. Column 3 is
  // picked twice, since indices may repeat.
  std::vector<float> row = {7, 8, 9, 10};
  std::vector<std::int64_t> picks = {3, 3, 0};
  tensor_list again(1);
  plan->run(
      workspace,
      {tensor_of(row, core::element_type_f32, {1, 4}), tensor_of(picks, core::element_type_i64, {1, 3})},
      again);
  EXPECT_EQ(core::tensor_handle_shape(again[0]), (core::static_shape{1, 3}));
  EXPECT_EQ(values_of<float>(again[0]), (std::vector<float>{10, 10, 7}));
}

TEST(DataKernels, AnIndexOutsideItsAxisIsAnErrorNotARead) {
  auto plan = execution_plan::build(gather_elements_model());
  plan_workspace workspace(*plan);
  std::vector<float> data = {1, 2, 3};
  // The nearest indices outside a length of 3 on both sides: valid ones run from -3 to 2, so 3 is
  // one past the end and -4 one before the start.
  for (std::int64_t bad : {3, -4}) {
    std::vector<std::int64_t> indices = {bad};
    tensor_list out(1);
    const std::string error = testing::error_text([&] {
      plan->run(workspace,
                {tensor_of(data, core::element_type_f32, {1, 3}),
                 tensor_of(indices, core::element_type_i64, {1, 1})},
                out);
    });
    EXPECT_NE(error.find("outside a length of 3"), std::string::npos) << error;
  }

  auto nd_data = input(core::element_type_f32, "[2,3]");
  auto nd_indices = input(core::element_type_i32, "[1,2]");
  auto nd =
      std::make_shared<ops::index_tuple_gather_op_v8>(nd_data->output_port(0), nd_indices->output_port(0), 0);
  auto nd_plan = execution_plan::build(model_of(nd, {nd_data, nd_indices}));
  plan_workspace nd_workspace(*nd_plan);
  std::vector<float> values = {1, 2, 3, 4, 5, 6};
  // One tuple of two coordinates, row 1 and column 3. The row is inside its length of 2, so the
  // error has to come from the second coordinate, and the message must name that index and the
  // length of that axis.
  std::vector<std::int32_t> tuple = {1, 3};
  tensor_list out(1);
  const std::string error = testing::error_text([&] {
    nd_plan->run(
        nd_workspace,
        {tensor_of(values, core::element_type_f32, {2, 3}), tensor_of(tuple, core::element_type_i32, {1, 2})},
        out);
  });
  EXPECT_NE(error.find("gather_nd index 3 is outside a length of 3"), std::string::npos) << error;
}

// ---- gather along one axis

// Index values written in the bytes of an integer element type.
std::vector<std::uint8_t> index_bytes(core::element_type type, const std::vector<std::int64_t>& values) {
  // Value i is stored at byte i * width, so every type handled below must be exactly `width` bytes
  // wide. The copy through memcpy needs no alignment of the byte buffer for the wider types.
  const std::uint64_t width = core::element_type_byte_size(type);
  std::vector<std::uint8_t> bytes(values.size() * width);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The argument serves only to deduce T. The cast wraps for unsigned types, which a test below
    // relies on: -1 written as u64 becomes 2^64 - 1.
    auto put = [&]<typename T>(T) {
      const auto v = static_cast<T>(values[i]);
      std::memcpy(bytes.data() + i * width, &v, sizeof v);
    };
    switch (type.id()) {
      case core::element_code::i8:
        put(std::int8_t{});
        break;
      case core::element_code::u8:
        put(std::uint8_t{});
        break;
      case core::element_code::i16:
        put(std::int16_t{});
        break;
      case core::element_code::i32:
        put(std::int32_t{});
        break;
      case core::element_code::u64:
        put(std::uint64_t{});
        break;
      // Any type not listed is written as eight bytes. A narrower index type therefore needs a
      // case of its own, or its values would overlap the next ones and the last would run past the
      // buffer.
      default:
        put(std::int64_t{});
    }
  }
  return bytes;
}

// Marks a case for the first gather version within the batch count field. It has to stay clear of
// real batch counts, which may be negative themselves: one case below uses -1.
constexpr std::int64_t first_gather_version = -100;

// One gather with its inputs and the result worked out beforehand. The index values are held as
// i64 whatever the index type is, and index_bytes narrows them just before the run.
struct gather_case {
  const char* name;
  const char* data_shape;  // as the model states it; the run's data is 0, 1, 2, ... of `data_lengths`
  // The lengths the data has at the run. They must agree with `data_shape` wherever that states a
  // number, and they supply the length wherever it has a "?".
  core::static_shape data_lengths;
  core::element_type index_type;
  core::static_shape index_shape;
  std::vector<std::int64_t> index_values;
  std::int64_t axis;
  std::int64_t batch_count;  // first_gather_version: that version, which has none
  core::static_shape want_shape;
  std::vector<float> want;
};

// The axis goes in as a constant, so it is known when the plan is built, while the data and the
// indices are inputs of the run. Only the shapes, the index type, the axis and the batch count are
// read here, so a caller may leave the values and the expected result empty.
std::shared_ptr<graph::model> gather_model(const gather_case& c) {
  auto data = input(core::element_type_f32, c.data_shape);
  auto picks =
      graph::make_graph_input_node(c.index_type, core::partial_shape_from_static_shape(c.index_shape));
  const graph::output_port axis =
      std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{},
                                             std::vector<std::int32_t>{static_cast<std::int32_t>(c.axis)})
          ->output_port(0);
  // Both branches are converted to node_ptr so that the conditional has one type, whatever pointer
  // each maker returns.
  graph::node_ptr op =
      c.batch_count == first_gather_version
          ? graph::node_ptr(ops::make_gather_op_1(data->output_port(0), picks->output_port(0), axis))
          : graph::node_ptr(
                ops::make_gather_op_3(data->output_port(0), picks->output_port(0), axis, c.batch_count));
  return model_of(op, {data, picks});
}

// A shape without axes gives one element, and a zero length on any axis gives none. Each value
// equals its row-major position, so an expected value in a case tells directly which element it
// was taken from.
std::vector<float> iota_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  std::vector<float> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// Worked by hand from data 0, 1, 2, ...: output [data before the axis, indices after the batch
// axes, data after the axis], each index counted from the end of its axis when negative.
TEST(DataKernels, GatherPicksSlicesAlongAnyAxisWithoutHostEvaluation) {
  using core::element_type_i16;
  using core::element_type_i32;
  using core::element_type_i64;
  using core::element_type_i8;
  using core::element_type_u64;
  using core::element_type_u8;
  // With one batch axis each row of indices looks only into its own row of data: {0, 2} in 0, 1, 2
  // gives 0 and 2, and {-1, 1} in 3, 4, 5 gives 5 and 4. A batch count of -1 counts from the rank
  // of the indices, here 2, and so also means one batch axis. The case without an index expects a
  // shape with a zero length and no elements.
  const std::vector<gather_case> cases = {
      {"rows of a matrix",
       "[3,4]",
       {3, 4},
       element_type_i64,
       {2},
       {2, 0},
       0,
       0,
       {2, 4},
       {8, 9, 10, 11, 0, 1, 2, 3}},
      {"columns, negative indices",
       "[?,?]",
       {3, 4},
       element_type_i32,
       {2, 2},
       {3, -1, 0, -4},
       1,
       0,
       {3, 2, 2},
       {3, 3, 0, 0, 7, 7, 4, 4, 11, 11, 8, 8}},
      {"a scalar index on a negative axis",
       "[2,3,2]",
       {2, 3, 2},
       element_type_u8,
       {},
       {2},
       -2,
       0,
       {2, 2},
       {4, 5, 10, 11}},
      {"the class token of a sequence", "[1,3,2]", {1, 3, 2}, element_type_i8, {}, {0}, 1, 0, {1, 2}, {0, 1}},
      {"one batch axis",
       "[?,3]",
       {2, 3},
       element_type_i16,
       {2, 2},
       {0, 2, -1, 1},
       1,
       1,
       {2, 2},
       {0, 2, 5, 4}},
      {"a negative batch count",
       "[2,3,2]",
       {2, 3, 2},
       element_type_i64,
       {2, 1},
       {1, 0},
       2,
       -1,
       {2, 3, 1},
       {1, 3, 5, 6, 8, 10}},
      {"unsigned 64-bit indices, first version",
       "[4]",
       {4},
       element_type_u64,
       {3},
       {3, 0, 3},
       0,
       first_gather_version,
       {3},
       {3, 0, 3}},
      {"no index", "[?,2]", {3, 2}, element_type_i32, {0}, {}, 0, 0, {0, 2}, {}},
  };
  for (const gather_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = execution_plan::build(gather_model(c));
    // Without this check the values could come out right by host evaluation and the test would
    // pass without having run the kernel.
    EXPECT_TRUE(plan->host_evaluated_steps().empty());
    plan_workspace workspace(*plan);
    std::vector<float> data = iota_of(c.data_lengths);
    std::vector<std::uint8_t> picks = index_bytes(c.index_type, c.index_values);
    tensor_list out(1);
    plan->run(workspace,
              {tensor_of(data, core::element_type_f32, c.data_lengths),
               core::tensor_handle_wrap_memory(c.index_type, c.index_shape, picks.data())},
              out);
    EXPECT_EQ(core::tensor_handle_shape(out[0]), c.want_shape);
    EXPECT_EQ(values_of<float>(out[0]), c.want);
  }
}

// An index outside its axis picks a slice of zeros, as host evaluation does; nothing is read
// outside the data.
TEST(DataKernels, AGatherIndexOutsideItsAxisGivesZeros) {
  struct outside_case {
    core::element_type type;
    std::int64_t index;
  };
  // Valid indices run from -3 to 2. The lowest i64 stays negative even after the length is added
  // to it. The u64 case tells signed from unsigned reading: taken as signed it would be -1 and
  // pick the last column instead of zeros.
  const std::vector<outside_case> cases = {
      {core::element_type_i32, 3},
      {core::element_type_i64, -4},
      {core::element_type_i64, std::numeric_limits<std::int64_t>::min()},
      {core::element_type_u64, -1},  // 2^64 - 1
  };
  for (const outside_case& c : cases) {
    const gather_case model_case{"", "[2,3]", {2, 3}, c.type, {2}, {}, 1, 0, {}, {}};
    auto plan = execution_plan::build(gather_model(model_case));
    plan_workspace workspace(*plan);
    std::vector<float> data = {1, 2, 3, 4, 5, 6};
    // A valid index stands beside the bad one, so the expected {3, 0, 6, 0} shows that column 2 of
    // both rows is still copied and that only the other output column becomes zero.
    std::vector<std::uint8_t> picks = index_bytes(c.type, {2, c.index});
    tensor_list out(1);
    plan->run(workspace,
              {tensor_of(data, core::element_type_f32, {2, 3}),
               core::tensor_handle_wrap_memory(c.type, {2}, picks.data())},
              out);
    EXPECT_EQ(values_of<float>(out[0]), (std::vector<float>{3, 0, 6, 0})) << c.index;
  }
}

TEST(DataKernels, RollTakesShapesAndShiftsOfTheRun) {
  // The shift and the axes are inputs as well as the data, so nothing about the move is settled
  // when the plan is built and it has to be worked out again at each run.
  auto data = input(core::element_type_i32, "[?,?]");
  auto shift = input(core::element_type_i64, "[1]");
  auto axes = input(core::element_type_i64, "[1]");
  auto roll = ops::make_per_axis_amount_op(data->output_port(0), shift->output_port(0), axes->output_port(0));
  auto plan = execution_plan::build(model_of(roll, {data, shift, axes}));
  plan_workspace workspace(*plan);

  std::vector<std::int32_t> grid = {1, 2, 3, 4, 5, 6};
  // A shift of 1 along the columns moves each element one place towards the end and brings the
  // last to the front, so the row 1, 2, 3 becomes 3, 1, 2.
  std::vector<std::int64_t> by = {1}, along = {1};
  tensor_list out(1);
  plan->run(workspace,
            {tensor_of(grid, core::element_type_i32, {2, 3}), tensor_of(by, core::element_type_i64, {1}),
             tensor_of(along, core::element_type_i64, {1})},
            out);
  EXPECT_EQ(values_of<std::int32_t>(out[0]), (std::vector<std::int32_t>{3, 1, 2, 6, 4, 5}));

  // The second run changes the shape, the shift and the axis together. A shift of -5 over a length
  // of 4 goes round once and then one place back, so element 0 lands in the last row and the
  // column reads 2, 3, 4, 1.
  std::vector<std::int32_t> column = {1, 2, 3, 4};
  by = {-5};
  along = {0};
  tensor_list again(1);
  plan->run(workspace,
            {tensor_of(column, core::element_type_i32, {4, 1}), tensor_of(by, core::element_type_i64, {1}),
             tensor_of(along, core::element_type_i64, {1})},
            again);
  EXPECT_EQ(core::tensor_handle_shape(again[0]), (core::static_shape{4, 1}));
  EXPECT_EQ(values_of<std::int32_t>(again[0]), (std::vector<std::int32_t>{2, 3, 4, 1}));
}

// search_sorted (first input the sorted row) or bucketize (second input the boundaries) over two
// one-dimensional inputs, with i64 positions.
template <typename A, typename B>
std::vector<std::int64_t> positions_of(bool search, bool flag, core::element_type a_type, std::vector<A> a,
                                       core::element_type b_type, std::vector<B> b) {
  // The lengths are written into the shape text, so both shapes are fixed in the model. The
  // vectors were taken by value, which gives the tensors below memory that lives until the
  // positions have been copied out.
  auto first = input(a_type, ("[" + std::to_string(a.size()) + "]").c_str());
  auto second = input(b_type, ("[" + std::to_string(b.size()) + "]").c_str());
  graph::node_ptr op;
  // The flag has opposite senses in the two operations. For the search, true asks for the first
  // element above the value, so equal elements count; for the other, true counts only the
  // boundaries below the value, so an equal one does not.
  if (search) {
    op = ops::make_last_axis_index_op(first->output_port(0), second->output_port(0), flag,
                                      core::element_type_i64);
  } else {
    op = ops::make_elementwise_index_op(first->output_port(0), second->output_port(0), core::element_type_i64,
                                        flag);
  }
  auto plan = execution_plan::build(model_of(op, {first, second}));
  plan_workspace workspace(*plan);
  tensor_list out(1);
  plan->run(workspace, {tensor_of(a, a_type, {a.size()}), tensor_of(b, b_type, {b.size()})}, out);
  return values_of<std::int64_t>(out[0]);
}

// 64-bit integers compare as themselves: above 2^53 neighbours that a double cannot tell apart
// keep their order, also against boundaries of another element type.
// ---- transposes and slices

graph::output_port indices(const std::vector<std::int64_t>& v) {
  // The constant has one axis, as long as the list. An empty list therefore gives a shape of {0},
  // which is how the transpose with an empty order is asked for.
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

// The row-major position of coordinates `at` in `shape`.
std::int64_t position(const std::vector<std::int64_t>& at, const core::static_shape& shape) {
  // Each step multiplies by the next length before adding its coordinate: {1, 2} in {3, 4} gives 1
  // * 4 + 2 = 6. Only as many coordinates as the shape has axes are read, and a shape without axes
  // gives 0.
  std::int64_t p = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) p = p * static_cast<std::int64_t>(shape[k]) + at[k];
  return p;
}

// Every output coordinate of `shape` in row-major order.
std::vector<std::vector<std::int64_t>> coordinates_of(const core::static_shape& shape) {
  // A shape without axes gives one empty coordinate list, which the broadcast of a single value
  // depends on, and a zero length gives no coordinates at all.
  std::vector<std::vector<std::int64_t>> all;
  std::vector<std::int64_t> at(shape.size(), 0);
  std::uint64_t count = 1;
  for (std::uint64_t n : shape) count *= n;
  for (std::uint64_t i = 0; i < count; ++i) {
    all.push_back(at);
    // Counts like an odometer: the last axis steps first, and when it reaches its length it
    // returns to 0 and carries into the axis before it. For {2, 2} that gives 00, 01, 10, 11. The
    // test in `k-- > 0` comes before the decrement takes effect in the body, so the unsigned k
    // ends the loop properly at 0.
    for (std::size_t k = shape.size(); k-- > 0;) {
      if (++at[k] < static_cast<std::int64_t>(shape[k])) break;
      at[k] = 0;
    }
  }
  return all;
}

// A move given twice, as the operation under test and as a plain function from output to data
// coordinates. The two must be written independently, since the test compares the one against the
// other.
struct movement_case {
  const char* name;
  core::static_shape in;
  core::static_shape out;
  std::function<graph::node_ptr(const graph::output_port&)> make;
  // The data coordinates an output element comes from, written out from the operation's meaning.
  std::function<std::vector<std::int64_t>(const std::vector<std::int64_t>&)> source;
};

// A transpose into channels last, and the data coordinates an output element comes from.
graph::node_ptr channels_last(const graph::output_port& x) {
  return ops::make_transpose_op(x, indices({0, 2, 3, 1}));
}
std::vector<std::int64_t> channels_last_source(const std::vector<std::int64_t>& c) {
  // The inverse of the order {0, 2, 3, 1}: output axis 3 walks data axis 1, so the data's second
  // coordinate is c[3], and the output axes 1 and 2 supply the data's last two.
  return {c[0], c[3], c[1], c[2]};
}

// The element count of each input has to stay within 2048, because the positions are also carried
// as f16, which holds whole numbers exactly only up to there. The largest here has 1200 elements.
const std::vector<movement_case>& movement_cases() {
  static const std::vector<movement_case> cases = {
      {"TransposeOfTheTwoOuterAxes",
       {6, 5, 40},
       {5, 6, 40},
       [](const graph::output_port& x) {
         return ops::make_transpose_op(x, indices({1, 0, 2}));
       },
       [](const std::vector<std::int64_t>& c) {
         return std::vector<std::int64_t>{c[1], c[0], c[2]};
       }},
      {"TransposeOfChannelsLast", {2, 7, 5, 6}, {2, 5, 6, 7}, channels_last, channels_last_source},
      // Planes of whole 8 x 8 blocks turned in registers and edges of 2 and 3 elements past them,
      // both ways between channels first and channels last.
      {"TransposeOfChannelsLastInBlocks", {1, 19, 6, 7}, {1, 6, 7, 19}, channels_last, channels_last_source},
      {"TransposeOfChannelsFirstInBlocks",
       {2, 17, 20},
       {2, 20, 17},
       [](const graph::output_port& x) {
         return ops::make_transpose_op(x, indices({0, 2, 1}));
       },
       [](const std::vector<std::int64_t>& c) {
         return std::vector<std::int64_t>{c[0], c[2], c[1]};
       }},
      // Two orders of one cube: the same shapes in and out, so that only the order tells the
      // kernels' moves apart (a kernel's move is kept for the next node of the same shapes and order).
      {"TransposeOfACubesOuterAxes",
       {4, 4, 4},
       {4, 4, 4},
       [](const graph::output_port& x) {
         return ops::make_transpose_op(x, indices({1, 0, 2}));
       },
       [](const std::vector<std::int64_t>& c) {
         return std::vector<std::int64_t>{c[1], c[0], c[2]};
       }},
      {"TransposeOfACubesInnerAxes",
       {4, 4, 4},
       {4, 4, 4},
       [](const graph::output_port& x) {
         return ops::make_transpose_op(x, indices({0, 2, 1}));
       },
       [](const std::vector<std::int64_t>& c) {
         return std::vector<std::int64_t>{c[0], c[2], c[1]};
       }},
      {"TransposeWithAnEmptyOrderReverses",
       {3, 4, 5},
       {5, 4, 3},
       [](const graph::output_port& x) { return ops::make_transpose_op(x, indices({})); },
       [](const std::vector<std::int64_t>& c) {
         return std::vector<std::int64_t>{c[2], c[1], c[0]};
       }},
      {"SliceOfTheLastAxis",
       {9, 1, 48},
       {9, 1, 16},
       [](const graph::output_port& x) {
         return ops::make_slice_op(x, indices({16}), indices({32}), indices({1}), indices({2}));
       },
       [](const std::vector<std::int64_t>& c) {
         return std::vector<std::int64_t>{c[0], c[1], c[2] + 16};
       }},
      {"SliceBackwardsWithAClampedStop",
       {5, 6},
       {3, 3},
       [](const graph::output_port& x) {
         // Rows 1 to 3; columns from the last back by twos, the stop before the first clamped.
         return ops::make_slice_op(x, indices({1, -1}), indices({4, -100}), indices({1, -2}),
                                   indices({0, 1}));
       },
       [](const std::vector<std::int64_t>& c) {
         // The start of -1 is column 5 of 6 and the step is -2, so the columns taken are 5, 3 and
         // 1. The row start of 1 is the offset added to the first coordinate.
         return std::vector<std::int64_t>{c[0] + 1, 5 - 2 * c[1]};
       }},
      {"StridedSliceByTwos",
       {7, 8},
       {4, 3},
       [](const graph::output_port& x) {
         return ops::make_strided_slice_op(x, indices({0, 1}), indices({7, 7}), indices({2, 2}),
                                           ops::strided_slice_masks{});
       },
       [](const std::vector<std::int64_t>& c) {
         // Rows 0, 2, 4 and 6 lie below the end of 7, which makes four. The columns start at 1 and
         // give 1, 3 and 5, as the end of 7 is itself left out, which makes three.
         return std::vector<std::int64_t>{2 * c[0], 1 + 2 * c[1]};
       }},
  };
  return cases;
}

// Data whose elements are their own positions, in the element type T; the moved result read back as
// positions.
template <typename T>
std::vector<std::int64_t> moved_positions(const movement_case& c, core::element_type type, int threads) {
  std::uint64_t count = 1;
  for (std::uint64_t n : c.in) count *= n;
  std::vector<T> data(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // T is the storage type, and here std::uint16_t stands for the bits of an f16, so the position
    // has to be converted rather than cast to an integer.
    if constexpr (std::is_same_v<T, std::uint16_t>) {
      data[i] = core::f32_to_f16(static_cast<float>(i));
    } else {
      data[i] = static_cast<T>(i);
    }
  }
  auto x = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(c.in));
  const auto plan = execution_plan::build(model_of(c.make(x->output_port(0)), {x}));
  plan_workspace workspace(*plan);
  std::uint64_t out_count = 1;
  for (std::uint64_t n : c.out) out_count *= n;
  std::vector<T> y(out_count);
  // The output list already holds a tensor over `y`, and the results are read from `y` afterwards,
  // not from the list. The run must therefore write into the memory it was given; a result put
  // elsewhere would leave zeros here and fail the comparison.
  tensor_list out{core::tensor_handle_wrap_memory(type, c.out, y.data())};
  // The thread count is tied to the life of this object, so it needs a name and has to stand
  // before the run.
  const scoped_thread_count count_of_threads(threads);
  plan->run(workspace, {core::tensor_handle_wrap_memory(type, c.in, data.data())}, out);
  EXPECT_EQ(core::tensor_handle_shape(out[0]), c.out) << c.name;
  // A value that is not a whole position reads as -1.
  std::vector<std::int64_t> got;
  for (T v : y) {
    // Both branches are compiled for every T, which is why the f16 branch needs a cast to
    // std::uint16_t even where it is not taken.
    const double value = std::is_same_v<T, std::uint16_t>
                             ? double{core::f16_to_f32(static_cast<std::uint16_t>(v))}
                             : static_cast<double>(v);
    got.push_back(value == std::floor(value) ? static_cast<std::int64_t>(value) : -1);
  }
  return got;
}

TEST(DataKernels, TransposesAndSlicesMoveEveryElementFromItsPlace) {
  for (const movement_case& c : movement_cases()) {
    std::vector<std::int64_t> want;
    // Element i of `want` is the data position that output element i comes from. As the data holds
    // its own positions, this one list serves for every element type and thread count.
    for (const auto& at : coordinates_of(c.out)) want.push_back(position(c.source(at), c.in));
    for (int threads : {1, 5}) {
      const std::string what = std::string(c.name) + " on " + std::to_string(threads) + " threads";
      EXPECT_EQ(moved_positions<float>(c, core::element_type_f32, threads), want) << what << ", f32";
      EXPECT_EQ(moved_positions<std::int64_t>(c, core::element_type_i64, threads), want) << what << ", i64";
      // Elements too narrow to carry a position go through the operation's own evaluation.
      EXPECT_EQ(moved_positions<std::uint16_t>(c, core::element_type_f16, threads), want) << what << ", f16";
    }
  }
}

TEST(DataKernels, SearchesCompareSixtyFourBitValuesExactly) {
  // Doubles from 2^53 to 2^54 are two apart, so 2^53 + 1 has no double of its own and rounds to
  // 2^53. Near the top of u64 the gaps are far wider, and `top`, `top - 1` and `top - 2` would all
  // become 2^64.
  constexpr std::int64_t p53 = std::int64_t{1} << 53;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
  const auto i64 = core::element_type_i64, u64 = core::element_type_u64, f64 = core::element_type_f64;
  using i64s = std::vector<std::int64_t>;
  using u64s = std::vector<std::uint64_t>;
  // search_sorted: left is the first element not below the value, right the first above it.
  EXPECT_EQ(positions_of(true, false, i64, i64s{p53, p53 + 1}, i64, i64s{p53 + 1, p53, p53 + 2}),
            (i64s{1, 0, 2}));
  EXPECT_EQ(positions_of(true, true, i64, i64s{p53, p53 + 1}, i64, i64s{p53 + 1, p53, p53 + 2}),
            (i64s{2, 1, 2}));
  // From the left, top - 1 is found at its own index 1 and top at 2. If the values were compared
  // as doubles, all three elements would be equal and both answers would be 0.
  EXPECT_EQ(positions_of(true, false, u64, u64s{top - 2, top - 1, top}, u64, u64s{top - 1, top}),
            (i64s{1, 2}));
  EXPECT_EQ(positions_of(true, true, u64, u64s{top - 2, top - 1, top}, u64, u64s{top - 2, top - 1}),
            (i64s{1, 2}));
  // bucketize: with right bounds the count of boundaries below the value, else not above it.
  EXPECT_EQ(positions_of(false, true, i64, i64s{p53 + 1, p53 + 2}, i64, i64s{p53, p53 + 1}), (i64s{1, 2}));
  EXPECT_EQ(positions_of(false, false, i64, i64s{p53 + 1, p53}, i64, i64s{p53, p53 + 1}), (i64s{2, 1}));
  // Mixed element types: 2^53 + 1 lies between the f64 boundaries 2^53 and 2^53 + 2; 2^63 (u64)
  // lies above the i64 boundary 2^63 - 1, which a double would round up to 2^63.
  EXPECT_EQ(
      positions_of(false, true, i64, i64s{p53 + 1}, f64, std::vector<double>{double(p53), double(p53 + 2)}),
      (i64s{1}));
  // Read as signed, 2^63 would be the lowest i64 and lie below both boundaries, giving 0 instead
  // of 2.
  EXPECT_EQ(positions_of(false, true, u64, u64s{std::uint64_t{1} << 63}, i64, i64s{-1, i64_max}), (i64s{2}));
  // The reverse mix. Read as unsigned, -1 would be 2^64 - 1 and lie above the boundary, and as a
  // double 2^63 - 1 would round up to equal it; either mistake would give 1 instead of 0.
  EXPECT_EQ(positions_of(false, false, i64, i64s{-1, i64_max}, u64, u64s{std::uint64_t{1} << 63}),
            (i64s{0, 0}));
}

// ---- splits

struct split_case {
  core::static_shape shape;
  std::int64_t axis;
  // At most one length may be -1, which takes what the others leave of the axis.
  std::vector<std::int64_t> lengths;  // empty: equal pieces
  // The number of outputs of the split. When lengths are given it has to equal their number, as it
  // sizes the output list and the loop over the expected pieces.
  std::uint64_t pieces;
};

// Piece j of the data along the axis, written out: the data's elements whose axis coordinate lies
// in [begin_j, end_j), in row-major order.
std::vector<std::vector<float>> expected_pieces(const std::vector<float>& data,
                                                const core::static_shape& shape, std::size_t axis,
                                                const std::vector<std::uint64_t>& lengths) {
  std::vector<std::vector<float>> pieces(lengths.size());
  std::vector<std::uint64_t> begin(lengths.size(), 0);
  // Each piece begins where the one before it ends. For lengths 10, 25, 0, 15 the beginnings are
  // 0, 10, 35, 35; the empty piece shares its beginning with the next, but its range holds no
  // coordinate, so coordinate 35 goes to the last piece alone.
  for (std::size_t j = 1; j < lengths.size(); ++j) begin[j] = begin[j - 1] + lengths[j - 1];
  const auto all = coordinates_of(shape);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto c = static_cast<std::uint64_t>(all[i][axis]);
    for (std::size_t j = 0; j < lengths.size(); ++j) {
      if (c >= begin[j] && c < begin[j] + lengths[j]) pieces[j].push_back(data[i]);
    }
  }
  return pieces;
}

TEST(DataKernels, SplitsCutEveryPieceFromItsPlace) {
  const std::vector<split_case> cases = {
      {{6, 50, 40}, 1, {10, -1, 0, 15}, 4},  // one length left to take, one piece empty
      {{3, 8, 100}, -1, {}, 4},              // equal pieces of the last axis
      {{6, 7}, 0, {1, 2, 3}, 3},
      {{3000, 64}, 1, {16, 48}, 2},  // rows enough for several threads
  };
  for (const split_case& c : cases) {
    const auto axis =
        static_cast<std::size_t>(c.axis < 0 ? c.axis + static_cast<std::int64_t>(c.shape.size()) : c.axis);
    std::vector<std::uint64_t> lengths;
    std::uint64_t rest = c.shape[axis];
    // Only positive lengths are taken off, so the -1 and the 0 leave `rest` alone: 50 - 10 - 15 =
    // 25. This has to be finished before the next loop puts `rest` in the place of the negative
    // length.
    for (std::int64_t l : c.lengths) rest -= l > 0 ? static_cast<std::uint64_t>(l) : 0;
    for (std::int64_t l : c.lengths) lengths.push_back(l < 0 ? rest : static_cast<std::uint64_t>(l));
    if (c.lengths.empty()) lengths.assign(c.pieces, c.shape[axis] / c.pieces);
    std::uint64_t elements = 1;
    for (const std::uint64_t d : c.shape) elements *= d;
    std::vector<float> data(elements);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    const auto want = expected_pieces(data, c.shape, axis, lengths);
    // Lengths as a constant (shapes known when the plan is built) and as an input (known at the run).
    for (const bool run_time : {false, true}) {
      // Equal pieces take their number when the operation is made and have no lengths input, so
      // there is nothing to supply at the run.
      if (run_time && c.lengths.empty()) continue;
      auto x = graph::make_graph_input_node(core::element_type_f32,
                                            core::partial_shape_from_static_shape(c.shape));
      auto given = graph::make_graph_input_node(core::element_type_i64,
                                                core::partial_shape_from_static_shape({c.lengths.size()}));
      // The lengths node joins the parameters only in the run-time variant. It comes after the
      // data, and the input tensors below are listed in the same order.
      graph::parameter_list parameters{x};
      graph::node_ptr split;
      if (c.lengths.empty()) {
        split = ops::make_equal_split_op(
            x->output_port(0),
            std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                   std::vector<std::int64_t>{c.axis})
                ->output_port(0),
            c.pieces);
      } else if (run_time) {
        split = ops::make_split_by_lengths_op(x->output_port(0), indices({c.axis}), given->output_port(0));
        parameters.push_back(given);
      } else {
        split = ops::make_split_by_lengths_op(x->output_port(0), indices({c.axis}), indices(c.lengths));
      }
      // One result for each output port, in port order, so that out[j] of the run is piece j.
      graph::result_list results;
      for (std::uint64_t j = 0; j < c.pieces; ++j)
        results.push_back(graph::make_result_node(split->output_port(j)));
      const auto plan =
          execution_plan::build(graph::model::construct_results_parameters(results, parameters, "split"));
      EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
      plan_workspace workspace(*plan);
      std::vector<std::int64_t> lengths_value = c.lengths;
      tensor_list inputs{tensor_of(data, core::element_type_f32, c.shape)};
      if (run_time) inputs.push_back(tensor_of(lengths_value, core::element_type_i64, {c.lengths.size()}));
      for (const int threads : {1, 8}) {
        const scoped_thread_count count(threads);
        // A fresh list for each thread count, so that values left by the run on one thread cannot
        // stand in for those of the run on eight.
        tensor_list out(c.pieces);
        plan->run(workspace, inputs, out);
        for (std::uint64_t j = 0; j < c.pieces; ++j) {
          EXPECT_EQ(values_of<float>(out[j]), want[j])
              << "piece " << j << " of axis " << c.axis << ", " << (run_time ? "run-time" : "constant")
              << " lengths, " << threads << " threads";
        }
      }
      // Lengths that do not cut the axis are an error of the run, not a copy past the data.
      if (run_time) {
        std::vector<std::int64_t> wrong = c.lengths;
        // Adding the whole axis length makes the given lengths overrun the axis in every case: 16
        // and 48 become 16 and 112 on an axis of 64. With 10, -1, 0 and 65 on an axis of 50
        // nothing is left for the -1 either.
        wrong.back() += static_cast<std::int64_t>(c.shape[axis]);
        tensor_list bad{tensor_of(data, core::element_type_f32, c.shape),
                        tensor_of(wrong, core::element_type_i64, {c.lengths.size()})};
        tensor_list out(c.pieces);
        EXPECT_ANY_THROW(plan->run(workspace, bad, out));
      }
    }
  }
}

// ---- broadcasts

struct broadcast_case {
  core::static_shape data;
  std::vector<std::int64_t> target;
  // When set, the target may also have a length of 1, or fewer axes than the data, and the data's
  // length holds there: {7, 1} with the target {1, 5} gives {7, 5}. Otherwise the output shape of
  // each case is the target itself.
  bool two_way;
  core::static_shape out;
};

TEST(DataKernels, BroadcastsToAShapeOfTheRunFillEveryElementFromItsDataElement) {
  const std::vector<broadcast_case> cases = {
      {{}, {5000, 7}, false, {5000, 7}},                      // a constant of a shape found at run time
      {{1, 3}, {4, 2000, 3}, false, {4, 2000, 3}},            // rows copied
      {{7, 1}, {1, 5}, true, {7, 5}},                         // a value repeated along a row, both ways
      {{2, 1, 4}, {3, 1}, true, {2, 3, 4}},                   // the data's rank above the target's
      {{6, 1, 1}, {6, 300, 40}, false, {6, 300, 40}},         // rows of one repeated value, on many threads
      {{5, 1, 1, 1}, {5, 256, 7, 7}, false, {5, 256, 7, 7}},  // an index per region over its bins
      {{1, 4, 1, 6}, {3, 4, 1, 6}, false, {3, 4, 1, 6}},      // copied rows across an axis of one
      {{3, 1, 5}, {3, 4, 5}, false, {3, 4, 5}},               // copied rows, repeated in the middle
  };
  for (const broadcast_case& c : cases) {
    std::uint64_t elements = 1;
    for (const std::uint64_t d : c.data) elements *= d;
    std::vector<float> data(elements);
    // Counting from 1 keeps 0 out of the data, so an output element that was left at zero cannot
    // pass for a copied one.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i + 1);
    // Each output element is the data element at its trailing coordinates, 0 where the data's length is 1.
    std::vector<float> want;
    for (const auto& at : coordinates_of(c.out)) {
      std::vector<std::int64_t> source(c.data.size());
      for (std::size_t k = 0; k < c.data.size(); ++k) {
        // Shapes are aligned at their last axes, so leading output axes the data lacks are
        // skipped. For data {2, 1, 4} and output {2, 3, 4}, the element at {1, 2, 3} comes from
        // {1, 0, 3}, position 7, which holds 8. Data without axes has an empty source and position
        // 0.
        source[k] = c.data[k] == 1 ? 0 : at[at.size() - c.data.size() + k];
      }
      want.push_back(data[static_cast<std::size_t>(position(source, c.data))]);
    }
    auto x =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.data));
    // Only the number of target lengths is fixed in the model. Their values arrive with the run,
    // so the output shape cannot be settled when the plan is built.
    auto target = graph::make_graph_input_node(core::element_type_i64,
                                               core::partial_shape_from_static_shape({c.target.size()}));
    const core::broadcast_ext_spec spec{
        c.two_way ? ops::broadcast_mode_two_way : ops::broadcast_mode_trailing, 0};
    auto op = ops::make_broadcast_to_shape_op_v3(x->output_port(0), target->output_port(0), spec);
    const auto plan = execution_plan::build(model_of(op, {x, target}));
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    std::vector<std::int64_t> target_value = c.target;
    for (const int threads : {1, 8}) {
      const scoped_thread_count count(threads);
      tensor_list out(1);
      plan->run(workspace,
                {tensor_of(data, core::element_type_f32, c.data),
                 tensor_of(target_value, core::element_type_i64, {c.target.size()})},
                out);
      EXPECT_EQ(core::tensor_handle_shape(out[0]), c.out);
      EXPECT_EQ(values_of<float>(out[0]), want) << c.out.size() << " axes, " << threads << " threads";
    }
    // A target the data does not fit is an error of the run.
    if (!c.data.empty() && c.data.back() != 1) {
      // The last length is the one to spoil because the data's own is not 1 there and so cannot be
      // repeated: 3 against 4 does not fit. Data ending in a length of 1, or without axes, would
      // fit the longer target too, which is why those cases are left out.
      std::vector<std::int64_t> wrong = c.target;
      wrong.back() += 1;
      tensor_list out(1);
      EXPECT_ANY_THROW(plan->run(workspace,
                                 {tensor_of(data, core::element_type_f32, c.data),
                                  tensor_of(wrong, core::element_type_i64, {c.target.size()})},
                                 out));
    }
  }
}

}  // namespace
}  // namespace inferium::compute
