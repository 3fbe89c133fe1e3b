#include "inferium/ops/reference/scaled_f8_emulation_kernel.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/reference/broadcast_driver.hpp"
#include "inferium/ops/reference/f8_precision.hpp"

namespace inferium::ops {

namespace {

constexpr const char* shape_message = "The scale and shift must broadcast into the data's shape ";
constexpr const char* type_message = "The scale and shift must have the data's element type ";
constexpr const char* empty_message = "The scale and shift must hold at least one element";
constexpr const char* input_count_message = "The emulation takes two or three input tensors, not ";

core::partial_shape text_of(const core::static_shape& s) { return core::partial_shape_from_static_shape(s); }

std::uint64_t count_of(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (auto d : s) n *= d;
  return n;
}

// ---- per-element arithmetic of each width ----

struct f32_math {
  using T = float;
  static T forward(T x, T scale, T shift) { return x * scale - shift; }
  static T backward(T y, T scale, T shift) { return (y + shift) / scale; }
};

// Every binary step in f32 on the widened operands, rounded back to half precision.
struct f16_math {
  using T = std::uint16_t;
  static T round(float v) { return core::f32_to_f16(v); }
  static float wide(T v) { return core::f16_to_f32(v); }
  static T forward(T x, T scale, T shift) { return round(wide(round(wide(x) * wide(scale))) - wide(shift)); }
  static T backward(T y, T scale, T shift) { return round(wide(round(wide(y) + wide(shift))) / wide(scale)); }
};

struct bf16_math {
  using T = std::uint16_t;
  static T round(float v) { return f32_to_bf16_emulation(v); }
  static float wide(T v) { return core::bf16_to_f32(v); }
  static T forward(T x, T scale, T shift) { return round(wide(round(wide(x) * wide(scale))) - wide(shift)); }
  static T backward(T y, T scale, T shift) { return round(wide(round(wide(y) + wide(shift))) / wide(scale)); }
};

// One scale per channel: scale [1, C, 1, ...] with the data's rank and C = the data's dimension 1,
// and a shift of the same shape.
bool per_channel(const core::static_shape& data, const core::static_shape& scale,
                 const core::static_shape& shift) {
  return scale.size() >= 2 && scale.size() == data.size() && scale[0] == 1 && scale[1] == data[1] &&
         count_of(scale) == data[1] && shift == scale;
}

// The three-operand numpy-style walk: out at every coordinate of the data's shape gets
// map(data, scale, shift) read at that coordinate reduced on each operand's size-1 axes.
template <typename T, typename Map>
void ternary_broadcast_kernel(T* out, const T* in, const T* scale, const T* shift,
                              const core::static_shape& data, const core::static_shape& scale_shape,
                              const core::static_shape& shift_shape, const Map& map) {
  const std::array<const shape_lengths*, 3> shapes{&data, &scale_shape, &shift_shape};
  const broadcast_plan plan =
      plan_broadcast(shapes, core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  INFERIUM_CHECK(plan.output_shape == data, shape_message, text_of(data));
  broadcast_run(plan, out, map, in, scale, shift);
}

template <typename M>
void pass(typename M::T* out, const typename M::T* in, const typename M::T* scale, const typename M::T* shift,
          const core::static_shape& data, const core::static_shape& scale_shape,
          const core::static_shape& shift_shape, bool backward) {
  using T = typename M::T;
  T (*const map)(T, T, T) = backward ? &M::backward : &M::forward;
  const std::uint64_t n = count_of(data);
  const std::uint64_t s = count_of(scale_shape);
  if (s == 1) INFERIUM_CHECK(count_of(shift_shape) >= 1, empty_message);
  // One scale and one shift: no coordinates to walk. A shift of more elements broadcasts into the
  // data through the general walk, which refuses one that does not fit.
  if (s == 1 && count_of(shift_shape) == 1) {
    const T a = scale[0], b = shift[0];
    for (std::uint64_t i = 0; i < n; ++i) out[i] = map(in[i], a, b);
    return;
  }
  if (per_channel(data, scale_shape, shift_shape)) {
    const std::uint64_t channels = data[1];
    std::uint64_t inner = 1;
    for (std::size_t k = 2; k < data.size(); ++k) inner *= data[k];
    std::uint64_t i = 0;
    for (std::uint64_t batch = 0; batch < data[0]; ++batch) {
      for (std::uint64_t c = 0; c < channels; ++c) {
        const T a = scale[c], b = shift[c];
        for (std::uint64_t j = 0; j < inner; ++j, ++i) out[i] = map(in[i], a, b);
      }
    }
    return;
  }
  // The walk's rows assume the output does not overlap its operands, so an in-place pass reads a
  // copy of the data.
  std::vector<T> copy;
  if (in == out) {
    copy.assign(in, in + n);
    in = copy.data();
  }
  ternary_broadcast_kernel(out, in, scale, shift, data, scale_shape, shift_shape,
                           [map](T x, T a, T b) { return map(x, a, b); });
}

// Pipeline with shift for one data type; `to_half` and `from_half` convert the n output values
// to half precision and back (f16 data works in place).
template <typename M, typename ToHalf, typename FromHalf>
void pipeline(typename M::T* out, const typename M::T* data, const typename M::T* scale,
              const typename M::T* shift, const core::static_shape& data_shape,
              const core::static_shape& scale_shape, const core::static_shape& shift_shape,
              core::element_type destination, const ToHalf& to_half, const FromHalf& from_half) {
  const std::uint64_t n = count_of(data_shape);
  pass<M>(out, data, scale, shift, data_shape, scale_shape, shift_shape, false);
  if constexpr (std::is_same_v<M, f16_math>) {
    emulate_f8_precision_of_f16(out, out, n, destination);
  } else {
    std::vector<std::uint16_t> half(n);
    for (std::uint64_t i = 0; i < n; ++i) half[i] = to_half(out[i]);
    emulate_f8_precision_of_f16(half.data(), half.data(), n, destination);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = from_half(half[i]);
  }
  pass<M>(out, out, scale, shift, data_shape, scale_shape, shift_shape, true);
}

template <typename M, typename ToHalf, typename FromHalf>
void run_typed(graph::tensor_list& outputs, const graph::tensor_list& inputs, core::element_type type,
               core::element_type destination, const ToHalf& to_half, const FromHalf& from_half) {
  using T = typename M::T;
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& scale_shape = core::tensor_handle_shape(inputs[1]);
  for (std::size_t k = 1; k < inputs.size(); ++k) {
    INFERIUM_CHECK(core::tensor_handle_element_type(inputs[k]) == type, type_message, type);
  }
  const T* scale = static_cast<const T*>(core::tensor_handle_data(inputs[1], type));
  std::vector<T> zeros;
  const T* shift = nullptr;
  core::static_shape shift_shape;
  if (inputs.size() == 2) {
    // Without a shift: a zero-filled one of the scale's shape.
    zeros.assign(count_of(scale_shape), T{0});
    shift = zeros.data();
    shift_shape = scale_shape;
  } else {
    shift = static_cast<const T*>(core::tensor_handle_data(inputs[2], type));
    shift_shape = core::tensor_handle_shape(inputs[2]);
  }
  // Scale and shift may repeat into the data, never enlarge it: the first pass checks their shapes
  // before it writes anything.
  INFERIUM_CHECK(core::tensor_handle_shape(outputs[0]) == data_shape, shape_message, text_of(data_shape));
  if (count_of(data_shape) == 0) return;
  pipeline<M>(static_cast<T*>(core::tensor_handle_data(outputs[0], type)),
              static_cast<const T*>(core::tensor_handle_data(inputs[0], type)), scale, shift, data_shape,
              scale_shape, shift_shape, destination, to_half, from_half);
}

}  // namespace

std::uint16_t f32_to_bf16_emulation(float value) {
  const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
  if (std::isnan(value)) return static_cast<std::uint16_t>((b >> 16) | 0x0040u);
  return static_cast<std::uint16_t>((b + ((b >> 1) & 0x8000u)) >> 16);
}

void scaled_f8_pass_f32(float* out, const float* in, const float* scale, const float* shift,
                        const core::static_shape& data, const core::static_shape& scale_shape,
                        const core::static_shape& shift_shape, bool backward) {
  pass<f32_math>(out, in, scale, shift, data, scale_shape, shift_shape, backward);
}

void scaled_f8_pass_f16(std::uint16_t* out, const std::uint16_t* in, const std::uint16_t* scale,
                        const std::uint16_t* shift, const core::static_shape& data,
                        const core::static_shape& scale_shape, const core::static_shape& shift_shape,
                        bool backward) {
  pass<f16_math>(out, in, scale, shift, data, scale_shape, shift_shape, backward);
}

void scaled_f8_pass_bf16(std::uint16_t* out, const std::uint16_t* in, const std::uint16_t* scale,
                         const std::uint16_t* shift, const core::static_shape& data,
                         const core::static_shape& scale_shape, const core::static_shape& shift_shape,
                         bool backward) {
  pass<bf16_math>(out, in, scale, shift, data, scale_shape, shift_shape, backward);
}

bool scaled_f8_emulation_kernel(core::element_type data_type, graph::tensor_list& outputs,
                                const graph::tensor_list& inputs, core::element_type destination) {
  using C = core::element_code;
  if (!core::element_code_list<C::bf16, C::f16, C::f32>::contains(data_type)) return false;
  INFERIUM_CHECK(inputs.size() == 2 || inputs.size() == 3, input_count_message, inputs.size());
  INFERIUM_CHECK(outputs.size() == 1, "Exactly one output tensor is expected");
  if (destination != core::element_type_f8e4m3 && destination != core::element_type_f8e5m2) {
    // The rounding routine refuses every other destination; refuse it before anything is written.
    emulate_f8_precision_of_f16(nullptr, nullptr, 0, destination);
  }
  switch (data_type.id()) {
    case C::f32:
      run_typed<f32_math>(
          outputs, inputs, data_type, destination, [](float v) { return core::f32_to_f16(v); },
          [](std::uint16_t h) { return core::f16_to_f32(h); });
      break;
    case C::f16:
      run_typed<f16_math>(
          outputs, inputs, data_type, destination, [](std::uint16_t h) { return h; },
          [](std::uint16_t h) { return h; });
      break;
    default:
      run_typed<bf16_math>(
          outputs, inputs, data_type, destination,
          [](std::uint16_t v) { return core::f32_to_f16(core::bf16_to_f32(v)); },
          [](std::uint16_t h) { return f32_to_bf16_emulation(core::f16_to_f32(h)); });
      break;
  }
  return true;
}

}  // namespace inferium::ops
