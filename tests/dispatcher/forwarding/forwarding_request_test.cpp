/*
 * Tests the context and request wrappers of the forwarding device on top of fakes. A call on the
 * forwarding request goes on to the inner fake_request, which records what it receives and returns
 * what the test has placed in it. Device tensors change form at this border: they are wrapped in a
 * tensor_proxy named after the model's context on the way out and unwrapped on the way in. Host
 * tensors pass through as the same object. Results without a library holder get the one of the
 * request, which ties the library's lifetime to theirs.
 */
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"

#include <gtest/gtest.h>

#include "forwarding_fakes.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::testing {
namespace {

// The inner context is called HW.0 whatever the outer name is, so a test can tell which of the two
// layers gave an answer.
device_context_handle make_forwarding_context_handle(const std::string& device, std::uint64_t index) {
  device_context_handle inner(std::make_shared<fake_remote_context>("HW.0"), nullptr);
  return device_context_handle(std::make_shared<forwarding_context>(inner, device, index, true), nullptr);
}

// Joins a forwarding request to a fake inner request and a fake model. The context passed in
// belongs to the model, and it decides whether device tensors can be wrapped.
struct request_setup {
  // Any shared pointer can play the library here, because the tests compare the holder's address
  // and never use its content.
  std::shared_ptr<void> library = std::make_shared<int>(7);
  std::shared_ptr<fake_compiled_model> model;
  std::shared_ptr<fake_request> inner = std::make_shared<fake_request>();
  std::shared_ptr<forwarding_request> request;

  explicit request_setup(device_context_handle context) {
    model = std::make_shared<fake_compiled_model>(std::make_shared<fake_plugin>(), std::move(context));
    // The library travels in the handle of the inner request, and the forwarding request takes it
    // from there for the results it hands out.
    request = std::make_shared<forwarding_request>(impl_handle<infer_request_impl>(inner, library), model);
  }
};

TEST(ForwardingContext, NameIsDeviceDotIndex) {
  auto context = make_forwarding_context_handle("FWD", 2);
  EXPECT_EQ(context->device_name(), "FWD.2");
}

TEST(ForwardingContext, MissingInnerContextIsRefused) {
  // The constructor itself refuses, so a context that exists always has an inner one to pass calls
  // to.
  EXPECT_THROW(forwarding_context(device_context_handle(), "FWD", 0, false), core::check_failure_error);
}

TEST(ForwardingContext, CreatedTensorsAreWrappedUnderItsName) {
  auto context = make_forwarding_context_handle("FWD", 1);
  auto* forwarding = dynamic_cast<forwarding_context*>(context.get());
  core::tensor_handle tensor = forwarding->create_tensor(core::element_type_f32, {2, 3}, {});
  auto* wrapped = dynamic_cast<core::tensor_proxy*>(tensor.implementation().get());
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->name(), "FWD.1");
  // The shape is asked of the proxy, which has to answer like the tensor it wraps.
  EXPECT_EQ(tensor.implementation()->shape(), (core::static_shape{2, 3}));
  // The inner context handle carries no library, so the new tensor has none to hold.
  EXPECT_EQ(tensor.library_holder(), nullptr);
  EXPECT_NE(dynamic_cast<fake_device_tensor*>(wrapped->wrapped().implementation().get()), nullptr);
  // Properties come from the inner context, hence HW.0 and not FWD.1.
  EXPECT_EQ(core::any_as_string(forwarding->get_property().at("CONTEXT_NAME")), "HW.0");
}

TEST(ForwardingContext, InnerContextThatMakesNoTensorIsRefused) {
  // The false makes the fake return no tensor. The wrapper must notice this, or it would hand out
  // a proxy around nothing.
  device_context_handle inner(std::make_shared<fake_remote_context>("HW.0", false), nullptr);
  forwarding_context context(inner, "FWD", 0, false);
  EXPECT_THROW(context.create_tensor(core::element_type_f32, {1}, {}), core::check_failure_error);
}

TEST(ForwardingContext, CastUnwrapsOnlyForwardingContexts) {
  device_context_handle plain(std::make_shared<fake_remote_context>("HW.0"), nullptr);
  // A context of another kind comes back as the same object, so a caller can apply the cast
  // without checking the kind first.
  EXPECT_EQ(forwarding_context_cast(plain).get(), plain.get());
  device_context_handle wrapped(std::make_shared<forwarding_context>(plain, "FWD", 0, false), nullptr);
  EXPECT_EQ(forwarding_context_cast(wrapped).get(), plain.get());
}

TEST(ForwardingRequest, HostTensorComesBackWithTheRequestLibrary) {
  request_setup setup(make_forwarding_context_handle("FWD", 0));
  setup.inner->returned = make_host_tensor({4});
  core::tensor_handle tensor = setup.request->get_tensor({});
  // The tensor is neither copied nor wrapped; what the request adds is the library holder.
  EXPECT_EQ(tensor.implementation().get(), setup.inner->returned.implementation().get());
  EXPECT_EQ(tensor.library_holder(), setup.library);
}

TEST(ForwardingRequest, OwnLibraryHolderIsKept) {
  request_setup setup(make_forwarding_context_handle("FWD", 0));
  auto own = std::make_shared<int>(1);
  // A holder that is already set may be what keeps the tensor's own code loaded, so it must not be
  // replaced by that of the request.
  setup.inner->returned = core::tensor_handle(make_host_tensor({4}).implementation(), own);
  EXPECT_EQ(setup.request->get_tensor({}).library_holder(), own);
}

TEST(ForwardingRequest, DeviceTensorsAreWrappedInTheModelContext) {
  request_setup setup(make_forwarding_context_handle("FWD", 3));
  setup.inner->returned = make_device_tensor({2});
  // The list mixes both kinds to show that wrapping is decided tensor by tensor.
  setup.inner->returned_list = {make_device_tensor({1}), make_host_tensor({1})};
  core::tensor_handle returned = setup.request->get_tensor({});
  auto* single = dynamic_cast<core::tensor_proxy*>(returned.implementation().get());
  ASSERT_NE(single, nullptr);
  // The proxy takes its name from the model's context, index included, and not from the hardware
  // device.
  EXPECT_EQ(single->name(), "FWD.3");
  EXPECT_EQ(single->wrapped().implementation().get(), setup.inner->returned.implementation().get());
  std::vector<core::tensor_handle> list = setup.request->get_tensors({});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(dynamic_cast<core::tensor_proxy*>(list[0].implementation().get()), nullptr);
  EXPECT_EQ(list[1].implementation().get(), setup.inner->returned_list[1].implementation().get());
  EXPECT_EQ(list[1].library_holder(), setup.library);
}

TEST(ForwardingRequest, DeviceTensorWithoutForwardingContextIsRefused) {
  // The model's context is a plain one, so there is no forwarding context to wrap a device tensor
  // in, and both the single and the list getter have to throw.
  request_setup setup(device_context_handle(std::make_shared<fake_remote_context>("HW.0"), nullptr));
  setup.inner->returned = make_device_tensor({2});
  setup.inner->returned_list = {make_device_tensor({2})};
  EXPECT_THROW(setup.request->get_tensor({}), core::check_failure_error);
  EXPECT_THROW(setup.request->get_tensors({}), core::check_failure_error);
}

TEST(ForwardingRequest, SetTensorPassesTheUnderlyingDeviceTensor) {
  auto context = make_forwarding_context_handle("FWD", 0);
  request_setup setup(context);
  core::tensor_handle made =
      dynamic_cast<forwarding_context*>(context.get())->create_tensor(core::element_type_f32, {3}, {});
  setup.request->set_tensor({}, made);
  // The inner request must get the tensor inside the proxy, since the proxy belongs to the
  // forwarding layer.
  EXPECT_EQ(setup.inner->last_set.implementation().get(),
            dynamic_cast<core::tensor_proxy*>(made.implementation().get())->wrapped().implementation().get());
  core::tensor_handle host = make_host_tensor({3});
  setup.request->set_tensor({}, host);
  EXPECT_EQ(setup.inner->last_set.implementation().get(), host.implementation().get());
}

// The batch, state and compiled-model operations reached through the request interface, as the
// request handle calls them.
TEST(ForwardingRequest, SetTensorsPassesTheUnderlyingDeviceTensorsInOrder) {
  auto context = make_forwarding_context_handle("FWD", 0);
  request_setup setup(context);
  auto* forwarding = dynamic_cast<forwarding_context*>(context.get());
  const core::tensor_handle device = forwarding->create_tensor(core::element_type_f32, {3}, {});
  const core::tensor_handle host = make_host_tensor({3});
  infer_request_impl& request = *setup.request;
  // One tensor of each kind makes a swapped, dropped or still wrapped entry show up in the checks
  // below.
  request.set_tensors({}, {device, host});
  ASSERT_EQ(setup.inner->last_set_list.size(), 2u);
  EXPECT_EQ(
      setup.inner->last_set_list[0].implementation().get(),
      dynamic_cast<core::tensor_proxy*>(device.implementation().get())->wrapped().implementation().get());
  EXPECT_EQ(setup.inner->last_set_list[1].implementation().get(), host.implementation().get());
}

TEST(ForwardingRequest, StatesComeFromTheInnerRequestWithItsLibrary) {
  request_setup setup(make_forwarding_context_handle("FWD", 0));
  auto own = std::make_shared<int>(3);
  // The first state has no library and receives that of the request; the second brings its own and
  // keeps it.
  setup.inner->states = {request_state_handle(std::make_shared<fake_state>("first"), nullptr),
                         request_state_handle(std::make_shared<fake_state>("second"), own)};
  const std::vector<request_state_handle> states =
      static_cast<infer_request_impl&>(*setup.request).query_state();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]->name(), "first");
  EXPECT_EQ(states[0].library(), setup.library);
  EXPECT_EQ(states[1]->name(), "second");
  EXPECT_EQ(states[1].library(), own);
}

TEST(ForwardingRequest, CompiledModelIsTheForwardingOneNotTheInnerOne) {
  request_setup setup(make_forwarding_context_handle("FWD", 0));
  // The inner request gets an owner of its own, so an answer that was merely passed on from it
  // would fail the comparison below.
  setup.inner->owner = std::make_shared<fake_compiled_model>(std::make_shared<fake_plugin>(),
                                                             make_forwarding_context_handle("HW", 0));
  const infer_request_impl& request = *setup.request;
  EXPECT_EQ(request.compiled_model(), setup.model);
}

TEST(InferRequestInterface, OtherRequestsRefuseBatchesAndHaveNoStatesNorModel) {
  // Leaves out set_tensors, query_state and compiled_model on purpose, so the calls below reach
  // the defaults of the interface.
  struct plain_request final : infer_request_impl {
    std::vector<profiling_record> profiling_records() const override { return {}; }
    core::tensor_handle get_tensor(const graph::const_output_port&) const override { return {}; }
    void set_tensor(const graph::const_output_port&, const core::tensor_handle&) override {}
    std::vector<core::tensor_handle> get_tensors(const graph::const_output_port&) const override {
      return {};
    }
    const std::vector<graph::const_output_port>& inputs() const override { return ports; }
    const std::vector<graph::const_output_port>& outputs() const override { return ports; }
    void run() override {}
    bool wait_for(const std::int64_t&) override { return true; }
    void stop() override {}
    std::vector<graph::const_output_port> ports;
  } plain;
  // A batch that can't be taken is an error, whereas having no states or no model is a normal
  // condition with an empty answer.
  EXPECT_THROW(plain.set_tensors({}, {make_host_tensor({1})}), core::general_error);
  EXPECT_TRUE(plain.query_state().empty());
  EXPECT_EQ(plain.compiled_model(), nullptr);
}

TEST(ForwardingRequest, RunWaitStopAndRecordsReachTheInnerRequest) {
  request_setup setup(make_forwarding_context_handle("FWD", 0));
  setup.request->run();
  // The timeout has to reach the inner request unchanged, which last_timeout confirms below.
  EXPECT_TRUE(setup.request->wait_for(25));
  setup.request->stop();
  EXPECT_EQ(setup.inner->runs, 1);
  EXPECT_EQ(setup.inner->last_timeout, 25);
  EXPECT_EQ(setup.inner->stops, 1);
  ASSERT_EQ(setup.request->profiling_records().size(), 1u);
  // Addresses are compared because the ports come back by reference: the wrapper hands on the
  // inner request's own vector, so the reference is good only while that request lives.
  EXPECT_EQ(&setup.request->inputs(), &setup.inner->ports);
  EXPECT_EQ(&setup.request->outputs(), &setup.inner->ports);
  EXPECT_EQ(setup.request->compiled_model(), setup.model);
}

TEST(ForwardingRequest, TaskOperationsNeedAnAsynchronousInnerRequest) {
  request_setup setup(make_forwarding_context_handle("FWD", 0));
  // fake_request isn't asynchronous, so there is nothing to pass these two calls to and both must
  // throw.
  EXPECT_THROW(setup.request->begin_run(), core::check_failure_error);
  EXPECT_THROW(setup.request->wait_done(), core::check_failure_error);
}

TEST(ForwardingRequest, MissingPartsAreRefused) {
  auto model =
      std::make_shared<fake_compiled_model>(std::make_shared<fake_plugin>(), device_context_handle());
  // First the inner request is missing while the model is there, then the other way round, so each
  // of the two checks is reached separately.
  EXPECT_THROW(forwarding_request(impl_handle<infer_request_impl>(), model), core::check_failure_error);
  EXPECT_THROW(
      forwarding_request(impl_handle<infer_request_impl>(std::make_shared<fake_request>(), nullptr), nullptr),
      core::check_failure_error);
}

}  // namespace
}  // namespace inferium::testing
