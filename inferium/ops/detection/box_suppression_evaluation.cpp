#include "inferium/ops/detection/box_suppression_evaluation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/detection/box_suppression_shape_inference.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

namespace {

bool is_value_type(core::element_type t) {
  return t == core::element_type_bf16 || t == core::element_type_f16 || t == core::element_type_f32 ||
         t == core::element_type_f64;
}

bool is_scalar_type(core::element_type t) {
  return core::element_type_is_real(t) || core::element_type_is_integral_number(t);
}

bool is_index_tensor_type(core::element_type t) {
  return t == core::element_type_i32 || t == core::element_type_i64;
}

template <typename TypeOf>
bool input_types_evaluate(std::uint64_t count, TypeOf type_of) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const core::element_type t = type_of(i);
    if (!(i < 2 ? is_value_type(t) : is_scalar_type(t))) return false;
  }
  return count >= 2;
}

std::vector<float> float_values(const core::tensor_handle& t) {
  if (core::tensor_handle_element_count(t) == 0) return {};
  return tensor_float_values(t);
}

// The first value of a scalar input (its shape rule has made sure it holds one), or `absent`.
float scalar_float(const graph::tensor_list& inputs, std::size_t i, float absent) {
  return i < inputs.size() ? float_values(inputs[i]).at(0) : absent;
}

std::int64_t scalar_count(const graph::tensor_list& inputs) {
  return inputs.size() > 2 ? tensor_int64_values(inputs[2]).at(0) : 0;
}

template <typename I>
void write_rows(const core::tensor_handle& out, const std::vector<box_suppression_selection>& selected,
                std::uint64_t rows) {
  core::tensor_handle_set_shape(out, {rows, 3});
  if (rows == 0) return;
  I* data = static_cast<I*>(core::tensor_handle_data(out));
  std::fill(data, data + rows * 3, I(-1));
  for (std::size_t r = 0; r < selected.size(); ++r) {
    data[3 * r] = static_cast<I>(selected[r].batch);
    data[3 * r + 1] = static_cast<I>(selected[r].class_index);
    data[3 * r + 2] = static_cast<I>(selected[r].box);
  }
}

void write_indices(const core::tensor_handle& out, const std::vector<box_suppression_selection>& selected,
                   std::uint64_t rows) {
  if (core::tensor_handle_element_type(out) == core::element_type_i32) {
    write_rows<std::int32_t>(out, selected, rows);
  } else {
    write_rows<std::int64_t>(out, selected, rows);
  }
}

void write_scores(const core::tensor_handle& out, const std::vector<box_suppression_selection>& selected) {
  core::tensor_handle_set_shape(out, {selected.size(), 3});
  if (selected.empty()) return;
  float* data = static_cast<float*>(core::tensor_handle_data(out, core::element_type_f32));
  for (std::size_t r = 0; r < selected.size(); ++r) {
    data[3 * r] = static_cast<float>(selected[r].batch);
    data[3 * r + 1] = static_cast<float>(selected[r].class_index);
    data[3 * r + 2] = selected[r].score;
  }
}

void write_count(const core::tensor_handle& out, std::uint64_t count) {
  core::tensor_handle_set_shape(out, {1});
  if (core::tensor_handle_element_type(out) == core::element_type_i32) {
    *static_cast<std::int32_t*>(core::tensor_handle_data(out)) = static_cast<std::int32_t>(count);
  } else {
    *static_cast<std::int64_t*>(core::tensor_handle_data(out)) = static_cast<std::int64_t>(count);
  }
}

}  // namespace

bool box_suppression_has_evaluate(const graph::node_base& node) {
  return input_types_evaluate(node.input_count(),
                              [&](std::uint64_t i) { return node.input_element_type(i); });
}

bool evaluate_box_suppression(const graph::node_base& node, const box_suppression_evaluation& how,
                              graph::tensor_list& outputs, const graph::tensor_list& inputs,
                              box_suppression_selector select) {
  INFERIUM_NODE_CHECK(node, inputs.size() == node.input_count(),
                      "Box suppression evaluates one tensor per input (", node.input_count(), "), not ",
                      inputs.size());
  INFERIUM_NODE_CHECK(node, outputs.size() == node.output_count(), "Box suppression evaluates into ",
                      node.output_count(), " output tensors, not ", outputs.size());
  shape_list shapes;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    INFERIUM_NODE_CHECK(node, core::handle_is_set(inputs[i]), "Input tensor ", i,
                        " of box suppression is empty");
    INFERIUM_NODE_CHECK(node, core::tensor_handle_is_dense(inputs[i]), "Input tensor ", i,
                        " of box suppression is not stored densely");
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(inputs[i])));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    INFERIUM_NODE_CHECK(node, core::handle_is_set(outputs[i]), "Output tensor ", i,
                        " of box suppression is empty");
  }

  // The class's shape rule checks the tensors and, for the single-output forms, gives the rows.
  const std::int64_t values_per_box = suppression_values_per_box(how.layout);
  const vector_tensor_accessor accessor(inputs);
  core::dimension fixed_rows;
  switch (how.form) {
    case box_suppression_output_form::single_output:
      box_suppression_input_checks(node, shapes, values_per_box);
      fixed_rows = core::partial_shape_at(box_suppression_single_output_shape(node, shapes, accessor), 0);
      break;
    case box_suppression_output_form::batched:
      fixed_rows = core::partial_shape_at(
          batched_box_suppression_output_shape(node, shapes, accessor, values_per_box), 0);
      break;
    case box_suppression_output_form::scored:
      scored_box_suppression_shape_infer(node, shapes, accessor, false, values_per_box);
      break;
  }

  if (!input_types_evaluate(inputs.size(),
                            [&](std::uint64_t i) { return core::tensor_handle_element_type(inputs[i]); })) {
    return false;
  }
  const bool three = how.form == box_suppression_output_form::scored;
  if (!is_index_tensor_type(core::tensor_handle_element_type(outputs[0]))) return false;
  if (three && (core::tensor_handle_element_type(outputs[1]) != core::element_type_f32 ||
                !is_index_tensor_type(core::tensor_handle_element_type(outputs[2])))) {
    return false;
  }

  const core::static_shape& box_shape = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& score_shape = core::tensor_handle_shape(inputs[1]);
  const box_suppression_extents extents{static_cast<std::int64_t>(score_shape[0]),
                                        static_cast<std::int64_t>(score_shape[1]),
                                        static_cast<std::int64_t>(box_shape[1])};
  if (core::tensor_handle_element_type(outputs[0]) == core::element_type_i32 ||
      (three && core::tensor_handle_element_type(outputs[2]) == core::element_type_i32)) {
    constexpr auto largest = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
    INFERIUM_NODE_CHECK(node,
                        extents.batches <= largest && extents.classes <= largest && extents.boxes <= largest,
                        "Box suppression indices of ", extents.batches, " batches, ", extents.classes,
                        " classes and ", extents.boxes, " boxes do not fit 32-bit outputs");
  }

  box_suppression_settings settings;
  settings.layout = how.layout;
  settings.clockwise = how.clockwise;
  settings.sort_descending = how.sort_descending;
  settings.max_per_class = scalar_count(inputs);
  settings.overlap_threshold = scalar_float(inputs, 3, 0.0f);
  settings.score_threshold = scalar_float(inputs, 4, 0.0f);
  settings.sigma = three ? scalar_float(inputs, 5, 0.0f) : 0.0f;

  const std::vector<float> boxes = float_values(inputs[0]);
  const std::vector<float> scores = float_values(inputs[1]);
  const std::vector<box_suppression_selection> selected =
      select(boxes.data(), scores.data(), extents, settings);

  if (three) {
    write_indices(outputs[0], selected, selected.size());
    write_scores(outputs[1], selected);
    write_count(outputs[2], selected.size());
    return true;
  }
  std::uint64_t rows = selected.size();
  if (core::dimension_is_static(fixed_rows)) {
    rows = std::max<std::uint64_t>(rows, static_cast<std::uint64_t>(core::dimension_length(fixed_rows)));
  }
  write_indices(outputs[0], selected, rows);
  return true;
}

}  // namespace inferium::ops
