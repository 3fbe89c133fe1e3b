// Kernels of average pooling (both versions) and of the two adaptive poolings. Every form works
// on [N, C, spatial...] with one to three spatial axes, seen as [N * C, D, H, W] with missing
// leading spatial axes of length 1, the planes over the run's threads.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/conv_support.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/pooling/adaptive_pool_ops.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/pooling/average_pool_shape_inference.hpp"

namespace inferium::compute::conv {
namespace {

using axes3 = std::array<std::int64_t, 3>;

// The spatial lengths of [N, C, spatial...] right-aligned into three axes.
axes3 spatial3(const core::static_shape& shape) {
  // The unused leading axes keep length 1, so the loops over them run once and a 1-D or 2-D image
  // goes through the same code as a 3-D one: [N, C, 7, 9] gives {1, 7, 9}. The shape must have at
  // least its N and C axes, or the unsigned subtraction below wraps; the callers check the rank
  // first.
  axes3 out{1, 1, 1};
  const std::size_t n = shape.size() - 2;
  for (std::size_t i = 0; i < n; ++i) out[3 - n + i] = static_cast<std::int64_t>(shape[2 + i]);
  return out;
}

// Right-aligns a per-axis attribute the way spatial3 aligns the lengths, so that entry i of each
// array speaks of the same axis. `fill` has to be neutral for an axis the image lacks: 1 for
// windows and strides, 0 for paddings. A 2-D window {3, 2} with fill 1 becomes {1, 3, 2}.
axes3 list3(const std::vector<std::uint64_t>& list, std::int64_t fill) {
  axes3 out{fill, fill, fill};
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n && i < 3; ++i) out[3 - n + i] = static_cast<std::int64_t>(list[i]);
  return out;
}

// body(p) for each plane p of `planes`, of `plane` input values each, over the run's threads (16 Ki
// values a part at least): the planes are computed alike on any count of threads.
template <typename Body>
void over_planes(std::uint64_t planes, std::uint64_t plane, const Body& body) {
  // The inner max keeps an empty plane from dividing by zero, and the outer one keeps a part at
  // one plane or more. A 7 x 7 plane (49 values) gives 334 planes a part, while a 224 x 224 plane
  // (50176 values) gives 0, raised to 1.
  const auto least =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, 16384 / std::max<std::uint64_t>(1, plane)));
  // `body` is shared by the threads and runs concurrently for different p, so it may write only to
  // what belongs to its own plane. The pooling loops keep to this by writing just the plane_out
  // values that start at p * plane_out.
  parallel_parts(static_cast<std::int64_t>(planes), least, [&](std::int64_t begin, std::int64_t end) {
    for (auto p = static_cast<std::uint64_t>(begin); p < static_cast<std::uint64_t>(end); ++p) body(p);
  });
}

// ---- average pooling

template <typename T>
void average_pool(const T* in, T* out, std::uint64_t planes, const axes3& x, const axes3& y, const axes3& k,
                  const axes3& s, const axes3& pb, const axes3& pe, bool exclude_pad) {
  const std::int64_t plane_in = x[0] * x[1] * x[2];
  const std::int64_t plane_out = y[0] * y[1] * y[2];
  over_planes(planes, static_cast<std::uint64_t>(plane_in), [&](std::uint64_t p) {
    const T* src = in + p * plane_in;
    T* dst = out + p * plane_out;
    for (std::int64_t od = 0; od < y[0]; ++od) {
      // The window's start in data coordinates, negative while it still lies in the begin padding.
      // With length 5, window 3, stride 2 and paddings of 1, output 0 starts at -1: the data range
      // is [0, 2), so 2 positions count without padding, and the padded extent is min(2, 6) + 1 =
      // 3.
      const std::int64_t d0 = od * s[0] - pb[0];
      const std::int64_t d_lo = std::max<std::int64_t>(d0, 0), d_hi = std::min(d0 + k[0], x[0]);
      // Measured from the unclamped start, so begin padding is included, and cut at the end of the
      // end padding. With length 6, window 3, stride 2 and no padding, a ceil-rounded third output
      // starts at 4 and gets min(7, 6) - 4 = 2, not 3.
      const std::int64_t d_pad = std::min(d0 + k[0], x[0] + pe[0]) - d0;
      for (std::int64_t oh = 0; oh < y[1]; ++oh) {
        const std::int64_t h0 = oh * s[1] - pb[1];
        const std::int64_t h_lo = std::max<std::int64_t>(h0, 0), h_hi = std::min(h0 + k[1], x[1]);
        const std::int64_t h_pad = std::min(h0 + k[1], x[1] + pe[1]) - h0;
        for (std::int64_t ow = 0; ow < y[2]; ++ow) {
          const std::int64_t w0 = ow * s[2] - pb[2];
          const std::int64_t w_lo = std::max<std::int64_t>(w0, 0), w_hi = std::min(w0 + k[2], x[2]);
          const std::int64_t w_pad = std::min(w0 + k[2], x[2] + pe[2]) - w0;
          // Summed in double for both element types and narrowed to T once, after the division, so
          // a half-float sum neither overflows nor rounds at each step.
          double sum = 0;
          for (std::int64_t d = d_lo; d < d_hi; ++d)
            for (std::int64_t h = h_lo; h < h_hi; ++h) {
              // Only data positions are visited. Padding adds nothing to the sum and acts through
              // the divisor alone.
              const T* row = src + (d * x[1] + h) * x[2];
              for (std::int64_t w = w_lo; w < w_hi; ++w) sum += to_double(row[w]);
            }
          // Excluded padding counts the window's positions inside the data; included padding
          // counts those inside the data and its paddings (a ceil-rounded last window that
          // runs past the end padding is cut there).
          const std::int64_t count = exclude_pad ? std::max<std::int64_t>(d_hi - d_lo, 0) *
                                                       std::max<std::int64_t>(h_hi - h_lo, 0) *
                                                       std::max<std::int64_t>(w_hi - w_lo, 0)
                                                 : d_pad * h_pad * w_pad;
          // A window that touches no data has a count of 0 when padding is excluded, and yields 0
          // rather than 0 / 0. The clamps in the count matter here: two axes with negative
          // extents, say -1 and -1, would otherwise multiply to a positive count.
          dst[(od * y[1] + oh) * y[2] + ow] =
              from_double<T>(count > 0 ? sum / static_cast<double>(count) : 0.0);
        }
      }
    }
  });
}

// Average pooling for both operation versions, which differ here only in the flag handed to the
// shape rules. Window, strides, paddings and the exclude-padding flag are read from the operation
// on each run, and nothing is kept between runs, so the input shape may change from one run to the
// next.
class average_pool_kernel final : public kernel {
 public:
  average_pool_kernel(const ops::windowed_op_base_a& op, bool accepts_ceil_trunc, core::element_type type)
      : op_(op), accepts_ceil_trunc_(accepts_ceil_trunc), type_(type) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& in_shape = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(in_shape.size() >= 3 && in_shape.size() <= 5, "average pooling takes 1 to 3 spatial axes");
    // The paddings of the automatic modes and the output lengths follow the operation's own shape
    // rules over the run-time input shape.
    ops::size_list begin = op_.windowed_op_begin_pads();
    // Both lists are local variables because the shape call below takes them along with the
    // operation. The pooling must use them as they stand after that call, so list3 reads them
    // further down and not the operation's attributes again.
    ops::size_list end = op_.windowed_op_end_pads();
    const core::partial_shape out_partial = ops::average_pool_output_shapes(
        op_, {core::partial_shape_from_static_shape(in_shape)}, begin, end, accepts_ceil_trunc_)[0];
    const core::static_shape out_shape = core::partial_shape_to_lengths(out_partial);
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    const axes3 x = spatial3(in_shape), y = spatial3(out_shape);
    const axes3 k = list3(op_.window_sizes(), 1), s = list3(op_.windowed_op_strides(), 1);
    const axes3 pb = list3(begin, 0), pe = list3(end, 0);
    const std::uint64_t planes = in_shape[0] * in_shape[1];
    // Whatever is not f32 is read as half_bits, so the factory's type check must let through no
    // element type of another layout.
    if (type_ == core::element_type_f32) {
      average_pool(data_of<float>(inputs[0]), mutable_data_of<float>(out), planes, x, y, k, s, pb, pe,
                   op_.windowed_op_flag());
    } else {
      average_pool(data_of<half_bits>(inputs[0]), mutable_data_of<half_bits>(out), planes, x, y, k, s, pb, pe,
                   op_.windowed_op_flag());
    }
  }

 private:
  // A reference to the node the factory was given, not a copy: the node has to outlive the kernel.
  const ops::windowed_op_base_a& op_;
  bool accepts_ceil_trunc_;
  core::element_type type_;
};

// Op selects the operation version. A node of another class or an element type outside the float
// kernels gives nullptr, meaning no kernel from here, instead of an error. Only
// average_pool_op_v14 sets accepts_ceil_trunc.
template <typename Op>
kernel_ptr make_average_pool_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const Op*>(&node);
  if (op == nullptr) return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (!is_float_kernel_type(type)) return nullptr;
  return std::make_unique<average_pool_kernel>(*op, std::is_same_v<Op, ops::average_pool_op_v14>, type);
}

// ---- adaptive pooling

// The window of output position i of n over an axis of length len: [floor(i * len / n),
// ceil((i + 1) * len / n)).
inline std::int64_t adaptive_begin(std::int64_t i, std::int64_t len, std::int64_t n) { return (i * len) / n; }
// Adding n - 1 before the integer division rounds up, which holds for the non-negative values used
// here. With len 7 and n 3 the windows are [0, 3), [2, 5) and [4, 7): they may overlap, but
// together they cover the axis. With n above len, such as 2 and 4, they are [0, 1), [0, 1), [1,
// 2), [1, 2), so no window is empty as long as len is positive.
inline std::int64_t adaptive_end(std::int64_t i, std::int64_t len, std::int64_t n) {
  return ((i + 1) * len + n - 1) / n;
}

// Output spatial lengths from the sizes input (i32 or i64), checked against the data's rank.
core::static_shape adaptive_output_shape(const core::tensor_handle& data, const core::tensor_handle& sizes) {
  const core::static_shape& in_shape = core::tensor_handle_shape(data);
  INFERIUM_CHECK(in_shape.size() >= 3 && in_shape.size() <= 5, "adaptive pooling takes 1 to 3 spatial axes");
  const std::uint64_t n = core::tensor_handle_element_count(sizes);
  // Checked before any value is read, so the loop below stays within the sizes tensor and yields
  // exactly one length per spatial axis.
  INFERIUM_CHECK(n == in_shape.size() - 2, "adaptive pooling needs one output length per spatial axis, not ",
                 n);
  core::static_shape out = {in_shape[0], in_shape[1]};
  // Anything but i64 is read as i32; the factories admit only these two types through
  // sizes_type_taken.
  const bool wide = core::tensor_handle_element_type(sizes) == core::element_type_i64;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int64_t v = wide ? data_of<std::int64_t>(sizes)[i] : data_of<std::int32_t>(sizes)[i];
    // A zero would later be the divisor in adaptive_begin and adaptive_end, and a negative length
    // would turn into a huge unsigned one in the cast below.
    INFERIUM_CHECK(v > 0, "an adaptive pooling output length must be positive, not ", v);
    out.push_back(static_cast<std::uint64_t>(v));
  }
  return out;
}

// Like average_pool, but each window comes from the input and output lengths alone. There are no
// strides or paddings, and windows never leave the data, so no clamping is needed.
template <typename T>
void adaptive_average(const T* in, T* out, std::uint64_t planes, const axes3& x, const axes3& y) {
  const std::int64_t plane_in = x[0] * x[1] * x[2];
  const std::int64_t plane_out = y[0] * y[1] * y[2];
  over_planes(planes, static_cast<std::uint64_t>(plane_in), [&](std::uint64_t p) {
    const T* src = in + p * plane_in;
    T* dst = out + p * plane_out;
    for (std::int64_t od = 0; od < y[0]; ++od) {
      const std::int64_t d_lo = adaptive_begin(od, x[0], y[0]), d_hi = adaptive_end(od, x[0], y[0]);
      for (std::int64_t oh = 0; oh < y[1]; ++oh) {
        const std::int64_t h_lo = adaptive_begin(oh, x[1], y[1]), h_hi = adaptive_end(oh, x[1], y[1]);
        for (std::int64_t ow = 0; ow < y[2]; ++ow) {
          const std::int64_t w_lo = adaptive_begin(ow, x[2], y[2]), w_hi = adaptive_end(ow, x[2], y[2]);
          double sum = 0;
          for (std::int64_t d = d_lo; d < d_hi; ++d)
            for (std::int64_t h = h_lo; h < h_hi; ++h) {
              const T* row = src + (d * x[1] + h) * x[2];
              for (std::int64_t w = w_lo; w < w_hi; ++w) sum += to_double(row[w]);
            }
          // The divisor varies from one output to the next, since window lengths differ when the
          // output length does not divide the input's: length 5 to 3 gives windows of 2, 3 and 2.
          const double count = static_cast<double>((d_hi - d_lo) * (h_hi - h_lo) * (w_hi - w_lo));
          dst[(od * y[1] + oh) * y[2] + ow] = from_double<T>(sum / count);
        }
      }
    }
  });
}

// Values compared as they are for the integer types, through float for the half float.
template <typename T>
inline auto compare_value(T v) {
  return v;
}
inline float compare_value(half_bits v) { return to_float(v); }

// The maximum of each window and the index of its first occurrence, flat over the plane's
// spatial positions.
template <typename T, typename I>
void adaptive_maximum(const T* in, T* out, I* indices, std::uint64_t planes, const axes3& x, const axes3& y) {
  const std::int64_t plane_in = x[0] * x[1] * x[2];
  const std::int64_t plane_out = y[0] * y[1] * y[2];
  over_planes(planes, static_cast<std::uint64_t>(plane_in), [&](std::uint64_t p) {
    const T* src = in + p * plane_in;
    T* dst = out + p * plane_out;
    I* idx = indices + p * plane_out;
    for (std::int64_t od = 0; od < y[0]; ++od) {
      const std::int64_t d_lo = adaptive_begin(od, x[0], y[0]), d_hi = adaptive_end(od, x[0], y[0]);
      for (std::int64_t oh = 0; oh < y[1]; ++oh) {
        const std::int64_t h_lo = adaptive_begin(oh, x[1], y[1]), h_hi = adaptive_end(oh, x[1], y[1]);
        for (std::int64_t ow = 0; ow < y[2]; ++ow) {
          const std::int64_t w_lo = adaptive_begin(ow, x[2], y[2]), w_hi = adaptive_end(ow, x[2], y[2]);
          // The search starts at the window's first position instead of a lowest value, so the
          // index is right even when every value is the type's minimum.
          std::int64_t best = (d_lo * x[1] + h_lo) * x[2] + w_lo;
          for (std::int64_t d = d_lo; d < d_hi; ++d)
            for (std::int64_t h = h_lo; h < h_hi; ++h)
              for (std::int64_t w = w_lo; w < w_hi; ++w) {
                const std::int64_t at = (d * x[1] + h) * x[2] + w;
                // Strictly greater, so the earliest of equal values keeps its place in depth,
                // height, width order. For floats, a NaN in the first position stays the best, as
                // no comparison with it is true, and a NaN further on is never taken.
                if (compare_value(src[at]) > compare_value(src[best])) best = at;
              }
          const std::int64_t o = (od * y[1] + oh) * y[2] + ow;
          dst[o] = src[best];
          // The index restarts at 0 in each plane and leaves out batch and channel: in a 4 x 5
          // plane, row 2 and column 3 give 13.
          idx[o] = static_cast<I>(best);
        }
      }
    }
  });
}

bool sizes_type_taken(core::element_type t) {
  return t == core::element_type_i32 || t == core::element_type_i64;
}

// Holds only the element type, with no reference to the node, since the output lengths arrive as
// the second input and are read again on each run.
class adaptive_average_kernel final : public kernel {
 public:
  explicit adaptive_average_kernel(core::element_type type) : type_(type) {}
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape out_shape = adaptive_output_shape(inputs[0], inputs[1]);
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    const core::static_shape& in_shape = core::tensor_handle_shape(inputs[0]);
    const axes3 x = spatial3(in_shape), y = spatial3(out_shape);
    const std::uint64_t planes = in_shape[0] * in_shape[1];
    if (type_ == core::element_type_f32)
      adaptive_average(data_of<float>(inputs[0]), mutable_data_of<float>(out), planes, x, y);
    else
      adaptive_average(data_of<half_bits>(inputs[0]), mutable_data_of<half_bits>(out), planes, x, y);
  }

 private:
  core::element_type type_;
};

kernel_ptr make_adaptive_average_kernel(const graph::node_base& node) {
  const core::element_type type = node.input_element_type(0);
  if (!is_float_kernel_type(type) || !sizes_type_taken(node.input_element_type(1))) return nullptr;
  return std::make_unique<adaptive_average_kernel>(type);
}

// T is the data type and is fixed when the kernel is made, while the index width is chosen on each
// run by a flag. Values go to output 0 and indices to output 1, both of the same shape.
template <typename T>
class adaptive_maximum_kernel final : public kernel {
 public:
  explicit adaptive_maximum_kernel(bool wide_indices) : wide_indices_(wide_indices) {}
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape out_shape = adaptive_output_shape(inputs[0], inputs[1]);
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    core::tensor_handle& indices = output_shaped(outputs, 1, out_shape);
    const core::static_shape& in_shape = core::tensor_handle_shape(inputs[0]);
    const axes3 x = spatial3(in_shape), y = spatial3(out_shape);
    const std::uint64_t planes = in_shape[0] * in_shape[1];
    if (wide_indices_)
      adaptive_maximum(data_of<T>(inputs[0]), mutable_data_of<T>(out), mutable_data_of<std::int64_t>(indices),
                       planes, x, y);
    else
      adaptive_maximum(data_of<T>(inputs[0]), mutable_data_of<T>(out), mutable_data_of<std::int32_t>(indices),
                       planes, x, y);
  }

 private:
  bool wide_indices_;
};

// Data and index types are settled here, so run never meets an unsupported pair. Unlike the
// averages, maxima also take integer data, which adaptive_maximum compares without a detour
// through float that would merge large neighbouring values.
kernel_ptr make_adaptive_maximum_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::adaptive_pool_with_indices_op*>(&node);
  if (op == nullptr || !sizes_type_taken(node.input_element_type(1))) return nullptr;
  const core::element_type index_type = op->index_type();
  if (index_type != core::element_type_i32 && index_type != core::element_type_i64) return nullptr;
  const bool wide = index_type == core::element_type_i64;
  const core::element_type type = node.input_element_type(0);
  if (type == core::element_type_f32) return std::make_unique<adaptive_maximum_kernel<float>>(wide);
  if (type == core::element_type_f16) return std::make_unique<adaptive_maximum_kernel<half_bits>>(wide);
  if (type == core::element_type_i32) return std::make_unique<adaptive_maximum_kernel<std::int32_t>>(wide);
  if (type == core::element_type_i64) return std::make_unique<adaptive_maximum_kernel<std::int64_t>>(wide);
  if (type == core::element_type_u8) return std::make_unique<adaptive_maximum_kernel<std::uint8_t>>(wide);
  return nullptr;
}

}  // namespace

// This factory and the next stand outside the unnamed namespace, so other source files can link to
// them; add_adaptive_pool_kernels registers only the two adaptive poolings.
kernel_ptr make_average_pool_v1_kernel(const graph::node_base& node) {
  return make_average_pool_kernel<ops::average_pool_op_v1>(node);
}

kernel_ptr make_average_pool_v14_kernel(const graph::node_base& node) {
  return make_average_pool_kernel<ops::average_pool_op_v14>(node);
}

}  // namespace inferium::compute::conv

namespace inferium::compute::pool {

void add_adaptive_pool_kernels(kernel_table& table) {
  table.add("adaptive_avg_pool", "opset8", conv::make_adaptive_average_kernel);
  table.add("adaptive_max_pool", "opset8", conv::make_adaptive_maximum_kernel);
}

}  // namespace inferium::compute::pool
