/*
 * Shape inference for two inputs funnels into broadcast_two_shapes, which picks the combining rule
 * from the node's specification. Host evaluation reaches it by turning static shapes into partial
 * ones and the result back into lengths, so both paths obey one rule. The tensor accessors answer
 * a port without data with an empty handle instead of failing, and a separate scan folds the
 * element types of floating-point inputs.
 */
#include "inferium/ops/framework/broadcast_rules.hpp"

#include "inferium/core/hashing.hpp"

namespace inferium::ops {

namespace {

constexpr const char* shape_count_message = "Broadcasting combines exactly two input shapes";
constexpr const char* shapes_incompatible_message =
    "Input shapes do not combine under the broadcast specification";
constexpr const char* unknown_kind_message = "Unsupported broadcast kind ";
constexpr const char* null_node_message = "Output inference needs a node";
constexpr const char* input_count_prefix = "Two inputs expected, the node has ";
constexpr const char* type_mismatch_prefix = "Input element types do not agree: ";
constexpr const char* type_mismatch_separator = " and ";
constexpr const char* real_input_prefix = "Input ";
constexpr const char* real_input_middle =
    " must have a floating-point element type that agrees with the others, not ";

class empty_accessor final : public tensor_accessor {
 public:
  constexpr empty_accessor() = default;
  core::tensor_handle operator()(std::uint64_t port) const override {
    return empty_tensor_accessor_call(port);
  }
};

// With constinit the object is ready before any dynamic initialisation runs, so code executed
// during loading can already use it. This depends on the constexpr constructors here and in the
// base class.
constinit const empty_accessor shared_empty_accessor{};

}  // namespace

bool broadcast_kind_is_known(const core::broadcast_spec& spec) {
  // Tested as a number, so a value outside the enumeration, such as 3 or -1, gives false.
  const auto kind = static_cast<std::int32_t>(spec.kind);
  return kind >= 0 && kind <= 2;
}

core::partial_shape broadcast_two_shapes(const broadcasting_node& node, const core::partial_shape& first,
                                         const core::partial_shape& second) {
  // The merge functions write into their first argument, so they get a copy and the caller's shape
  // stays unchanged. With right alignment, {2,1,4} and {3,1} give {2,3,4}; under kind none the
  // same pair fails because the ranks differ.
  core::partial_shape result = first;
  const core::broadcast_spec& spec = node.get_broadcast_spec();
  switch (spec.kind) {
    case core::broadcast_kind::none: {
      const bool merged = core::partial_shape_merge_into(result, second);
      INFERIUM_NODE_CHECK(node, merged, shapes_incompatible_message);
      break;
    }
    case core::broadcast_kind::right_aligned:
    case core::broadcast_kind::axis_aligned: {
      const bool broadcast = core::partial_shape_broadcast_merge(result, second, spec);
      INFERIUM_NODE_CHECK(node, broadcast, shapes_incompatible_message);
      break;
    }
    default:
      // An unknown kind combines nothing; the failing check reports its number.
      INFERIUM_NODE_CHECK(node, broadcast_kind_is_known(spec), unknown_kind_message,
                          static_cast<std::int32_t>(spec.kind));
  }
  return result;
}

std::vector<core::partial_shape> broadcast_shape_infer(const broadcasting_node& node,
                                                       const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, shape_count_message);
  std::vector<core::partial_shape> result;
  result.push_back(broadcast_two_shapes(node, input_shapes[0], input_shapes[1]));
  return result;
}

inferred_output infer_two_input_output(const broadcasting_node* node) {
  INFERIUM_CHECK(node != nullptr, null_node_message);
  INFERIUM_NODE_CHECK(*node, node->input_count() == 2, input_count_prefix, node->input_count());
  core::element_type merged = core::element_type_dynamic;
  const core::element_type first = node->input_element_type(0);
  const core::element_type second = node->input_element_type(1);
  // A dynamic type gives way to the other one: dynamic with f32 merges to f32, while f32 with i32
  // fails.
  const bool types_agree = core::element_type_merge(merged, first, second);
  INFERIUM_NODE_CHECK(*node, types_agree, type_mismatch_prefix, first, type_mismatch_separator, second);
  return inferred_output{
      broadcast_two_shapes(*node, node->input_partial_shape(0), node->input_partial_shape(1)), merged};
}

core::static_shape infer_broadcast_shapes_output(const broadcasting_node& node, const core::static_shape& a,
                                                 const core::static_shape& b) {
  return core::partial_shape_to_lengths(broadcast_two_shapes(node, core::partial_shape_from_static_shape(a),
                                                             core::partial_shape_from_static_shape(b)));
}

core::static_shape infer_broadcast_binary_output(const broadcasting_node& node,
                                                 const graph::tensor_list& inputs) {
  std::vector<core::partial_shape> shapes;
  shapes.reserve(inputs.size());
  for (const core::tensor_handle& tensor : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(tensor)));
  }
  // The tensor count is left to broadcast_shape_infer, which rejects any length but 2. On success
  // it returns exactly one shape, so index 0 is valid.
  return core::partial_shape_to_lengths(broadcast_shape_infer(node, shapes)[0]);
}

std::size_t port_index_hash::operator()(std::uint64_t port) const noexcept {
  // The index's bytes, lowest first, whatever the machine's byte order.
  unsigned char bytes[8];
  // Port 258, which is 0x0102, yields the bytes 2 and 1, then six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(port >> (8 * i));
  return static_cast<std::size_t>(core::fnv1a_64(bytes, sizeof bytes));
}

core::tensor_handle map_tensor_accessor::operator()(std::uint64_t port) const {
  // A lookup with find adds no entry for an unknown port.
  const auto found = tensors_->find(port);
  if (found == tensors_->end()) return core::tensor_handle();
  return found->second;
}

core::tensor_handle vector_tensor_accessor::operator()(std::uint64_t port) const {
  if (port < tensors_->size()) return (*tensors_)[port];
  return core::tensor_handle();
}

core::tensor_handle empty_tensor_accessor_call(std::uint64_t /*port*/) { return core::tensor_handle(); }

const tensor_accessor& empty_tensor_accessor() { return shared_empty_accessor; }

real_input_shapes collect_real_input_shapes(const graph::node_base& node) {
  real_input_shapes result{{}, core::element_type_dynamic};
  const std::uint64_t count = node.input_count();
  result.shapes.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const core::element_type t = node.input_element_type(i);
    const bool merged = core::element_type_merge(result.element_type, result.element_type, t);
    // The running type starts as dynamic and is both input and target of each merge. Inputs
    // dynamic, f32, dynamic are accepted and give f32; f32 followed by i32 fails at index 1 in the
    // merge, and a leading i32 fails at index 0 because it is static but not real.
    const bool real_or_dynamic = merged && (!core::element_type_is_static(result.element_type) ||
                                            core::element_type_is_real(result.element_type));
    INFERIUM_NODE_CHECK(node, real_or_dynamic, real_input_prefix, i, real_input_middle, t);
    result.shapes.push_back(node.input_partial_shape(i));
  }
  return result;
}

}  // namespace inferium::ops
