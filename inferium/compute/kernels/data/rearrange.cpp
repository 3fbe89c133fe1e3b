// roll, reverse_sequence, slice_scatter and the scatters by index tuples and along an axis: element
// moves whose output has the data's shape.

#include <algorithm>
#include <cstring>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/scatter/axis_scatter_ops.hpp"
#include "inferium/ops/scatter/tuple_scatter_ops.hpp"
#include "inferium/ops/shape/axis_vector_op.hpp"

namespace inferium::compute::data {
namespace {

core::tensor_handle& copy_of_input(tensor_list& outputs, const core::tensor_handle& input) {
  const core::static_shape& shape = core::tensor_handle_shape(input);
  core::tensor_handle& out = output_shaped(outputs, 0, shape);
  const std::uint64_t bytes = element_count_of(shape) * byte_width(input);
  if (bytes != 0 && core::tensor_handle_data(out) != core::tensor_handle_data(input))
    std::memmove(mutable_bytes_of(out), bytes_of(input), bytes);
  return out;
}

// Each element moves by the axis's shift, wrapping around; a shift given for an axis twice adds up,
// and one shift for several axes applies to each. Rows after the last shifted axis move whole.
class roll_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const std::vector<std::int64_t> shifts = index_values(inputs[1]);
    const std::vector<std::int64_t> axes = index_values(inputs[2]);
    if (shifts.size() != 1 && shifts.size() != axes.size())
      INFERIUM_THROW("roll takes one shift or one per axis, not ", shifts.size(), " for ", axes.size(),
                     " axes");
    const auto rank = static_cast<std::int64_t>(shape.size());
    std::vector<std::int64_t> shift(shape.size(), 0);
    for (std::size_t i = 0; i < axes.size(); ++i) {
      const auto a = static_cast<std::size_t>(normalized_axis(axes[i], rank, "roll axis"));
      shift[a] += shifts.size() == 1 ? shifts[0] : shifts[i];
    }
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const std::uint64_t count = element_count_of(shape);
    if (count == 0) return;
    const std::uint64_t width = byte_width(inputs[0]);
    std::vector<std::uint64_t> amount(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const auto n = static_cast<std::int64_t>(shape[i]);
      amount[i] = static_cast<std::uint64_t>(((shift[i] % n) + n) % n);
    }
    // The innermost axes that do not move are copied as one row.
    std::size_t moved = shape.size();
    while (moved > 0 && amount[moved - 1] == 0) --moved;
    std::uint64_t row = 1;
    for (std::size_t i = moved; i < shape.size(); ++i) row *= shape[i];
    const std::vector<std::uint64_t> strides = strides_of(shape);
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    std::vector<std::uint64_t> coord(moved, 0);
    for (std::uint64_t from = 0; from < count; from += row) {
      std::uint64_t to = 0;
      for (std::size_t i = 0; i < moved; ++i) {
        std::uint64_t c = coord[i] + amount[i];
        if (c >= shape[i]) c -= shape[i];
        to += c * strides[i];
      }
      std::memcpy(dst + to * width, src + from * width, row * width);
      for (std::size_t i = moved; i-- > 0;) {
        if (++coord[i] < shape[i]) break;
        coord[i] = 0;
      }
    }
  }
};

kernel_ptr make_roll_kernel(const graph::node_base& node) {
  if (!movable_type(node.input_element_type(0)) || !is_index_type(node.input_element_type(1)) ||
      !is_index_type(node.input_element_type(2)))
    return nullptr;
  return std::make_unique<roll_kernel>();
}

// Along the sequence axis, the first seq_lengths[b] elements of batch entry b are reversed; the
// rest stay where they are.
class reverse_sequence_kernel final : public kernel {
 public:
  reverse_sequence_kernel(std::int64_t batch_axis, std::int64_t seq_axis)
      : batch_axis_(batch_axis), seq_axis_(seq_axis) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = copy_of_input(outputs, inputs[0]);
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const auto rank = static_cast<std::int64_t>(shape.size());
    const auto batch_axis = static_cast<std::size_t>(normalized_axis(batch_axis_, rank, "batch axis"));
    const auto seq_axis = static_cast<std::size_t>(normalized_axis(seq_axis_, rank, "sequence axis"));
    const std::vector<std::int64_t> lengths = sequence_lengths(inputs[1]);
    if (lengths.size() != shape[batch_axis])
      INFERIUM_THROW("reverse_sequence has ", lengths.size(), " lengths for a batch of ", shape[batch_axis]);
    const std::uint64_t count = element_count_of(shape);
    if (count == 0) return;
    const std::vector<std::uint64_t> strides = strides_of(shape);
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint8_t* src = bytes_of(inputs[0]);
    std::uint8_t* dst = mutable_bytes_of(out);
    std::vector<std::uint64_t> coord(shape.size(), 0);
    for (std::uint64_t from = 0; from < count; ++from) {
      const std::int64_t length = lengths[coord[batch_axis]];
      if (length < 0 || static_cast<std::uint64_t>(length) > shape[seq_axis])
        INFERIUM_THROW("reverse_sequence length ", length, " is outside the sequence axis of ",
                       shape[seq_axis]);
      const std::uint64_t s = coord[seq_axis];
      if (s < static_cast<std::uint64_t>(length)) {
        const std::uint64_t to = from + (static_cast<std::uint64_t>(length) - 1 - 2 * s) * strides[seq_axis];
        std::memcpy(dst + to * width, src + from * width, width);
      }
      for (std::size_t i = shape.size(); i-- > 0;) {
        if (++coord[i] < shape[i]) break;
        coord[i] = 0;
      }
    }
  }

 private:
  static std::vector<std::int64_t> sequence_lengths(const core::tensor_handle& t) {
    const core::element_type type = core::tensor_handle_element_type(t);
    if (is_index_type(type)) return index_values(t);
    const std::uint64_t n = core::tensor_handle_element_count(t);
    std::vector<std::int64_t> values(n);
    const auto* p = static_cast<const float*>(core::tensor_handle_data(t));
    for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<std::int64_t>(p[i]);
    return values;
  }

  std::int64_t batch_axis_;
  std::int64_t seq_axis_;
};

kernel_ptr make_reverse_sequence_kernel(const graph::node_base& node) {
  const auto& op = dynamic_cast<const ops::axis_vector_op&>(node);
  const core::element_type lengths = node.input_element_type(1);
  if (!movable_type(node.input_element_type(0)) ||
      !(is_index_type(lengths) || lengths == core::element_type_f32))
    return nullptr;
  return std::make_unique<reverse_sequence_kernel>(op.vector_axis(), op.second_axis());
}

// The output is the data with the region that start, stop and step select (as slice selects it)
// replaced by the updates, which have the region's shape.
class slice_scatter_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = copy_of_input(outputs, inputs[0]);
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const auto rank = static_cast<std::int64_t>(shape.size());
    const std::vector<std::int64_t> start = index_values(inputs[2]);
    const std::vector<std::int64_t> stop = index_values(inputs[3]);
    const std::vector<std::int64_t> step = index_values(inputs[4]);
    std::vector<std::int64_t> axes;
    if (inputs.size() > 5) {
      axes = index_values(inputs[5]);
    } else {
      for (std::size_t i = 0; i < start.size(); ++i) axes.push_back(static_cast<std::int64_t>(i));
    }
    if (stop.size() != start.size() || step.size() != start.size() || axes.size() != start.size())
      INFERIUM_THROW("slice_scatter start, stop, step and axes differ in length");
    // Per axis: first element, signed step and element count of the region.
    std::vector<std::int64_t> first(shape.size(), 0), stride(shape.size(), 1);
    core::static_shape region = shape;
    for (std::size_t i = 0; i < axes.size(); ++i) {
      const auto a = static_cast<std::size_t>(normalized_axis(axes[i], rank, "slice_scatter axis"));
      const auto n = static_cast<std::int64_t>(shape[a]);
      const std::int64_t s = step[i];
      if (s == 0) INFERIUM_THROW("slice_scatter takes no zero step");
      auto clamp = [&](std::int64_t v) {
        if (v < 0) v += n;
        return s > 0 ? std::clamp<std::int64_t>(v, 0, n) : std::clamp<std::int64_t>(v, -1, n - 1);
      };
      const std::int64_t b = clamp(start[i]), e = clamp(stop[i]);
      const std::int64_t span = s > 0 ? e - b : b - e;
      const std::int64_t magnitude = s > 0 ? s : -s;
      first[a] = b;
      stride[a] = s;
      region[a] = span > 0 ? static_cast<std::uint64_t>((span + magnitude - 1) / magnitude) : 0;
    }
    const core::static_shape& update_shape = core::tensor_handle_shape(inputs[1]);
    if (update_shape != region) INFERIUM_THROW("slice_scatter updates do not have the shape of the region");
    const std::uint64_t count = element_count_of(region);
    if (count == 0) return;
    const std::vector<std::uint64_t> strides = strides_of(shape);
    const std::uint64_t width = byte_width(inputs[0]);
    const std::uint8_t* src = bytes_of(inputs[1]);
    std::uint8_t* dst = mutable_bytes_of(out);
    std::vector<std::uint64_t> coord(region.size(), 0);
    for (std::uint64_t k = 0; k < count; ++k) {
      std::int64_t to = 0;
      for (std::size_t i = 0; i < region.size(); ++i)
        to += (first[i] + static_cast<std::int64_t>(coord[i]) * stride[i]) *
              static_cast<std::int64_t>(strides[i]);
      std::memcpy(dst + static_cast<std::uint64_t>(to) * width, src + k * width, width);
      for (std::size_t i = region.size(); i-- > 0;) {
        if (++coord[i] < region[i]) break;
        coord[i] = 0;
      }
    }
  }
};

kernel_ptr make_slice_scatter_kernel(const graph::node_base& node) {
  if (!movable_type(node.input_element_type(0)) || node.input_element_type(1) != node.input_element_type(0))
    return nullptr;
  for (std::uint64_t i = 2; i < node.input_count(); ++i) {
    if (!is_index_type(node.input_element_type(i))) return nullptr;
  }
  return std::make_unique<slice_scatter_kernel>();
}

// `bytes` from `from` to `to` in parts of 64 KB at least over the run's threads.
void copy_in_parts(std::uint8_t* to, const std::uint8_t* from, std::uint64_t bytes) {
  parallel_parts(static_cast<std::int64_t>(bytes), 1 << 16, [&](std::int64_t begin, std::int64_t end) {
    std::memcpy(to + begin, from + begin, static_cast<std::size_t>(end - begin));
  });
}

// Scatter by index tuples that only writes (the first form, and the later one without a
// reduction), over the run's threads with the bits of the tuples' order: each tuple's offset into
// the data is taken and checked first, in parts; then the data is copied in parts; then the slices
// are written. Slices of 256 elements or more are cut into ranges of their elements, each range
// of every slice written in the tuples' order on one thread; shorter slices (an exporter's tuples
// of every axis, one element each) go by parts of the output, each part writing, in the tuples'
// order, what of each slice falls into it. So a position that several tuples write gets the
// last one's value, as the evaluation gives it.
class tuple_scatter_write_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& index_shape = core::tensor_handle_shape(inputs[1]);
    const std::uint64_t update_count = element_count_of(core::tensor_handle_shape(inputs[2]));
    if (index_shape.empty()) INFERIUM_THROW("The scatter indices must have rank 1 or more");
    const std::uint64_t k = index_shape.back();
    if (k > data_shape.size())
      INFERIUM_THROW("The scatter index tuples are longer than the data's rank: ", k, " > ",
                     data_shape.size());
    std::uint64_t n = 1, m = 1;
    for (std::size_t j = 0; j + 1 < index_shape.size(); ++j) n *= index_shape[j];
    for (std::size_t j = k; j < data_shape.size(); ++j) m *= data_shape[j];
    if (m != 0 && n > update_count / m)
      INFERIUM_THROW("The scatter updates hold fewer elements than the tuples' slices: ", update_count, " < ",
                     n, " x ", m);
    const std::vector<std::int64_t> indices = index_values(inputs[1]);
    const std::vector<std::uint64_t> strides = strides_of(data_shape);
    std::vector<std::uint64_t> offsets(n);
    parallel_parts(static_cast<std::int64_t>(n), 4096, [&](std::int64_t begin, std::int64_t end) {
      for (auto i = static_cast<std::uint64_t>(begin); i < static_cast<std::uint64_t>(end); ++i) {
        std::uint64_t o = 0;
        for (std::uint64_t j = 0; j < k; ++j) {
          std::int64_t v = indices[i * k + j];
          const auto d = static_cast<std::int64_t>(data_shape[j]);
          if (v < -d || v >= d)
            INFERIUM_THROW("A scatter index component lies outside its axis: ", v, " on axis ", j,
                           " of length ", d);
          if (v < 0) v += d;
          o += static_cast<std::uint64_t>(v) * strides[j];
        }
        offsets[i] = o;
      }
    });
    core::tensor_handle& out = output_shaped(outputs, 0, data_shape);
    const std::uint64_t count = element_count_of(data_shape), width = byte_width(inputs[0]);
    const std::uint8_t* data = bytes_of(inputs[0]);
    const std::uint8_t* updates = bytes_of(inputs[2]);
    std::uint8_t* y = mutable_bytes_of(out);
    if (count == 0) return;
    if (y != data) copy_in_parts(y, data, count * width);
    if (n == 0 || m == 0) return;
    if (m >= 256) {
      parallel_parts(static_cast<std::int64_t>(m), 256, [&](std::int64_t begin, std::int64_t end) {
        const auto from = static_cast<std::uint64_t>(begin) * width;
        const auto bytes = static_cast<std::size_t>(end - begin) * width;
        for (std::uint64_t i = 0; i < n; ++i)
          std::memcpy(y + offsets[i] * width + from, updates + i * m * width + from, bytes);
      });
      return;
    }
    // Each part scans every tuple: as many parts as threads, and at least 64 elements each.
    parallel_parts(
        static_cast<std::int64_t>(count), std::max<std::int64_t>(64, static_cast<std::int64_t>(count / 64)),
        [&](std::int64_t begin, std::int64_t end) {
          const auto a = static_cast<std::uint64_t>(begin), b = static_cast<std::uint64_t>(end);
          for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t first = std::max(offsets[i], a), last = std::min(offsets[i] + m, b);
            if (first < last)
              std::memcpy(y + first * width, updates + (i * m + first - offsets[i]) * width,
                          (last - first) * width);
          }
        });
  }
};

// Scatter along one axis that only writes (the first form, and the later one without a reduction):
// every updates element goes to its indices element's position with the component on the axis
// replaced by the index. Two elements meet only when they differ on the axis alone, so the lines
// of the indices along the axis go over the run's threads, each line in its order: a position that
// several elements write gets the last one's value, as the evaluation gives it. The data is copied
// in parts first.
class axis_scatter_write_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& index_shape = core::tensor_handle_shape(inputs[1]);
    const auto rank = static_cast<std::int64_t>(data_shape.size());
    const std::vector<std::int64_t> axis_value = index_values(inputs[3]);
    if (axis_value.size() != 1) INFERIUM_THROW("The scatter axis is one value, not ", axis_value.size());
    const auto axis = static_cast<std::size_t>(normalized_axis(axis_value[0], rank, "scatter axis"));
    if (index_shape.size() != data_shape.size())
      INFERIUM_THROW("The scatter indices have rank ", index_shape.size(), ", not the data's ", rank);
    if (core::tensor_handle_shape(inputs[2]) != index_shape)
      INFERIUM_THROW("The scatter updates do not have the indices' shape");
    for (std::size_t a = 0; a < data_shape.size(); ++a)
      if (a != axis && index_shape[a] > data_shape[a])
        INFERIUM_THROW("The scatter indices are longer than the data on axis ", a);
    const std::vector<std::int64_t> indices = index_values(inputs[1]);
    core::tensor_handle& out = output_shaped(outputs, 0, data_shape);
    const std::uint64_t count = element_count_of(data_shape), width = byte_width(inputs[0]);
    const std::uint8_t* data = bytes_of(inputs[0]);
    const std::uint8_t* updates = bytes_of(inputs[2]);
    std::uint8_t* y = mutable_bytes_of(out);
    if (count != 0 && y != data) copy_in_parts(y, data, count * width);
    const std::uint64_t length = index_shape[axis];
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t a = 0; a < axis; ++a) outer *= index_shape[a];
    for (std::size_t a = axis + 1; a < index_shape.size(); ++a) inner *= index_shape[a];
    if (outer * inner * length == 0) return;
    const std::vector<std::uint64_t> strides = strides_of(data_shape);
    const auto d = static_cast<std::int64_t>(data_shape[axis]);
    // Neighbouring lines go together, the axis's positions outside and the lines inside, so that
    // the indices and updates are read in the order they lie (on the first axis one line's
    // elements lie a whole plane apart). Each line still takes its positions in order.
    constexpr std::uint64_t together = 256;
    const std::uint64_t blocks = (inner + together - 1) / together;
    const auto least = std::max<std::int64_t>(1, 16384 / static_cast<std::int64_t>(together * length));
    by_element_width(width, [&](auto element) {
      constexpr std::size_t W = sizeof(element);
      parallel_parts(
          static_cast<std::int64_t>(outer * blocks), least, [&](std::int64_t begin, std::int64_t end) {
            std::uint64_t bases[together];
            for (auto b = static_cast<std::uint64_t>(begin); b < static_cast<std::uint64_t>(end); ++b) {
              const std::uint64_t o0 = b / blocks, i0 = b % blocks * together;
              const std::uint64_t n = std::min(together, inner - i0);
              // Each line's position in the data, but for the axis.
              for (std::uint64_t l = 0; l < n; ++l) {
                std::uint64_t o = o0, i = i0 + l, base = 0;
                for (std::size_t a = index_shape.size(); a-- > axis + 1;) {
                  base += i % index_shape[a] * strides[a];
                  i /= index_shape[a];
                }
                for (std::size_t a = axis; a-- > 0;) {
                  base += o % index_shape[a] * strides[a];
                  o /= index_shape[a];
                }
                bases[l] = base;
              }
              const std::uint64_t first = o0 * length * inner + i0;
              for (std::uint64_t j = 0; j < length; ++j) {
                const std::uint64_t at = first + j * inner;
                for (std::uint64_t l = 0; l < n; ++l) {
                  std::int64_t v = indices[at + l];
                  if (v < -d || v >= d)
                    INFERIUM_THROW("A scatter index lies outside its axis: ", v, " of length ", d);
                  if (v < 0) v += d;
                  std::memcpy(y + (bases[l] + static_cast<std::uint64_t>(v) * strides[axis]) * W,
                              updates + (at + l) * W, W);
                }
              }
            }
          });
    });
  }
};

kernel_ptr make_axis_scatter_kernel(const graph::node_base& node) {
  if (const auto* later = dynamic_cast<const ops::axis_scatter_op_v2*>(&node);
      later != nullptr && later->reduction() != ops::axis_scatter_reduction::none)
    return make_host_evaluation_kernel(node);
  if (node.input_count() != 4 || !movable_type(node.input_element_type(0)) ||
      node.input_element_type(2) != node.input_element_type(0) ||
      node.output_element_type(0) != node.input_element_type(0) ||
      !is_index_type(node.input_element_type(1)) || !is_index_type(node.input_element_type(3)))
    return make_host_evaluation_kernel(node);
  return std::make_unique<axis_scatter_write_kernel>();
}

kernel_ptr make_tuple_scatter_kernel(const graph::node_base& node) {
  if (const auto* later = dynamic_cast<const ops::tuple_scatter_op_v2*>(&node);
      later != nullptr && later->reduction() != ops::tuple_scatter_reduction::none)
    return make_host_evaluation_kernel(node);
  if (node.input_count() != 3 || !movable_type(node.input_element_type(0)) ||
      node.input_element_type(2) != node.input_element_type(0) ||
      node.output_element_type(0) != node.input_element_type(0) || !is_index_type(node.input_element_type(1)))
    return make_host_evaluation_kernel(node);
  return std::make_unique<tuple_scatter_write_kernel>();
}

}  // namespace

void add_rearrange_kernels(kernel_table& table) {
  table.add("roll", "opset7", make_roll_kernel);
  table.add("reverse_sequence", "opset1", make_reverse_sequence_kernel);
  table.add("slice_scatter", "opset15", make_slice_scatter_kernel);
  table.add("scatter_nd_update", "opset4", make_tuple_scatter_kernel);
  table.add("scatter_nd_update", "opset15", make_tuple_scatter_kernel);
  table.add("scatter_elements_update", "opset3", make_axis_scatter_kernel);
  table.add("scatter_elements_update", "opset12", make_axis_scatter_kernel);
}

}  // namespace inferium::compute::data
