// The port map, back edges and special ports that the XML writer makes of a body-owning
// operation's descriptions, and the failures of descriptions without their body or port map.

#include <gtest/gtest.h>

#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_body_descriptions.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::transformations {
namespace {

// Wraps a small body model in a three-input operation, writes the enclosing model to XML text and
// checks the port map, back edges and special port entries that come out. A body_visit says what
// the operation hands to the visitor and in which order; loop_case builds the models from it and
// write_text serializes them. The tests parse that text with pugixml and compare its elements,
// pass them to the readers, or expect a general_error. Body results and parameters are paired out
// of order, so a mixed-up index shows as a wrong layer id.
std::shared_ptr<graph::graph_input_node> named_input(const char* name) {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,4]"));
  p->set_given_name(name);
  return p;
}

// What the test operation hands to the visitor, in order.
struct body_visit {
  // The number at the end of these three names ties them together: body3 goes with
  // input_descriptions3 and output_descriptions3, and with the element port_map3. No number at
  // all, as here, goes with port_map.
  std::string body_name = "body";
  std::string inputs_name = "input_descriptions";
  std::string outputs_name = "output_descriptions";
  // When empty, the special ports are not visited at all. That differs from ports of -1, which are
  // visited but add no entries.
  std::optional<ops::loop_special_ports> special;
  bool body_first = true;
  // When false, both lists are skipped even if they are filled, so the special ports reach the
  // visitor with no port map before them.
  bool with_descriptions = true;
  ops::input_description_list inputs;
  ops::output_description_list outputs;
};

// An operation holding one body, its descriptions and, optionally, special ports.
class described_body_op : public graph::node_base {
 public:
  described_body_op(const graph::output_port_list& inputs, std::shared_ptr<graph::model> body,
                    body_visit visit)
      : graph::node_base(inputs, 1), body_(std::move(body)), visit_(std::move(visit)) {
    // Must stay in the constructor body: by then body_ and visit_ are set and virtual calls reach
    // the overrides of this class.
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("described_body_test", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  // Reads input 0, so the operation needs at least one input. The descriptions play no part in the
  // output's type or shape.
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    // The clone shares the body model through the pointer instead of copying it.
    return std::make_shared<described_body_op>(inputs, body_, visit_);
  }
  // The order of visits is what the tests vary. The descriptions refer to parameters and results
  // of the body by index, so the writer accepts them only once the body has been visited, and the
  // special ports only after the descriptions.
  bool visit_attributes(core::attribute_visitor& v) override {
    if (visit_.body_first) visit_model_attribute(v, visit_.body_name, body_);
    if (visit_.with_descriptions) {
      ops::visit_input_description_list(v, visit_.inputs_name, visit_.inputs);
      ops::visit_output_description_list(v, visit_.outputs_name, visit_.outputs);
    }
    if (visit_.special) ops::visit_special_body_ports(v, "special_body_ports", *visit_.special);
    if (!visit_.body_first) visit_model_attribute(v, visit_.body_name, body_);
    return true;
  }

 private:
  std::shared_ptr<graph::model> body_;
  body_visit visit_;
};

// The body: parameters p0, p1, p2; results r0 (of p1), r1 (of p0), r2 (of p2).
struct loop_case {
  std::shared_ptr<graph::model> model;
  std::shared_ptr<described_body_op> op;

  explicit loop_case(body_visit visit) {
    auto p0 = named_input("p0"), p1 = named_input("p1"), p2 = named_input("p2");
    // r0 and r1 take their values crosswise, so result k is not simply parameter k passed through.
    auto r0 = graph::make_result_node(p1->output_port(0));
    auto r1 = graph::make_result_node(p0->output_port(0));
    auto r2 = graph::make_result_node(p2->output_port(0));
    r0->set_given_name("r0");
    r1->set_given_name("r1");
    r2->set_given_name("r2");
    // These two lists fix the indices used by the descriptions: parameter 1 is p1 and result 0 is
    // r0, whatever feeds them.
    auto body = graph::model::construct_results_parameters({r0, r1, r2}, {p0, p1, p2}, "inner");
    // The outer inputs occupy ports 0, 1 and 2 of the operation's layer, which makes 3 the id of
    // its first output port.
    auto a = named_input("a"), b = named_input("b"), c = named_input("c");
    op = std::make_shared<described_body_op>(
        graph::output_port_list{a->output_port(0), b->output_port(0), c->output_port(0)}, body,
        std::move(visit));
    model =
        graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {a, b, c});
  }

  // Returns only the XML description; the weights stream is dropped. Errors from the writer pass
  // through to the caller, which the refusal test relies on.
  std::string write_text() const {
    std::ostringstream description, weights;
    serialize_model_xml(description, weights, *model, 0, false);
    return description.str();
  }
};

// One sliced, one merged and one invariant input; one concatenated output.
body_visit full_visit() {
  body_visit v;
  // After the input and parameter index come start 1, stride 2, part size 3, end 4 and axis 1. The
  // merged description joins input 1, parameter 1 and body result 0; the invariant one joins input
  // 2 and parameter 2.
  v.inputs = {std::make_shared<ops::sliced_input_description>(0, 0, 1, 2, 3, 4, 1),
              std::make_shared<ops::merged_input_description>(1, 1, 0),
              std::make_shared<ops::invariant_input_description>(2, 2)};
  // Body result 1 goes to output 0; the last argument is the axis, 0.
  v.outputs = {std::make_shared<ops::concat_output_description>(1, 0, 0, 1, 1, -1, 0)};
  return v;
}

// The layer type is the name in the operation's type record, so the two strings must change
// together. If nothing matches, pugixml returns an empty node, which tests as false.
pugi::xml_node op_layer(pugi::xml_document& doc) {
  return doc.child("net").child("layers").find_child_by_attribute("layer", "type", "described_body_test");
}

// Layer ids are given out by the writer, so the tests look them up by the layer's name instead of
// fixing numbers. A missing step along the chain gives an empty string.
std::string body_layer_id(pugi::xml_node layer, const char* body, const char* name) {
  return layer.child(body)
      .child("layers")
      .find_child_by_attribute("layer", "name", name)
      .attribute("id")
      .value();
}

// Keeps document order, so comparing the result checks the order of attributes as well as a
// missing or extra one.
std::vector<std::string> attribute_names(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_attribute a : node.attributes()) names.emplace_back(a.name());
  return names;
}

TEST(XmlPortMap, DescriptionsBecomeAPortMapAndBackEdges) {
  body_visit visit = full_visit();
  // Parameter 1 and result 2 become the special ports. Parameter 1 is also the merged parameter,
  // so p1 appears in two input entries.
  visit.special = ops::loop_special_ports{1, 2};
  loop_case loop(visit);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(loop.write_text().c_str()));
  pugi::xml_node layer = op_layer(doc);
  ASSERT_TRUE(layer);
  const auto id = [&](const char* name) { return body_layer_id(layer, "body", name); };

  // The port map is the layer's first child and the back edges follow it.
  pugi::xml_node map = layer.first_child();
  ASSERT_STREQ(map.name(), "port_map");
  ASSERT_STREQ(map.next_sibling().name(), "back_edges");

  std::vector<pugi::xml_node> inputs(map.children("input").begin(), map.children("input").end());
  // Three descriptions plus the entry for the current iteration.
  ASSERT_EQ(inputs.size(), 4u);
  // The sliced input starts with its axis, then the slice values 1, 3, 2 and the part size.
  EXPECT_EQ(attribute_names(inputs[0]),
            (std::vector<std::string>{"axis", "external_port_id", "internal_layer_id", "start", "end",
                                      "stride", "part_size"}));
  // The description was built with stride, part size and end as 2, 3 and 4; since they differ, a
  // swap among them would fail one of these checks.
  EXPECT_STREQ(inputs[0].attribute("axis").value(), "1");
  EXPECT_STREQ(inputs[0].attribute("start").value(), "1");
  EXPECT_STREQ(inputs[0].attribute("end").value(), "4");
  EXPECT_STREQ(inputs[0].attribute("stride").value(), "2");
  EXPECT_STREQ(inputs[0].attribute("part_size").value(), "3");
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(inputs[k].attribute("external_port_id").value(), std::to_string(k)) << k;
    // The port map names the parameter by the id of its layer inside the body, not by its index.
    EXPECT_EQ(inputs[k].attribute("internal_layer_id").value(), id(("p" + std::to_string(k)).c_str())) << k;
  }
  // A merged input carries nothing beyond the two ids; its link to a body result is written only
  // as a back edge.
  EXPECT_EQ(attribute_names(inputs[1]), (std::vector<std::string>{"external_port_id", "internal_layer_id"}));
  // The current-iteration input: parameter 1.
  EXPECT_STREQ(inputs[3].attribute("external_port_id").value(), "-1");
  EXPECT_EQ(inputs[3].attribute("internal_layer_id").value(), id("p1"));
  EXPECT_STREQ(inputs[3].attribute("purpose").value(), "current_iteration");

  std::vector<pugi::xml_node> outputs(map.children("output").begin(), map.children("output").end());
  // The concatenated output plus the execution condition.
  ASSERT_EQ(outputs.size(), 2u);
  // Output 0 follows the layer's three input ports.
  EXPECT_STREQ(outputs[0].attribute("axis").value(), "0");
  EXPECT_STREQ(outputs[0].attribute("external_port_id").value(), "3");
  // The description names body result 1, which is r1 even though p0 feeds it.
  EXPECT_EQ(outputs[0].attribute("internal_layer_id").value(), id("r1"));
  // No outer port belongs to a special entry, so -1 stands in the place of the port id.
  EXPECT_STREQ(outputs[1].attribute("external_port_id").value(), "-1");
  EXPECT_EQ(outputs[1].attribute("internal_layer_id").value(), id("r2"));
  EXPECT_STREQ(outputs[1].attribute("purpose").value(), "execution_condition");

  // One edge from the result that feeds the merged parameter.
  std::vector<pugi::xml_node> edges(map.next_sibling().children("edge").begin(),
                                    map.next_sibling().children("edge").end());
  ASSERT_EQ(edges.size(), 1u);
  // The merged description (1, 1, 0) gives the edge from result 0 to parameter 1.
  EXPECT_EQ(edges[0].attribute("from-layer").value(), id("r0"));
  EXPECT_EQ(edges[0].attribute("to-layer").value(), id("p1"));
  // The body carries no name or version.
  EXPECT_FALSE(layer.child("body").attribute("name"));
  EXPECT_FALSE(layer.child("body").attribute("version"));
}

TEST(XmlPortMap, TheReadersGiveBackTheDescriptionsAndPorts) {
  body_visit visit = full_visit();
  visit.special = ops::loop_special_ports{1, 2};
  // The value of one iteration keeps its iteration.
  visit.outputs.push_back(std::make_shared<ops::body_output_description>(2, 1, 3));
  loop_case loop(visit);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(loop.write_text().c_str()));
  pugi::xml_node layer = op_layer(doc);
  // The body is chosen from the name of the description attribute: without a number it leads to
  // the port map without a number.
  const std::optional<selected_body> body = select_body_description(layer, "input_descriptions");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->port_map, "port_map");

  const ops::input_description_list inputs = read_input_port_map(layer, *body);
  // The current-iteration entry sits among the inputs of the same port map but must not come back
  // as a description.
  ASSERT_EQ(inputs.size(), 3u);
  const auto* sliced = dynamic_cast<const ops::sliced_input_description*>(inputs[0].get());
  ASSERT_NE(sliced, nullptr);
  EXPECT_EQ(std::vector<std::int64_t>(
                {sliced->start, sliced->stride, sliced->part_size, sliced->end, sliced->axis}),
            (std::vector<std::int64_t>{1, 2, 3, 4, 1}));
  // In the XML a merged input has the same attributes as an invariant one, so only the back edge
  // can tell them apart.
  const auto* merged = dynamic_cast<const ops::merged_input_description*>(inputs[1].get());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->body_result_index, 0u);
  EXPECT_NE(dynamic_cast<const ops::invariant_input_description*>(inputs[2].get()), nullptr);
  for (std::uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(inputs[k]->input_index, k);
    // The reader has to turn layer ids back into positions in the body's parameter list.
    EXPECT_EQ(inputs[k]->body_parameter_index, k);
  }

  const ops::output_description_list outputs = read_output_port_map(layer, *body);
  // The condition entry is left out here too; it comes back through the special ports below.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_NE(dynamic_cast<const ops::concat_output_description*>(outputs[0].get()), nullptr);
  EXPECT_EQ(outputs[0]->body_result_index, 1u);
  EXPECT_EQ(outputs[0]->output_index, 0u);
  const auto* one = dynamic_cast<const ops::body_output_description*>(outputs[1].get());
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->body_result_index, 2u);
  EXPECT_EQ(one->output_index, 1u);
  EXPECT_EQ(one->iteration, 3);

  const ops::loop_special_ports ports = read_special_body_ports(layer, *body);
  EXPECT_EQ(ports.current_iteration_parameter_index, 1);
  EXPECT_EQ(ports.condition_result_index, 2);
}

TEST(XmlPortMap, SpecialPortsOfMinusOneWriteNothing) {
  body_visit visit = full_visit();
  visit.special = ops::loop_special_ports{-1, -1};
  loop_case loop(visit);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(loop.write_text().c_str()));
  pugi::xml_node map = op_layer(doc).child("port_map");
  // Just the three inputs and one output of full_visit.
  EXPECT_EQ(std::distance(map.children().begin(), map.children().end()), 4);
  for (pugi::xml_node entry : map.children()) EXPECT_FALSE(entry.attribute("purpose"));
}

TEST(XmlPortMap, ANumberedBodyHasANumberedPortMap) {
  body_visit visit = full_visit();
  visit.body_name = "body3";
  visit.inputs_name = "input_descriptions3";
  visit.outputs_name = "output_descriptions3";
  loop_case loop(visit);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(loop.write_text().c_str()));
  pugi::xml_node layer = op_layer(doc);
  ASSERT_TRUE(layer.child("body3"));
  pugi::xml_node map = layer.child("port_map3");
  ASSERT_TRUE(map);
  // The numbered element replaces the plain one instead of standing beside it.
  EXPECT_FALSE(layer.child("port_map"));
  // No special ports are set, so each input entry comes from a description.
  EXPECT_EQ(std::distance(map.children("input").begin(), map.children("input").end()), 3);
  EXPECT_EQ(map.child("input").attribute("internal_layer_id").value(), body_layer_id(layer, "body3", "p0"));
}

TEST(XmlPortMap, DescriptionsWithoutTheirBodyOrPortMapAreRefused) {
  struct row {
    const char* name;
    body_visit visit;
    // Only a part of the error text, so the rest of the message may change freely.
    const char* fragment;
  };
  body_visit before_body = full_visit();
  before_body.body_first = false;
  body_visit unnumbered = full_visit();
  unnumbered.body_name = "body_x";
  // The output name keeps its default, but the inputs are visited first, so their name is the one
  // in the error.
  unnumbered.inputs_name = "input_descriptionsx";
  body_visit ports_alone;
  ports_alone.with_descriptions = false;
  // One real index is enough to need a port map: -1 asks for no entry, while 0 is the first
  // result.
  ports_alone.special = ops::loop_special_ports{-1, 0};
  body_visit missing_parameter = full_visit();
  // The body has parameters 0 to 2, so 7 is out of range.
  missing_parameter.inputs = {std::make_shared<ops::invariant_input_description>(0, 7)};
  const std::vector<row> rows = {
      {"descriptions before their body", before_body, "'input_descriptions' does not end in the number"},
      {"a number that is none", unnumbered,
       "'input_descriptionsx' does not end in the number of its body: 'x'"},
      {"special ports before any port map", ports_alone, "port map 'port_map'"},
      {"a parameter the body lacks", missing_parameter, "parameter 7 of its body, which has only 3"},
  };
  for (const row& r : rows) {
    // Built outside the try block, so only an error raised while writing counts as the expected
    // refusal.
    loop_case loop(r.visit);
    try {
      loop.write_text();
      ADD_FAILURE() << r.name << " was written";
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.fragment), std::string::npos) << r.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace inferium::transformations
