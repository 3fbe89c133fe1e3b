#pragma once
// The host-evaluation answer shared by the inverse trigonometric and inverse hyperbolic
// operations.

#include "inferium/core/element_type_dispatch.hpp"

namespace inferium::ops {

// True for f16, f32, i32, i64, u32 and u64.
inline bool inverse_function_can_evaluate(core::element_type type) {
  using C = core::element_code;
  return core::element_code_list<C::f16, C::f32, C::i32, C::i64, C::u32, C::u64>::contains(type);
}

}  // namespace inferium::ops
