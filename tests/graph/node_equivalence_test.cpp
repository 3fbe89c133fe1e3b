/*
 * Checks which pairs of nodes nodes_equivalent accepts, and how visited attributes are collected
 * by name and written back. The larger tests are tables whose rows build their pair of nodes only
 * when the loop calls them, and then compare the result with the expected answer. Type,
 * attributes, inputs and control links all take part in the answer, and inputs from different
 * source nodes can match only when those are constants with equal type, shape and data. A small
 * operation defined here supplies attribute kinds that the shared test operations are not used
 * for.
 */
#include "inferium/graph/node_equivalence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/support/host_test_ops.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/static_shape_visiting.hpp"
#include "inferium/graph/model_list_adapters.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::add_op;
using testing::make_input;
using testing::scale_op;

// An op with a broadcast specification, or one that hands a model's result list as an attribute.
class broadcasting_op : public testing::f32_op {
 public:
  broadcasting_op(const output_port_list& inputs, core::broadcast_spec spec, bool hands_result_list = false)
      : f32_op(inputs, 1), spec(spec), hands_result_list(hands_result_list) {
    // Validation runs in the constructor body, when the specification and the flag are already
    // set.
    run_validation();
  }
  static const core::type_info_record& type_info() {
    // The function-local static is built once, on first use and safely across threads, so every
    // call returns the same record.
    static const core::type_info_record record("broadcasting", "test1", &common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  node_ptr clone_on_inputs(const output_port_list& inputs) const override {
    // The clone must receive the specification and the flag as well, or it would hand out other
    // attributes than its source.
    return std::make_shared<broadcasting_op>(inputs, spec, hands_result_list);
  }
  bool visit_attributes(core::attribute_visitor& visitor) override {
    core::visit_adapted_field<core::broadcast_spec_adapter<core::broadcast_spec>>(visitor, "auto_broadcast",
                                                                                  spec);
    if (hands_result_list) {
      // The list is empty and local. The adapter refers to it only for the length of the visit,
      // which is enough because the test cares about the kind of attribute and not its content.
      result_list results;
      graph::results_attribute_adapter adapter(results);
      visitor.on_other_adapter("results", adapter);
    }
    return true;
  }
  core::broadcast_spec spec;
  bool hands_result_list;
};

// The rows capture the ports, nan and keep by reference, which holds because they are called only
// within this function.
TEST(NodesEquivalent, TypeControlLinksAttributesAndInputsDecide) {
  auto p = make_input();
  auto q = make_input();
  const output_port_list pq{p->output_port(0), q->output_port(0)};
  const output_port_list qp{q->output_port(0), p->output_port(0)};
  const output_port_list pp{p->output_port(0)};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using node_pair = std::pair<node_ptr, node_ptr>;
  node_list keep;  // nodes that must outlive their row
  struct row {
    const char* what;
    std::function<node_pair()> make;
    bool equivalent;
  } rows[] = {
      {"same type, attributes and inputs",
       [&] {
         return node_pair{std::make_shared<add_op>(pq), std::make_shared<add_op>(pq)};
       },
       true},
      {"swapped inputs",
       [&] {
         return node_pair{std::make_shared<add_op>(pq), std::make_shared<add_op>(qp)};
       },
       false},
      {"different types, same inputs",
       [&] {
         // The inputs are the same on both sides, so only the node type can make this pair differ.
         return node_pair{std::make_shared<add_op>(pq), testing::make_pass(pq)};
       },
       false},
      {"equal attributes",
       [&] {
         return node_pair{std::make_shared<scale_op>(pp, 2), std::make_shared<scale_op>(pp, 2)};
       },
       true},
      {"different integer attribute",
       [&] {
         return node_pair{std::make_shared<scale_op>(pp, 2), std::make_shared<scale_op>(pp, 3)};
       },
       false},
      {"different text attribute",
       [&] {
         return node_pair{std::make_shared<scale_op>(pp, 2, "x"), std::make_shared<scale_op>(pp, 2, "y")};
       },
       false},
      {"NaN attribute, node with itself",
       [&] {
         auto n = std::make_shared<scale_op>(pp, 2);
         n->weights = {1.0f, nan};
         // NaN is not equal to itself, so the answer is false even for one node passed twice; an
         // early return on equal pointers would break this.
         return node_pair{n, n};
       },
       false},
      {"control dependency",
       [&] {
         auto a = std::make_shared<add_op>(pq);
         // The dependency is a node that is already an input, yet the extra control link alone
         // makes the pair differ.
         a->add_control_dependency(q);
         return node_pair{a, std::make_shared<add_op>(pq)};
       },
       false},
      {"control dependent",
       [&] {
         auto a = std::make_shared<add_op>(pq);
         auto b = std::make_shared<add_op>(pq);
         auto later = testing::make_pass(pp);
         later->add_control_dependency(b);
         // The dependent must stay alive until the comparison. If it were destroyed when the
         // lambda returns, it would leave b's dependents and the row would compare two plain
         // nodes.
         keep.push_back(later);
         return node_pair{a, b};
       },
       false},
      {"right-aligned broadcasts ignore the axis",
       [&] {
         // The axes are 0 and 1, but the axis has no meaning for this kind. The next row has the
         // same axes with the axis-aligned kind, where they decide.
         return node_pair{std::make_shared<broadcasting_op>(
                              pq, core::broadcast_spec{core::broadcast_kind::right_aligned, 0}),
                          std::make_shared<broadcasting_op>(
                              pq, core::broadcast_spec{core::broadcast_kind::right_aligned, 1})};
       },
       true},
      {"axis-aligned broadcasts compare the axis",
       [&] {
         return node_pair{std::make_shared<broadcasting_op>(
                              pq, core::broadcast_spec{core::broadcast_kind::axis_aligned, 0}),
                          std::make_shared<broadcasting_op>(
                              pq, core::broadcast_spec{core::broadcast_kind::axis_aligned, 1})};
       },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const node_pair nodes = r.make();
    EXPECT_EQ(nodes_equivalent(nodes.first, nodes.second), r.equivalent);
  }
}

TEST(AttributeCollector, StoresCopiesByQualifiedNameAndRefusesNodeLists) {
  auto p = make_input();
  auto scale = std::make_shared<scale_op>(output_port_list{p->output_port(0)}, 4, "tag");
  scale->weights = {0.5f};
  attribute_collector collector;
  // The node calls the collector back once for each attribute; the three entries below are all
  // that scale_op hands over.
  scale->visit_attributes(collector);
  const auto map = collector.attribute_collector_map();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("factor"), core::make_any_value<std::int64_t>(4));
  EXPECT_EQ(map.at("tag"), core::any_value("tag"));
  EXPECT_EQ(map.at("weights"), core::make_any_value(std::vector<float>{0.5f}));
  scale->factor = 5;  // the collector holds copies
  EXPECT_EQ(map.at("factor"), core::make_any_value<std::int64_t>(4));

  auto spec_op = std::make_shared<broadcasting_op>(
      output_port_list{p->output_port(0)}, core::broadcast_spec{core::broadcast_kind::axis_aligned, 2});
  attribute_collector spec_collector;
  spec_op->visit_attributes(spec_collector);
  // One field gives two entries here: the kind as the text "axis", and the axis 2 under a name
  // made of the field's name, a dot and the axis attribute's name.
  EXPECT_EQ(spec_collector.attribute_collector_map().at("auto_broadcast"), core::any_value("axis"));
  EXPECT_EQ(spec_collector.attribute_collector_map().at(std::string("auto_broadcast.") +
                                                        core::broadcast_axis_attribute_name),
            core::make_any_value<std::int64_t>(2));

  // The last argument makes the node hand over a result list. Such an attribute cannot be
  // collected, so comparing throws, even for a node with itself, instead of answering false.
  auto lists =
      std::make_shared<broadcasting_op>(output_port_list{p->output_port(0)}, core::broadcast_spec{}, true);
  EXPECT_THROW(nodes_equivalent(lists, lists), core::fixed_context_error);

  // Partial shapes are compared by value: two graph inputs of one shape agree, of two shapes not.
  EXPECT_TRUE(nodes_equivalent(make_input("[2,3]"), make_input("[2,3]")));
  EXPECT_FALSE(nodes_equivalent(make_input("[2,3]"), make_input("[2,4]")));
}

// Replaces every list it is handed by `replacement`.
class list_writer final : public core::attribute_visitor {
 public:
  // Setting the adapter writes through to the visited field, which is how a visitor changes an
  // attribute instead of only reading it.
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override {
    seen = name;
    adapter.set(replacement);
  }
  void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
  void on_enum_adapter(const std::string&, core::text_attribute_adapter&) override {}
  void on_other_adapter(const std::string&, core::attribute_adapter&) override {}
  std::string qualified_name() override { return scope; }
  void begin_scope(const std::string& name) override { scope = name; }
  std::string end_scope() override { return scope; }
  std::string scope;
  std::string seen;
  std::vector<std::int64_t> replacement;
};

TEST(ShapeFieldVisiting, ShapesAreCollectedAsListsAndWrittenBack) {
  core::static_shape shape{2, 3};
  attribute_collector collector;
  visit_shape_field(collector, "shape", shape);
  // The dimensions 2 and 3 arrive as a list of signed 64-bit integers, not as a shape object.
  EXPECT_EQ(collector.attribute_collector_map().at("shape"),
            core::make_any_value(std::vector<std::int64_t>{2, 3}));
  list_writer writer;
  // The replacement has three dimensions instead of two and contains a zero, so the test covers a
  // change of rank and an empty dimension.
  writer.replacement = {4, 0, 5};
  visit_shape_field(writer, "shape", shape);
  EXPECT_EQ(writer.seen, "shape");
  EXPECT_EQ(shape, (core::static_shape{4, 0, 5}));
}

// The vector lives only until this function returns, so the pointer is good only during
// construction. It must hold as many values as the shape has elements, six for {2, 3}.
std::shared_ptr<constant_node> f32_constant(const core::static_shape& shape, std::vector<float> values) {
  return std::make_shared<constant_node>(core::element_type_f32, shape, values.data());
}

// The shape has one dimension, the number of texts, and the constant is given a pointer to string
// objects, not to characters.
std::shared_ptr<constant_node> text_constant(std::vector<std::string> texts) {
  return std::make_shared<constant_node>(core::element_type_string, core::static_shape{texts.size()},
                                         texts.data());
}

TEST(NodesEquivalent, DistinctConstantSourcesCountWhenTypeShapeAndDataAgree) {
  auto p = make_input("[2,3]");
  const std::vector<float> six{1, 2, 3, 4, 5, 6};
  std::vector<std::int32_t> as_int(6);
  // Copying the bits, and not converting the values, gives integers with the same 24 bytes as the
  // floats, so the row that uses them differs in element type alone.
  std::memcpy(as_int.data(), six.data(), sizeof(float) * 6);
  // Texts longer than any in-object buffer, so that equal texts live at different addresses.
  const std::string long_a(40, 'a');
  const std::string long_b(40, 'b');
  using source_pair = std::pair<node_ptr, node_ptr>;
  struct row {
    const char* what;
    std::function<source_pair()> make;
    bool equivalent;
  } rows[] = {
      {"equal data",
       [&] {
         return source_pair{f32_constant({2, 3}, six), f32_constant({2, 3}, six)};
       },
       true},
      {"one different element",
       [&] {
         return source_pair{f32_constant({2, 3}, six), f32_constant({2, 3}, {1, 2, 3, 4, 5, 7})};
       },
       false},
      {"same bytes, other shape",
       [&] {
         // Both shapes have six elements and the same data, so only the dimensions can tell them
         // apart.
         return source_pair{f32_constant({2, 3}, six), f32_constant({3, 2}, six)};
       },
       false},
      {"same bytes, other type",
       [&] {
         return source_pair{f32_constant({2, 3}, six),
                            std::make_shared<constant_node>(core::element_type_i32, core::static_shape{2, 3},
                                                            as_int.data())};
       },
       false},
      {"constant and graph input",
       [&] {
         // The graph input has the shape of the constant but no data to compare, so the two
         // sources cannot stand in for each other.
         return source_pair{f32_constant({2, 3}, six), make_input("[2,3]")};
       },
       false},
      {"equal texts",
       [&] {
         // The string objects hold pointers to different buffers, so comparing their raw bytes
         // would give false; the expected true needs a comparison of the texts.
         return source_pair{text_constant({long_a, "x"}), text_constant({long_a, "x"})};
       },
       true},
      {"different texts",
       [&] {
         return source_pair{text_constant({long_a, "x"}), text_constant({long_b, "x"})};
       },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const source_pair sources = r.make();
    // Both additions read the same port of p first, so the answer depends on the second input
    // alone.
    auto a = std::make_shared<add_op>(output_port_list{p->output_port(0), sources.first->output_port(0)});
    auto b = std::make_shared<add_op>(output_port_list{p->output_port(0), sources.second->output_port(0)});
    EXPECT_EQ(nodes_equivalent(a, b), r.equivalent);
    // The sources are also compared directly, except in the row with the graph input, the only one
    // whose second source is no constant.
    if (r.equivalent || dynamic_cast<constant_node*>(sources.second.get()) != nullptr) {
      EXPECT_EQ(nodes_equivalent(sources.first, sources.second), r.equivalent);
    }
  }
}

}  // namespace
}  // namespace inferium::graph
