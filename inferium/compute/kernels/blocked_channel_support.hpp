#pragma once
// What the kernels that read and write the blocked layout of the convolutions on their channels
// (blocked_channel_kernels.hpp) share: the block of eight channels, the least parts of their runs'
// work, the walk of [N,C,H,W] and an element's place in either layout, and the base of a kernel of
// one data input whose output takes the same layout choice.

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <utility>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::dnnl_other {

inline constexpr std::uint64_t block = 8;

// The least bytes a thread's part of a copy moves (the channel shuffle and the concatenation): the
// run's team waits at its dock while one thread copies alone, and ShuffleNet v2's shuffles (91 to
// 364 KiB) on eight threads took 6.6 ms a run in parts of 256 KiB against 4.9 in parts of 8 KiB.
inline constexpr std::uint64_t least_copy_part_bytes = 8192;

// The least values a thread's part of the spatial mean, the channel scale and the batch
// normalisation reads: 8 Ki.
// EfficientNet-B0's squeeze-and-excitation blocks on eight threads took 10.5 ms a run with parts
// of 32 Ki values (its 7x7 ones on one thread) against 10.0 with parts of 8 Ki.
inline constexpr std::uint64_t least_part_values = 8192;

// The lengths of [N,C,H,W] as the kernels walk them: batches, channels and positions per plane.
struct planes {
  std::uint64_t batches = 0, channels = 0, positions = 0;
  explicit planes(const core::static_shape& shape)
      : batches(shape.at(0)), channels(shape.at(1)), positions(shape.at(2) * shape.at(3)) {}
};

// Channel k of group g of eight channels (image n's channel c is channel c % 8 of group
// n C / 8 + c / 8), at position q of the `positions` of a plane: its element in the blocked layout
// ([groups][positions][8]) or in the plain one ([groups][8][positions]).
inline std::uint64_t group_element(bool blocked, std::uint64_t g, std::uint64_t k, std::uint64_t q,
                                   std::uint64_t positions) {
  return blocked ? (g * positions + q) * block + k : (g * block + k) * positions + q;
}

// Eight running float sums of `count` groups of eight values `stride` floats apart, added in
// double every 1,024 groups.
inline void add_lanes(const float* x, std::uint64_t count, std::uint64_t stride, double* total) {
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t chunk = std::min<std::uint64_t>(1024, count - done);
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (std::uint64_t i = 0; i < chunk; ++i) {
      const float* at = x + (done + i) * stride;
      low = _mm_add_ps(low, _mm_loadu_ps(at));
      high = _mm_add_ps(high, _mm_loadu_ps(at + 4));
    }
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, low);
    _mm_store_ps(lanes + 4, high);
    for (std::uint64_t k = 0; k < block; ++k) total[k] += lanes[k];
    done += chunk;
  }
}

// The blocked layout of the shape as the convolutions name it.
inline std::string blocked_layout_of(const core::static_shape& shape) {
  const dnnl::memory::dims dims(shape.begin(), shape.end());
  const dnnl::memory::desc plain(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::nchw);
  const dnnl::memory::desc blocked(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::nChw8c);
  return dnnl_conv::native_layout_of(plain, blocked);
}

// The blocked layout of 4-D data whose channels fill blocks of eight (no padded lanes); none for
// other shapes.
inline std::string whole_blocks_layout_of(const core::static_shape& shape) {
  return shape.size() == 4 && shape[1] % block == 0 ? blocked_layout_of(shape) : std::string();
}

// A kernel of one data input and one output whose data and output may each take a blocked layout:
// `in_layout` at the data input and `out_layout` at the output (none when empty; the same layout on
// both sides when the shapes are one), each side taken on its own.
class blocked_data_kernel : public kernel {
 public:
  blocked_data_kernel(std::size_t data_index, std::string layout)
      : data_index_(data_index), in_layout_(layout), out_layout_(std::move(layout)) {}
  blocked_data_kernel(std::size_t data_index, std::string in_layout, std::string out_layout)
      : data_index_(data_index), in_layout_(std::move(in_layout)), out_layout_(std::move(out_layout)) {}

  std::string native_output_layout() const override { return out_layout_; }
  std::string native_input_layout(std::size_t index) const override {
    return index == data_index_ ? in_layout_ : std::string();
  }
  void use_native_output_layout() override { native_output_ = true; }
  void use_native_input_layout(std::size_t index) override {
    if (index == data_index_) native_input_ = true;
  }

 protected:
  std::size_t data_index_;
  std::string in_layout_, out_layout_;
  bool native_input_ = false;
  bool native_output_ = false;
};

}  // namespace inferium::compute::dnnl_other
