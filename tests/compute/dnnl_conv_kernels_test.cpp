// The convolution and matrix-product kernels that run oneDNN primitives, on shapes the operation
// table lacks (many channels, steps with dilations, derived padding modes, 3-D windows, a filter
// that is not a constant, requested output sizes, broadcast batches), each checked against the
// node's host evaluation within the compute table's tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/convolution/transposed_convolution_op.hpp"
#include "inferium/ops/matmul/einstein_summation_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/parallel_threads.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

std::vector<float> values(const core::static_shape& shape, unsigned seed) {
  std::vector<float> v(count_of(shape));
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>((x >> 9) % 2001) / 1000.0f - 1.0f;
  }
  return v;
}

// An operand of the case: a model input or a constant, with its values.
struct operand {
  core::static_shape shape;
  bool constant = false;
  std::vector<float> data;
  std::shared_ptr<graph::graph_input_node> input;
  std::shared_ptr<graph::constant_node> node;
  graph::output_port port() const { return constant ? node->output_port(0) : input->output_port(0); }
};

operand make_operand(core::static_shape shape, bool constant, unsigned seed) {
  operand o;
  o.shape = std::move(shape);
  o.constant = constant;
  o.data = values(o.shape, seed);
  if (constant) {
    o.node = std::make_shared<graph::constant_node>(core::element_type_f32, o.shape, o.data.data());
  } else {
    o.input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(o.shape));
  }
  return o;
}

// Runs the node as a plan of a one-operation model (its registered kernel) and through its host
// evaluation, and compares the two.
void expect_plan_matches_host_evaluation(const graph::node_ptr& op, std::vector<operand*> operands) {
  ASSERT_TRUE(has_registered_kernel(*op));
  graph::parameter_list parameters;
  tensor_list plan_inputs;
  tensor_list host_inputs;
  for (operand* o : operands) {
    core::tensor_handle t = core::tensor_handle_wrap_memory(core::element_type_f32, o->shape, o->data.data());
    if (!o->constant) {
      parameters.push_back(o->input);
      plan_inputs.push_back(t);
    }
    host_inputs.push_back(t);
  }
  const auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                parameters, "case");
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  const core::static_shape out_shape = op->output_static_shape(0);
  std::vector<float> ours(count_of(out_shape), -7.0f), reference(count_of(out_shape), 7.0f);
  tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, ours.data())};
  plan->run(workspace, plan_inputs, outputs);
  tensor_list host_outputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, reference.data())};
  make_host_evaluation_kernel(*op)->run(host_outputs, host_inputs, kernel_context{});
  float scale = 1.0f;
  for (float r : reference) scale = std::max(scale, std::fabs(r));
  std::size_t bad = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (std::fabs(ours[i] - reference[i]) > 1e-5f * scale + 1e-4f * std::fabs(reference[i])) {
      if (++bad <= 5) ADD_FAILURE() << "element " << i << ": " << ours[i] << " against " << reference[i];
    }
  }
  EXPECT_EQ(bad, 0u);
}

const ops::stride_list ones2{1, 1};
const ops::padding_list zeros2{0, 0};

// Kernels that pack the same constant into the same layout share one block (the plans of one
// model for several thread counts); another layout, another offset or other data get their own,
// and each holds its own layout of the values.
TEST(PackedWeights, AreSharedOnlyForTheSameDataLayoutAndOffset) {
  using dnnl_conv::pack_weights;
  const dnnl::memory::dims dims{16, 8, 3, 3};
  std::vector<float> values(16 * 8 * 9);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97) - 48.0f;
  std::vector<float> other = values;
  const dnnl::memory::desc plain(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::oihw);
  const dnnl::memory::desc blocked(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::OIhw8i8o);
  const dnnl::memory::desc swapped(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::hwio);

  const auto first = pack_weights(plain, values.data(), blocked);
  const auto again = pack_weights(plain, values.data(), blocked);
  EXPECT_EQ(first.data.get(), again.data.get());
  const auto moved = pack_weights(plain, values.data(), blocked, 16);
  const auto layout = pack_weights(plain, values.data(), swapped);
  const auto copy = pack_weights(plain, other.data(), blocked);
  for (const auto* p : {&moved, &layout, &copy}) {
    EXPECT_NE(p->data.get(), first.data.get());
  }
  EXPECT_NE(moved.data.get(), layout.data.get());
  // Each holds its own layout of the values: element (o, i, h, w) of the hwio copy.
  const auto* h = static_cast<const float*>(layout.get());
  for (std::int64_t o = 0; o < 16; ++o)
    for (std::int64_t i = 0; i < 8; ++i)
      for (std::int64_t k = 0; k < 9; ++k)
        ASSERT_EQ(h[(k * 8 + i) * 16 + o], values[static_cast<std::size_t>((o * 8 + i) * 9 + k)]);
  EXPECT_EQ(std::memcmp(moved.get(), first.get(), blocked.get_size()), 0);
}

// Whether `packed` holds `values` [o][i][h][w] (o, i and taps as given) as [h][w][i][o], by index.
bool holds_hwio(const dnnl_conv::packed_weights& packed, const std::vector<float>& values, std::int64_t outs,
                std::int64_t ins, std::int64_t taps) {
  const auto* h = static_cast<const float*>(packed.get());
  for (std::int64_t o = 0; o < outs; ++o)
    for (std::int64_t i = 0; i < ins; ++i)
      for (std::int64_t k = 0; k < taps; ++k)
        if (h[(k * ins + i) * outs + o] != values[static_cast<std::size_t>((o * ins + i) * taps + k)])
          return false;
  return true;
}

// Under a deferral a packing is only allocated: a kernel that takes the same packing before the
// deferral writes them gets it written, and the others are written by fill_all, each holding its
// layout of the values.
TEST(PackedWeights, DeferredPackingsAreWrittenBeforeAnyKernelReadsThem) {
  using dnnl_conv::pack_weights;
  const dnnl::memory::dims dims{16, 8, 3, 3};
  std::vector<float> first_values(16 * 8 * 9), second_values(16 * 8 * 9);
  for (std::size_t i = 0; i < first_values.size(); ++i) {
    first_values[i] = static_cast<float>(i % 89) - 40.0f;
    second_values[i] = static_cast<float>(i % 83) + 0.5f;
  }
  const dnnl::memory::desc plain(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::oihw);
  const dnnl::memory::desc swapped(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::hwio);
  const auto holds_hwio_of = [](const dnnl_conv::packed_weights& packed, const std::vector<float>& values) {
    return holds_hwio(packed, values, 16, 8, 9);
  };
  dnnl_conv::packed_weights first, taken, second;
  {
    dnnl_conv::deferred_packings deferred;
    EXPECT_EQ(dnnl_conv::deferred_packings::current(), &deferred);
    first = pack_weights(plain, first_values.data(), swapped);
    second = pack_weights(plain, second_values.data(), swapped);
    // Dropped before the deferral writes it: not written, and nothing fails.
    pack_weights(plain, first_values.data(), swapped, 16);
    taken = pack_weights(plain, first_values.data(), swapped);
    EXPECT_EQ(taken.data.get(), first.data.get());
    EXPECT_TRUE(holds_hwio_of(taken, first_values));
    deferred.fill_all();
    EXPECT_TRUE(holds_hwio_of(second, second_values));
  }
  EXPECT_EQ(dnnl_conv::deferred_packings::current(), nullptr);

  // Enough bytes to be written side by side on a team of four, over two blocks of huge pages.
  const scoped_thread_count four(4);
  const dnnl::memory::dims large{64, 64, 25, 16};
  const std::int64_t taps = 25 * 16;
  std::vector<std::vector<float>> sources(6, std::vector<float>(64 * 64 * taps));
  for (std::size_t m = 0; m < sources.size(); ++m)
    for (std::size_t i = 0; i < sources[m].size(); ++i)
      sources[m][i] = static_cast<float>((i * 7 + m) % 1021);
  const dnnl::memory::desc large_plain(large, dnnl::memory::data_type::f32, dnnl::memory::format_tag::oihw);
  const dnnl::memory::desc large_hwio(large, dnnl::memory::data_type::f32, dnnl::memory::format_tag::hwio);
  std::vector<dnnl_conv::packed_weights> packed;
  {
    dnnl_conv::deferred_packings deferred;
    for (const std::vector<float>& source : sources)
      packed.push_back(pack_weights(large_plain, source.data(), large_hwio));
    deferred.fill_all();
  }
  for (std::size_t m = 0; m < sources.size(); ++m)
    EXPECT_TRUE(holds_hwio(packed[m], sources[m], 64, 64, taps)) << "block " << m;
}

// Blocks cut from a build's chunks lie on 64-byte boundaries without overlapping, also across a
// block larger than a chunk, and stay usable after the chunks are gone; the chunks are the calling
// thread's while they live, and a team's thread takes them over and gives them back.
TEST(PackedWeights, BlocksCutFromChunksAreAlignedDisjointAndOutliveTheChunks) {
  EXPECT_EQ(dnnl_conv::packing_chunks::current(), nullptr);
  const std::size_t sizes[] = {1, 63, 64, 4096, 3u << 20, 40u << 20, 100, 5u << 20};
  std::vector<std::pair<std::shared_ptr<void>, std::size_t>> blocks;
  {
    dnnl_conv::packing_chunks chunks;
    EXPECT_EQ(dnnl_conv::packing_chunks::current(), &chunks);
    {
      dnnl_conv::packing_chunks inner;
      EXPECT_EQ(dnnl_conv::packing_chunks::current(), &inner);
      {
        const dnnl_conv::packing_chunks::on_thread taken(nullptr);
        EXPECT_EQ(dnnl_conv::packing_chunks::current(), nullptr);
      }
      EXPECT_EQ(dnnl_conv::packing_chunks::current(), &inner);
    }
    EXPECT_EQ(dnnl_conv::packing_chunks::current(), &chunks);
    for (const std::size_t size : sizes) blocks.emplace_back(chunks.allocate(size), size);
  }
  EXPECT_EQ(dnnl_conv::packing_chunks::current(), nullptr);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    auto* bytes = static_cast<unsigned char*>(blocks[b].first.get());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 64, 0u) << "block " << b;
    std::memset(bytes, static_cast<int>(b + 1), blocks[b].second);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[b].first.get());
    for (std::size_t i = 0; i < blocks[b].second; i += std::max<std::size_t>(1, blocks[b].second / 1024))
      ASSERT_EQ(bytes[i], b + 1) << "block " << b << " byte " << i;
    EXPECT_EQ(bytes[blocks[b].second - 1], b + 1) << "block " << b;
  }
}

// A plan of one thread of a model (a crowded run's) takes the weights that the model's plan of
// eight threads packed, where its own choice of kernel would hold them a second time in another
// layout: the row product of a large matrix (oneDNN's product on one thread) and a convolution of
// 64 channels over 28x28 (on eight threads the direct kernel at AVX-512's width, else oneDNN's
// primitive; Winograd on one). Both plans give the node's host evaluation.
TEST(PackedWeights, APlanOfOneThreadTakesTheWeightsAPlanOfEightPacked) {
  struct weighted_case {
    const char* name;
    core::static_shape data, weights;
  };
  const weighted_case cases[] = {{"row product", {1, 512}, {512, 256}},
                                 {"convolution", {1, 64, 28, 28}, {64, 64, 3, 3}}};
  dnnl_conv::packed_weights_cache& cache = dnnl_conv::packed_weights_cache::instance();
  for (const weighted_case& c : cases) {
    operand x = make_operand(c.data, false, 11);
    operand w = make_operand(c.weights, true, 12);
    const graph::node_ptr op =
        c.data.size() == 2
            ? graph::node_ptr(ops::make_matrix_multiply_op(x.port(), w.port(), false, false))
            : graph::node_ptr(ops::make_convolution_op(x.port(), w.port(), {1, 1}, {1, 1}, {1, 1}, {1, 1}));
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(op->output_port(0))}, {x.input}, "case");
    const std::size_t before = cache.held_blocks();
    std::shared_ptr<const execution_plan> eight, one;
    {
      const scoped_thread_count count(8);
      eight = execution_plan::build(model);
    }
    const std::size_t packed = cache.held_blocks();
    EXPECT_EQ(packed, before + 1) << c.name;
    {
      const scoped_thread_count count(1);
      one = execution_plan::build(model);
    }
    EXPECT_EQ(cache.held_blocks(), packed) << c.name;

    const core::static_shape out_shape = op->output_static_shape(0);
    std::vector<float> reference(count_of(out_shape), 7.0f);
    core::tensor_handle xt = core::tensor_handle_wrap_memory(core::element_type_f32, x.shape, x.data.data());
    core::tensor_handle wt = core::tensor_handle_wrap_memory(core::element_type_f32, w.shape, w.data.data());
    tensor_list host_outputs{
        core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, reference.data())};
    make_host_evaluation_kernel(*op)->run(host_outputs, {xt, wt}, kernel_context{});
    for (const execution_plan* plan : {eight.get(), one.get()}) {
      const scoped_thread_count count(plan == one.get() ? 1 : 8);
      plan_workspace workspace(*plan);
      std::vector<float> ours(count_of(out_shape), -7.0f);
      tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, ours.data())};
      plan->run(workspace, {xt}, outputs);
      std::size_t bad = 0;
      for (std::size_t i = 0; i < ours.size(); ++i)
        if (!(std::fabs(ours[i] - reference[i]) <= 1e-4f * (1.0f + std::fabs(reference[i])))) ++bad;
      EXPECT_EQ(bad, 0u) << c.name << (plan == one.get() ? " on one thread" : " on eight");
    }
  }
}

TEST(DnnlConvKernels, ManyChannelsWithStepsDilationsAndUnevenPads) {
  operand data = make_operand({2, 96, 21, 19}, false, 1);
  operand filter = make_operand({128, 96, 3, 3}, true, 2);
  const auto op = ops::make_convolution_op(data.port(), filter.port(), {2, 2}, {2, 1}, {1, 2}, {2, 2});
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

TEST(DnnlConvKernels, SameUpperWithAFilterThatIsAnInput) {
  operand data = make_operand({1, 24, 16, 15}, false, 3);
  operand filter = make_operand({40, 24, 4, 3}, false, 4);
  const auto op = ops::make_convolution_op(data.port(), filter.port(), {2, 3}, zeros2, zeros2, ones2,
                                           ops::padding_mode::same_upper);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

TEST(DnnlConvKernels, ThreeSpatialAxesValid) {
  operand data = make_operand({1, 16, 6, 9, 8}, false, 5);
  operand filter = make_operand({24, 16, 3, 2, 3}, true, 6);
  const auto op = ops::make_convolution_op(data.port(), filter.port(), {1, 2, 1}, {0, 0, 0}, {0, 0, 0},
                                           {1, 1, 2}, ops::padding_mode::valid);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

// Videos: a window of one frame over several frames and a 3x3x3 window of padding 1 (the frames
// as images of the Winograd kernel), and the same over a video of one frame, whose 5D output the
// frames' kernels do not give (the primitive runs it).
TEST(DnnlConvKernels, VideosOfSeveralFramesAndOfOne) {
  const scoped_thread_count one(1);
  struct video_case {
    core::static_shape data, filter;
    ops::padding_list pads;
  };
  for (const video_case& c : std::vector<video_case>{{{1, 16, 3, 16, 16}, {32, 16, 1, 3, 3}, {0, 1, 1}},
                                                     {{2, 16, 4, 16, 13}, {16, 16, 3, 3, 3}, {1, 1, 1}},
                                                     {{1, 16, 1, 16, 16}, {32, 16, 1, 3, 3}, {0, 1, 1}},
                                                     {{1, 16, 1, 16, 16}, {16, 16, 3, 3, 3}, {1, 1, 1}}}) {
    SCOPED_TRACE(c.data[2]);
    operand data = make_operand(c.data, false, 30);
    operand filter = make_operand(c.filter, true, 31);
    const auto op =
        ops::make_convolution_op(data.port(), filter.port(), {1, 1, 1}, c.pads, c.pads, {1, 1, 1});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
}

// A convolution of a constant filter, of no dilation: its data and filter shapes, strides and
// padding at each end.
struct window_case {
  core::static_shape data, filter;
  ops::stride_list strides;
  ops::padding_list begin, end;
};

// Each case's plan against the host evaluation, on one thread and on eight.
void expect_cases_match_host_evaluation(const std::vector<window_case>& cases) {
  for (const int threads : {1, 8}) {
    const scoped_thread_count count(threads);
    for (const window_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.filter[1] << " to " << c.filter[0] << " by " << c.filter[2]
                                        << " of stride " << c.strides[0] << " on " << threads << " threads");
      operand data = make_operand(c.data, false, 32);
      operand filter = make_operand(c.filter, true, 33);
      const ops::stride_list dilations(c.strides.size(), 1);
      const auto op =
          ops::make_convolution_op(data.port(), filter.port(), c.strides, c.begin, c.end, dilations);
      expect_plan_matches_host_evaluation(op, {&data, &filter});
    }
  }
}

// Videos through windows over frames alone: of 3 and 7 frames, of steps 1 and 2, padded at one end
// only, from channels short of a whole block (the kernel of frame taps); of one frame a window and
// one pixel over the frames (the 1x1 kernel over the frames' rows).
TEST(DnnlConvKernels, VideosThroughWindowsOverFramesAlone) {
  expect_cases_match_host_evaluation(
      {{{1, 32, 6, 7, 9}, {48, 32, 3, 1, 1}, {1, 1, 1}, {1, 0, 0}, {1, 0, 0}},
       {{2, 20, 9, 4, 5}, {32, 20, 7, 1, 1}, {2, 1, 1}, {3, 0, 0}, {3, 0, 0}},
       {{1, 16, 5, 6, 6}, {16, 16, 3, 1, 1}, {1, 1, 1}, {2, 0, 0}, {0, 0, 0}},
       {{1, 64, 4, 7, 7}, {32, 64, 1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}}});
}

// 3x3 windows the direct kernel takes in bands of rows: of stride 1 without padding over few
// channel pairs (where Winograd leaves them), of stride 2 into more than 14x14 pixels, padded at
// the start alone or on both ends.
TEST(DnnlConvKernels, ThreeByThreeInBandsOfRows) {
  expect_cases_match_host_evaluation({{{1, 32, 23, 21}, {32, 32, 3, 3}, ones2, zeros2, zeros2},
                                      {{1, 64, 34, 32}, {128, 64, 3, 3}, {2, 2}, {1, 1}, {0, 0}},
                                      {{2, 24, 33, 31}, {64, 24, 3, 3}, {2, 2}, {1, 1}, {1, 1}}});
}

// 1x1 convolutions of channels short of whole blocks of 8 (ShuffleNet v2's 58 and 116): from 58,
// into 58 and 116, two images.
TEST(DnnlConvKernels, OneByOneOfChannelsShortOfWholeBlocks) {
  expect_cases_match_host_evaluation({{{1, 58, 28, 28}, {58, 58, 1, 1}, ones2, zeros2, zeros2},
                                      {{2, 58, 14, 14}, {116, 58, 1, 1}, ones2, zeros2, zeros2}});
}

// ShuffleNet v2's branch of 58 channels: a 1x1 convolution and relu, the depthwise 3x3 one, a 1x1
// into 116 channels, the values between the steps in the blocked layout with a padded last block;
// against the chain in double, on one thread and on eight.
TEST(DnnlConvKernels, ChainOfChannelsShortOfWholeBlocks) {
  constexpr std::uint64_t c = 58, wide = 116, h = 10, w = 9;
  operand data = make_operand({1, c, h, w}, false, 41);
  operand first = make_operand({c, c, 1, 1}, true, 42);
  operand depthwise = make_operand({c, 1, 1, 3, 3}, true, 43);
  operand last = make_operand({wide, c, 1, 1}, true, 44);
  const auto relu = ops::make_rectify_op(
      ops::make_convolution_op(data.port(), first.port(), ones2, zeros2, zeros2, ones2)->output_port(0));
  const auto spread =
      ops::make_grouped_convolution_op(relu->output_port(0), depthwise.port(), ones2, {1, 1}, {1, 1}, ones2);
  const auto out =
      ops::make_convolution_op(spread->output_port(0), last.port(), ones2, zeros2, zeros2, ones2);
  // The chain in double.
  const std::uint64_t plane = h * w;
  std::vector<double> a(c * plane, 0.0), b(c * plane, 0.0), want(wide * plane, 0.0);
  for (std::uint64_t o = 0; o < c; ++o)
    for (std::uint64_t p = 0; p < plane; ++p) {
      double sum = 0.0;
      for (std::uint64_t i = 0; i < c; ++i) sum += double{first.data[o * c + i]} * data.data[i * plane + p];
      a[o * plane + p] = std::max(sum, 0.0);
    }
  for (std::uint64_t o = 0; o < c; ++o)
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        double sum = 0.0;
        for (std::uint64_t ky = 0; ky < 3; ++ky)
          for (std::uint64_t kx = 0; kx < 3; ++kx) {
            if (y + ky < 1 || y + ky > h || x + kx < 1 || x + kx > w) continue;
            sum +=
                double{depthwise.data[o * 9 + ky * 3 + kx]} * a[o * plane + (y + ky - 1) * w + (x + kx - 1)];
          }
        b[o * plane + y * w + x] = sum;
      }
  for (std::uint64_t o = 0; o < wide; ++o)
    for (std::uint64_t p = 0; p < plane; ++p)
      for (std::uint64_t i = 0; i < c; ++i)
        want[o * plane + p] += double{last.data[o * c + i]} * b[i * plane + p];
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(out->output_port(0))}, {data.input}, "chain");
  for (const int threads : {1, 8}) {
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(model);
    plan_workspace workspace(*plan);
    std::vector<float> x = data.data, ours(wide * plane, -7.0f);
    tensor_list outputs{
        core::tensor_handle_wrap_memory(core::element_type_f32, {1, wide, h, w}, ours.data())};
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, {1, c, h, w}, x.data())},
              outputs);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      if (!(std::fabs(ours[i] - want[i]) <= 1e-4 * (1.0 + std::fabs(want[i]))) && ++bad <= 5)
        ADD_FAILURE() << "element " << i << " on " << threads << " threads: " << ours[i] << ", want "
                      << want[i];
    EXPECT_EQ(bad, 0u);
  }
}

TEST(DnnlConvKernels, DepthwiseSameLowerWithSteps) {
  operand data = make_operand({1, 64, 17, 18}, false, 7);
  operand filter = make_operand({64, 1, 1, 5, 5}, true, 8);
  const auto op = ops::make_grouped_convolution_op(data.port(), filter.port(), {2, 2}, zeros2, zeros2, ones2,
                                                   ops::padding_mode::same_lower);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

// The 3x3 window of step 1 and padding 1 that the depthwise kernel computes on the plain layout:
// a batch of two, a width whose columns do not fill whole vectors, and a single row.
TEST(DnnlConvKernels, Depthwise3x3OnThePlainLayout) {
  operand data = make_operand({2, 24, 13, 21}, false, 11);
  operand filter = make_operand({24, 1, 1, 3, 3}, true, 12);
  const auto op = ops::make_grouped_convolution_op(data.port(), filter.port(), ones2, {1, 1}, {1, 1}, ones2);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

TEST(DnnlConvKernels, Depthwise3x3OfOneRowAndTheNarrowestWidth) {
  operand data = make_operand({1, 8, 1, 10}, false, 13);
  operand filter = make_operand({8, 1, 1, 3, 3}, true, 14);
  const auto op = ops::make_grouped_convolution_op(data.port(), filter.port(), ones2, {1, 1}, {1, 1}, ones2);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

// Groups of 8 and 16 channels of stride 2 (the kernel of whole blocks), padded 1 at the start and
// 0 or 1 at the end, as exporters write them.
TEST(DnnlConvKernels, GroupedOfWholeBlocksStrideTwoEitherEndPadding) {
  for (const std::int64_t end : {0, 1}) {
    for (const std::uint64_t group : {8u, 16u}) {
      SCOPED_TRACE(::testing::Message() << "groups of " << group << ", end padding " << end);
      operand data = make_operand({1, 48, 14, 16}, false, 15);
      operand filter = make_operand({48 / group, group, group, 3, 3}, true, 16);
      const auto op =
          ops::make_grouped_convolution_op(data.port(), filter.port(), {2, 2}, {1, 1}, {end, end}, ones2);
      expect_plan_matches_host_evaluation(op, {&data, &filter});
    }
  }
}

TEST(DnnlConvKernels, GroupedWithSeveralChannelsPerGroupAndDilation) {
  operand data = make_operand({2, 32, 15, 15}, false, 9);
  operand filter = make_operand({4, 16, 8, 3, 3}, true, 10);
  const auto op = ops::make_grouped_convolution_op(data.port(), filter.port(), ones2, {1, 1}, {1, 1}, {2, 2});
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

// Dilated windows whose outer taps read only padding: a dilation past the whole image leaves the
// middle tap (a 1x1 convolution, on the 1x1 kernel on several threads), of a plain and of a grouped
// filter; a dilation past one axis leaves one row of taps. And a dilated 3x3 window padded by its
// dilation, which the Winograd kernel takes over the dilation's phases, or the direct kernel where
// the phases are not alike (sides not multiples of the dilation), on one thread and on eight.
TEST(DnnlConvKernels, DilatedWindowsOfTapsThatReadOnlyPadding) {
  {
    const scoped_thread_count one(1);
    operand data = make_operand({1, 32, 16, 24}, false, 27);
    operand filter = make_operand({48, 32, 3, 3}, true, 28);
    const auto op = ops::make_convolution_op(data.port(), filter.port(), ones2, {2, 2}, {2, 2}, {2, 2});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
  for (const int threads : {1, 8}) {
    const scoped_thread_count count(threads);
    operand data = make_operand({1, 32, 15, 13}, false, 31);
    operand filter = make_operand({32, 32, 3, 3}, true, 32);
    const auto op = ops::make_convolution_op(data.port(), filter.port(), ones2, {2, 2}, {2, 2}, {2, 2});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
  {
    // A dilation of 12 over 14x14, of which most outputs read only the middle tap.
    const scoped_thread_count three(3);
    operand data = make_operand({1, 24, 14, 14}, false, 29);
    operand filter = make_operand({32, 24, 3, 3}, true, 30);
    const auto op = ops::make_convolution_op(data.port(), filter.port(), ones2, {12, 12}, {12, 12}, {12, 12});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
  const scoped_thread_count eight(8);
  {
    operand data = make_operand({1, 64, 7, 9}, false, 21);
    operand filter = make_operand({32, 64, 3, 3}, true, 22);
    const auto op = ops::make_convolution_op(data.port(), filter.port(), ones2, {8, 10}, {8, 10}, {8, 10});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
  {
    operand data = make_operand({2, 16, 3, 12}, false, 23);
    operand filter = make_operand({24, 16, 3, 3}, true, 24);
    const auto op = ops::make_convolution_op(data.port(), filter.port(), {1, 2}, {4, 2}, {4, 2}, {4, 2});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
  {
    operand data = make_operand({1, 32, 4, 4}, false, 25);
    operand filter = make_operand({4, 8, 8, 3, 3}, true, 26);
    const auto op =
        ops::make_grouped_convolution_op(data.port(), filter.port(), ones2, {6, 6}, {6, 6}, {6, 6});
    expect_plan_matches_host_evaluation(op, {&data, &filter});
  }
}

// Windows of one row or one column of taps padded by half of them (Inception v3's 1x7 and 7x1),
// over more than 8x8 pixels (the direct kernel's form) and over fewer, of fewer blocks of 16 output
// channels than threads, and a 5x5 window (the direct kernel's), on one thread and on eight.
TEST(DnnlConvKernels, RowsAndColumnsOfTapsOnOneThreadAndOnEight) {
  struct window_case {
    core::static_shape data, filter;
    ops::padding_list pads;
  };
  const window_case cases[] = {
      {{1, 64, 12, 11}, {48, 64, 1, 7}, {0, 3}},
      {{2, 64, 10, 9}, {32, 64, 7, 1}, {3, 0}},
      {{1, 64, 5, 5}, {144, 64, 1, 3}, {0, 1}},
      {{1, 48, 13, 12}, {64, 48, 5, 5}, {2, 2}},
  };
  for (const int threads : {1, 8}) {
    const scoped_thread_count count(threads);
    for (const window_case& c : cases) {
      operand data = make_operand(c.data, false, 33);
      operand filter = make_operand(c.filter, true, 34);
      const auto op = ops::make_convolution_op(data.port(), filter.port(), ones2, c.pads, c.pads, ones2);
      expect_plan_matches_host_evaluation(op, {&data, &filter});
    }
  }
}

TEST(DnnlConvKernels, TransposedWithStepAndPads) {
  operand data = make_operand({1, 48, 9, 10}, false, 11);
  operand filter = make_operand({48, 40, 3, 3}, true, 12);
  const auto op = ops::make_transposed_convolution_op(data.port(), filter.port(), {2, 2}, {1, 1}, {1, 1},
                                                      ones2, ops::padding_mode::explicit_pads, zeros2);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

TEST(DnnlConvKernels, TransposedWithDilationAndAFilterThatIsAnInput) {
  operand data = make_operand({2, 12, 7, 6}, false, 13);
  operand filter = make_operand({12, 20, 3, 2}, false, 14);
  const auto op = ops::make_transposed_convolution_op(data.port(), filter.port(), {3, 1}, {0, 1}, {2, 0},
                                                      {2, 2}, ops::padding_mode::explicit_pads, zeros2);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

TEST(DnnlConvKernels, TransposedToARequestedOutputSize) {
  operand data = make_operand({1, 16, 8, 8}, false, 15);
  operand filter = make_operand({16, 8, 3, 3}, true, 16);
  const auto sizes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                            std::vector<std::int64_t>{16, 16});
  const auto op =
      ops::make_transposed_convolution_op(data.port(), filter.port(), sizes->output_port(0), {2, 2}, zeros2,
                                          zeros2, ones2, ops::padding_mode::same_upper, zeros2);
  // The sizes constant is part of the model but not an operand of the comparison's inputs list:
  // the host evaluation reads it as input 2.
  graph::parameter_list parameters{data.input};
  const auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                parameters, "case");
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  const core::static_shape out_shape = op->output_static_shape(0);
  ASSERT_EQ(out_shape, (core::static_shape{1, 8, 16, 16}));
  std::vector<float> ours(count_of(out_shape)), reference(count_of(out_shape));
  const core::tensor_handle d =
      core::tensor_handle_wrap_memory(core::element_type_f32, data.shape, data.data.data());
  const core::tensor_handle f =
      core::tensor_handle_wrap_memory(core::element_type_f32, filter.shape, filter.data.data());
  tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, ours.data())};
  plan->run(workspace, {d}, outputs);
  tensor_list host_outputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, reference.data())};
  make_host_evaluation_kernel(*op)->run(host_outputs, {d, f, sizes->as_tensor()}, kernel_context{});
  for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], reference[i], 1e-4f) << "element " << i;
}

TEST(DnnlConvKernels, GroupedTransposedWithStep) {
  operand data = make_operand({1, 32, 6, 7}, false, 17);
  operand filter = make_operand({4, 8, 6, 4, 4}, true, 18);
  const auto op = ops::make_grouped_transposed_convolution_op(
      data.port(), filter.port(), {2, 2}, {1, 1}, {1, 1}, ones2, ops::padding_mode::explicit_pads, zeros2);
  expect_plan_matches_host_evaluation(op, {&data, &filter});
}

TEST(DnnlMatmulKernel, BroadcastBatchesBothWays) {
  operand a = make_operand({3, 1, 40, 70}, false, 19);
  operand b = make_operand({5, 70, 30}, false, 20);
  const auto op = ops::make_matrix_multiply_op(a.port(), b.port());
  expect_plan_matches_host_evaluation(op, {&a, &b});
}

TEST(DnnlMatmulKernel, BothTransposedWithAConstantSecondOperand) {
  operand a = make_operand({2, 128, 64}, false, 21);
  operand b = make_operand({96, 128}, true, 22);
  const auto op = ops::make_matrix_multiply_op(a.port(), b.port(), true, true);
  expect_plan_matches_host_evaluation(op, {&a, &b});
}

TEST(DnnlMatmulKernel, StackOfMatricesTimesOneMatrix) {
  // Token vectors of a sequence times a weight matrix, with and without its transpose flag, and
  // a stack of one-row matrices (the stacked rows are one product).
  operand a = make_operand({3, 2, 5, 24}, false, 27);
  operand b = make_operand({24, 16}, true, 28);
  expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(a.port(), b.port()), {&a, &b});
  operand t = make_operand({16, 24}, true, 29);
  expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(a.port(), t.port(), false, true),
                                      {&a, &t});
  operand rows = make_operand({7, 1, 24}, false, 30);
  expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(rows.port(), b.port()), {&rows, &b});
}

TEST(DnnlMatmulKernel, LargeSquareAndAVectorOperand) {
  operand a = make_operand({256, 300}, false, 23);
  operand b = make_operand({300, 200}, true, 24);
  expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(a.port(), b.port()), {&a, &b});
  operand v = make_operand({300}, false, 25);
  operand m = make_operand({4, 300, 33}, false, 26);
  expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(v.port(), m.port()), {&v, &m});
}

// Rows times a constant matrix run as a pointwise convolution on one thread, and on several from
// 32 rows on: columns and depths that fill no block of eight, the matrix transposed, a stack of
// token rows, and a single row on one thread.
TEST(DnnlMatmulKernel, RowsTimesAConstantMatrixAsAPointwiseConvolution) {
  for (const int threads : {1, 3}) {
    const scoped_thread_count count(threads);
    operand a = make_operand({40, 21}, false, 31);
    operand b = make_operand({21, 19}, true, 32);
    expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(a.port(), b.port()), {&a, &b});
    operand t = make_operand({19, 21}, true, 33);
    expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(a.port(), t.port(), false, true),
                                        {&a, &t});
    operand stack = make_operand({2, 20, 24}, false, 34);
    operand w = make_operand({24, 40}, true, 35);
    expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(stack.port(), w.port()), {&stack, &w});
  }
  const scoped_thread_count one(1);
  operand row = make_operand({1, 37}, false, 36);
  operand m = make_operand({37, 21}, true, 37);
  expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(row.port(), m.port()), {&row, &m});
}

// Rows times a constant matrix on several threads from 32 rows to 224 run on the 1x1 convolution
// kernel in the rows' own layout (a matrix of a megabyte and more over up to 16 rows a thread):
// by column blocks (with a last block of 8 columns), by runs of a deep first operand's columns (by
// a last block of 8 columns, and by two whole blocks),
// the matrix transposed, a stack of token rows, and a matrix of a megabyte.
TEST(DnnlMatmulKernel, RowsTimesAConstantMatrixOnTheOneByOneKernel) {
  for (const int threads : {3, 8}) {
    inferium::testing::run_as_on_threads(threads, [&] {
      ASSERT_TRUE(dnnl_conv::rows_product_fits(40, 24, 40));
      EXPECT_FALSE(dnnl_conv::rows_product_fits(31, 24, 40));
      EXPECT_FALSE(dnnl_conv::rows_product_fits(225, 24, 40));
      EXPECT_FALSE(dnnl_conv::rows_product_fits(40, 20, 40));
      EXPECT_EQ(dnnl_conv::rows_product_fits(16 * threads, 768, 3072), 16 * threads >= 32);
      EXPECT_FALSE(dnnl_conv::rows_product_fits(16 * threads + 1, 768, 3072));
      operand tokens = make_operand({64, 512}, false, 47);
      operand large = make_operand({512, 512}, true, 48);
      expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(tokens.port(), large.port()),
                                          {&tokens, &large});
      operand a = make_operand({40, 24}, false, 41);
      operand b = make_operand({24, 40}, true, 42);
      expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(a.port(), b.port()), {&a, &b});
      operand deep = make_operand({61, 272}, false, 43);
      operand t = make_operand({24, 272}, true, 44);
      expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(deep.port(), t.port(), false, true),
                                          {&deep, &t});
      operand deeper = make_operand({63, 272}, false, 50);  // a last group of 3 rows by two whole blocks
      operand both = make_operand({32, 272}, true, 49);
      expect_plan_matches_host_evaluation(
          ops::make_matrix_multiply_op(deeper.port(), both.port(), false, true), {&deeper, &both});
      operand stack = make_operand({1, 197, 64}, false, 45);
      operand w = make_operand({64, 96}, true, 46);
      expect_plan_matches_host_evaluation(ops::make_matrix_multiply_op(stack.port(), w.port()), {&stack, &w});
    });
  }
}

// Summations of two inputs that are one matrix product over shared leading axes (attention's two,
// an input taken transposed, labels in either case) and ones that are not (the output transposed, a
// label kept from one input only, three labels summed over none): all agree with the summation's
// host evaluation.
TEST(DnnlSummationKernel, MatrixProductsAndOtherEquations) {
  struct summation_case {
    const char* equation;
    core::static_shape a, b;
  };
  const summation_case cases[] = {
      {"bhid,bhjd->bhij", {2, 3, 7, 5}, {2, 3, 6, 5}},
      {"bhij,bhjd->bhid", {2, 3, 7, 6}, {2, 3, 6, 5}},
      {"BGHID,BGHJD->BGHIJ", {1, 2, 3, 4, 8}, {1, 2, 3, 5, 8}},
      {"ji,jk->ik", {6, 4}, {6, 9}},
      {"ij,kj", {4, 6}, {9, 6}},
      {"ij,jk->ki", {4, 6}, {6, 9}},
      {"bij,bjk->bi", {2, 4, 6}, {2, 6, 9}},
      {"ij,kl->ijkl", {2, 3}, {4, 5}},
  };
  for (const summation_case& c : cases) {
    SCOPED_TRACE(c.equation);
    operand a = make_operand(c.a, false, 51);
    operand b = make_operand(c.b, false, 52);
    expect_plan_matches_host_evaluation(ops::make_einstein_summation_op({a.port(), b.port()}, c.equation),
                                        {&a, &b});
  }
}

}  // namespace
}  // namespace inferium::compute
