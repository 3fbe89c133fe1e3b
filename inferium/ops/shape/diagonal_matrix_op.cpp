/*
 * Builds matrices that are 1 on one diagonal and 0 elsewhere, with their size taken from input
 * values rather than input shapes. diagonal_matrix_infer_shape serves both validation, which
 * passes an empty accessor and may leave lengths unknown, and host evaluation, which passes the
 * actual tensors and needs every length. Evaluation then reads the diagonal index, sizes the
 * output and fills it with the kernel when the element type is in fill_types. Other types go
 * through the promoted evaluation.
 */
#include "inferium/ops/shape/diagonal_matrix_op.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

// Indexed by input position, so the order must follow the node's inputs. There are four entries; a
// higher index needs its own label.
const char* const role_names[] = {"row count", "column count", "diagonal index", "batch shape"};

using fill_types =
    core::element_code_list<core::element_code::f32, core::element_code::f64, core::element_code::i8,
                            core::element_code::i32, core::element_code::i64, core::element_code::u8>;

// Zeroes the whole output, then writes the ones of diagonal k into each matrix of the batch. A
// positive k lies above the main diagonal, a negative one below it.
template <typename T>
void diagonal_fill_kernel(T* out, const core::static_shape& shape, std::int64_t k) {
  std::uint64_t total = 1;
  for (std::uint64_t d : shape) total *= d;
  std::fill(out, out + total, T(0));
  // Fewer than two axes would make the extent indexes below wrap around. A non-zero total also
  // means that the matrix size, the step of the batch loop, is not zero.
  if (total == 0 || shape.size() < 2) return;
  const auto r = static_cast<std::int64_t>(shape[shape.size() - 2]);
  const auto c = static_cast<std::int64_t>(shape[shape.size() - 1]);
  // |k| beyond either extent writes nothing; comparing first keeps -k from overflowing.
  std::int64_t n = 0;
  // n is the number of ones per matrix: the rows or columns left after the shift, capped by the
  // other extent. For 3 rows, 4 columns and k = -1 it is min(4, 2) = 2, at cells (1, 0) and (2,
  // 1), offsets 4 and 9. For k = 2 it is min(3, 2) = 2, at (0, 2) and (1, 3), offsets 2 and 7.
  if (k <= 0) {
    n = (k < -r) ? 0 : std::min(c, std::max<std::int64_t>(r + k, 0));
  } else {
    n = (k > c) ? 0 : std::min(r, std::max<std::int64_t>(c - k, 0));
  }
  const std::int64_t c0 = std::max<std::int64_t>(k, 0);
  const std::int64_t r0 = k < 0 ? -k : 0;
  const std::uint64_t matrix = static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(c);
  // The total is the batch size times the matrix size, so the steps land exactly on the start of
  // each matrix.
  for (std::uint64_t m = 0; m < total; m += matrix) {
    for (std::int64_t i = 0; i < n; ++i) out[m + static_cast<std::uint64_t>((r0 + i) * c + c0 + i)] = T(1);
  }
}

}  // namespace

diagonal_matrix_op::diagonal_matrix_op(const graph::output_port& rows, const graph::output_port& columns,
                                       const graph::output_port& diagonal,
                                       const graph::output_port& batch_shape, core::element_type output_type)
    : op_base({rows, columns, diagonal, batch_shape}), output_type_(output_type) {
  // Validation reads output_type_, so it runs only after the initializers have set it.
  run_validation();
}

diagonal_matrix_op::diagonal_matrix_op(const graph::output_port& rows, const graph::output_port& columns,
                                       const graph::output_port& diagonal, core::element_type output_type)
    : op_base({rows, columns, diagonal}), output_type_(output_type) {
  run_validation();
}

core::partial_shape diagonal_matrix_infer_shape(const diagonal_matrix_op& node,
                                                const std::vector<core::partial_shape>& input_shapes,
                                                const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3 || input_shapes.size() == 4,
                      "a diagonal matrix takes 3 or 4 input shapes, not ", input_shapes.size());
  for (std::size_t i = 0; i < 3; ++i) {
    const core::partial_shape& s = input_shapes[i];
    // Shapes that are not fully static pass unchecked here; evaluation repeats the test with real
    // shapes.
    if (!core::partial_shape_is_static(s)) continue;
    const std::size_t rank = core::partial_shape_static_rank(s);
    INFERIUM_NODE_CHECK(node, rank < 2, "the ", role_names[i], " must be a scalar or 1-D, not of rank ",
                        rank);
    if (rank == 1) {
      INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s, core::partial_shape_from_lengths({1})),
                          "the ", role_names[i], " must hold one element, not ",
                          core::partial_shape_to_text(s));
    }
  }
  std::vector<core::dimension> dims;
  if (input_shapes.size() == 4) {
    const core::partial_shape& b = input_shapes[3];
    INFERIUM_NODE_CHECK(
        node, core::dimension_compatible(core::partial_shape_rank(b), core::dimension_from_length(1)), "the ",
        role_names[3], " must be 1-D, not ", core::partial_shape_to_text(b));
    // The length of the batch input decides the output's rank. While it is unknown not even the
    // rank can be given, so the row and column values are not looked at.
    if (!core::partial_shape_is_static(b)) return core::partial_shape_make_dynamic();
    // A static shape that passed the check above has rank 1, so element 0 exists.
    const std::size_t length = static_cast<std::size_t>(core::partial_shape_to_lengths(b)[0]);
    const std::optional<core::partial_shape> batch = input_constant_as_partial_shape(node, 3, accessor);
    if (!batch) {
      // The rank is known even without the values: a batch input of length 2 gives two unknown
      // lengths ahead of the row and column counts.
      dims.assign(length, core::dimension());
    } else {
      INFERIUM_NODE_CHECK(
          node,
          core::partial_shape_rank_is_static(*batch) && core::partial_shape_static_rank(*batch) == length,
          "the ", role_names[3], " value ", core::partial_shape_to_text(*batch), " must hold ", length,
          " lengths");
      dims = core::partial_shape_dimensions(*batch);
    }
  }
  const value_range range{0, std::numeric_limits<std::int64_t>::max()};
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::optional<core::partial_shape> value =
        input_constant_as_partial_shape(node, i, accessor, range);
    if (!value) {
      // An unknown count still takes its place, which keeps the rank right and the columns last.
      // With batch value {2}, unknown rows and 4 columns the result is [2, unknown, 4].
      dims.emplace_back();
      continue;
    }
    // The value is read as a shape, so its rank is the number of elements the input holds; exactly
    // one is wanted.
    INFERIUM_NODE_CHECK(
        node, core::partial_shape_rank_is_static(*value) && core::partial_shape_static_rank(*value) == 1,
        "the ", role_names[i], " must give one length, not ", core::partial_shape_to_text(*value));
    dims.push_back(core::partial_shape_at(*value, 0));
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

void diagonal_matrix_op::validate_node() {
  for (std::uint64_t i = 0; i < input_count(); ++i) {
    const core::element_type t = input_element_type(i);
    // The number of inputs is checked only later, in the shape inference, so an index past the
    // names can occur here and needs the fallback text.
    INFERIUM_NODE_CHECK(*this, t == core::element_type_i32 || t == core::element_type_i64, "the ",
                        i < 4 ? role_names[i] : "extra input", " must be i32 or i64, not ", t);
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  // No tensors exist yet, so the accessor is empty. The diagonal index is not needed, as the shape
  // does not depend on its value.
  set_output_type(0, output_type_, diagonal_matrix_infer_shape(*this, shapes, empty_tensor_accessor()));
}

bool diagonal_matrix_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr diagonal_matrix_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  if (inputs.size() == 3)
    return std::make_shared<diagonal_matrix_op>(inputs[0], inputs[1], inputs[2], output_type_);
  if (inputs.size() == 4) {
    return std::make_shared<diagonal_matrix_op>(inputs[0], inputs[1], inputs[2], inputs[3], output_type_);
  }
  // Only the two constructor forms exist, so any other count has nothing to build.
  INFERIUM_THROW("a diagonal matrix takes 3 or 4 inputs, not ", inputs.size());
}

bool diagonal_matrix_op::has_evaluate() const {
  // Wider than fill_types by bf16 and f16, which evaluate_on_host passes to the promoted
  // evaluation. A type added to fill_types must be added here too, or the node will not report
  // that it can evaluate it.
  switch (output_type_.id()) {
    case core::element_code::bf16:
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::f64:
    case core::element_code::i8:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
      return true;
    default:
      return false;
  }
}

bool diagonal_matrix_op::evaluate_on_host(graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a diagonal matrix has one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 3 || inputs.size() == 4, "a diagonal matrix takes 3 or 4 inputs, not ",
                 inputs.size());
  const core::tensor_handle& diagonal = inputs[2];
  // The first element is read through a raw pointer below, so an empty tensor has to be stopped
  // here.
  INFERIUM_CHECK(core::tensor_handle_element_count(diagonal) >= 1, "the diagonal index tensor is empty");
  std::int64_t k = 0;
  const core::element_type kt = core::tensor_handle_element_type(diagonal);
  if (kt == core::element_type_i32) {
    k = *core::tensor_handle_data_as<const std::int32_t>(diagonal, kt);
  } else if (kt == core::element_type_i64) {
    k = *core::tensor_handle_data_as<const std::int64_t>(diagonal, kt);
  } else {
    INFERIUM_THROW("the diagonal index must be i32 or i64, not ", kt);
  }
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  // Gives the shape inference the actual row, column and batch values, which the strict conversion
  // to lengths depends on.
  const vector_tensor_accessor accessor(inputs);
  const core::static_shape shape =
      core::partial_shape_to_lengths_strict(diagonal_matrix_infer_shape(*this, shapes, accessor));
  core::tensor_handle_set_shape(outputs[0], shape);
  const core::element_type out_type = core::tensor_handle_element_type(outputs[0]);
  // The result tells whether the output's type was in fill_types; if not, the kernel has not run
  // and the output has its shape but no values yet.
  const bool filled = core::dispatch_element_type<fill_types>(out_type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    diagonal_fill_kernel(core::tensor_handle_data_as<T>(outputs[0], out_type), shape, k);
  });
  if (filled) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(diagonal_matrix_op, inferium::ops::diagonal_matrix_op)
