/*
 * Looks activations up by name and uses the returned entry, a factory with its alpha and beta, to
 * build nodes on a small graph input. The tests check the type and wiring of what is built, the
 * exact error for a name that is not found, and the constants that carry the hard sigmoid's
 * parameters. A last test runs lookups from several threads and expects the same factories in
 * each.
 */
#include "inferium/ops/activation/activation_registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The fixed shape [2,3] is what the lookup test later expects unchanged on the output of each
// built node.
graph::node_ptr input_node(core::element_type type) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text("[2,3]"));
}

TEST(ActivationRegistryTest, FindsEveryNamedActivation) {
  struct row {
    const char* name;
    const core::type_info_record& record;
    // True for activations that take no parameters: their entry carries NaN for both alpha and
    // beta. It is tested with isnan because NaN is unequal even to itself.
    bool parameters_are_nan;
  };
  const row rows[] = {
      {"sigmoid", logistic_op::type_info(), true},
      {"tanh", hyperbolic_tangent_op::type_info(), true},
      {"relu", rectify_op::type_info(), true},
      {"hardsigmoid", two_parameter_activation_op::type_info(), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const activation_entry entry = activation_by_name(r.name);
    // An ASSERT, since the factory is called a few lines below and a null one must end the test
    // first.
    ASSERT_NE(entry.factory, nullptr);
    EXPECT_EQ(std::isnan(entry.alpha), r.parameters_are_nan);
    EXPECT_EQ(std::isnan(entry.beta), r.parameters_are_nan);
    const graph::node_ptr input = input_node(core::element_type_f32);
    // The entry's own values are passed back, so the first three factories receive NaN and must
    // still build a node.
    const graph::node_ptr made = entry.factory(input, entry.alpha, entry.beta);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&made->node_type_info(), &r.record);
    // Pointer equality: the new node is fed by the very node passed in.
    EXPECT_EQ(made->input_source_node(0), input);
    EXPECT_EQ(core::partial_shape_to_text(made->output_partial_shape(0)), "[2,3]");
    // Two lookups give equal factories.
    EXPECT_EQ(activation_by_name(r.name).factory, entry.factory);
  }
  // The names' lengths are fixed by the callers that share them.
  EXPECT_EQ(std::strlen(sigmoid_activation_name), 7u);
  EXPECT_EQ(std::strlen(tanh_activation_name), 4u);
  EXPECT_EQ(std::strlen(relu_activation_name), 4u);
  EXPECT_EQ(std::strlen(hard_sigmoid_activation_name), 11u);
}

// Matching is exact: a different case, a trailing space and the empty name are all refused.
TEST(ActivationRegistryTest, UnknownNamesAreErrorsNamingTheName) {
  for (const char* name : {"Sigmoid", "TANH", "elu", "", "hardsigmoid "}) {
    try {
      activation_by_name(name);
      // ADD_FAILURE records the failure without leaving the test, so the remaining names are still
      // tried.
      ADD_FAILURE() << "found " << name;
    } catch (const unknown_activation_error& e) {
      // The message is the prefix followed by the name and nothing else, so for the empty name it
      // is the bare prefix.
      EXPECT_EQ(std::string(e.what()), std::string(unknown_activation_prefix) + name);
    }
  }
  EXPECT_EQ(std::strlen(unknown_activation_prefix), 29u);
  // A caller that catches the broader core::general_error also sees an unknown name.
  EXPECT_THROW(activation_by_name("softmax"), core::general_error);
}

TEST(ActivationRegistryTest, HardSigmoidBuildsConstantsOfTheInputType) {
  const activation_entry entry = activation_by_name(hard_sigmoid_activation_name);
  EXPECT_EQ(entry.alpha, hard_sigmoid_default_alpha);
  EXPECT_EQ(entry.beta, hard_sigmoid_default_beta);
  const graph::node_ptr input = input_node(core::element_type_f16);
  // Both numbers are exact in half precision (a quarter, and minus one and a half), so the
  // equality check below needs no tolerance.
  const graph::node_ptr made = entry.factory(input, 0.25f, -1.5f);
  // Input 0 is the data, input 1 alpha and input 2 beta.
  ASSERT_EQ(made->input_count(), 3u);
  EXPECT_EQ(made->output_element_type(0), core::element_type_f16);
  const float expected[] = {0.25f, -1.5f};
  for (std::uint64_t i = 1; i < 3; ++i) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(made->input_source_node(i).get());
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->output_element_type(0), core::element_type_f16);
    // The empty shape is a scalar of one f16 element, which is why copying two bytes below reads
    // the whole constant.
    EXPECT_EQ(core::partial_shape_to_text(constant->output_partial_shape(0)), "[]");
    std::uint16_t bits = 0;
    std::memcpy(&bits, constant->data(), 2);
    EXPECT_EQ(core::f16_to_f32(bits), expected[i - 1]);
  }
}

TEST(ActivationRegistryTest, ConcurrentFirstLookups) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates under them and each thread
  // writes its own slot without a lock.
  std::vector<activation_factory> found(8);
  for (std::size_t t = 0; t < found.size(); ++t) {
    // The index is captured by value because the loop changes t while threads run. Even slots ask
    // for tanh, odd ones for relu.
    threads.emplace_back([&found, t] { found[t] = activation_by_name(t % 2 ? "relu" : "tanh").factory; });
  }
  for (std::thread& t : threads) t.join();
  // Slots 0 and 1 stand for the two names: slot 6 is compared with slot 0, slot 7 with slot 1.
  // Reading is sound here because the threads have been joined.
  for (std::size_t t = 0; t < found.size(); ++t) EXPECT_EQ(found[t], found[t % 2]);
}

}  // namespace
}  // namespace inferium::ops
