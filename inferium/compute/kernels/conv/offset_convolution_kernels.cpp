// Kernels of the offset (deformable) 2-D convolution, both versions. Tap (i, j) of output position
// (oy, ox) samples the data at (oy * sy - pb_y + i * dy + offset_y, ox * sx - pb_x + j * dx + offset_x)
// by bilinear interpolation, neighbours outside the data counting as 0. A point is sampled when it
// lies inside the data; with the later version's padded interpolation flag also when it lies less
// than one position outside. The later version's mask, when given, scales every sample.

#include <cmath>
#include <cstdint>
#include <memory>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/conv_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/convolution/offset_convolution_ops.hpp"

namespace inferium::compute::conv {
namespace {

// Turns a graph node into a kernel that computes the whole convolution in plain nested loops, in
// double precision whatever the element type. The factory rejects nodes it can't serve and fixes
// the element type and the interpolation flag; run then checks the shapes, resolves strides,
// dilations and begin padding, and visits the output positions one by one. At each position it
// first fills a table of interpolated samples for every input channel and tap, then takes dot
// products of that table with the filters. The sampling must come first, because all output
// channels reuse the same table.
struct offset_geometry {
  std::int64_t stride[2];
  std::int64_t dilation[2];
  std::int64_t pad_begin[2];
  std::int64_t groups;
  std::int64_t offset_groups;
  bool pad_interpolation;
};

// The begin padding of one axis: the node's own in the explicit mode, none when valid, and in
// the automatic modes half of the padding that lets ceil(x / s) windows fit (the larger half
// first for same_upper, the smaller for same_lower).
std::int64_t begin_padding(const ops::offset_convolution_op_base& op, std::size_t axis, std::int64_t x,
                           std::int64_t k) {
  // An axis the node lists no stride or dilation for counts as 1, the same default that run
  // applies, so the padding and the sampling grid agree.
  const std::int64_t s = op.strides().size() > axis ? static_cast<std::int64_t>(op.strides()[axis]) : 1;
  const std::int64_t d = op.dilations().size() > axis ? static_cast<std::int64_t>(op.dilations()[axis]) : 1;
  switch (op.get_padding_mode()) {
    case ops::padding_mode::explicit_pads:
      return op.padding_begin().size() > axis ? op.padding_begin()[axis] : 0;
    case ops::padding_mode::valid:
      return 0;
    default: {
      const std::int64_t window = (k - 1) * d + 1;
      // (x + s - 1) / s is ceil(x / s) in integers. With x = 6, k = 3, s = 2, d = 1 there are 3
      // windows, which span 2 * 2 + 3 = 7 positions, so the total is 1. With k = 1 the span is 5
      // and the difference -1, which the max turns into no padding.
      const std::int64_t total = std::max<std::int64_t>(0, ((x + s - 1) / s - 1) * s + window - x);
      const std::int64_t small = total / 2;
      return op.get_padding_mode() == ops::padding_mode::same_upper ? total - small : small;
    }
  }
}

// Value of one H x W plane at a fractional point, 0 when the point is rejected.
template <typename T>
double sample(const T* plane, std::int64_t H, std::int64_t W, double y, double x, bool pad_interpolation) {
  // Every comparison is false for a NaN coordinate, so such a point returns 0 here and never
  // reaches the conversion to an integer below.
  const bool inside =
      pad_interpolation ? (y > -1 && y < H && x > -1 && x < W) : (y >= 0 && y < H && x >= 0 && x < W);
  if (!inside) return 0.0;
  // floor, not a bare cast, which would round -0.5 to 0 and give a negative weight. As it is, y =
  // -0.5 gives y0 = -1 and fy = 0.5, so row 0 contributes half its value and the row above it
  // nothing.
  const std::int64_t y0 = static_cast<std::int64_t>(std::floor(y)),
                     x0 = static_cast<std::int64_t>(std::floor(x));
  const double fy = y - static_cast<double>(y0), fx = x - static_cast<double>(x0);
  // The bounds test is needed even for points inside the data: at y = H - 0.5 the lower neighbour
  // is row H, which must not be read.
  auto at = [&](std::int64_t yy, std::int64_t xx) {
    return (yy >= 0 && yy < H && xx >= 0 && xx < W) ? to_double(plane[yy * W + xx]) : 0.0;
  };
  return (1 - fy) * (1 - fx) * at(y0, x0) + (1 - fy) * fx * at(y0, x0 + 1) + fy * (1 - fx) * at(y0 + 1, x0) +
         fy * fx * at(y0 + 1, x0 + 1);
}

template <typename T>
class offset_convolution_kernel final : public kernel {
 public:
  offset_convolution_kernel(const ops::offset_convolution_op_base& op, bool pad_interpolation)
      : op_(op), pad_interpolation_(pad_interpolation) {}

  // The scratch table is local and the members are only read, so a run leaves no state behind for
  // the next one.
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& xs = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& os = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& ws = core::tensor_handle_shape(inputs[2]);
    INFERIUM_CHECK(xs.size() == 4 && os.size() == 4 && ws.size() == 4,
                   "the offset convolution takes rank-4 inputs");
    const std::int64_t N = xs[0], C = xs[1], H = xs[2], W = xs[3];
    const std::int64_t Co = ws[0], Cg = ws[1], kh = ws[2], kw = ws[3];
    const std::int64_t OH = os[2], OW = os[3];
    const std::int64_t groups = op_.group_count(), offset_groups = op_.offset_group_count();
    // Each tap of each offset group needs two offset channels, so a 3x3 filter with 2 offset
    // groups takes 36. The divisibility checks keep the channel-to-group divisions below exact.
    INFERIUM_CHECK(groups >= 1 && offset_groups >= 1 && C == Cg * groups && Co % groups == 0 &&
                       C % offset_groups == 0 &&
                       static_cast<std::int64_t>(os[1]) == 2 * kh * kw * offset_groups,
                   "the offset convolution's inputs do not fit its groups");
    const bool masked = inputs.size() >= 4;
    if (masked) {
      const core::static_shape& ms = core::tensor_handle_shape(inputs[3]);
      INFERIUM_CHECK(ms.size() == 4 && static_cast<std::int64_t>(ms[1]) == kh * kw * offset_groups &&
                         static_cast<std::int64_t>(ms[2]) == OH && static_cast<std::int64_t>(ms[3]) == OW,
                     "the offset convolution's mask does not fit its offsets");
    }
    // The output's height and width come from the offsets' shape, not from strides and padding;
    // the begin padding only shifts where the samples are taken.
    core::tensor_handle& out = output_shaped(outputs, 0, {xs[0], ws[0], os[2], os[3]});
    const std::int64_t sy = op_.strides().size() > 0 ? op_.strides()[0] : 1;
    const std::int64_t sx = op_.strides().size() > 1 ? op_.strides()[1] : 1;
    const std::int64_t dy = op_.dilations().size() > 0 ? op_.dilations()[0] : 1;
    const std::int64_t dx = op_.dilations().size() > 1 ? op_.dilations()[1] : 1;
    const std::int64_t py = begin_padding(op_, 0, H, kh), px = begin_padding(op_, 1, W, kw);

    const T* data = data_of<T>(inputs[0]);
    const T* offsets = data_of<T>(inputs[1]);
    const T* filters = data_of<T>(inputs[2]);
    const T* mask = masked ? data_of<T>(inputs[3]) : nullptr;
    T* dst = mutable_data_of<T>(out);
    const std::int64_t per_offset_group = C / offset_groups, per_group_out = Co / groups;
    const std::int64_t taps = kh * kw, positions = OH * OW;
    // Samples of one output position for every input channel and tap, then the filters over them.
    std::vector<double> columns(static_cast<std::size_t>(C * taps));
    for (std::int64_t n = 0; n < N; ++n) {
      for (std::int64_t oy = 0; oy < OH; ++oy) {
        for (std::int64_t ox = 0; ox < OW; ++ox) {
          const std::int64_t position = oy * OW + ox;
          for (std::int64_t c = 0; c < C; ++c) {
            // Consecutive channels share offsets: with C = 8 and 2 offset groups, channels 0 to 3
            // use group 0 and 4 to 7 group 1.
            const std::int64_t og = c / per_offset_group;
            const T* plane = data + (n * C + c) * H * W;
            for (std::int64_t i = 0; i < kh; ++i) {
              for (std::int64_t j = 0; j < kw; ++j) {
                // For a 3x3 filter, offset group 1 and tap (2, 0), this is 9 + 6 + 0 = 15, so the
                // vertical offset lies in channel 30 and the horizontal one in 31.
                const std::int64_t tap = og * taps + i * kw + j;
                const double off_y = to_double(offsets[((n * os[1]) + 2 * tap) * positions + position]);
                const double off_x = to_double(offsets[((n * os[1]) + 2 * tap + 1) * positions + position]);
                const double y = static_cast<double>(oy * sy - py + i * dy) + off_y;
                const double x = static_cast<double>(ox * sx - px + j * dx) + off_x;
                double v = sample(plane, H, W, y, x, pad_interpolation_);
                // The mask has one channel per tap, not two, so it is indexed by tap itself.
                if (mask != nullptr)
                  v *= to_double(mask[(n * offset_groups * taps + tap) * positions + position]);
                // Channel, then row, then column: the order of one output channel's weights in the
                // filter, which lets the sum below walk both arrays with a single index.
                columns[c * taps + i * kw + j] = v;
              }
            }
          }
          for (std::int64_t co = 0; co < Co; ++co) {
            const std::int64_t g = co / per_group_out;
            const T* f = filters + co * Cg * taps;
            // The filter groups are independent of the offset groups. With C = 8, 2 groups and 9
            // taps, group 1 starts at entry 1 * 4 * 9 = 36.
            const double* col = columns.data() + g * Cg * taps;
            double acc = 0;
            // The sum stays in double and is converted to T once, so half-precision data is not
            // rounded at each step.
            for (std::int64_t e = 0; e < Cg * taps; ++e) acc += col[e] * to_double(f[e]);
            dst[(n * Co + co) * positions + position] = from_double<T>(acc);
          }
        }
      }
    }
  }

 private:
  // Held by reference and read at each run, so the node must outlive the kernel.
  const ops::offset_convolution_op_base& op_;
  bool pad_interpolation_;
};

// Returns null for a node of another type or an element type other than f32 and f16.
kernel_ptr make_offset_convolution_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::offset_convolution_op_base*>(&node);
  if (op == nullptr) return nullptr;
  // The cast gives null for the earlier version, which leaves padded interpolation off.
  const auto* v8 = dynamic_cast<const ops::offset_convolution_op_v8*>(&node);
  const bool pad_interpolation = v8 != nullptr && v8->flag();
  // The data's element type alone picks T; run reads the offsets, filters and mask as that type
  // too.
  const core::element_type type = node.input_element_type(0);
  if (type == core::element_type_f32)
    return std::make_unique<offset_convolution_kernel<float>>(*op, pad_interpolation);
  if (type == core::element_type_f16)
    return std::make_unique<offset_convolution_kernel<half_bits>>(*op, pad_interpolation);
  return nullptr;
}

}  // namespace

void add_offset_convolution_kernels(kernel_table& table) {
  // Both versions share one factory, which tells them apart by the node's type, not by the opset
  // name.
  table.add("deformable_convolution", "opset1", make_offset_convolution_kernel);
  table.add("deformable_convolution", "opset8", make_offset_convolution_kernel);
}

}  // namespace inferium::compute::conv
