// Kernels of the resize versions: the first version (a target shape for a set of axes, with a mode
// text and a corner flag), the version whose one input holds either the output sizes or the
// scales, and the version with both inputs (and an axes input), for the cases the linear kernel of
// linear_resize_kernel.cpp leaves. Floating-point and 8-bit data run the threaded resize
// (threaded_resize.hpp) where it takes the mode, the separable filter modes the reference resize
// kernels of the operations floor, the way the host evaluations do.

#include <cmath>

#include "inferium/compute/kernels/norm/norm_support.hpp"
#include "inferium/compute/kernels/resize/threaded_resize.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "inferium/ops/reference/resize_kernels.hpp"
#include "inferium/ops/resize/resize_op_1.hpp"
#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "inferium/ops/resize/resize_shape_inference.hpp"

namespace inferium::compute::norm {
namespace {

bool is_resize_kernel_type(const core::element_type& t) {
  return is_float_kernel_type(t) || t == core::element_type_u8 || t == core::element_type_i8;
}

// Pads the data (when any padding is not zero) and resizes it into the output with one scale per
// listed axis.
void run_resize(const core::tensor_handle& data, const std::vector<std::int64_t>& begin,
                const std::vector<std::uint64_t>& padded_lengths, const std::vector<float>& scales,
                const std::vector<std::int64_t>& axes, core::tensor_handle& output,
                const ops::resize_attributes& attributes) {
  const core::static_shape& lengths = core::tensor_handle_shape(data);
  const core::static_shape& out_lengths = core::tensor_handle_shape(output);
  const core::element_type& type = core::tensor_handle_element_type(data);
  const bool padded = padded_lengths != lengths;
  auto typed = [&](auto zero, const void* source, void* destination) {
    using T = decltype(zero);
    std::vector<T> padded_data;
    const T* from = static_cast<const T*>(source);
    if (padded) {
      padded_data.assign(ops::shape_element_count(padded_lengths), T{});
      ops::copy_into_padded(source, padded_data.data(), sizeof(T), lengths, padded_lengths, begin);
      from = padded_data.data();
    }
    if (!threaded_resize(from, padded_lengths, scales, axes, static_cast<T*>(destination), out_lengths,
                         attributes)) {
      ops::run_resize_reference<T>(from, padded_lengths, scales, axes, static_cast<T*>(destination),
                                   out_lengths, attributes);
    }
  };
  if (type == core::element_type_u8) {
    typed(std::uint8_t{}, core::tensor_handle_data(data), core::tensor_handle_data(output));
  } else if (type == core::element_type_i8) {
    typed(std::int8_t{}, core::tensor_handle_data(data), core::tensor_handle_data(output));
  } else {
    const float_input x(data);
    float_output y(output);
    const float* from = x.data();
    std::vector<float> padded_data;
    if (padded) {
      padded_data.assign(ops::shape_element_count(padded_lengths), 0.0f);
      ops::copy_into_padded(from, padded_data.data(), sizeof(float), lengths, padded_lengths, begin);
      from = padded_data.data();
    }
    if (!threaded_resize(from, padded_lengths, scales, axes, y.data(), out_lengths, attributes)) {
      ops::run_resize_reference<float>(from, padded_lengths, scales, axes, y.data(), out_lengths, attributes);
    }
    y.finish();
  }
}

// ---- the first version ----
// Modes: "nearest" (source index floor(x * in / out), or with aligned corners the index nearest
// to x * (in - 1) / (out - 1), halves rounding up), "linear" (two-tap interpolation per axis over
// half-pixel centres or aligned corners; with antialias the triangle window widened by the
// downscale) and "cubic" (four taps, coefficient -0.75). Other mode texts and non-zero paddings
// are refused.
class resize_v1_kernel final : public kernel {
 public:
  resize_v1_kernel(std::set<std::int64_t> axes, ops::resize_attributes attributes)
      : axes_(std::move(axes)), attributes_(std::move(attributes)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& lengths = core::tensor_handle_shape(inputs.at(0));
    const std::vector<std::int64_t> target = ops::tensor_int64_values(inputs.at(1));
    INFERIUM_CHECK(target.size() == axes_.size(), "The resize target shape has ", target.size(),
                   " entries for ", axes_.size(), " axes");
    core::static_shape out_lengths = lengths;
    std::vector<std::int64_t> axes;
    std::vector<float> scales;
    std::size_t j = 0;
    for (std::int64_t a : axes_) {
      INFERIUM_CHECK(a >= 0 && static_cast<std::size_t>(a) < lengths.size(), "The resize axis ", a,
                     " lies outside rank ", lengths.size());
      INFERIUM_CHECK(target[j] > 0 && lengths[a] > 0, "The resize needs positive lengths");
      out_lengths[a] = static_cast<std::uint64_t>(target[j]);
      axes.push_back(a);
      scales.push_back(static_cast<float>(target[j]) / static_cast<float>(lengths[a]));
      ++j;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_lengths);
    run_resize(inputs.at(0), std::vector<std::int64_t>(lengths.size(), 0), lengths, scales, axes, out,
               attributes_);
  }

 private:
  std::set<std::int64_t> axes_;
  ops::resize_attributes attributes_;
};

kernel_ptr make_resize_v1_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::resize_op_1*>(&node);
  if (op == nullptr || !is_resize_kernel_type(node.input_element_type(0))) return nullptr;
  const ops::resize_op_1_attributes a = op->attributes();
  for (std::int64_t p : a.padding_begin)
    if (p != 0) return nullptr;
  for (std::int64_t p : a.padding_end)
    if (p != 0) return nullptr;
  ops::resize_attributes attributes;
  attributes.shape_calculation = ops::resize_shape_calculation::sizes;
  attributes.antialias = a.antialias;
  if (a.mode_text == "nearest") {
    attributes.mode = ops::resize_mode::nearest;
    attributes.coordinate_transform = a.corner_aligned ? ops::resize_coordinate_transform::align_corners
                                                       : ops::resize_coordinate_transform::asymmetric;
    attributes.nearest_rounding = a.corner_aligned ? ops::resize_nearest_rounding::round_prefer_ceil
                                                   : ops::resize_nearest_rounding::floor;
  } else if (a.mode_text == "linear") {
    attributes.mode = ops::resize_mode::linear_window;
    attributes.coordinate_transform = a.corner_aligned ? ops::resize_coordinate_transform::align_corners
                                                       : ops::resize_coordinate_transform::half_pixel;
  } else if (a.mode_text == "cubic") {
    attributes.mode = ops::resize_mode::cubic;
    attributes.coordinate_transform = a.corner_aligned ? ops::resize_coordinate_transform::align_corners
                                                       : ops::resize_coordinate_transform::half_pixel;
  } else {
    return nullptr;
  }
  return std::make_unique<resize_v1_kernel>(a.axes, attributes);
}

// ---- the versions with run-time sizes or scales ----
// The output shape and paddings come from the node's shape inference over the run-time tensors;
// the scales are their input itself, or the output sizes over the padded lengths. The
// sizes-or-scales version takes them in input 1 (and the axes in input 2); the sizes-and-scales
// version takes the sizes in input 1, the scales in input 2 and the axes in input 3.
template <typename Op>
struct run_time_resize_form;

template <>
struct run_time_resize_form<ops::resize_op_2> {
  static constexpr std::size_t scales_input = 1;
  static constexpr std::size_t axes_input = 2;
  static std::vector<core::partial_shape> infer(const ops::resize_op_2& node,
                                                const std::vector<core::partial_shape>& shapes,
                                                std::vector<std::int64_t>& begin,
                                                std::vector<std::int64_t>& end,
                                                const ops::vector_tensor_accessor& accessor) {
    return ops::resize_shape_infer_3(node, shapes, begin, end, accessor);
  }
};

template <>
struct run_time_resize_form<ops::resize_op_3> {
  static constexpr std::size_t scales_input = 2;
  static constexpr std::size_t axes_input = 3;
  static std::vector<core::partial_shape> infer(const ops::resize_op_3& node,
                                                const std::vector<core::partial_shape>& shapes,
                                                std::vector<std::int64_t>& begin,
                                                std::vector<std::int64_t>& end,
                                                const ops::vector_tensor_accessor& accessor) {
    return ops::resize_shape_infer_4(node, shapes, begin, end, accessor);
  }
};

template <typename Op>
class run_time_resize_kernel final : public kernel {
 public:
  using form = run_time_resize_form<Op>;
  explicit run_time_resize_kernel(const Op& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == form::axes_input || inputs.size() == form::axes_input + 1,
                   "The resize takes ", form::axes_input, " or ", form::axes_input + 1, " inputs, not ",
                   inputs.size());
    std::vector<core::partial_shape> shapes;
    for (const core::tensor_handle& t : inputs) {
      shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
    }
    const ops::resize_attributes& attributes = node_.attributes();
    std::vector<std::int64_t> begin = attributes.padding_begin, end = attributes.padding_end;
    const ops::vector_tensor_accessor accessor(inputs);
    const std::vector<core::partial_shape> out = form::infer(node_, shapes, begin, end, accessor);
    INFERIUM_CHECK(core::partial_shape_is_static(out.at(0)), "The resize output shape is not static");
    const core::partial_shape padded_shape = ops::padded_partial_shape(shapes[0], begin, end);
    INFERIUM_CHECK(core::partial_shape_is_static(padded_shape),
                   "The resize paddings leave a negative length");
    const std::vector<std::uint64_t> padded = core::partial_shape_to_lengths(padded_shape);
    const std::vector<std::int64_t> axes =
        ops::resize_axes(node_, form::axes_input, inputs.size() == form::axes_input + 1, padded.size(),
                         accessor)
            .values;
    std::vector<float> scales;
    if (attributes.shape_calculation == ops::resize_shape_calculation::scales) {
      scales = ops::tensor_float_values(inputs[form::scales_input]);
    } else {
      const std::vector<std::int64_t> sizes = ops::tensor_int64_values(inputs[1]);
      for (std::size_t j = 0; j < axes.size() && j < sizes.size(); ++j) {
        scales.push_back(static_cast<float>(sizes[j]) /
                         static_cast<float>(padded[static_cast<std::size_t>(axes[j])]));
      }
    }
    INFERIUM_CHECK(scales.size() >= axes.size(), "The resize needs one scale per axis, ", axes.size(),
                   " in all");
    scales.resize(axes.size());
    for (float s : scales)
      INFERIUM_CHECK(std::isfinite(s) && s > 0.0f, "The resize scale ", s, " is not positive");
    core::tensor_handle& output = output_shaped(outputs, 0, core::partial_shape_to_lengths(out[0]));
    run_resize(inputs[0], begin, padded, scales, axes, output, attributes);
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const Op& node_;
};

using resize_v4_kernel = run_time_resize_kernel<ops::resize_op_2>;
using resize_v11_kernel = run_time_resize_kernel<ops::resize_op_3>;

kernel_ptr make_resize_v4_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::resize_op_2*>(&node);
  if (op == nullptr || !is_resize_kernel_type(node.input_element_type(0))) return nullptr;
  return std::make_unique<resize_v4_kernel>(*op);
}

}  // namespace

kernel_ptr make_threaded_resize_v11_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::resize_op_3*>(&node);
  if (op == nullptr || !is_resize_kernel_type(node.input_element_type(0))) return nullptr;
  return std::make_unique<resize_v11_kernel>(*op);
}

}  // namespace inferium::compute::norm

void inferium::compute::resize::add_resize_kernels(inferium::compute::kernel_table& table) {
  table.add("resize", "opset1", inferium::compute::norm::make_resize_v1_kernel);
  table.add("resize", "opset4", inferium::compute::norm::make_resize_v4_kernel);
}
