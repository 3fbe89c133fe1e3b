// extract_image_patches and col2im: sliding windows moved into the channel axis, and columns of
// windows summed back into an image.

#include <array>
#include <cstring>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/convolution/image_patches_op.hpp"
#include "inferium/ops/convolution/sliding_block_fold_op.hpp"
#include "inferium/ops/framework/window_modes.hpp"

namespace inferium::compute::data {
namespace {

// Output [N, kh * kw * C, OH, OW]: channel (i * kw + j) * C + c at (y, x) holds input channel c at
// (y * sh + i * rh - pad_top, x * sw + j * rw - pad_left), zero where that lies in the padding.
class extract_image_patches_kernel final : public kernel {
 public:
  extract_image_patches_kernel(std::array<std::uint64_t, 2> sizes, std::array<std::uint64_t, 2> strides,
                               std::array<std::uint64_t, 2> rates, ops::padding_mode mode)
      : sizes_(sizes), strides_(strides), rates_(rates), mode_(mode) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    if (shape.size() != 4) INFERIUM_THROW("extract_image_patches takes a 4-D input");
    const std::uint64_t n = shape[0], c = shape[1];
    std::array<std::uint64_t, 2> out_len{};
    std::array<std::int64_t, 2> pad_begin{};
    for (int a = 0; a < 2; ++a) {
      const std::uint64_t in = shape[2 + a];
      // The extent a dilated window covers: size 3 at rate 2 spans 5 input elements.
      const std::uint64_t span = (sizes_[a] - 1) * rates_[a] + 1;
      if (mode_ == ops::padding_mode::valid) {
        // The comparison comes first because the subtraction is unsigned and would wrap for an
        // input shorter than the window. Length 10, span 3 and stride 2 give 7 / 2 + 1 = 4
        // positions.
        out_len[a] = in >= span ? (in - span) / strides_[a] + 1 : 0;
        pad_begin[a] = 0;
      } else {
        // The input length over the stride, rounded up: length 5 with stride 2 gives 3 positions,
        // whatever the window size.
        out_len[a] = in == 0 ? 0 : (in - 1) / strides_[a] + 1;
        // The padding that lets the last window fit: 3 positions at stride 2 with span 3 over
        // length 5 need 4 + 3 - 5 = 2. It is signed because a stride larger than the window can
        // make it negative, which counts as no padding.
        const std::int64_t needed =
            static_cast<std::int64_t>((out_len[a] == 0 ? 0 : (out_len[a] - 1) * strides_[a]) + span) -
            static_cast<std::int64_t>(in);
        const std::int64_t total = needed > 0 ? needed : 0;
        // An odd total puts its extra element at the end for same_upper and at the beginning for
        // same_lower. Only the beginning is kept, as the end shows up as coordinates past the
        // input.
        pad_begin[a] = mode_ == ops::padding_mode::same_upper ? total / 2 : total - total / 2;
      }
    }
    const std::uint64_t kh = sizes_[0], kw = sizes_[1];
    core::tensor_handle& out = output_shaped(outputs, 0, {n, kh * kw * c, out_len[0], out_len[1]});
    if (element_count_of(core::tensor_handle_shape(out)) == 0) return;
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    const std::uint64_t h = shape[2], w = shape[3];
    // k counts output elements in memory order and is never recomputed, so the loops must stay
    // nested as batch, window row, window column, channel, y, x.
    std::uint64_t k = 0;
    for (std::uint64_t b = 0; b < n; ++b) {
      for (std::uint64_t i = 0; i < kh; ++i) {
        for (std::uint64_t j = 0; j < kw; ++j) {
          for (std::uint64_t ch = 0; ch < c; ++ch) {
            const std::uint8_t* plane = src + (b * c + ch) * h * w * width;
            for (std::uint64_t y = 0; y < out_len[0]; ++y) {
              // The position is made signed before the padding is taken off, so that a place
              // before the image comes out negative and not as a huge unsigned number.
              const std::int64_t iy =
                  static_cast<std::int64_t>(y * strides_[0] + i * rates_[0]) - pad_begin[0];
              for (std::uint64_t x = 0; x < out_len[1]; ++x, ++k) {
                const std::int64_t ix =
                    static_cast<std::int64_t>(x * strides_[1] + j * rates_[1]) - pad_begin[1];
                if (iy < 0 || ix < 0 || iy >= static_cast<std::int64_t>(h) ||
                    ix >= static_cast<std::int64_t>(w)) {
                  std::memset(dst + k * width, 0, width);
                } else {
                  std::memcpy(
                      dst + k * width,
                      plane + (static_cast<std::uint64_t>(iy) * w + static_cast<std::uint64_t>(ix)) * width,
                      width);
                }
              }
            }
          }
        }
      }
    }
  }

 private:
  // Entry 0 of each pair belongs to the height axis and entry 1 to the width axis.
  std::array<std::uint64_t, 2> sizes_, strides_, rates_;
  ops::padding_mode mode_;
};

template <typename List>
bool two_positive(const List& list, std::array<std::uint64_t, 2>& to) {
  // Zero must be refused along with negative values: the kernels divide by strides and subtract 1
  // from window sizes in unsigned arithmetic. On false, `to` may be half written, so callers must
  // drop it.
  if (list.size() != 2) return false;
  for (int a = 0; a < 2; ++a) {
    if (static_cast<std::int64_t>(list[a]) <= 0) return false;
    to[a] = static_cast<std::uint64_t>(list[a]);
  }
  return true;
}

kernel_ptr make_extract_image_patches_kernel(const graph::node_base& node) {
  // The cast is to a reference, so a node of another class throws instead of giving null; null is
  // for attributes or element types that the kernel does not take.
  const auto& op = dynamic_cast<const ops::image_patches_op&>(node);
  std::array<std::uint64_t, 2> sizes{}, strides{}, rates{};
  const ops::padding_mode mode = op.get_padding_mode();
  if (!movable_type(node.input_element_type(0)) || !two_positive(op.sizes(), sizes) ||
      !two_positive(op.strides(), strides) || !two_positive(op.rates(), rates) ||
      (mode != ops::padding_mode::valid && mode != ops::padding_mode::same_upper &&
       mode != ops::padding_mode::same_lower))
    return nullptr;
  return std::make_unique<extract_image_patches_kernel>(sizes, strides, rates, mode);
}

// Input [N, C * kh * kw, L] (or without N): column l holds the window of block l of the padded
// output image, channel c * kh * kw + i * kw + j its element (i, j); overlapping windows add up.
template <typename T, typename Acc>
void fold_columns(const T* in, T* out, std::uint64_t n, std::uint64_t c,
                  const std::array<std::uint64_t, 2>& size, const std::array<std::uint64_t, 2>& kernel,
                  const std::array<std::uint64_t, 2>& blocks, const std::array<std::uint64_t, 2>& stride,
                  const std::array<std::uint64_t, 2>& dilation, const std::array<std::int64_t, 2>& pad) {
  const std::uint64_t plane = size[0] * size[1];
  const std::uint64_t columns = blocks[0] * blocks[1];
  // One plane of sums serves all channels in turn, so it is cleared for each. Summing in Acc lets
  // half-precision data add up in float and be rounded once, when the plane is stored.
  std::vector<Acc> sums(plane);
  for (std::uint64_t b = 0; b < n; ++b) {
    for (std::uint64_t ch = 0; ch < c; ++ch) {
      std::fill(sums.begin(), sums.end(), Acc{});
      for (std::uint64_t i = 0; i < kernel[0]; ++i) {
        for (std::uint64_t j = 0; j < kernel[1]; ++j) {
          // Start of the input row that holds element (i, j) of every window of this channel; the
          // block number by * blocks[1] + bx then picks the column.
          const T* row = in + ((b * c + ch) * kernel[0] * kernel[1] + i * kernel[1] + j) * columns;
          for (std::uint64_t by = 0; by < blocks[0]; ++by) {
            const std::int64_t y = static_cast<std::int64_t>(by * stride[0] + i * dilation[0]) - pad[0];
            // Window elements that fall in the padding are dropped. With pad 1 and stride 2,
            // element 0 of block 0 lands at -1 and is skipped, while element 1 lands at 0.
            if (y < 0 || y >= static_cast<std::int64_t>(size[0])) continue;
            for (std::uint64_t bx = 0; bx < blocks[1]; ++bx) {
              const std::int64_t x = static_cast<std::int64_t>(bx * stride[1] + j * dilation[1]) - pad[1];
              if (x < 0 || x >= static_cast<std::int64_t>(size[1])) continue;
              sums[static_cast<std::uint64_t>(y) * size[1] + static_cast<std::uint64_t>(x)] +=
                  static_cast<Acc>(row[by * blocks[1] + bx]);
            }
          }
        }
      }
      T* dst = out + (b * c + ch) * plane;
      for (std::uint64_t k = 0; k < plane; ++k) dst[k] = static_cast<T>(sums[k]);
    }
  }
}

// Holds just the 16 stored bits, so that half-precision tensor memory can be walked as an array of
// it. The two explicit conversions are what the casts in fold_columns use to go to float and back.
struct f16_value {
  std::uint16_t bits;
  explicit f16_value(float v) : bits(core::f32_to_f16(v)) {}
  explicit operator float() const { return core::f16_to_f32(bits); }
};

class col2im_kernel final : public kernel {
 public:
  col2im_kernel(std::array<std::uint64_t, 2> strides, std::array<std::uint64_t, 2> dilations,
                std::array<std::int64_t, 2> pads_begin, std::array<std::int64_t, 2> pads_end)
      : strides_(strides), dilations_(dilations), pads_begin_(pads_begin), pads_end_(pads_end) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const bool batched = shape.size() == 3;
    if (shape.size() != 2 && shape.size() != 3) INFERIUM_THROW("col2im takes a 2-D or 3-D input");
    const std::vector<std::int64_t> size_values = index_values(inputs[1]);
    const std::vector<std::int64_t> kernel_values = index_values(inputs[2]);
    if (size_values.size() != 2 || kernel_values.size() != 2)
      INFERIUM_THROW("col2im takes two output and kernel sizes");
    std::array<std::uint64_t, 2> size{}, kernel_size{}, blocks{};
    for (int a = 0; a < 2; ++a) {
      if (size_values[a] < 0 || kernel_values[a] <= 0) INFERIUM_THROW("col2im sizes must be positive");
      size[a] = static_cast<std::uint64_t>(size_values[a]);
      kernel_size[a] = static_cast<std::uint64_t>(kernel_values[a]);
      // The room left for the window to move, counted per axis. Size 5 with pads 1 and 1, kernel
      // 3, dilation 1 and stride 2 leaves 5 + 2 - 2 - 1 = 4, hence 4 / 2 + 1 = 3 blocks. A
      // negative value means that the window does not fit even once, which gives 0 blocks.
      const std::int64_t span = static_cast<std::int64_t>(size[a]) + pads_begin_[a] + pads_end_[a] -
                                static_cast<std::int64_t>(dilations_[a] * (kernel_size[a] - 1)) - 1;
      blocks[a] = span < 0 ? 0 : static_cast<std::uint64_t>(span) / strides_[a] + 1;
    }
    // An input without the batch axis is folded as a batch of one, and only the output shape tells
    // the two apart.
    const std::uint64_t n = batched ? shape[0] : 1;
    const std::uint64_t channels_in = shape[batched ? 1 : 0];
    const std::uint64_t columns = shape[batched ? 2 : 1];
    const std::uint64_t window = kernel_size[0] * kernel_size[1];
    if (channels_in % window != 0)
      INFERIUM_THROW("col2im channels ", channels_in, " are not a multiple of ", window);
    // fold_columns steps through the input by the block count worked out here, so a different
    // column count would make it read the wrong elements or run past the data.
    if (columns != blocks[0] * blocks[1])
      INFERIUM_THROW("col2im takes ", blocks[0] * blocks[1], " columns, not ", columns);
    const std::uint64_t c = channels_in / window;
    core::static_shape out_shape =
        batched ? core::static_shape{n, c, size[0], size[1]} : core::static_shape{c, size[0], size[1]};
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    const void* in = core::tensor_handle_data(inputs[0]);
    void* o = core::tensor_handle_data(out);
    if (core::tensor_handle_element_type(inputs[0]) == core::element_type_f32) {
      fold_columns<float, float>(static_cast<const float*>(in), static_cast<float*>(o), n, c, size,
                                 kernel_size, blocks, strides_, dilations_, pads_begin_);
    } else {
      // Taken for any type but f32, which is right only because the factory admits nothing besides
      // f32 and f16.
      fold_columns<f16_value, float>(static_cast<const f16_value*>(in), static_cast<f16_value*>(o), n, c,
                                     size, kernel_size, blocks, strides_, dilations_, pads_begin_);
    }
  }

 private:
  std::array<std::uint64_t, 2> strides_, dilations_;
  std::array<std::int64_t, 2> pads_begin_, pads_end_;
};

kernel_ptr make_col2im_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::sliding_block_fold_op&>(node);
  const core::element_type type = node.input_element_type(0);
  if (type != core::element_type_f32 && type != core::element_type_f16) return nullptr;
  if (!is_index_type(node.input_element_type(1)) || !is_index_type(node.input_element_type(2)))
    return nullptr;
  std::array<std::uint64_t, 2> strides{}, dilations{};
  if (!two_positive(op.strides(), strides) || !two_positive(op.dilations(), dilations)) return nullptr;
  // The lengths are checked before the entries are read into the fixed pairs below.
  if (op.pads_begin().size() != 2 || op.pads_end().size() != 2) return nullptr;
  std::array<std::int64_t, 2> pads_begin{op.pads_begin()[0], op.pads_begin()[1]};
  std::array<std::int64_t, 2> pads_end{op.pads_end()[0], op.pads_end()[1]};
  for (int a = 0; a < 2; ++a) {
    // Negative pads, which would crop the image, are declined, so run only ever adds padding to
    // the output size.
    if (pads_begin[a] < 0 || pads_end[a] < 0) return nullptr;
  }
  return std::make_unique<col2im_kernel>(strides, dilations, pads_begin, pads_end);
}

}  // namespace

// Each factory casts its node to one operation class, so an entry must pair the name and opset
// with the factory written for that class.
void add_patch_kernels(kernel_table& table) {
  table.add("extract_image_patches", "opset3", make_extract_image_patches_kernel);
  table.add("col2im", "opset15", make_col2im_kernel);
}

}  // namespace inferium::compute::data
