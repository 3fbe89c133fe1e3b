// depth_to_space through a plan, both modes, blocks of 2 and 3, elements of one, four and eight
// bytes, one image and two: against the placement written out here (each data element put where
// the mode sends it), on one thread and on three, with no step on host evaluation; and
// space_to_depth of the same mode, which takes that placement back to the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/shape/channel_to_space_op.hpp"
#include "inferium/ops/shape/spatial_blocks_to_channels_op.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

// The expected output comes from index arithmetic alone, so one pair of buffers serves both
// directions: x goes to want through depth_to_space, and want goes back to x through
// space_to_depth.
TEST(DepthToSpaceKernel, PutsEachElementWhereItsModeSendsItAndSpaceToDepthTakesItBack) {
  // Here in is the data's shape as images, channels, rows and columns. The channel count must be a
  // multiple of block squared, as in 18 channels by 3, which leave 2 output channels.
  struct shape_case {
    core::static_shape in;
    std::uint64_t block;
    ops::block_layout_mode mode;
    core::element_type type;
  } cases[] = {
      {{1, 9, 5, 7}, 3, ops::block_layout_mode::depth_first, core::element_type_f32},
      {{2, 8, 4, 3}, 2, ops::block_layout_mode::blocks_first, core::element_type_f32},
      {{1, 12, 40, 33}, 2, ops::block_layout_mode::depth_first, core::element_type_u8},
      {{1, 18, 6, 5}, 3, ops::block_layout_mode::blocks_first, core::element_type_i64},
  };
  for (const shape_case& c : cases) {
    const std::uint64_t n = c.in[0], channels = c.in[1], h = c.in[2], w = c.in[3], b = c.block;
    const std::uint64_t out_channels = channels / (b * b);
    const std::uint64_t bytes = core::element_type_byte_size(c.type), count = n * channels * h * w;
    std::vector<std::uint8_t> x(count * bytes), want(count * bytes);
    // The i / 7 term keeps the pattern from repeating every 256 bytes, as i * 31 alone would in a
    // byte, so an element taken from 256 bytes away shows up as a mismatch.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    const bool blocks_first = c.mode == ops::block_layout_mode::blocks_first;
    for (std::uint64_t image = 0; image < n; ++image)
      for (std::uint64_t k = 0; k < channels; ++k)
        for (std::uint64_t row = 0; row < h; ++row)
          for (std::uint64_t col = 0; col < w; ++col) {
            // Data channel k holds block position (i, j) of output channel oc.
            const std::uint64_t oc = blocks_first ? k % out_channels : k / (b * b);
            // With 8 channels and blocks of 2 there are 2 output channels. Blocks first sends k =
            // 5 to output channel 1 at position 2, which is row 1, column 0 of the block; depth
            // first sends it to channel 1 at position 1, row 0, column 1.
            const std::uint64_t at = blocks_first ? k / out_channels : k % (b * b);
            const std::uint64_t i = at / b, j = at % b;
            // Flat index into the shape {n, out_channels, h * b, w * b}. In the second case, image
            // 0, k = 5, row 1, col 2 gives ((0 + 1) * 8 + 2 + 1) * 6 + 4 = 70, that is channel 1,
            // row 3, column 4.
            const std::uint64_t to =
                ((image * out_channels + oc) * h * b + row * b + i) * w * b + col * b + j;
            const std::uint64_t from = ((image * channels + k) * h + row) * w + col;
            std::memcpy(want.data() + to * bytes, x.data() + from * bytes, bytes);
          }
    const core::static_shape spread{n, out_channels, h * b, w * b};
    const std::string what = std::to_string(channels) + " channels by " + std::to_string(b) +
                             (blocks_first ? ", blocks first" : ", depth first");
    for (const bool to_depth : {false, true}) {
      auto input = graph::make_graph_input_node(
          c.type, core::partial_shape_from_static_shape(to_depth ? spread : c.in));
      const graph::node_ptr op =
          to_depth
              ? graph::node_ptr(ops::make_spatial_blocks_to_channels_op(
                    input->output_port(0),
                    blocks_first ? ops::block_order_mode::blocks_first : ops::block_order_mode::depth_first,
                    b))
              : graph::node_ptr(ops::make_channel_to_space_op(input->output_port(0), c.mode, b));
      const auto model = graph::model::construct_results_parameters(
          {graph::make_result_node(op->output_port(0))}, {input}, "blocks");
      // References, not copies: the input handle is made on the vector's own memory, and both
      // vectors outlive the two runs.
      std::vector<std::uint8_t>& from = to_depth ? want : x;
      const std::vector<std::uint8_t>& expected = to_depth ? x : want;
      testing::run_on_thread_counts(
          model, {core::tensor_handle_wrap_memory(c.type, to_depth ? spread : c.in, from.data())}, what,
          [&](const tensor_list& outputs, int threads) {
            // The shape is asserted first because the comparison below reads expected.size() bytes
            // from the output. A failure here leaves only this lambda, and the loops around it go
            // on.
            ASSERT_EQ(core::tensor_handle_shape(outputs[0]), to_depth ? c.in : spread) << what;
            // Elements are moved and never computed with, so the bytes must match exactly for
            // floats too.
            EXPECT_EQ(std::memcmp(core::tensor_handle_data(outputs[0]), expected.data(), expected.size()), 0)
                << what << (to_depth ? " to depth" : "") << " on " << threads << " threads";
          });
    }
  }
}

}  // namespace
}  // namespace inferium::compute
