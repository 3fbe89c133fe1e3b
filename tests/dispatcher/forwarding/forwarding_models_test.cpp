/*
 * Checks what the forwarding plugin does once its groups exist. It picks a group by the index
 * property, sends the work to the dispatcher under that group's hardware name, and wraps the
 * resulting model, context, requests and tensors in forwarding objects. The tests compare both
 * ends: what the fake dispatcher recorded, and which names, pointers and library holders the
 * caller sees. Objects passed back in, such as tensors and contexts, must be unwrapped before they
 * reach the hardware side.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "forwarding_dispatcher_fake.hpp"
#include "inferium/dispatcher/forwarding/forwarding_compiled_model.hpp"

namespace inferium::testing {
namespace {

// A.1 and B.0 share identity 2 while A.0 has 1, so group 0 is {A.0} and group 1 is {A.1, B.0}.
// Work for group 0 therefore carries the bare name "A.0", and work for group 1 the list prefix
// followed by "A.1,B.0".
struct two_groups : forwarding_setup {
  two_groups() {
    core->instances["A"] = {"0", "1"};
    core->instances["B"] = {"0"};
    core->identities["A.0"] = identity_with(1);
    core->identities["A.1"] = identity_with(2);
    core->identities["B.0"] = identity_with(2);
    plugin->set_property(
        {{forwarding_devices_key, texts({"A", "B"})}, {forwarding_fallback_key, texts({"A", "B"})}});
  }
};

TEST(ForwardingModels, CompileWithIndexOneUsesGroupOneAndWrapsTheContext) {
  two_groups setup;
  compiled_model_ptr compiled = setup.plugin->compile_model(
      nullptr, {{forwarding_index_key, core::any_value("1")}, {"X", core::any_value("x")}});
  ASSERT_EQ(setup.core->compiled_devices.size(), 1u);
  EXPECT_EQ(setup.core->compiled_devices[0], std::string(forwarding_list_prefix) + "A.1,B.0");
  // The index is used up by the plugin in choosing the group and must not reach the hardware; the
  // unrelated property X passes through.
  EXPECT_EQ(setup.core->compiled_configs[0].count(forwarding_index_key), 0u);
  EXPECT_EQ(setup.core->compiled_configs[0].count("X"), 1u);
  auto* forwarding = dynamic_cast<forwarding_compiled_model*>(compiled.get());
  ASSERT_NE(forwarding, nullptr);
  EXPECT_EQ(compiled->plugin(), setup.plugin);
  device_context_handle context = compiled->get_context();
  auto* wrapped = dynamic_cast<forwarding_context*>(context.get());
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->device_name(), "FWD.1");
  // True because the caller named the index; a context found without one has the same kind of name
  // but answers false.
  EXPECT_TRUE(wrapped->explicit_index());
  // The hardware context had no library holder: it takes the compiled model's.
  EXPECT_EQ(wrapped->inner().library(), setup.core->library);
}

TEST(ForwardingModels, RequestsWrapDeviceTensorsInTheForwardingContext) {
  two_groups setup;
  compiled_model_ptr compiled =
      setup.plugin->compile_model(nullptr, {{forwarding_index_key, core::any_value("1")}});
  auto* forwarding = dynamic_cast<forwarding_compiled_model*>(compiled.get());
  auto* hardware = dynamic_cast<fake_compiled_model*>(forwarding->wrapped_model().get());
  std::shared_ptr<infer_request_impl> first = compiled->create_request();
  std::shared_ptr<host::promise_task> second = compiled->create_infer_request();
  // Both ways of creating a request make exactly one hardware request each, and index 0 belongs to
  // `first`.
  ASSERT_EQ(hardware->requests.size(), 2u);
  auto* request = dynamic_cast<forwarding_request*>(first.get());
  ASSERT_NE(request, nullptr);
  EXPECT_NE(static_cast<host::promise_task*>(request), second.get());
  EXPECT_EQ(request->compiled_model(), compiled);
  EXPECT_EQ(dynamic_cast<forwarding_request*>(second.get())->compiled_model(), compiled);
  EXPECT_EQ(request->inner().library(), setup.core->library);
  // Set after creation, since a new fake request returns an empty handle.
  hardware->requests[0]->returned = make_device_tensor({2});
  core::tensor_handle tensor = first->get_tensor({});
  auto* wrapped = dynamic_cast<core::tensor_proxy*>(tensor.implementation().get());
  ASSERT_NE(wrapped, nullptr);
  // The proxy carries the logical device name, not the hardware name A.1.
  EXPECT_EQ(wrapped->name(), "FWD.1");
  first->set_tensor({}, tensor);
  // The wrapped tensor went in, but the hardware request received its own original tensor; passing
  // the proxy down would give it an object it did not make.
  EXPECT_EQ(hardware->requests[0]->last_set.implementation(),
            hardware->requests[0]->returned.implementation());
  first->run();
  EXPECT_EQ(hardware->requests[0]->runs, 1);
}

TEST(ForwardingModels, CompiledModelForwardsPortsAndExport) {
  two_groups setup;
  compiled_model_ptr compiled = setup.plugin->compile_model(nullptr, {});
  std::ostringstream out;
  compiled->export_model(out);
  EXPECT_EQ(out.str(), "fake-blob");
  EXPECT_TRUE(compiled->inputs().empty());
  // The fake hardware model returns null from this call, so the error is raised on the forwarding
  // side.
  EXPECT_THROW(compiled->create_sync_infer_request(), core::general_error);
  // No index was given, so group 0 was used.
  EXPECT_EQ(setup.core->compiled_devices[0], "A.0");
}

TEST(ForwardingModels, CompiledModelAnswersPropertiesFromTheHardwareModel) {
  two_groups setup;
  compiled_model_ptr compiled = setup.plugin->compile_model(nullptr, {});
  auto* forwarding = dynamic_cast<forwarding_compiled_model*>(compiled.get());
  ASSERT_NE(forwarding, nullptr);
  auto* hardware = dynamic_cast<fake_compiled_model*>(forwarding->wrapped_model().get());
  ASSERT_NE(hardware, nullptr);
  // A holder distinct from the dispatcher's library, so that the pointer comparison below can tell
  // which one a value carries.
  const auto own_holder = std::make_shared<int>(7);
  hardware->properties["PLAIN"] = core::any_value("plain");
  hardware->properties["HELD"] = core::any_value::attach_library(core::any_value("held"), own_holder);
  struct row {
    const char* name;
    const char* text;
    std::shared_ptr<void> holder;
  };
  // PLAIN has no holder of its own and receives the one from the compiled model's handle; HELD
  // keeps the holder it came with, which must not be replaced.
  for (const row& r : {row{"PLAIN", "plain", setup.core->library}, row{"HELD", "held", own_holder}}) {
    SCOPED_TRACE(r.name);
    const core::any_value value = compiled->get_property(r.name);
    EXPECT_EQ(value.as_string(), r.text);
    EXPECT_EQ(value.library_holder(), r.holder);
  }
  // A name the hardware model does not know gets its error.
  EXPECT_THROW(compiled->get_property("MISSING"), core::general_error);
}

TEST(ForwardingModels, ImportGoesToTheFallbackDevice) {
  two_groups setup;
  std::istringstream blob("payload");
  compiled_model_ptr compiled = setup.plugin->import_model(blob, {});
  // The fake appends the word it read, so this proves both the target device and that the stream
  // arrived with its content still unread.
  EXPECT_EQ(setup.core->compiled_devices[0], "A.0<payload");
  EXPECT_NE(dynamic_cast<forwarding_compiled_model*>(compiled.get()), nullptr);
}

TEST(ForwardingModels, ContextCompilesUnwrapForwardingContextsOnly) {
  two_groups setup;
  device_context_handle plain(std::make_shared<fake_remote_context>("A.0"), nullptr);
  compiled_model_ptr with_plain = setup.plugin->compile_model_with_context(nullptr, {}, plain);
  // A context that is not a forwarding one goes down as it is, and the compiled model gives the
  // same one back.
  EXPECT_EQ(setup.core->compiled_contexts[0].get(), plain.get());
  EXPECT_EQ(with_plain->get_context().get(), plain.get());
  device_context_handle wrapped(std::make_shared<forwarding_context>(plain, "FWD", 0, false), nullptr);
  compiled_model_ptr with_wrapped = setup.plugin->compile_model_with_context(nullptr, {}, wrapped);
  // The dispatcher gets the inner context, yet the caller gets back the wrapper it passed in, not
  // a new one.
  EXPECT_EQ(setup.core->compiled_contexts[1].get(), plain.get());
  EXPECT_EQ(with_wrapped->get_context().get(), wrapped.get());
  EXPECT_THROW(setup.plugin->compile_model_with_context(nullptr, {}, device_context_handle()),
               core::check_failure_error);
}

TEST(ForwardingModels, QueryNamesThePluginDevice) {
  forwarding_setup one;
  one.core->instances["T"] = {"0"};
  one.plugin->set_property({{forwarding_devices_key, texts({"T"})}});
  query_result single = one.plugin->query_model(nullptr, {});
  // The fake answers with the hardware name, so "FWD" shows that the plugin rewrote each entry.
  // With one logical device there is no number; with two groups and index 1, the name is "FWD.1".
  EXPECT_EQ(single, (query_result{{"conv", "FWD"}, {"relu", "FWD"}}));
  two_groups two;
  query_result several = two.plugin->query_model(nullptr, {{forwarding_index_key, core::any_value("1")}});
  EXPECT_EQ(several, (query_result{{"conv", "FWD.1"}, {"relu", "FWD.1"}}));
  EXPECT_EQ(two.core->queried.back(), std::string(forwarding_list_prefix) + "A.1,B.0");
}

TEST(ForwardingModels, ContextWithoutIndexTriesEachLogicalDevice) {
  two_groups setup;
  // Group 0 now refuses, so the plugin has to go on to group 1.
  setup.core->failing_contexts.insert("A.0");
  device_context_handle context = setup.plugin->create_context({});
  auto* forwarding = dynamic_cast<forwarding_context*>(context.get());
  ASSERT_NE(forwarding, nullptr);
  EXPECT_EQ(forwarding->device_name(), "FWD.1");
  EXPECT_FALSE(forwarding->explicit_index());
  // With group 1 refusing as well, no candidate is left and the call fails instead of returning an
  // empty handle.
  setup.core->failing_contexts.insert(std::string(forwarding_list_prefix) + "A.1,B.0");
  EXPECT_THROW(setup.plugin->create_context({{"P", core::any_value("q")}}), core::general_error);
  EXPECT_THROW(setup.plugin->create_context({{forwarding_index_key, core::any_value("0")}}),
               core::general_error);
}

TEST(ForwardingModels, DefaultContextAndOutOfRangeIndex) {
  two_groups setup;
  device_context_handle context =
      setup.plugin->get_default_context({{forwarding_index_key, core::any_value("1")}});
  EXPECT_EQ(context->device_name(), "FWD.1");
  // The cast reaches the hardware context inside, which still carries the full group name.
  EXPECT_EQ(forwarding_context_cast(context)->device_name(), std::string(forwarding_list_prefix) + "A.1,B.0");
  EXPECT_THROW(setup.plugin->compile_model(nullptr, {{forwarding_index_key, core::any_value("5")}}),
               core::check_failure_error);
  // Two groups allow indexes 0 and 1, so 2 is the first invalid one; 5 above is further out.
  EXPECT_THROW(setup.plugin->get_default_context({{forwarding_index_key, core::any_value("2")}}),
               core::check_failure_error);
}

TEST(ForwardingModels, CompilingNeedsSharedOwnership) {
  auto core = std::make_shared<fake_dispatcher>();
  core->instances["T"] = {"0"};
  // Lives on the stack with no shared_ptr owner. Its device setup is valid, so the error comes
  // from ownership alone: a compiled model refers back to its plugin through a shared pointer, and
  // none can be obtained here.
  forwarding_plugin plugin;
  plugin.set_device_name("FWD");
  plugin.set_dispatcher(core);
  plugin.set_property({{forwarding_devices_key, texts({"T"})}});
  EXPECT_THROW(plugin.compile_model(nullptr, {}), std::bad_weak_ptr);
}

}  // namespace
}  // namespace inferium::testing
