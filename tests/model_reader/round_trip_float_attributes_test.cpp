// Floating attributes of every registered operation type survive the XML writer and the reader
// bit for bit: each type that has 32- or 64-bit float attributes (scalars or lists) is built
// with values that no short decimal form holds (1/3, 0.1, 1e-7, 100/3), written, read back, and
// its attributes compared by bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/op_set.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

// The floating attributes of one node: scalars (shown to visitors as 64-bit floats, also the
// 32-bit fields) and lists of 32-bit or 64-bit floats, by qualified name. A visit can also
// store values through the same adapters.
class floating_attribute_visitor : public core::attribute_visitor {
 public:
  std::map<std::string, double> scalars;
  std::map<std::string, std::vector<float>> float_lists;
  std::map<std::string, std::vector<double>> double_lists;

  // Integer and text attributes, seen and to be stored, so that a node can be made valid.
  std::map<std::string, std::int64_t> ints;
  std::map<std::string, std::vector<std::int64_t>> int_lists;
  std::map<std::string, std::string> texts;

  std::map<std::string, double> store_scalars;
  std::map<std::string, std::vector<float>> store_float_lists;
  std::map<std::string, std::vector<double>> store_double_lists;
  std::map<std::string, std::int64_t> store_ints;
  std::map<std::string, std::vector<std::int64_t>> store_int_lists;
  std::map<std::string, std::string> store_texts;

  bool empty() const { return scalars.empty() && float_lists.empty() && double_lists.empty(); }

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override {
    int_lists[name] = adapter.get();
    if (auto it = store_int_lists.find(name); it != store_int_lists.end()) adapter.set(it->second);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override {
    ints[name] = adapter.get();
    if (auto it = store_ints.find(name); it != store_ints.end()) adapter.set(it->second);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    texts[name] = adapter.get();
    if (auto it = store_texts.find(name); it != store_texts.end()) adapter.set(it->second);
  }
  void on_double_adapter(const std::string& name, core::double_attribute_adapter& adapter) override {
    scalars[name] = adapter.get();
    if (auto it = store_scalars.find(name); it != store_scalars.end()) adapter.set(it->second);
  }
  void on_float_list_adapter(const std::string& name, core::float_list_attribute_adapter& adapter) override {
    float_lists[name] = adapter.get();
    if (auto it = store_float_lists.find(name); it != store_float_lists.end()) adapter.set(it->second);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    if (auto* d = dynamic_cast<core::typed_attribute_adapter<double>*>(&adapter)) {
      on_double_adapter(name, *d);
    } else if (auto* f = dynamic_cast<core::typed_attribute_adapter<float>*>(&adapter)) {
      scalars[name] = f->get();
      if (auto it = store_scalars.find(name); it != store_scalars.end())
        f->set(static_cast<float>(it->second));
    } else if (auto* fl = dynamic_cast<core::typed_attribute_adapter<std::vector<float>>*>(&adapter)) {
      on_float_list_adapter(name, *fl);
    } else if (auto* dl = dynamic_cast<core::typed_attribute_adapter<std::vector<double>>*>(&adapter)) {
      double_lists[name] = dl->get();
      if (auto it = store_double_lists.find(name); it != store_double_lists.end()) dl->set(it->second);
    }
  }
  std::string qualified_name() override {
    std::string q;
    for (const std::string& s : scopes_) q += (q.empty() ? "" : ".") + s;
    return q;
  }
  void begin_scope(const std::string& name) override { scopes_.push_back(name); }
  std::string end_scope() override {
    const std::string last = scopes_.back();
    scopes_.pop_back();
    return last;
  }

 private:
  std::vector<std::string> scopes_;
};

floating_attribute_visitor floating_attributes_of(graph::node_base& node) {
  floating_attribute_visitor v;
  node.visit_attributes(v);
  return v;
}

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
std::uint32_t bits_of(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

template <typename T>
std::vector<decltype(bits_of(T{}))> bits_of(const std::vector<T>& values) {
  std::vector<decltype(bits_of(T{}))> out;
  for (T v : values) out.push_back(bits_of(v));
  return out;
}

// Values whose shortest decimal forms have 8 or more significant digits (as 32-bit floats; the
// 64-bit ones need 16 or 17), in increasing order so that lists stay sorted.
const double awkward[] = {1e-7, 0.1, 1.0 / 3.0, 100.0 / 3.0};
constexpr std::size_t awkward_count = sizeof(awkward) / sizeof(awkward[0]);

// The values to store in a type's floating attributes: every scalar, or every list (its length
// kept, one entry when it is empty), or both. Some types constrain the values; the test tries
// the kinds one at a time when both together do not validate.
// Settings that some types need before they validate at all, beyond positive counts: a mode
// text without a usable default.
const std::map<std::string, std::map<std::string, std::string>> required_texts = {
    {"psroi_pooling", {{"mode", "average"}}},
};

floating_attribute_visitor awkward_values(const floating_attribute_visitor& found, bool scalars, bool lists,
                                          bool positive_counts) {
  floating_attribute_visitor store;
  if (positive_counts) {
    // Counts and sizes left at 0 by the default object (pooled sizes, class and group counts).
    for (const auto& [name, value] : found.ints) {
      if (value == 0) store.store_ints[name] = 1;
    }
    for (const auto& [name, value] : found.int_lists) {
      std::vector<std::int64_t> v = value;
      for (std::int64_t& e : v) e = e == 0 ? 1 : e;
      if (v != value) store.store_int_lists[name] = v;
    }
  }
  std::size_t k = 0;
  if (scalars) {
    for (const auto& [name, value] : found.scalars) store.store_scalars[name] = awkward[k++ % awkward_count];
  }
  if (lists) {
    for (const auto& [name, value] : found.float_lists) {
      std::vector<float> v(value.empty() ? 1 : value.size());
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(awkward[(k + i) % awkward_count]);
      store.store_float_lists[name] = v;
      ++k;
    }
    for (const auto& [name, value] : found.double_lists) {
      std::vector<double> v(value.empty() ? 1 : value.size());
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = awkward[(k + i) % awkward_count];
      store.store_double_lists[name] = v;
      ++k;
    }
  }
  return store;
}

struct op_type {
  std::string name;
  std::string version;
  const ops::op_factory* factory;
};

// Every type that some operation set registers, once per name and version.
std::vector<op_type> registered_types() {
  std::vector<op_type> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t number = 1; number <= 16; ++number) {
    const ops::op_set& set = ops::op_set_by_number(number);
    for (const core::type_info_record& record : set.types()) {
      if (!seen.emplace(record.name, record.version).second) continue;
      out.push_back({record.name, record.version, &set.factory_at(record)});
    }
  }
  return out;
}

// A node of the type on `count` inputs of any shape, with the given values stored; null when
// the type does not validate so. Bit i of `integer_inputs` makes input i an i64 input (f32
// otherwise).
std::shared_ptr<graph::node_base> try_build(const op_type& type, std::size_t count, unsigned integer_inputs,
                                            floating_attribute_visitor store,
                                            graph::parameter_list& parameters) {
  std::shared_ptr<graph::node_base> node((*type.factory)());
  graph::output_port_list inputs;
  parameters.clear();
  if (auto it = required_texts.find(type.name); it != required_texts.end()) {
    for (const auto& [name, value] : it->second) store.store_texts[name] = value;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const core::element_type input_type =
        (integer_inputs >> i) & 1u ? core::element_type_i64 : core::element_type_f32;
    auto p = graph::make_graph_input_node(input_type, core::partial_shape_from_text("..."));
    p->set_given_name("input_" + std::to_string(i));
    parameters.push_back(p);
    inputs.push_back(p->output_port(0));
  }
  try {
    node->set_input_sources(inputs);
    node->visit_attributes(store);
    node->run_validation();
  } catch (const std::exception&) {
    return nullptr;
  }
  return node;
}

TEST(RoundTripFloatAttributes, EveryTypeKeepsTheBitsOfItsFloatingAttributes) {
  std::vector<std::string> unbuilt;
  std::size_t checked = 0;
  for (const op_type& type : registered_types()) {
    std::unique_ptr<graph::node_base> probe((*type.factory)());
    floating_attribute_visitor found;
    try {
      found = floating_attributes_of(*probe);
    } catch (const std::exception&) {
      // A few types cannot show their attributes before they are bound to what they describe
      // (a state reader without its variable); none of those attributes is floating.
      continue;
    }
    if (found.empty()) continue;
    const std::string label = type.name + "-" + type.version;
    SCOPED_TRACE(label);

    std::shared_ptr<graph::node_base> node;
    graph::parameter_list parameters;
    // Both kinds of floating attribute at once, else one kind at a time; the default integers,
    // else zero counts raised to 1; 1 to 7 inputs of every mix of f32 and i64.
    const bool kinds[][3] = {{true, true, false}, {true, false, false}, {false, true, false},
                             {true, true, true},  {true, false, true},  {false, true, true}};
    for (const auto& kind : kinds) {
      for (std::size_t count = 1; count <= 7 && !node; ++count) {
        for (unsigned mix = 0; mix < (1u << count) && !node; ++mix) {
          node = try_build(type, count, mix, awkward_values(found, kind[0], kind[1], kind[2]), parameters);
        }
      }
      if (node) break;
    }
    if (!node) {
      unbuilt.push_back(label);
      continue;
    }
    const floating_attribute_visitor written = floating_attributes_of(*node);

    graph::result_list results;
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      results.push_back(graph::make_result_node(node->output_port(i)));
    }
    const auto m = graph::model::construct_results_parameters(results, parameters, "floats");
    testing::temp_folder folder;
    std::shared_ptr<graph::model> read;
    try {
      read = testing::read_model_file(testing::write_model(m, folder, "floats"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the model does not read back: " << e.what();
      continue;
    }
    graph::node_ptr again;
    for (const graph::node_ptr& n : read->ordered_nodes()) {
      if (n->node_type_info().name == type.name && n->node_type_info().version == type.version) again = n;
    }
    ASSERT_TRUE(again) << "no node of the type in the read model";
    const floating_attribute_visitor got = floating_attributes_of(*again);
    for (const auto& [name, value] : written.scalars) {
      ASSERT_TRUE(got.scalars.count(name)) << name;
      EXPECT_EQ(bits_of(got.scalars.at(name)), bits_of(value)) << name << " = " << value;
      // A 32-bit field shown widened keeps its 32-bit bits as well.
      EXPECT_EQ(bits_of(static_cast<float>(got.scalars.at(name))), bits_of(static_cast<float>(value)))
          << name;
    }
    for (const auto& [name, value] : written.float_lists) {
      ASSERT_TRUE(got.float_lists.count(name)) << name;
      EXPECT_EQ(bits_of(got.float_lists.at(name)), bits_of(value)) << name;
    }
    for (const auto& [name, value] : written.double_lists) {
      ASSERT_TRUE(got.double_lists.count(name)) << name;
      EXPECT_EQ(bits_of(got.double_lists.at(name)), bits_of(value)) << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  std::string names;
  for (const std::string& n : unbuilt) names += " " + n;
  EXPECT_TRUE(unbuilt.empty()) << "types with floating attributes that this test could not build:" << names;
}

}  // namespace
}  // namespace inferium::model_reader
