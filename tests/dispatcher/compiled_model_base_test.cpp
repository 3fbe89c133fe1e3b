// The compiled-model base: private copies of the graph inputs and outputs, the port names of
// version-10 models, shared descriptors, the context and the asynchronous request.

#include "inferium/dispatcher/compiled_model_base.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::dispatcher {
namespace {

// The count is atomic, so it stays well defined whichever thread the executor uses to run infer.
class counting_request final : public host::blocking_request {
 public:
  void infer() override { ++runs; }
  std::atomic<int> runs{0};
};

// Counts the requests for a default context and answers each with an empty handle, so a test can
// tell a fresh question from a remembered answer.
class context_plugin final : public refusing_plugin {
 public:
  device_context_handle get_default_context(const core::property_map&) override {
    ++asked;
    return {};
  }
  int asked = 0;
};

// Hands out the same request object on every call, so a test can read its run count after the base
// class has wrapped it in an asynchronous request.
class base_model final : public compiled_model_base {
 public:
  using compiled_model_base::compiled_model_base;
  void export_model(std::ostream& stream) const override { stream << "x"; }
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override { return request; }
  std::shared_ptr<counting_request> request = std::make_shared<counting_request>();
};

// a, b -> p (two outputs); results: p.0, p.1, and b directly.
std::shared_ptr<graph::model> sample(bool version_10) {
  auto a = testing::make_input("[2]");
  a->set_given_name("a");
  a->output_port(0).set_names({"a_tensor"});
  auto b = testing::make_input("[2]");
  b->set_given_name("b");
  // The two outputs of p matter for naming: with more than one output, a port name needs the
  // output index, as in "x.0" and "x.1".
  auto p = testing::make_op<testing::plain_op>({a->output_port(0), b->output_port(0)}, 2);
  p->set_given_name("x");
  auto r0 = graph::make_result_node(p->output_port(0));
  auto r1 = graph::make_result_node(p->output_port(1));
  auto r2 = graph::make_result_node(b->output_port(0));
  // Only the first result gets a name; the port test uses it to show that a private output keeps
  // the given name of its result node.
  r0->set_given_name("r0");
  auto m = graph::model::construct_results_parameters({r0, r1, r2}, {a, b});
  // This attribute alone separates the two variants, and its value is stored as a 64-bit integer.
  if (version_10) m->attributes()[model_version_attribute] = core::make_any_value(std::int64_t{10});
  return m;
}

std::shared_ptr<plugin_interface> plugin() { return std::make_shared<context_plugin>(); }

TEST(CompiledModelBase, APluginIsRequired) {
  // The model is valid here, so the missing plugin is what causes the failure.
  EXPECT_THROW(base_model(sample(false), nullptr, nullptr, nullptr), core::check_failure_error);
}

TEST(CompiledModelBase, WithoutAModelThePortListsAreEmpty) {
  base_model compiled(nullptr, plugin(), nullptr, nullptr);
  EXPECT_TRUE(compiled.inputs().empty());
  EXPECT_TRUE(compiled.outputs().empty());
}

TEST(CompiledModelBase, PortsArePrivateCopiesOfTheGraphInputsAndOutputs) {
  const auto m = sample(false);
  base_model compiled(m, plugin(), nullptr, nullptr);
  ASSERT_EQ(compiled.inputs().size(), 2u);
  ASSERT_EQ(compiled.outputs().size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The node addresses must differ while name and shape agree, which shows a copy and not a
    // second reference to the caller's node.
    EXPECT_NE(compiled.inputs()[i].node(), m->parameters()[i].get());
    EXPECT_EQ(compiled.inputs()[i].node()->given_name(), m->parameters()[i]->given_name());
    EXPECT_EQ(compiled.inputs()[i].partial_shape(), m->parameters()[i]->output_partial_shape(0));
  }
  EXPECT_EQ(compiled.inputs()[0].names().count("a_tensor"), 1u);
  EXPECT_EQ(compiled.outputs()[0].node()->given_name(), "r0");
  // The output that reads b directly shares one descriptor with the private b.
  EXPECT_EQ(compiled.outputs()[2].descriptor_shared(), compiled.inputs()[1].descriptor_shared());
  // Output 0 comes from p and not from an input, so it must have a descriptor of its own.
  EXPECT_NE(compiled.outputs()[0].descriptor_shared(), compiled.inputs()[0].descriptor_shared());
  // Nothing was named: no version attribute.
  EXPECT_EQ(m->parameters()[0]->output_port(0).names().count("a"), 0u);
}

TEST(CompiledModelBase, Version10AddsPortNamesAsTensorNames) {
  const auto m = sample(true);
  base_model compiled(m, plugin(), nullptr, nullptr);
  EXPECT_EQ(compiled.inputs()[0].names().count("a"), 1u);
  // The name also appears on the caller's model: building the compiled model writes the added
  // names into the graph it was given, not just into the private copies.
  EXPECT_EQ(m->parameters()[0]->output_port(0).names().count("a"), 1u);
  // Output 1 of the two-output node x is named "x.1".
  EXPECT_EQ(compiled.outputs()[1].names().count("x.1"), 1u);
  EXPECT_EQ(m->results()[1]->output_port(0).names().count("x.1"), 1u);
  EXPECT_EQ(compiled.outputs()[0].names().count("x.0"), 1u);
  // This result reads b directly, and b has a single output, so the expected name is the plain
  // node name without an index.
  EXPECT_EQ(compiled.outputs()[2].names().count("b"), 1u);
}

TEST(CompiledModelBase, Version10RefusesANameThatAnotherPortUses) {
  const auto m = sample(true);
  // b's tensor is also called "a".
  m->parameters()[1]->output_port(0).set_names({"a"});
  // Input a would get the tensor name "a", which b's port already holds. The error has to quote
  // the clashing name so that the user can find it.
  const std::string text = testing::error_text([&] { base_model(m, plugin(), nullptr, nullptr); });
  EXPECT_NE(text.find("'a'"), std::string::npos) << text;
}

TEST(CompiledModelBase, AnInputsOwnTensorNameMayEqualItsName) {
  const auto m = sample(true);
  // Here the name "a" is already on the port of input a itself. Adding it again is no clash, since
  // only another port's use of the name is refused.
  m->parameters()[0]->output_port(0).set_names({"a"});
  EXPECT_NO_THROW(base_model(m, plugin(), nullptr, nullptr));
}

TEST(CompiledModelBase, WithoutAContextThePluginIsAskedEachTime) {
  auto owner = std::make_shared<context_plugin>();
  base_model compiled(nullptr, owner, nullptr, nullptr);
  compiled.get_context();
  compiled.get_context();
  // Two calls give a count of 2, so the plugin's answer is not kept between calls.
  EXPECT_EQ(owner->asked, 2);
}

TEST(CompiledModelBase, TheAsynchronousRequestRunsTheSynchronousOne) {
  base_model compiled(sample(false), plugin(), std::make_shared<host::inline_executor>(), nullptr);
  auto request = compiled.create_infer_request();
  ASSERT_NE(request, nullptr);
  request->run_to_completion();
  // The count is read straight after run_to_completion, so the synchronous request must have
  // finished by the time that call returns.
  EXPECT_EQ(compiled.request->runs, 1);
  // Null is an accepted executor here, and the getter gives back exactly what was set.
  compiled.set_task_executor(nullptr);
  EXPECT_EQ(compiled.task_executor(), nullptr);
}

TEST(CompiledModelBase, TheBaseOffersNoHostRequest) {
  base_model compiled(nullptr, plugin(), nullptr, nullptr);
  EXPECT_THROW(compiled.create_request(), core::general_error);
}

}  // namespace
}  // namespace inferium::dispatcher
