// The request base: port lookup and its cache, tensor checks, batched tensors, allocation of the
// request's tensors and variable states. The compiled graph here has no device.
#include "inferium/level_zero/device_infer_request_base.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "tests/level_zero/request_test_support.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;
using testing_support::test_executable_model;

// Fills in the name, type and shape and leaves the rest at its defaults. Tests that need a state
// input or output set those marks afterwards.
graph_io_descriptor make_descriptor(const std::string& name, core::element_type type,
                                    const std::string& shape) {
  graph_io_descriptor d;
  d.name = name;
  d.type = type;
  d.shape = core::partial_shape_from_text(shape);
  return d;
}

// The two input nodes are kept beside the model so that a test can change them later, as the batch
// test does with the layout of x.
struct fixture_model {
  std::shared_ptr<graph::model> m;
  std::shared_ptr<graph::graph_input_node> x;
  std::shared_ptr<graph::graph_input_node> y;
};

// x [2,3] f32 and y [2,3] f32 -> x + y -> result "sum".
fixture_model two_input_model(const std::string& x_shape = "[2,3]") {
  fixture_model f;
  f.x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(x_shape));
  f.x->set_given_name("x");
  // Only x gets a tensor name. The port lookup test depends on it: an equivalent port must carry
  // at least this name.
  f.x->output_port(0).set_names({"x"});
  f.y = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  f.y->set_given_name("y");
  auto sum = ops::make_element_wise_add_op(f.x->output_port(0), f.y->output_port(0));
  sum->set_given_name("sum");
  // The parameter order makes x input 0 and y input 1, the same order as in the metadata below.
  f.m = graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {f.x, f.y},
                                                   "adder");
  return f;
}

// Describes the same graph as two_input_model, as a compiled graph would report it. Entry i of the
// inputs belongs to port i of the model, so both functions have to be changed together.
network_metadata adder_metadata() {
  network_metadata md;
  md.name = "adder";
  md.inputs = {make_descriptor("x", core::element_type_f32, "[2,3]"),
               make_descriptor("y", core::element_type_f32, "[2,3]")};
  md.outputs = {make_descriptor("sum", core::element_type_f32, "[2,3]")};
  return md;
}

std::shared_ptr<compiled_graph_base> graph_without_device(network_metadata md) {
  // The null arguments stand for the driver parts that these tests do without. What remains is the
  // metadata, which is what the request reads.
  return std::make_shared<plugin_compiled_graph>(nullptr, compiler_pair{}, nullptr, nullptr, std::move(md),
                                                 std::vector<uint8_t>{}, compiled_graph_options{});
}

class RequestBase : public ::testing::Test {
 protected:
  // Each test calls this first, since there is no common setup: the members are empty until then.
  // Giving the metadata and the shape of x separately lets a test mark states or change a shape
  // without building its own graph.
  void make(network_metadata md = adder_metadata(), const std::string& x_shape = "[2,3]") {
    f_ = two_input_model(x_shape);
    model_ = std::make_shared<test_executable_model>(f_.m, graph_without_device(std::move(md)));
    request_ = std::make_unique<device_infer_request_base>(model_, request_options{});
  }
  core::tensor_handle f32(const core::static_shape& shape) {
    return core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  }
  fixture_model f_;
  std::shared_ptr<test_executable_model> model_;
  // Declared last and therefore destroyed first, while the model it was built from is still held
  // by the fixture.
  std::unique_ptr<device_infer_request_base> request_;
};

TEST_F(RequestBase, ConstructionNeedsAModelWithOutputs) {
  // A null model is a failed check, while a model without outputs, further down, is a general
  // error that names the model. The two kinds are told apart on purpose.
  EXPECT_THROW(device_infer_request_base(nullptr, request_options{}), core::check_failure_error);
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1]"));
  auto no_outputs = graph::model::construct_results_parameters({}, {x}, "inputs_only");
  network_metadata md;
  md.name = "inputs_only";
  md.inputs = {make_descriptor("x", core::element_type_f32, "[1]")};
  auto model = std::make_shared<test_executable_model>(no_outputs, graph_without_device(md));
  try {
    device_infer_request_base request(model, request_options{});
    FAIL();
  } catch (const core::check_failure_error&) {
    FAIL() << "a model without outputs is a general error";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("inputs_only"));
  }
}

TEST_F(RequestBase, PortsAreFoundInTheCacheAndByEquivalentNodes) {
  make();
  // Two inputs and one output are in the cache as soon as the request is built, before any lookup.
  EXPECT_EQ(request_->cached_port_count(), 3u);
  const auto in = request_->find_request_port(model_->inputs()[1]);
  EXPECT_EQ(in.kind, port_kind::input);
  EXPECT_EQ(in.index, 1u);
  const auto out = request_->find_request_port(model_->outputs()[0]);
  EXPECT_EQ(out.kind, port_kind::output);
  EXPECT_EQ(out.index, 0u);
  // Lookups answered from the cache add nothing to it.
  EXPECT_EQ(request_->cached_port_count(), 3u);

  // Another node of the same type, given name and counts, with a superset of the names.
  auto twin = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  // The twin is a node outside the model, so it cannot be in the cache and has to be found by
  // comparison. Its names, "x" and "extra", include the one name of the model's port.
  twin->set_given_name("x");
  twin->output_port(0).set_names({"x", "extra"});
  const auto found = request_->find_request_port(graph::const_output_port(twin->output_port(0)));
  EXPECT_EQ(found.kind, port_kind::input);
  EXPECT_EQ(found.index, 0u);
  // The successful comparison is remembered under the new port, which makes four entries. The
  // failed one below leaves the count at four.
  EXPECT_EQ(request_->cached_port_count(), 4u);
  // Lacking one of the model port's names: not the same port.
  auto stranger =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  stranger->set_given_name("x");
  stranger->output_port(0).set_names({"other"});
  EXPECT_EQ(request_->find_request_port(graph::const_output_port(stranger->output_port(0))).kind,
            port_kind::not_found);
  EXPECT_EQ(request_->cached_port_count(), 4u);
  // The lookup itself reports a missing port through its kind; getting a tensor for the same port
  // throws.
  EXPECT_THROW(request_->request_get_tensor(graph::const_output_port(stranger->output_port(0))),
               core::check_failure_error);
}

TEST_F(RequestBase, SetAndGetTensorsCheckTypeAndShape) {
  make();
  const auto x = model_->inputs()[0];
  // A port of the model without a tensor gives an empty handle and no exception, unlike a port
  // that is not found.
  EXPECT_TRUE(core::handle_is_null(request_->request_get_tensor(x)));
  auto good = f32({2, 3});
  request_->request_set_tensor(x, good);
  // Comparing the implementations shows that the request holds the very tensor it was given and
  // not a copy with equal contents.
  EXPECT_EQ(request_->request_get_tensor(x).implementation(), good.implementation());
  // The list form is for batches. A tensor set singly is not reported there as a list of one.
  EXPECT_TRUE(request_->request_get_tensors(x).empty());
  EXPECT_THROW(request_->request_set_tensor(x, core::tensor_handle()), core::general_error);
  auto wrong_type =
      core::tensor_handle_allocate(core::element_type_i32, {2, 3}, core::make_default_allocator());
  try {
    request_->request_set_tensor(x, wrong_type);
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("i32"));
  }
  // Shape [3,2] also has six elements, so this is refused for the order of the dimensions and not
  // for the size.
  EXPECT_THROW(request_->request_set_tensor(x, f32({3, 2})), core::check_failure_error);
  // Nothing was changed by the refused calls.
  EXPECT_EQ(request_->request_get_tensor(x).implementation(), good.implementation());
  // One tensor through the list form is the single form; none or two are refused.
  auto other = f32({2, 3});
  request_->request_set_tensors(model_->outputs()[0], {other});
  EXPECT_EQ(request_->request_get_tensor(model_->outputs()[0]).implementation(), other.implementation());
  EXPECT_THROW(request_->request_set_tensors(x, {}), core::fixed_context_error);
  EXPECT_THROW(request_->request_set_tensors(x, {f32({2, 3}), f32({2, 3})}), core::fixed_context_error);
  // A tensor over memory of the caller is accepted like an allocated one. In the call after it the
  // type and shape are right, which leaves the null data pointer as the reason for the refusal.
  float data[6] = {};
  request_->request_set_tensor(x, core::tensor_handle_wrap_memory(core::element_type_f32, {2, 3}, data));
  EXPECT_THROW(request_->request_set_tensor(
                   x, core::tensor_handle_wrap_memory(core::element_type_f32, {2, 3}, nullptr)),
               core::check_failure_error);
  // Passes although y has no tensor yet: the refused calls left nothing behind that this check
  // would object to.
  request_->check_request_tensors();
}

TEST_F(RequestBase, BatchedTensorsFollowTheLayout) {
  make(adder_metadata(), "[2,3]");
  const auto x = model_->inputs()[0];
  // The default layout only warns.
  request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 3})});
  EXPECT_THROW(request_->check_batched_request_tensors(x, {}), core::check_failure_error);
  // A single item is not a batch, whatever its shape; the one-tensor case goes through the setter
  // instead.
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({1, 3})}), core::check_failure_error);
  // Empty handles are refused before any shape is read, wherever they stand.
  try {
    request_->check_batched_request_tensors(x, {core::tensor_handle(), f32({1, 3})});
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Tensor 0 of the batch is empty"));
  }
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({1, 3}), core::tensor_handle()}),
               core::check_failure_error);
  // Items must hold one entry in the first dimension, and the count must match the port.
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({2, 3}), f32({2, 3})}),
               core::check_failure_error);
  // Each item is well formed here, but three of them do not fit a first dimension of 2.
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 3}), f32({1, 3})}),
               core::check_failure_error);
  // The second item differs behind the batch dimension: 4 where the port has 3.
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 4})}),
               core::check_failure_error);

  // The layout is set on the node after the request was built, and the check has to read it from
  // the port at the time of the call. The same two items are then used with each layout, so the
  // layout alone decides.
  graph::output_port_set_layout(f_.x->output_port(0), core::layout_parse("NC"));
  request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 3})});
  graph::output_port_set_layout(f_.x->output_port(0), core::layout_parse("CN"));
  try {
    request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 3})});
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("batch dimension first"));
  }
  // With the ellipsis the batch stands last, at a distance from the front that the layout does not
  // tell, so it is refused like CN.
  graph::output_port_set_layout(f_.x->output_port(0), core::layout_parse("...N"));
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 3})}),
               core::check_failure_error);
  // This layout has no batch dimension at all.
  graph::output_port_set_layout(f_.x->output_port(0), core::layout_parse("CH"));
  EXPECT_THROW(request_->check_batched_request_tensors(x, {f32({1, 3}), f32({1, 3})}),
               core::check_failure_error);
}

TEST_F(RequestBase, AllocationBindsOnceAndStateOutputsShareTheirInput) {
  network_metadata md = adder_metadata();
  // Input 1 and the output added below form a pair: the related index of the output points back at
  // this input. The metadata has to be complete before the request is made from it.
  md.inputs[1].is_state_input = true;
  graph_io_descriptor state_out = make_descriptor("y", core::element_type_f32, "[2,3]");
  state_out.is_state_output = true;
  state_out.related_descriptor_index = 1;
  md.outputs.push_back(state_out);
  make(md);
  auto first = request_->allocate_request_tensor(md.inputs[0], 0, true, {}, std::nullopt);
  EXPECT_EQ(core::tensor_handle_shape(first), (core::static_shape{2, 3}));
  // The batch of 5 replaces the first dimension, so [2,3] becomes [5,3]. The tensor is returned,
  // but the port is already bound and keeps the first one, as the check after it shows.
  auto second = request_->allocate_request_tensor(md.inputs[0], 0, true, {}, 5);
  EXPECT_EQ(core::tensor_handle_shape(second), (core::static_shape{5, 3}));
  EXPECT_EQ(request_->request_user_input(0).implementation(), first.implementation());

  // Allocating an input marked as state also creates the variable state, named after the
  // descriptor. It must come before the output's allocation, which takes over this tensor.
  auto state_in = request_->allocate_request_tensor(md.inputs[1], 1, true, {}, std::nullopt);
  ASSERT_EQ(request_->request_query_states().size(), 1u);
  EXPECT_EQ(request_->request_query_states()[0].implementation()->name(), "y");
  // Input and output of the state are one tensor, so what an inference writes is there as the
  // input of the next without a copy.
  auto shared = request_->allocate_request_tensor(md.outputs[1], 1, false, {}, std::nullopt);
  EXPECT_EQ(shared.implementation(), state_in.implementation());
  EXPECT_THROW(request_->allocate_request_tensor(md.outputs[0], 7, false, {}, std::nullopt),
               std::out_of_range);
  // The same state output without its related index: there is no input to share with, so nothing
  // is allocated in its place.
  graph_io_descriptor orphan = state_out;
  orphan.related_descriptor_index.reset();
  EXPECT_THROW(request_->allocate_request_tensor(orphan, 1, false, {}, std::nullopt),
               core::check_failure_error);
  // A scalar has no first dimension that the batch of 2 could replace.
  EXPECT_THROW(
      request_->allocate_request_tensor(make_descriptor("s", core::element_type_f32, "[]"), 0, true, {}, 2),
      core::check_failure_error);

  // Reset zeroes the state; a value of another size is refused and changes nothing.
  float* values = static_cast<float*>(core::tensor_handle_data(state_in));
  for (int i = 0; i < 6; ++i) values[i] = 1.5f;
  request_->reset_request_states();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], 0.0f);
  auto state = request_->request_query_states()[0].implementation();
  auto value = f32({2, 3});
  float* v = static_cast<float*>(core::tensor_handle_data(value));
  for (int i = 0; i < 6; ++i) v[i] = static_cast<float>(i);
  state->set_state(value);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], static_cast<float>(i));
  // The value has four elements where the state has six. The loop after it checks that no part of
  // it was copied before the refusal.
  EXPECT_THROW(state->set_state(f32({2, 2})), core::general_error);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], static_cast<float>(i));
}

TEST_F(RequestBase, AllocationRefusesDimensionsWithoutUpperBound) {
  make(adder_metadata());
  struct row {
    const char* shape;
    std::optional<uint64_t> batch;
    core::static_shape allocated;  // empty: refused
  };
  // A range with an upper end is allocated at that end, [2,1..8] as [2,8]. A range without one,
  // "3..", counts as unbounded just like "?".
  const row rows[] = {
      {"[?,3]", std::nullopt, {}},
      {"[2,?]", std::nullopt, {}},
      {"[2,3..]", std::nullopt, {}},
      {"[?,3]", 4, {4, 3}},  // the batch gives the first dimension its length
      {"[4,?]", 2, {}},      // but not the others
      {"[2,1..8]", std::nullopt, {2, 8}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.shape);
    const graph_io_descriptor d = make_descriptor("x", core::element_type_f32, r.shape);
    if (r.allocated.empty()) {
      try {
        request_->allocate_request_tensor(d, 0, true, {}, r.batch);
        // Adds a failure without leaving the test, so the remaining rows are still tried.
        ADD_FAILURE() << "allocated";
      } catch (const core::check_failure_error& e) {
        EXPECT_NE(std::string(e.what()).find("has no upper bound"), std::string::npos) << e.what();
      }
      // A refused allocation must not leave a tensor bound to the port.
      EXPECT_TRUE(core::handle_is_null(request_->request_user_input(0)));
    } else {
      auto tensor = request_->allocate_request_tensor(d, 0, true, {}, r.batch);
      EXPECT_EQ(core::tensor_handle_shape(tensor), r.allocated);
      uint64_t elements = 1;
      for (uint64_t length : r.allocated) elements *= length;
      // For [4,3] this is 12 elements of four bytes, 48 in all.
      EXPECT_EQ(core::tensor_handle_byte_size(tensor), elements * sizeof(float));
      // The first tensor bound to a port stays bound, so it is cleared for the next row. Otherwise
      // the refused row after [?,3] with a batch would find a tensor here and fail.
      request_->request_user_input(0) = core::tensor_handle();
    }
  }
}

TEST(RequestBaseShapes, AllocationShapeOfDynamicDescriptors) {
  EXPECT_EQ(descriptor_allocation_shape(core::partial_shape_from_text("[2,3]")), (core::static_shape{2, 3}));
  EXPECT_EQ(descriptor_allocation_shape(core::partial_shape_from_text("[2,1..8]")),
            (core::static_shape{2, 8}));
  // A dimension without an upper bound comes out as 0 here without an exception. Refusing it, or
  // filling in the batch, is left to the allocation tested above.
  EXPECT_EQ(descriptor_allocation_shape(core::partial_shape_from_text("[?,3]")), (core::static_shape{0, 3}));
  // With an unknown rank there is not even a number of dimensions, so the shape is empty.
  EXPECT_TRUE(descriptor_allocation_shape(core::partial_shape_make_dynamic()).empty());
}

}  // namespace
}  // namespace inferium::level_zero
