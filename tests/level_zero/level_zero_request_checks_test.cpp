// The checks of the Level Zero request (descriptors against argument records, element types,
// batch detection) and its batch and shape-tensor handling over a graph extension of test
// functions whose graph command does nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"
#include "inferium/level_zero/level_zero_device.hpp"
#include "inferium/level_zero/level_zero_infer_request.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "tests/level_zero/fake_graph_driver.hpp"
#include "tests/level_zero/request_test_support.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;
using testing_support::test_executable_model;

// Checks run over tables of small descriptors and argument records first, then whole requests run
// over a graph driver whose behaviour the test sets through fake::current(). Expected refusals are
// caught and matched by a part of their message, so the right check has to be the one that fired.
// The request tests share one fixture: build() sets up the arguments, metadata and ports, and
// make_request() constructs the request from them. A test that needs odd metadata edits it between
// those two calls. Because the graph command computes nothing, results are judged by bound
// addresses, buffer contents and shapes.
graph_io_descriptor descriptor(const std::string& name, core::element_type type, const std::string& shape) {
  graph_io_descriptor d;
  d.name = name;
  d.type = type;
  d.shape = core::partial_shape_from_text(shape);
  return d;
}

// Fills a record the way a driver would report it. Value initialisation leaves unnamed dimensions
// at 0, so {2} becomes 2, 0, 0, 0, 0, and keeps the name terminated when strncpy cuts it at the
// field's size minus one. Dimensions past the fifth are dropped.
graph_argument_record record(const std::string& name, uint32_t precision, std::vector<uint32_t> dims) {
  graph_argument_record r{};
  std::strncpy(r.properties.name, name.c_str(), sizeof r.properties.name - 1);
  r.properties.devicePrecision = precision;
  for (std::size_t i = 0; i < dims.size() && i < 5; ++i) r.properties.dims[i] = dims[i];
  return r;
}

TEST(ZeroRequestChecks, DriverPrecisionCodes) {
  // Each pair is an element type code and the driver precision expected for it.
  const std::vector<std::pair<int, uint32_t>> table = {{3, 9},   {4, 2},  {5, 1},  {6, 15},  {7, 12},
                                                       {8, 7},   {9, 6},  {10, 5}, {11, 17}, {12, 8},
                                                       {15, 11}, {17, 4}, {18, 3}, {19, 10}, {20, 16}};
  for (int code = 0; code <= 26; ++code) {
    // Codes absent from the table must map to 0: code 5 expects 1, while code 13 has no pair and
    // expects 0.
    uint32_t expected = 0;
    for (const auto& [c, p] : table) {
      if (c == code) expected = p;
    }
    EXPECT_EQ(driver_precision_of(core::element_type(code)), expected) << code;
  }
}

TEST(ZeroRequestChecks, DescriptorsMatchTheirArgumentRecords) {
  struct row {
    graph_io_descriptor d;
    graph_argument_record r;
    const char* failure;  // null: matches
  };
  const auto f32 = core::element_type_f32;
  // The rows fix these rules: dimensions past the descriptor's rank may be 0 or 1 but nothing
  // larger; a dynamic dimension takes any value, as ? takes 7; a state may carry one of three
  // prefixed names; a type without a driver precision matches only precision 0; and rank 6 exceeds
  // the record's five dimensions. With the shape "..." every recorded dimension counts as past the
  // rank, so a 3 at index 1 is refused.
  const std::vector<row> rows = {
      {descriptor("data", f32, "[1,3,224,224]"), record("data", 1, {1, 3, 224, 224, 1}), nullptr},
      {descriptor("data", f32, "[1,3,224,224]"), record("data", 1, {1, 3, 224, 224, 0}), nullptr},
      {descriptor("data", f32, "[1,3,224,224]"), record("data", 1, {1, 3, 224, 224, 2}), "Dimension 4"},
      {descriptor("data", f32, "[1,3,224,224]"), record("data", 1, {1, 3, 224, 112, 1}), "Dimension 3"},
      {descriptor("data", f32, "[1,?,224,224]"), record("data", 1, {1, 7, 224, 224, 1}), nullptr},
      {descriptor("state", f32, "[2]"), record("vpux_ie_read_value_state", 1, {2}), nullptr},
      {descriptor("state", f32, "[2]"), record("vpux_ie_assign_state", 1, {2}), nullptr},
      {descriptor("state", core::element_type_u32, "[2]"), record("vpux_ie_shape_state", 10, {2}), nullptr},
      {descriptor("data", f32, "[2]"), record("other", 1, {2}), "does not belong"},
      {descriptor("data", core::element_type_i32, "[2]"), record("data", 1, {2}), "precision"},
      {descriptor("data", core::element_type_u2, "[2]"), record("data", 0, {2}), nullptr},
      {descriptor("data", core::element_type_u2, "[2]"), record("data", 1, {2}), "precision"},
      {descriptor("data", f32, "[1,1,1,1,1,1]"), record("data", 1, {1, 1, 1, 1, 1}), "at most 5"},
      {descriptor("data", f32, "..."), record("data", 1, {1, 1, 0, 1, 1}), nullptr},
      {descriptor("data", f32, "..."), record("data", 1, {1, 3, 1, 1, 1}), "Dimension 1"},
  };
  for (const row& r : rows) {
    if (r.failure == nullptr) {
      EXPECT_NO_THROW(check_descriptor_matches_argument(r.d, r.r)) << r.d.name << " " << r.d.shape;
    } else {
      // Caught by hand instead of with EXPECT_THROW because the message tells which check refused
      // the row. ADD_FAILURE lets the remaining rows run.
      try {
        check_descriptor_matches_argument(r.d, r.r);
        ADD_FAILURE() << "no failure for " << r.d.name << " " << r.d.shape;
      } catch (const core::check_failure_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(r.failure));
      }
    }
  }
}

TEST(ZeroRequestChecks, BatchDetection) {
  const logger log = logger_init("test", 0);
  // shape is the one the graph was compiled for and model_shape the one of the original model,
  // kept in second_shape. An empty model_shape leaves second_shape unassigned.
  auto item = [](const std::string& name, const std::string& shape, const std::string& model_shape) {
    graph_io_descriptor d = descriptor(name, core::element_type_f32, shape);
    if (!model_shape.empty()) d.second_shape = core::partial_shape_from_text(model_shape);
    return d;
  };
  struct row {
    std::vector<graph_io_descriptor> inputs, outputs;
    std::optional<uint64_t> expected;
  };
  // A batch is found only when every compiled shape starts with 1 and every model shape starts
  // with the same static size above 1. Row one gives 4; the others break one condition each: sizes
  // 4 and 2 disagree, a model batch of 1, a compiled batch of 2, no model shape, a dynamic batch
  // on either side, and a scalar.
  const std::vector<row> rows = {
      {{item("a", "[1,3]", "[4,3]")}, {item("o", "[1,2]", "[4,2]")}, 4},
      {{item("a", "[1,3]", "[4,3]")}, {item("o", "[1,2]", "[2,2]")}, std::nullopt},
      {{item("a", "[1,3]", "[4,3]")}, {item("o", "[1,2]", "[1,2]")}, std::nullopt},
      {{item("a", "[2,3]", "[4,3]")}, {item("o", "[1,2]", "[4,2]")}, std::nullopt},
      {{item("a", "[1,3]", "[4,3]")}, {item("o", "[1,2]", "")}, std::nullopt},
      {{item("a", "[1,3]", "[4,3]")}, {item("o", "[1,2]", "[?,2]")}, std::nullopt},
      {{item("a", "[1,3]", "[4,3]")}, {item("o", "[1,2]", "[]")}, std::nullopt},
      {{item("a", "[1,3]", "[?,3]")}, {item("o", "[1,2]", "[4,2]")}, std::nullopt},
  };
  for (const row& r : rows) {
    network_metadata md;
    md.inputs = r.inputs;
    md.outputs = r.outputs;
    EXPECT_EQ(detect_batch_size(md, log), r.expected);
  }
  // A state or shape-tensor descriptor only needs a single-item shape.
  graph_io_descriptor state = item("s", "[1,2]", "[1,2]");
  state.is_state_input = true;
  // The state's model shape starts with 1, not 4, and still does not prevent the split.
  EXPECT_TRUE(check_batch_dimension(4, {item("a", "[1,3]", "[4,3]"), state}));
  // An ordinary descriptor without a model shape makes this check throw, whereas detect_batch_size
  // reports the same gap as no batch in the fifth row above.
  EXPECT_THROW(check_batch_dimension(4, {item("a", "[1,3]", "")}), core::check_failure_error);
  // A scalar, whose metadata holds no shape entries, carries no batch: no split, and no failure.
  EXPECT_FALSE(check_batch_dimension(4, {item("a", "[1,3]", "[4,3]"), item("s", "[]", "")}));
  // Metadata without any descriptors is not reported as "no batch": the out_of_range error reaches
  // the caller.
  EXPECT_THROW(detect_batch_size(network_metadata{}, log), std::out_of_range);
}

TEST(ZeroRequestChecks, AddressPropertiesAndAllocations) {
  core::property_map properties;
  // The address is stored as a uint64_t and must come back as the pointer with the same bits.
  properties["MEM_HANDLE"] = core::make_any_value(uint64_t{0x1234});
  EXPECT_EQ(tensor_property_pointer(properties, "MEM_HANDLE"), reinterpret_cast<void*>(0x1234));
  try {
    tensor_property_pointer(properties, "MISSING");
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("MISSING"));
  }
  auto state = discover_level_zero_devices();
  // An ordinary host address, which the driver never allocated, has to be told apart from driver
  // memory.
  int on_the_stack = 0;
  EXPECT_FALSE(is_level_zero_allocation(state->context, &on_the_stack));
  EXPECT_FALSE(is_level_zero_allocation(state->context, nullptr));
  void* memory = nullptr;
  ze_host_mem_alloc_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
  // ASSERT stops the test here on failure, since the lines below use and free the block.
  ASSERT_EQ(zeMemAllocHost(state->context, &desc, 64, 64, &memory), ZE_RESULT_SUCCESS);
  EXPECT_TRUE(is_level_zero_allocation(state->context, memory));
  // An address inside the 64-byte block counts too, not only its start.
  EXPECT_TRUE(is_level_zero_allocation(state->context, static_cast<uint8_t*>(memory) + 8));
  zeMemFree(state->context, memory);
}

// Graph commands of the test graph extension run nothing.
ze_result_t ZE_APICALL quiet_execute(ze_command_list_handle_t, ze_graph_handle_t,
                                     ze_graph_profiling_query_handle_t, ze_event_handle_t, uint32_t,
                                     ze_event_handle_t*) {
  // Success without touching a buffer means that whatever a test writes into an output buffer is
  // what get_result() finds there.
  return ZE_RESULT_SUCCESS;
}

// build() may run several times in one test, and each call replaces the wrapper, graph and model.
// The existing request stays on the former ones until make_request() runs again.
class FakeGraphRequest : public inferium::testing::host_devices_test {
 protected:
  // Installs the test graph extension with `arguments` and builds a model with one port per
  // argument (inputs as graph inputs, outputs as results of the first input).
  void build(const std::vector<fake::argument>& arguments, const std::vector<std::string>& port_shapes,
             request_options options = {}) {
    // The extension is installed and its execute entry replaced before the wrapper is made over
    // state.
    fake::install(*state, make_version(1, 9));
    state->graph_extension->entries.pfnAppendGraphExecute = quiet_execute;
    // The arguments must be in place before read_network_metadata runs below, as the metadata is
    // derived from them.
    fake::current().arguments = arguments;
    wrapper_ = std::make_shared<graph_extension_wrapper>(state);
    graph_ = std::make_shared<driver_compiled_graph>(wrapper_, state, fake::graph_token(),
                                                     read_network_metadata(*wrapper_, fake::graph_token()),
                                                     compiled_graph_options{}, compiled_blob_bytes());
    // Ports only: the request never evaluates this model.
    model_ = std::make_shared<test_executable_model>(nullptr, graph_);
    // port_shapes is indexed in step with arguments, so it needs an entry for each, shape tensors
    // included. The port shape may differ from the argument's: a batched port is [4,4] where the
    // graph takes {1, 4}.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const core::element_type type = element_type_from_device_precision(arguments[i].precision);
      auto p = graph::make_graph_input_node(type, core::partial_shape_from_text(port_shapes[i]));
      p->set_given_name(arguments[i].name);
      // Argument type 0 is an input; any other value makes an output port.
      if (arguments[i].type == 0) {
        model_->inputs_.push_back(graph::const_output_port(p->output_port(0)));
      } else {
        // The result hangs on the graph input node made for this same argument, so the output port
        // gets its type and shape from that argument's own entries.
        auto result = graph::make_result_node(p->output_port(0));
        model_->outputs_.push_back(graph::const_output_port(result->output_port(0)));
      }
    }
    // Kept for make_request(); a later build() without options returns to the defaults.
    options_ = options;
  }
  // The new request is constructed before the old one is released, and if construction throws,
  // request_ keeps the old one.
  void make_request() { request_ = std::make_unique<level_zero_infer_request>(model_, state, options_); }
  void TearDown() override {
    // Released from the user down to what it uses: request, model, graph, wrapper. The base class
    // tears down last, after everything built over state is gone.
    request_.reset();
    model_.reset();
    graph_.reset();
    wrapper_.reset();
    host_devices_test::TearDown();
  }
  std::shared_ptr<graph_extension_wrapper> wrapper_;
  std::shared_ptr<driver_compiled_graph> graph_;
  std::shared_ptr<test_executable_model> model_;
  request_options options_;
  std::unique_ptr<level_zero_infer_request> request_;
};

// One batch item of shape [1,4] in ordinary heap memory, holding four consecutive values:
// item_tensor(10) holds 10, 11, 12, 13. The distinct values show later which item landed where.
core::tensor_handle item_tensor(float value) {
  auto t = core::tensor_handle_allocate(core::element_type_f32, {1, 4}, core::make_default_allocator());
  float* p = static_cast<float*>(core::tensor_handle_data(t));
  for (int i = 0; i < 4; ++i) p[i] = value + static_cast<float>(i);
  return t;
}

TEST_F(FakeGraphRequest, ABatchIsSplitIntoSlices) {
  // The graph takes {1, 4} while the model shape is {4, 4}, which makes a batch of 4.
  const std::vector<fake::argument> arguments = {{"in", 0, 1, {1, 4}, {"in"}, {4, 4}},
                                                 {"out", 1, 1, {1, 4}, {"out"}, {4, 4}}};
  build(arguments, {"[4,4]", "[4,4]"});
  make_request();
  EXPECT_EQ(request_->slice_count(), 4u);
  EXPECT_EQ(request_->batch_size(), std::optional<uint64_t>(4));
  // The batch-mode option switches the detection off.
  request_options off;
  off.batch_mode = batch_mode_off;
  // Same arguments and ports as before, so the option alone accounts for the single slice.
  build(arguments, {"[4,4]", "[4,4]"}, off);
  make_request();
  EXPECT_EQ(request_->slice_count(), 1u);
  EXPECT_FALSE(request_->batch_size().has_value());
}

TEST_F(FakeGraphRequest, BatchItemsAreBoundSliceBySliceWithMutableLists) {
  build({{"in", 0, 1, {1, 4}, {"in"}, {4, 4}}, {"out", 1, 1, {1, 4}, {"out"}, {4, 4}}}, {"[4,4]", "[4,4]"});
  make_request();
  // Binding separate items per slice depends on mutable command lists; without them the items are
  // copied into one buffer, as a later test checks.
  ASSERT_NE(state->mutable_command_list_version, 0u);
  const port_type in = model_->inputs()[0];
  std::vector<core::tensor_handle> items = {item_tensor(0), item_tensor(10), item_tensor(20),
                                            item_tensor(30)};
  request_->request_set_tensors(in, items);
  EXPECT_EQ(request_->request_get_tensors(in).size(), 4u);
  // A port bound to a batch has no single tensor to return, so the caller has to ask for the list.
  EXPECT_THROW(request_->request_get_tensor(in), core::general_error);
  ASSERT_EQ(request_->input_records()[0].size(), 4u);
  // Cleared so that only the bindings made by infer() are counted.
  fake::current().bound.clear();
  request_->infer();
  // Every slice binds its own item buffer; the output is split into four parts.
  const auto& bound = fake::current().bound;
  // Four slices with two arguments each, recorded input first and then output, so slice k owns
  // entries 2k and 2k + 1.
  ASSERT_EQ(bound.size(), 8u);
  const uint8_t* out = static_cast<const uint8_t*>(request_->output_records()[0].data);
  EXPECT_EQ(request_->output_records()[0].byte_size, 64u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(bound[2 * k].second, request_->input_records()[0][k].data);
    // One output item is 4 floats, 16 bytes: slice 2 writes at out + 32 within the 64-byte buffer.
    EXPECT_EQ(bound[2 * k + 1].second, out + 16 * k);
    // Heap items were copied into buffers of the request's own, one item each.
    const float* copied = static_cast<const float*>(request_->input_records()[0][k].data);
    // The last value of item k; for k = 2 it is 23.
    EXPECT_EQ(copied[3], static_cast<float>(10 * k + 3));
    EXPECT_EQ(request_->input_records()[0][k].byte_size, 16u);
  }
  // Binding one tensor again goes back to one buffer for the whole batch.
  make_request();
  request_->request_set_tensors(in, items);
  auto whole = core::tensor_handle_allocate(core::element_type_f32, {4, 4}, core::make_default_allocator());
  request_->request_set_tensor(in, whole);
  EXPECT_EQ(request_->input_records()[0].size(), 1u);
  EXPECT_EQ(request_->device_inputs(0).size(), 1u);
  // Binding a single tensor also empties the list of batch items.
  EXPECT_EQ(request_->request_get_tensors(in).size(), 0u);
  // The caller gets its own tensor back, although the device works on the request's buffer.
  EXPECT_EQ(request_->request_get_tensor(in).implementation(), whole.implementation());
  // The former item buffer is replaced by a buffer for the whole batch.
  EXPECT_EQ(request_->input_records()[0][0].byte_size, 64u);
  EXPECT_TRUE(request_->input_records()[0][0].plugin_owned);
  request_->infer();
}

// A batch's device tensors are checked as one tensor's are: one of another Level Zero context
// refuses the whole batch before any item is bound; those of the request's context are bound
// where they lie.
TEST_F(FakeGraphRequest, ABatchWithADeviceTensorOfAnotherContextIsRefused) {
  build({{"in", 0, 1, {1, 4}, {"in"}, {4, 4}}, {"out", 1, 1, {1, 4}, {"out"}, {4, 4}}}, {"[4,4]", "[4,4]"});
  make_request();
  ASSERT_NE(state->mutable_command_list_version, 0u);
  const port_type in = model_->inputs()[0];
  auto own = make_device_memory_tensor(nullptr, state, core::element_type_f32, {1, 4}, 0, 0, 0, nullptr);
  auto other_state = discover_level_zero_devices();
  // The refusal below means something only if the second discovery really made a context of its
  // own.
  ASSERT_NE(other_state->context, state->context);
  auto foreign =
      make_device_memory_tensor(nullptr, other_state, core::element_type_f32, {1, 4}, 0, 0, 0, nullptr);
  // The foreign tensor comes third, after two acceptable items, so binding items while checking
  // them would leave the first two bound.
  const std::vector<core::tensor_handle> refused = {item_tensor(0), core::tensor_handle(own, nullptr),
                                                    core::tensor_handle(foreign, nullptr), item_tensor(3)};
  try {
    request_->request_set_tensors(in, refused);
    FAIL() << "a device tensor of another context was bound";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("another Level Zero context"));
  }
  EXPECT_TRUE(request_->request_get_tensors(in).empty());
  // Still the single buffer for the whole batch, as before the refused call.
  EXPECT_EQ(request_->input_records()[0].size(), 1u);

  request_->request_set_tensors(
      in, {item_tensor(0), core::tensor_handle(own, nullptr), item_tensor(2), item_tensor(3)});
  ASSERT_EQ(request_->input_records()[0].size(), 4u);
  // The device tensor is used in place at its own address, without a copy, so its record is not
  // plugin-owned.
  EXPECT_EQ(request_->input_records()[0][1].data, own->address());
  EXPECT_FALSE(request_->input_records()[0][1].plugin_owned);
}

TEST_F(FakeGraphRequest, ABatchOfAnotherSizeIsRefused) {
  // The port takes any batch; the graph runs batches of four.
  build({{"in", 0, 1, {1, 4}, {"in"}, {4, 4}}, {"out", 1, 1, {1, 4}, {"out"}, {4, 4}}}, {"[?,4]", "[?,4]"});
  make_request();
  const port_type in = model_->inputs()[0];
  // One below and one above the graph's batch of 4, since too few and too many must both be
  // refused.
  for (std::size_t n : {3u, 5u}) {
    std::vector<core::tensor_handle> items;
    for (std::size_t k = 0; k < n; ++k) items.push_back(item_tensor(static_cast<float>(k)));
    try {
      request_->request_set_tensors(in, items);
      FAIL() << n;
    } catch (const core::check_failure_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("batches of 4 items; " + std::to_string(n) + " tensors"));
    }
    EXPECT_TRUE(request_->request_get_tensors(in).empty());
    EXPECT_EQ(request_->input_records()[0].size(), 1u);
  }
  // The refused calls leave the request usable: a batch of the right size is still accepted.
  request_->request_set_tensors(in, {item_tensor(0), item_tensor(1), item_tensor(2), item_tensor(3)});
  EXPECT_EQ(request_->request_get_tensors(in).size(), 4u);
}

TEST_F(FakeGraphRequest, WithoutMutableListsABatchIsCopiedIntoOneBuffer) {
  ze_host_driver_config_t config{};
  config.api_version = static_cast<ze_api_version_t>(ZE_MAKE_VERSION(1, 11));
  config.driver_version = driver_version_without_mutable_lists;
  // The driver has to be configured before the devices are discovered again, and build() must
  // follow, because it works on the new state.
  zeHostConfigureDriver(&config);
  state = discover_level_zero_devices();
  build({{"in", 0, 1, {1, 4}, {"in"}, {4, 4}}, {"out", 1, 1, {1, 4}, {"out"}, {4, 4}}}, {"[4,4]", "[4,4]"});
  make_request();
  const port_type in = model_->inputs()[0];
  request_->request_set_tensors(in, {item_tensor(0), item_tensor(10), item_tensor(20), item_tensor(30)});
  request_->infer();
  ASSERT_EQ(request_->device_inputs(0).size(), 1u);
  const float* buffer = static_cast<const float*>(core::tensor_handle_data(request_->device_inputs(0)[0]));
  for (int k = 0; k < 4; ++k) {
    // Items lie one after another in batch order: element 1 of item 2 is at index 9 and holds 21.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[4 * k + i], static_cast<float>(10 * k + i));
  }
}

TEST_F(FakeGraphRequest, ShapeTensorsCarryTheShapes) {
  // in [1,2,3] f32 with its input shape tensor of 5 elements; out [1,6] f32 with its output shape
  // tensor of 2 elements.
  build({{"in", 0, 1, {1, 2, 3}, {"in"}, {}},
         {"vpux_ie_shape_in", 0, 10, {5}, {"in"}, {}},
         {"out", 1, 1, {1, 6}, {"out"}, {}},
         {"vpux_ie_shape_out", 1, 10, {2}, {"out"}, {}}},
        {"[1,2,3]", "[5]", "[1,6]", "[2]"});
  // Links each shape tensor at index 1 to the tensor at index 0 that it describes. This must
  // happen before make_request().
  graph_->metadata.inputs[1].related_descriptor_index = 0;
  graph_->metadata.outputs[1].related_descriptor_index = 0;
  make_request();
  // Shape tensors get their buffers at construction.
  ASSERT_TRUE(core::handle_is_set(request_->device_inputs(1)[0]));
  ASSERT_TRUE(core::handle_is_set(request_->device_output(1)));
  request_->infer_async();
  const uint32_t* in_shape =
      static_cast<const uint32_t*>(core::tensor_handle_data(request_->device_inputs(1)[0]));
  // Reversed dimensions; the elements past the rank hold 1.
  EXPECT_EQ(std::vector<uint32_t>(in_shape, in_shape + 5), (std::vector<uint32_t>{3, 2, 1, 1, 1}));
  // The test stands in for the graph: between infer_async() and get_result() it writes the output
  // shape that a real run would produce.
  uint32_t* out_shape = static_cast<uint32_t*>(core::tensor_handle_data(request_->device_output(1)));
  out_shape[0] = 3;
  out_shape[1] = 2;
  request_->get_result();
  // The driver's order is reversed, so 3, 2 reads as shape [2,3]. Its 6 elements just fit the
  // buffer made for [1,6].
  EXPECT_EQ(core::tensor_handle_shape(request_->request_get_tensor(model_->outputs()[0])),
            (core::static_shape{2, 3}));
  // A shape larger than the output's buffer is refused.
  request_->infer_async();
  // 7 by 5 needs 35 elements where the buffer holds 6. The pointer from the first run is reused,
  // so the shape tensor's buffer must stay the same between runs.
  out_shape[0] = 7;
  out_shape[1] = 5;
  try {
    request_->get_result();
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("more than its device buffer"));
  }
  // A shape tensor without its related index is refused.
  graph_->metadata.inputs[1].related_descriptor_index.reset();
  make_request();
  // Construction accepts the missing index; the refusal comes when the run is started.
  EXPECT_THROW(request_->infer_async(), core::check_failure_error);
}

TEST_F(FakeGraphRequest, ConstructionChecksTypesAndArguments) {
  build({{"in", 0, 8, {1, 4}, {"in"}, {}}, {"out", 1, 1, {1, 4}, {"out"}, {}}}, {"[1,4]", "[1,4]"});
  // u1 has a driver precision but the device holds no such tensors.
  EXPECT_NO_THROW(make_request());
  // The unsupported type does not stop construction; it is refused once a tensor of that type is
  // asked for, and the message names the type.
  try {
    request_->request_get_tensor(model_->inputs()[0]);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("u1"));
  }
  for (int code : {3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 17, 18, 19, 20}) {
    EXPECT_NO_THROW(request_->check_supported_element_type(core::element_type(code))) << code;
  }
  // Having a driver precision is not enough: code 12 maps to 8 in DriverPrecisionCodes and is
  // refused here all the same.
  for (int code : {0, 1, 2, 12, 13, 14, 16, 21, 24}) {
    EXPECT_THROW(request_->check_supported_element_type(core::element_type(code)), core::general_error)
        << code;
  }
  // The compiled graph's argument records must describe the metadata.
  build({{"in", 0, 1, {1, 4}, {"in"}, {}}, {"out", 1, 1, {1, 4}, {"out"}, {}}}, {"[1,4]", "[1,4]"});
  // Only the metadata changes; the argument record still says {1, 4}, so the second dimension no
  // longer matches.
  graph_->metadata.inputs[0].shape = core::partial_shape_from_text("[1,5]");
  EXPECT_THROW(make_request(), core::check_failure_error);
  build({{"in", 0, 1, {1, 4}, {"in"}, {}}, {"out", 1, 1, {1, 4}, {"out"}, {}}}, {"[1,4]", "[1,4]"});
  // Injected after build(), so the failing call happens while the request is constructed.
  zeHostInjectFault("zeDeviceGetProperties", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  try {
    make_request();
    FAIL();
  } catch (const core::general_error& e) {
    // A failed driver call surfaces as an error that names the call.
    EXPECT_THAT(e.what(), HasSubstr("zeDeviceGetProperties"));
  }
}

}  // namespace
}  // namespace inferium::level_zero
