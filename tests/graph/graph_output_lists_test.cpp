/*
 * Covers the nodes at the edges of a graph and the lists a model keeps of them. Result nodes are
 * tested for sharing their source's descriptor, for validation and for evaluation on host tensors;
 * graph inputs for the scopes they open during a visit. The last tests run a model through a
 * visitor that also acts as node registry: with no new values set it records the lists, and with a
 * count and identifiers set it resizes them and resolves their entries.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_list_adapters.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/support/test_graph_nodes.hpp"

using namespace inferium::graph;

namespace inferium::transformations {
namespace {

using testing::make_input;

TEST(GraphOutputNode, SharesItsSourceDescriptor) {
  auto input = make_input("[2,3]");
  auto result = graph::make_result_node(input->output_port(0));
  // Compares addresses: the two outputs use one descriptor object, which is why the later change
  // of the input shows up in the result.
  EXPECT_EQ(&result->output_descriptor(0), &input->output_descriptor(0));
  // The source changes; the result reports the change without being validated again.
  input->set_declared_shape(core::partial_shape_from_text("[4,?]"));
  input->set_declared_element_type(core::element_type_i64);
  // Validation copies the declared values into the input's output descriptor; nothing is run on
  // the result.
  input->run_validation();
  EXPECT_EQ(core::partial_shape_to_text(result->output_partial_shape(0)), "[4,?]");
  EXPECT_EQ(result->output_element_type(0), core::element_type_i64);
}

TEST(GraphOutputNode, MoreThanOneInputFailsNamingTheCount) {
  auto input = make_input();
  // Construction with two inputs succeeds, so the count is enforced when the node is validated.
  graph::result_node two({input->output_port(0), input->output_port(0)});
  try {
    two.run_validation();
    FAIL() << "validation passed";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("input count: 2"), std::string::npos) << e.what();
  }
}

// Evaluation fills output 0 from the one input: an empty output list gains a tensor, a null
// handle is replaced, and an existing tensor is reshaped and filled.
TEST(GraphOutputNode, EvaluationCreatesReplacesOrFillsTheOutput) {
  auto input = make_input("[2,3]");
  auto result = graph::make_result_node(input->output_port(0));
  std::vector<float> values = {1.5f, -2.0f, 3.25f, 0.0f, 7.0f, -0.5f};
  const core::tensor_handle in =
      core::tensor_handle_wrap_memory(core::element_type_f32, {2, 3}, values.data());
  // Starts with a single element, so the test can tell a reshape to {2, 3} from a tensor that
  // already fitted.
  const core::tensor_handle existing =
      core::tensor_handle_allocate(core::element_type_f32, {1}, core::make_default_allocator());
  const std::vector<graph::tensor_list> given = {{}, {core::tensor_handle()}, {existing}};
  for (std::size_t k = 0; k < given.size(); ++k) {
    // Evaluation changes the list it is given, so each round works on a copy. Copying the list
    // copies handles, and in round 2 the copy still refers to `existing`.
    graph::tensor_list outputs = given[k];
    ASSERT_TRUE(result->evaluate_on_host(outputs, {in})) << k;
    ASSERT_EQ(outputs.size(), 1u) << k;
    // Stops the test before an unset handle is read below.
    ASSERT_TRUE(core::handle_is_set(outputs[0])) << k;
    if (k == 2) {
      // The caller's tensor has to be filled in place; swapping in a new one would leave other
      // holders of the handle with old data.
      EXPECT_EQ(outputs[0].implementation(), existing.implementation());
    }
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{2, 3})) << k;
    EXPECT_EQ(core::tensor_handle_element_type(outputs[0]), core::element_type_f32) << k;
    const auto* out = core::tensor_handle_data_as<const float>(outputs[0], core::element_type_f32);
    // Six elements, from the shape {2, 3}.
    EXPECT_EQ(std::vector<float>(out, out + 6), values) << k;
  }
}

TEST(GraphOutputNode, EvaluationCopiesTextsOneByOne) {
  auto input = make_input("[2]");
  auto result = graph::make_result_node(input->output_port(0));
  // The first text is long enough to need its own heap buffer. Copying the string objects byte by
  // byte would leave two strings owning that buffer, so each element has to be copied as a string.
  std::vector<std::string> texts = {"a text longer than any short-string buffer of the library", "b"};
  const core::tensor_handle in =
      core::tensor_handle_wrap_memory(core::element_type_string, {2}, texts.data());
  graph::tensor_list outputs;
  ASSERT_TRUE(result->evaluate_on_host(outputs, {in}));
  const auto* out = core::tensor_handle_data_as<const std::string>(outputs[0], core::element_type_string);
  EXPECT_EQ(out[0], texts[0]);
  EXPECT_EQ(out[1], texts[1]);
  // Separate objects, not the input's memory.
  EXPECT_NE(static_cast<const void*>(out), static_cast<const void*>(texts.data()));
}

TEST(GraphOutputNode, EvaluationRefusesWrongTensorCounts) {
  auto input = make_input("[2]");
  auto result = graph::make_result_node(input->output_port(0));
  std::vector<float> values = {1.0f, 2.0f};
  const core::tensor_handle in = core::tensor_handle_wrap_memory(core::element_type_f32, {2}, values.data());
  // Each call allocates a new tensor, so the two outputs in a row are distinct objects.
  const auto fresh = [] {
    return core::tensor_handle_allocate(core::element_type_f32, {2}, core::make_default_allocator());
  };
  struct row {
    const char* name;
    graph::tensor_list outputs;
    graph::tensor_list inputs;
    // Part of the expected message; it contains the offending count or types, so an error raised
    // for another reason does not pass.
    const char* fragment;
  };
  // Same shape as the input but twice the element size: two f64 values take 16 bytes, while the
  // two f32 values of the input supply 8.
  const core::tensor_handle wide =
      core::tensor_handle_allocate(core::element_type_f64, {2}, core::make_default_allocator());
  const std::vector<row> rows = {
      {"no_input", {}, {}, "exactly one input tensor, not 0"},
      {"two_inputs", {}, {in, in}, "exactly one input tensor, not 2"},
      {"two_outputs", {fresh(), fresh()}, {in}, "at most one output tensor, not 2"},
      // A wider output would have its bytes read past the end of the input.
      {"output_of_another_type", {wide}, {in}, "element type f64 from an input of element type f32"},
  };
  for (const row& r : rows) {
    // The rows are const and evaluation takes a list it may change, hence the copy.
    graph::tensor_list outputs = r.outputs;
    try {
      result->evaluate_on_host(outputs, r.inputs);
      ADD_FAILURE() << r.name << " was evaluated";
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.fragment), std::string::npos) << r.name << ": " << e.what();
    }
  }
}

// The graph input hands its shape and element type to the visitor inside a scope of each name.
TEST(GraphInputNode, VisitsShapeAndElementTypeInsideTheirScopes) {
  // Logs every call in order, so the test can check that each value is handed over between the
  // begin and end of its own scope.
  class scope_visitor : public core::attribute_visitor {
   public:
    std::vector<std::string> calls;
    void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
    void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
    void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
      calls.push_back("text " + name + "=" + adapter.get());
      // Answers each text attribute with a new value after logging the old one, so the log still
      // shows f32 while the node takes i32.
      adapter.set("i32");
    }
    void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
      // Recovers the typed adapter to read the shape. For an adapter of another type the cast
      // gives null and only the name is logged.
      auto* shape = dynamic_cast<core::typed_attribute_adapter<core::partial_shape>*>(&adapter);
      calls.push_back("other " + name + (shape ? "=" + core::partial_shape_to_text(shape->get()) : ""));
    }
    std::string qualified_name() override { return scopes.qualified_name(); }
    void begin_scope(const std::string& name) override {
      calls.push_back("begin " + name);
      scopes.push(name);
    }
    std::string end_scope() override {
      calls.push_back("end");
      return scopes.pop();
    }
    core::attribute_scope_stack scopes;
  };
  auto input = make_input("[2,?]");
  scope_visitor visitor;
  // Opened by the test and left open. It shows that the node adds to the scopes already there,
  // giving "outer.shape" and not "shape", and explains why the log has one more "begin" than
  // "end".
  visitor.begin_scope("outer");
  EXPECT_TRUE(input->visit_attributes(visitor));
  EXPECT_EQ(visitor.calls,
            (std::vector<std::string>{"begin outer", "begin shape", "other outer.shape=[2,?]", "end",
                                      "begin element_type", "text outer.element_type=f32", "end"}));
  // The element type the visitor stored is the node's.
  input->run_validation();
  EXPECT_EQ(input->output_element_type(0), core::element_type_i32);
}

// The class tests are called with shared pointers as well as raw ones, and a null raw pointer
// answers false instead of being dereferenced.
TEST(NodeClassTests, ClassesAndDerivedClasses) {
  auto input = make_input();
  auto result = graph::make_result_node(input->output_port(0));
  auto constant = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1});
  EXPECT_TRUE(node_class_test_a(constant));
  EXPECT_FALSE(node_class_test_a(input));
  EXPECT_TRUE(node_class_test_b(input));
  EXPECT_FALSE(node_class_test_b(result.get()));
  EXPECT_TRUE(node_class_test_c(result));
  EXPECT_FALSE(node_class_test_c(static_cast<graph::node_base*>(nullptr)));
  EXPECT_FALSE(node_class_test_a(static_cast<graph::node_base*>(nullptr)));
  EXPECT_FALSE(node_class_test_d(result));
}

// Identifies nodes by their given names and resolves names from a table; optionally stores a new
// count for every node list it walks.
class list_visitor : public core::attribute_visitor, public node_registry {
 public:
  // When unset, the counts are only recorded and the lists keep their size.
  std::optional<std::uint64_t> new_count;
  std::map<std::string, graph::node_ptr> registered;
  std::vector<std::string> seen;

  void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
  void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    // Recorded before any answer is stored, so `seen` shows what the model handed out.
    seen.push_back(name + "=" + adapter.get());
    // Positions without an entry in `lookup` are not written, which leaves the node at that
    // position as it was.
    auto found = lookup.find(name);
    if (found != lookup.end()) adapter.set(found->second);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    // The adapter's dynamic type decides the step. A count is logged and perhaps replaced, which
    // resizes the list; for a node list the visitor passes itself twice, once to receive the
    // entries and once as the registry that turns nodes into identifiers and back.
    if (auto* count = dynamic_cast<uint64_value_adapter*>(&adapter)) {
      seen.push_back(name + "=" + std::to_string(count->get()));
      if (new_count) count->set(*new_count);
    } else if (auto* results = dynamic_cast<results_attribute_adapter*>(&adapter)) {
      results->visit_entries(*this, *this);
    } else if (auto* parameters = dynamic_cast<parameters_attribute_adapter*>(&adapter)) {
      parameters->visit_entries(*this, *this);
    }
  }
  // Gives the innermost scope name without a path. Entries therefore arrive as "0", "1" and so on,
  // and one `lookup` key applies to that position in the parameter list and in the result list.
  std::string qualified_name() override { return scope; }
  void begin_scope(const std::string& name) override { scope = name; }
  std::string end_scope() override { return scope; }

  std::string node_identifier(const graph::node_base& node) override { return node.given_name(); }
  // An unknown identifier gives null rather than an error.
  graph::node_ptr registered_node(const std::string& id) override {
    auto found = registered.find(id);
    return found == registered.end() ? nullptr : found->second;
  }
  // Identifier stored for an entry position.
  std::map<std::string, std::string> lookup;

 private:
  std::string scope;
};

// Smallest model with both lists filled: one input named "in" read directly by one result named
// "out".
std::shared_ptr<graph::model> make_named_model() {
  auto input = make_input();
  input->set_given_name("in");
  auto result = graph::make_result_node(input->output_port(0));
  result->set_given_name("out");
  return graph::model::construct_results_parameters({result}, {input});
}

TEST(NodeListAdapters, WritingVisitorSeesCountsAndIdentifiers) {
  auto m = make_named_model();
  list_visitor visitor;
  EXPECT_TRUE(m->visit_attributes(visitor));
  // Parameters are visited before results, and each list hands over its count before its entries.
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"size=1", "0=in", "size=1", "0=out"}));
}

TEST(NodeListAdapters, ReadingVisitorResizesAndResolvesEntries) {
  struct row {
    std::uint64_t count;
    std::vector<bool> resolved;  // per result entry after the visit
  };
  // From a list of one, count 0 empties it, 1 leaves it alone and 3 adds two positions. In the
  // last row position 0 keeps its node, position 1 resolves to `extra`, and position 2 names a
  // graph input, which is not a result and so leaves null.
  const row rows[] = {{0, {}}, {1, {true}}, {3, {true, true, false}}};
  for (const row& r : rows) {
    auto m = make_named_model();
    auto other_input = make_input();
    auto extra = graph::make_result_node(other_input->output_port(0));
    list_visitor visitor;
    visitor.new_count = r.count;
    // Holds one node of each class, so a name can be found and still be of the wrong class for the
    // list being read.
    visitor.registered = {{"extra", extra}, {"wrong_class", other_input}, {"in", m->parameters()[0]}};
    // Position 1 names a result, position 2 a graph input (of the wrong class for results).
    visitor.lookup = {{"1", "extra"}, {"2", "wrong_class"}};
    m->visit_attributes(visitor);
    // Must hold before the loop, which indexes the results by position.
    ASSERT_EQ(m->results().size(), r.count);
    for (std::size_t i = 0; i < r.resolved.size(); ++i) {
      EXPECT_EQ(m->results()[i] != nullptr, r.resolved[i]) << r.count << " " << i;
    }
    if (r.count == 3) {
      EXPECT_EQ(m->results()[1], extra);
    }
    // The parameter list is resized by the same count.
    EXPECT_EQ(m->parameters().size(), r.count);
  }
}

}  // namespace
}  // namespace inferium::transformations
