/*
 * Infers the shape of a uniformly filled random tensor and, for supported element types, fills it
 * on the host. One shape rule serves both stages: validate_node runs it without tensor values, so
 * the result may stay partly unknown, and evaluate_on_host runs it again with the real tensors and
 * requires a static result. The sequence state moves on with each successful evaluation. It is
 * read and replaced under state_mutex_, and a clone takes it over.
 */
#include "inferium/ops/random/uniform_random_fill_op.hpp"

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;
// The output element types the generator fills.
using filled_types = core::element_code_list<C::bf16, C::f16, C::f32, C::f64, C::i32, C::i64>;

bool index_type(core::element_type t) { return t.id() == C::i32 || t.id() == C::i64; }

bool real_or_index_type(core::element_type t) { return core::element_type_is_real(t) || index_type(t); }

bool scalar_like(const core::partial_shape& shape) {
  return core::partial_shape_compatible(shape, core::partial_shape_make_empty()) ||
         core::partial_shape_compatible(shape, core::partial_shape_from_lengths({1}));
}

// The cast to unsigned lets one comparison reject both ends: codes 0 and 1 pass, 2 (stub) is too
// large, and -1 turns into 4294967295 and fails as well.
bool accepted_convention(random_convention c) {
  return static_cast<std::uint32_t>(c) <= static_cast<std::uint32_t>(random_convention::pytorch);
}

}  // namespace

random_convention random_convention_from_text(std::string_view text) {
  return static_cast<random_convention>(core::enum_value_from_name(random_convention_names(), text));
}

const std::string& random_convention_name(random_convention value) {
  return core::enum_value_to_name(random_convention_names(), static_cast<std::int32_t>(value));
}

// Validation runs once the output type and convention are stored, because validate_node checks
// both. The sequence state keeps its zero initial value.
uniform_random_fill_op::uniform_random_fill_op(const graph::output_port& shape,
                                               const graph::output_port& minimum,
                                               const graph::output_port& maximum,
                                               core::element_type output_element_type,
                                               std::uint64_t primary_seed, std::uint64_t secondary_seed,
                                               random_convention convention)
    : op_base({shape, minimum, maximum}),
      output_element_type_(output_element_type),
      primary_seed_(primary_seed),
      secondary_seed_(secondary_seed),
      convention_(convention) {
  run_validation();
}

std::vector<core::partial_shape> uniform_random_fill_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3, "Incorrect number of input shapes: ", shapes.size(),
                      " instead of 3");
  INFERIUM_NODE_CHECK_WITH_INPUTS(
      node, shapes,
      core::dimension_compatible(core::partial_shape_rank(shapes[0]), core::dimension_from_length(1)),
      "The output shape must be a list of lengths (rank 1)");
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, scalar_like(shapes[1]),
                                  "The minimum must be a scalar or hold one value");
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, scalar_like(shapes[2]),
                                  "The maximum must be a scalar or hold one value");
  // The bounds are compared when both are known and not empty; unknown bounds are left to a later
  // call that has the tensor values. The comparison is strict: 0 and 1 pass, 1 and 1 fail, and a
  // NaN in either bound fails because the comparison is then false.
  const optional_value_list<double> minimum = input_constant_double_values(node, 1, accessor);
  if (minimum.found && !minimum.values.empty()) {
    const optional_value_list<double> maximum = input_constant_double_values(node, 2, accessor);
    if (maximum.found && !maximum.values.empty()) {
      INFERIUM_NODE_CHECK(node, maximum.values[0] > minimum.values[0], "The maximum (", maximum.values[0],
                          ") must be greater than the minimum (", minimum.values[0], ")");
    }
  }
  // Known values give the shape itself: a shape input holding 2 and 3 yields [2, 3].
  if (std::optional<core::partial_shape> given = input_constant_as_partial_shape(node, 0, accessor)) {
    return {*given};
  }
  // Without the values, the length of the list still tells the rank: a shape input of shape [4]
  // yields four unknown dimensions. A negative upper bound leaves the rank unknown too.
  if (core::partial_shape_rank_is_static(shapes[0])) {
    const std::int64_t upper = core::dimension_max_length(core::partial_shape_at(shapes[0], 0));
    if (upper >= 0) return {core::partial_shape_dynamic_of_rank(core::dimension_from_length(upper))};
  }
  return {core::partial_shape_make_dynamic()};
}

void uniform_random_fill_op::validate_node() {
  const core::element_type shape_type = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(shape_type) || index_type(shape_type),
                      "The output shape must be of type i32 or i64, not ", shape_type);
  // This check and the one on the minimum below tie three types together: minimum, maximum and
  // output must be equal. Nothing is converted later, as the generator receives raw bounds and a
  // single element type.
  INFERIUM_NODE_CHECK(*this, input_element_type(2) == input_element_type(1), "The minimum (",
                      input_element_type(1), ") and the maximum (", input_element_type(2),
                      ") must have one element type");
  INFERIUM_NODE_CHECK(*this, real_or_index_type(output_element_type_),
                      "The output element type must be real, i32 or i64, not ", output_element_type_);
  INFERIUM_NODE_CHECK(*this, input_element_type(1) == output_element_type_, "The minimum's element type (",
                      input_element_type(1), ") must be the output element type (", output_element_type_,
                      ")");
  INFERIUM_NODE_CHECK(*this, accepted_convention(convention_), "Unsupported random convention ",
                      static_cast<std::int32_t>(convention_));
  const std::vector<core::partial_shape> shapes = uniform_random_fill_shape_infer(
      *this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, output_element_type_, shapes[0]);
}

bool uniform_random_fill_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_element_type_attribute(visitor, "output_type", output_element_type_);
  // The seeds are unsigned; visitors see their bit patterns as signed 64-bit values.
  auto secondary = static_cast<std::int64_t>(secondary_seed_);
  // Each seed goes through a local copy that is written back after the visit, so a visitor that
  // loads attributes can replace it. A loaded -1 is stored as 18446744073709551615.
  visit_int64_attribute(visitor, "op_seed", secondary);
  secondary_seed_ = static_cast<std::uint64_t>(secondary);
  auto primary = static_cast<std::int64_t>(primary_seed_);
  visit_int64_attribute(visitor, "global_seed", primary);
  primary_seed_ = static_cast<std::uint64_t>(primary);
  visit_enum_text_attribute(visitor, "alignment", convention_, random_convention_names());
  return true;
}

graph::node_ptr uniform_random_fill_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  auto copy = make_uniform_random_fill_op(inputs.at(0), inputs.at(1), inputs.at(2), output_element_type_,
                                          primary_seed_, secondary_seed_, convention_);
  // The constructor leaves the copy at the zero state, so the current one must be handed over
  // explicitly. sequence_state() has released this node's lock before the copy's lock is taken, so
  // the two are not held together.
  copy->set_sequence_state(sequence_state());
  return copy;
}

bool uniform_random_fill_op::has_evaluate() const {
  return index_type(input_element_type(0)) && filled_types::contains(output_element_type_);
}

bool uniform_random_fill_op::evaluate_on_host(graph::tensor_list& outputs,
                                              const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1 && inputs.size() == 3,
                 "The random fill evaluates three input tensors into one output, not ", inputs.size(),
                 " into ", outputs.size());
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    INFERIUM_CHECK(core::handle_is_set(t), "The random fill was given an empty input tensor");
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  const vector_tensor_accessor accessor(inputs);
  // The accessor now holds the actual tensors, so a shape that was unknown at validation can
  // become known, and bounds that were not constants are compared here.
  const core::partial_shape out_shape = uniform_random_fill_shape_infer(*this, shapes, accessor)[0];
  INFERIUM_CHECK(core::partial_shape_is_static(out_shape), "The random fill's output shape ", out_shape,
                 " is not static");
  const core::static_shape lengths = core::partial_shape_to_lengths(out_shape);
  INFERIUM_CHECK(filled_types::contains(output_element_type_),
                 "The random fill cannot produce elements of type ", output_element_type_);
  INFERIUM_CHECK(accepted_convention(convention_), "Unsupported random convention ",
                 static_cast<std::int32_t>(convention_));
  // The bounds are handed on as raw data pointers with one element type for both, so a wrong type
  // or an empty tensor would be misread. The shape rule does not look at element types.
  for (std::size_t i : {1, 2}) {
    INFERIUM_CHECK(core::tensor_handle_element_type(inputs[i]) == output_element_type_ &&
                       core::tensor_handle_element_count(inputs[i]) == 1,
                   "The random fill's ", i == 1 ? "minimum" : "maximum", " must be one value of type ",
                   output_element_type_);
  }
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == output_element_type_,
                 "The random fill's output tensor must be of type ", output_element_type_);
  // The shape is set before the data pointer is taken below, so the pointer belongs to a tensor of
  // the final size.
  core::tensor_handle_set_shape(outputs[0], lengths);
  std::vector<std::int64_t> shape_values(lengths.begin(), lengths.end());
  // The generator gets the lengths as a list and also the shape of that list: for an output of [2,
  // 3], shape_values is {2, 3} and shape_of_shape is {2}.
  const core::static_shape shape_of_shape{shape_values.size()};
  // The lock covers reading the old state, the fill and storing the new state. Without it two
  // evaluations could start from one state and repeat the same values. The mutex is not recursive,
  // so sequence_state() and set_sequence_state() must not be called while it is held.
  const std::lock_guard<std::mutex> lock(state_mutex_);
  random_state next{};
  random_uniform_fill(&next, shape_values, core::tensor_handle_data(inputs[1]),
                      core::tensor_handle_data(inputs[2]), core::tensor_handle_data(outputs[0]),
                      shape_of_shape, output_element_type_, primary_seed_, secondary_seed_, sequence_state_,
                      static_cast<std::int32_t>(convention_));
  // Stored after the fill has returned; a fill that throws skips this assignment.
  sequence_state_ = next;
  return true;
}

random_state uniform_random_fill_op::sequence_state() const {
  const std::lock_guard<std::mutex> lock(state_mutex_);
  return sequence_state_;
}

// Waits for a running evaluation to finish; the next one then starts from the given state.
void uniform_random_fill_op::set_sequence_state(random_state state) {
  const std::lock_guard<std::mutex> lock(state_mutex_);
  sequence_state_ = state;
}

std::shared_ptr<uniform_random_fill_op> make_uniform_random_fill_op(
    const graph::output_port& shape, const graph::output_port& minimum, const graph::output_port& maximum,
    core::element_type output_element_type, std::uint64_t primary_seed, std::uint64_t secondary_seed,
    random_convention convention) {
  return std::make_shared<uniform_random_fill_op>(shape, minimum, maximum, output_element_type, primary_seed,
                                                  secondary_seed, convention);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(uniform_random_fill_op, inferium::ops::uniform_random_fill_op)
