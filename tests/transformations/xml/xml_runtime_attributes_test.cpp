// Runtime attribute objects in the XML description: their fields after the class name and version,
// in the text of each value kind, read back into a fresh object; objects that decline to be written;
// field names that clash with the element's own attributes; and model meta-data, backed by an XML
// element or not.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_name_set.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/transformations/preprocess/input_preprocessing.hpp"
#include "inferium/transformations/xml/runtime_attribute_visitors.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_runtime_info.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::transformations {
namespace {

using inferium::testing::general_error_of;

// An attribute with one field of every kind the writer knows; `decline` makes its visit return
// false after it has written its fields.
struct all_kinds {
  // Has no exact binary form, so its text shows how many digits the writer keeps.
  double ratio = 0.1;
  std::string label = "a b";
  std::int64_t count = -7;
  bool flag = false;
  std::vector<std::int64_t> axes{0, -1, 2};
  std::vector<std::int32_t> small{1, 2, 3};
  // The largest unsigned 64-bit value does not fit a signed one, so a detour through int64 would
  // change the text to -1.
  std::vector<std::uint64_t> sizes{18446744073709551615ull, 0};
  // The last value is small enough to be written with an exponent.
  std::vector<float> scales{0.1f, 2.5f, 1e-7f};
  std::vector<std::string> words{"x", "y z"};
  // The set sorts its elements, so the text starts with a although b is given first.
  std::set<std::string> names{"b", "a"};
  // Compares floating-point members exactly, so a field that loses digits in its text cannot be
  // expected to match after reading.
  bool operator==(const all_kinds&) const = default;
};

class kinds_attribute final : public graph::runtime_attribute {
 public:
  // The name and version of this record become the first two attributes of the written element.
  const core::type_info_record& get_type_info() const override {
    static const core::type_info_record record("kinds_attribute", "test1", nullptr);
    return record;
  }
  // The order of the calls is the order of the attributes in the element. The same method serves
  // writing and reading: each adapter gives the visitor access to a field, which a reader then
  // sets.
  bool visit_attributes(core::attribute_visitor& visitor) override {
    core::field_attribute_adapter<double> ratio(fields.ratio);
    visitor.on_double_adapter("ratio", ratio);
    core::visit_text_field(visitor, "label", fields.label);
    core::field_attribute_adapter<std::int64_t> count(fields.count);
    visitor.on_int64_adapter("count", count);
    core::field_attribute_adapter<bool> flag(fields.flag);
    // A flag has no visitor call of its own here. Like the int32 list, the uint64 list and the
    // name set below, it goes through the general call, where the visitor has to find out the kind
    // from the adapter.
    visitor.on_other_adapter("flag", flag);
    core::field_attribute_adapter<std::vector<std::int64_t>> axes(fields.axes);
    visitor.on_int64_list_adapter("axes", axes);
    core::field_attribute_adapter<std::vector<std::int32_t>> small(fields.small);
    visitor.on_other_adapter("small", small);
    core::field_attribute_adapter<std::vector<std::uint64_t>> sizes(fields.sizes);
    visitor.on_other_adapter("sizes", sizes);
    core::field_attribute_adapter<std::vector<float>> scales(fields.scales);
    visitor.on_float_list_adapter("scales", scales);
    core::field_attribute_adapter<std::vector<std::string>> words(fields.words);
    visitor.on_text_list_adapter("words", words);
    graph::name_set_adapter names(fields.names);
    visitor.on_other_adapter("names", names);
    // The answer comes after the fields have been handed over, so a writer has already filled the
    // element when it learns that the object declines, and has to take it away again.
    return !decline;
  }
  all_kinds fields;
  bool decline = false;
};

// An attribute with one field under the given name, of a kind chosen by the test.
enum class field_kind { text, model, shape };
class named_field_attribute final : public graph::runtime_attribute {
 public:
  named_field_attribute(std::string name, field_kind kind) : name_(std::move(name)), kind_(kind) {}
  const core::type_info_record& get_type_info() const override {
    static const core::type_info_record record("named_field_attribute", "test1", nullptr);
    return record;
  }
  bool visit_attributes(core::attribute_visitor& visitor) override {
    if (kind_ == field_kind::text) {
      core::visit_text_field(visitor, name_, text_);
    } else if (kind_ == field_kind::model) {
      // No model is needed, since the tests expect this field to be refused by its name or by its
      // kind.
      visit_model_attribute(visitor, name_, nullptr);
    } else {
      // Takes the same general call as the flag or the int32 list above, but a shape is not among
      // the kinds the writer accepts.
      core::field_attribute_adapter<core::partial_shape> shape(shape_);
      visitor.on_other_adapter(name_, shape);
    }
    // Returns true so that a refusal can only show as an error, not as an object that was quietly
    // dropped.
    return true;
  }

 private:
  std::string name_;
  field_kind kind_;
  std::string text_ = "t";
  core::partial_shape shape_ = core::partial_shape_from_text("[1,2]");
};

// Gives the names in document order, so one comparison covers order, gaps and extras.
std::vector<std::string> attribute_names(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_attribute a : node.attributes()) names.push_back(a.name());
  return names;
}

TEST(RuntimeAttributeVisitor, FieldsFollowNameAndVersionInTheTextOfTheirKind) {
  pugi::xml_document doc;
  pugi::xml_node layer = doc.append_child("layer");
  kinds_attribute attribute;
  // The map key "k" does not turn up among the expected attributes: the element names the class of
  // the object, not its key.
  write_runtime_info_element(layer, {{"k", graph::make_attribute_value(attribute)}});
  pugi::xml_node element = layer.child("rt_info").child("attribute");
  ASSERT_TRUE(element);
  // Serves two checks: each value by its name, and then the complete list of names in this order.
  // A new field in all_kinds needs its row at the matching place.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"name", "kinds_attribute"},
      {"version", "test1"},
      {"ratio", "0.10000000000000001"},  // 17 significant digits
      {"label", "a b"},
      {"count", "-7"},
      {"flag", "false"},
      {"axes", "0, -1, 2"},
      {"small", "1, 2, 3"},
      {"sizes", "18446744073709551615, 0"},
      {"scales", "0.1, 2.5, 1e-07"},  // six significant digits
      {"words", "x, y z"},
      {"names", "a, b"},  // set order
  };
  std::vector<std::string> names;
  for (const auto& [name, text] : expected) {
    EXPECT_STREQ(element.attribute(name).value(), text) << name;
    names.push_back(name);
  }
  EXPECT_EQ(attribute_names(element), names);
}

TEST(RuntimeAttributeVisitor, TheReaderSetsEveryFieldOfAFreshObjectAgain) {
  pugi::xml_document doc;
  pugi::xml_node element = doc.append_child("attribute");
  kinds_attribute written;
  // A third is rounded in binary, but 17 significant digits are enough to restore any double
  // exactly.
  written.fields.ratio = 1.0 / 3.0;
  // A single text must come back whole, although a comma separates the elements of the lists.
  written.fields.label = "spaced, and comma";
  written.fields.names = {"first node", "second"};
  // An empty list has to replace what the fresh object holds, not leave it alone.
  written.fields.small = {};
  // The visitor works on the element directly, without the steps that write_runtime_info_element
  // puts around it.
  runtime_attribute_visitor writer(element);
  ASSERT_TRUE(written.visit_attributes(writer));

  kinds_attribute read;
  // Where the written value is false or empty, the start value is not: flag is true and small
  // holds 9. A field that the reader skipped would therefore keep a value that differs from the
  // written one.
  read.fields = all_kinds{0.0, "", 0, true, {}, {9}, {}, {}, {}, {}};
  runtime_attribute_reader reader(element);
  read.visit_attributes(reader);
  // The float list comes back at six significant digits; everything else exactly.
  EXPECT_EQ(read.fields.ratio, written.fields.ratio);
  // Takes the float list out of the comparison that follows, which is exact.
  read.fields.scales = written.fields.scales;
  EXPECT_EQ(read.fields, written.fields);
}

TEST(RuntimeAttributeVisitor, AnObjectWhoseVisitReturnsFalseIsDropped) {
  kinds_attribute declining;
  declining.decline = true;
  graph::node_name_set_attribute names(graph::name_set{"x"});

  // The only object: the whole runtime-information element goes.
  pugi::xml_document alone;
  pugi::xml_node layer = alone.append_child("layer");
  // The plain text is no attribute object, so it does not keep the element alive once the
  // declining object is gone.
  write_runtime_info_element(layer, {{"d", graph::make_attribute_value(declining)},
                                     {"plain", core::any_value(std::string("text"))}});
  EXPECT_FALSE(layer.child("rt_info"));

  // Beside a kept object: only the declining one goes.
  pugi::xml_document beside;
  // Only the handle moves to the new document; the first one keeps its own layer.
  layer = beside.append_child("layer");
  write_runtime_info_element(layer, {{"d", graph::make_attribute_value(declining)},
                                     {graph::node_name_set_attribute::key(), graph::name_set_to_any(names)}});
  pugi::xml_node info = layer.child("rt_info");
  ASSERT_TRUE(info);
  std::vector<std::string> classes;
  for (pugi::xml_node e : info.children()) classes.push_back(e.attribute("name").value());
  // The class name of the kept object, as it stands in the element's name attribute.
  EXPECT_EQ(classes, std::vector<std::string>{"node_names"});

  // A map without attribute objects leaves no element either.
  pugi::xml_document plain;
  layer = plain.append_child("layer");
  write_runtime_info_element(layer, {{"plain", core::any_value(std::string("text"))}});
  EXPECT_FALSE(layer.child("rt_info"));
}

TEST(RuntimeAttributeVisitor, FieldsNamedLikeTheElementsOwnAttributesAndUnwritableKindsAreRefused) {
  EXPECT_NO_THROW(check_runtime_attribute_name("names"));
  // The reserved names are matched whole and by case, so neither a longer name nor another capital
  // letter clashes.
  EXPECT_NO_THROW(check_runtime_attribute_name("Name"));
  struct refusal {
    std::string field;
    field_kind kind;
    std::string quoted;  // what the general error must say
  };
  // The reserved names are looked for with their quotes. Without them, "name" would also be found
  // inside the class name named_field_attribute, should the message mention it.
  const refusal cases[] = {
      {"name", field_kind::text, "\"name\""},  {"version", field_kind::text, "\"version\""},
      {"name", field_kind::model, "\"name\""},  // the name is checked before the kind
      {"body", field_kind::model, "model"},    {"shape", field_kind::shape, "shape"},
  };
  for (const refusal& c : cases) {
    // A new document for each case, so nothing left by a refused write reaches the next one.
    pugi::xml_document doc;
    pugi::xml_node layer = doc.append_child("layer");
    const core::property_map attributes = {
        {"k", graph::make_attribute_value(named_field_attribute(c.field, c.kind))}};
    const std::string error = general_error_of([&] { write_runtime_info_element(layer, attributes); });
    EXPECT_NE(error.find(c.quoted), std::string::npos) << c.field << ": " << error;
  }
  EXPECT_NE(general_error_of([] { check_runtime_attribute_name("version"); }).find("version"),
            std::string::npos);
}

TEST(RuntimeAttributeVisitor, EachAttributeClassWithFieldsIsReadBackWithItsFields) {
  pugi::xml_document doc;
  pugi::xml_node port = doc.append_child("port");
  const core::property_map written = {
      {graph::node_name_set_attribute::key(),
       graph::name_set_to_any(graph::node_name_set_attribute(graph::name_set{"a", "b"}))},
      {graph::layout_attribute::key(),
       graph::make_attribute_value(graph::layout_attribute(core::layout_parse("NCHW")))},
      {memory_type_attribute::key(), make_memory_type_attribute_value(memory_type_attribute("GPU_SURFACE"))},
  };
  // The parent is a port this time; the runtime-information element is added below whichever node
  // is given.
  write_runtime_info_element(port, written);
  pugi::xml_node names = port.child("rt_info").find_child_by_attribute("attribute", "name", "node_names");
  EXPECT_STREQ(names.attribute("names").value(), "a, b");

  // Starts empty, so the three entries checked below can only come from the XML.
  core::property_map read;
  read_runtime_info_element(port.child("rt_info"), read);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(graph::any_as_name_set(read.at(graph::node_name_set_attribute::key())).names,
            (graph::name_set{"a", "b"}));
  // Both sides pass through the same conversion to text, so the check does not depend on how a
  // layout is spelled.
  EXPECT_EQ(core::layout_to_text(graph::layout_from_attributes(read)),
            core::layout_to_text(core::layout_parse("NCHW")));
  const auto& memory = read.at(memory_type_attribute::key());
  EXPECT_EQ(graph::any_value_as_runtime_attribute(memory).attribute_to_text(), "GPU_SURFACE");
}

// A meta-data source that is not backed by an XML element.
class fixed_meta_data final : public graph::property_map_source_object {
 public:
  // Hands out a reference to the member, so the map is valid only as long as this object lives.
  const core::property_map& property_map_source_map() override { return map_; }
  // An XML name cannot start with a digit, so "9x" needs the fallback element with the key as an
  // attribute, while "leaf" can be an element name itself.
  core::property_map map_ = {{"leaf", core::any_value(std::string("1"))},
                             {"9x", core::any_value(std::string("2"))}};
};

TEST(XmlModelRuntimeEntry, MetaDataIsWrittenAsItsElementOrItsEntriesAndReadBack) {
  pugi::xml_document source;
  ASSERT_TRUE(
      source.load_string("<anything><inner value=\"x\"/><deep><leaf value=\"y\"/></deep></anything>"));
  pugi::xml_document doc;
  pugi::xml_node info = doc.append_child("rt_info");
  // The node is only a handle into the source document, which must outlive the values made from
  // it. Its own name, anything, gives way to the key.
  write_model_runtime_entry(info, "framework", make_xml_meta_data_value(source.first_child()));
  // The same node is written a second time and read again at the end, so writing must copy its
  // content and leave the source as it was.
  write_model_runtime_entry(info, "9 key", make_xml_meta_data_value(source.first_child()));
  write_model_runtime_entry(
      info, "listed", core::make_any_value<graph::property_map_source>(std::make_shared<fixed_meta_data>()));
  // An element-backed entry with no element is written from its (empty) map.
  write_model_runtime_entry(info, "hollow", make_xml_meta_data_value(pugi::xml_node()));

  // The element itself under the key, with its whole content.
  pugi::xml_node framework = info.child("framework");
  ASSERT_TRUE(framework);
  EXPECT_STREQ(framework.child("inner").attribute("value").value(), "x");
  EXPECT_STREQ(framework.child("deep").child("leaf").attribute("value").value(), "y");
  // The source element's name must not survive beside the key.
  EXPECT_FALSE(info.child("anything"));
  // A key that cannot name an element keeps the fixed element with the key as its name.
  pugi::xml_node odd = info.find_child_by_attribute("info", "name", "9 key");
  ASSERT_TRUE(odd);
  EXPECT_STREQ(odd.child("inner").attribute("value").value(), "x");
  // Other meta-data writes its entries.
  EXPECT_STREQ(info.child("listed").child("leaf").attribute("value").value(), "1");
  EXPECT_STREQ(info.child("listed").find_child_by_attribute("info", "name", "9x").attribute("value").value(),
               "2");
  EXPECT_TRUE(info.child("hollow"));
  EXPECT_FALSE(info.child("hollow").first_child());

  // Read back, each entry is the nested map of what was written.
  std::vector<std::string> keys;
  // The key comes from the element's name or, for the fallback element, from its name attribute,
  // so "9 key" returns unchanged. Document order gives the order of the list.
  for (pugi::xml_node entry : info.children()) keys.push_back(read_model_runtime_key(entry));
  EXPECT_EQ(keys, (std::vector<std::string>{"framework", "9 key", "listed", "hollow"}));
  // Held in a variable because the map below is a reference into this value and would dangle if
  // the value were a temporary.
  const core::any_value framework_value = read_model_runtime_entry(framework);
  const core::property_map& framework_map = framework_value.as<core::property_map>();
  EXPECT_EQ(framework_map.at("inner").as_string(), "x");
  // An element with a value attribute becomes a text entry, while one with child elements becomes
  // a nested map: deep holds leaf, which holds "y".
  EXPECT_EQ(framework_map.at("deep").as<core::property_map>().at("leaf").as_string(), "y");
  // The element-backed source reads the same map.
  auto backed = std::make_shared<xml_meta_data>(source.first_child());
  // Reading the source directly and reading the written copy must agree, though their top elements
  // have different names, so the top name is not part of the map.
  EXPECT_TRUE(backed->property_map_source_map() == framework_map);
}

}  // namespace
}  // namespace inferium::transformations
