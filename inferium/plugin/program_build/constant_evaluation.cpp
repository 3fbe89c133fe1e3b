/*
 * Turns a constant expression into a host tensor by walking the recipe depth first.
 * evaluate_constant_expression visits the payload, and the evaluator overload for that kind
 * evaluates the child expressions through the same function before it combines them. The leaves
 * are views over the buffers of constant nodes. No result is remembered here, so a child reached
 * twice is evaluated twice.
 */
#include "inferium/plugin/program_build/constant_evaluation.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor_implementations.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/host/kernels/conversion_kernels.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"

namespace inferium::plugin {

// The class test has to come before the static_cast, which checks nothing itself. The node is
// passed on as the handle's owner because the view only borrows constant->data().
core::tensor_handle tensor_view_of_constant(const std::shared_ptr<graph::node_base>& node) {
  if (!graph::node_class_test_a(node))
    INFERIUM_THROW("a constant source names a node that is not a constant");
  if (node->output_count() != 1)
    INFERIUM_THROW("a constant source node has ", node->output_count(), " outputs, not one");
  const auto* constant = static_cast<const graph::constant_node*>(node.get());
  const core::element_type type = node->output_element_type(0);
  const core::static_shape shape = core::partial_shape_to_lengths(node->output_partial_shape(0));
  auto impl = core::make_view_tensor(type, shape, constant->data(), {});
  return core::tensor_handle_construct(std::move(impl), node);
}

namespace {

// One overload per kind of expression.
struct evaluator {
  core::tensor_handle operator()(const constant_source& s) const { return tensor_view_of_constant(s.node); }
  core::tensor_handle operator()(const concatenation& c) const {
    std::vector<core::tensor_handle> parts;
    parts.reserve(c.parts.size());
    for (const auto& part : c.parts) {
      // An empty part would evaluate to an empty handle without an error, so it is refused before
      // the call.
      if (part == nullptr) INFERIUM_THROW("a concatenation part is missing");
      parts.push_back(evaluate_constant_expression(part));
    }
    return concatenate_tensors(parts, c.axis);
  }
  core::tensor_handle operator()(const decompression& d) const {
    const core::tensor_handle weights = evaluate_constant_expression(d.weights);
    // An expression without a zero point gives an empty handle here, which selects the scale-only
    // branch below.
    const core::tensor_handle zero_point = evaluate_constant_expression(d.zero_point);
    const core::tensor_handle scale = evaluate_constant_expression(d.scale);
    // Evaluation throws when a present child yields no tensor, so an empty handle at this point
    // means the child pointer itself was empty.
    if (core::handle_is_null(weights)) INFERIUM_THROW("a decompression has no weights");
    core::tensor_handle result = core::tensor_handle_allocate(core::element_type(d.result_type),
                                                              d.result_shape, core::make_default_allocator());
    const decompression_settings settings{true, 16, false};
    if (core::handle_is_set(zero_point) && core::handle_is_set(scale)) {
      decompress_with_zero_point(weights, zero_point, scale, result, settings);
    } else if (core::handle_is_set(scale)) {
      decompress_with_scale(weights, scale, result, settings);
    } else {
      INFERIUM_THROW("a decompression has no scale");
    }
    return result;
  }
  core::tensor_handle operator()(const transposition& t) const {
    const core::tensor_handle input = evaluate_constant_expression(t.input);
    if (core::handle_is_null(input)) INFERIUM_THROW("a transposition has no input");
    return transpose_3d(input, t.order);
  }
  core::tensor_handle operator()(const conversion& c) const {
    // Tested before the input is evaluated, so an unsupported target type costs no work on the
    // subtree.
    if (c.result_type != core::element_type_f16.code())
      INFERIUM_THROW("constant conversions produce f16 only");
    const core::tensor_handle input = evaluate_constant_expression(c.input);
    if (core::handle_is_null(input)) INFERIUM_THROW("a conversion has no input");
    return host::tensor_convert_f32_to_f16(input);
  }
};

// std::visit raises std::bad_variant_access for an expression without value.
core::tensor_handle evaluate_present(const constant_expression& expression) {
  return std::visit(evaluator{}, expression.payload);
}

}  // namespace

// The only function that recurses. Callers that need a child must test the returned handle, since
// an empty pointer is not an error at this level.
core::tensor_handle evaluate_constant_expression(const constant_expression_ptr& expression) {
  if (expression == nullptr) return {};
  core::tensor_handle result = evaluate_present(*expression);
  if (core::handle_is_null(result)) INFERIUM_THROW("a constant expression evaluated to no tensor");
  return result;
}

}  // namespace inferium::plugin
