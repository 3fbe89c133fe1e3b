/*
 * Pads a tensor by turning each axis into a table from output positions to source positions, with
 * -1 for the fill value, and then building the output row by row from those tables. The factory
 * picks the nodes it can serve and gives the kernel a host evaluation to fall back on. A run
 * checks the widths before it shapes the output or builds a table, because the mapping relies on
 * them. Tables, fill bytes and strides are finished before the parallel part and only read there,
 * and rows do not overlap in the output, so threads share no writes.
 */
#include "inferium/compute/kernels/data/pad_kernel.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/index_values.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/padding/padding_op_base.hpp"

namespace inferium::compute::data {
namespace {

// The source index of output index `o` along an axis of `length` that begins `begin` elements
// before the data, -1 for the fill value; the mappings of the reference padding.
std::int64_t source_index(std::int64_t o, std::int64_t begin, std::int64_t length, ops::pad_fill_mode mode) {
  std::int64_t d = o - begin;
  switch (mode) {
    case ops::pad_fill_mode::edge:
      return d < 0 ? 0 : (d > length - 1 ? length - 1 : d);
    case ops::pad_fill_mode::reflect:
    case ops::pad_fill_mode::symmetric: {
      // Symmetric repeats the border element and reflect does not. With length 4, position -1 maps
      // to 0 in symmetric and to 1 in reflect; position 4 maps to 3 in symmetric (0 + 3) and to 2
      // in reflect (0 + 2). Only one reflection is made, so the result is inside the data only for
      // the widths that widths_taken admits.
      const std::int64_t symmetric = mode == ops::pad_fill_mode::symmetric ? 1 : 0;
      if (d < 0) d = -d - symmetric;
      return d < length ? d : (length - d) + (length + symmetric - 2);
    }
    default:
      return d >= 0 && d < length ? d : -1;
  }
}

class pad_kernel final : public kernel {
 public:
  pad_kernel(ops::pad_fill_mode mode, kernel_ptr fallback) : mode_(mode), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const core::static_shape& in = core::tensor_handle_shape(inputs.at(0));
    const std::vector<std::int64_t> begins = index_values(inputs.at(1)), ends = index_values(inputs.at(2));
    const std::size_t rank = in.size();
    if (!widths_taken(in, begins, ends)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    core::static_shape out(rank);
    for (std::size_t k = 0; k < rank; ++k) {
      out[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(in[k]) + begins[k] + ends[k]);
    }
    core::tensor_handle& y = output_shaped(outputs, 0, out);
    const std::uint64_t size = byte_width(inputs[0]);
    const std::uint64_t total = element_count_of(out);
    if (total == 0) return;
    // The fill value's bytes (zeros unless the constant mode names one).
    std::vector<std::uint8_t> fill(size, 0);
    // Without a fourth input the constant mode pads with zero bytes. The value is copied as raw
    // bytes, hence the check that it is one element of the data's width.
    if (mode_ == ops::pad_fill_mode::constant && inputs.size() > 3) {
      INFERIUM_CHECK(core::tensor_handle_element_count(inputs[3]) == 1 && byte_width(inputs[3]) == size,
                     "The padding's fill value must be one value of the data's type");
      std::memcpy(fill.data(), core::tensor_handle_data(inputs[3]), size);
    }
    // A scalar has no last axis, and the row logic below would index with rank - 1.
    if (rank == 0) {
      std::memcpy(mutable_bytes_of(y), bytes_of(inputs[0]), size);
      return;
    }
    // One table per axis costs the sum of the output lengths, not their product, and spares the
    // rows the mode switch.
    std::vector<std::vector<std::int64_t>> index(rank);
    for (std::size_t k = 0; k < rank; ++k) {
      index[k].resize(out[k]);
      for (std::uint64_t o = 0; o < out[k]; ++o) {
        index[k][o] =
            source_index(static_cast<std::int64_t>(o), begins[k], static_cast<std::int64_t>(in[k]), mode_);
      }
    }
    const std::vector<std::uint64_t> in_strides = strides_of(in);
    const std::uint64_t width = out[rank - 1];
    const std::uint64_t rows = total / width;
    // The span of the last axis that copies the input in order.
    const std::vector<std::int64_t>& columns = index[rank - 1];
    // In this span every mode maps o to o - begin, so the source is contiguous. Input length 5
    // with begin 2 and end 1 gives width 8 and the span [2, 7); begin -1 and end 0 give width 4
    // and the span [0, 4), read from column 1.
    std::uint64_t first = 0, last = 0;  // [first, last) of the output row
    {
      const std::int64_t lo = std::max<std::int64_t>(0, begins[rank - 1]);
      const std::int64_t hi = std::min<std::int64_t>(
          static_cast<std::int64_t>(width), begins[rank - 1] + static_cast<std::int64_t>(in[rank - 1]));
      if (lo < hi) {
        first = static_cast<std::uint64_t>(lo);
        last = static_cast<std::uint64_t>(hi);
      }
    }
    const std::uint8_t* x = bytes_of(inputs[0]);
    std::uint8_t* dst_all = mutable_bytes_of(y);
    // A part gets about 16 KB of output at least: rows of 1024 bytes go 16 to a part, rows above
    // 16 KB one.
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, 16384 / std::max<std::uint64_t>(1, width * size)));
    parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto row = static_cast<std::uint64_t>(begin); row < static_cast<std::uint64_t>(end); ++row) {
        std::uint8_t* dst = dst_all + row * width * size;
        std::uint64_t rest = row, from = 0;
        bool filled = false;
        // Splits the row number into coordinates, innermost first, starting at axis rank - 2. With
        // outer lengths 2 and 3, row 4 is 4 % 3 = 1 on axis 1 and then 1 on axis 0. One fill
        // position on any of these axes makes the whole row fill.
        for (std::size_t k = rank - 1; k-- > 0;) {
          const std::int64_t s = index[k][rest % out[k]];
          rest /= out[k];
          if (s < 0) {
            filled = true;
            break;
          }
          from += static_cast<std::uint64_t>(s) * in_strides[k];
        }
        if (filled) {
          for (std::uint64_t o = 0; o < width; ++o) std::memcpy(dst + o * size, fill.data(), size);
          continue;
        }
        const std::uint8_t* src = x + from * size;
        for (std::uint64_t o = 0; o < first; ++o) {
          const std::int64_t s = columns[o];
          std::memcpy(dst + o * size, s < 0 ? fill.data() : src + static_cast<std::uint64_t>(s) * size, size);
        }
        if (last > first) {
          std::memcpy(dst + first * size, src + static_cast<std::uint64_t>(columns[first]) * size,
                      (last - first) * size);
        }
        // With an empty span both bounds are 0 and this loop writes the whole row, as when begin
        // -5 crops all 5 input elements and end 3 adds new ones.
        for (std::uint64_t o = std::max(first, last); o < width; ++o) {
          const std::int64_t s = columns[o];
          std::memcpy(dst + o * size, s < 0 ? fill.data() : src + static_cast<std::uint64_t>(s) * size, size);
        }
      }
    });
  }

 private:
  // Widths whose every mapping stays inside the input and whose lengths fit: one begin and end
  // per axis, non-negative output lengths, and for the edge and reflect modes a non-empty input
  // (reflections no wider than the input allows). Anything else goes to the host evaluation.
  bool widths_taken(const core::static_shape& in, const std::vector<std::int64_t>& begins,
                    const std::vector<std::int64_t>& ends) const {
    const std::size_t rank = in.size();
    if (begins.size() != rank || ends.size() != rank) return false;
    // Keeping each term below 2^40 in size means that the sum of length, begin and end cannot
    // overflow 64 bits.
    constexpr std::int64_t bound = std::int64_t{1} << 40;
    bool empty = false;
    for (std::size_t k = 0; k < rank; ++k) {
      if (in[k] >= static_cast<std::uint64_t>(bound) || begins[k] <= -bound || begins[k] >= bound ||
          ends[k] <= -bound || ends[k] >= bound)
        return false;
      const std::int64_t length = static_cast<std::int64_t>(in[k]) + begins[k] + ends[k];
      if (length < 0) return false;
      empty = empty || length == 0;
    }
    // An empty output reads nothing, and the constant mode turns positions outside the input into
    // fill, so neither needs the limits below.
    if (empty || mode_ == ops::pad_fill_mode::constant) return true;
    const std::int64_t symmetric = mode_ == ops::pad_fill_mode::symmetric ? 1 : 0;
    const bool reflecting = mode_ == ops::pad_fill_mode::reflect || mode_ == ops::pad_fill_mode::symmetric;
    for (std::size_t k = 0; k < rank; ++k) {
      const auto length = static_cast<std::int64_t>(in[k]);
      if (length == 0) return false;
      // With length 4, reflect takes widths up to 3 and symmetric up to 4, since symmetric uses
      // the border element too.
      if (reflecting && (begins[k] - symmetric >= length || ends[k] - symmetric >= length)) return false;
    }
    return true;
  }

  ops::pad_fill_mode mode_;
  kernel_ptr fallback_;
};

}  // namespace

kernel_ptr make_threaded_pad_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::padding_op_base*>(&node);
  if (op == nullptr || node.output_count() != 1 || node.input_count() < 3 ||
      !movable_type(node.input_element_type(0)))
    return nullptr;
  const ops::pad_fill_mode mode = op->mode();
  // source_index treats a mode it does not name as constant, so other modes must be declined here.
  if (mode != ops::pad_fill_mode::constant && mode != ops::pad_fill_mode::edge &&
      mode != ops::pad_fill_mode::reflect && mode != ops::pad_fill_mode::symmetric)
    return nullptr;
  if (!is_index_type(node.input_element_type(1)) || !is_index_type(node.input_element_type(2)))
    return nullptr;
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  // run calls the fallback without a null check, so the kernel is not built without one.
  if (fallback == nullptr) return nullptr;
  return std::make_unique<pad_kernel>(mode, std::move(fallback));
}

}  // namespace inferium::compute::data
