// transpose, slice and strided_slice of static shapes and constant arguments, as strided copies:
// every output element is the data's element at an offset plus its coordinates times one stride
// per axis. The map comes from the operation's own host evaluation, run once when the kernel is
// made on data whose elements hold their own positions, so the copy moves what the evaluation
// would; where that map is not of this form (or the elements are too narrow to hold a position)
// the operation's evaluation runs as it is. Axes that follow one another in the data merge, rows
// whose elements are adjacent in the data go as one move, and the rows are split over the run's
// threads.
// A transpose of a shape known only at run time by a constant order, and a slice of such a shape,
// are copies of their own, their strides worked out at each run.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/slice_op.hpp"

namespace inferium::compute::data {
namespace {

// An output of `lengths` whose element at coordinates c is the data's element at
// offset + sum c[k] strides[k].
struct strided_map {
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> strides;
  std::int64_t offset = 0;
};

// Steps the coordinates `at` over the map's first `axes` axes on to the next in row-major order,
// and `source` with them.
void advance(std::vector<std::int64_t>& at, std::int64_t& source, const strided_map& map, std::size_t axes) {
  for (std::size_t k = axes; k-- > 0;) {
    source += map.strides[k];
    if (++at[k] < map.lengths[k]) return;
    source -= map.strides[k] * map.lengths[k];
    at[k] = 0;
  }
}

// The map of sources (the data position of each output element, row-major), or nullopt when they
// are not strided. Axes of length 1 drop out, and an axis whose stride is the next one's times its
// length merges with it.
std::optional<strided_map> strided_map_of(const std::vector<std::int64_t>& sources,
                                          const core::static_shape& shape) {
  strided_map map;
  map.offset = sources.empty() ? 0 : sources[0];
  std::int64_t step = 1;  // the distance between neighbours along the axis, in output elements
  std::vector<std::int64_t> lengths, strides;
  for (std::size_t k = shape.size(); k-- > 0;) {
    const auto n = static_cast<std::int64_t>(shape[k]);
    if (n > 1) {
      lengths.insert(lengths.begin(), n);
      strides.insert(strides.begin(), sources[static_cast<std::size_t>(step)] - map.offset);
    }
    step *= n;
  }
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    if (!map.lengths.empty() && map.strides.back() == strides[k] * lengths[k]) {
      map.lengths.back() *= lengths[k];
      map.strides.back() = strides[k];
    } else {
      map.lengths.push_back(lengths[k]);
      map.strides.push_back(strides[k]);
    }
  }
  if (map.lengths.empty()) {
    map.lengths.push_back(1);
    map.strides.push_back(1);
  }
  // Every element where the map says, a row of the innermost axis at a time.
  const std::size_t axes = map.lengths.size();
  const std::int64_t row = map.lengths.back(), row_stride = map.strides.back();
  std::vector<std::int64_t> at(axes, 0);
  std::int64_t source = map.offset;
  for (std::size_t first = 0; first < sources.size(); first += static_cast<std::size_t>(row)) {
    const std::int64_t* wanted = sources.data() + first;
    for (std::int64_t i = 0; i < row; ++i)
      if (wanted[i] != source + i * row_stride) return std::nullopt;
    advance(at, source, map, axes - 1);
  }
  return map;
}

// The strided copy of the elements of `width` bytes (below).
void copy_strided_elements(const std::uint8_t* from, std::uint8_t* to, const core::static_shape& out_shape,
                           const std::vector<std::int64_t>& strides, std::int64_t offset,
                           std::uint64_t width);

class strided_copy_kernel final : public kernel {
 public:
  // Elements of 4 or 8 bytes (`width`).
  strided_copy_kernel(core::static_shape data, core::static_shape shape, strided_map map, std::uint64_t width)
      : data_(std::move(data)),
        shape_(std::move(shape)),
        map_(std::move(map)),
        lengths_(map_.lengths.begin(), map_.lengths.end()),
        width_(width) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    // The map holds for the data's shape only.
    INFERIUM_CHECK(core::tensor_handle_shape(inputs.at(0)) == data_ && byte_width(inputs.at(0)) == width_,
                   "a strided copy runs on the data it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    copy_strided_elements(bytes_of(inputs.at(0)), mutable_bytes_of(out), lengths_, map_.strides, map_.offset,
                          width_);
  }

 private:
  core::static_shape data_;
  core::static_shape shape_;
  strided_map map_;
  core::static_shape lengths_;  // the map's
  std::uint64_t width_;
};

// The data's positions as elements of the data's type: its bits hold the position, which a data
// movement carries unchanged.
template <typename T>
std::vector<T> positions(std::uint64_t count) {
  std::vector<T> p(count);
  for (std::uint64_t i = 0; i < count; ++i) p[i] = static_cast<T>(i);
  return p;
}

// The maps found so far, by what decides them: a transpose's or a slice's map follows from the
// data's shape, the output's shape, the element width and the values of its constant inputs (a
// strided slice also reads its masks, and is not kept). A network repeats a few of them in every
// layer (ViT-B/16: four transposes of the same shapes in each of its twelve blocks), and each
// evaluation moves the positions of the whole data.
class strided_map_memo {
 public:
  static strided_map_memo& instance() {
    static strided_map_memo memo;
    return memo;
  }

  // The key of the node's map, or empty when the map is not kept.
  static std::string key_of(const graph::node_base& node, const core::static_shape& in,
                            const core::static_shape& out, std::uint64_t bits) {
    const core::type_info_record& type = node.node_type_info();
    const std::string name = type.name != nullptr ? type.name : "";
    if (name != "transpose" && name != "slice") return {};
    std::string key = name + '/' + (type.version != nullptr ? type.version : "") + '/' +
                      core::element_type_name(node.input_element_type(0)) + '/' + std::to_string(bits) + '/' +
                      std::to_string(node.input_count());
    const auto add_shape = [&key](const core::static_shape& shape) {
      key += '[';
      for (std::uint64_t length : shape) key += std::to_string(length) + ',';
      key += ']';
    };
    add_shape(in);
    add_shape(out);
    for (std::uint64_t i = 1; i < node.input_count(); ++i) {
      const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(i));
      if (constant == nullptr || constant->data() == nullptr) return {};
      key += core::element_type_name(constant->output_element_type(0));
      add_shape(constant->output_static_shape(0));
      key.append(static_cast<const char*>(constant->data()), constant->byte_size());
    }
    return key;
  }

  // Whether the key is known; `map` receives its map (nullopt: the node is evaluated as it is).
  bool find(const std::string& key, std::optional<strided_map>& map) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = maps_.find(key);
    if (found == maps_.end()) return false;
    map = found->second;
    return true;
  }

  void keep(const std::string& key, const std::optional<strided_map>& map) {
    std::lock_guard<std::mutex> guard(lock_);
    // A bound on what a process of many models keeps: past it the memo starts again.
    if (maps_.size() >= 4096) maps_.clear();
    maps_.emplace(key, map);
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::optional<strided_map>> maps_;
};

// The strided map of the node's data movement, from its evaluation on the data's positions.
std::optional<strided_map> evaluated_map(const graph::node_base& node, const core::static_shape& in,
                                         const core::static_shape& out, std::uint64_t bits);

// `count` elements of `width` bytes from `from`, `step` elements apart, into `to` one after another.
template <typename T>
void copy_stepped(const std::uint8_t* from, std::int64_t step, std::uint64_t count, std::uint8_t* to) {
  const auto* source = reinterpret_cast<const T*>(from);
  auto* into = reinterpret_cast<T*>(to);
  for (std::uint64_t i = 0; i < count; ++i) into[i] = source[static_cast<std::int64_t>(i) * step];
}
void copy_stepped_elements(const std::uint8_t* from, std::int64_t step, std::uint64_t count, std::uint8_t* to,
                           std::uint64_t width) {
  if (step == 1) {
    std::memcpy(to, from, count * width);
  } else if (width == 8) {
    copy_stepped<std::uint64_t>(from, step, count, to);
  } else if (width == 4) {
    copy_stepped<std::uint32_t>(from, step, count, to);
  } else if (width == 2) {
    copy_stepped<std::uint16_t>(from, step, count, to);
  } else if (width == 1) {
    copy_stepped<std::uint8_t>(from, step, count, to);
  } else {
    for (std::uint64_t i = 0; i < count; ++i)
      std::memcpy(to + i * width,
                  from + static_cast<std::int64_t>(i) * step * static_cast<std::int64_t>(width), width);
  }
}

// Of 4-byte elements where the output's next-to-last axis walks the data contiguously and its last
// one does not (a transpose that swaps the two, as NCHW into NHWC and back): each plane of the two
// axes [A][B] goes in strips of 8 rows, each strip 8 x 8 blocks turned in registers (the rows read 8
// elements at a time where they lie, every 8 elements of a column of the data), the edges element
// by element. The elements' bits move unchanged. Row by row, each element read from a line of its
// own, ConvNeXt-T's 96 channels over 56x56 into channels last took 190 us on one thread, its way
// back 235.
__attribute__((target("avx2"))) void copy_planes(const float* x, float* y,
                                                 const core::static_shape& out_shape,
                                                 const std::vector<std::int64_t>& strides,
                                                 std::int64_t offset) {
  const std::size_t axes = out_shape.size();
  const auto a_length = static_cast<std::int64_t>(out_shape[axes - 2]);
  const auto b_length = static_cast<std::int64_t>(out_shape[axes - 1]);
  const std::int64_t b_stride = strides[axes - 1];
  const std::int64_t strips = (a_length + 7) / 8;
  std::int64_t planes = 1;
  for (std::size_t k = 0; k + 2 < axes; ++k) planes *= static_cast<std::int64_t>(out_shape[k]);
  const std::int64_t least = std::max<std::int64_t>(1, 16384 / (8 * b_length));
  parallel_parts(planes * strips, least, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t item = begin; item < end; ++item) {
      const std::int64_t plane = item / strips, a0 = item % strips * 8;
      // The plane's first source element.
      std::int64_t source = offset;
      for (std::int64_t rest = plane, k = static_cast<std::int64_t>(axes) - 3; k >= 0; --k) {
        const auto axis = static_cast<std::size_t>(k);
        const auto length = static_cast<std::int64_t>(out_shape[axis]);
        source += rest % length * strides[axis];
        rest /= length;
      }
      const float* from = x + source + a0;
      float* to = y + (plane * a_length + a0) * b_length;
      const std::int64_t a_count = std::min<std::int64_t>(8, a_length - a0);
      std::int64_t b = 0;
      if (a_count == 8)
        for (; b + 8 <= b_length; b += 8)
          dnnl_conv::transposed8x8(from + b * b_stride, b_stride, to + b, b_length);
      // The edges as bits, whatever the type.
      const auto* edge_from = reinterpret_cast<const std::uint32_t*>(from);
      auto* edge_to = reinterpret_cast<std::uint32_t*>(to);
      for (std::int64_t a = 0; a < a_count; ++a)
        for (std::int64_t c = b; c < b_length; ++c) edge_to[a * b_length + c] = edge_from[a + c * b_stride];
    }
  });
}

// The output of `out_shape` (dense, elements of `width` bytes) whose element at coordinates c is
// the data's element at offset + sum c[k] strides[k] (strides in elements, negative for a reversed
// axis): the output's rows (its last axis) split over the run's threads, each one move when its
// elements are neighbours in the data; of 4-byte elements whose next-to-last axis walks the data
// contiguously, by planes of blocks (copy_planes).
void copy_strided_elements(const std::uint8_t* from, std::uint8_t* to, const core::static_shape& out_shape,
                           const std::vector<std::int64_t>& strides, std::int64_t offset,
                           std::uint64_t width) {
  const std::uint64_t count = element_count_of(out_shape);
  if (count == 0) return;
  const auto w = static_cast<std::int64_t>(width);
  if (out_shape.empty()) {
    std::memcpy(to, from + offset * w, width);
    return;
  }
  const std::size_t outer = out_shape.size() - 1;
  const std::uint64_t row = out_shape.back();
  const std::int64_t step = strides.back();
  if (width == 4 && outer >= 1 && step != 1 && strides[outer - 1] == 1 && row >= 8 &&
      out_shape[outer - 1] >= 8 && has_avx2()) {
    copy_planes(reinterpret_cast<const float*>(from), reinterpret_cast<float*>(to), out_shape, strides,
                offset);
    return;
  }
  const auto rows = static_cast<std::int64_t>(count / row);
  const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 16384 / row));
  parallel_parts(rows, least, [&](std::int64_t begin, std::int64_t end) {
    // The outer coordinates of row `begin`, and its first source element.
    std::vector<std::uint64_t> at(outer, 0);
    std::int64_t source = offset;
    for (std::size_t k = outer, rest = static_cast<std::uint64_t>(begin); k-- > 0;) {
      at[k] = rest % out_shape[k];
      rest /= out_shape[k];
      source += static_cast<std::int64_t>(at[k]) * strides[k];
    }
    for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r) {
      copy_stepped_elements(from + source * w, step, row, to + r * row * width, width);
      for (std::size_t k = outer; k-- > 0;) {
        source += strides[k];
        if (++at[k] < out_shape[k]) break;
        source -= static_cast<std::int64_t>(at[k]) * strides[k];
        at[k] = 0;
      }
    }
  });
}

// A transpose of data whose shape is known only at run time (the found coordinates of a non-zero
// search, say), by a constant order: each output element is read from the data at the strides of
// the axes the order names. An order that keeps the axes longer than 1 in their order moves no
// element: the bytes are copied as they are. Either way the output's elements are split over the
// run's threads.
class run_time_transpose_kernel final : public kernel {
 public:
  run_time_transpose_kernel(std::vector<std::int64_t> order, std::uint64_t element_bytes)
      : order_(std::move(order)), element_bytes_(element_bytes) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(!inputs.empty() && core::tensor_handle_is_dense(inputs[0]), "A transpose of dense data");
    const core::static_shape& in = core::tensor_handle_shape(inputs[0]);
    const std::size_t rank = in.size();
    std::vector<std::size_t> axes(rank);
    if (order_.empty()) {
      for (std::size_t k = 0; k < rank; ++k) axes[k] = rank - 1 - k;
    } else {
      INFERIUM_CHECK(order_.size() == rank, "A transpose order of ", order_.size(), " axes for data of rank ",
                     rank);
      std::vector<bool> taken(rank, false);
      for (std::size_t k = 0; k < rank; ++k) {
        const std::int64_t a = order_[k];
        INFERIUM_CHECK(a >= 0 && a < static_cast<std::int64_t>(rank) && !taken[static_cast<std::size_t>(a)],
                       "The transpose order does not name each of the ", rank, " axes once");
        taken[static_cast<std::size_t>(a)] = true;
        axes[k] = static_cast<std::size_t>(a);
      }
    }
    const std::vector<std::uint64_t> in_strides = strides_of(in);
    core::static_shape out_shape(rank);
    std::vector<std::int64_t> strides(rank);
    bool in_order = true;
    std::size_t last = 0;
    bool any = false;
    for (std::size_t k = 0; k < rank; ++k) {
      out_shape[k] = in[axes[k]];
      strides[k] = static_cast<std::int64_t>(in_strides[axes[k]]);
      if (out_shape[k] == 1) continue;
      if (any && axes[k] < last) in_order = false;
      last = axes[k];
      any = true;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    INFERIUM_CHECK(core::tensor_handle_is_dense(out), "A transpose into a dense output");
    const auto count = static_cast<std::int64_t>(element_count_of(out_shape));
    if (count == 0) return;
    const std::uint8_t* from = bytes_of(inputs[0]);
    std::uint8_t* to = mutable_bytes_of(out);
    const std::uint64_t width = element_bytes_;
    if (in_order) {
      parallel_parts(count, 16384, [&](std::int64_t begin, std::int64_t end) {
        std::memcpy(to + static_cast<std::uint64_t>(begin) * width,
                    from + static_cast<std::uint64_t>(begin) * width,
                    static_cast<std::uint64_t>(end - begin) * width);
      });
      return;
    }
    copy_strided_elements(from, to, out_shape, strides, 0, width);
  }

 private:
  std::vector<std::int64_t> order_;
  std::uint64_t element_bytes_;
};

bool type_is_slice(const graph::node_base& node) {
  const core::type_info_record& type = node.node_type_info();
  return type.name != nullptr && std::string(type.name) == "slice" &&
         (node.input_count() == 4 || node.input_count() == 5);
}

// The run-time transpose of a node whose order is a constant; null for any other.
kernel_ptr make_run_time_transpose_kernel(const graph::node_base& node) {
  const core::type_info_record& type = node.node_type_info();
  if (type.name == nullptr || std::string(type.name) != "transpose" || node.input_count() != 2)
    return nullptr;
  const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(1));
  if (constant == nullptr || constant->data() == nullptr) return nullptr;
  const core::element_type order_type = constant->output_element_type(0);
  if (!is_index_type(order_type)) return nullptr;
  return std::make_unique<run_time_transpose_kernel>(
      numeric_values<std::int64_t>(constant->as_tensor()),
      core::element_type_byte_size(node.input_element_type(0)));
}

// A slice (start, stop, step and axes as inputs) of data whose shape is known only at run time (the
// indices a detector keeps, say): at each run the output's shape follows from the data's by the
// operation's rule for an axis (ops::slice_axis_length), its first element on each listed axis is
// the operation's first index (ops::slice_axis_first), and each element is read
// from there at the steps' strides, over the run's threads.
class run_time_slice_kernel final : public kernel {
 public:
  explicit run_time_slice_kernel(std::uint64_t element_bytes) : element_bytes_(element_bytes) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK((inputs.size() == 4 || inputs.size() == 5) && core::tensor_handle_is_dense(inputs[0]),
                   "A slice of dense data by a start, a stop, a step and axes");
    const core::static_shape& in = core::tensor_handle_shape(inputs[0]);
    const auto rank = static_cast<std::int64_t>(in.size());
    const std::vector<std::int64_t> starts = numeric_values<std::int64_t>(inputs[1]);
    const std::vector<std::int64_t> stops = numeric_values<std::int64_t>(inputs[2]);
    const std::vector<std::int64_t> steps = numeric_values<std::int64_t>(inputs[3]);
    std::vector<std::int64_t> axes;
    if (inputs.size() == 5) {
      axes = numeric_values<std::int64_t>(inputs[4]);
    } else {
      for (std::size_t k = 0; k < starts.size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
    }
    INFERIUM_CHECK(
        stops.size() == starts.size() && steps.size() == starts.size() && axes.size() == starts.size(),
        "The slice's start, stop, step and axes differ in length");
    const std::vector<std::uint64_t> in_strides = strides_of(in);
    core::static_shape out_shape = in;
    std::vector<std::int64_t> strides(in_strides.begin(), in_strides.end());
    std::vector<bool> listed(in.size(), false);
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const auto a = static_cast<std::size_t>(normalized_axis(axes[k], rank, "slice axis"));
      INFERIUM_CHECK(!listed[a], "The slice lists axis ", a, " twice");
      listed[a] = true;
      const std::int64_t step = steps[k];
      INFERIUM_CHECK(step != 0, "A slice step of 0");
      const auto length = static_cast<std::int64_t>(in[a]);
      const std::int64_t n = ops::slice_axis_length(length, starts[k], stops[k], step);
      INFERIUM_CHECK(n >= 0 && n <= length, "The slice of axis ", a, " has no length");
      out_shape[a] = static_cast<std::uint64_t>(n);
      if (n == 0) continue;
      const std::int64_t first = ops::slice_axis_first(length, starts[k], step);
      INFERIUM_CHECK(first < length && first + step * (n - 1) >= 0 && first + step * (n - 1) < length,
                     "The slice reads outside the data on axis ", a);
      offset += first * strides[a];
      strides[a] *= step;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
    INFERIUM_CHECK(core::tensor_handle_is_dense(out), "A slice into a dense output");
    copy_strided_elements(bytes_of(inputs[0]), mutable_bytes_of(out), out_shape, strides, offset,
                          element_bytes_);
  }

 private:
  std::uint64_t element_bytes_;
};

kernel_ptr make_strided_copy_kernel(const graph::node_base& node) {
  const core::element_type type = node.input_element_type(0);
  if (node.output_count() != 1 || !movable_type(type) || node.output_element_type(0) != type)
    return make_host_evaluation_kernel(node);
  if (!core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0))) {
    if (kernel_ptr k = make_run_time_transpose_kernel(node)) return k;
    if (type_is_slice(node) && core::partial_shape_rank_is_static(node.input_partial_shape(0)) &&
        node.has_evaluate())
      return std::make_unique<run_time_slice_kernel>(core::element_type_byte_size(type));
    return make_host_evaluation_kernel(node);
  }
  const core::static_shape in = node.input_static_shape(0);
  const core::static_shape out = node.output_static_shape(0);
  const std::uint64_t count = element_count_of(in), out_count = element_count_of(out);
  const std::uint64_t bits = core::element_type_bit_width(type);
  // Positions must fit the element, and as a 32-bit float stay clear of the bits of a NaN; an
  // empty output has nothing to move.
  if (out_count == 0 || count == 0 || bits < 32 || count > (std::uint64_t{1} << 30))
    return make_host_evaluation_kernel(node);
  strided_map_memo& memo = strided_map_memo::instance();
  const std::string key = strided_map_memo::key_of(node, in, out, bits);
  std::optional<strided_map> map;
  if (key.empty() || !memo.find(key, map)) {
    map = evaluated_map(node, in, out, bits);
    if (!key.empty()) memo.keep(key, map);
  }
  if (!map) return make_host_evaluation_kernel(node);
  return std::make_unique<strided_copy_kernel>(in, out, std::move(*map), bits / 8);
}

std::optional<strided_map> evaluated_map(const graph::node_base& node, const core::static_shape& in,
                                         const core::static_shape& out, std::uint64_t bits) {
  const core::element_type type = node.input_element_type(0);
  const std::uint64_t count = element_count_of(in), out_count = element_count_of(out);
  // The positions, and the output of the evaluation, in elements of the data's width.
  std::vector<std::uint32_t> narrow_in, narrow_out;
  std::vector<std::uint64_t> wide_in, wide_out;
  void* data = nullptr;
  void* moved = nullptr;
  if (bits == 32) {
    narrow_in = positions<std::uint32_t>(count);
    narrow_out.resize(out_count);
    data = narrow_in.data();
    moved = narrow_out.data();
  } else {
    wide_in = positions<std::uint64_t>(count);
    wide_out.resize(out_count);
    data = wide_in.data();
    moved = wide_out.data();
  }
  tensor_list inputs{core::tensor_handle_wrap_memory(type, in, data)};
  for (std::uint64_t i = 1; i < node.input_count(); ++i) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(i));
    if (constant == nullptr) return std::nullopt;
    inputs.push_back(constant->as_tensor());
  }
  tensor_list outputs{core::tensor_handle_wrap_memory(type, out, moved)};
  try {
    core::property_map context;
    if (!node.evaluate_on_host_with_context(outputs, inputs, context)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (core::tensor_handle_shape(outputs[0]) != out) return std::nullopt;
  // Read where the evaluation left its output (it may have given the output tensor data of its own).
  const void* got = core::tensor_handle_data(outputs[0]);
  // Each output element moves from a position of the data: anything else means the positions did
  // not come through as they went in. The strided map below must then give every one of them.
  std::vector<std::int64_t> sources(out_count);
  for (std::uint64_t i = 0; i < out_count; ++i) {
    const std::uint64_t s =
        bits == 32 ? static_cast<const std::uint32_t*>(got)[i] : static_cast<const std::uint64_t*>(got)[i];
    if (s >= count) return std::nullopt;
    sources[i] = static_cast<std::int64_t>(s);
  }
  return strided_map_of(sources, out);
}

// A slice of whole groups of eight channels, which the convolutions around it may keep blocked, has
// a kernel of its own (blocked_channel_kernels.hpp); any other is a strided copy.
kernel_ptr make_slice_kernel(const graph::node_base& node) {
  if (kernel_ptr k = dnnl_other::make_channel_slice_kernel_of(node)) return k;
  return make_strided_copy_kernel(node);
}

}  // namespace

void add_strided_copy_kernels(kernel_table& table) {
  table.add("transpose", "opset1", make_strided_copy_kernel);
  table.add("slice", "opset8", make_slice_kernel);
  table.add("strided_slice", "opset1", make_strided_copy_kernel);
}

}  // namespace inferium::compute::data
