#include "inferium/ops/reference/max_pool_kernels.hpp"

#include <limits>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

namespace {

constexpr const char* sizes_text = "Max-pooling kernel lists must have ";
constexpr const char* rank_text =
    "Max-pooling kernel needs input and output shapes of rank 3 to 5 with the same "
    "batch and channel counts and two axes more than the window sizes; got ";
constexpr const char* axis_text = "Max-pooling index axis must lie inside the input rank; got ";
constexpr const char* divisor_text =
    "Max-pooling indices cannot count from an axis at or before an empty input axis";
constexpr const char* index_width_text = "Max-pooling indices do not fit the index element type for input ";
constexpr const char* window_text = "Max-pooling windows must have positive sizes, strides and dilations";

std::string list_text(const max_pool_size_list& list) {
  std::ostringstream out;
  out << '{';
  for (std::size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << list[i];
  out << '}';
  return out.str();
}

std::uint64_t product(const core::static_shape& shape, std::size_t from) {
  std::uint64_t p = 1;
  for (std::size_t i = from; i < shape.size(); ++i) p *= shape[i];
  return p;
}

template <typename T>
constexpr T initial_maximum() {
  return std::numeric_limits<T>::lowest();
}

// One [batch, channel] plane over three spatial axes; indices are plane positions. A window that
// holds no input element (it lies wholly in the padding) gets position 0, the plane's start.
template <typename T>
void max_pool_plane_kernel(const T* input, T* values, std::int64_t* positions, const std::uint64_t in[3],
                           const std::uint64_t out[3], const std::uint64_t kernel[3],
                           const std::uint64_t strides[3], const std::uint64_t dilations[3],
                           const std::uint64_t pads_begin[3]) {
  std::size_t o = 0;
  for (std::uint64_t od = 0; od < out[0]; ++od) {
    for (std::uint64_t oh = 0; oh < out[1]; ++oh) {
      for (std::uint64_t ow = 0; ow < out[2]; ++ow, ++o) {
        const std::uint64_t at[3] = {od, oh, ow};
        std::int64_t start[3];
        for (int l = 0; l < 3; ++l)
          start[l] = static_cast<std::int64_t>(strides[l] * at[l]) - static_cast<std::int64_t>(pads_begin[l]);
        T best = initial_maximum<T>();
        std::int64_t best_at = -1;
        for (std::uint64_t kd = 0; kd < kernel[0]; ++kd) {
          const std::int64_t pd = start[0] + static_cast<std::int64_t>(kd * dilations[0]);
          if (pd < 0 || pd >= static_cast<std::int64_t>(in[0])) continue;
          for (std::uint64_t kh = 0; kh < kernel[1]; ++kh) {
            const std::int64_t ph = start[1] + static_cast<std::int64_t>(kh * dilations[1]);
            if (ph < 0 || ph >= static_cast<std::int64_t>(in[1])) continue;
            for (std::uint64_t kw = 0; kw < kernel[2]; ++kw) {
              const std::int64_t pw = start[2] + static_cast<std::int64_t>(kw * dilations[2]);
              if (pw < 0 || pw >= static_cast<std::int64_t>(in[2])) continue;
              const std::int64_t flat =
                  (pd * static_cast<std::int64_t>(in[1]) + ph) * static_cast<std::int64_t>(in[2]) + pw;
              // The first element of the window counts even when it equals the lowest value, so
              // the index always names an element of the window; a NaN never becomes the maximum.
              if (input[flat] > best || (best_at < 0 && input[flat] == best)) {
                best = input[flat];
                best_at = flat;
              }
            }
          }
        }
        values[o] = best;
        positions[o] = best_at < 0 ? 0 : best_at;
      }
    }
  }
}

}  // namespace

void pool_kernel_attribute_sizes_check(std::size_t expected, const max_pool_size_list& kernel,
                                       const max_pool_size_list& strides, const max_pool_size_list& dilations,
                                       const max_pool_size_list& pads_begin,
                                       const max_pool_size_list& pads_end) {
  INFERIUM_CHECK(kernel.size() == expected && strides.size() == expected && dilations.size() == expected &&
                     pads_begin.size() == expected && pads_end.size() == expected,
                 sizes_text, expected, " entries; got kernel ", list_text(kernel), ", strides ",
                 list_text(strides), ", dilations ", list_text(dilations), ", begin paddings ",
                 list_text(pads_begin), ", end paddings ", list_text(pads_end));
}

void max_pool_geometry_check(const max_pool_geometry& g, unsigned index_bits) {
  const std::size_t rank = g.input_shape.size();
  pool_kernel_attribute_sizes_check(rank >= 2 ? rank - 2 : 0, g.kernel, g.strides, g.dilations, g.pads_begin,
                                    g.pads_end);
  INFERIUM_CHECK(rank >= 3 && rank <= 5 && g.output_shape.size() == rank &&
                     g.input_shape[0] == g.output_shape[0] && g.input_shape[1] == g.output_shape[1],
                 rank_text, "input ", core::partial_shape_from_static_shape(g.input_shape), ", output ",
                 core::partial_shape_from_static_shape(g.output_shape));
  for (std::size_t i = 0; i < g.kernel.size(); ++i) {
    INFERIUM_CHECK(g.kernel[i] > 0 && g.strides[i] > 0 && g.dilations[i] > 0, window_text);
  }
  INFERIUM_CHECK(g.axis >= 0 && static_cast<std::size_t>(g.axis) < rank, axis_text, g.axis);
  const std::uint64_t divisor = product(g.input_shape, static_cast<std::size_t>(g.axis));
  INFERIUM_CHECK(g.axis == 0 || divisor != 0 || product(g.output_shape, 0) == 0, divisor_text);
  const std::uint64_t limit = index_bits >= 64
                                  ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                  : static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // The largest index names the last input element (before the remainder).
  const std::uint64_t count = product(g.input_shape, 0);
  INFERIUM_CHECK(count == 0 || count - 1 <= limit, index_width_text,
                 core::partial_shape_from_static_shape(g.input_shape));
}

template <typename T, typename I>
void indexed_max_pool_kernel(const T* input, T* values, I* indices, const max_pool_geometry& g) {
  max_pool_geometry_check(g, sizeof(I) * 8);
  const std::size_t k = g.kernel.size();
  std::uint64_t in[3] = {1, 1, 1}, out[3] = {1, 1, 1}, kernel[3] = {1, 1, 1}, strides[3] = {1, 1, 1},
                dil[3] = {1, 1, 1}, pads[3] = {0, 0, 0};
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t at = 3 - k + i;
    in[at] = g.input_shape[2 + i];
    out[at] = g.output_shape[2 + i];
    kernel[at] = g.kernel[i];
    strides[at] = g.strides[i];
    dil[at] = g.dilations[i];
    pads[at] = g.pads_begin[i];
  }
  const std::uint64_t in_batch = product(g.input_shape, 1), in_plane = product(g.input_shape, 2);
  const std::uint64_t out_batch = product(g.output_shape, 1), out_plane = product(g.output_shape, 2);
  const std::uint64_t divisor = product(g.input_shape, static_cast<std::size_t>(g.axis));
  std::vector<std::int64_t> positions(out_plane);
  for (std::uint64_t b = 0; b < g.input_shape[0]; ++b) {
    for (std::uint64_t c = 0; c < g.input_shape[1]; ++c) {
      const std::uint64_t base = b * in_batch + c * in_plane;
      const std::uint64_t out_at = b * out_batch + c * out_plane;
      max_pool_plane_kernel(input + base, values + out_at, positions.data(), in, out, kernel, strides, dil,
                            pads);
      for (std::uint64_t o = 0; o < out_plane; ++o) {
        std::int64_t index = positions[o] + static_cast<std::int64_t>(base);
        if (g.axis != 0) index %= static_cast<std::int64_t>(divisor);
        indices[out_at + o] = static_cast<I>(index);
      }
    }
  }
}

#define INFERIUM_MAX_POOL_INSTANCES(T)                                                \
  template void indexed_max_pool_kernel<T, std::int32_t>(const T*, T*, std::int32_t*, \
                                                         const max_pool_geometry&);   \
  template void indexed_max_pool_kernel<T, std::int64_t>(const T*, T*, std::int64_t*, \
                                                         const max_pool_geometry&);
INFERIUM_MAX_POOL_INSTANCES(float)
INFERIUM_MAX_POOL_INSTANCES(std::int8_t)
INFERIUM_MAX_POOL_INSTANCES(std::int32_t)
INFERIUM_MAX_POOL_INSTANCES(std::int64_t)
INFERIUM_MAX_POOL_INSTANCES(std::uint8_t)
INFERIUM_MAX_POOL_INSTANCES(std::uint32_t)
INFERIUM_MAX_POOL_INSTANCES(std::uint64_t)
#undef INFERIUM_MAX_POOL_INSTANCES

bool indexed_max_pool_type_dispatch(const graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                    const max_pool_geometry& g) {
  if (inputs.empty() || outputs.size() < 2) return false;
  const core::element_type value_type = core::tensor_handle_element_type(inputs[0]);
  const core::element_type index_type = core::tensor_handle_element_type(outputs[1]);
  bool ran = false;
  core::dispatch_element_type<indexed_max_pool_value_types>(value_type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    core::dispatch_element_type<max_pool_index_types>(index_type, [&]<core::element_code X>() {
      using I = core::element_type_t<X>;
      max_pool_geometry_check(g, sizeof(I) * 8);
      core::tensor_handle_set_shape(outputs[0], g.output_shape);
      core::tensor_handle_set_shape(outputs[1], g.output_shape);
      indexed_max_pool_kernel<T, I>(core::tensor_handle_data_as<const T>(inputs[0], value_type),
                                    core::tensor_handle_data_as<T>(outputs[0], value_type),
                                    core::tensor_handle_data_as<I>(outputs[1], index_type), g);
      ran = true;
    });
  });
  return ran;
}

bool max_pool_type_dispatch(core::element_type type, const core::tensor_handle& input,
                            const core::tensor_handle& output, const max_pool_geometry& geometry) {
  return core::dispatch_element_type<max_pool_value_types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    max_pool_geometry g = geometry;
    g.dilations.assign(g.kernel.size(), 1);
    g.axis = 0;
    max_pool_geometry_check(g, 64);
    core::tensor_handle_set_shape(output, g.output_shape);
    std::vector<std::int64_t> scratch(product(g.output_shape, 0));
    indexed_max_pool_kernel<T, std::int64_t>(core::tensor_handle_data_as<const T>(input, type),
                                             core::tensor_handle_data_as<T>(output, type), scratch.data(), g);
  });
}

}  // namespace inferium::ops
