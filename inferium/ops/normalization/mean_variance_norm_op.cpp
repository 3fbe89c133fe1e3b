/*
 * Implements two mean-variance normalisation nodes, one holding its axes as an attribute and one
 * taking them as a second input. The attribute form fills an empty axis set from the data rank
 * during validation and exposes the set to visitors through a signed list adapter. The input form
 * checks the axes shape during validation and hands f32 tensors to mean_variance_norm_run for
 * evaluation. Both give output 0 the data's type and shape, and both are copied through their
 * factory functions, which construct and validate a new node.
 */
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"

#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// Attribute names: 3, 15, 18 and 14 characters for the attribute-axes class; 3, 18 and 8 for the
// input-axes class.
constexpr const char* epsilon_name = "eps";
constexpr const char* channel_axis_name = "across_channels";
constexpr const char* scale_name = "normalize_variance";
constexpr const char* axes_name = "reduction_axes";
constexpr const char* placement_name = "eps_mode";

constexpr const char* one_input_message = "Normalisation with attribute axes is copied onto one input, not ";
constexpr const char* two_inputs_message = "Normalisation with an axes input is copied onto two inputs, not ";
constexpr const char* axes_rank_message = "The axes input must be one-dimensional, not ";
constexpr const char* axes_count_message = "More axes are normalised than the data has: ";
constexpr const char* negative_axis_message = "A normalised axis may not be negative: ";

// The axis set as the list of its members; a stored list must hold no negative axis.
class axis_set_adapter final : public core::int64_list_attribute_adapter {
 public:
  // The adapter does not own the set. It points straight into the caller's field, so it must not
  // outlive that field.
  explicit axis_set_adapter(std::set<std::uint64_t>& field) : field_(&field) {}
  // The list is rebuilt from the set on each call, in ascending order. The returned reference
  // points at the adapter's own buffer, so a later call overwrites it and it ends with the
  // adapter.
  const std::vector<std::int64_t>& get() override {
    list_.assign(field_->begin(), field_->end());
    return list_;
  }
  // The values are gathered in a local set, so a negative entry fails the check while the field
  // still has its old content. Duplicates collapse: 3, 2, 3 is stored as {2, 3}.
  void set(const std::vector<std::int64_t>& value) override {
    std::set<std::uint64_t> axes;
    for (std::int64_t v : value) {
      // The check must precede the cast, because -1 as an unsigned 64-bit value would become 2^64
      // - 1 and look like a huge axis.
      INFERIUM_CHECK(v >= 0, negative_axis_message, v);
      axes.insert(static_cast<std::uint64_t>(v));
    }
    *field_ = std::move(axes);
  }
  const core::type_info_record& get_type_info() const override {
    static const core::type_info_record record("axis_set", "attribute", nullptr);
    return record;
  }

 private:
  std::set<std::uint64_t>* field_;
  std::vector<std::int64_t> list_;
};

}  // namespace

// The numbers must stay equal to the epsilon_placement enumerators, since the text form of the
// attribute is matched to the enum through this table.
const core::enum_text_table& epsilon_placement_names() {
  // The outside form first, as the table lists it.
  static const core::enum_text_table table("epsilon_placed", {{"outside_sqrt", 1}, {"inside_sqrt", 0}});
  return table;
}

// ---- axes as an attribute ----

mean_variance_norm_attr_axes_op::mean_variance_norm_attr_axes_op(const graph::output_port& data,
                                                                 std::set<std::uint64_t> axes,
                                                                 bool scale_by_deviation, double epsilon)
    : op_base(graph::output_port_list{data}),
      epsilon_(epsilon),
      scale_by_deviation_(scale_by_deviation),
      normalized_axes_(std::move(axes)) {
  // Validation runs before the flag below is set, so an empty axis set given here is filled from
  // axis 2 upwards. The flag is then taken from the final set: {1,2,3} makes it true, {2,3} makes
  // it false.
  run_validation();
  includes_channel_axis_ = normalized_axes_.count(1) != 0;
}

void mean_variance_norm_attr_axes_op::validate_node() {
  const core::partial_shape& data = input_partial_shape(0);
  // Axes that are already present are kept. With an unknown rank the set stays empty, and a later
  // validation can still fill it once the rank is known.
  if (normalized_axes_.empty() && core::partial_shape_rank_is_static(data)) {
    const std::uint64_t rank = core::partial_shape_static_rank(data);
    // Axis 0 is never filled in, and axis 1 only when the channel flag is set: rank 4 gives {2,3}
    // without the flag and {1,2,3} with it. Rank 2 without the flag adds nothing, so the set stays
    // empty.
    for (std::uint64_t k = includes_channel_axis_ ? 1 : 2; k < rank; ++k) normalized_axes_.insert(k);
  }
  set_output_type(0, input_element_type(0), data);
}

graph::node_ptr mean_variance_norm_attr_axes_op::clone_on_inputs(
    const graph::output_port_list& inputs) const {
  INFERIUM_NODE_CHECK(*this, inputs.size() == 1, one_input_message, inputs.size());
  // The copy receives the axes as already filled in, so a non-empty set is carried over and not
  // derived again from the new input's rank.
  return make_mean_variance_norm_attr_axes_op(inputs[0], normalized_axes_, scale_by_deviation_, epsilon_);
}

bool mean_variance_norm_attr_axes_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_double_attribute(visitor, epsilon_name, epsilon_);
  visit_bool_attribute(visitor, channel_axis_name, includes_channel_axis_);
  visit_bool_attribute(visitor, scale_name, scale_by_deviation_);
  // The scope is opened before the qualified name is read so that the name includes this
  // attribute, and it is closed afterwards so that later attributes are not nested under it.
  visitor.begin_scope(axes_name);
  const std::string qualified = visitor.qualified_name();
  axis_set_adapter adapter(normalized_axes_);
  // A visitor that calls set() on the adapter writes directly into normalized_axes_. The adapter
  // is a local object, so it is usable only during this call.
  visitor.on_int64_list_adapter(qualified, adapter);
  visitor.end_scope();
  return true;
}

std::shared_ptr<mean_variance_norm_attr_axes_op> make_mean_variance_norm_attr_axes_op(
    const graph::output_port& data, const std::set<std::uint64_t>& axes, bool scale_by_deviation,
    double epsilon) {
  return std::make_shared<mean_variance_norm_attr_axes_op>(data, axes, scale_by_deviation, epsilon);
}

// ---- axes as an input ----

mean_variance_norm_op::mean_variance_norm_op(const graph::output_port& data, const graph::output_port& axes,
                                             bool scale_by_deviation, float epsilon,
                                             epsilon_placement placement)
    : op_base(graph::output_port_list{data, axes}),
      scale_by_deviation_(scale_by_deviation),
      epsilon_(epsilon),
      placement_(placement) {
  run_validation();
}

void mean_variance_norm_op::validate_node() {
  const core::partial_shape& data = input_partial_shape(0);
  const core::partial_shape& axes = input_partial_shape(1);
  // Nothing about the axes is checked until their shape is fully known. The axis values themselves
  // are not looked at here; the evaluation reads them.
  if (core::partial_shape_is_static(axes)) {
    // A scalar is rejected as well, since the rank must be exactly 1. That also makes index 0
    // valid for the count below.
    INFERIUM_NODE_CHECK(*this, core::partial_shape_static_rank(axes) == 1, axes_rank_message, axes);
    if (core::partial_shape_rank_is_static(data)) {
      const std::int64_t count = core::dimension_length(core::partial_shape_at(axes, 0));
      // On rank-4 data an axes input of length 4 passes and one of length 5 fails.
      INFERIUM_NODE_CHECK(*this, count <= static_cast<std::int64_t>(core::partial_shape_static_rank(data)),
                          axes_count_message, data);
    }
  }
  set_output_type(0, input_element_type(0), data);
}

graph::node_ptr mean_variance_norm_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  INFERIUM_NODE_CHECK(*this, inputs.size() == 2, two_inputs_message, inputs.size());
  return make_mean_variance_norm_op(inputs[0], inputs[1], scale_by_deviation_, epsilon_, placement_);
}

bool mean_variance_norm_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_float_attribute(visitor, epsilon_name, epsilon_);
  visit_bool_attribute(visitor, scale_name, scale_by_deviation_);
  visit_enum_text_attribute(visitor, placement_name, placement_, epsilon_placement_names());
  return true;
}

// This answers from the element type of the node's input, while evaluate_on_host tests the tensor
// it is actually given.
bool mean_variance_norm_op::has_evaluate() const { return input_element_type(0) == core::element_type_f32; }

bool mean_variance_norm_op::evaluate_on_host(graph::tensor_list& outputs,
                                             const graph::tensor_list& inputs) const {
  // The emptiness test must come first because the second operand reads inputs[0]. Returning false
  // reports that no evaluation took place and leaves the outputs untouched.
  if (inputs.empty() || core::tensor_handle_element_type(inputs[0]) != core::element_type_f32) return false;
  return mean_variance_norm_run(outputs, inputs, scale_by_deviation_, epsilon_,
                                static_cast<std::int32_t>(placement_));
}

std::shared_ptr<mean_variance_norm_op> make_mean_variance_norm_op(const graph::output_port& data,
                                                                  const graph::output_port& axes,
                                                                  bool scale_by_deviation, float epsilon,
                                                                  epsilon_placement placement) {
  return std::make_shared<mean_variance_norm_op>(data, axes, scale_by_deviation, epsilon, placement);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(mean_variance_norm_attr_axes_op, inferium::ops::mean_variance_norm_attr_axes_op)
INFERIUM_OP_DEFAULT_FACTORY(mean_variance_norm_op, inferium::ops::mean_variance_norm_op)
