// The second device plugin end to end on the host GPU device of the Level Zero runtime: compile a
// small model, run a request and compare with host evaluation; export and import; contexts,
// queries and property setting.

#include "inferium/gfx/second_device_plugin.hpp"

#include <gtest/gtest.h>
#include <oneapi/dnnl/dnnl_types.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/gfx/gfx_options.hpp"
#include "inferium/gfx/second_compiled_model.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "tests/support/blob_trailer.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/scoped_env_variable.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;

// Builds (x + [0.5, -1, 2]) * 3 over a [2,3] input. The bias is repeated for both rows and the
// scale for all six values, so 1 to 6 gives 4.5, 3, 15, 13.5, 12, 24. Later tests look up the
// names x, x_tensor, scaled and scaled_bias, so a rename has to be made there too. The four
// constant floats take 16 bytes, which the batch limit tests count on.
std::shared_ptr<graph::model> scaled_bias_model() {
  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
  input->set_given_name("x");
  input->output_port(0).set_names({"x_tensor"});
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{3},
                                                     std::vector<float>{0.5f, -1.0f, 2.0f});
  auto scale = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{3.0f});
  auto add = ops::make_element_wise_add_op(input->default_output_port(), bias->default_output_port());
  auto mul = ops::make_multiply_op(add->default_output_port(), scale->default_output_port());
  mul->set_given_name("scaled");
  auto result = graph::make_result_node(mul->default_output_port());
  auto m = graph::model::construct_results_parameters({result}, {input}, "scaled_bias");
  m->validate();
  return m;
}

// An exported blob's checksum trailer by hand: "IFCK", then h = 1171117 updated as h = h * 129 + b
// for each byte, wrapping at 32 bits (little-endian).
using testing::with_blob_trailer;

// Takes the values by copy because the wrapped tensor points into them: the copy lives until the
// function returns, and by then the results are in a vector of their own. The evaluation fills the
// one empty slot of the output list.
std::vector<float> host_outputs(graph::model& m, std::vector<float> values) {
  graph::tensor_list inputs = {core::tensor_handle_wrap_memory(f32, {2, 3}, values.data())};
  graph::tensor_list outputs(1);
  core::property_map context;
  graph::model_evaluate(m, outputs, inputs, context);
  const float* out = core::tensor_handle_data_as<float>(outputs[0], f32);
  return std::vector<float>(out, out + 6);
}

// Makes a new request for each call, so runs do not share input or output tensors. The values are
// a by-value parameter and so outlive the run that reads them through the wrapped tensor. The
// output is copied out because its data pointer must not be used once the local tensor and request
// are gone. The input shape is fixed at [2,3], while the output length is taken from the tensor.
std::vector<float> device_outputs(dispatcher::compiled_model_base& compiled, std::vector<float> values) {
  auto request = compiled.create_request();
  request->set_tensor(compiled.inputs()[0], core::tensor_handle_wrap_memory(f32, {2, 3}, values.data()));
  request->run();
  EXPECT_TRUE(request->wait_for(10000));
  const core::tensor_handle out = request->get_tensor(compiled.outputs()[0]);
  const float* data = core::tensor_handle_data_as<float>(out, f32);
  return std::vector<float>(data, data + core::tensor_handle_element_count(out));
}

// A 3x3 convolution of 16 channels over 8x8 (padding 1) whose filter fills several pages, so that
// its kernel packs it and, read from a mapped file, the map's pages of it are given back.
constexpr int conv_channels = 16;
// With 16 channels the filter has 16 * 16 * 9 = 2304 floats, 9216 bytes, a little over two pages
// of 4 KiB.
constexpr int conv_side = 8;

// The remainder is cast to int before 50 is taken away, as an unsigned subtraction would wrap. The
// results run from -50/64 to 50/64 and are exact in float; i = 3 gives 111 % 101 = 10, so -40/64 =
// -0.625.
float conv_filter_value(std::size_t i) {
  return static_cast<float>(static_cast<int>(i * 37 % 101) - 50) / 64.0f;
}
// Multiples of 1/8 from -14/8 to 14/8. A product with a filter value is a multiple of 1/512, so
// the sums of the plain definition stay exact in float and differences come from how a kernel
// transforms its filter.
float conv_input_value(std::size_t i) {
  return static_cast<float>(static_cast<int>(i * 13 % 29) - 14) / 8.0f;
}

// The filter is filled in row-major order of output channel, input channel, row and column, the
// order that convolution_reference indexes. Stride, padding and dilation are all 1, so the side is
// kept: 8 + 2 - 3 + 1 = 8. Other tests pass 80 channels by 56 and 512 channels by 8 to reach other
// paths through the import.
std::shared_ptr<graph::model> convolution_model(std::uint64_t channels = conv_channels,
                                                std::uint64_t side = conv_side) {
  auto input = graph::make_graph_input_node(
      f32,
      core::partial_shape_from_lengths({1, static_cast<std::int64_t>(channels),
                                        static_cast<std::int64_t>(side), static_cast<std::int64_t>(side)}));
  input->set_given_name("x");
  std::vector<float> filter(channels * channels * 9);
  for (std::size_t i = 0; i < filter.size(); ++i) filter[i] = conv_filter_value(i);
  auto weights =
      std::make_shared<graph::constant_node>(f32, core::static_shape{channels, channels, 3, 3}, filter);
  auto conv = ops::make_convolution_op(input->default_output_port(), weights->default_output_port(), {1, 1},
                                       {1, 1}, {1, 1}, {1, 1});
  conv->set_given_name("conv");
  auto result = graph::make_result_node(conv->default_output_port());
  auto m = graph::model::construct_results_parameters({result}, {input}, "conv");
  m->validate();
  return m;
}

// The convolution by its definition, in double.
std::vector<double> convolution_reference(const std::vector<float>& x) {
  // Works for the default 16 channels and side of 8 alone, since the sizes come from the constants
  // and not from the input. The input must hold 16 * 8 * 8 = 1024 floats.
  std::vector<double> out(conv_channels * conv_side * conv_side, 0.0);
  for (int o = 0; o < conv_channels; ++o)
    for (int r = 0; r < conv_side; ++r)
      for (int c = 0; c < conv_side; ++c) {
        double sum = 0.0;
        for (int i = 0; i < conv_channels; ++i)
          for (int dr = 0; dr < 3; ++dr)
            for (int dc = 0; dc < 3; ++dc) {
              // The -1 is the padding: it centres the 3x3 window on the output cell.
              const int rr = r + dr - 1;
              const int cc = c + dc - 1;
              // Cells outside the input count as zero, so they are left out of the sum. At r = 0,
              // dr = 0 gives rr = -1 and is skipped.
              if (rr < 0 || cc < 0 || rr >= conv_side || cc >= conv_side) continue;
              // The filter index follows the fill order of convolution_model: o = 1, i = 2, dr =
              // 1, dc = 0 gives ((16 + 2) * 3 + 1) * 3 = 165.
              sum += static_cast<double>(conv_filter_value(((o * conv_channels + i) * 3 + dr) * 3 + dc)) *
                     x[(i * conv_side + rr) * conv_side + cc];
            }
        out[(o * conv_side + r) * conv_side + c] = sum;
      }
  return out;
}

// Counterpart of device_outputs for the four-dimensional input. The values must hold channels *
// side * side floats, because the wrapped tensor takes its extent from the shape given here and
// not from the vector.
std::vector<float> convolution_outputs(dispatcher::compiled_model_base& compiled, std::vector<float> values,
                                       std::uint64_t channels = conv_channels,
                                       std::uint64_t side = conv_side) {
  auto request = compiled.create_request();
  request->set_tensor(compiled.inputs()[0],
                      core::tensor_handle_wrap_memory(f32, {1, channels, side, side}, values.data()));
  request->run();
  EXPECT_TRUE(request->wait_for(10000));
  const core::tensor_handle out = request->get_tensor(compiled.outputs()[0]);
  const float* data = core::tensor_handle_data_as<float>(out, f32);
  return std::vector<float>(data, data + core::tensor_handle_element_count(out));
}

std::string error_text(const std::function<void()>& call) { return inferium::testing::error_of(call); }

// GoogleTest builds a new fixture for each test, and SetUp asks for the plugin anew. The skip in
// SetUp keeps the test body from running, so the bodies can rely on at least one GPU device being
// there.
class SecondPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = second_device_plugin_make_shared();
    if (plugin->devices().empty()) GTEST_SKIP() << "the Level Zero runtime reports no GPU device";
  }
  std::shared_ptr<second_device_plugin> plugin;
};

TEST_F(SecondPlugin, CompiledModelRunsOnTheHostGpuLikeHostEvaluation) {
  auto m = scaled_bias_model();
  auto compiled = plugin->compile_model(m, {});
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  const std::vector<float> expected = host_outputs(*m, values);
  // Exact equality holds because inputs, bias and scale are multiples of 0.5, so the sums and
  // products have no rounding in float.
  EXPECT_EQ(device_outputs(*compiled, values), expected);
  // A second run with other numbers reuses the request's program.
  EXPECT_EQ(device_outputs(*compiled, {-1, 0, 1, 7, 8, 9}), host_outputs(*m, {-1, 0, 1, 7, 8, 9}));
  // The plugin hands out a base pointer, and the cast to the concrete type is unchecked. It has to
  // change if compile_model ever returns another class.
  auto own = std::static_pointer_cast<second_compiled_model>(compiled);
  EXPECT_EQ(own->context()->device_name(), "GFX.0");
  EXPECT_FALSE(own->loaded_from_blob());
  EXPECT_EQ(core::any_as_string(own->get_property("NETWORK_NAME")), "scaled_bias");
}

// The scale is computed from two constants: the device preparation folds it into one constant,
// so the program runs only the operations that read the input.
TEST_F(SecondPlugin, ConstantSubexpressionsBecomeProgramData) {
  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
  auto two = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{2.0f});
  auto half = std::make_shared<graph::constant_node>(f32, core::static_shape{3},
                                                     std::vector<float>{0.5f, 1.5f, -4.0f});
  auto scale = ops::make_multiply_op(two->default_output_port(), half->default_output_port());
  scale->set_given_name("scale");
  auto mul = ops::make_multiply_op(input->default_output_port(), scale->default_output_port());
  mul->set_given_name("scaled");
  auto m = graph::model::construct_results_parameters({graph::make_result_node(mul->default_output_port())},
                                                      {input}, "folded_scale");
  m->validate();
  auto compiled = std::static_pointer_cast<second_compiled_model>(plugin->compile_model(m, {}));
  std::size_t computed = 0;
  std::size_t data = 0;
  // Sorts the primitives of the compiled program by type. Inputs and outputs are left out of the
  // count, so computed holds the operations that do work. Without folding there would be two
  // multiplies and two data primitives, where one of each is expected.
  for (const auto& [id, primitive] : compiled->graph(0)->program()->topology().primitives) {
    const std::string type = primitive->type_text();
    if (type == "data") ++data;
    if (type != "data" && type != "input_layout" && type != "output") ++computed;
  }
  EXPECT_EQ(computed, 1u);
  EXPECT_EQ(data, 1u);
  // x * (2 * [0.5, 1.5, -4]) worked by hand.
  EXPECT_EQ(device_outputs(*compiled, {1, 2, 3, 4, 5, 6}), (std::vector<float>{1, 6, -24, 4, 15, -48}));
  // Six nodes are the input, two constants, two multiplies and the result. A folding done on the
  // caller's graph would lower this number.
  EXPECT_EQ(m->ordered_nodes().size(), 6u) << "the caller's model is left as it was";
  // The folded operation is still reported as one the device runs.
  const dispatcher::query_result answer = plugin->query_model(m, {});
  EXPECT_EQ(answer.count("scale"), 1u);
  EXPECT_EQ(answer.count("scaled"), 1u);
}

TEST_F(SecondPlugin, DynamicBatchModelRunsForEveryGivenBatch) {
  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[?,3]"));
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{3}, std::vector<float>{1, 2, 3});
  auto add = ops::make_element_wise_add_op(input->default_output_port(), bias->default_output_port());
  auto m = graph::model::construct_results_parameters({graph::make_result_node(add->default_output_port())},
                                                      {input});
  m->validate();
  auto compiled = plugin->compile_model(m, {});
  // One compiled model serves both batch sizes, so the output shape has to follow the input given
  // to the request. The literals are unsigned and widen to size_t without a sign conversion.
  for (std::size_t batch : {1u, 4u}) {
    std::vector<float> values(batch * 3);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f;
    auto request = compiled->create_request();
    request->set_tensor(compiled->inputs()[0],
                        core::tensor_handle_wrap_memory(f32, {batch, 3}, values.data()));
    request->run();
    ASSERT_TRUE(request->wait_for(10000));
    const core::tensor_handle out = request->get_tensor(compiled->outputs()[0]);
    ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{batch, 3}));
    const float* data = core::tensor_handle_data_as<float>(out, f32);
    // The bias repeats along each row, so element i gains i % 3 + 1: at i = 4 the input 2.0 gains
    // 2 and gives 4.0.
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(data[i], values[i] + static_cast<float>(i % 3 + 1)) << i;
  }
}

TEST_F(SecondPlugin, ExportThenImportGivesTheSamePortsAndResults) {
  auto m = scaled_bias_model();
  auto compiled = plugin->compile_model(m, {});
  std::stringstream blob;
  compiled->export_model(blob);
  // The import reads from the same stream that the export has just written, starting at its first
  // byte, as nothing was read from it before. The cache property marks the blob as coming from the
  // cache.
  auto imported =
      plugin->import_model(blob, {{dispatcher::loaded_from_cache_key, core::make_any_value(true)}});
  ASSERT_NE(imported, nullptr);
  auto own = std::static_pointer_cast<second_compiled_model>(imported);
  EXPECT_TRUE(own->loaded_from_blob());
  // The compiled name is empty after an import, while the names of the ports and their tensors
  // survive, as the checks below show. Code that finds ports by name therefore works on an
  // imported model.
  EXPECT_EQ(own->compiled_name(), "");
  ASSERT_EQ(imported->inputs().size(), 1u);
  EXPECT_EQ(imported->inputs()[0].node()->given_name(), "x");
  EXPECT_EQ(imported->inputs()[0].names().count("x_tensor"), 1u);
  EXPECT_EQ(imported->outputs()[0].element_type(), f32);
  const std::vector<float> values = {6, 5, 4, 3, 2, 1};
  EXPECT_EQ(device_outputs(*imported, values), host_outputs(*m, values));
}

TEST_F(SecondPlugin, ABlobOfAnotherModeOrWithChangedModeBytesIsRefused) {
  auto compiled = plugin->compile_model(scaled_bias_model(), {});
  std::stringstream exported;
  compiled->export_model(exported);
  std::string bytes = exported.str();
  // Takes off the eight bytes of the trailer, the four letters and the 32-bit checksum, so that a
  // new trailer can be put after a changed payload.
  bytes.resize(bytes.size() - 8);
  // The configuration writes and reads whole blobs, mode 1. Mode 0 refers to a weights file; the
  // others are no mode at all. The checksum is made valid, so that the mode itself is refused.
  const std::int32_t modes[] = {0, 2, -1, 0x101, 0x01000001};
  // Both 0x101 and 0x01000001 have 1 as their lowest byte, so they are told apart from mode 1 only
  // if all four bytes are compared.
  for (const std::int32_t mode : modes) {
    SCOPED_TRACE(mode);
    std::string changed = bytes;
    // The mode is the first four bytes of the blob, so the copy overwrites it and leaves the rest
    // of the payload as exported.
    std::memcpy(changed.data(), &mode, sizeof mode);
    std::stringstream blob(with_blob_trailer(changed));
    dispatcher::compiled_model_ptr model;
    const std::string message = error_text([&] { model = plugin->import_model(blob, {}); });
    // The import is to throw before it assigns, so the pointer keeps its null value.
    EXPECT_EQ(model, nullptr);
    EXPECT_NE(message.find("blob mode"), std::string::npos) << message;
  }
  // The counter-check: the same payload with its own mode and a trailer made the same way does
  // import, so the refusals above are due to the mode and not to the rebuilt trailer.
  std::stringstream unchanged(with_blob_trailer(bytes));
  EXPECT_NE(plugin->import_model(unchanged, {}), nullptr);
}

TEST_F(SecondPlugin, ACorruptCountWithAValidChecksumEndsInTheShortReadCheck) {
  auto compiled = plugin->compile_model(scaled_bias_model(), {});
  std::stringstream blob;
  compiled->export_model(blob);
  std::string text = blob.str();
  text.resize(text.size() - 8);
  // Input count set to a huge number: the import stops at the end of the stream.
  const std::uint64_t huge = 1ull << 60;
  // The count follows the four-byte mode, hence the offset of 4, and takes eight bytes. Nothing of
  // that size may be reserved ahead of reading: the expected error is the check on a short read,
  // not a failed allocation.
  std::memcpy(text.data() + 4, &huge, sizeof huge);
  std::stringstream corrupt(with_blob_trailer(text));
  EXPECT_THROW(plugin->import_model(corrupt, {}), core::check_failure_error);
}

TEST_F(SecondPlugin, TheExportEndsInItsChecksumAndEveryOneBitChangeIsRefused) {
  auto compiled = plugin->compile_model(scaled_bias_model(), {});
  std::stringstream blob;
  compiled->export_model(blob);
  const std::string bytes = blob.str();
  ASSERT_GT(bytes.size(), 8u);
  // Building the trailer again from the payload gives the exported bytes, which ties the checksum
  // worked out in the test support code to the one that the export writes. The other tests that
  // alter blobs depend on this match.
  EXPECT_EQ(bytes, with_blob_trailer(bytes.substr(0, bytes.size() - 8)));
  // The helper counts the changed blobs that still import, so zero means that each change it tried
  // was refused.
  EXPECT_EQ(testing::imports_after_one_bit_changes(
                bytes, [&](std::stringstream& stream) { plugin->import_model(stream, {}); }),
            0u);
  // A payload without a trailer is refused as well, even though each of its bytes is as exported.
  std::stringstream untrailed(bytes.substr(0, bytes.size() - 8));
  EXPECT_THROW(plugin->import_model(untrailed, {}), core::general_error);
  std::stringstream unchanged(bytes);
  auto model = plugin->import_model(unchanged, {});
  ASSERT_NE(model, nullptr);
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(device_outputs(*model, values), host_outputs(*scaled_bias_model(), values));
}

// The throughput goal without a request count recommends a request for each processor (the runs in
// flight share the processors), and with a count of n, n.
TEST_F(SecondPlugin, ThroughputGoalRecommendsARequestForEachProcessorOrTheCount) {
  auto m = scaled_bias_model();
  auto uncounted =
      plugin->compile_model(m, {{"PERFORMANCE_GOAL", core::make_any_value(std::string("HIGH_YIELD"))}});
  EXPECT_EQ(any_as_int32(uncounted->get_property("OPTIMAL_NUMBER_OF_INFER_REQUESTS")),
            compute::hardware_thread_count());
  auto two = plugin->compile_model(m, {{"PERFORMANCE_GOAL", core::make_any_value(std::string("HIGH_YIELD"))},
                                       {"HINT_REQUEST_NUMBER", core::make_any_value(std::string("2"))}});
  // The smaller of the two is expected: on a machine with one processor a count of 2 is cut to 1.
  EXPECT_EQ(any_as_int32(two->get_property("OPTIMAL_NUMBER_OF_INFER_REQUESTS")),
            std::min(2, compute::hardware_thread_count()));
  auto latency = plugin->compile_model(m, {});
  EXPECT_EQ(any_as_int32(latency->get_property("OPTIMAL_NUMBER_OF_INFER_REQUESTS")), 1);
}

TEST_F(SecondPlugin, StreamCountGivesOneGraphPerStreamAndZeroRefusesRequests) {
  auto m = scaled_bias_model();
  auto three = std::static_pointer_cast<second_compiled_model>(
      plugin->compile_model(m, {{options::stream_count, core::make_any_value(std::int32_t{3})}}));
  ASSERT_EQ(three->graphs().size(), 3u);
  EXPECT_EQ(three->graphs()[2]->stream(), 2);
  // The streams share one program. This compares the program pointers, so equal copies made for
  // each stream would not pass.
  EXPECT_EQ(three->graphs()[1]->program(), three->graphs()[0]->program());
  // Three graphs have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(three->graph(3), core::check_failure_error);
  EXPECT_EQ(any_as_int32(three->get_property("OPTIMAL_NUMBER_OF_INFER_REQUESTS")), 3);
  // A stream count of zero is not an error at compile time. The model is built without graphs, and
  // the refusal comes when a request is asked for.
  auto none = std::static_pointer_cast<second_compiled_model>(
      plugin->compile_model(m, {{options::stream_count, core::make_any_value(std::int32_t{0})}}));
  EXPECT_TRUE(none->graphs().empty());
  EXPECT_THROW(none->create_sync_infer_request(), core::check_failure_error);
}

TEST_F(SecondPlugin, UnknownPropertyIsRefusedByName) {
  // The text of the error is checked and not just its type, since a user needs to see which key
  // was refused. ADD_FAILURE covers the case where nothing is thrown, which would otherwise pass
  // unseen.
  try {
    plugin->compile_model(scaled_bias_model(), {{"NO_SUCH_KEY", core::any_value("1")}});
    ADD_FAILURE() << "no error";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_KEY"), std::string::npos) << e.what();
  }
}

// A complete context, but of a class the plugin does not know. The handle made from it is not
// null, so the refusal must come from a check of the implementation's type. The name is a member
// because device_name returns a reference, which needs a string that outlives the call.
class foreign_context final : public dispatcher::device_context_interface {
 public:
  const std::string& device_name() const override { return name_; }

 private:
  std::string name_ = "ACC.0";
};

TEST_F(SecondPlugin, ContextOfAnotherPluginIsRefused) {
  const dispatcher::device_context_handle handle(std::make_shared<foreign_context>(), nullptr);
  EXPECT_THROW(plugin->compile_model_with_context(scaled_bias_model(), {}, handle),
               core::check_failure_error);
  const dispatcher::device_context_handle own = plugin->create_context({});
  // Without parameters the plugin gives its default context, so two calls share one
  // implementation. Parameters that describe a context lead to a new one on each call, as the
  // display context test shows.
  EXPECT_EQ(own.implementation(), plugin->create_context({}).implementation());
  EXPECT_EQ(own->device_name(), "GFX.0");
  EXPECT_NE(plugin->compile_model_with_context(scaled_bias_model(), {}, own), nullptr);
}

TEST_F(SecondPlugin, QueryMapsEveryNodeToTheDefaultContext) {
  auto m = scaled_bias_model();
  const dispatcher::query_result answer = plugin->query_model(m, {});
  EXPECT_EQ(answer.count("scaled"), 1u);
  for (const auto& [name, device] : answer) EXPECT_EQ(device, "GFX.0") << name;
}

TEST_F(SecondPlugin, SetPropertyWhileCompilingStaysConsistent) {
  auto m = scaled_bias_model();
  // The stream count alternates between 1 and 2 (1 + i % 2) while the main thread compiles. Which
  // value a given compile sees depends on timing, so the loop below asks for no more than one
  // graph or more.
  std::thread setter([this] {
    for (int i = 0; i < 50; ++i) {
      plugin->set_property({{std::string(keys::device_id), core::any_value("0")},
                            {options::stream_count, core::make_any_value(std::int32_t{1 + i % 2})}});
    }
  });
  for (int i = 0; i < 10; ++i) {
    auto compiled = std::static_pointer_cast<second_compiled_model>(plugin->compile_model(m, {}));
    EXPECT_GE(compiled->graphs().size(), 1u);
  }
  // The join comes before the id is read, so that no write is still under way, and before the
  // fixture ends, since the thread uses the plugin through this. A thread object destroyed while
  // still joinable would end the process.
  setter.join();
  EXPECT_EQ(plugin->default_device_id(), "0");
}

TEST_F(SecondPlugin, SetPropertyWithAnUnknownDeviceKeepsTheNewDefaultId) {
  // The new default id outlasts the failed call: the missing device gives out_of_range, and yet
  // the id reads "7" afterwards. Making the setting all or nothing would change what the next
  // check pins.
  EXPECT_THROW(plugin->set_property({{std::string(keys::device_id), core::any_value("7")}}),
               std::out_of_range);
  EXPECT_EQ(plugin->default_device_id(), "7");
}

TEST_F(SecondPlugin, ConfigurationTextRoundTripsThroughTheCompatibilityKey) {
  const core::any_value text = plugin->get_property(std::string(keys::configuration_text), {});
  EXPECT_NE(core::any_as_string(text).find(std::string(keys::runtime_version)), std::string::npos);
  // Asked without a stored text, the key answers false and does not throw, so a caller can treat
  // it as a plain mismatch.
  EXPECT_FALSE(core::any_as_bool(plugin->get_property(std::string(keys::compatibility), {})));
  // The same text given back (as the cache stores it) is compatible; another runtime text is not.
  const std::string stored = core::any_as_string(text);
  EXPECT_TRUE(core::any_as_bool(plugin->get_property(
      std::string(keys::compatibility), {{std::string(keys::configuration_text), core::any_value(stored)}})))
      << stored;
  core::property_map other_runtime;
  // The build version is taken from the plugin itself, so the two descriptions differ in the
  // runtime text and the false answer has to come from there.
  other_runtime[std::string(build_version_key)] = plugin->plugin_properties().at(build_version_key);
  other_runtime[std::string(keys::runtime_version)] = core::any_value("another-runtime");
  EXPECT_FALSE(core::any_as_bool(
      plugin->get_property(std::string(keys::compatibility),
                           {{std::string(keys::configuration_text), core::make_any_value(other_runtime)}})));
}

TEST_F(SecondPlugin, DispatcherCompilesAndRunsOnGfx) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  auto m = scaled_bias_model();
  const dispatcher::compiled_model_handle compiled = dispatcher->compile_loaded_model(m, "GFX", {});
  const dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
  // The tensor wraps this vector without owning it, so the vector has to stay in place until the
  // wait below has returned.
  std::vector<float> values = {0.25f, 1, -2, 3, 4.5f, 5};
  dispatcher::infer_request_set_input_tensor(request, 0,
                                             core::tensor_handle_wrap_memory(f32, {2, 3}, values.data()));
  dispatcher::infer_request_run(request);
  ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 10000));
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  const float* data = core::tensor_handle_data_as<float>(out, f32);
  EXPECT_EQ(std::vector<float>(data, data + 6), host_outputs(*m, values));
  const std::vector<std::string> devices = dispatcher->available_devices();
  EXPECT_NE(std::find(devices.begin(), devices.end(), "GFX"), devices.end());
}

// A model read back from its XML file (constants in the weights file) compiles and runs like the
// model it was written from.
TEST_F(SecondPlugin, ModelReadFromXmlRunsLikeTheBuiltModel) {
  inferium::testing::temp_directory folder;
  auto built = scaled_bias_model();
  const std::string xml = folder.path() + "/scaled_bias.xml";
  // The model is written first and read back through the core, so the constants take the way
  // through the weights file and are not shared with the built model.
  transformations::xml_model_write_step(xml, "", 0).run_on_model(built);
  const dispatcher::core_handle core = dispatcher::core_create("");
  const dispatcher::model_ptr read = dispatcher::core_read_model(core, xml, "");
  ASSERT_NE(read, nullptr);
  const dispatcher::compiled_model_handle compiled = dispatcher::core_compile_model(core, read, "GFX", {});
  for (const std::vector<float>& values :
       {std::vector<float>{1, 2, 3, 4, 5, 6}, std::vector<float>{-1, 0.5f, 0, 7, 8, -9}}) {
    // The expected values come from the model in memory and not from the one read back, so an
    // error in writing or reading shows as a difference.
    EXPECT_EQ(device_outputs(*compiled.implementation(), values), host_outputs(*built, values));
  }
}

// The compiled model keeps bytes of its own (a view of a mapped weights file, else a copy) and
// none of the caller's constants: releasing the caller's model frees them, whether it was built in
// memory or read from a file whose weights are mapped (where the packed filter's pages of the map
// are given back). The compiled model then runs as before and exports the bytes it exported before
// the release, which import and run to the bit.
TEST_F(SecondPlugin, ReleasingTheCallersModelFreesItsConstantsAndKeepsTheExport) {
  inferium::testing::temp_directory folder;
  const std::string xml = folder.path() + "/conv.xml";
  transformations::xml_model_write_step(xml, "", 0).run_on_model(convolution_model());
  const dispatcher::core_handle core = dispatcher::core_create("");
  std::vector<float> x(conv_channels * conv_side * conv_side);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = conv_input_value(i);
  const std::vector<double> reference = convolution_reference(x);
  struct source_case {
    const char* name;
    // A function and not a finished model: a model kept in this table would hold a second
    // reference, and the constants would stay alive after the reset below.
    std::function<std::shared_ptr<graph::model>()> make;
  };
  for (const source_case& source_of :
       {source_case{"built in memory", [] { return convolution_model(); }},
        source_case{"read from a file", [&] { return dispatcher::core_read_model(core, xml, ""); }}}) {
    SCOPED_TRACE(source_of.name);
    std::shared_ptr<graph::model> source = source_of.make();
    // Weak pointers watch the constant buffers without keeping them alive. The strong pointers
    // made in the loop end with it, so after the reset only a reference held elsewhere could keep
    // a buffer.
    std::vector<std::weak_ptr<host::aligned_buffer>> constants;
    for (const auto& node : source->ordered_nodes()) {
      if (auto c = std::dynamic_pointer_cast<graph::constant_node>(node)) constants.push_back(c->buffer());
    }
    // The filter is the model's one constant. The count also guards the later loop, which would
    // check nothing on an empty list.
    ASSERT_EQ(constants.size(), 1u);
    auto compiled = plugin->compile_model(source, {});
    const std::vector<float> before = convolution_outputs(*compiled, x);
    ASSERT_EQ(before.size(), reference.size());
    // The reference is summed in double by the definition, so a small tolerance is needed for
    // kernels that transform the filter. The later comparisons are between runs of the same
    // program and ask for exact equality.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(before[i], reference[i], 1e-4) << i;
    std::stringstream exported_before;
    compiled->export_model(exported_before);
    // Drops the last reference that the test holds. If the compiled model kept a constant node or
    // its buffer, the weak pointers below would not have expired.
    source.reset();
    for (const auto& c : constants) EXPECT_TRUE(c.expired());
    EXPECT_EQ(convolution_outputs(*compiled, x), before);
    std::stringstream exported_after;
    compiled->export_model(exported_after);
    // Reading the text through str() does not move the stream's read position, so the import below
    // still starts at the first byte.
    EXPECT_EQ(exported_after.str(), exported_before.str());
    auto imported = plugin->import_model(exported_after, {});
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(convolution_outputs(*imported, x), before);
  }
}

// An export holds the plan's transformed filters after the model, and an import runs on them instead
// of transforming again. A blob without them (an earlier export) imports and runs to the bit, and so
// does one whose packing names other source bytes (the plan packs its own); a section that ends
// early, or names a layout whose counts run past its arrays, is refused; a packing whose bytes were changed
// changes the outputs, so the import did run on it. (80 channels over 56x56: a filter that the Winograd
// kernel transforms on any thread count.)
TEST_F(SecondPlugin, AnImportRunsOnThePackedWeightsItsExportStored) {
  constexpr std::uint64_t channels = 80, side = 56;
  std::vector<float> x(channels * side * side);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = conv_input_value(i);
  auto compiled = plugin->compile_model(convolution_model(channels, side), {});
  const std::vector<float> before = convolution_outputs(*compiled, x, channels, side);
  std::stringstream exported;
  compiled->export_model(exported);
  const std::string body = exported.str().substr(0, exported.str().size() - 8);  // less the trailer
  // Searches from the end because the section comes after the model, so the same four letters
  // among the bytes of the model's data are passed over.
  const std::size_t section = body.rfind("IFPK");
  ASSERT_NE(section, std::string::npos);
  // Copies eight bytes instead of casting the address, because fields inside the blob need not be
  // aligned for a 64-bit read. The offset is the caller's to keep in range.
  const auto u64_at = [&](std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, body.data() + at, 8);
    return v;
  };
  // Counted from the marker, the size of one layout description is at 8, the number of packings at
  // 16, and the first packing starts at 24.
  const std::uint64_t layout = u64_at(section + 8);
  ASSERT_GE(u64_at(section + 16), 1u);
  // The first packing: two layouts, offset, source bytes, source hash, pad, pad bytes, length, bytes.
  const std::size_t hash_at = section + 24 + 2 * layout + 16;
  // Past the hash, eight bytes, comes the pad length, another eight, and then the pad itself. With
  // a pad of 12 bytes the length field is at hash_at + 28. The 16 in hash_at covers the offset and
  // the source size.
  const std::size_t length_at = hash_at + 16 + u64_at(hash_at + 8);
  const std::size_t bytes_at = length_at + 8;
  const std::uint64_t length = u64_at(length_at);
  // Makes sure the offsets worked out above stay within the payload before the edits below write
  // through them.
  ASSERT_LE(bytes_at + length, body.size());
  std::string zeroed = body;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(bytes_at),
            zeroed.begin() + static_cast<std::ptrdiff_t>(bytes_at + length), '\0');
  // Zeroed too, so that only a packing made again gives the outputs.
  std::string other_hash = zeroed;
  // Flipping one bit changes the byte whatever it held, which writing a fixed value would not
  // ensure.
  other_hash[hash_at] = static_cast<char>(other_hash[hash_at] ^ 1);
  // A layout whose count of dimensions runs past the description's own arrays.
  std::string wild_layout = body;
  const std::int32_t dimensions = 1000;
  // The count of dimensions is the first member of a oneDNN memory description, so it lies at the
  // start of the layout. The arrays in that structure hold 12 entries (DNNL_MAX_NDIMS), and 1000
  // would read far past them.
  std::memcpy(wild_layout.data() + section + 24, &dimensions, sizeof(dimensions));
  // Layouts whose format kind or element type is no member of its enumeration: compared as
  // integers and refused, never loaded as the enumerations.
  const std::int32_t no_member = 0x40000000;
  std::string unknown_format = body;
  // The member's offset comes from the library's header, so the edit stays on the right field if
  // the structure's members move.
  std::memcpy(unknown_format.data() + section + 24 + offsetof(dnnl_memory_desc_t, format_kind), &no_member,
              4);
  std::string unknown_type = body;
  std::memcpy(unknown_type.data() + section + 24 + offsetof(dnnl_memory_desc_t, data_type), &no_member, 4);
  // The outcomes are worded by the outputs: the same as before whether a packing was used or made
  // again, different when altered packed bytes were used, or no model at all.
  enum class expect { same, different, refused };
  struct blob_case {
    const char* name;
    std::string payload;
    expect outcome;
  };
  // The pair of zeroed cases shows when a stored packing is used. With the right source hash the
  // zeroed bytes are run on and the outputs change; with the hash altered the same zeroed bytes
  // are set aside, the filter is packed again and the outputs match.
  for (const blob_case& c :
       {blob_case{"as exported", body, expect::same},
        blob_case{"without the section", body.substr(0, section), expect::same},
        blob_case{"of other source bytes", other_hash, expect::same},
        blob_case{"ending in a packing", body.substr(0, bytes_at + length / 2), expect::refused},
        blob_case{"of a layout of 1000 dimensions", wild_layout, expect::refused},
        blob_case{"of a layout of format kind 0x40000000", unknown_format, expect::refused},
        blob_case{"of a layout of element type 0x40000000", unknown_type, expect::refused},
        blob_case{"of zeroed packed bytes", zeroed, expect::different}}) {
    SCOPED_TRACE(c.name);
    // Each payload gets a trailer with a matching checksum, so that a refusal comes from reading
    // the section and not from the checksum test in front of it.
    std::stringstream blob(with_blob_trailer(c.payload));
    if (c.outcome == expect::refused) {
      const std::string message = error_text([&] { plugin->import_model(blob, {}); });
      // The message must speak of the packed weights, which tells this refusal from an error
      // raised elsewhere in the import.
      EXPECT_NE(message.find("packed weights"), std::string::npos) << message;
      continue;
    }
    auto imported = plugin->import_model(blob, {});
    ASSERT_NE(imported, nullptr);
    const std::vector<float> after = convolution_outputs(*imported, x, channels, side);
    if (c.outcome == expect::same) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after, before);
    }
  }
}

// A blob of more than 8 MiB (a filter of 512 by 512 channels) is read into a map of a temporary
// file, whose pages the import gives back once its kernels hold their own packing: the weights are
// read again from the file where anything reads them later. Its runs equal the compiled model's to
// the bit, as does an import read into the heap (no temporary file in procfs).
TEST_F(SecondPlugin, AnImportOfALargeBlobRunsLikeTheCompiledModel) {
  // The filter takes 512 * 512 * 9 * 4 = 9437184 bytes, which is 9 MiB and so above the 8 MiB
  // line. Fewer channels could bring the blob under it: 256 would give 2.25 MiB.
  constexpr std::uint64_t channels = 512, side = 8;
  std::vector<float> x(channels * side * side);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = conv_input_value(i);
  auto compiled = plugin->compile_model(convolution_model(channels, side), {});
  const std::vector<float> before = convolution_outputs(*compiled, x, channels, side);
  std::stringstream exported;
  compiled->export_model(exported);
  ASSERT_GT(exported.str().size(), std::size_t{8} << 20);
  // The null entry leaves TMPDIR as the environment has it. The other names a folder in which no
  // ordinary file can be made.
  for (const char* temporary_folder : {static_cast<const char*>(nullptr), "/proc"}) {
    SCOPED_TRACE(temporary_folder != nullptr ? temporary_folder : "the usual temporary folder");
    std::optional<inferium::testing::scoped_env_variable> folder;
    // The variable is set for the import alone. The optional lets the null case skip it, the reset
    // after the import ends it before the runs, and its destructor does the same if the import
    // throws.
    if (temporary_folder != nullptr) folder.emplace("TMPDIR", temporary_folder);
    std::stringstream blob(exported.str());
    auto imported = plugin->import_model(blob, {});
    folder.reset();
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(convolution_outputs(*imported, x, channels, side), before);
    EXPECT_EQ(convolution_outputs(*imported, x, channels, side), before);
  }
}

TEST_F(SecondPlugin, DispatcherCacheStoresThenImportsTheBlob) {
  inferium::testing::temp_directory cache;
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  dispatcher->set_property("", {{dispatcher::cache_dir_key, core::any_value(cache.path())}});
  auto m = scaled_bias_model();
  // The result is dropped on purpose: this first compile is there to fill the cache folder for the
  // second. Model, device and options must be the same in both calls, or the second would not find
  // the stored blob.
  dispatcher->compile_loaded_model(m, "GFX", {});
  const dispatcher::compiled_model_handle second = dispatcher->compile_loaded_model(m, "GFX", {});
  // A checked cast, since the dispatcher's handle could hold another kind of compiled model. The
  // flag below then proves that the second compile took the blob.
  auto own = std::dynamic_pointer_cast<second_compiled_model>(second.implementation());
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->loaded_from_blob());
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(device_outputs(*own, values), host_outputs(*m, values));
}

TEST_F(SecondPlugin, CustomDescriptionReplacesTheOperationAndKeepsItsResults) {
  inferium::testing::temp_directory folder;
  auto m = scaled_bias_model();
  // The operation's type name is read from the model and not written down here, so the description
  // names the right operation whatever the library calls a multiply.
  std::string type;
  for (const auto& node : m->nodes()) {
    if (node->given_name() == "scaled") type = node->type_name();
  }
  ASSERT_FALSE(type.empty());
  {
    // Both files are written through temporary streams, which close at the end of their
    // statements. The contents are therefore complete before the compile below opens them.
    std::ofstream(folder / "kernel.cl") << "__kernel void k() {}\n";
    std::ofstream(folder / "custom.xml")
        << "<CustomLayer name='" << type << "' type='SimpleGPU' version='1'><Kernel entry='k'>"
        << "<Source filename='kernel.cl'/></Kernel><Buffers><Tensor arg-index='0' type='input' "
           "port-index='0'/>"
        << "<Tensor arg-index='1' type='output' port-index='0'/></Buffers>"
        << "<WorkSizes dim='output' device='X,Y,B*F' local='1,1,1'/></CustomLayer>";
  }
  auto compiled = std::static_pointer_cast<second_compiled_model>(
      plugin->compile_model(m, {{options::description_file, core::any_value(folder / "custom.xml")}}));
  bool custom = false;
  // A custom description shows in the program as a primitive of its own type, so finding one
  // proves that the file was read and matched to the operation.
  for (const auto& [id, primitive] : compiled->graph(0)->program()->topology().primitives) {
    custom = custom || primitive->type_text() == "custom_gpu_primitive";
  }
  EXPECT_TRUE(custom);
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  // The kernel k has an empty body and writes nothing, so the matching outputs cannot have come
  // from its source.
  EXPECT_EQ(device_outputs(*compiled, values), host_outputs(*m, values));
  // A description file that cannot be loaded stops the compile and the property setting; an
  // empty path is no file at all.
  EXPECT_ANY_THROW(
      plugin->compile_model(m, {{options::description_file, core::any_value(folder / "none.xml")}}));
  EXPECT_ANY_THROW(plugin->set_property({{options::description_file, core::any_value(folder / "none.xml")}}));
  plugin->set_property({{options::description_file, core::any_value("")}});
}

TEST_F(SecondPlugin, RuntimeFailureOfACopyNamesTheCallAndItsCode) {
  auto m = scaled_bias_model();
  auto compiled = std::static_pointer_cast<second_compiled_model>(plugin->compile_model(m, {}));
  const std::shared_ptr<gfx_engine> engine = compiled->context()->engine();
  const std::shared_ptr<void> memory = engine->allocate(24);
  std::vector<float> values(6, 1.0f);
  // The failure is armed around a single copy. error_text catches what the copy throws, so the
  // clearing line below is reached in any case and later copies do not meet the failure.
  zeHostInjectFault("zeCommandListAppendMemoryCopy", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  const std::string text = error_text([&] { engine->copy(memory.get(), values.data(), 24); });
  zeHostClearFaults();
  EXPECT_NE(text.find("zeCommandListAppendMemoryCopy"), std::string::npos) << text;
  EXPECT_NE(text.find("ZE_RESULT_ERROR_DEVICE_LOST"), std::string::npos) << text;
  // A request's run reads its inputs and writes its outputs where they are: it copies nothing
  // through the runtime.
  const std::uint64_t copies = zeHostCallCount("zeCommandListAppendMemoryCopy");
  // The runtime's counter includes the calls made so far. Comparing its value before and after the
  // run therefore shows calls made by the run itself.
  EXPECT_EQ(device_outputs(*compiled, values), host_outputs(*m, values));
  EXPECT_EQ(zeHostCallCount("zeCommandListAppendMemoryCopy"), copies);
  // The next copy works again.
  engine->copy(memory.get(), values.data(), 24);
  // Index 5 is the last of the six floats, so the value there shows that the copy reached the end
  // of the 24 bytes.
  EXPECT_EQ(static_cast<const float*>(memory.get())[5], 1.0f);
}

TEST(SecondPluginRegistry, GraphicsDeviceIsTheRealPlugin) {
  const auto registry = dispatcher::static_plugin_registry();
  ASSERT_EQ(registry.count("GFX"), 1u);
  std::shared_ptr<dispatcher::plugin_interface> plugin;
  registry.at("GFX").plugin_factory(plugin);
  ASSERT_NE(std::dynamic_pointer_cast<second_device_plugin>(plugin), nullptr);
  EXPECT_EQ(plugin->device_name(), "GFX");
}

// Devices of a test enumeration, without runtime handles.
class FakeDevices : public ::testing::Test {
 protected:
  // Replaces the device enumeration with one that builds records from the fixture's members. The
  // lambda reads count and capacities at each call, so a test may change them up to the moment the
  // plugin enumerates, and again before a later enumeration.
  void SetUp() override {
    set_device_enumeration_for_tests([this](const device_enumeration_request& r) {
      // Keeps the latest request, so a test can check what the plugin asked for.
      last = r;
      gfx_device_map map;
      for (int i = 0; i < count; ++i) {
        device_info_record info;
        info.name = "fake " + std::to_string(i);
        // The array has two entries, so count must not go above 2.
        info.words64[2] = capacities[i];
        // Gives each device an id of its own, 1 and 2. Contexts are told apart by it: a later test
        // uses 99 for a device that none of the default contexts serves.
        info.id16[0] = static_cast<std::uint8_t>(i + 1);
        info.parallel_units = 1;
        map.emplace(std::to_string(i), std::make_shared<gfx_device>(info, nullptr, nullptr));
      }
      return map;
    });
  }
  // An empty function takes the test enumeration away again. Without this the lambda would stay
  // installed with a pointer to a destroyed fixture, and the next enumeration would read through
  // it.
  void TearDown() override { set_device_enumeration_for_tests({}); }
  int count = 2;
  std::uint64_t capacities[2] = {1u << 20, 1u << 30};
  device_enumeration_request last;
};

TEST_F(FakeDevices, ContextsAreBuiltOnceAndNamedByDevice) {
  auto plugin = second_device_plugin_make_shared();
  const context_map a = plugin->init_once();
  const context_map b = plugin->init_once();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at("1")->device_name(), "GFX.1");
  // Pointer equality: the second call returns the contexts made by the first and builds no new
  // ones.
  EXPECT_EQ(a.at("0"), b.at("0"));
  EXPECT_THROW(plugin->get_device_context("5"), core::check_failure_error);
}

TEST_F(FakeDevices, NoDevicesFailsDeviceLevelRequests) {
  // Set before the plugin is made, because the default contexts are built once and a later change
  // would not reach them.
  count = 0;
  auto plugin = second_device_plugin_make_shared();
  // Asking for the list of devices is valid without any and gives an empty list, while the
  // requests that need a device to answer throw.
  EXPECT_TRUE(
      core::any_as_string_list(plugin->get_property(std::string(keys::available_devices), {})).empty());
  EXPECT_THROW(plugin->get_property(std::string(keys::full_name), {}), core::check_failure_error);
  EXPECT_THROW(plugin->compile_model(scaled_bias_model(), {}), core::check_failure_error);
}

TEST_F(FakeDevices, ContextFromParametersChecksHandlesAndCount) {
  auto plugin = second_device_plugin_make_shared();
  // A handle of zero counts as missing. The error has to name the parameter, so the text is
  // checked as well as the type.
  core::property_map zero{{context_keys::kind.name, make_context_kind_value(context_kind::ocl)},
                          {context_keys::native_context.name, make_handle_value(0)}};
  try {
    plugin->create_context(zero);
    ADD_FAILURE() << "no error";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find(context_keys::native_context.name), std::string::npos) << e.what();
  }
  core::property_map one{{context_keys::kind.name, make_context_kind_value(context_kind::ocl)},
                         {context_keys::native_context.name, make_handle_value(0x1000)}};
  // The test enumeration reports two devices for any request.
  EXPECT_THROW(plugin->create_context(one), core::check_failure_error);
  // The request left in last is the one made for these parameters: the native context handle is
  // passed on, and with no device or tile given the index is 0 and the tile is -1.
  EXPECT_EQ(last.native_context, 0x1000u);
  EXPECT_EQ(last.device_index, 0);
  EXPECT_EQ(last.tile_index, -1);
  // The enumeration reads the count afresh for this creation, so the same plugin and parameters
  // now meet exactly one device and succeed.
  count = 1;
  const auto made = plugin->create_context(one);
  // Device 0 of the test enumeration is the plugin's device 0.
  EXPECT_EQ(made->device_name(), "GFX.0");
}

TEST_F(FakeDevices, EstimatesWithoutAModelAnswerOne) {
  auto plugin = second_device_plugin_make_shared();
  EXPECT_EQ(any_as_int32(plugin->get_property(std::string(keys::batch_limit), {})), 1);
  EXPECT_EQ(core::any_value(plugin->get_property(std::string(keys::optimal_batch), {})).as<std::int32_t>(),
            1);
  // Leaving the model out is allowed and gives 1, but a value under the model key that is not a
  // model is an error and does not fall back to 1.
  core::property_map wrong{{std::string(keys::model), core::any_value("not a model")}};
  EXPECT_THROW(plugin->get_property(std::string(keys::batch_limit), wrong), core::general_error);
}

TEST_F(FakeDevices, CompiledModelOnHostMemoryDeviceMatchesHostEvaluation) {
  auto plugin = second_device_plugin_make_shared();
  auto m = scaled_bias_model();
  auto compiled = plugin->compile_model(m, {{std::string(keys::device_id), core::any_value("1")}});
  // The fake devices carry null runtime handles, so this compile and run have to work in host
  // memory alone. The name shows that the device id in the options picked the second context.
  EXPECT_EQ(std::static_pointer_cast<second_compiled_model>(compiled)->context()->device_name(), "GFX.1");
  EXPECT_EQ(device_outputs(*compiled, {1, 1, 1, 2, 2, 2}), host_outputs(*m, {1, 1, 1, 2, 2, 2}));
}

// Input [N,3] where N carries a symbol (a batch-like dimension), plus a bias and a scale.
std::shared_ptr<graph::model> batched_model() {
  // The batch dimension is fixed at 1 and still carries a symbol. It has to be fixed, since an
  // input of dynamic shape makes the batch limit 1. Three bias values and one scale take 16 bytes,
  // as in scaled_bias_model, so expected_limit fits both models.
  std::vector<core::dimension> dims{core::dimension_from_length(1), core::dimension_from_length(3)};
  core::dimension_set_symbol(dims[0], std::make_shared<core::symbol_node>());
  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_dimensions(std::move(dims)));
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{3}, std::vector<float>{1, 2, 3});
  auto scale = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{2});
  auto add = ops::make_element_wise_add_op(input->default_output_port(), bias->default_output_port());
  auto mul = ops::make_multiply_op(add->default_output_port(), scale->default_output_port());
  auto m = graph::model::construct_results_parameters({graph::make_result_node(mul->default_output_port())},
                                                      {input});
  m->validate();
  return m;
}

// The batch limit by hand: 16 bytes of constants; a batch of 16 computes two [16,3] f32 values,
// 384 bytes, so one sample needs 24 bytes.
std::int32_t expected_limit(std::int64_t free, std::int64_t concurrency) {
  // With 1 << 20 bytes free this gives (1048576 - 16) / 24 = 43690 for one request and 21845 for
  // two. The integer division drops a part of a sample, since a batch that does not fit whole is
  // of no use.
  return static_cast<std::int32_t>((free - 16) / (24 * concurrency));
}

TEST_F(FakeDevices, BatchLimitFromFreeMemoryAndTheProgramsNeeds) {
  auto plugin = second_device_plugin_make_shared();
  const std::string key(keys::batch_limit);
  const core::any_value model = make_model_pointer_value(batched_model());
  // Takes the arguments by value, so adding the model does not touch the caller's map. Each call
  // asks the same plugin, so differences in the answers come from the arguments.
  auto limit = [&](core::property_map arguments) {
    arguments.emplace(std::string(keys::model), model);
    return any_as_int32(plugin->get_property(key, arguments));
  };
  EXPECT_EQ(limit({}), expected_limit(1 << 20, 1));
  EXPECT_EQ(limit({{std::string(keys::concurrency), core::make_any_value(std::int32_t{2})}}),
            expected_limit(1 << 20, 2));
  // -1 asks for the larger of 2 and the device's parallel units (1 here).
  EXPECT_EQ(limit({{std::string(keys::concurrency), core::make_any_value(std::int32_t{-1})}}),
            expected_limit(1 << 20, 2));
  // A given memory limit takes the place of the device's free memory: (1000 - 16) / 24 = 41.
  EXPECT_EQ(limit({{std::string(keys::memory_limit), core::make_any_value(std::int64_t{1000})}}),
            expected_limit(1000, 1));
  // The second device has 1 << 30 bytes, which gives 44739242, far from the first device's 43690,
  // so an answer from the wrong device would show.
  EXPECT_EQ(limit({{std::string(keys::device_id), core::any_value("1")}}),
            expected_limit(std::int64_t{1} << 30, 1));
  // A concurrency under 1 (other than -1) is refused, not read as 1.
  for (const std::int32_t bad : {0, -2}) {
    EXPECT_THROW(limit({{std::string(keys::concurrency), core::make_any_value(bad)}}),
                 core::check_failure_error)
        << bad;
  }
  EXPECT_THROW(limit({{std::string(keys::memory_limit), core::make_any_value(std::int64_t{-5})}}),
               core::general_error);
  EXPECT_THROW(limit({{std::string(keys::memory_limit), core::any_value("lots")}}), core::general_error);
  // Without a symbol the first dimension is taken as the batch: the same needs per sample.
  core::property_map plain{{std::string(keys::model), make_model_pointer_value(scaled_bias_model())}};
  // This model's first dimension is 2, but a sample still needs two rows of three floats, 24
  // bytes, and the constants still take 16, so the same formula applies.
  EXPECT_EQ(any_as_int32(plugin->get_property(key, plain)), expected_limit(1 << 20, 1));
  // A parameter of a dynamic shape gives 1.
  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[?,3]"));
  auto dynamic = graph::model::construct_results_parameters(
      {graph::make_result_node(input->default_output_port())}, {input});
  core::property_map open_shape{{std::string(keys::model), make_model_pointer_value(dynamic)}};
  EXPECT_EQ(any_as_int32(plugin->get_property(key, open_shape)), 1);
}

TEST_F(FakeDevices, OptimalBatchUsesTheBatchLimitOfTheCallersDevice) {
  capacities[0] = 16 + 3 * 24;  // room for a batch of 3 on device 0
  auto plugin = second_device_plugin_make_shared();
  const std::string key(keys::optimal_batch);
  const core::any_value model = make_model_pointer_value(batched_model());
  // Model and plugin are the same in both calls and the device id alone varies, so the difference
  // in the answers has to come from the devices' memory.
  auto optimal = [&](const char* id) {
    const core::property_map arguments{{std::string(keys::model), model},
                                       {std::string(keys::device_id), core::any_value(id)}};
    return plugin->get_property(key, arguments).as<std::int32_t>();
  };
  // Device 0: the largest power of two not above its limit of 3.
  EXPECT_EQ(optimal("0"), 2);
  // Device 1 has room for far more: the footprint and the cap of 256 decide, not device 0's limit.
  EXPECT_EQ(optimal("1"), 256);
}

TEST_F(FakeDevices, OptimalBatchIsZeroWhenNoSampleFits) {
  capacities[0] = 16 + 20;  // the constants and less than one sample's 24 bytes
  auto plugin = second_device_plugin_make_shared();
  const core::property_map arguments{{std::string(keys::model), make_model_pointer_value(batched_model())},
                                     {std::string(keys::device_id), core::any_value("0")}};
  // 36 - 16 leaves 20 bytes, and 20 / 24 is 0 in integer division. The optimal batch follows with
  // 0 and is not raised to 1, the smallest power of two, so a caller can tell that nothing fits.
  EXPECT_EQ(any_as_int32(plugin->get_property(std::string(keys::batch_limit), arguments)), 0);
  EXPECT_EQ(plugin->get_property(std::string(keys::optimal_batch), arguments).as<std::int32_t>(), 0);
}

TEST_F(FakeDevices, DeviceAnswersComeFromTheChosenDevice) {
  auto plugin = second_device_plugin_make_shared();
  const core::property_map on_one{{std::string(keys::device_id), core::any_value("1")}};
  // The two fake devices differ in capacity, so the value shows whose record answered: the chosen
  // device with an id, device 0 without one.
  EXPECT_EQ(plugin->get_property(std::string(keys::memory_capacity), on_one).as<std::uint64_t>(), 1u << 30);
  EXPECT_EQ(plugin->get_property(std::string(keys::memory_capacity), {}).as<std::uint64_t>(), 1u << 20);
  // A device whose version parts are all zero: the fixed version text, and a description ending
  // with its name.
  EXPECT_EQ(core::any_as_string(plugin->get_property(std::string(keys::version), {})), version_unknown_text);
  const std::string description =
      core::any_as_string(plugin->get_property(std::string(keys::description), on_one));
  EXPECT_TRUE(description.ends_with("fake 1")) << description;
  const auto rates =
      plugin->get_property(std::string(keys::type_rates), {}).as<std::map<core::element_type, float>>();
  EXPECT_EQ(rates.size(), 4u);
  EXPECT_EQ(rates.count(core::element_type_u8), 1u);
  EXPECT_THROW(plugin->get_property(std::string(keys::context_share), {}), core::general_error);
  // The key is a known one, which require_supported_property accepts, and still the plugin has no
  // value to give for it. A known key without an answer and an unknown key both end in an error,
  // not in an empty value.
  EXPECT_THROW(plugin->get_property(std::string(keys::device_index), {}), core::general_error);
  EXPECT_THROW(plugin->get_property("NOT_A_PROPERTY", {}), core::check_failure_error);
}

TEST_F(FakeDevices, DisplayContextPublishesItsDisplayAndNoQueue) {
  // A context made from parameters needs exactly one matching device, so the second fake device
  // has to go.
  count = 1;
  auto plugin = second_device_plugin_make_shared();
  const core::property_map parameters{
      {context_keys::kind.name, make_context_kind_value(context_kind::video_accel)},
      {context_keys::display.name, make_handle_value(0x55)}};
  auto handle = plugin->create_context(parameters);
  auto context = cast_to_second_plugin_context(handle);
  const core::property_map published = context->get_property();
  // The native context is published although the caller gave just a display, so code that receives
  // these properties finds the context there too.
  EXPECT_EQ(published.count(context_keys::native_context.name), 1u);
  EXPECT_EQ(published.count(context_keys::display.name), 1u);
  EXPECT_EQ(published.count(context_keys::native_queue.name), 0u);
  EXPECT_EQ(any_as_context_kind(published.at(context_keys::kind.name)), context_kind::video_accel);
  // A display context made anew is not the plugin's default context.
  EXPECT_NE(handle.implementation(), plugin->create_context(parameters).implementation());
  // A display handle of zero is refused, as a native context handle of zero is.
  EXPECT_THROW(
      plugin->create_context({{context_keys::kind.name, make_context_kind_value(context_kind::video_accel)},
                              {context_keys::display.name, make_handle_value(0)}}),
      core::check_failure_error);
}

TEST_F(FakeDevices, SurfaceTensorsCheckTheContextKindInTheirOrder) {
  auto plugin = second_device_plugin_make_shared();
  auto context = plugin->get_device_context("0");
  const core::property_map surface_buffer_without_handle{
      {context_keys::memory_kind.name, make_shared_memory_kind_value(shared_memory_kind::surface_buffer)}};
  const core::property_map surface_buffer{
      {context_keys::memory_kind.name, make_shared_memory_kind_value(shared_memory_kind::surface_buffer)},
      {context_keys::surface_handle.name, make_handle_value(0x10)}};
  const core::property_map surface_without_handle{
      {context_keys::memory_kind.name, make_shared_memory_kind_value(shared_memory_kind::surface)}};
  // Returns a closure with its own copy of the parameters, so the tensor is created when
  // error_text calls it and not while the argument is built.
  auto make = [&](const core::property_map& p) {
    return [&context, p] { context->create_tensor(f32, {2}, p); };
  };
  // Kind 6 reads its handle first: a missing handle is named before the kind is checked.
  EXPECT_NE(error_text(make(surface_buffer_without_handle)).find(context_keys::surface_handle.name),
            std::string::npos);
  // With the handle present the next check answers: the default context is not a display one, and
  // the error says that a display device is needed.
  EXPECT_NE(error_text(make(surface_buffer)).find("display device"), std::string::npos);
  // Kind 5 checks the context kind before it reads any parameter.
  EXPECT_NE(error_text(make(surface_without_handle)).find("display device"), std::string::npos);
}

TEST_F(FakeDevices, DeviceTensorsAreEngineMemoryAndSharedOnesStayInPlace) {
  auto plugin = second_device_plugin_make_shared();
  auto context = plugin->get_device_context("0");
  // Reads the engine's statistics at each call, so the checks compare values from before, during
  // and after a tensor's life.
  auto used = [&] { return context->engine()->memory_statistics().at(used_memory_entry); };
  const std::uint64_t before = used();
  {
    core::tensor_handle plain = context->create_tensor(f32, {4, 4}, {});
    // Sixteen floats take 64 bytes. The tensor lives in a block of its own, so that the check
    // after the block sees its memory given back.
    EXPECT_EQ(used(), before + 64);
    EXPECT_NE(core::tensor_handle_data(plain), nullptr);
  }
  EXPECT_EQ(used(), before);
  // Room for exactly the six floats of the [2,3] tensor made over it. The pointer has to outlive
  // that tensor's use, since the test reads and resizes the tensor while the memory is held here.
  const std::shared_ptr<void> device_memory = context->engine()->allocate(24);
  const core::property_map shared{
      {context_keys::memory_kind.name, make_shared_memory_kind_value(shared_memory_kind::native_buffer)},
      {context_keys::memory_handle.name,
       make_handle_value(reinterpret_cast<std::uint64_t>(device_memory.get()))}};
  core::tensor_handle over = context->create_tensor(f32, {2, 3}, shared);
  EXPECT_EQ(core::tensor_handle_data(over), device_memory.get());
  // Shared memory cannot grow past the allocation its handle names.
  EXPECT_THROW(core::tensor_handle_set_shape(over, {4, 3}), core::check_failure_error);
  const core::property_map null_handle{
      {context_keys::memory_kind.name, make_shared_memory_kind_value(shared_memory_kind::native_buffer)},
      {context_keys::memory_handle.name, make_handle_value(0)}};
  EXPECT_THROW(context->create_tensor(f32, {2}, null_handle), core::check_failure_error);
}

// A device tensor's data is read as any element type of the same width and kind, as a host
// tensor's is (i32 data as u32), and refused as another one, by both alike.
TEST_F(FakeDevices, DeviceTensorDataIsReadAsATypeOfTheSameWidth) {
  auto plugin = second_device_plugin_make_shared();
  auto context = plugin->get_device_context("0");
  core::tensor_handle device = context->create_tensor(core::element_type_i32, {2, 3}, {});
  core::tensor_handle host =
      core::tensor_handle_allocate(core::element_type_i32, {2, 3}, core::make_default_allocator());
  struct row {
    core::element_type requested;
    bool given;
  };
  // The undefined and dynamic types ask for no particular type and are accepted. u32 has the width
  // and kind of i32; f32 has the width but not the kind; i64, i16 and u8 differ in width.
  const row rows[] = {{core::element_type_i32, true},       {core::element_type_u32, true},
                      {core::element_type_undefined, true}, {core::element_type_dynamic, true},
                      {core::element_type_f32, false},      {core::element_type_i64, false},
                      {core::element_type_i16, false},      {core::element_type_u8, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(core::element_type_name(r.requested));
    for (const core::tensor_handle& t : {device, host}) {
      if (r.given) {
        // The pointer is the same as the untyped one, so reading as another type converts nothing.
        EXPECT_EQ(t.implementation()->data_pointer(r.requested), core::tensor_handle_data(t));
      } else {
        EXPECT_THROW(t.implementation()->data_pointer(r.requested), core::general_error);
      }
    }
  }
}

// A memory handle is an id the device knows or refuses: the tensor's memory is what the device
// says the handle stands for, and it must hold the whole tensor.
void check_memory_handles(second_plugin_context& context) {
  const std::shared_ptr<void> memory = context.engine()->allocate(64);
  const std::uint64_t base = reinterpret_cast<std::uint64_t>(memory.get());
  // The vector has the same 64 bytes as the device memory, so its address is refused for where it
  // comes from and not for its size.
  std::vector<float> host(16, 1.0f);
  struct row {
    const char* what;
    shared_memory_kind kind;
    std::uint64_t handle;
    core::static_shape shape;
    bool accepted;
  };
  // The sizes are set at the edges. From base + 16 there are 48 bytes left, so 12 floats fit
  // exactly and 13, needing 52, do not. At base + 64 not even one float fits, although the address
  // is just one past the end.
  const row rows[] = {
      {"the allocation", shared_memory_kind::native_buffer, base, {4, 4}, true},
      {"inside it", shared_memory_kind::user_buffer, base + 16, {12}, true},
      {"an image over it", shared_memory_kind::native_image, base, {2, 2}, true},
      {"past its end", shared_memory_kind::native_buffer, base + 64, {1}, false},
      {"larger than it", shared_memory_kind::native_buffer, base + 16, {13}, false},
      {"a host address",
       shared_memory_kind::native_buffer,
       reinterpret_cast<std::uint64_t>(host.data()),
       {4},
       false},
      {"a made-up id", shared_memory_kind::user_buffer, 0x1234, {1}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const core::property_map parameters{
        {context_keys::memory_kind.name, make_shared_memory_kind_value(r.kind)},
        {context_keys::memory_handle.name, make_handle_value(r.handle)}};
    if (r.accepted) {
      core::tensor_handle tensor = context.create_tensor(f32, r.shape, parameters);
      // The tensor's data starts at the handle itself, offset included: a handle inside an
      // allocation is not moved back to its start.
      EXPECT_EQ(reinterpret_cast<std::uint64_t>(core::tensor_handle_data(tensor)), r.handle);
    } else {
      EXPECT_THROW(context.create_tensor(f32, r.shape, parameters), core::check_failure_error);
    }
  }
  // A handle of memory that was freed is not known any more.
  std::shared_ptr<void> gone = context.engine()->allocate(8);
  // The number is kept before the reset, because the pointer is null afterwards.
  const std::uint64_t gone_handle = reinterpret_cast<std::uint64_t>(gone.get());
  gone.reset();
  const core::property_map freed{
      {context_keys::memory_kind.name, make_shared_memory_kind_value(shared_memory_kind::native_buffer)},
      {context_keys::memory_handle.name, make_handle_value(gone_handle)}};
  // An address inside the live 64-byte allocation would be accepted, so the refusal is asked for
  // only when the freed address lies outside it.
  if (gone_handle < base || gone_handle >= base + 64) {
    EXPECT_THROW(context.create_tensor(f32, {1}, freed), core::check_failure_error);
  }
}

TEST_F(FakeDevices, MemoryHandlesAreAskedOfTheDevice) {
  auto plugin = second_device_plugin_make_shared();
  check_memory_handles(*plugin->get_device_context("0"));
}

TEST(RuntimeDevices, MemoryHandlesAreAskedOfTheRuntime) {
  const gfx_device_map devices = enumerate_gfx_devices({});
  // Uses the real enumeration, as this test has no fixture that replaces it. A missing device
  // fails the test here, whereas the SecondPlugin fixture skips.
  ASSERT_FALSE(devices.empty()) << "the host Level Zero runtime offers no device";
  // The fake devices have a null driver, so without this check the test could repeat their case
  // and not reach the runtime.
  ASSERT_NE(devices.begin()->second->driver(), nullptr);
  auto context =
      std::make_shared<second_plugin_context>("GFX", std::vector<gfx_device_ptr>{devices.begin()->second});
  check_memory_handles(*context);
}

TEST_F(FakeDevices, CompiledModelPropertiesCannotBeSetAndWeightsModeExportNeedsAPath) {
  auto plugin = second_device_plugin_make_shared();
  auto m = scaled_bias_model();
  auto compiled = std::static_pointer_cast<second_compiled_model>(
      plugin->compile_model(m, {{options::blob_mode, make_two_state_value(two_state_option::first)},
                                {options::weights_path, core::any_value("/nonexistent/weights.bin")}}));
  // Even an empty map is refused: the call itself is not allowed on a compiled model, whatever
  // keys it carries.
  EXPECT_THROW(compiled->set_property({}), core::fixed_context_error);
  std::stringstream blob;
  // In this mode and with this path the export writes no byte and does not throw, so a caller has
  // to look at the stream to see that nothing was stored.
  compiled->export_model(blob);
  EXPECT_TRUE(blob.str().empty());
  // The same mode on import with an unusable path (none, or one that cannot be read) is refused
  // with an error that names the path, never handed back as no model.
  for (const char* path : {"/nonexistent/weights.bin", ""}) {
    SCOPED_TRACE(path);
    // The import below is given no properties, so the mode and the path it uses come from the
    // plugin's configuration, set anew for each path.
    plugin->set_property({{options::blob_mode, make_two_state_value(two_state_option::first)},
                          {options::weights_path, core::any_value(path)}});
    const std::int32_t mode = 0;
    // The blob is the four-byte mode and its trailer. The payload can be this short because the
    // refusal over the path comes before anything after the mode is needed.
    std::stringstream header(
        with_blob_trailer(std::string(reinterpret_cast<const char*>(&mode), sizeof mode)));
    dispatcher::compiled_model_ptr model;
    const std::string message = testing::general_error_of([&] { model = plugin->import_model(header, {}); });
    EXPECT_NE(message.find("blob mode 0"), std::string::npos) << message;
    // The path is looked for in quotes, so that the empty one can be recognised in the message as
    // well.
    EXPECT_NE(message.find(std::string("\"") + path + "\" cannot be read"), std::string::npos) << message;
    EXPECT_EQ(model, nullptr);
  }
}

TEST_F(FakeDevices, DeviceKeySetsOneDeviceAndKeepsTheDefaultId) {
  auto plugin = second_device_plugin_make_shared();
  // The device index key picks the device for this one call, while the device id key used at the
  // end also makes its device the default.
  plugin->set_property({{std::string(keys::device_index), core::any_value("1")},
                        {options::stream_count, core::make_any_value(std::int32_t{3})}});
  EXPECT_EQ(plugin->default_device_id(), "0");
  EXPECT_EQ(device_config_get_int32(plugin->device_config_for("1"), options::stream_count), 3);
  // Device 0 keeps the stream count of 1 that it had before, so the setting did not spread to the
  // other device.
  EXPECT_EQ(device_config_get_int32(plugin->device_config_for("0"), options::stream_count), 1);
  // Without a device key every device takes the value.
  plugin->set_property({{options::stream_count, core::make_any_value(std::int32_t{2})}});
  EXPECT_EQ(device_config_get_int32(plugin->device_config_for("0"), options::stream_count), 2);
  EXPECT_EQ(device_config_get_int32(plugin->device_config_for("1"), options::stream_count), 2);
  // The device id key makes that device the default one.
  plugin->set_property({{std::string(keys::device_id), core::any_value("1")}});
  EXPECT_EQ(plugin->default_device_id(), "1");
}

TEST_F(FakeDevices, QueryNamesTheContextOfTheAskedDevice) {
  auto plugin = second_device_plugin_make_shared();
  const auto answer =
      plugin->query_model(scaled_bias_model(), {{std::string(keys::device_id), core::any_value("1")}});
  // On an empty answer the loop below would check nothing and pass, so the answer has to hold
  // something first.
  ASSERT_FALSE(answer.empty());
  for (const auto& [name, device] : answer) EXPECT_EQ(device, "GFX.1") << name;
}

TEST_F(FakeDevices, ContextOnAnotherDeviceHasNoIdAndCannotCompile) {
  auto plugin = second_device_plugin_make_shared();
  // The default contexts must be built from the two fake devices, with ids 1 and 2, before the
  // enumeration is replaced. Built later, they would include the device with id 99, and it would
  // no longer be foreign to the plugin.
  plugin->init_once();
  // From now on the enumeration reports one device that no default context serves.
  set_device_enumeration_for_tests([](const device_enumeration_request&) {
    device_info_record info;
    info.id16[0] = 99;
    return gfx_device_map{{"0", std::make_shared<gfx_device>(info, nullptr, nullptr)}};
  });
  const core::property_map parameters{{context_keys::kind.name, make_context_kind_value(context_kind::ocl)},
                                      {context_keys::native_context.name, make_handle_value(0x2000)}};
  const auto handle = plugin->create_context(parameters);
  // The name has no number, since none of the default contexts stands for this device. Without an
  // id there is no configuration to look up, which is why both calls below fail.
  EXPECT_EQ(handle->device_name(), "GFX");
  EXPECT_THROW(plugin->compile_model_with_context(scaled_bias_model(), {}, handle),
               core::check_failure_error);
  std::stringstream blob("abcd");
  // The four bytes are no valid blob either, so the type of the error matters: out_of_range points
  // to the lookup of the device and not to the reading of the blob.
  EXPECT_THROW(plugin->import_model_with_context(blob, handle, {}), std::out_of_range);
}

}  // namespace
}  // namespace inferium::gfx
