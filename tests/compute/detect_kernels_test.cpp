// The region-pooling kernels run through execution plans on maps whose values are a linear function
// of the position, f(y, x) = x + 10 y, so that every bilinear sample and every bin average is
// worked by hand. The operation table compares them with the Python references on random data.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"
#include "inferium/ops/detection/grouped_region_pooling_op.hpp"
#include "inferium/ops/detection/region_pooling_ops.hpp"
#include "inferium/ops/detection/sized_region_pooling_op.hpp"

namespace inferium::compute {
namespace {

constexpr float pi = 3.14159265358979f;

std::vector<float> linear_map(std::uint64_t height, std::uint64_t width) {
  std::vector<float> v;
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x)
      v.push_back(static_cast<float>(x) + 10.0f * static_cast<float>(y));
  }
  return v;
}

struct input_value {
  core::element_type type;
  core::static_shape shape;
  std::vector<float> floats;
  std::vector<std::int32_t> integers;
};

input_value floats(core::static_shape shape, std::vector<float> v) {
  return {core::element_type_f32, shape, v, {}};
}
input_value integers(core::static_shape shape, std::vector<std::int32_t> v) {
  return {core::element_type_i32, shape, {}, v};
}

// Builds the model of one node over graph inputs of the values' types and shapes and runs it.
template <typename MakeNode>
std::vector<float> run_node(std::vector<input_value> values, MakeNode make_node) {
  graph::parameter_list parameters;
  graph::output_port_list ports;
  for (const input_value& v : values) {
    auto p = graph::make_graph_input_node(v.type, core::partial_shape_from_static_shape(v.shape));
    parameters.push_back(p);
    ports.push_back(p->output_port(0));
  }
  graph::node_ptr node = make_node(ports);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                      parameters, "detect");
  auto plan = execution_plan::build(m);
  plan_workspace workspace(*plan);
  tensor_list inputs;
  for (input_value& v : values) {
    void* data = v.type == core::element_type_f32 ? static_cast<void*>(v.floats.data()) : v.integers.data();
    inputs.push_back(core::tensor_handle_wrap_memory(v.type, v.shape, data));
  }
  tensor_list outputs(1);
  plan->run(workspace, inputs, outputs);
  const float* p = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
  return std::vector<float>(p, p + core::tensor_handle_element_count(outputs[0]));
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << "value " << i;
}

struct aligned_case {
  ops::region_pooling_v2_mode mode;
  ops::region_pooling_alignment alignment;
  float expected;
};

TEST(DetectKernels, AlignedRegionPoolingShiftsBoxesByItsAlignment) {
  // Box (0.5, 0.5)-(2.5, 2.5), one bin of 2x2 samples: asymmetric and half-pixel sample at 1 and 2
  // (mean 16.5); half-pixel-for-nearest shifts the box by -0.5, sampling at 0.5 and 1.5 (mean 11).
  const aligned_case rows[] = {
      {ops::region_pooling_v2_mode::average, ops::region_pooling_alignment::asymmetric, 16.5f},
      {ops::region_pooling_v2_mode::average, ops::region_pooling_alignment::half_pixel, 16.5f},
      {ops::region_pooling_v2_mode::average, ops::region_pooling_alignment::half_pixel_nearest, 11.0f},
      {ops::region_pooling_v2_mode::maximum, ops::region_pooling_alignment::half_pixel, 22.0f},
  };
  for (const aligned_case& row : rows) {
    const std::vector<float> got =
        run_node({floats({1, 1, 4, 5}, linear_map(4, 5)), floats({1, 4}, {0.5f, 0.5f, 2.5f, 2.5f}),
                  integers({1}, {0})},
                 [&](const graph::output_port_list& in) {
                   return std::make_shared<ops::region_pooling_op_v2>(in[0], in[1], in[2], 1, 1, 2, 1.0f,
                                                                      row.mode, row.alignment);
                 });
    expect_near(got, {row.expected});
  }
}

// Many boxes over two channels on one thread and on four: each bin of a box averages a symmetric
// grid of samples of a linear map, which is the map at the bin's centre (channel 1 doubles it).
TEST(DetectKernels, AlignedRegionPoolingOfManyBoxesOnAnyThreadCount) {
  const std::uint64_t boxes = 37, height = 30, width = 40;
  std::vector<float> map = linear_map(height, width);
  for (std::size_t i = 0, n = map.size(); i < n; ++i) map.push_back(2.0f * map[i]);
  std::vector<float> corners;
  std::vector<std::int32_t> images(boxes, 0);
  std::vector<float> want;
  for (std::uint64_t r = 0; r < boxes; ++r) {
    // Boxes within the map, of several sizes; 2x3 bins of 2x2 samples.
    const float x1 = 1.0f + static_cast<float>(r % 7), y1 = 1.0f + static_cast<float>(r % 5);
    const float x2 = x1 + 6.0f + static_cast<float>(r % 11), y2 = y1 + 4.0f + static_cast<float>(r % 9);
    corners.insert(corners.end(), {x1, y1, x2, y2});
    for (const float scale : {1.0f, 2.0f})
      for (int ph = 0; ph < 2; ++ph)
        for (int pw = 0; pw < 3; ++pw) {
          const float cy = y1 + (y2 - y1) / 2.0f * (static_cast<float>(ph) + 0.5f);
          const float cx = x1 + (x2 - x1) / 3.0f * (static_cast<float>(pw) + 0.5f);
          want.push_back(scale * (cx + 10.0f * cy));
        }
  }
  for (const int threads : {1, 4}) {
    const scoped_thread_count count(threads);
    const std::vector<float> got =
        run_node({floats({1, 2, height, width}, map), floats({boxes, 4}, corners), integers({boxes}, images)},
                 [](const graph::output_port_list& in) {
                   return std::make_shared<ops::region_pooling_op_v2>(
                       in[0], in[1], in[2], 2, 3, 2, 1.0f, ops::region_pooling_v2_mode::average,
                       ops::region_pooling_alignment::asymmetric);
                 });
    expect_near(got, want);
  }
}

TEST(DetectKernels, RotatedRegionPoolingTurnsTheBinGridByTheAngle) {
  // Centre (2, 2) shifted to (1.5, 1.5), size 2x2, two bins along the box's x axis. Unturned, the
  // bins' centres are x = 1 and 2 (values 16, 17); a quarter turn counter-clockwise moves them to
  // y = 2 and 1 (21.5, 11.5); clockwise the other way round.
  struct row {
    float angle;
    bool clockwise;
    std::vector<float> expected;
  };
  const row rows[] = {
      {0.0f, false, {16.0f, 17.0f}}, {pi / 2, false, {21.5f, 11.5f}}, {pi / 2, true, {11.5f, 21.5f}}};
  for (const row& r : rows) {
    const std::vector<float> got =
        run_node({floats({1, 1, 4, 5}, linear_map(4, 5)), floats({1, 5}, {2.0f, 2.0f, 2.0f, 2.0f, r.angle}),
                  integers({1}, {0})},
                 [&](const graph::output_port_list& in) {
                   return std::make_shared<ops::region_pooling_flag_op>(in[0], in[1], in[2], 1, 2, 2, 1.0f,
                                                                        r.clockwise);
                 });
    expect_near(got, r.expected);
  }
}

TEST(DetectKernels, GridRegionPoolingTakesBinMaximaOrBilinearPoints) {
  // Max: box columns 1..3, rows 1..2 in two bins of columns [1, 3) and [2, 4).
  expect_near(run_node({floats({1, 1, 4, 5}, linear_map(4, 5)), floats({1, 5}, {0, 1, 1, 3, 2})},
                       [](const graph::output_port_list& in) {
                         return ops::make_sized_region_pooling_op(in[0], in[1], {1, 2}, 1.0f, "max");
                       }),
              {22.0f, 23.0f});
  // Bilinear: the whole map gives its corners, a smaller box the points of its evenly spaced grid
  // (rows 1.5 and 3, columns 1 and 2); a grid of one gives the box's centre.
  expect_near(run_node({floats({1, 1, 4, 5}, linear_map(4, 5)),
                        floats({2, 5}, {0, 0, 0, 1, 1, 0, 0.25f, 0.5f, 0.5f, 1})},
                       [](const graph::output_port_list& in) {
                         return ops::make_sized_region_pooling_op(in[0], in[1], {2, 2}, 1.0f, "bilinear");
                       }),
              {0.0f, 4.0f, 30.0f, 34.0f, 16.0f, 17.0f, 31.0f, 32.0f});
  expect_near(run_node({floats({1, 1, 4, 5}, linear_map(4, 5)), floats({1, 5}, {0, 0.25f, 0.5f, 0.5f, 1})},
                       [](const graph::output_port_list& in) {
                         return ops::make_sized_region_pooling_op(in[0], in[1], {1, 1}, 1.0f, "bilinear");
                       }),
              {24.0f});
}

TEST(DetectKernels, PositionSensitivePoolingReadsOneChannelPerCellOrPart) {
  // Average: four constant channels 1..4; cell (i, j) of a 2x2 grid reads channel 2i + j.
  std::vector<float> channels;
  for (int c = 0; c < 4; ++c) channels.insert(channels.end(), 16, static_cast<float>(c + 1));
  expect_near(run_node({floats({1, 4, 4, 4}, channels), floats({1, 5}, {0, 0, 0, 3, 3})},
                       [](const graph::output_port_list& in) {
                         return ops::make_grouped_region_pooling_op(in[0], in[1], 1, 2, 1.0f, 1, 1,
                                                                    "average");
                       }),
              {1.0f, 2.0f, 3.0f, 4.0f});
  // Bilinear, two parts along x: part 0 reads channel 0 (x) at x = 0.25 * 4, part 1 the constant
  // channel 1 (100); the cell averages them.
  std::vector<float> parts;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) parts.push_back(static_cast<float>(x));
  }
  parts.insert(parts.end(), 20, 100.0f);
  expect_near(run_node({floats({1, 2, 4, 5}, parts), floats({1, 5}, {0, 0, 0, 1, 1})},
                       [](const graph::output_port_list& in) {
                         return ops::make_grouped_region_pooling_op(in[0], in[1], 1, 1, 1.0f, 2, 1,
                                                                    "bilinear");
                       }),
              {50.5f});
}

// One box [0, 0, 9, 9] (10 x 10 whole pixels, centre (5, 5)) and three classes whose deltas move it
// differently: class 1 by (0.1, 0.2) of its size, to [1, 2, 10, 11]; class 2 by (0.5, 0.5), to
// [5, 5, 14, 14]. Per-class regression gives each class its own box; class-agnostic regression
// gives both foreground classes class 1's box. Rows: class 1 (score 0.9), class 2 (0.8), then 0.
TEST(DetectKernels, ClassAgnosticDetectionsShareClassOnesRegressionForEveryClass) {
  struct mode_case {
    bool agnostic;
    std::vector<float> class_two_box;
  };
  for (const mode_case& c : {mode_case{false, {5, 5, 14, 14}}, mode_case{true, {1, 2, 10, 11}}}) {
    ops::detection_output_op::attributes a;
    a.score_threshold = 0.05f;
    a.nms_threshold = 0.5f;
    a.max_delta_log_wh = 4.0f;
    a.num_classes = 3;
    a.post_nms_count = 10;
    a.max_detections_per_image = 3;
    a.class_agnostic_box_regression = c.agnostic;
    a.deltas_weights = {1, 1, 1, 1};
    graph::parameter_list parameters;
    for (const char* shape : {"[1,4]", "[1,12]", "[1,3]", "[1,3]"}) {
      parameters.push_back(
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape)));
    }
    auto node = std::make_shared<ops::detection_output_op>(
        parameters[0]->output_port(0), parameters[1]->output_port(0), parameters[2]->output_port(0),
        parameters[3]->output_port(0), a);
    graph::result_list results;
    for (std::uint64_t i = 0; i < 3; ++i) results.push_back(graph::make_result_node(node->output_port(i)));
    auto plan =
        execution_plan::build(graph::model::construct_results_parameters(results, parameters, "detections"));
    plan_workspace workspace(*plan);
    std::vector<float> box{0, 0, 9, 9}, deltas{0, 0, 0, 0, 0.1f, 0.2f, 0, 0, 0.5f, 0.5f, 0, 0},
        scores{0.1f, 0.9f, 0.8f}, info{20, 20, 1};
    tensor_list inputs{core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, box.data()),
                       core::tensor_handle_wrap_memory(core::element_type_f32, {1, 12}, deltas.data()),
                       core::tensor_handle_wrap_memory(core::element_type_f32, {1, 3}, scores.data()),
                       core::tensor_handle_wrap_memory(core::element_type_f32, {1, 3}, info.data())};
    tensor_list outputs(3);
    plan->run(workspace, inputs, outputs);
    const float* boxes = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
    const auto* classes = static_cast<const std::int32_t*>(core::tensor_handle_data(outputs[1]));
    const float* out_scores = static_cast<const float*>(core::tensor_handle_data(outputs[2]));
    std::vector<float> want_boxes{1, 2, 10, 11};
    want_boxes.insert(want_boxes.end(), c.class_two_box.begin(), c.class_two_box.end());
    want_boxes.insert(want_boxes.end(), 4, 0.0f);
    for (std::size_t k = 0; k < 12; ++k)
      EXPECT_NEAR(boxes[k], want_boxes[k], 1e-5f) << c.agnostic << " " << k;
    EXPECT_EQ((std::vector<std::int32_t>(classes, classes + 3)), (std::vector<std::int32_t>{1, 2, 0}))
        << c.agnostic;
    EXPECT_EQ((std::vector<float>(out_scores, out_scores + 3)), (std::vector<float>{0.9f, 0.8f, 0.0f}))
        << c.agnostic;
  }
}

}  // namespace
}  // namespace inferium::compute
