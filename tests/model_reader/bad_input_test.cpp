// Descriptions and weights that the XML reader must refuse with a clear error naming the layer
// (where one is concerned) and the file, without reading anything outside the weights.

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/readers/model_input_values.hpp"
#include "inferium/host/readers/reader_errors.hpp"
#include "inferium/host/files/utf_codec.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using testing::read_text;
using testing::temp_folder;
using testing::write_text;

// x -> first = x + c -> second = first / c -> out; c is an f32 constant of two elements.
std::shared_ptr<graph::model> sample_model() {
  // The constant enters both operations at input port 1, so in the cases below input 1 of second
  // is the edge from c, and input 0 of first is the edge from x. Two f32 values make eight bytes
  // of weights, the figure the size and truncation cases rely on.
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  // The given names are how the edits find their layers and how the expected errors spell them, as
  // in layer 'c'; renaming a node breaks the cases that use it.
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2},
                                                  std::vector<float>{1.5f, -2.0f});
  c->set_given_name("c");
  auto first = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  first->set_given_name("first");
  auto second = ops::make_division_op(first->output_port(0), c->output_port(0), false);
  second->set_given_name("second");
  auto out = graph::make_result_node(second->output_port(0));
  out->set_given_name("out");
  return graph::model::construct_results_parameters({out}, {x}, "sample");
}

// pugixml answers a failed lookup with an empty node, and edits on an empty node do nothing. A
// misspelled name therefore leaves the description valid, and the case fails because the reader
// accepted the input.
pugi::xml_node layer_named(pugi::xml_document& document, const char* name) {
  return document.child("net").child("layers").find_child_by_attribute("layer", "name", name);
}

// Ids are looked up in the written description, so the edits do not depend on how the writer
// numbers the layers. The returned text is a copy and stays valid when the attribute changes.
std::string layer_id(pugi::xml_document& document, const char* name) {
  return layer_named(document, name).attribute("id").value();
}

// The edge into the given input port of the named layer.
pugi::xml_node edge_into(pugi::xml_document& document, const char* name, const char* port) {
  const std::string id = layer_id(document, name);
  for (pugi::xml_node edge : document.child("net").child("edges").children("edge")) {
    // Attribute values are C strings; wrapping port in std::string makes this compare the
    // characters and not the pointers.
    if (id == edge.attribute("to-layer").value() && std::string(port) == edge.attribute("to-port").value())
      return edge;
  }
  return {};
}

// Overwrites an attribute that the writer already put on the data element; it cannot add one,
// since set_value on a missing attribute changes nothing.
void set_data(pugi::xml_document& document, const char* layer, const char* key, const char* value) {
  layer_named(document, layer).child("data").attribute(key).set_value(value);
}

// One way to spoil the sample model. An empty function leaves its part as written; the edits run
// on the description first, then the text, then the weights.
struct bad_case {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  std::string name;
  // Changes the written description (as a document) or its weights (as bytes).
  std::function<void(pugi::xml_document&)> edit_description;
  std::function<void(std::string&)> edit_weights;
  // Fragments the error text must hold; "@xml" and "@bin" stand for the two file paths.
  std::vector<std::string> fragments;
  // Applied to the saved text instead of the document, for texts that are not XML.
  std::function<void(std::string&)> edit_text = nullptr;
};

// Rows give the name, the description edit, the weights edit and the fragments; edit_text comes
// last and stays empty when left out. A new edit should spoil one thing only, because a second
// fault met earlier would hide the expected error.
std::vector<bad_case> bad_cases() {
  return {
      {"truncated_description",
       nullptr,
       nullptr,
       {"not well-formed XML", "@xml"},
       [](std::string& text) { text.resize(text.size() / 2); }},
      {"malformed_description",
       nullptr,
       nullptr,
       {"not well-formed XML", "@xml"},
       [](std::string& text) { text.replace(text.find("<edges>"), 7, "<edges><edge from-layer=\"0\""); }},
      {"not_a_model",
       nullptr,
       nullptr,
       {"no root element 'net'", "@xml"},
       [](std::string& text) { text = "<model/>"; }},
      {"short_weights",
       nullptr,
       [](std::string& bytes) { bytes.resize(4); },
       {"layer 'c'", "outside the weights of size 4", "@bin", "@xml"}},
      {"offset_past_the_end",
       [](pugi::xml_document& d) { set_data(d, "c", "offset", "18446744073709551615"); },
       nullptr,
       {"layer 'c'", "offset 18446744073709551615", "outside the weights", "@xml"}},
      {"size_of_another_constant",
       [](pugi::xml_document& d) { set_data(d, "c", "size", "12"); },
       nullptr,
       {"layer 'c'", "needs 8 bytes", "size 12", "@xml"}},
      {"unknown_operation_type",
       [](pugi::xml_document& d) { layer_named(d, "first").attribute("type").set_value("no_such_op"); },
       nullptr,
       {"layer 'first'", "unknown operation type 'no_such_op'", "@xml"}},
      {"unknown_operation_version",
       [](pugi::xml_document& d) { layer_named(d, "first").attribute("version").set_value("opset99"); },
       nullptr,
       {"layer 'first'", "unknown operation type 'add' of version 'opset99'", "@xml"}},
      {"integer_attribute_holding_a_word",
       [](pugi::xml_document& d) { set_data(d, "first", "broadcast_rule.axis", "left"); },
       nullptr,
       {"layer 'first'", "'broadcast_rule.axis' is not an integer: 'left'", "@xml"}},
      {"bool_attribute_holding_a_number",
       [](pugi::xml_document& d) { set_data(d, "second", "floor_round", "7"); },
       nullptr,
       {"layer 'second'", "'floor_round' is not true or false: '7'", "@xml"}},
      {"unknown_enumeration_text",
       [](pugi::xml_document& d) { set_data(d, "first", "broadcast_rule", "sideways"); },
       nullptr,
       {"layer 'first'", "sideways", "@xml"}},
      {"shape_holding_a_word",
       [](pugi::xml_document& d) { set_data(d, "c", "shape", "two"); },
       nullptr,
       {"layer 'c'", "'shape' is not an integer: 'two'", "@xml"}},
      {"shape_beyond_any_storage",
       [](pugi::xml_document& d) { set_data(d, "c", "shape", "4294967296, 4294967296, 16"); },
       nullptr,
       {"layer 'c'", "does not fit 64 bits", "@xml"}},
      {"negative_shape",
       [](pugi::xml_document& d) { set_data(d, "c", "shape", "-2"); },
       nullptr,
       {"layer 'c'", "negative length -2", "@xml"}},
      {"cycle",
       [](pugi::xml_document& d) {
         // first now reads second, which reads first.
         pugi::xml_node edge = edge_into(d, "first", "0");
         // Input 0 of first came from x. With second as its source, first needs second and second
         // needs first, so no order of building the layers exists.
         edge.attribute("from-layer").set_value(layer_id(d, "second").c_str());
         // The source port has to move too: with two inputs at ports 0 and 1, the output of second
         // is port 2. Keeping the old port would add a second fault that could be reported instead
         // of the cycle.
         edge.attribute("from-port").set_value("2");
       },
       nullptr,
       {"cycle through layer 'first'", "@xml"}},
      {"dangling_edge",
       [](pugi::xml_document& d) { edge_into(d, "second", "1").attribute("from-layer").set_value("99"); },
       nullptr,
       {"layer id 99", "@xml"}},
      {"edge_from_a_missing_port",
       [](pugi::xml_document& d) { edge_into(d, "second", "1").attribute("from-port").set_value("5"); },
       nullptr,
       {"layer 'c' has no output port 5", "@xml"}},
      {"edge_into_a_missing_port",
       [](pugi::xml_document& d) { edge_into(d, "second", "1").attribute("to-port").set_value("7"); },
       nullptr,
       {"layer 'second' has no input port 7", "@xml"}},
      {"unconnected_input",
       [](pugi::xml_document& d) { d.child("net").child("edges").remove_child(edge_into(d, "second", "1")); },
       nullptr,
       {"layer 'second' has no edge into its input port 1", "@xml"}},
      {"two_edges_into_one_port",
       [](pugi::xml_document& d) {
         pugi::xml_node copy = d.child("net").child("edges").append_copy(edge_into(d, "second", "1"));
         // The copy keeps its to-layer and to-port, so two edges now end at input 1 of second, one
         // from c and one from x.
         copy.attribute("from-layer").set_value(layer_id(d, "x").c_str());
       },
       nullptr,
       {"layer 'second' receives a second edge at its input port 1", "@xml"}},
      {"edge_without_its_port",
       [](pugi::xml_document& d) { edge_into(d, "second", "1").remove_attribute("from-port"); },
       nullptr,
       {"an edge lacks its attribute 'from-port'", "@xml"}},
      {"layer_without_its_type",
       [](pugi::xml_document& d) { layer_named(d, "first").remove_attribute("type"); },
       nullptr,
       {"layer 'first'", "a layer lacks its attribute 'type'", "@xml"}},
      {"output_port_without_its_id",
       [](pugi::xml_document& d) {
         layer_named(d, "first").child("output").child("port").remove_attribute("id");
       },
       nullptr,
       {"layer 'first'", "a port lacks its attribute 'id'", "@xml"}},
      {"duplicate_layer_id",
       [](pugi::xml_document& d) { layer_named(d, "c").attribute("id").set_value(layer_id(d, "x").c_str()); },
       nullptr,
       {"two layers have the id", "@xml"}},
      {"output_precision_the_operation_does_not_give",
       [](pugi::xml_document& d) {
         // The operation adds two f32 values, so it gives fp32 whatever the port declares; the
         // claim of i8 contradicts that.
         layer_named(d, "first").child("output").child("port").attribute("precision").set_value("i8");
       },
       nullptr,
       {"layer 'first'", "declares the precision i8 but the operation gives fp32", "@xml"}},
      {"version_that_is_no_number",
       [](pugi::xml_document& d) { d.child("net").attribute("version").set_value("eleven"); },
       nullptr,
       {"'version' is not an integer: 'eleven'", "@xml"}},
      {"constant_without_offset",
       [](pugi::xml_document& d) { layer_named(d, "c").child("data").remove_attribute("offset"); },
       nullptr,
       {"layer 'c'", "lacks the attribute 'offset'", "@xml"}},
  };
}

// The folder is new for each test, so its paths cannot stand in the table. A marker is replaced
// only when it is the whole fragment; inside a longer text it would be searched for as it stands.
std::string substituted(std::string fragment, const std::string& xml, const std::string& bin) {
  if (fragment == "@xml") return xml;
  if (fragment == "@bin") return bin;
  return fragment;
}

class BadInput : public ::testing::TestWithParam<bad_case> {};

TEST_P(BadInput, IsRefusedWithAnErrorNamingTheLayerAndTheFile) {
  const bad_case& c = GetParam();
  temp_folder folder;
  // A valid model is written first and then spoiled on disk, so the case's edit is what separates
  // the input from the writer's own output.
  const std::string xml = testing::write_model(sample_model(), folder, "bad");
  const std::string bin = testing::weights_path_of(xml);
  std::string text = read_text(xml);
  if (c.edit_description) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str()));
    c.edit_description(document);
    std::ostringstream out;
    document.save(out);
    text = out.str();
  }
  // Runs after the document is saved, on the final text, so the result need not parse. An edit of
  // the document could not give broken XML such as a text cut in half.
  if (c.edit_text) c.edit_text(text);
  write_text(xml, text);
  if (c.edit_weights) {
    std::string bytes = read_text(bin);
    c.edit_weights(bytes);
    write_text(bin, bytes);
  }
  try {
    testing::read_model_file(xml);
    // FAIL records the failure and returns from the test; it throws nothing the handler below
    // could catch. An exception that is not a reader_malformed_error leaves the test body, and
    // GoogleTest reports it as a failure.
    FAIL() << "the reader accepted the input";
  } catch (const host::reader_malformed_error& e) {
    const std::string what = e.what();
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(what.find(substituted(fragment, xml, bin)), std::string::npos)
          << what << "\nlacks: " << fragment;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, BadInput, ::testing::ValuesIn(bad_cases()),
                         [](const ::testing::TestParamInfo<bad_case>& info) { return info.param.name; });

TEST(BadInputFiles, MissingModelFileIsNamed) {
  temp_folder folder;
  const std::string xml = folder / "absent.xml";
  try {
    testing::read_model_file(xml);
    FAIL();
  } catch (const host::reader_malformed_error& e) {
    EXPECT_NE(std::string(e.what()).find("the model file cannot be read: " + xml), std::string::npos)
        << e.what();
  }
}

TEST(BadInputFiles, MissingExplicitWeightsFileIsNamed) {
  temp_folder folder;
  const std::string xml = testing::write_model(sample_model(), folder, "model");
  // The writer put the model's own weights beside the description, but an explicit path wins: the
  // reader has to report this absent file and not fall back on the neighbour.
  const std::string weights = folder / "elsewhere.bin";
  try {
    testing::read_model_inputs({core::any_value(xml), core::any_value(weights)});
    FAIL();
  } catch (const host::reader_malformed_error& e) {
    EXPECT_NE(std::string(e.what()).find("the weights file cannot be read: " + weights), std::string::npos)
        << e.what();
  }
}

TEST(BadInputFiles, ConstantDataWithoutAnyWeightsIsRefused) {
  temp_folder folder;
  const std::string xml = testing::write_model(sample_model(), folder, "model");
  // Only the XML path is given below, so the file beside it is the one place the weights could
  // come from. With it gone, the fault is reported at the layer that needs the data.
  std::remove(testing::weights_path_of(xml).c_str());
  try {
    testing::read_model_file(xml);
    FAIL();
  } catch (const host::reader_malformed_error& e) {
    EXPECT_NE(std::string(e.what()).find("layer 'c'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no weights were given"), std::string::npos) << e.what();
  }
}

TEST(BadInputFiles, WeightsBlockInMemoryIsBoundedByItsSize) {
  temp_folder folder;
  const std::string xml = testing::write_model(sample_model(), folder, "model");
  // The description goes in as a stream, so the reader has no path to name in its error; the
  // message speaks of a description in memory instead.
  std::string text = read_text(xml);
  std::istringstream stream(text);
  // Seven bytes where the constant needs eight: the block's own size bounds the read.
  auto weights = std::make_shared<host::aligned_buffer>(7, 64);
  try {
    testing::read_model_inputs({host::make_stream_value(stream), host::make_buffer_value(weights)});
    FAIL();
  } catch (const host::reader_malformed_error& e) {
    EXPECT_NE(std::string(e.what()).find("outside the weights of size 7"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("the model description in memory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::model_reader
