// Host-facing compiled-model and inference-request handles: checks of empty handles and indices,
// the library holder of new requests and of returned tensors, and the refusal of batched ports.

#include "inferium/dispatcher/compiled_model_handles.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "inferium/dispatcher/refusing_plugin.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::dispatcher {
namespace {

// The shape {2} agrees with the "[2]" ports used in these tests.
core::tensor_handle new_tensor() {
  return core::tensor_handle_allocate(core::element_type_f32, {2}, core::make_default_allocator());
}

// A request that records what reaches it. Tensors are kept by the given name of the port's node,
// so a test can look up "in1" or "out" without holding a port. The nodes behind the ports are held
// in nodes_, which must live as long as the two port lists.
class recording_request final : public infer_request_impl {
 public:
  recording_request() {
    for (int i = 0; i < 2; ++i) {
      nodes_.push_back(testing::make_input("[2]"));
      nodes_.back()->set_given_name("in" + std::to_string(i));
      inputs_.emplace_back(nodes_.back()->output_port(0));
    }
    // The output port also belongs to an input node. That is enough here, since the tests use only
    // its name and its place in the output list.
    nodes_.push_back(testing::make_input("[2]"));
    nodes_.back()->set_given_name("out");
    outputs_.emplace_back(nodes_.back()->output_port(0));
  }
  std::vector<profiling_record> profiling_records() const override {
    return {profiling_record{"in0", "RUN", 0, 0, "", ""}};
  }
  // A bound tensor comes back as it was set, with its own library holder. For an unbound port a
  // fresh tensor is made on each call and wrapped again with a null holder, which is the case
  // where the handle function has to supply one.
  core::tensor_handle get_tensor(const graph::const_output_port& port) const override {
    auto found = bound.find(port.node()->given_name());
    if (found != bound.end()) return found->second;
    return core::tensor_handle(new_tensor().implementation(), nullptr);
  }
  void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) override {
    bound[port.node()->given_name()] = tensor;
  }
  // A non-empty list marks the port as batched; an empty list means that the port has one ordinary
  // tensor.
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port& port) const override {
    if (port.node()->given_name() == batched) return {new_tensor()};
    return {};
  }
  const std::vector<graph::const_output_port>& inputs() const override { return inputs_; }
  const std::vector<graph::const_output_port>& outputs() const override { return outputs_; }
  void run() override { ++runs; }
  // Nothing is waited for. The result depends on the timeout alone, so a test can see that the
  // value arrived: 5 gives true and 0 gives false.
  bool wait_for(const std::int64_t& timeout_ms) override { return timeout_ms > 0; }
  void stop() override { ++stops; }

  std::map<std::string, core::tensor_handle> bound;
  // Given name of the port that reports a batch of tensors.
  std::string batched;
  int runs = 0;
  int stops = 0;

 private:
  std::vector<std::shared_ptr<graph::graph_input_node>> nodes_;
  std::vector<graph::const_output_port> inputs_;
  std::vector<graph::const_output_port> outputs_;
};

// Replaces the base class's create_request, which refuses with an error, by one that makes a
// recording request.
class request_model final : public compiled_model_base {
 public:
  explicit request_model(const model_ptr& m)
      : compiled_model_base(m, std::make_shared<refusing_plugin>(), nullptr, nullptr) {}
  void export_model(std::ostream&) const override {}
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override { return nullptr; }
  std::shared_ptr<infer_request_impl> create_request() override {
    return made = std::make_shared<recording_request>();
  }
  // The request made last, shared with the handle that was given out.
  std::shared_ptr<recording_request> made;
};

model_ptr two_in_one_out() {
  auto a = testing::make_input("[2]");
  auto b = testing::make_input("[2]");
  auto p = testing::make_op<testing::plain_op>({a->output_port(0), b->output_port(0)});
  return graph::model::construct_results_parameters({graph::make_result_node(p->output_port(0))}, {a, b});
}

TEST(CompiledModelHandle, EmptyHandles) {
  // Building a handle from null is a check failure, whereas using an empty handle below is a
  // general error. Callers can tell the two apart by type.
  EXPECT_THROW(compiled_model_handle_construct(nullptr, nullptr), core::check_failure_error);
  const compiled_model_handle empty;
  // EXPECT_THROW would not show which of the two error types arrived. The check-failure clause
  // stands first, so that error is reported and not taken for the general error expected here.
  try {
    compiled_model_handle_inputs(empty);
    FAIL();
  } catch (const core::check_failure_error&) {
    FAIL() << "a general error is expected";
  } catch (const core::general_error&) {
  }
  EXPECT_THROW(compiled_model_handle_output(empty, 0), core::general_error);
  EXPECT_THROW(compiled_model_handle_create_request(empty), core::general_error);
}

TEST(CompiledModelHandle, PortIndicesAreChecked) {
  const auto handle =
      compiled_model_handle_construct(std::make_shared<request_model>(two_in_one_out()), nullptr);
  EXPECT_EQ(compiled_model_handle_inputs(handle).size(), 2u);
  EXPECT_EQ(compiled_model_handle_outputs(handle).size(), 1u);
  // The addresses are compared, so the indexed call must return a reference into the port list and
  // not a copy.
  EXPECT_EQ(&compiled_model_handle_input(handle, 1), &compiled_model_handle_inputs(handle)[1]);
  // With two inputs the valid indices are 0 and 1, so 2 is the first bad one. The message must
  // give both the index and the count.
  const std::string text = testing::error_text([&] { compiled_model_handle_input(handle, 2); });
  EXPECT_NE(text.find("index 2"), std::string::npos) << text;
  EXPECT_NE(text.find("count 2"), std::string::npos) << text;
  EXPECT_THROW(compiled_model_handle_output(handle, 1), core::check_failure_error);
}

TEST(CompiledModelHandle, ANewRequestCarriesTheModelsLibraryHolder) {
  // The holder is just a shared pointer to the handle; any object can stand for the library, and
  // the test compares pointer identity.
  auto library = std::make_shared<int>(7);
  const auto handle = compiled_model_handle_construct(std::make_shared<request_model>(nullptr), library);
  const infer_request_handle request = compiled_model_handle_create_request(handle);
  EXPECT_EQ(request.library(), library);
}

// The members are initialised in the order of their declaration, so impl and library must stay
// above the request that is built from them.
class InferRequestHandle : public ::testing::Test {
 protected:
  std::shared_ptr<recording_request> impl = std::make_shared<recording_request>();
  std::shared_ptr<int> library = std::make_shared<int>(3);
  infer_request_handle request = infer_request_handle_construct(impl, library);
};

TEST_F(InferRequestHandle, EmptyHandlesAreCheckFailures) {
  EXPECT_THROW(infer_request_handle_construct(nullptr, nullptr), core::check_failure_error);
  const infer_request_handle empty;
  // An empty request handle gives a check failure, unlike an empty compiled-model handle, which
  // gives a general error.
  EXPECT_THROW(infer_request_run(empty), core::check_failure_error);
  EXPECT_THROW(infer_request_get_input_tensor(empty, 0), core::check_failure_error);
  EXPECT_THROW(infer_request_wait_for(empty, 1), core::check_failure_error);
}

TEST_F(InferRequestHandle, SettingByIndexChecksTheIndex) {
  const auto tensor = new_tensor();
  // Index 1 selects the second input port, whose node is called "in1", and the fake files the
  // tensor under that name.
  infer_request_set_input_tensor(request, 1, tensor);
  EXPECT_EQ(impl->bound.at("in1").implementation(), tensor.implementation());
  infer_request_set_output_tensor(request, 0, tensor);
  EXPECT_EQ(impl->bound.count("out"), 1u);
  const std::string text = testing::error_text([&] { infer_request_set_input_tensor(request, 2, tensor); });
  EXPECT_NE(text.find("tensor 2"), std::string::npos) << text;
  EXPECT_NE(text.find("has 2 inputs"), std::string::npos) << text;
  EXPECT_THROW(infer_request_set_output_tensor(request, 1, tensor), core::check_failure_error);
  // Reading by the same index is the standard out-of-range error.
  EXPECT_THROW(infer_request_get_input_tensor(request, 2), std::out_of_range);
}

TEST_F(InferRequestHandle, ATensorWithoutAHolderGetsTheRequestsHolder) {
  // Nothing is bound to "in0", so the fake returns a tensor with a null holder and the handle
  // function fills in the request's own. The library then stays loaded while the tensor is in use.
  const core::tensor_handle tensor = infer_request_get_input_tensor(request, 0);
  EXPECT_EQ(tensor.library_holder(), library);
  auto own = std::make_shared<int>(9);
  // A tensor that already names a holder must keep it; replacing it could let go of the library
  // that the tensor really depends on.
  impl->bound["in1"] = core::tensor_handle(new_tensor().implementation(), own);
  EXPECT_EQ(infer_request_get_input_tensor(request, 1).library_holder(), own);
}

TEST_F(InferRequestHandle, ABatchedPortIsRefusedNamingThePort) {
  // The fake now returns a tensor list for "in0", so reading that port as one tensor is refused.
  // "in1" still returns an empty list and can be read.
  impl->batched = "in0";
  const std::string text = testing::error_text([&] { infer_request_get_input_tensor(request, 0); });
  EXPECT_NE(text.find("in0"), std::string::npos) << text;
  EXPECT_NE(text.find("batch"), std::string::npos) << text;
  EXPECT_NO_THROW(infer_request_get_input_tensor(request, 1));
}

TEST_F(InferRequestHandle, RunWaitStopAndProfilingAreForwarded) {
  infer_request_run(request);
  EXPECT_EQ(impl->runs, 1);
  // The two timeouts give different answers in the fake, so a handle function that ignored or
  // fixed the value would fail one of these lines.
  EXPECT_TRUE(infer_request_wait_for(request, 5));
  EXPECT_FALSE(infer_request_wait_for(request, 0));
  infer_request_stop(request);
  EXPECT_EQ(impl->stops, 1);
  ASSERT_EQ(infer_request_profiling(request).size(), 1u);
  EXPECT_EQ(infer_request_profiling(request)[0].node_name, "in0");
}

}  // namespace
}  // namespace inferium::dispatcher
