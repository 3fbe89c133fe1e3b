/*
 * Runs 16-bit float work in 32-bit float by two routes. The tensor route converts promoted inputs
 * into temporaries, evaluates into temporary outputs and converts those back; the node route,
 * which constant folding uses, rebuilds a node on converted sources. A node that carries type
 * overrides needs both, because its overrides may still name the 16-bit types: the tensor route
 * then evaluates a promoted copy in its place. While such a copy is made, the source node's
 * overrides are filled in and afterwards restored.
 */
#include "inferium/ops/framework/promoted_evaluation.hpp"

#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/clone_with_type_fixup.hpp"
#include "inferium/ops/framework/element_conversion.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/type_promotion.hpp"

namespace inferium::ops {

namespace {

constexpr const char* conversion_failed_first = "Cannot convert elements of type ";
constexpr const char* conversion_failed_second = " to ";

bool any_promoted(const graph::tensor_list& tensors) {
  for (const core::tensor_handle& t : tensors) {
    // An unset handle has no element type to ask for, so it is tested first and counts as not
    // promoted.
    if (core::handle_is_set(t) && promotion_element_types_contains(core::tensor_handle_element_type(t)))
      return true;
  }
  return false;
}

core::tensor_handle promoted_copy_shape(const core::tensor_handle& t) {
  // Only the shape is taken over; the values are written later, by the conversion for an input or
  // by the evaluation for an output.
  return core::tensor_handle_allocate(promotion_target_element_type, core::tensor_handle_shape(t),
                                      core::make_default_allocator());
}

// The records of the classes that promotion leaves alone, in the order they are tested.
const std::vector<const core::type_info_record*>& excluded_records() {
  static const std::vector<const core::type_info_record*> records = {
      &variable_read_base_type_info(),
      &ceiling_op_type_info(),
      &graph::constant_node::type_info(),
      &element_type_conversion_op::type_info(),
      &element_type_conversion_like_op_type_info(),
      &common_type_promotion_op_type_info(),
      &scaled_f8_emulation_op_type_info(),
      &multi_body_op_base_type_info(),
      &uniform_random_fill_op_type_info(),
      &fold_excluded_op_type_info(),
  };
  return records;
}

graph::output_port_list input_sources_of(const graph::node_base& node) {
  graph::output_port_list sources;
  sources.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::const_output_port s = node.input_source(i);
    sources.emplace_back(std::const_pointer_cast<graph::node_base>(s.node_shared()), s.index());
  }
  return sources;
}

// Each 16-bit float port read through a conversion to 32-bit float; a constant port is folded at
// once, so that the copy reads constants again.
graph::output_port_list promoted_ports(const graph::output_port_list& inputs) {
  graph::output_port_list promoted;
  promoted.reserve(inputs.size());
  for (const graph::output_port& input : inputs) {
    // An empty port is tested before its type is read and passes through, so position i of the
    // result still belongs to input i.
    if (input.empty() || !promotion_element_types_contains(input.element_type())) {
      promoted.push_back(input);
      continue;
    }
    auto conversion = make_element_type_conversion_op(input, promotion_target_element_type);
    graph::output_port_list folded(1);
    if (conversion->fold_constants(folded, {input})) {
      promoted.push_back(folded[0]);
    } else {
      promoted.push_back(conversion->output_port(0));
    }
  }
  return promoted;
}

// Gives the node's input overrides back their values when the copy has been made (or failed).
class input_overrides_restore {
 public:
  input_overrides_restore(element_type_override_base& node, std::uint64_t count) : node_(node) {
    // Reads beyond the node's list give undefined, so a shorter list is saved as `count` entries
    // all the same.
    for (std::uint64_t i = 0; i < count; ++i) saved_.push_back(node.input_type_override(i));
  }
  ~input_overrides_restore() {
    // Runs on an exception too. A list shorter than the saved count grows here: an empty one on a
    // node with 2 inputs ends as two undefined entries, which read the same as before.
    for (std::uint64_t i = 0; i < saved_.size(); ++i) node_.set_input_type_override(i, saved_[i]);
  }
  input_overrides_restore(const input_overrides_restore&) = delete;
  input_overrides_restore& operator=(const input_overrides_restore&) = delete;
  core::element_type saved(std::uint64_t i) const { return saved_[i]; }

 private:
  // Held by reference, so the node must outlive this object.
  element_type_override_base& node_;
  std::vector<core::element_type> saved_;
};

graph::node_ptr clone_with_promoted_overrides(graph::node_base& node, element_type_override_base& overrides,
                                              const graph::output_port_list& inputs) {
  graph::node_ptr copy;
  {
    // The inner scope ends right after the copy, so the node has its own values back before the
    // copy's overrides are adjusted.
    const input_overrides_restore restore(overrides, node.input_count());
    for (std::uint64_t i = 0; i < node.input_count(); ++i) {
      const graph::input_port port = node.input_port(i);
      // Only undefined overrides are filled in; one that was already set keeps priority over the
      // saved type.
      if (restore.saved(i) == core::element_type_undefined && input_has_saved_element_type(port))
        overrides.set_input_type_override(i, input_saved_element_type(port));
    }
    copy = node.copy_with_new_inputs(inputs);
  }
  auto* copied = dynamic_cast<element_type_override_base*>(copy.get());
  INFERIUM_CHECK(copied != nullptr, "The copy of a node with type overrides has none");
  for (std::uint64_t i = 0; i < copy->input_count(); ++i) {
    // A promoted type is replaced by what the input now delivers: an f16 override over an input
    // converted to f32 becomes f32, while an i32 override is kept.
    if (promotion_element_types_contains(copied->input_type_override(i)))
      copied->set_input_type_override(i, copy->input_element_type(i));
  }
  for (std::uint64_t k = 0; k < copy->output_count(); ++k) {
    if (promotion_element_types_contains(copy->output_element_type(k)))
      copied->set_output_type_override(k, promotion_target_element_type);
  }
  // The overrides changed after the copy was built, so validation runs again for its output types
  // to follow them before the class fixup.
  copy->run_validation();
  apply_class_type_fixup(copy);
  return copy;
}

}  // namespace

bool promotion_element_types_contains(core::element_type type) {
  static const core::element_type promoted[] = {core::element_type_f16, core::element_type_bf16};
  for (core::element_type t : promoted) {
    if (t == type) return true;
  }
  return false;
}

void convert_tensor_element_type(const core::tensor_handle& source, const core::tensor_handle& destination) {
  const core::element_type from = core::tensor_handle_element_type(source);
  const core::element_type to = core::tensor_handle_element_type(destination);
  // The destination takes the source's shape before any element is written, because the number of
  // elements converted is the source's.
  core::tensor_handle_set_shape(destination, core::tensor_handle_shape(source));
  const bool converted =
      convert_elements(from, source, destination, core::tensor_handle_element_count(source));
  INFERIUM_CHECK(converted, conversion_failed_first, from, conversion_failed_second, to);
}

bool is_excluded_from_promotion(const graph::node_base& node) {
  const core::type_info_record& record = node.node_type_info();
  for (const core::type_info_record* excluded : excluded_records()) {
    // Castability is tested, not equality, so the record of a base class can cover the classes
    // derived from it.
    if (record.is_castable(*excluded)) return true;
  }
  return false;
}

core::element_type element_type_override_base::input_type_override(std::uint64_t index) const {
  return index < input_type_overrides.size() ? input_type_overrides[index] : core::element_type_undefined;
}

core::element_type element_type_override_base::output_type_override(std::uint64_t index) const {
  return index < output_type_overrides.size() ? output_type_overrides[index] : core::element_type_undefined;
}

void element_type_override_base::set_input_type_override(std::uint64_t index, core::element_type type) {
  // Writing index 2 of an empty list gives three entries: two undefined ones and then `type`.
  if (index >= input_type_overrides.size())
    input_type_overrides.resize(index + 1, core::element_type_undefined);
  input_type_overrides[index] = type;
}

void element_type_override_base::set_output_type_override(std::uint64_t index, core::element_type type) {
  if (index >= output_type_overrides.size())
    output_type_overrides.resize(index + 1, core::element_type_undefined);
  output_type_overrides[index] = type;
}

graph::node_ptr clone_node_with_promoted_inputs(const graph::node_base& node,
                                                const graph::output_port_list& inputs) {
  const graph::output_port_list promoted = promoted_ports(inputs);
  // The overrides are the node's own state; they are changed only while the copy is made.
  auto& owner = const_cast<graph::node_base&>(node);
  auto* overrides = dynamic_cast<element_type_override_base*>(&owner);
  if (overrides == nullptr) return clone_with_type_fixup(node, promoted);
  return clone_with_promoted_overrides(owner, *overrides, promoted);
}

graph::node_ptr promote_node_inputs(const graph::node_base& node) {
  return clone_node_with_promoted_inputs(node, input_sources_of(node));
}

bool node_needs_promoted_evaluation(const graph::node_base& node) {
  if (node.input_count() == 0 || node.output_count() == 0 || is_excluded_from_promotion(node)) return false;
  bool promoted = false;
  // Each loop stops at the first hit, and outputs are looked at only when no input matched; a node
  // with f32 inputs and an f16 output still qualifies.
  for (std::uint64_t i = 0; i < node.input_count() && !promoted; ++i)
    promoted = promotion_element_types_contains(node.input_element_type(i));
  for (std::uint64_t k = 0; k < node.output_count() && !promoted; ++k)
    promoted = promotion_element_types_contains(node.output_element_type(k));
  return promoted && node.has_evaluate();
}

bool evaluate_with_promoted_types(const graph::node_base& node, graph::tensor_list& outputs,
                                  const graph::tensor_list& inputs) {
  if (is_excluded_from_promotion(node)) return false;
  // Without a promoted tensor there is nothing to convert, and false leaves the evaluation to the
  // caller.
  if (!any_promoted(inputs) && !any_promoted(outputs)) return false;

  graph::tensor_list converted_inputs;
  converted_inputs.reserve(inputs.size());
  for (const core::tensor_handle& input : inputs) {
    if (core::handle_is_set(input) &&
        promotion_element_types_contains(core::tensor_handle_element_type(input))) {
      core::tensor_handle copy = promoted_copy_shape(input);
      convert_tensor_element_type(input, copy);
      converted_inputs.push_back(copy);
    } else {
      // Unset handles and tensors of other types keep their place, so the list still lines up with
      // the node's inputs.
      converted_inputs.push_back(input);
    }
  }

  graph::tensor_list working_outputs;
  working_outputs.reserve(outputs.size());
  for (const core::tensor_handle& output : outputs) {
    if (core::handle_is_set(output) &&
        promotion_element_types_contains(core::tensor_handle_element_type(output))) {
      working_outputs.push_back(promoted_copy_shape(output));
    } else {
      // Passed through unchanged, so its type still matches in the last loop and no conversion
      // follows.
      working_outputs.push_back(output);
    }
  }

  // A node with type overrides is evaluated as its promoted copy, whose overrides name 32-bit
  // floats; any other node evaluates the converted tensors itself.
  bool evaluated = false;
  if (dynamic_cast<const element_type_override_base*>(&node) != nullptr) {
    // Promotion changes the overrides of the node it works on for a while; taking a copy first
    // keeps that away from `node`, which is const here.
    const graph::node_ptr copy = node.copy_with_new_inputs(input_sources_of(node));
    evaluated = promote_node_inputs(*copy)->evaluate_on_host(working_outputs, converted_inputs);
  } else {
    evaluated = node.evaluate_on_host(working_outputs, converted_inputs);
  }
  if (!evaluated) return false;

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!core::handle_is_set(outputs[i])) continue;
    // Differing types mark the outputs that were computed in a temporary; an f32 result is
    // converted back into its f16 output, for instance.
    if (core::tensor_handle_element_type(outputs[i]) !=
        core::tensor_handle_element_type(working_outputs[i])) {
      convert_tensor_element_type(working_outputs[i], outputs[i]);
    }
  }
  return true;
}

}  // namespace inferium::ops
