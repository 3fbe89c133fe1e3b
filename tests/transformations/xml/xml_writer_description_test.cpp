// The XML description: numbering of layers and ports, layer order, dims, tensor names, versions,
// hash mode, attribute texts, half-precision constants and runtime information.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/generic_op_record.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/transformations/xml/xml_model_description.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "inferium/transformations/xml/xml_runtime_info.hpp"
#include "tests/support/xml_writer_test_ops.hpp"

namespace inferium::transformations {
namespace {

using testing::attribute_free_op;
using testing::sample_attribute_op;

// The default shape is fully static, so a test that isn't about shapes needs no argument; the dims
// test passes a range, an open dimension and an unknown rank as text instead.
std::shared_ptr<graph::graph_input_node> input(const char* shape = "[2,3]") {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

// Node handles from pugixml point into memory owned by doc, so a written must outlive the nodes
// taken from it. It is handed around by unique_ptr because an xml_document cannot be copied.
struct written {
  pugi::xml_document doc;
  std::string weights;
  pugi::xml_node net() const { return doc.child("net"); }
  // The lookup goes by the id attribute and not by position, because parameters are moved to the
  // front of the list while keeping their ids. An unknown id gives a null node, on which further
  // lookups yield empty results instead of crashing.
  pugi::xml_node layer(int id) const {
    return net().child("layers").find_child_by_attribute("layer", "id", std::to_string(id).c_str());
  }
};

// Serialises to memory and parses the result back, so the tests compare parsed content and not raw
// text. Version 0 leaves the choice to the model's own entry or, without one, to the default of
// 11. The parse check is an EXPECT, as a fatal ASSERT cannot be used in a function that returns a
// value.
std::unique_ptr<written> write(graph::model& m, std::uint8_t version = 0, bool hash_mode = false) {
  auto w = std::make_unique<written>();
  std::ostringstream description, weights;
  serialize_model_xml(description, weights, m, version, hash_mode);
  const std::string text = description.str();
  EXPECT_TRUE(w->doc.load_string(text.c_str())) << text;
  w->weights = weights.str();
  return w;
}

// Names are kept in document order and not sorted, so a comparison with this list also checks the
// order in which attributes were written.
std::vector<std::string> attribute_names(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_attribute a : node.attributes()) names.push_back(a.name());
  return names;
}

TEST(XmlDescription, PrecisionNamesHaveTheirLengthsAndSomeTypesHaveNone) {
  // The index is the numeric code of the element type and the entry is the expected length of its
  // name. A 0 marks a code without a name, for which the lookup must throw: codes 13, 14 and 16.
  const std::vector<std::size_t> lengths = {11, 11, 4, 4, 4, 4, 4, 2, 2, 3, 3, 3, 3, 0,
                                            0,  2,  0, 2, 3, 3, 3, 3, 6, 6, 6, 6, 6};
  std::vector<std::string> seen;
  for (std::int32_t code = 0; code < 27; ++code) {
    if (lengths[code] == 0) {
      EXPECT_THROW(precision_name(core::element_type(code)), core::general_error) << code;
      continue;
    }
    const std::string& name = precision_name(core::element_type(code));
    EXPECT_EQ(name.size(), lengths[code]) << code;
    // Codes 0 and 1 share one name, so they stay out of the uniqueness check. A clash of a later
    // code with that name would still show up, since no other entry of the table has length 11.
    if (code > 1) {
      for (const std::string& other : seen) EXPECT_NE(name, other) << code;
      seen.push_back(name);
    }
  }
  EXPECT_EQ(precision_name(core::element_type(0)), precision_name(core::element_type(1)));
  // 27 is the first code past the table, which covers 0 to 26; it must be refused like a code
  // without a name.
  EXPECT_THROW(precision_name(core::element_type(27)), core::general_error);
}

TEST(XmlDescription, InputAndResultOnlyGiveTwoLayersAndOneEdge) {
  auto p = input();
  // The smallest graph fixes the numbering by hand: the input becomes layer 0 and the result,
  // which depends on it, layer 1. A result layer has no output element.
  auto r = graph::make_result_node(p->output_port(0));
  auto m = graph::model::construct_results_parameters({r}, {p});
  auto w = write(*m);
  EXPECT_EQ(w->net().attribute("version").as_int(), 11);
  EXPECT_TRUE(w->layer(0).child("output"));
  EXPECT_FALSE(w->layer(1).child("output"));
  pugi::xml_node edge = w->net().child("edges").child("edge");
  EXPECT_EQ(attribute_names(edge),
            (std::vector<std::string>{"from-layer", "from-port", "to-layer", "to-port"}));
  // The four values are joined in attribute order, so "0010" reads as layer 0, port 0 to layer 1,
  // port 0. The first operand is made a std::string so that + joins texts and does not add
  // pointers.
  EXPECT_EQ(std::string(edge.attribute("from-layer").value()) + edge.attribute("from-port").value() +
                edge.attribute("to-layer").value() + edge.attribute("to-port").value(),
            "0010");
  EXPECT_FALSE(edge.next_sibling());
  // The model-level element is present even though this model has no entries to put in it.
  EXPECT_TRUE(w->net().child("rt_info"));
}

TEST(XmlDescription, PortsNumberInputsThenOutputsAndEdgesSortByTheWholeRecord) {
  auto a = input();
  auto b = input();
  auto c = input();
  // Three inputs and two outputs make the shift visible: the inputs take ports 0 to 2, so output 0
  // becomes port 3 and output 1 becomes port 4.
  auto op = std::make_shared<attribute_free_op>(
      graph::output_port_list{a->output_port(0), b->output_port(0), c->output_port(0)}, 2);
  // Both outputs read twice, so several edges share their from-layer.
  auto x =
      std::make_shared<attribute_free_op>(graph::output_port_list{op->output_port(1), op->output_port(0)}, 1);
  auto y =
      std::make_shared<attribute_free_op>(graph::output_port_list{op->output_port(1), op->output_port(0)}, 1);
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(x->output_port(0)), graph::make_result_node(y->output_port(0))}, {a, b, c});
  const layer_id_map ids = assign_layer_ids(*m);
  const std::int32_t o = ids.at(op.get()), ix = ids.at(x.get()), iy = ids.at(y.get());
  std::vector<edge_record> from_op;
  for (const edge_record& e : collect_edges(*m, ids)) {
    if (e.from_layer == o) from_op.push_back(e);
  }
  // Both x and y read the outputs crosswise: output 1 on their input 0 and output 0 on their input
  // 1. Port 3 therefore leads to input 1 and port 4 to input 0.
  std::vector<edge_record> expected = {{o, 3, ix, 1}, {o, 3, iy, 1}, {o, 4, ix, 0}, {o, 4, iy, 0}};
  // Whether x or y gets the lower id is not assumed, so the expected edges are sorted here. Port
  // and target layer are enough as a key, because from_layer is the same in all four and no pair
  // of the two occurs twice.
  std::sort(expected.begin(), expected.end(), [](const edge_record& l, const edge_record& r) {
    return std::tie(l.from_port, l.to_layer) < std::tie(r.from_port, r.to_layer);
  });
  EXPECT_EQ(from_op, expected);
  const std::vector<edge_record> all = collect_edges(*m, ids);
  // Comparing neighbours over all four fields proves the order of the whole list, including the
  // edges that do not start at op.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(std::tie(all[i - 1].from_layer, all[i - 1].from_port, all[i - 1].to_layer, all[i - 1].to_port),
              std::tie(all[i].from_layer, all[i].from_port, all[i].to_layer, all[i].to_port));
  }
  auto w = write(*m);
  // Input and output ids are collected into one list, so the check covers both that the outputs
  // carry on from the inputs and that the numbering has no gap or restart.
  std::vector<std::string> port_ids;
  for (pugi::xml_node port : w->layer(o).child("input").children("port"))
    port_ids.push_back(port.attribute("id").value());
  for (pugi::xml_node port : w->layer(o).child("output").children("port"))
    port_ids.push_back(port.attribute("id").value());
  EXPECT_EQ(port_ids, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(XmlDescription, ParametersComeFirstInListOrderWithIdsFromTheDependencyOrder) {
  auto a = input();
  auto b = input();
  // The op reads b before a, while the model lists a before b. That lets the two orders differ, so
  // the test can tell the position of a layer from its id.
  auto op =
      std::make_shared<attribute_free_op>(graph::output_port_list{b->output_port(0), a->output_port(0)}, 1);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {a, b});
  const layer_id_map ids = assign_layer_ids(*m);
  auto w = write(*m);
  std::vector<std::string> order;
  for (pugi::xml_node layer : w->net().child("layers").children("layer"))
    order.push_back(layer.attribute("id").value());
  // Positions follow the parameter list first, then the op and its result. The ids are looked up
  // and not spelled out, as they come from the dependency order and need not rise along the list.
  const std::vector<std::string> expected = {std::to_string(ids.at(a.get())), std::to_string(ids.at(b.get())),
                                             std::to_string(ids.at(op.get())),
                                             std::to_string(ids.at(m->results()[0].get()))};
  EXPECT_EQ(order, expected);
}

TEST(XmlDescription, DimsNamesAndMissingData) {
  // One fixed, one bounded and one open dimension: only the fixed 7 is written as a number, while
  // both 2..5 and ? come out as -1, so the bounds are not kept in the port.
  auto p = input("[7,2..5,?]");
  // This shape has no known rank, so there is no count of dim elements to write and the port is
  // left without any.
  auto q = input("...");
  auto op = std::make_shared<attribute_free_op>(graph::output_port_list{p->output_port(0)}, 1);
  op->output_descriptor(0).set_names({"b,1", "a"});
  auto r1 = graph::make_result_node(op->output_port(0));
  auto r2 = graph::make_result_node(q->output_port(0));
  auto m = graph::model::construct_results_parameters({r1, r2}, {p, q});
  const layer_id_map ids = assign_layer_ids(*m);
  auto w = write(*m);
  pugi::xml_node port = w->layer(ids.at(op.get())).child("output").child("port");
  std::vector<std::string> dims;
  for (pugi::xml_node d : port.children("dim")) dims.push_back(d.text().get());
  EXPECT_EQ(dims, (std::vector<std::string>{"7", "-1", "-1"}));
  // The names are given as "b,1" then "a" and are written in sorted order. The comma inside a name
  // gets a backslash, which keeps it apart from the comma between names.
  EXPECT_STREQ(port.attribute("names").value(), "a,b\\,1");
  EXPECT_FALSE(w->layer(ids.at(p.get())).child("output").child("port").attribute("names"));
  EXPECT_FALSE(w->layer(ids.at(q.get())).child("output").child("port").child("dim"));
  // An operation that reports no attributes gets no data element at all, not an empty one.
  EXPECT_FALSE(w->layer(ids.at(op.get())).child("data"));
  EXPECT_EQ(attribute_names(port), (std::vector<std::string>{"id", "precision", "names"}));
}

TEST(XmlDescription, AttributeTextsByValueKind) {
  auto p = input();
  auto op = std::make_shared<sample_attribute_op>(graph::output_port_list{p->output_port(0)}, 1);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p});
  auto w = write(*m);
  // The ids are computed again after writing. This works because numbering the same unchanged
  // model twice gives the same ids, which the other tests rely on as well.
  pugi::xml_node data = w->layer(assign_layer_ids(*m).at(op.get())).child("data");
  // The order of the pairs matters, as it is compared with the written order below. The values are
  // those seen after parsing, so the label shows its plain characters and not the XML entities
  // that stand for them in the file.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"count", "-7"},
      {"axes", "0, -1, 2"},
      {"mode", "nearest"},
      {"flag", "false"},
      {"ratio", "0.10000000000000001"},  // a double: 17 significant digits
      {"scales", "0.1, 2.5, 1e-07"},
      {"label", "a<b&\"c\""},
      {"words", "x, y z"},
      {"small", "1, 2, 3"},
      {"sizes", "18446744073709551615, 0"},
      {"shape", "1,?,3..5"},
      {"dim", "2..8"},
      {"types", "f32, i8"},
      {"empty", ""},
  };
  std::vector<std::string> names;
  for (const auto& [name, text] : expected) {
    EXPECT_STREQ(data.attribute(name).value(), text) << name;
    names.push_back(name);
  }
  // pugixml returns an empty text for a missing attribute, so the loop alone cannot prove that
  // "empty" was written. This comparison of names does, and it also catches extra or reordered
  // attributes.
  EXPECT_EQ(attribute_names(data), names);
}

// An operation of a class the engine does not know, described by its generic record.
class generic_test_op final : public graph::node_base {
 public:
  // Validation runs in the body of this constructor, where virtual calls already reach the
  // overrides of this class; during the node_base constructor they would not.
  generic_test_op(const graph::output_port_list& inputs, core::generic_op_record record)
      : graph::node_base(inputs, 1), record_(std::move(record)) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("generic_test_op", "test3", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<generic_test_op>(inputs, record_);
  }
  // The adapter lives on the stack and points at record_, so it is valid just for the length of
  // this visit, and a visitor that calls set changes this node's own record. Returning true
  // reports a successful visit; the writer turns false into an error.
  bool visit_attributes(core::attribute_visitor& visitor) override {
    class adapter final : public core::generic_op_record_adapter {
     public:
      explicit adapter(core::generic_op_record& r) : r_(&r) {}
      const core::generic_op_record& get() override { return *r_; }
      void set(const core::generic_op_record& v) override { *r_ = v; }
      const core::type_info_record& get_type_info() const override {
        static const core::type_info_record record("generic_record_adapter", "test3", nullptr);
        return record;
      }

     private:
      core::generic_op_record* r_;
    } a(record_);
    visitor.on_other_adapter("framework_node_attrs", a);
    return true;
  }

 private:
  core::generic_op_record record_;
};

TEST(XmlDescription, AGenericOperationIsWrittenAsItsRecordDescribesIt) {
  struct generic_case {
    const char* version;
    bool has_version;
  };
  for (const generic_case c : {generic_case{"extension7", true}, generic_case{"", false}}) {
    SCOPED_TRACE(c.version);
    auto p = input();
    core::generic_op_record record{"MyCustomOp", c.version, {{"beta", "2"}, {"alpha", "x, y"}}};
    auto op = std::make_shared<generic_test_op>(graph::output_port_list{p->output_port(0)}, record);
    auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p});
    auto w = write(*m);
    pugi::xml_node layer = w->layer(assign_layer_ids(*m).at(op.get()));
    // The type is taken from the record and not from type_info, whose name is "generic_test_op".
    EXPECT_STREQ(layer.attribute("type").value(), "MyCustomOp");
    // An empty version in the record means that the attribute is left out, not written as an empty
    // text. The cast gives EXPECT_EQ a real bool, which a pugixml attribute is not by itself.
    EXPECT_EQ(static_cast<bool>(layer.attribute("version")), c.has_version);
    if (c.has_version) EXPECT_STREQ(layer.attribute("version").value(), c.version);
    // The entries in the map's order, under their own names.
    EXPECT_EQ(attribute_names(layer.child("data")), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_STREQ(layer.child("data").attribute("alpha").value(), "x, y");
    EXPECT_STREQ(layer.child("data").attribute("beta").value(), "2");
  }
}

TEST(XmlDescription, AFailedVisitIsACheckFailure) {
  auto p = input();
  auto op = std::make_shared<sample_attribute_op>(graph::output_port_list{p->output_port(0)}, 1);
  // This makes the op's visit report failure. The writer must then stop with an exception instead
  // of leaving a layer with part of its attributes.
  op->visit_result = false;
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p});
  std::ostringstream d, wt;
  EXPECT_THROW(serialize_model_xml(d, wt, *m, 0, false), core::check_failure_error);
}

TEST(XmlDescription, VersionComesFromTheRequestOrTheModelEntry) {
  struct version_case {
    std::uint8_t requested;
    const char* entry;  // null: no entry
    int written;        // 0: an error
  };
  // An entry is used when nothing is requested, and it may agree with a request but not contradict
  // it: 10 with "10" gives 10, 11 with "10" is an error. A version other than 10 or 11 is refused
  // from either source. "10x" shows that the whole text must be a number, not just its start.
  const std::vector<version_case> cases = {
      {0, nullptr, 11}, {10, nullptr, 10}, {11, nullptr, 11}, {0, "10", 10}, {10, "10", 10},
      {11, "10", 0},    {0, "12", 0},      {12, nullptr, 0},  {0, "abc", 0}, {0, "10x", 0},
  };
  for (const version_case& c : cases) {
    auto p = input();
    auto m = graph::model::construct_results_parameters({graph::make_result_node(p->output_port(0))}, {p});
    if (c.entry != nullptr) m->attributes()[model_version_key] = core::any_value(c.entry);
    std::ostringstream d, wt;
    if (c.written == 0) {
      // The requested version is widened to int for the message, since a std::uint8_t would be
      // printed as a character.
      EXPECT_THROW(serialize_model_xml(d, wt, *m, c.requested, false), core::general_error)
          << int{c.requested} << " " << (c.entry ? c.entry : "-");
      continue;
    }
    auto w = write(*m, c.requested);
    EXPECT_EQ(w->net().attribute("version").as_int(), c.written) << int{c.requested};
    // The version entry itself is never written as model runtime information.
    EXPECT_FALSE(w->net().child("rt_info").child(model_version_key));
  }
}

// An attribute without any content besides its type record, so what appears in the XML can come
// from nothing but the record's name and version.
struct tagged_attribute : graph::runtime_attribute {
  const core::type_info_record& get_type_info() const override {
    static const core::type_info_record record("tagged", "tag3", nullptr);
    return record;
  }
};

TEST(XmlDescription, HashModeDropsNamesAndVersionTenDropsLayerRuntimeInformation) {
  auto p = input();
  // The key "tag" is just the place in the node's map. The written element is named after the type
  // record, hence "tagged" and "tag3" in the checks below.
  p->attributes()["tag"] = graph::make_attribute_value(tagged_attribute{});
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(p->output_port(0))}, {p}, "named");
  auto hashed = write(*m, 0, true);
  EXPECT_FALSE(hashed->net().attribute("name"));
  for (pugi::xml_node layer : hashed->net().child("layers").children("layer"))
    EXPECT_FALSE(layer.attribute("name"));
  auto v11 = write(*m, 11);
  EXPECT_STREQ(v11->net().attribute("name").value(), "named");
  pugi::xml_node attribute = v11->layer(0).child("rt_info").child("attribute");
  EXPECT_STREQ(attribute.attribute("name").value(), "tagged");
  EXPECT_STREQ(attribute.attribute("version").value(), "tag3");
  // Version 10 drops the runtime information of layers but keeps the element at model level, so
  // the two have to be checked apart.
  auto v10 = write(*m, 10);
  EXPECT_FALSE(v10->layer(0).child("rt_info"));
  EXPECT_TRUE(v10->net().child("rt_info"));
}

TEST(XmlDescription, HalfPrecisionConstantsAreWrittenAsHalves) {
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{4},
                                                  std::vector<float>{1, 2, 3, 4});
  // The key is set on the node and on its output descriptor, as both the data element and the
  // ports have to show the smaller type. The constant itself stays f32 in the model.
  c->attributes()[deferred_compression_key] = core::any_value("");
  c->output_descriptor(0).attributes()[deferred_compression_key] = core::any_value("");
  auto op = std::make_shared<attribute_free_op>(graph::output_port_list{c->output_port(0)}, 1);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {});
  const layer_id_map ids = assign_layer_ids(*m);
  auto w = write(*m);
  pugi::xml_node layer = w->layer(ids.at(c.get()));
  EXPECT_STREQ(layer.attribute("type").value(), "const");
  EXPECT_STREQ(layer.child("data").attribute("element_type").value(), "f16");
  // Four elements of two bytes give 8, where the f32 data in memory takes 16.
  EXPECT_EQ(layer.child("data").attribute("size").as_int(), 8);
  EXPECT_STREQ(layer.child("output").child("port").attribute("precision").value(), "fp16");
  // The reader's input port must name the same precision as the constant's output port. Ports use
  // the precision name "fp16", while the data element uses the element type text "f16".
  EXPECT_STREQ(w->layer(ids.at(op.get())).child("input").child("port").attribute("precision").value(),
               "fp16");
  // The length is passed explicitly because the literal contains zero bytes; without it the string
  // would end at the first one and be empty.
  const std::string halves("\x00\x3c\x00\x40\x00\x42\x00\x44", 8);
  EXPECT_EQ(w->weights, halves);
}

TEST(XmlRuntimeInfo, ElementNamesFollowTheXmlNameRules) {
  // A digit or hyphen may follow but not lead, as "9a" and "_a-1.b" show. A leading "xml" is
  // refused in any mix of cases, while "xm" and "mlx" fall short of it. Spaces, the empty key and
  // the non-ASCII letter are refused too.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"", false},      {"9a", false}, {"a b", false}, {"XmL", false}, {"xmlish", false}, {"xm", true},
      {"_a-1.b", true}, {"a", true},   {"é", false},   {"-a", false},  {"Xm", true},      {"mlx", true},
  };
  for (const auto& [key, valid] : cases) EXPECT_EQ(is_valid_element_name(key), valid) << key;
}

TEST(XmlRuntimeInfo, ModelEntriesNestAndInvalidKeysUseTheFixedElement) {
  auto p = input();
  auto m = graph::model::construct_results_parameters({graph::make_result_node(p->output_port(0))}, {p});
  // A map becomes an element with one child per entry, and a plain value becomes a value
  // attribute: top, mid and leaf nest three deep. "9x" cannot be an element name, so it turns into
  // an info element that carries the key in its name attribute.
  core::property_map inner = {{"leaf", core::any_value("1")}, {"9x", core::any_value("2")}};
  core::property_map outer = {{"mid", core::any_value::from_map_copy(inner)}};
  m->attributes()["top"] = core::any_value::from_map_copy(outer);
  m->attributes()["a b"] = core::any_value("spaced");
  // This key is held back from the output although its value could be written like the others.
  m->attributes()[skipped_model_runtime_key] = core::any_value("hidden");
  auto w = write(*m);
  pugi::xml_node info = w->net().child("rt_info");
  EXPECT_STREQ(info.child("top").child("mid").child("leaf").attribute("value").value(), "1");
  pugi::xml_node odd = info.child("top").child("mid").find_child_by_attribute("info", "name", "9x");
  EXPECT_STREQ(odd.attribute("value").value(), "2");
  EXPECT_STREQ(info.find_child_by_attribute("info", "name", "a b").attribute("value").value(), "spaced");
  EXPECT_FALSE(info.child(skipped_model_runtime_key));
}

TEST(XmlRuntimeInfo, ListedKeysGoToDataAndLayerTypeModeCopiesTexts) {
  auto p = input();
  auto op = std::make_shared<attribute_free_op>(graph::output_port_list{p->output_port(0)}, 1);
  op->attributes()[listed_runtime_key_first] = core::make_any_value(std::int64_t{3});
  auto m = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {p});
  const std::int32_t id = assign_layer_ids(*m).at(op.get());
  // Version 10 writes no runtime information for layers, so the listed key can reach the file just
  // through the data element.
  auto w = write(*m, 10);
  EXPECT_STREQ(w->layer(id).child("data").attribute(listed_runtime_key_first).value(), "3");
  EXPECT_TRUE(w->layer(id).attribute("version"));

  // The mode is switched on by an entry on one node but applies to the whole model: layer 0 loses
  // its version too. Within it, an unlisted key such as "note" is copied to data, whereas the
  // override key is used up as the layer type and not repeated there.
  op->attributes()[layer_type_mode_key] = core::any_value("on");
  op->attributes()[layer_type_override_key] = core::any_value("Special");
  op->attributes()["note"] = core::any_value("kept");
  auto typed = write(*m, 11);
  EXPECT_STREQ(typed->layer(id).attribute("type").value(), "Special");
  EXPECT_FALSE(typed->layer(id).attribute("version"));
  EXPECT_FALSE(typed->layer(0).attribute("version"));
  EXPECT_STREQ(typed->layer(id).child("data").attribute("note").value(), "kept");
  EXPECT_FALSE(typed->layer(id).child("data").attribute(layer_type_override_key));
}

TEST(XmlDescription, LayerVersionTextPrefersTheNodeAttribute) {
  auto p = input();
  // Without an entry of its own, a node falls back to the version in its type record. The next
  // lines add the entry and expect it to win.
  EXPECT_EQ(layer_version_text(p.get()), std::string(p->node_type_info().version));
  p->attributes()[layer_version_key] = core::any_value("mine");
  EXPECT_EQ(layer_version_text(p.get()), "mine");
  EXPECT_THROW(layer_version_text(nullptr), core::check_failure_error);
  // Each separator gets its own backslash, so two in a row become two escaped ones and no empty
  // part is lost.
  EXPECT_EQ(escape_separator("a,b,,c", ","), "a\\,b\\,\\,c");
  EXPECT_EQ(translate_type_name("constant"), "const");
  EXPECT_EQ(translate_type_name("other"), "other");
}

}  // namespace
}  // namespace inferium::transformations
