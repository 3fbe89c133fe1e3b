#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"

#include <algorithm>
#include <sstream>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/message_writers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/shape/broadcast_to_shape_shape_inference.hpp"

INFERIUM_OP_DEFAULT_FACTORY(broadcast_to_shape_op_v3, inferium::ops::broadcast_to_shape_op_v3)

namespace inferium::ops {

namespace {

constexpr const char* explicit_inputs_text = "an explicit-axes broadcast needs 3 inputs, not ";
constexpr const char* other_inputs_text = "a broadcast in this mode needs 2 inputs, not ";
constexpr const char* target_type_text = "the target shape must have an integral element type, not ";
constexpr const char* mapping_type_text = "the axes mapping must have an integral element type, not ";
constexpr const char* clone_count_text = "a broadcast is copied onto 2 or 3 inputs, not ";
constexpr const char* input_count_text = "a broadcast evaluates two or three inputs, not ";
constexpr const char* output_count_text = "a broadcast evaluates into 1 output tensor, not ";
constexpr const char* length_text = "data length ";
constexpr const char* length_middle = " does not broadcast both ways with target dimension ";
constexpr const char* rank_text = "the output rank is below the data rank";

bool is_unit(const core::dimension& d) {
  return core::interval_equal(d.interval, core::interval_from_value(1));
}

}  // namespace

broadcast_to_shape_op_v3::broadcast_to_shape_op_v3(const graph::output_port& data,
                                                   const graph::output_port& target_shape,
                                                   const graph::output_port& axes_mapping,
                                                   const broadcast_mode_spec& spec)
    : broadcast_to_shape_op_base(data, target_shape, axes_mapping, spec) {
  run_validation();
}

broadcast_to_shape_op_v3::broadcast_to_shape_op_v3(const graph::output_port& data,
                                                   const graph::output_port& target_shape,
                                                   const broadcast_mode_spec& spec)
    : broadcast_to_shape_op_base(data, target_shape, spec) {
  run_validation();
}

void broadcast_to_shape_op_v3::validate_node() {
  const bool explicit_mode = mode() == broadcast_mode_explicit_axes;
  if (explicit_mode) {
    INFERIUM_NODE_CHECK(*this, input_count() == 3, explicit_inputs_text, input_count());
  } else {
    INFERIUM_NODE_CHECK(*this, input_count() == 2, other_inputs_text, input_count());
  }
  const core::element_type target_type = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(target_type), target_type_text,
                      core::element_type_name(target_type));
  if (explicit_mode) {
    const core::element_type mapping_type = input_element_type(2);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(mapping_type), mapping_type_text,
                        core::element_type_name(mapping_type));
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  const std::vector<core::partial_shape> out =
      broadcast_to_shape_output_shapes_checked(*this, shapes, empty_tensor_accessor());
  for (std::uint64_t i = 0; i < input_count(); ++i) set_input_flag_a(i, true);
  set_output_type(0, input_element_type(0), out[0]);
}

bool broadcast_to_shape_op_v3::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr broadcast_to_shape_op_v3::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 2) return make_broadcast_to_shape_op_v3(inputs[0], inputs[1], mode_spec_);
  if (inputs.size() == 3) return make_broadcast_to_shape_op_v3(inputs[0], inputs[1], inputs[2], mode_spec_);
  INFERIUM_THROW(clone_count_text, inputs.size());
}

bool broadcast_to_shape_op_v3::has_evaluate() const {
  return static_cast<std::uint32_t>(mode_spec_.kind) <= 3;
}

core::partial_shape two_way_broadcast_shape(const graph::node_base& node, const core::partial_shape& data,
                                            const core::partial_shape& target) {
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) {
    return core::partial_shape_make_dynamic();
  }
  std::vector<core::dimension> p = core::partial_shape_dimensions(data);
  std::vector<core::dimension> t = core::partial_shape_dimensions(target);
  const std::size_t rank = std::max(p.size(), t.size());
  p.insert(p.begin(), rank - p.size(), core::dimension_from_length(1));
  t.insert(t.begin(), rank - t.size(), core::dimension_from_length(1));
  std::vector<core::dimension> r = t;
  for (std::size_t i = 0; i < rank; ++i) {
    if (core::dimension_is_static(p[i]) && core::dimension_is_static(t[i])) {
      const std::int64_t a = core::dimension_length(p[i]);
      const std::int64_t b = core::dimension_length(t[i]);
      if (!(a == 1 || b == 1 || a == b)) {
        std::ostringstream out;
        stream_text_int_text_dimension(out, length_text, a, length_middle, t[i]);
        INFERIUM_NODE_CHECK(node, false, out.str());
      }
      r[i] = core::dimension_from_length(std::max(a, b));
    } else if (is_unit(t[i]) || (core::dimension_is_static(p[i]) && !is_unit(p[i]))) {
      r[i] = p[i];
    } else if (is_unit(p[i]) || (core::dimension_is_static(t[i]) && !is_unit(t[i]))) {
      r[i] = t[i];
    } else {
      const std::int64_t lower = std::min(p[i].interval.min, t[i].interval.min);
      const std::int64_t upper = std::max(p[i].interval.max, t[i].interval.max);
      r[i] = core::dimension_from_bounds(lower, upper == core::interval_unbounded ? -1 : upper);
    }
  }
  return core::partial_shape_from_dimensions(std::move(r));
}

broadcast_axes_result two_way_broadcast_axes(const core::static_shape& data,
                                             const core::static_shape& output) {
  INFERIUM_CHECK(output.size() >= data.size(), rank_text);
  const std::size_t k = output.size() - data.size();
  broadcast_axes_result result;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i < k || data[i - k] != output[i]) result.axes.insert(static_cast<std::int64_t>(i));
  }
  result.known = true;
  return result;
}

bool broadcast_to_shape_op_v3::evaluate_on_host(graph::tensor_list& outputs,
                                                const graph::tensor_list& inputs) const {
  if (mode_spec_.kind != broadcast_mode_two_way)
    return broadcast_to_shape_op_base::evaluate_on_host(outputs, inputs);
  INFERIUM_CHECK(inputs.size() == 2 || inputs.size() == 3, input_count_text, inputs.size());
  INFERIUM_CHECK(!outputs.empty(), output_count_text, outputs.size());
  const core::static_shape& data = core::tensor_handle_shape(inputs[0]);
  const core::static_shape target =
      broadcast_target_lengths(*this, broadcast_tensor_values_as_int64(inputs[1]));
  const core::static_shape output = core::partial_shape_to_lengths_strict(two_way_broadcast_shape(
      *this, core::partial_shape_from_static_shape(data), core::partial_shape_from_static_shape(target)));
  const std::vector<std::uint64_t> placement =
      consecutive_placement(output.size() - data.size(), data.size());
  return broadcast_with_axes(outputs, inputs[0], place_data_shape(data, placement, output.size()), output,
                             two_way_broadcast_axes(data, output));
}

broadcast_axes_result broadcast_to_shape_op_v3::broadcast_axes() const {
  if (mode_spec_.kind != broadcast_mode_two_way) return broadcast_to_shape_op_base::broadcast_axes();
  if (core::partial_shape_is_static(input_partial_shape(0)) &&
      core::partial_shape_is_static(output_partial_shape(0))) {
    return two_way_broadcast_axes(input_static_shape(0), output_static_shape(0));
  }
  return {};
}

std::shared_ptr<broadcast_to_shape_op_v3> make_broadcast_to_shape_op_v3(
    const graph::output_port& data, const graph::output_port& target_shape,
    const graph::output_port& axes_mapping, const broadcast_mode_spec& spec) {
  return std::make_shared<broadcast_to_shape_op_v3>(data, target_shape, axes_mapping, spec);
}

std::shared_ptr<broadcast_to_shape_op_v3> make_broadcast_to_shape_op_v3(
    const graph::output_port& data, const graph::output_port& target_shape, const broadcast_mode_spec& spec) {
  return std::make_shared<broadcast_to_shape_op_v3>(data, target_shape, spec);
}

}  // namespace inferium::ops
