/*
 * Supplies the XML writer tests with one operation that has attributes and one that has none.
 * sample_attributes holds the values, and visit_attributes offers them to a visitor one by one,
 * under their field names and in a fixed order, through short-lived adapters built on the node's
 * own fields. Since `values` and visit_result are public, a test can change them before the visit.
 */
#pragma once
// A test operation for the XML writer: any number of inputs and outputs (each output takes input
// 0's type and shape) and one attribute of every kind the writer shows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/dimension.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/text_value_adapter.hpp"
#include "inferium/core/value_adapter.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::transformations {}
namespace inferium::testing {
using namespace inferium::transformations;

struct sample_attributes {
  std::int64_t count = -7;
  std::vector<std::int64_t> axes = {0, -1, 2};
  std::string mode = "nearest";
  bool flag = false;
  double ratio = 0.1;
  std::vector<float> scales = {0.1f, 2.5f, 1e-7f};
  // Holds a less-than sign, an ampersand and double quotes, which have a meaning of their own in
  // XML, so a writer that does not escape them shows up here.
  std::string label = "a<b&\"c\"";
  std::vector<std::string> words = {"x", "y z"};
  std::vector<std::int32_t> small = {1, 2, 3};
  // The first value is 2^64 - 1, too large for a signed 64-bit integer, so a path through int64
  // would change it.
  std::vector<std::uint64_t> sizes = {18446744073709551615ULL, 0};
  core::partial_shape shape = core::partial_shape_from_text("[1,?,3..5]");
  core::dimension dim = core::dimension_from_bounds(2, 8);
  std::vector<core::element_type> types = {core::element_type_f32, core::element_type_i8};
  std::vector<std::int32_t> empty;
};

class sample_attribute_op : public graph::node_base {
 public:
  sample_attribute_op(const graph::output_port_list& inputs, std::uint64_t outputs)
      : graph::node_base(inputs, outputs) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("sample_op", "test7", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    for (std::uint64_t i = 0; i < output_count(); ++i) {
      if (input_count() == 0) {
        set_output_type(i, core::element_type_f32, core::partial_shape());
      } else {
        set_output_type(i, input_element_type(0), input_partial_shape(0));
      }
    }
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    auto copy = std::make_shared<sample_attribute_op>(inputs, output_count());
    // Copied after construction, which works because validate_node reads no attribute;
    // visit_result is not copied, so a clone starts with true.
    copy->values = values;
    return copy;
  }

  template <typename T>
  static void other(core::attribute_visitor& v, const char* name, T& field) {
    // The adapter lives only for this call, so a visitor must not keep a pointer to it.
    core::field_attribute_adapter<T> adapter(field);
    v.on_other_adapter(name, adapter);
  }

  bool visit_attributes(core::attribute_visitor& v) override {
    // Returns before the visitor gets any call, so it sees none of the attributes.
    if (!visit_result) return false;
    core::int64_value_adapter count(values.count);
    v.on_int64_adapter("count", count);
    core::field_attribute_adapter<std::vector<std::int64_t>> axes(values.axes);
    v.on_int64_list_adapter("axes", axes);
    core::text_value_adapter mode(values.mode);
    v.on_enum_adapter("mode", mode);
    other(v, "flag", values.flag);
    // The double, the float list and the text list go to the general entry as well, not to the
    // typed entries for such values, so a visitor has to find out their type there.
    other(v, "ratio", values.ratio);
    other(v, "scales", values.scales);
    other(v, "label", values.label);
    other(v, "words", values.words);
    other(v, "small", values.small);
    other(v, "sizes", values.sizes);
    other(v, "shape", values.shape);
    other(v, "dim", values.dim);
    other(v, "types", values.types);
    other(v, "empty", values.empty);
    return true;
  }

  sample_attributes values;
  // The result that visit_attributes reports; a test sets it to false to get an operation that
  // refuses the visit.
  bool visit_result = true;
};

// An operation without attributes.
class attribute_free_op : public graph::node_base {
 public:
  attribute_free_op(const graph::output_port_list& inputs, std::uint64_t outputs)
      : graph::node_base(inputs, outputs) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("attribute_free_op", "test2", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    for (std::uint64_t i = 0; i < output_count(); ++i) {
      // Input 0 is read for each output, so a node with outputs needs at least one input here,
      // while sample_attribute_op can do without.
      set_output_type(i, input_element_type(0), input_partial_shape(0));
    }
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<attribute_free_op>(inputs, output_count());
  }
};

}  // namespace inferium::testing
