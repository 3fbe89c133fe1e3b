/*
 * Checks how attributes attached to graph nodes and outputs travel when one part of a graph stands
 * in for another. A small attribute class with preset answers is put into property maps next to
 * plain strings, then a copy runs from sources to targets and the maps are read back as text. Node
 * copies and output copies call different merge hooks, which here give different texts, so an
 * expected string also tells which hook ran. The copy also reaches constants read directly by the
 * targets, provided those constants have no attributes yet.
 */
#include "inferium/graph/runtime_attribute.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"

#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;

// An attribute whose copyability and merge result are chosen by the test.
class test_attribute : public runtime_attribute {
 public:
  test_attribute(std::string text, bool copyable, bool merges)
      : text_(std::move(text)), copyable_(copyable), merges_(merges) {}
  // The record is a function-local static because a reference to it is returned, so it has to
  // outlive the attribute object that was asked.
  const core::type_info_record& get_type_info() const override {
    static const core::type_info_record record("test_attribute", "0", nullptr);
    return record;
  }
  bool attribute_is_copyable(const std::shared_ptr<node_base>&) const override { return copyable_; }
  // An empty value stands for a merge that gives nothing. Otherwise the text carries the number of
  // sources, so two nodes give "merged2", and a source left out or passed twice would change the
  // string.
  core::any_value attribute_merge_nodes(const node_list& sources) const override {
    if (!merges_) return {};
    return make_attribute_value(test_attribute("merged" + std::to_string(sources.size()), true, true));
  }
  // The prefix differs from that of the node hook, so "outputs2" can only come from an output
  // merge with two sources.
  core::any_value attribute_merge_outputs(const output_port_list& sources) const override {
    if (!merges_) return {};
    return make_attribute_value(test_attribute("outputs" + std::to_string(sources.size()), true, true));
  }
  std::string attribute_to_text() const override { return text_; }

 private:
  std::string text_;
  bool copyable_;
  bool merges_;
};

core::any_value attribute(const char* text, bool copyable = true, bool merges = true) {
  return make_attribute_value(test_attribute(text, copyable, merges));
}

std::string text_of(const core::property_map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return "<none>";
  return it->second.as_string();
}

TEST(RuntimeAttributes, AttributeValuesAreRecognised) {
  const core::any_value a = attribute("x");
  EXPECT_TRUE(any_value_holds_runtime_attribute(a));
  EXPECT_EQ(any_value_as_runtime_attribute(a).attribute_to_text(), "x");
  std::ostringstream printed;
  printed << a;
  EXPECT_EQ(printed.str(), "x");
  EXPECT_FALSE(any_value_holds_runtime_attribute(core::any_value("plain")));
  // The two failures differ in type: an empty value trips a precondition check, while a value that
  // holds something else gives the general error.
  EXPECT_THROW(any_value_as_runtime_attribute(core::any_value()), core::check_failure_error);
  EXPECT_THROW(any_value_as_runtime_attribute(core::any_value("plain")), core::general_error);
  // Comparing two attribute values throws, and the cast to void only discards the unused result.
  // Comparing an attribute with a string of the same text, as in the next check, does not throw
  // and is simply unequal.
  EXPECT_THROW((void)(a == attribute("y")), core::general_error);
  EXPECT_FALSE(a == core::any_value("x"));
}

// Each row: source maps, the target's own map, and the expected target entries afterwards.
TEST(RuntimeAttributes, NodeToNodeCopyCases) {
  struct row {
    const char* name;
    std::vector<core::property_map> sources;
    core::property_map target;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::string reserved = reserved_attribute_key;
  // In the first row k2 travels because its attribute is copyable, while k3 was built with
  // copyable set to false, so the target's "own3" stays. With two sources holding the same key the
  // outcome changes: plain strings are dropped and attributes go through the merge hook.
  const row rows[] = {
      {"plain, copyable and non-copyable",
       {{{"k1", core::any_value("v1")}, {"k2", attribute("a2")}, {"k3", attribute("a3", false)}}},
       {{"k3", core::any_value("own3")}, {"k4", core::any_value("own4")}},
       {{"k1", "v1"}, {"k2", "a2"}, {"k3", "own3"}, {"k4", "own4"}}},
      {"two plain values under one key are not carried",
       {{{"k", core::any_value("s1")}}, {{"k", core::any_value("s2")}}},
       {{"k", core::any_value("own")}},
       {{"k", "own"}}},
      {"two attributes merge", {{{"k", attribute("a")}}, {{"k", attribute("b")}}}, {}, {{"k", "merged2"}}},
      {"an empty merge writes nothing",
       {{{"k", attribute("a", true, false)}}, {{"k", attribute("b", true, false)}}},
       {},
       {{"k", "<none>"}}},
      {"the reserved key stays with the target",
       {{{reserved, core::any_value("source")}}},
       {{reserved, core::any_value("mine")}},
       {{reserved, "mine"}}},
      {"the reserved key is never carried",
       {{{reserved, core::any_value("source")}}},
       {},
       {{reserved, "<none>"}}},
      {"no sources", {}, {{"k", core::any_value("own")}}, {{"k", "own"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    node_list sources;
    for (const auto& map : r.sources) {
      // Nodes without inputs confine the row to node-to-node copying, since the target then has no
      // constant inputs that the copy could extend to.
      sources.push_back(make_pass({}));
      sources.back()->attributes() = map;
    }
    node_ptr target = make_pass({});
    target->attributes() = r.target;
    copy_runtime_attributes(sources, {target});
    for (const auto& [key, text] : r.expected) EXPECT_EQ(text_of(target->attributes(), key), text) << key;
  }
}

TEST(RuntimeAttributes, CopyExtendsToAttributeLessConstantInputsOfTheTargets) {
  node_ptr source = make_pass({});
  source->attributes() = {{"k", core::any_value("v")}};
  auto bare = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1});
  auto marked = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1});
  marked->attributes() = {{"own", core::any_value("x")}};
  auto input = make_input();
  // The bare constant feeds inputs 0 and 3, so the test also covers a constant that is met twice
  // through one target.
  node_ptr target =
      make_pass({bare->output_port(0), marked->output_port(0), input->output_port(0), bare->output_port(0)});
  // A constant behind a constant is not examined: only the targets' own inputs are.
  auto deep = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1});
  // This node is not passed as a target. It sits between a target and the deep constant, so
  // neither it nor that constant may receive the key.
  node_ptr second = make_pass({deep->output_port(0)});
  auto behind = make_pass({second->output_port(0)});

  copy_runtime_attributes({source}, {target, behind});
  EXPECT_EQ(text_of(target->attributes(), "k"), "v");
  EXPECT_EQ(text_of(bare->attributes(), "k"), "v");
  EXPECT_EQ(text_of(marked->attributes(), "k"), "<none>");  // it has attributes of its own
  EXPECT_EQ(text_of(input->attributes(), "k"), "<none>");   // not a constant
  EXPECT_EQ(text_of(behind->attributes(), "k"), "v");
  EXPECT_EQ(text_of(second->attributes(), "k"), "<none>");
  EXPECT_EQ(text_of(deep->attributes(), "k"), "<none>");
}

TEST(RuntimeAttributes, OutputCopyMergesIntoTheReplacement) {
  auto in = make_input();
  auto replaced = make_pass({in->output_port(0)});
  auto replacement = make_pass({in->output_port(0)});
  auto reader = make_pass({replaced->output_port(0)});
  // The three keys cover a value known only to the replaced output, a plain value on both sides,
  // and an attribute on both sides.
  replaced->output_port(0).attributes()["only_old"] = core::any_value("old");
  replaced->output_port(0).attributes()["both_plain"] = core::any_value("old");
  replaced->output_port(0).attributes()["both_attr"] = attribute("a");
  replacement->output_port(0).attributes()["both_plain"] = core::any_value("new");
  replacement->output_port(0).attributes()["both_attr"] = attribute("b");
  // No copy function is called here: moving the readers carries the attributes along. The
  // replacement's own map counts as a source as well, which is why the merged text ends in 2.
  replaced->output_port(0).replace_uses(replacement->output_port(0));
  const core::property_map& result = replacement->output_port(0).attributes();
  EXPECT_EQ(text_of(result, "only_old"), "old");
  // When both sides hold a plain value, the one already on the replacement stays.
  EXPECT_EQ(text_of(result, "both_plain"), "new");
  EXPECT_EQ(text_of(result, "both_attr"), "outputs2");
  EXPECT_EQ(reader->input_source_node_ptr(0), replacement.get());
}

TEST(RuntimeAttributes, OutputCopyExtendsToAttributeLessConstantOutputsReadByTheTargets) {
  auto in = make_input();
  auto source = make_pass({in->output_port(0)});
  source->output_port(0).attributes()["k"] = core::any_value("v");
  auto bare = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1});
  auto marked = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1});
  // The entry is put on the output and not on the node, because an output copy looks at the
  // output's own map to tell whether a constant already has attributes.
  marked->output_port(0).attributes()["own"] = core::any_value("x");
  // The target's node reads the bare constant twice, the marked one and a graph input.
  auto target =
      make_pass({bare->output_port(0), marked->output_port(0), in->output_port(0), bare->output_port(0)});
  // A constant read by a node outside the targets is left alone.
  auto elsewhere = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1});
  auto other = make_pass({elsewhere->output_port(0)});

  // The target is given as an output, yet the constants reached are the ones read by the node that
  // owns this output.
  copy_output_runtime_attributes({source->output_port(0)}, {target->output_port(0)});
  EXPECT_EQ(text_of(target->output_port(0).attributes(), "k"), "v");
  EXPECT_EQ(text_of(bare->output_port(0).attributes(), "k"), "v");
  // One entry is expected even though the target's node reads this constant through two inputs.
  EXPECT_EQ(bare->output_port(0).attributes().size(), 1u);
  EXPECT_EQ(text_of(marked->output_port(0).attributes(), "k"), "<none>");
  EXPECT_EQ(text_of(marked->output_port(0).attributes(), "own"), "x");
  EXPECT_EQ(text_of(in->output_port(0).attributes(), "k"), "<none>");
  EXPECT_EQ(text_of(elsewhere->output_port(0).attributes(), "k"), "<none>");
  // The node's own attributes are not touched: only outputs are.
  EXPECT_TRUE(bare->attributes().empty());
  EXPECT_EQ(text_of(other->output_port(0).attributes(), "k"), "<none>");
}

}  // namespace
}  // namespace inferium::graph
