/*
 * Describes and computes anchor boxes whose widths and heights are listed explicitly in the
 * attributes. Validation pairs the two lists and leaves the output shape to the rule in the anchor
 * box helpers. On the host, evaluation picks the integer type of the layer size, gives the output
 * its shape if that was still unknown, and then runs a kernel that writes f32 values. The layer
 * size values are therefore read during evaluation, and the bounds on them must hold before the
 * output is sized.
 */
#include "inferium/ops/detection/explicit_anchor_box_op.hpp"

#include <utility>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/detection/anchor_box_ops.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// Layer and image sizes of every integer type.
using size_input_types = core::integer_element_codes;

}  // namespace

explicit_anchor_box_op::explicit_anchor_box_op(const graph::output_port& layer_size,
                                               const graph::output_port& image_size,
                                               explicit_anchor_box_attributes attributes)
    : op_base({layer_size, image_size}), attributes_(std::move(attributes)) {
  // Must follow the move into attributes_, because validation counts the box widths and heights
  // stored there.
  run_validation();
}

void explicit_anchor_box_op::validate_node() {
  const std::vector<core::partial_shape> shapes = anchor_box_input_shapes(*this);
  // Width i belongs with height i. Only the number of widths is used as the box count, below and
  // in evaluate_on_host, so unequal lists have to be refused here.
  INFERIUM_NODE_CHECK(*this, attributes_.box_widths.size() == attributes_.box_heights.size(),
                      "explicit anchor boxes need as many heights as widths, got ",
                      attributes_.box_heights.size(), " heights and ", attributes_.box_widths.size(),
                      " widths");
  const std::vector<core::partial_shape> out = anchor_box_shape_infer(
      *this, shapes, empty_tensor_accessor(), static_cast<std::int64_t>(attributes_.box_widths.size()));
  // The output is f32 whatever integer type the sizes have.
  set_output_type(0, core::element_type_f32, out[0]);
  set_input_flag_a(0, true);
}

bool explicit_anchor_box_op::visit_attributes(core::attribute_visitor& visitor) {
  // A reference, not a copy, so that anything a visitor writes lands in the node. Some keys differ
  // from the field names: step_x is visited as step_w, and box_widths as width.
  explicit_anchor_box_attributes& a = attributes_;
  visit_float_attribute(visitor, anchor_box_step_key, a.step);
  visit_float_attribute(visitor, "step_w", a.step_x);
  visit_float_attribute(visitor, "step_h", a.step_y);
  visit_float_list_attribute(visitor, "width", a.box_widths);
  visit_float_list_attribute(visitor, "height", a.box_heights);
  visit_bool_attribute(visitor, anchor_box_clip_key, a.clip);
  visit_float_attribute(visitor, anchor_box_offset_key, a.offset);
  visit_float_list_attribute(visitor, anchor_box_variances_key, a.variances);
  return true;
}

graph::node_ptr explicit_anchor_box_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_explicit_anchor_box_op(inputs.at(0), inputs.at(1), attributes_);
}

bool explicit_anchor_box_op::has_evaluate() const {
  // A default-constructed node has no inputs, so there is no element type to ask for yet.
  if (input_count() == 0) return false;
  // The body is empty because only the returned bool matters: it tells whether the layer size has
  // one of the integer types evaluation can handle.
  return core::dispatch_element_type<size_input_types>(input_element_type(0), []<core::element_code>() {});
}

// Returns false, with the outputs untouched, when the layer size is not of an integer type.
bool explicit_anchor_box_op::evaluate_on_host(graph::tensor_list& outputs,
                                              const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "explicit anchor boxes have one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 2, "explicit anchor boxes take two inputs, not ", inputs.size());
  // The layer size alone decides the type, and the image size is read below as the same one.
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  return core::dispatch_element_type<size_input_types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    // An output made before its length was known (the layer size is not a constant) holds no
    // elements yet: it takes its shape [2, 4 H W boxes] from the layer size here.
    if (core::tensor_handle_element_count(outputs[0]) == 0) {
      const T* layer = core::tensor_handle_data_as<const T>(inputs[0], type);
      // This has to come before the first two elements are read.
      INFERIUM_CHECK(core::tensor_handle_element_count(inputs[0]) >= 2,
                     "explicit anchor boxes need two layer sizes, got ",
                     core::tensor_handle_element_count(inputs[0]));
      // An unsigned value above the signed range turns negative in this cast and is then refused
      // by the lower bound below.
      const auto height = static_cast<std::int64_t>(layer[0]);
      const auto width = static_cast<std::int64_t>(layer[1]);
      const auto boxes = static_cast<std::int64_t>(attributes_.box_widths.size());
      // At these limits the row length is 4 * 2^20 * 2^20 * 2^16 = 2^58, so the product below
      // cannot overflow 64 bits.
      constexpr std::int64_t most_positions = std::int64_t{1} << 20, most_boxes = std::int64_t{1} << 16;
      INFERIUM_CHECK(height >= 0 && width >= 0 && height <= most_positions && width <= most_positions &&
                         boxes <= most_boxes,
                     "explicit anchor boxes need a layer size that is not negative and not too large, got ",
                     height, "x", width, " with ", boxes, " boxes");
      // Each box takes 4 values at each grid position. A 2x3 layer with 2 boxes gives 4 * 2 * 3 *
      // 2 = 48 and an output of [2,48]; a zero height or width gives an empty row.
      const std::int64_t row = 4 * height * width * boxes;
      core::tensor_handle_set_shape(outputs[0], {2, static_cast<std::uint64_t>(row)});
    }
    // Read only after the shape may have been set above, so the kernel gets the final dimensions
    // and element count.
    const core::static_shape& shape = core::tensor_handle_shape(outputs[0]);
    const std::vector<std::int64_t> dims(shape.begin(), shape.end());
    const explicit_anchor_box_attributes record = attributes_;
    explicit_anchor_box_kernel<T>(
        core::tensor_handle_data_as<const T>(inputs[0], type), core::tensor_handle_element_count(inputs[0]),
        core::tensor_handle_data_as<const T>(inputs[1], type), core::tensor_handle_element_count(inputs[1]),
        core::tensor_handle_data_as<float>(outputs[0], core::element_type_f32),
        core::tensor_handle_element_count(outputs[0]), dims, record);
  });
}

std::shared_ptr<explicit_anchor_box_op> make_explicit_anchor_box_op(
    const graph::output_port& layer_size, const graph::output_port& image_size,
    explicit_anchor_box_attributes attributes) {
  // The attributes arrive by value and are moved on, so a caller that passes a temporary pays for
  // no copy of the lists.
  return std::make_shared<explicit_anchor_box_op>(layer_size, image_size, std::move(attributes));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(explicit_anchor_box_op, inferium::ops::explicit_anchor_box_op)
