// The discrete Fourier transforms over chosen axes: the forward and inverse transforms of
// complex-pair data (the last dimension holds real and imaginary parts), the forward transform of
// real data to its half spectrum, and the inverse transform of a half spectrum to real values.
// Along each transformed axis the data is first cut or padded with zeros to the signal size (the
// input's length when none is given or it is -1); the inverse transforms divide by the number of
// points. Values are transformed in double precision, one line of an axis at a time.

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/compute/kernels/seq/spectral_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/spectral/complex_pair_axis_transform_op.hpp"
#include "inferium/ops/spectral/fourier_variant_op.hpp"
#include "inferium/ops/spectral/inverse_real_dft_op.hpp"
#include "inferium/ops/spectral/real_spectral_transform_op.hpp"
#include "inferium/ops/spectral/windowed_frame_spectrum_op.hpp"

namespace inferium::compute::seq {
namespace {

enum class transform_kind { forward, inverse, real_forward, real_inverse };

// The axes (normalised against `rank`) and the length each takes (the signal size, or the data's
// length for -1 or when there is no size input; for the real inverse transform's last axis
// 2 * (n - 1)).
struct axis_plan {
  std::vector<std::int64_t> axes;
  std::vector<std::int64_t> lengths;
};

axis_plan plan_axes(const tensor_list& inputs, const std::vector<std::int64_t>& dims, transform_kind kind) {
  axis_plan plan;
  const std::int64_t rank = static_cast<std::int64_t>(dims.size());
  plan.axes = read_indices(inputs[1]);
  std::vector<std::int64_t> sizes;
  if (inputs.size() > 2) sizes = read_indices(inputs[2]);
  INFERIUM_CHECK(sizes.empty() || sizes.size() == plan.axes.size(), "a transform of ", plan.axes.size(),
                 " axes was given ", sizes.size(), " signal sizes");
  for (std::size_t i = 0; i < plan.axes.size(); ++i) {
    std::int64_t& a = plan.axes[i];
    if (a < 0) a += rank;
    INFERIUM_CHECK(a >= 0 && a < rank, "transform axis ", plan.axes[i], " outside rank ", rank);
    for (std::size_t k = 0; k < i; ++k)
      INFERIUM_CHECK(plan.axes[k] != a, "transform axis ", a, " given twice");
    std::int64_t length = dims[a];
    if (kind == transform_kind::real_inverse && i + 1 == plan.axes.size()) length = 2 * (dims[a] - 1);
    if (!sizes.empty() && sizes[i] != -1) length = sizes[i];
    INFERIUM_CHECK(length > 0, "a transform length of ", length, " along axis ", a);
    plan.lengths.push_back(length);
  }
  return plan;
}

class dft_kernel final : public kernel {
 public:
  explicit dft_kernel(transform_kind kind) : kind_(kind) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const std::vector<float> data = read_floats(inputs[0]);
    const bool pair_input = kind_ != transform_kind::real_forward;
    std::vector<std::int64_t> dims(shape.begin(), shape.end());
    if (pair_input) {
      INFERIUM_CHECK(!dims.empty() && dims.back() == 2,
                     "a complex-pair transform needs a last dimension of 2");
      dims.pop_back();
    }
    const axis_plan plan = plan_axes(inputs, dims, kind_);
    complex_array values = pair_input ? complex_array::from_pairs(dims, data.data())
                                      : complex_array::from_reals(dims, data.data());
    const bool inverse = kind_ == transform_kind::inverse || kind_ == transform_kind::real_inverse;
    const std::size_t last = plan.axes.size() - 1;
    for (std::size_t i = 0; i < plan.axes.size(); ++i) {
      const std::int64_t axis = plan.axes[i];
      const std::int64_t length = plan.lengths[i];
      if (kind_ == transform_kind::real_inverse && i == last) continue;
      values = values.resized(axis, length);
      values.transform(axis, inverse);
    }
    std::vector<float> out;
    std::vector<std::int64_t> out_dims = values.dims;
    if (kind_ == transform_kind::real_inverse) {
      const std::int64_t axis = plan.axes[last];
      const std::int64_t length = plan.lengths[last];
      values = values.resized(axis, length / 2 + 1);
      out = values.half_spectrum_to_reals(axis, length);
      out_dims[axis] = length;
    } else {
      if (kind_ == transform_kind::real_forward) {
        const std::int64_t axis = plan.axes[last];
        values = values.resized(axis, values.dims[axis] / 2 + 1);
      }
      out = values.to_pairs();
      out_dims = values.dims;
      out_dims.push_back(2);
    }
    core::static_shape out_shape;
    for (std::int64_t d : out_dims) out_shape.push_back(static_cast<std::uint64_t>(d));
    write_floats(output_shaped(outputs, 0, out_shape), out);
  }

 private:
  transform_kind kind_;
};

bool transform_types_taken(const graph::node_base& node) {
  if (!is_float_type(node.input_element_type(0)) || !is_index_type(node.input_element_type(1))) return false;
  return node.input_count() < 3 || is_index_type(node.input_element_type(2));
}

template <typename Op, transform_kind Kind>
kernel_ptr make_dft(const graph::node_base& node) {
  if (dynamic_cast<const Op*>(&node) == nullptr || !transform_types_taken(node)) return nullptr;
  return std::make_unique<dft_kernel>(Kind);
}

// The short-time spectrum: inputs signal [batch,] samples, window [w <= frame size], frame size
// and frame step (scalars). Frame f takes samples f * step to f * step + frame size - 1, each
// multiplied by the window centred in the frame (zeros on both sides when it is shorter: the
// left side takes the smaller half), and gives the frame's half spectrum.
class frame_spectrum_kernel final : public kernel {
 public:
  explicit frame_spectrum_kernel(bool transpose_frames) : transpose_frames_(transpose_frames) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(shape.size() == 1 || shape.size() == 2,
                   "a short-time spectrum takes a signal of rank 1 or 2");
    const std::int64_t batch = shape.size() == 2 ? static_cast<std::int64_t>(shape[0]) : 1;
    const std::int64_t samples = static_cast<std::int64_t>(shape.back());
    const std::vector<float> signal = read_floats(inputs[0]);
    const std::vector<float> window = read_floats(inputs[1]);
    const std::vector<std::int64_t> size_value = read_indices(inputs[2]);
    const std::vector<std::int64_t> step_value = read_indices(inputs[3]);
    INFERIUM_CHECK(size_value.size() == 1 && step_value.size() == 1, "frame size and step are single values");
    const std::int64_t frame_size = size_value[0], step = step_value[0];
    const std::int64_t window_size = static_cast<std::int64_t>(window.size());
    INFERIUM_CHECK(frame_size > 0 && frame_size <= samples, "a frame size of ", frame_size, " for ", samples,
                   " samples");
    INFERIUM_CHECK(step > 0, "a frame step of ", step);
    INFERIUM_CHECK(window_size >= 1 && window_size <= frame_size, "a window of ", window_size,
                   " samples for frames of ", frame_size);
    std::vector<double> frame_window(frame_size, 0.0);
    const std::int64_t left = (frame_size - window_size) / 2;
    for (std::int64_t k = 0; k < window_size; ++k) frame_window[left + k] = window[k];
    const std::int64_t frames = (samples - frame_size) / step + 1;
    const std::int64_t bins = frame_size / 2 + 1;
    std::vector<float> out(batch * frames * bins * 2);
    std::vector<complex_value> line(frame_size), scratch;
    for (std::int64_t n = 0; n < batch; ++n) {
      for (std::int64_t f = 0; f < frames; ++f) {
        const float* x = signal.data() + n * samples + f * step;
        for (std::int64_t k = 0; k < frame_size; ++k) line[k] = complex_value(x[k] * frame_window[k], 0.0);
        line.resize(frame_size);
        transform_line(line, false, scratch);
        for (std::int64_t b = 0; b < bins; ++b) {
          const std::int64_t at = n * frames * bins + (transpose_frames_ ? b * frames + f : f * bins + b);
          out[2 * at] = static_cast<float>(line[b].real());
          out[2 * at + 1] = static_cast<float>(line[b].imag());
        }
      }
    }
    core::static_shape out_shape;
    if (shape.size() == 2) out_shape.push_back(static_cast<std::uint64_t>(batch));
    out_shape.push_back(static_cast<std::uint64_t>(transpose_frames_ ? bins : frames));
    out_shape.push_back(static_cast<std::uint64_t>(transpose_frames_ ? frames : bins));
    out_shape.push_back(2);
    write_floats(output_shaped(outputs, 0, out_shape), out);
  }

 private:
  bool transpose_frames_;
};

kernel_ptr make_frame_spectrum(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::windowed_frame_spectrum_op*>(&node);
  if (op == nullptr || !is_float_type(node.input_element_type(0)) ||
      !is_float_type(node.input_element_type(1)) || !is_index_type(node.input_element_type(2)) ||
      !is_index_type(node.input_element_type(3)))
    return nullptr;
  return std::make_unique<frame_spectrum_kernel>(op->transpose_frames());
}

}  // namespace

void add_spectral_kernels(kernel_table& table) {
  table.add("frame_spectrum", "opset15", make_frame_spectrum);
  table.add("dft", "opset7", (make_dft<ops::complex_pair_axis_transform_op, transform_kind::forward>));
  table.add("idft", "opset7", (make_dft<ops::fourier_variant_op, transform_kind::inverse>));
  table.add("rdft", "opset9", (make_dft<ops::real_spectral_transform_op, transform_kind::real_forward>));
  table.add("irdft", "opset9", (make_dft<ops::inverse_real_dft_op, transform_kind::real_inverse>));
}

}  // namespace inferium::compute::seq
