// The program builder: factory lookup along the type chain, custom descriptions first, primitive
// ids and inputs in static and dynamic mode, profiling records and the dynamic-shape rule.

#include "inferium/gfx/program_builder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/gfx/gfx_options.hpp"
#include "inferium/gfx/primitive_registrations.hpp"
#include "inferium/gfx/second_device_plugin.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::gfx {
namespace {

using inferium::testing::pass_op;

// The programs built here hold the pass-through test op, which has no host evaluation: a kernel
// that copies input 0 into every output lets the program build take it.
class pass_kernel final : public compute::kernel {
 public:
  // Each output takes the shape of input 0 before the copy. With at least one output, at(0) throws
  // if there is no input, so the unchecked inputs[0] after it is reached only when one exists.
  void run(compute::tensor_list& outputs, const compute::tensor_list& inputs,
           const compute::kernel_context&) const override {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      compute::output_shaped(outputs, i, core::tensor_handle_shape(inputs.at(0)));
      core::tensor_handle_copy_into(inputs[0], outputs[i]);
    }
  }
};
// The kernel is found by type name and version, here "pass" and "test1". The node itself is
// ignored because the copy depends only on the tensors passed to run.
INFERIUM_COMPUTE_KERNEL(test_pass, "pass", "test1", [](const graph::node_base&) -> compute::kernel_ptr {
  return std::make_unique<pass_kernel>();
});

// The function static gives one record that outlives the nodes and that child types can point to
// as their parent. Its own null parent ends the chain.
const core::type_info_record& chain_root_type() {
  static const core::type_info_record r("chain_root", "test1", nullptr);
  return r;
}

// An operation class whose type has Parent() as its parent record and no factory of its own.
template <const core::type_info_record* (*Parent)(), int Tag>
class chain_op final : public graph::node_base {
 public:
  // Validation is started here and not left to the base constructor, because a virtual call made
  // during base construction would not reach this class's validate_node.
  explicit chain_op(const graph::output_port_list& inputs) : node_base(inputs, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    // Each instantiation has its own static record, so the three aliases below are three distinct
    // types. Tag picks the name: 0 gives "chain_child", 1 "chain_orphan" and any other value
    // "chain_hole".
    static const core::type_info_record r(Tag == 0   ? "chain_child"
                                          : Tag == 1 ? "chain_orphan"
                                                     : "chain_hole",
                                          "test1", Parent());
    return r;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    // The tests often build these nodes with an empty input list, so without inputs the output
    // falls back to f32 and a default partial shape instead of reading input 0.
    set_output_type(0, input_count() ? input_element_type(0) : core::element_type_f32,
                    input_count() ? input_partial_shape(0) : core::partial_shape());
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<chain_op>(inputs);
  }
};

// The parent is passed to the template as a function because a template argument must be a
// constant, while a record is created at run time on the first call.
const core::type_info_record* root_parent() { return &chain_root_type(); }
const core::type_info_record* no_parent() { return nullptr; }
const core::type_info_record* placeholder_parent() { return &placeholder_op_type_info(); }
using child_op = chain_op<&root_parent, 0>;
using orphan_op = chain_op<&no_parent, 1>;
using placeholder_op = chain_op<&placeholder_parent, 2>;

// The device has only a name and null for its other two arguments, so these tests build programs
// without opening a GPU.
std::shared_ptr<gfx_engine> host_engine() {
  device_info_record info;
  info.name = "builder test device";
  return make_gfx_engine(0, 0, std::make_shared<gfx_device>(info, nullptr, nullptr));
}

// Shared ground for the tests: a default configuration and a host-only engine. The test framework
// makes a new fixture object for each test, so a test may change config, as the profiling one
// does, without affecting the next.
class ProgramBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all_primitive_implementations();
    config = default_device_config();
  }
  // The shape is text, with "?" for an unknown dimension: "[2,3]" is static and "[?,3]" is
  // dynamic. The name matters where a test looks at primitive ids, which contain it.
  std::shared_ptr<graph::graph_input_node> input(const char* shape, const char* name = "in") {
    auto node = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
    node->set_given_name(name);
    return node;
  }
  device_config config;
  std::shared_ptr<gfx_engine> engine = host_engine();
};

// The factory is registered for chain_root alone. Creating a chain_child, which has no factory,
// must climb one step to its parent and call that factory exactly once.
TEST_F(ProgramBuilder, ChildTypeUsesTheNearestAncestorsFactory) {
  int calls = 0;
  register_op_factory(chain_root_type(),
                      [&calls](program_builder&, const std::shared_ptr<graph::node_base>&) { ++calls; });
  program_builder builder(engine, config);
  builder.new_topology();
  builder.create_op(std::make_shared<child_op>(graph::output_port_list{}));
  EXPECT_EQ(calls, 1);
}

// The start-up sequence: 217 routines, each once, in one fixed order, data first and the
// extension routine last; every operation class of every set has a primitive under its own
// record, not only through the common record.
TEST_F(ProgramBuilder, StartUpRegistrationsCoverEveryOperationClassOnce) {
  const auto routines = primitive_registration_routines();
  ASSERT_EQ(routines.size(), 217u);
  // Collecting names and function pointers in sets exposes duplicates: a repeated name or routine
  // would make its set smaller than the list.
  std::set<std::string> names;
  std::set<void (*)()> calls;
  for (const primitive_registration& r : routines) {
    names.insert(r.name);
    calls.insert(r.routine);
  }
  EXPECT_EQ(names.size(), routines.size());
  EXPECT_EQ(calls.size(), routines.size());
  EXPECT_EQ(std::string(routines.front().name), "graph_input");
  EXPECT_EQ(std::string(routines.back().name), "extension");
  // Operation sets are numbered from 1, so the loop includes op_set_count itself.
  for (std::size_t number = 1; number <= ops::op_set_count; ++number) {
    for (const core::type_info_record& type : ops::op_set_by_number(number).types()) {
      // The count is taken for the class's own record, without climbing to a parent, so a class
      // served only through an ancestor fails here.
      EXPECT_EQ(type_handler_registry().count(type), 1u) << type.name << " of set " << number;
    }
  }
}

// chain_orphan has a null parent, so the lookup ends at once. The error has to carry the given
// name, the type name and the version, which together identify the operation to a user.
TEST_F(ProgramBuilder, NoFactoryOnTheChainNamesOperationTypeAndVersion) {
  program_builder builder(engine, config);
  builder.new_topology();
  auto op = std::make_shared<orphan_op>(graph::output_port_list{});
  op->set_given_name("lonely");
  try {
    builder.create_op(op);
    // Reached only if create_op returns normally; without it the test would pass when nothing is
    // thrown.
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    const std::string text = e.what();
    for (const char* part : {"lonely", "chain_orphan", "test1"})
      EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

// The description is keyed by the type name "chain_child". The parent's factory could also take
// this node, so calls staying at 0 shows that the description wins.
TEST_F(ProgramBuilder, CustomDescriptionComesBeforeAnyFactory) {
  int calls = 0;
  register_op_factory(chain_root_type(),
                      [&calls](program_builder&, const std::shared_ptr<graph::node_base>&) { ++calls; });
  program_builder builder(engine, config);
  builder.custom_ops()["chain_child"] = std::make_shared<custom_op_description>();
  builder.new_topology();
  auto op = std::make_shared<child_op>(graph::output_port_list{});
  op->set_given_name("c");
  builder.create_op(op);
  EXPECT_EQ(calls, 0);
  // This must stop the test on failure, because the next line dereferences begin(), which is
  // invalid on an empty map.
  ASSERT_EQ(builder.topology()->order.size(), 1u);
  EXPECT_EQ(builder.topology()->primitives.begin()->second->type_text(), "custom_gpu_primitive");
}

TEST_F(ProgramBuilder, ACustomDescriptionOfAParentTypeNameHandlesItsChildren) {
  program_builder builder(engine, config);
  // The key is the parent's type name, while the node is a chain_child: custom descriptions are
  // matched along the type chain, not just against the node's own name.
  builder.custom_ops()["chain_root"] = std::make_shared<custom_op_description>();
  builder.new_topology();
  auto op = std::make_shared<child_op>(graph::output_port_list{});
  op->set_given_name("c");
  EXPECT_TRUE(handle_node_by_type(builder, op));
  ASSERT_EQ(builder.topology()->order.size(), 1u);
  EXPECT_EQ(builder.topology()->primitives.begin()->second->type_text(), "custom_gpu_primitive");
  // A type with no handler anywhere on its chain is not handled.
  EXPECT_FALSE(handle_node_by_type(builder, std::make_shared<orphan_op>(graph::output_port_list{})));
}

TEST_F(ProgramBuilder, TopologiesStoreEachPrimitivesRegisteredTypeAndTellInputsAndConstantsApart) {
  device_topology topology;
  topology.add(std::make_shared<input_layout_primitive>("in", 0));
  topology.add(std::make_shared<data_primitive>("weights", core::tensor_handle{}));
  topology.add(std::make_shared<output_primitive>("out", std::vector<primitive_input_info>{{"in", 0}}, 0));
  const primitive_type_registry& registry = primitive_type_registry_instance();
  // The primitives were made without a type identity being passed; after add, each holds the one
  // registered under its type name.
  EXPECT_EQ(topology.primitives.at("in")->type_id, registry.find("input_layout"));
  EXPECT_EQ(topology.primitives.at("weights")->type_id, registry.find("data"));
  // The equality above would also hold if both sides were null, so this confirms that the type was
  // really registered.
  EXPECT_NE(topology.primitives.at("in")->type_id, nullptr);
  // The test is true for inputs and constants and false for the output primitive below, which has
  // no registered type.
  EXPECT_TRUE(primitive_type_test(*topology.primitives.at("in")));
  EXPECT_TRUE(primitive_type_test(*topology.primitives.at("weights")));
  // "output" is no registered type: its primitive holds no identity and is a primitive like others.
  EXPECT_EQ(topology.primitives.at("out")->type_id, nullptr);
  EXPECT_FALSE(primitive_type_test(*topology.primitives.at("out")));
}

TEST_F(ProgramBuilder, InputsOfAThreeOutputProducerInStaticAndDynamicMode) {
  struct mode_case {
    const char* shape;
    primitive_input_info expected;
    bool dynamic;
  };
  // The consumer reads port 2 of a producer with three outputs. In static mode each output is a
  // primitive of its own, so the reference is "pass:prod.out2" with index 0. In dynamic mode the
  // producer is one primitive, so it is "pass:prod" with index 2.
  for (const mode_case& c :
       {mode_case{"[2,3]", {"pass:prod.out2", 0}, false}, mode_case{"[?,3]", {"pass:prod", 2}, true}}) {
    auto in = input(c.shape);
    auto prod = std::make_shared<pass_op>(graph::output_port_list{in->output_port(0)}, 3);
    prod->set_given_name("prod");
    auto consumer = std::make_shared<pass_op>(graph::output_port_list{prod->output_port(2)});
    consumer->set_given_name("consumer");
    auto result = graph::make_result_node(consumer->output_port(0));
    auto m = graph::model::construct_results_parameters({result}, {in});
    // Given a model, the constructor builds the program itself, so the primitive ids are ready for
    // input_info on the next lines.
    program_builder builder(m, engine, config, false);
    EXPECT_EQ(builder.dynamic_shapes(), c.dynamic) << c.shape;
    EXPECT_EQ(builder.input_info(*consumer), (std::vector<primitive_input_info>{c.expected})) << c.shape;
    // The integer option tells the build whether any first output is dynamic.
    EXPECT_EQ(device_config_get_int32(builder.config(), options::shape_alignment), c.dynamic ? 4 : 8);
  }
}

TEST_F(ProgramBuilder, PlaceholderProducerGivesAnEmptyIdWithoutLookup) {
  program_builder builder(engine, config);
  auto holder = std::make_shared<placeholder_op>(graph::output_port_list{});
  auto reader = std::make_shared<pass_op>(graph::output_port_list{holder->output_port(0)});
  // holder was never added as a primitive, yet this does not throw: its type descends from the
  // placeholder record, which yields an empty id. The ordinary producer "missing" below does
  // throw.
  EXPECT_EQ(builder.input_info(*reader), (std::vector<primitive_input_info>{{"", 0}}));
  auto unknown = std::make_shared<pass_op>(graph::output_port_list{});
  unknown->set_given_name("missing");
  auto second = std::make_shared<pass_op>(graph::output_port_list{unknown->output_port(0)});
  EXPECT_THROW(builder.input_info(*second), core::general_error);
  // In a support test a producer without a primitive is no error.
  EXPECT_TRUE(builder.is_op_supported(second));
  // The support check leaves nothing behind: query mode is off again and the builder still has no
  // topology, as before the call.
  EXPECT_FALSE(builder.query_mode());
  EXPECT_EQ(builder.topology(), nullptr);
}

TEST_F(ProgramBuilder, PrimitiveIdsAliasesAndTheTopologyCheck) {
  program_builder builder(engine, config);
  auto op = std::make_shared<pass_op>(graph::output_port_list{});
  op->set_given_name("p");
  // Adding a primitive needs a topology to put it in, so a call before new_topology fails its
  // check.
  EXPECT_THROW(builder.add_primitive(*op, std::make_shared<data_primitive>("x", core::tensor_handle())),
               core::check_failure_error);
  builder.new_topology();
  // The id and the alias both become keys that map to the primitive's id.
  builder.add_primitive(*op, std::make_shared<input_layout_primitive>("pass:p", 0), {"alias"});
  EXPECT_EQ(builder.primitive_ids(),
            (std::unordered_map<std::string, std::string>{{"alias", "pass:p"}, {"pass:p", "pass:p"}}));
  auto other = std::make_shared<input_layout_primitive>("own_id", 0);
  // This primitive's id differs from the operation's layer name "pass:p". The id maps to itself,
  // and "pass:p" is redirected to "own_id", so a lookup by operation finds the primitive added
  // last. The older alias is not checked here.
  builder.add_primitive(*op, other);
  EXPECT_EQ(builder.primitive_ids().at("own_id"), "own_id");
  EXPECT_EQ(builder.primitive_ids().at("pass:p"), "own_id");
  // add_primitive fills in the source fields: the type is the primitive's own, not the operation's
  // "pass", while the name is the operation's given name.
  EXPECT_EQ(other->source_op_type, "input_layout");
  EXPECT_EQ(other->source_op_name, "p");
}

TEST_F(ProgramBuilder, ProfilingRecordsComputedPrimitivesOnly) {
  // Profiling is switched on before the builder is constructed, because construction already
  // builds the model and makes the records.
  device_config_set_pair(config, options::profiling, core::make_any_value(true));
  auto in = input("[2]");
  auto k = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                  std::vector<float>{1, 2});
  k->set_given_name("k");
  auto op = std::make_shared<pass_op>(graph::output_port_list{in->output_port(0), k->output_port(0)});
  op->set_given_name("sum");
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {in});
  program_builder builder(m, engine, config, false);
  // Constants and graph inputs compute nothing, so their ids must not appear among the profiled
  // ones.
  for (const std::string& id : builder.profiling_ids()) {
    EXPECT_NE(id, "constant:k");
    EXPECT_NE(id, "graph_input:in");
  }
  ASSERT_EQ(builder.profiling_entries().count("pass:sum"), 1u);
  EXPECT_EQ(builder.profiling_entries().at("pass:sum").status, 2);
}

TEST_F(ProgramBuilder, RankAboveSixForcesDynamicHandling) {
  program_builder builder(engine, config);
  // Both shapes are fully static, so rank is the only difference: 7 needs dynamic handling and 6,
  // the highest rank allowed, does not.
  auto seven = std::make_shared<pass_op>(graph::output_port_list{input("[1,1,1,1,1,1,1]")->output_port(0)});
  auto six = std::make_shared<pass_op>(graph::output_port_list{input("[1,1,1,1,1,1]")->output_port(0)});
  EXPECT_TRUE(builder.needs_dynamic_shape_handling(*seven));
  EXPECT_FALSE(builder.needs_dynamic_shape_handling(*six));
}

TEST_F(ProgramBuilder, InputCountOutsideTheAllowedOnesNamesCountAndOperation) {
  program_builder builder(engine, config);
  auto op = std::make_shared<pass_op>(graph::output_port_list{input("[1]")->output_port(0)});
  op->set_given_name("one_input");
  // One input is among the allowed counts 1 and 2, so this must return quietly; an exception here
  // would fail the test.
  builder.check_input_count(*op, {1, 2});
  try {
    builder.check_input_count(*op, {2, 3});
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    const std::string text = e.what();
    // The message gives the actual count in parentheses, so the search is for "(1)" and not a bare
    // digit that could come from elsewhere in the text.
    EXPECT_NE(text.find("(1)"), std::string::npos) << text;
    EXPECT_NE(text.find("one_input"), std::string::npos) << text;
  }
  // A layer name is the type name, a colon and the given name, the same form as the ids "pass:p"
  // and "pass:sum" used above.
  EXPECT_EQ(op_layer_name(*op), "pass:one_input");
}

}  // namespace
}  // namespace inferium::gfx
