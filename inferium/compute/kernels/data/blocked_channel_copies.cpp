// The channel shuffle, the concatenation of channels and the constant padding that read and write
// the blocked layout (blocked_channel_kernels.hpp).

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/padding/padding_op_base.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// The channel shuffle of a concatenation: `groups` inputs of one shape [N, K, ...] concatenated on
// their channels, seen as [N, groups, K, ...], the two middle axes swapped and seen as
// [N, groups * K, ...] again. Output channel k * groups + j is channel k of input j: one copy of
// each channel's plane, where the concatenation and the transpose copy each value twice. An input
// of four axes may come in the convolutions' blocked layout (as ShuffleNet's convolutions give
// it), whose groups of eight channels it spreads over their planes; the output is plain.
class channel_shuffle_kernel final : public kernel {
 public:
  static constexpr std::uint64_t max_groups = 64;

  channel_shuffle_kernel(const core::static_shape& input_shape, std::uint64_t groups,
                         std::uint64_t element_bytes)
      : groups_(groups), output_shape_(input_shape), blocked_(groups, false) {
    batch_ = input_shape[0];
    channels_ = input_shape[1];
    positions_ = 1;
    for (std::size_t axis = 2; axis < input_shape.size(); ++axis) positions_ *= input_shape[axis];
    element_bytes_ = element_bytes;
    output_shape_[1] = channels_ * groups;
    if (element_bytes == 4 && input_shape.size() == 4 && channels_ > 0 && positions_ > 0)
      layout_ = blocked_layout_of(input_shape);
  }

  std::string native_input_layout(std::size_t index) const override {
    return index < groups_ ? layout_ : std::string();
  }
  void use_native_input_layout(std::size_t index) override {
    if (index < groups_ && !layout_.empty()) blocked_[index] = true;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() >= groups_, "the channel shuffle takes ", groups_, " inputs");
    core::tensor_handle& out = output_shaped(outputs, 0, output_shape_);
    auto* to = static_cast<std::uint8_t*>(core::tensor_handle_data(out));
    const void* from[max_groups] = {};
    for (std::uint64_t j = 0; j < groups_; ++j) from[j] = core::tensor_handle_data(inputs[j]);
    // One item a group of eight channels of one input.
    const std::uint64_t channel_blocks = (channels_ + block - 1) / block;
    const std::uint64_t items = batch_ * groups_ * channel_blocks;
    const std::uint64_t item_bytes = block * positions_ * element_bytes_;
    const auto least =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, least_copy_part_bytes / item_bytes));
    parallel_parts(static_cast<std::int64_t>(items), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end); ++item) {
        const std::uint64_t n = item / (groups_ * channel_blocks);
        const std::uint64_t j = item / channel_blocks % groups_;
        const std::uint64_t kb = item % channel_blocks;
        if (blocked_[j]) {
          spread_block(static_cast<const float*>(from[j]), reinterpret_cast<float*>(to), n, j, kb);
        } else {
          copy_planes(static_cast<const std::uint8_t*>(from[j]), to, n, j, kb);
        }
      }
    });
  }

 private:
  // The planes of channels 8 kb .. 8 kb + 7 of input j (plain), each to its output plane.
  void copy_planes(const std::uint8_t* in, std::uint8_t* out, std::uint64_t n, std::uint64_t j,
                   std::uint64_t kb) const {
    const std::uint64_t plane = positions_ * element_bytes_;
    const std::uint64_t last = std::min(channels_, (kb + 1) * block);
    for (std::uint64_t k = kb * block; k < last; ++k) {
      std::memcpy(out + ((n * channels_ + k) * groups_ + j) * plane, in + (n * channels_ + k) * plane, plane);
    }
  }

  // Channels 8 kb .. 8 kb + 7 of input j in the blocked layout ([N][K/8][P][8], the last group
  // padded) to their output planes: four positions at a time, a 4x4 transpose of each half.
  void spread_block(const float* in, float* out, std::uint64_t n, std::uint64_t j, std::uint64_t kb) const {
    const std::uint64_t channel_blocks = (channels_ + block - 1) / block;
    const float* x = in + (n * channel_blocks + kb) * positions_ * block;
    const std::uint64_t lanes = std::min(block, channels_ - kb * block);
    float* plane[block] = {};
    for (std::uint64_t l = 0; l < lanes; ++l)
      plane[l] = out + ((n * channels_ + kb * block + l) * groups_ + j) * positions_;
    std::uint64_t p = 0;
    if (lanes == block) {
      for (; p + 4 <= positions_; p += 4) {
        const float* at = x + p * block;
        __m128 a0 = _mm_loadu_ps(at), a1 = _mm_loadu_ps(at + 8), a2 = _mm_loadu_ps(at + 16),
               a3 = _mm_loadu_ps(at + 24);
        __m128 b0 = _mm_loadu_ps(at + 4), b1 = _mm_loadu_ps(at + 12), b2 = _mm_loadu_ps(at + 20),
               b3 = _mm_loadu_ps(at + 28);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _mm_storeu_ps(plane[0] + p, a0);
        _mm_storeu_ps(plane[1] + p, a1);
        _mm_storeu_ps(plane[2] + p, a2);
        _mm_storeu_ps(plane[3] + p, a3);
        _mm_storeu_ps(plane[4] + p, b0);
        _mm_storeu_ps(plane[5] + p, b1);
        _mm_storeu_ps(plane[6] + p, b2);
        _mm_storeu_ps(plane[7] + p, b3);
      }
    }
    for (; p < positions_; ++p)
      for (std::uint64_t l = 0; l < lanes; ++l) plane[l][p] = x[p * block + l];
  }

  std::uint64_t groups_;
  core::static_shape output_shape_;
  std::vector<bool> blocked_;  // per input
  std::string layout_;
  std::uint64_t batch_ = 0;
  std::uint64_t channels_ = 0;
  std::uint64_t positions_ = 0;
  std::uint64_t element_bytes_ = 0;
};

// The concatenation of f32 [N, C_i, H, W] values on the channel axis, every C_i a multiple of 8.
// In the plain layout and in the blocked one alike, the output's image n is the inputs' images n
// one after the other, and a group of eight channels takes the same 8 H W floats at the same
// place in both: an input that comes in the output's layout is copied as it is, a group at a time;
// one in the other layout has its groups turned on the way.
class channel_concat_kernel final : public kernel {
 public:
  channel_concat_kernel(std::vector<core::static_shape> inputs, core::static_shape output,
                        kernel_ptr fallback)
      : inputs_(std::move(inputs)), output_(std::move(output)), fallback_(std::move(fallback)) {
    for (const core::static_shape& in : inputs_) in_layouts_.push_back(blocked_layout_of(in));
    out_layout_ = blocked_layout_of(output_);
    blocked_in_.assign(inputs_.size(), false);
    first_group_.assign(inputs_.size() + 1, 0);
    for (std::size_t i = 0; i < inputs_.size(); ++i)
      first_group_[i + 1] = first_group_[i] + inputs_[i][1] / block;
  }

  std::string native_output_layout() const override { return out_layout_; }
  std::string native_input_layout(std::size_t index) const override {
    return index < in_layouts_.size() ? in_layouts_[index] : std::string();
  }
  void use_native_output_layout() override { blocked_out_ = true; }
  void use_native_input_layout(std::size_t index) override {
    if (index < blocked_in_.size()) blocked_in_[index] = true;
  }
  // With one image, an input in the output's layout is one run of the output's bytes.
  std::optional<std::uint64_t> input_place_in_output(std::size_t index) const override {
    if (index >= inputs_.size() || output_[0] != 1 || blocked_in_[index] != blocked_out_) return std::nullopt;
    return first_group_[index] * block * planes(output_).positions * sizeof(float);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out = dnnl_conv::dense_output_or_fallback(outputs, inputs, inputs_.size(),
                                                                         output_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    auto* y = static_cast<float*>(core::tensor_handle_data(*dense_out));
    const planes out(output_);
    // Items: the groups of eight channels of every input, image by image.
    const std::vector<std::uint64_t>& first_group = first_group_;
    const std::uint64_t groups = first_group.back(), group_floats = block * out.positions;
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, least_copy_part_bytes / (group_floats * sizeof(float))));
    parallel_parts(
        static_cast<std::int64_t>(out.batches * groups), least, [&](std::int64_t begin, std::int64_t end) {
          for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end);
               ++item) {
            const std::uint64_t n = item / groups, g = item % groups;
            const std::size_t i = static_cast<std::size_t>(
                std::upper_bound(first_group.begin(), first_group.end(), g) - first_group.begin() - 1);
            const std::uint64_t channels = inputs_[i][1], k = g - first_group[i];
            const float* from = static_cast<const float*>(core::tensor_handle_data(inputs[i])) +
                                (n * channels + k * block) * out.positions;
            float* to = y + (n * out.channels + g * block) * out.positions;
            if (blocked_in_[i] == blocked_out_) {
              std::memcpy(to, from, group_floats * sizeof(float));
            } else if (blocked_in_[i]) {
              dnnl_conv::block_to_planes(from, out.positions, to);
            } else {
              dnnl_conv::planes_to_block(from, out.positions, to);
            }
          }
        });
  }

 private:
  std::vector<core::static_shape> inputs_;
  core::static_shape output_;
  kernel_ptr fallback_;
  std::vector<std::string> in_layouts_;
  std::string out_layout_;
  std::vector<bool> blocked_in_;
  bool blocked_out_ = false;
  // The first group of eight channels of each input among the output's, then their count.
  std::vector<std::uint64_t> first_group_;
};

// The slice of f32 [N, C, H, W] to channels c0 .. c0 + K - 1, c0 a multiple of 8 and K one too or
// the slice running to the last channel: in the blocked layout as in the plain one, the output's
// image n is one run of the input's image n, whole groups of eight channels (the last one padded
// alike), so that with one image the plan gives the output the input's bytes at that run. The
// branches that one convolution computes for several 1x1 convolutions of one input take their
// channels so.
class channel_slice_kernel final : public blocked_data_kernel {
 public:
  channel_slice_kernel(const core::static_shape& in, const core::static_shape& out, std::uint64_t first,
                       kernel_ptr fallback)
      : blocked_data_kernel(0, blocked_layout_of(in), blocked_layout_of(out)),
        in_(in),
        out_(out),
        first_(first),
        fallback_(std::move(fallback)) {}

  std::uint64_t native_output_bytes() const override {
    return out_[0] * groups(out_[1]) * block * out_[2] * out_[3] * sizeof(float);
  }
  bool output_at_plain_place() const override { return native_input_ == native_output_; }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dnnl_conv::dense_output_or_fallback(outputs, inputs, inputs.size(), out_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    auto* y = static_cast<float*>(core::tensor_handle_data(*dense_out));
    const std::uint64_t positions = in_[2] * in_[3], channels = out_[1];
    if (native_input_ == native_output_) {
      // Image by image, one run of whole groups (or of whole planes).
      const std::uint64_t run = (native_input_ ? groups(channels) * block : channels) * positions;
      const std::uint64_t image = (native_input_ ? groups(in_[1]) * block : in_[1]) * positions;
      for (std::uint64_t n = 0; n < out_[0]; ++n)
        dnnl_conv::parallel_copy(y + n * run, x + n * image + first_ * positions, run * sizeof(float));
      return;
    }
    // One side blocked, the other plain: group of eight channels by group, the padded lanes of a
    // blocked output zero.
    const std::uint64_t in_groups = groups(in_[1]), out_groups = groups(channels);
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, least_copy_part_bytes / (block * positions * sizeof(float))));
    parallel_parts(static_cast<std::int64_t>(out_[0] * out_groups), least,
                   [&](std::int64_t begin, std::int64_t end) {
                     for (auto item = static_cast<std::uint64_t>(begin);
                          item < static_cast<std::uint64_t>(end); ++item) {
                       const std::uint64_t n = item / out_groups, g = item % out_groups;
                       const std::uint64_t lanes = std::min(block, channels - g * block);
                       if (native_input_) {
                         const float* from = x + (n * in_groups + first_ / block + g) * positions * block;
                         float* to = y + (n * channels + g * block) * positions;
                         for (std::uint64_t l = 0; l < lanes; ++l)
                           for (std::uint64_t q = 0; q < positions; ++q)
                             to[l * positions + q] = from[q * block + l];
                       } else {
                         const float* from = x + (n * in_[1] + first_ + g * block) * positions;
                         float* to = y + (n * out_groups + g) * positions * block;
                         for (std::uint64_t q = 0; q < positions; ++q)
                           for (std::uint64_t l = 0; l < block; ++l)
                             to[q * block + l] = l < lanes ? from[l * positions + q] : 0.0f;
                       }
                     }
                   });
  }

 private:
  static std::uint64_t groups(std::uint64_t channels) { return (channels + block - 1) / block; }

  core::static_shape in_;
  core::static_shape out_;
  std::uint64_t first_;
  kernel_ptr fallback_;
};

// Padding of f32 data by a constant (every amount at least 0), row by row of the last axis: an
// output row whose position lies in the data is that row with the fill before and after it, any
// other row is all fill. [N, C, H, W] with C a multiple of 8, padded on H and W alone, may also
// come and go in the blocked layout: the same rows over [N, C/8, H, W * 8], a position's eight
// channels taken together.
class constant_pad_kernel final : public blocked_data_kernel {
 public:
  constant_pad_kernel(const core::static_shape& in, const core::static_shape& out,
                      std::vector<std::uint64_t> begins, bool blocks, std::size_t input_count,
                      kernel_ptr fallback)
      : blocked_data_kernel(0, blocks ? blocked_layout_of(in) : std::string(),
                            blocks ? blocked_layout_of(out) : std::string()),
        in_(in),
        out_(out),
        begins_(std::move(begins)),
        input_count_(input_count),
        fallback_(std::move(fallback)),
        plain_rows_{in_, out_, begins_} {
    if (blocks) {
      blocked_rows_ = {{in_[0], in_[1] / block, in_[2], in_[3] * block},
                       {out_[0], out_[1] / block, out_[2], out_[3] * block},
                       {0, 0, begins_[2], begins_[3] * block}};
    }
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dnnl_conv::dense_output_or_fallback(outputs, inputs, input_count_, out_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    auto* y = static_cast<float*>(core::tensor_handle_data(*dense_out));
    float fill = 0.0f;
    if (inputs.size() > 3) {
      INFERIUM_CHECK(core::tensor_handle_element_count(inputs[3]) == 1, "the fill value must be one value");
      fill = *static_cast<const float*>(core::tensor_handle_data(inputs[3]));
    }
    if (native_input_ != native_output_) {
      mixed(x, y, fill);
      return;
    }
    const rows& view = native_input_ ? blocked_rows_ : plain_rows_;
    const core::static_shape &in = view.in, &to = view.out;
    const std::vector<std::uint64_t>& begins = view.begins;
    const std::size_t last = in.size() - 1;
    const std::uint64_t length = to[last], given = in[last], before = begins[last];
    std::uint64_t rows = 1;
    for (std::size_t axis = 0; axis < last; ++axis) rows *= to[axis];
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 8192 / length));
    parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto row = static_cast<std::uint64_t>(begin); row < static_cast<std::uint64_t>(end); ++row) {
        float* target = y + row * length;
        // The row's position in the data, axis by axis from the last but one.
        std::uint64_t rest = row, source = 0, stride = 1;
        bool inside = true;
        for (std::size_t axis = last; axis-- > 0;) {
          const std::uint64_t at = rest % to[axis];
          rest /= to[axis];
          if (at < begins[axis] || at - begins[axis] >= in[axis]) {
            inside = false;
            break;
          }
          source += (at - begins[axis]) * stride;
          stride *= in[axis];
        }
        if (!inside) {
          std::fill(target, target + length, fill);
          continue;
        }
        std::fill(target, target + before, fill);
        std::memcpy(target + before, x + source * given, given * sizeof(float));
        std::fill(target + before + given, target + length, fill);
      }
    });
  }

 private:
  // One side blocked, the other plain ([N, C, H, W] padded on H and W): the output rows of each
  // group of eight channels over the run's threads, each row's fill before and after the data and
  // the data between, its eight channels moved between the layouts position by position.
  void mixed(const float* x, float* y, float fill) const {
    const std::uint64_t groups = out_[0] * out_[1] / block, height = out_[2], width = out_[3];
    const std::uint64_t in_height = in_[2], in_width = in_[3], top = begins_[2], left = begins_[3];
    const std::uint64_t in_plane = in_height * in_width, plane = height * width;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 8192 / (width * block)));
    parallel_parts(static_cast<std::int64_t>(groups * height), least,
                   [&](std::int64_t begin, std::int64_t end) {
                     for (auto item = static_cast<std::uint64_t>(begin);
                          item < static_cast<std::uint64_t>(end); ++item) {
                       const std::uint64_t g = item / height, h = item % height;
                       const bool row_inside = h >= top && h - top < in_height;
                       const std::uint64_t data_row = row_inside ? (h - top) * in_width : 0;
                       if (native_output_) {
                         // [width][8] of the group's row; the data's channels are planes of the plain input.
                         float* row = y + (g * plane + h * width) * block;
                         if (!row_inside) {
                           std::fill(row, row + width * block, fill);
                           continue;
                         }
                         std::fill(row, row + left * block, fill);
                         std::fill(row + (left + in_width) * block, row + width * block, fill);
                         const float* from = x + g * block * in_plane + data_row;
                         for (std::uint64_t w = 0; w < in_width; ++w)
                           for (std::uint64_t k = 0; k < block; ++k)
                             row[(left + w) * block + k] = from[k * in_plane + w];
                       } else {
                         // Eight rows of the plain output, one a channel; the data's positions hold eight
                         // lanes.
                         float* rows = y + g * block * plane + h * width;
                         for (std::uint64_t k = 0; k < block; ++k) {
                           float* row = rows + k * plane;
                           if (!row_inside) {
                             std::fill(row, row + width, fill);
                             continue;
                           }
                           std::fill(row, row + left, fill);
                           std::fill(row + left + in_width, row + width, fill);
                           const float* from = x + (g * in_plane + data_row) * block + k;
                           for (std::uint64_t w = 0; w < in_width; ++w) row[left + w] = from[w * block];
                         }
                       }
                     }
                   });
  }

  core::static_shape in_;
  core::static_shape out_;
  std::vector<std::uint64_t> begins_;
  std::size_t input_count_;
  kernel_ptr fallback_;  // the host evaluation, for tensors that are not dense
  // The data, the output and the begin amounts as the rows go: as they are in the plain layout,
  // [N, C/8, H, W * 8] in the blocked one.
  struct rows {
    core::static_shape in, out;
    std::vector<std::uint64_t> begins;
  };
  rows plain_rows_, blocked_rows_;
};

}  // namespace

std::optional<std::vector<std::int64_t>> constant_integers(const graph::node_base& node,
                                                           std::uint64_t index) {
  const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(index));
  if (constant == nullptr) return std::nullopt;
  const core::tensor_handle t = constant->as_tensor();
  if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t)) return std::nullopt;
  const core::element_type type = core::tensor_handle_element_type(t);
  if (type != core::element_type_i64 && type != core::element_type_i32) return std::nullopt;
  return ops::tensor_int64_values(t);
}

kernel_ptr make_constant_pad_kernel_of(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::padding_op_base*>(&node);
  if (op == nullptr || op->mode() != ops::pad_fill_mode::constant || node.output_count() != 1 ||
      node.input_element_type(0) != core::element_type_f32 || !dnnl_conv::shapes_static(node))
    return nullptr;
  if (node.input_count() > 3 && node.input_element_type(3) != core::element_type_f32) return nullptr;
  const core::static_shape in = node.input_static_shape(0), out = node.output_static_shape(0);
  const std::vector<std::int64_t> begins = op->padding_begin_values(), ends = op->padding_end_values();
  if (in.empty() || begins.size() != in.size() || ends.size() != in.size() || out.size() != in.size())
    return nullptr;
  std::vector<std::uint64_t> before(in.size());
  for (std::size_t axis = 0; axis < in.size(); ++axis) {
    if (begins[axis] < 0 || ends[axis] < 0 || in[axis] == 0 ||
        out[axis] !=
            in[axis] + static_cast<std::uint64_t>(begins[axis]) + static_cast<std::uint64_t>(ends[axis]))
      return nullptr;
    before[axis] = static_cast<std::uint64_t>(begins[axis]);
  }
  // The blocked layout when only the two spatial axes of [N, C, H, W] grow, C a multiple of 8.
  const bool spatial = in.size() == 4 && in[1] % block == 0 && begins[0] == 0 && ends[0] == 0 &&
                       begins[1] == 0 && ends[1] == 0;
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  if (fallback == nullptr) return nullptr;
  return std::make_unique<constant_pad_kernel>(in, out, std::move(before), spatial, node.input_count(),
                                               std::move(fallback));
}

kernel_ptr make_channel_slice_kernel_of(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::slice_op*>(&node);
  if (op == nullptr || node.input_count() != 5 || node.output_count() != 1 ||
      node.input_element_type(0) != core::element_type_f32 || !dnnl_conv::shapes_static(node))
    return nullptr;
  const core::static_shape in = node.input_static_shape(0), out = node.output_static_shape(0);
  if (in.size() != 4 || out.size() != 4 || in[0] != out[0] || in[2] != out[2] || in[3] != out[3] ||
      out[1] == 0 || in[2] * in[3] == 0)
    return nullptr;
  const std::optional<std::vector<std::int64_t>> starts = constant_integers(node, 1);
  const std::optional<std::vector<std::int64_t>> steps = constant_integers(node, 3);
  const std::optional<std::vector<std::int64_t>> axes = constant_integers(node, 4);
  if (!starts || !steps || !axes || starts->size() != 1 || steps->size() != 1 || axes->size() != 1 ||
      (*steps)[0] != 1 || ((*axes)[0] != 1 && (*axes)[0] != -3))
    return nullptr;
  const auto channels = static_cast<std::int64_t>(in[1]);
  const std::int64_t start = (*starts)[0] < 0 ? (*starts)[0] + channels : (*starts)[0];
  if (start < 0 || start % static_cast<std::int64_t>(block) != 0) return nullptr;
  const auto first = static_cast<std::uint64_t>(start);
  if (first + out[1] > in[1] || (out[1] % block != 0 && first + out[1] != in[1])) return nullptr;
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  if (fallback == nullptr) return nullptr;
  return std::make_unique<channel_slice_kernel>(in, out, first, std::move(fallback));
}

kernel_ptr make_channel_concat_kernel_of(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::concatenation_op*>(&node);
  if (op == nullptr || node.input_count() == 0 || node.output_count() != 1 ||
      node.output_element_type(0) != core::element_type_f32 ||
      !core::partial_shape_is_static(node.output_partial_shape(0)))
    return nullptr;
  const core::static_shape out = node.output_static_shape(0);
  if (out.size() != 4 || (op->concat_axis() != 1 && op->concat_axis() != -3) || out[0] == 0 ||
      out[2] * out[3] == 0)
    return nullptr;
  std::vector<core::static_shape> inputs;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (node.input_element_type(i) != core::element_type_f32 ||
        !core::partial_shape_is_static(node.input_partial_shape(i)))
      return nullptr;
    const core::static_shape in = node.input_static_shape(i);
    if (in.size() != 4 || in[0] != out[0] || in[2] != out[2] || in[3] != out[3] || in[1] == 0 ||
        in[1] % block != 0)
      return nullptr;
    inputs.push_back(in);
  }
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  if (fallback == nullptr) return nullptr;
  return std::make_unique<channel_concat_kernel>(std::move(inputs), out, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_other

namespace inferium::compute {

kernel_ptr make_channel_shuffle_kernel(const core::static_shape& input_shape, std::uint64_t groups,
                                       std::uint64_t element_bytes) {
  if (input_shape.size() < 2 || groups == 0 || groups > dnnl_other::channel_shuffle_kernel::max_groups ||
      element_bytes == 0)
    return nullptr;
  return std::make_unique<dnnl_other::channel_shuffle_kernel>(input_shape, groups, element_bytes);
}

}  // namespace inferium::compute